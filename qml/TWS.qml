import QtQuick

// Dial face drawn over by the analogue cell.
Item {
    property int offset: -120
    property double multiplier: 4.8
    property double deadstopLow: 0
    property double deadstopHigh: 55
    property color colourBackground: "black"
    property color colourData: "White"
    implicitWidth: 566
    implicitHeight: 566
}
