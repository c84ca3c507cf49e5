import QtQuick

// Analogue cell, for now showing its value as text.
CellText {
    id: analogueCell
    property int forceDial: 0
    property bool animate: false

    function setStartValue() {
        dataString = dataStruct.dataText
    }
}
