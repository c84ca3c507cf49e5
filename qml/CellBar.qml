import QtQuick

// Bar cell, for now showing its value as text.
CellText {
    id: barCell
    property double barMin: 0
    property double barMax: 100
    property bool animate: false

    function setupBar() {
        dataString = dataStruct.dataText
    }
}
