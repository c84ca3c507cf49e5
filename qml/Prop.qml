import QtQuick

// Dial face drawn over by the analogue cell.
Item {
    property int offset: 0
    property double multiplier: 2
    property double deadstopLow: -35
    property double deadstopHigh: 95
    property color colourBackground: "black"
    property color colourData: "White"
    implicitWidth: 258
    implicitHeight: 258
}
