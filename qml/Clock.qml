import QtQuick

// Dial face drawn over by the analogue cell.
Item {
    property int offset: 0
    property double multiplier: 1
    property double deadstopLow: NaN
    property double deadstopHigh: NaN
    property color colourBackground: "black"
    property color colourData: "White"
    implicitWidth: 258
    implicitHeight: 258
}
