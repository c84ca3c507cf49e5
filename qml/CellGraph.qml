import QtQuick
import CustomGraphs

// A text cell whose data area shows the channel's history as a scrolling graph, with the current
// value and the length of the history as small labels. The graph is set up by channel.
CellText {
    id: graphCell

    property int channel: channels[0].channel
    property int graphPeriod: 300
    property color graphColour: colorTwo
    property color textColour: colorThree
    // From the cell's height, not the data area's.
    readonly property int labelPixelSize: Math.max(15, Math.trunc(height / 16))
    readonly property alias graph: graph

    function loadData(data) {
        graph.setData(data)
    }

    function periodText(period) {
        switch (period) {
        case 300: return "5 min"
        case 900: return "15 min"
        case 3600: return "1 hour"
        case 43200: return "12 hour"
        case 86400: return "24 hour"
        case 604800: return "1 week"
        default: return "error"
        }
    }

    // Range first (defaults, or a fixed max and min), then the rest in a fixed order.
    function setUpGraph(c) {
        let range = { defaultMax: NaN, defaultMin: 0 }
        let resizable = true
        let wrap = CustomGraph.NoWrap
        let draw = CustomGraph.Line
        let vertical = false
        if ([81, 82, 83, 89, 90].includes(c)) {
            range = { defaultMax: 180, defaultMin: -180 }
            resizable = false
            wrap = CustomGraph.WrapContinuous180
            vertical = true
        } else if ([11, 52].includes(c)) {
            range = { max: 45, min: -45 }
            resizable = false
            wrap = CustomGraph.Wrap180
            vertical = true
        } else if ([155, 158].includes(c)) {
            range = { max: 45, min: -45 }
            resizable = false
            wrap = CustomGraph.Wrap180
        } else if ([73, 74, 105, 132].includes(c)) {
            range = { defaultMax: 180, defaultMin: -180 }
            resizable = false
            wrap = CustomGraph.WrapContinuous360
            vertical = true
        } else if (c === 109) {
            range = { defaultMax: 45, defaultMin: -45 }
            wrap = CustomGraph.WrapContinuous360
        } else if ([134, 135].includes(c)) {
            range = { defaultMax: NaN, defaultMin: NaN }
        } else if ([193, 194, 195, 198, 199, 200].includes(c)) {
            range = { defaultMax: 50, defaultMin: 0 }
            draw = CustomGraph.LineFill
        }
        if (range.max !== undefined) {
            graph.max = range.max
            graph.min = range.min
        } else {
            graph.defaultMax = range.defaultMax
            graph.defaultMin = range.defaultMin
        }
        graph.resizable = resizable
        graph.wrapMode = wrap
        graph.drawMode = draw
        graph.vertical = vertical
        graph.polar = false
    }

    showText: false

    onChannelChanged: setUpGraph(channel)
    onDataStructUpdated: {
        if (/[0-9]/.test(dataStruct.dataText))
            graph.append(dataStruct.dataVal)
    }

    dataArea: [
        CustomGraph {
            id: graph
            objectName: "graph"
            anchors.fill: parent
            anchors.topMargin: 3
            period: graphCell.graphPeriod
            colorBorder: graphCell.graphColour
            colorText: graphCell.textColour
            color: Qt.rgba(graphCell.graphColour.r, graphCell.graphColour.g, graphCell.graphColour.b, 0.3)

            // A new axis length needs the history spread afresh.
            onWidthChanged: {
                if (!vertical)
                    backend.requestNewGraph(graphCell.cellIndex)
            }
            onHeightChanged: {
                if (vertical)
                    backend.requestNewGraph(graphCell.cellIndex)
            }
        },
        Text {
            id: textValue
            objectName: "textValue"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 3
            text: graphCell.timedout ? "OFF" : graphCell.dataString
            color: graphCell.textColour
            style: Text.Outline
            styleColor: graphCell.color
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: graphCell.labelPixelSize

            // Re-anchored as a whole, so the label never holds both edges and keeps its own width.
            states: State {
                when: graph.vertical
                AnchorChanges {
                    target: textValue
                    anchors.left: textValue.parent.left
                    anchors.right: undefined
                }
            }
        },
        Text {
            id: periodLabel
            objectName: "periodLabel"
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            anchors.margins: 3
            text: graphCell.periodText(graphCell.graphPeriod)
            color: graphCell.textColour
            style: Text.Outline
            styleColor: graphCell.color
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: graphCell.labelPixelSize

            states: State {
                when: graph.vertical
                AnchorChanges {
                    target: periodLabel
                    anchors.top: periodLabel.parent.top
                    anchors.bottom: undefined
                }
            }
        }
    ]
}
