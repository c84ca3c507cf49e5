import QtQuick

// Dial face drawn over by the analogue cell.
Item {
    property int offset: 0
    property double multiplier: 1
    property double deadstopLow: 0
    property double deadstopHigh: 110
    property color colourBackground: "black"
    property color colourData: "White"
    implicitWidth: 566
    implicitHeight: 566
}
