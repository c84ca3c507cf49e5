import QtQuick

// Event-log viewer; its user anchors it.
Item {
}
