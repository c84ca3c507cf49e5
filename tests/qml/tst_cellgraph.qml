import QtQuick
import QtTest
import VYR
import CustomGraphs

// The graph cell: its labels, the graph's set-up by channel, live values and history requests,
// alone and through the page grid. Offscreen the graph draws nothing, but its properties are real.
TestCase {
    id: testCase
    name: "CellGraph"
    when: windowShown
    width: 800
    height: 480

    property var cell: null
    property var window: null
    property var asked: []

    function countRequest(index) {
        asked.push(index)
    }

    function makeCell(w, h) {
        const c = testSupport.createWithContext("qrc:/VYR/CellGraph.qml", { sceneItem: null, windowMain: null })
        verify(c)
        c.parent = testCase
        c.width = w || 400
        c.height = h || 240
        return c
    }

    function init() {
        asked = []
        backend.requestNewGraph.connect(countRequest)
    }

    function cleanup() {
        backend.requestNewGraph.disconnect(countRequest)
        if (cell)
            cell.destroy()
        cell = null
        if (window)
            window.destroy()
        window = null
    }

    function test_periodLabel_data() {
        return [
            { tag: "5 min", period: 300, text: "5 min" },
            { tag: "15 min", period: 900, text: "15 min" },
            { tag: "1 hour", period: 3600, text: "1 hour" },
            { tag: "12 hour", period: 43200, text: "12 hour" },
            { tag: "24 hour", period: 86400, text: "24 hour" },
            { tag: "1 week", period: 604800, text: "1 week" },
            { tag: "120 s", period: 120, text: "error" },
        ]
    }

    function test_periodLabel(data) {
        cell = makeCell()
        cell.graphPeriod = data.period
        compare(findChild(cell, "periodLabel").text, data.text)
        compare(cell.graph.period, data.period, "the graph runs with the period whatever its label")
    }

    function test_labelPixelSize_data() {
        return [
            { tag: "200 px", height: 200, size: 15 },
            { tag: "300 px", height: 300, size: 18 },
            { tag: "400 px", height: 400, size: 25 },
        ]
    }

    function test_labelPixelSize(data) {
        cell = makeCell(400, data.height)
        compare(findChild(cell, "textValue").font.pixelSize, data.size)
        compare(findChild(cell, "periodLabel").font.pixelSize, data.size)
    }

    function test_setUpByChannel_data() {
        return [
            { tag: "81 apparent wind", channel: 81, defaultMax: 180, defaultMin: -180, max: 180, min: -180,
              resizable: false, wrap: CustomGraph.WrapContinuous180, draw: CustomGraph.Line, vertical: true },
            { tag: "11 rudder", channel: 11, defaultMax: undefined, defaultMin: undefined, max: 45, min: -45,
              resizable: false, wrap: CustomGraph.Wrap180, draw: CustomGraph.Line, vertical: true },
            { tag: "155 trim", channel: 155, defaultMax: undefined, defaultMin: undefined, max: 45, min: -45,
              resizable: false, wrap: CustomGraph.Wrap180, draw: CustomGraph.Line, vertical: false },
            { tag: "73 heading", channel: 73, defaultMax: 180, defaultMin: -180, max: 180, min: -180,
              resizable: false, wrap: CustomGraph.WrapContinuous360, draw: CustomGraph.Line, vertical: true },
            { tag: "109 wind direction", channel: 109, defaultMax: 45, defaultMin: -45, max: 45, min: -45,
              resizable: true, wrap: CustomGraph.WrapContinuous360, draw: CustomGraph.Line, vertical: false },
            { tag: "135 barometer", channel: 135, defaultMax: NaN, defaultMin: NaN, max: 0, min: 0,
              resizable: true, wrap: CustomGraph.NoWrap, draw: CustomGraph.Line, vertical: false },
            { tag: "193 depth", channel: 193, defaultMax: 50, defaultMin: 0, max: 50, min: 0,
              resizable: true, wrap: CustomGraph.NoWrap, draw: CustomGraph.LineFill, vertical: false },
            { tag: "65 any other", channel: 65, defaultMax: NaN, defaultMin: 0, max: 0, min: 0,
              resizable: true, wrap: CustomGraph.NoWrap, draw: CustomGraph.Line, vertical: false },
        ]
    }

    function sameNumber(actual, expected, what) {
        if (expected === undefined)
            return // a fixed range leaves the defaults as they were
        if (isNaN(expected))
            verify(isNaN(actual), what + " is not a number")
        else
            compare(actual, expected, what)
    }

    function test_setUpByChannel(data) {
        cell = makeCell()
        cell.channels = [{ channel: data.channel }]
        const g = cell.graph
        sameNumber(g.defaultMax, data.defaultMax, "defaultMax")
        sameNumber(g.defaultMin, data.defaultMin, "defaultMin")
        compare(g.max, data.max)
        compare(g.min, data.min)
        compare(g.resizable, data.resizable)
        compare(g.wrapMode, data.wrap)
        compare(g.drawMode, data.draw)
        compare(g.vertical, data.vertical)
        compare(g.polar, false)
    }

    function test_fixedRangeKeepsTheDefaults() {
        cell = makeCell()
        cell.channels = [{ channel: 81 }]
        cell.channels = [{ channel: 11 }]
        compare(cell.graph.max, 45)
        compare(cell.graph.min, -45)
        compare(cell.graph.defaultMax, 180)
        compare(cell.graph.defaultMin, -180)
        // A cell losing its channel takes the last row.
        cell.channels = [{ channel: -1 }]
        verify(isNaN(cell.graph.defaultMax))
        compare(cell.graph.defaultMin, 0)
        compare(cell.graph.vertical, false)
        compare(cell.graph.wrapMode, CustomGraph.NoWrap)
    }

    function test_sameChannelLeavesTheGraph() {
        cell = makeCell()
        cell.channels = [{ channel: 193 }]
        cell.graph.max = 7
        cell.channels = [{ channel: 193 }]
        compare(cell.graph.max, 7)
    }

    function test_liveValues_data() {
        return [
            { tag: "decimal", text: "12.3", queued: 1 },
            { tag: "negative", text: "-4", queued: 1 },
            { tag: "dashes", text: "----", queued: 0 },
            { tag: "empty", text: "", queued: 0 },
            { tag: "off", text: "OFF", queued: 0 },
            { tag: "huge", text: "1e300", queued: 1 },
        ]
    }

    function test_liveValues(data) {
        cell = makeCell()
        cell.dataStruct.dataText = data.text
        cell.dataStruct.dataVal = 12.3
        cell.dataStructUpdated()
        compare(cell.graph.pendingCount(), data.queued)
        compare(cell.dataString, data.text, "the text cell's own handling still runs")
        // A heading change raises the signal again: the current value is queued once more.
        cell.dataStructUpdated()
        compare(cell.graph.pendingCount(), 2 * data.queued)
    }

    function test_valueAndColours() {
        cell = makeCell()
        cell.colorTwo = "#ff0000"
        cell.colorThree = "#00ff00"
        cell.color = "#000080"
        compare(cell.graph.colorBorder, Qt.color("#ff0000"))
        compare(cell.graph.colorText, Qt.color("#00ff00"))
        fuzzyCompare(cell.graph.color.a, 0.3, 0.01)
        compare(cell.graph.color.r, 1)
        const value = findChild(cell, "textValue")
        compare(value.styleColor, Qt.color("#000080"))
        cell.dataString = "12.3"
        compare(value.text, "12.3")
        cell.timedout = true
        compare(value.text, "OFF")
        compare(cell.graph.y, 3, "3 px below the heading line")
    }

    function test_labelPlaces() {
        cell = makeCell(400, 240)
        const value = findChild(cell, "textValue")
        const period = findChild(cell, "periodLabel")
        const area = value.parent
        cell.dataString = "12.3"
        compare(value.x + value.width, area.width - 3)
        compare(value.y, 3)
        compare(period.x + period.width, area.width - 3)
        compare(period.y + period.height, area.height - 3)
        cell.channels = [{ channel: 81 }]
        compare(value.x, 3)
        compare(value.width, value.implicitWidth, "held by one edge only")
        compare(period.y, 3)
        compare(period.height, period.implicitHeight)
        compare(period.x + period.width, area.width - 3)
        cell.channels = [{ channel: 65 }]
        compare(value.x + value.width, area.width - 3)
        compare(value.width, value.implicitWidth)
        compare(period.y + period.height, area.height - 3)
    }

    function test_historyRequests() {
        cell = makeCell(400, 240)
        // Without a heading band the graph's height does not follow the cell's width.
        cell.color = "#000000"
        cell.colorOne = "#000000"
        cell.cellIndex = 4
        asked = []
        cell.width = 300
        compare(asked, [4], "a horizontal graph asks when its width changes")
        cell.height = 200
        compare(asked, [4], "not for its height")
        cell.channels = [{ channel: 81 }]
        compare(asked, [4], "turning vertical asks nothing")
        cell.height = 220
        compare(asked, [4, 4])
        cell.width = 350
        compare(asked, [4, 4])
    }

    // Through the real page grid.
    function openMain() {
        window = testSupport.createWithContext("qrc:/VYR/Main.qml", {})
        verify(window)
        tryCompare(window, "visible", true, 30000)
    }

    function gridCells() {
        const grid = findChild(window.contentItem, "gridMain")
        const list = []
        for (let i = 0; i < grid.children.length; ++i) {
            const c = grid.children[i]
            if (c.delegateType === Backend.GRAPH && c.visible)
                list.push(c)
        }
        return list.sort((a, b) => a.cellIndex - b.cellIndex)
    }

    function test_gridCellFollowsItsHeight() {
        openMain()
        let answered = 0
        const answer = function(cellIndex) {
            testSupport.emitDataForGraph(81, 300, [{ x: 0, y: 10 }, { x: 799, y: NaN }])
            ++answered
        }
        backend.requestNewGraph.connect(answer)
        try {
            testSupport.populateGrid([{ index: 0, channel: 81, type: Backend.GRAPH, graphPeriod: 300, x: 0, y: 0, spanX: 6, spanY: 12 }])
        } finally {
            backend.requestNewGraph.disconnect(answer)
        }
        verify(answered > 0)
        const cells = gridCells()
        compare(cells.length, 1)
        const g = cells[0].graph
        compare(g.vertical, true)
        verify(g.height !== g.width)
        // The history arrived while the cell was set up, spread over the height.
        compare(g.pointCount(), Math.trunc(g.height) + 1)
        compare(g.pointY(0), 10)
        verify(isNaN(g.pointY(g.pointCount() - 1)))
        compare(g.tickInterval(), Math.trunc(300 / g.height * 1000))
    }

    function test_twoPeriodsOfOneChannel() {
        openMain()
        const answer = function(cellIndex) {
            testSupport.emitDataForGraph(66, 300, [{ x: 799, y: 3 }])
            testSupport.emitDataForGraph(66, 900, [{ x: 799, y: 9 }])
        }
        backend.requestNewGraph.connect(answer)
        try {
            testSupport.populateGrid([
                { index: 0, channel: 66, type: Backend.GRAPH, graphPeriod: 300, x: 0, y: 0, spanX: 12, spanY: 6 },
                { index: 1, channel: 66, type: Backend.GRAPH, graphPeriod: 900, x: 0, y: 6, spanX: 12, spanY: 6 },
            ])
        } finally {
            backend.requestNewGraph.disconnect(answer)
        }
        const cells = gridCells()
        compare(cells.length, 2)
        for (const c of cells) {
            const g = c.graph
            let last = NaN
            for (let i = 0; i < g.pointCount(); ++i) {
                if (!isNaN(g.pointY(i)))
                    last = g.pointY(i)
            }
            compare(last, c.graphPeriod === 300 ? 3 : 9)
        }
    }
}
