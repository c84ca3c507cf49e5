import QtQuick

// Dial face drawn over by the analogue cell.
Item {
    property int offset: 180
    property double multiplier: -3
    property double deadstopLow: -41
    property double deadstopHigh: 41
    property color colourBackground: "black"
    property color colourData: "White"
    implicitWidth: 258
    implicitHeight: 258
}
