import QtQuick

// Graph cell, for now the heading and the value over a text cell; takes histories from the grid.
CellText {
    id: graphCell
    property int channel: channels[0].channel
    property int graphPeriod: 300
    property var history: []

    function loadData(data) {
        history = data
    }
}
