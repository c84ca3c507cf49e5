import QtQuick

// Overlay drawn over a dial face by the analogue cell.
Item {
    property color pointerColour: "white"
    implicitWidth: 257
    implicitHeight: 257
}
