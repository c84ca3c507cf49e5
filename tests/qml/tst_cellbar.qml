import QtQuick
import QtQuick.Window
import QtTest
import VYR

// Bar cells at exact sizes in a window of their own, and through the main window.
TestCase {
    id: testCase
    name: "CellBar"
    when: windowShown

    property var main: null

    // What a cell reads of the main window by name.
    Window {
        id: windowMain
        property int selectedCell: -1
        width: 800
        height: 480
        visible: true
        color: "#404040"

        Item {
            id: sceneItem
            anchors.fill: parent
            state: "DATA"
            states: [ State { name: "DATA" }, State { name: "SELECT" } ]
        }
    }

    Component {
        id: barComponent
        CellBar {}
    }

    function cleanup() {
        sceneItem.state = "DATA"
        windowMain.selectedCell = -1
        if (main)
            main.destroy()
        main = null
        backend.state = Backend.DATA
    }

    // A bar cell set up as the grid sets one up, once its deferred step has run.
    function makeBar(props, text, value) {
        const cell = createTemporaryObject(barComponent, sceneItem, Object.assign({
            x: 0, y: 0, width: 400, height: 100, heading: "Boat Speed",
            colorOne: "#000000", colorTwo: "#0060c0", colorThree: "#000000", color: "#ffffff"
        }, props))
        verify(cell)
        cell.dataStruct.dataText = text === undefined ? "0" : text
        cell.dataStruct.dataVal = value === undefined ? 0 : value
        cell.setupBar()
        tryCompare(cell, "animate", true, 30000)
        return cell
    }

    function child(cell, name) {
        const found = findChild(cell, name)
        verify(found, name)
        return found
    }

    // The bar's extent as fractions of its length from the near end.
    function extent(cell) {
        const bar = cell.bar
        const r = bar.rect
        if (cell.horizontalBar)
            return { from: r.x / bar.barRange, to: (r.x + r.width) / bar.barRange, size: r.width }
        return { from: (bar.height - r.y - r.height) / bar.barRange, to: (bar.height - r.y) / bar.barRange, size: r.height }
    }

    function update(cell, text, value) {
        cell.dataStruct.dataText = text
        cell.dataStruct.dataVal = value
        cell.dataStructUpdated()
        tryCompare(cell, "barPercent", cell.timedout ? 0 : cell.finiteOr(Math.abs(cell.barVal / cell.barValueRange), 0), 30000)
    }

    function test_toInt() {
        const cell = makeBar({})
        compare(cell.toInt(-12.7), -12)
        compare(cell.toInt(12.7), 12)
        compare(cell.toInt(NaN), 0)
        compare(cell.toInt(Infinity), 0)
    }

    function test_scales_data() {
        const cases = [
            { tag: "0..100 at 150", min: 0, max: 100, value: 150, zero: 0, from: 0, to: 1 },
            { tag: "0..100 at -20", min: 0, max: 100, value: -20, zero: 0, from: 0, to: 0 },
            { tag: "-50..50 at 25", min: -50, max: 50, value: 25, zero: 0.5, from: 0.5, to: 0.75 },
            { tag: "-50..50 at -25", min: -50, max: 50, value: -25, zero: 0.5, from: 0.25, to: 0.5 },
            { tag: "10..100 at 55", min: 10, max: 100, value: 55, zero: -10 / 90, from: 0, to: 0.5, labels: ["32.5", "55", "77.5"] },
            { tag: "-100..-20 at -60", min: -100, max: -20, value: -60, zero: 1.25, from: 0.5, to: 1 },
            { tag: "50..-50 at 25", min: 50, max: -50, value: 25, zero: 0.5, from: 0.25, to: 0.5 },
            { tag: "50..-50 at -25", min: 50, max: -50, value: -25, zero: 0.5, from: 0.5, to: 0.75 },
            { tag: "30..30 at 30", min: 30, max: 30, value: 30, zero: 0, from: 0, to: 0, labels: ["30", "30", "30"] },
        ]
        const table = []
        for (const c of cases) {
            table.push(Object.assign({}, c, { tag: c.tag + " across", width: 400, height: 100, horizontal: true }))
            table.push(Object.assign({}, c, { tag: c.tag + " upright", width: 150, height: 400, horizontal: false }))
        }
        return table
    }

    function test_scales(data) {
        const cell = makeBar({ width: data.width, height: data.height, barMin: data.min, barMax: data.max }, String(data.value), data.value)
        compare(cell.horizontalBar, data.horizontal)
        const bar = cell.bar
        compare(bar.barRange, Math.trunc(data.horizontal ? bar.width : bar.height))
        compare(bar.zeroPosition, Math.trunc(data.zero * bar.barRange))
        verify(isFinite(cell.barPercent))
        const e = extent(cell)
        if (data.from === data.to) {
            compare(e.size, 0, "no bar")
        } else {
            fuzzyCompare(e.from, data.from, 1.5 / bar.barRange)
            fuzzyCompare(e.to, data.to, 1.5 / bar.barRange)
        }
        compare(bar.barEdge, Math.trunc(cell.barPercent * bar.barRange))
        if (data.labels) {
            for (let i = 0; i < 3; ++i)
                compare(child(child(cell, "marker" + i), "tickLabel").text, data.labels[i])
        }
    }

    function test_layouts_data() {
        return [
            { tag: "side by side 300x150", width: 300, height: 150, horizontalCell: true, horizontalBar: true },
            { tag: "upright 200x150", width: 200, height: 150, horizontalCell: false, horizontalBar: true },
            { tag: "upright tall 100x300", width: 100, height: 300, horizontalCell: false, horizontalBar: false },
        ]
    }

    function test_layouts(data) {
        const cell = makeBar({ width: data.width, height: data.height }, "42.0", 42)
        compare(cell.horizontalCell, data.horizontalCell)
        compare(cell.horizontalBar, data.horizontalBar)
        const textCell = child(cell, "textCell")
        const dataCell = child(cell, "dataCell")
        const frame = child(cell, "barBorder")
        const margin = Math.min(data.width / 10, data.height / 10)
        compare(frame.anchors.margins, margin)
        compare(frame.x, margin)
        compare(frame.width, data.width - 2 * margin)
        verify(textCell.height >= 20)
        compare(textCell.height, Math.trunc(Math.max(20, Math.min(data.height / 8, textCell.height))))
        compare(frame.y, textCell.height + margin / 2)
        const text = child(cell, "cellDataText")
        compare(text.text, "42.0")
        verify(Qt.colorEqual(text.color, cell.colorOne), "the value in the heading colour")
        if (data.horizontalCell) {
            compare(dataCell.height, textCell.height)
            compare(dataCell.width, data.width / 3)
            compare(textCell.width, data.width - data.width / 3)
            compare(text.horizontalAlignment, Text.AlignRight)
            compare(frame.y + frame.height, data.height - margin)
        } else {
            compare(dataCell.height, 2 * textCell.height)
            compare(dataCell.width, data.width)
            compare(dataCell.y + dataCell.height, data.height - 2)
            compare(text.horizontalAlignment, Text.AlignHCenter)
            compare(frame.y + frame.height, dataCell.y)
        }
        // Values taken at set-up: a later change of the heading height leaves the value area.
        const before = dataCell.height
        textCell.showHeight += 10
        compare(dataCell.height, before)
    }

    function test_sideBySideHeadingUsesTheFullWidth() {
        const cell = makeBar({ width: 600, height: 150, heading: "Speed" })
        const first = child(cell, "textCell").height
        cell.setupBar()
        tryCompare(cell, "animate", true, 30000)
        compare(child(cell, "textCell").height, first, "the same at every set-up")
    }

    function test_emptyHeadingKeepsTheBand() {
        const cell = makeBar({ width: 300, height: 150, heading: "" })
        compare(child(cell, "textCell").height, 20)
        verify(isFinite(cell.bar.barRange))
    }

    function test_hiddenHeading_data() {
        return [
            { tag: "side by side", width: 300, height: 150 },
            { tag: "upright", width: 200, height: 150 },
        ]
    }

    function test_hiddenHeading(data) {
        const cell = makeBar({ width: data.width, height: data.height, colorOne: "#ffffff" }, "42", 42)
        compare(cell.textRatio, -1)
        const textCell = child(cell, "textCell")
        compare(textCell.height, 0)
        compare(textCell.visible, false)
        compare(child(cell, "cellDataText").visible, false)
        const frame = child(cell, "barBorder")
        const margin = frame.anchors.margins
        compare(frame.y, margin, "the frame moves to the top margin")
        if (data.width === 300)
            compare(frame.y + frame.height, data.height - margin)
        else
            compare(frame.y + frame.height, data.height - 2 - margin, "and to the bottom margin")

        // Selected, the heading shows again.
        cell.cellIndex = 2
        windowMain.selectedCell = 2
        sceneItem.state = "SELECT"
        compare(cell.state, "SELECTED")
        compare(cell.textRatio, 7)
    }

    function test_labelsAndTicks_data() {
        return [
            { tag: "wide bar", width: 600, height: 150, colorTwo: "#0060c0", labels: true },
            { tag: "narrow bar", width: 80, height: 30, colorTwo: "#0060c0", labels: false },
            { tag: "same bar and misc colours", width: 600, height: 150, colorTwo: "#000000", labels: false, patch: true },
        ]
    }

    function test_labelsAndTicks(data) {
        const cell = makeBar({ width: data.width, height: data.height, colorTwo: data.colorTwo, barMin: 0, barMax: 40 })
        for (let i = 0; i < 3; ++i) {
            const marker = child(cell, "marker" + i)
            const label = child(marker, "tickLabel")
            compare(label.visible, data.labels, "label " + i)
            compare(label.font.pixelSize, 10)
            compare(label.text, String(10 * (i + 1)))
            compare(marker.width, 6)
            compare(marker.height, 9)
            fuzzyCompare(marker.x, cell.bar.barRange * (i + 1) / 4 - 3, 0.001)
            const tick = child(marker, "tick")
            compare([tick.x, tick.y, tick.width, tick.height], [1, 1, 4, 8])
            if (data.patch)
                verify(Qt.colorEqual(marker.color, cell.color), "a patch in the background colour")
            else
                verify(Qt.colorEqual(marker.color, "transparent"))
        }
    }

    function test_uprightMarkers() {
        const cell = makeBar({ width: 150, height: 400, barMin: 0, barMax: 40 })
        const bar = cell.bar
        for (let i = 0; i < 3; ++i) {
            const marker = child(cell, "marker" + i)
            compare([marker.x, marker.width, marker.height], [-1, 9, 6])
            fuzzyCompare(marker.y, bar.height * (1 - (i + 1) / 4) - 3, 0.001)
            const tick = child(marker, "tick")
            compare([tick.x, tick.width, tick.height], [0, 8, 4])
            compare(child(marker, "tickLabel").visible, true)
        }
    }

    function test_badValues() {
        const cell = makeBar({ barMin: 0, barMax: 100 }, "40", 40)
        fuzzyCompare(cell.barPercent, 0.4, 0.001)
        const timer = child(cell, "dataTimer")
        for (const text of ["----", "OFF", ""]) {
            timer.stop()
            update(cell, text, 90)
            compare(cell.dataString, text)
            compare(timer.running, true, "the time-out restarts")
            fuzzyCompare(cell.barPercent, 0.4, 0.001, "kept for " + text)
        }
        update(cell, "12.3", NaN)
        fuzzyCompare(cell.barPercent, 0.4, 0.001, "NaN keeps the bar")
        update(cell, "70", 70)
        fuzzyCompare(cell.barPercent, 0.7, 0.001, "later values draw")
        update(cell, "99999", Infinity)
        compare(cell.barPercent, 1)
        update(cell, "-99999", -Infinity)
        compare(cell.barPercent, 0)
    }

    function test_limitsThatAreNotNumbers_data() {
        return [
            { tag: "no limits", min: NaN, max: NaN, width: 400, height: 100 },
            { tag: "size 0", min: 0, max: 100, width: 0, height: 0 },
            { tag: "equal limits", min: 5, max: 5, width: 400, height: 100 },
        ]
    }

    function test_limitsThatAreNotNumbers(data) {
        failOnWarning(/.*/)
        const cell = makeBar({ width: data.width, height: data.height, barMin: data.min, barMax: data.max }, "12", 12)
        for (let i = 0; i < 5; ++i)
            update(cell, String(10 + i), 10 + i)
        compare(cell.barPercent, data.width === 0 ? cell.barPercent : 0)
        compare(extent(cell).size, 0, "no bar")
        verify(isFinite(cell.bar.zeroPosition) && Math.abs(cell.bar.zeroPosition) < 1e6)
        verify(Math.abs(cell.bar.barEdge) < 1e6)
        for (let i = 0; i < 3; ++i) {
            const label = child(child(cell, "marker" + i), "tickLabel")
            verify(label.text.indexOf("NaN") < 0)
            if (data.tag === "no limits")
                compare(label.visible, false)
        }
        compare(cell.dataString, "14")
        compare(child(cell, "cellHeadingText").text, "Boat Speed")
        child(cell, "dataTimer").triggered()
        compare(child(cell, "cellDataText").text, "OFF")
    }

    function test_timeoutHidesTheBar() {
        const cell = makeBar({ barMin: -100, barMax: -20 }, "-60", -60)
        verify(extent(cell).size > 0)
        compare(cell.bar.offsetPosition, true)
        child(cell, "dataTimer").triggered()
        compare(cell.timedout, true)
        tryCompare(cell, "barPercent", 0, 30000)
        compare(child(cell, "barRect").visible, false, "no bar under OFF")
        compare(child(cell, "cellDataText").text, "OFF")
        update(cell, "-40", -40)
        compare(child(cell, "barRect").visible, true)
        fuzzyCompare(extent(cell).from, 0.75, 0.01)
    }

    function test_firstValueJumpsLaterOnesSmooth() {
        const cell = createTemporaryObject(barComponent, sceneItem, { width: 400, height: 100, barMin: 0, barMax: 100 })
        cell.dataStruct.dataText = "50"
        cell.dataStruct.dataVal = 50
        cell.setupBar()
        compare(cell.animate, false)
        tryCompare(cell, "animate", true, 30000)
        compare(cell.barPercent, 0.5, "jumped")
        cell.dataStruct.dataText = "90"
        cell.dataStruct.dataVal = 90
        cell.dataStructUpdated()
        verify(cell.barPercent < 0.9, "smoothed")
        tryCompare(cell, "barPercent", 0.9, 30000)
    }

    // ---- through the main window ----

    function makeMain() {
        main = testSupport.createWithContext("qrc:/VYR/Main.qml", {})
        verify(main)
        tryCompare(main, "visible", true, 30000)
    }

    function gridCell(index) {
        const grid = findChild(main.contentItem, "gridMain")
        for (let i = 0; i < grid.children.length; ++i) {
            const c = grid.children[i]
            if (c.delegateType !== undefined && c.cellIndex === index && c.visible)
                return c
        }
        return null
    }

    function barPage(channel, text, value, min, max) {
        return [
            { channel: channel, type: Backend.BAR, heading: "Wind Angle", dataString: text, dataVal: value, min: min, max: max,
              x: 0, y: 0, spanX: 12, spanY: 6, colourData: "#0060c0" },
            { channel: 66, heading: "Depth", dataString: "12.4", dataVal: 12.4, x: 0, y: 6, spanX: 12, spanY: 6 },
        ]
    }

    function test_throughMain() {
        makeMain()
        testSupport.populateGrid(barPage(80, "30", 30, -180, 180))
        const cell = gridCell(0)
        verify(cell)
        compare(cell.delegateType, Backend.BAR)
        tryCompare(cell, "animate", true, 30000)
        fuzzyCompare(cell.barPercent, 210 / 360, 0.001)
        testSupport.sendData(80, "-90", -90)
        tryCompare(cell, "barPercent", 0.25, 30000)
        compare(cell.dataString, "-90")
        compare(cell.bar.offsetPosition, true)
        testSupport.findObject(cell, "dataTimer").triggered()
        compare(findChild(cell, "cellDataText").text, "OFF")
        compare(findChild(cell, "barRect").visible, false)
    }

    function test_reusedCellStartsFromItsOwnEntry() {
        makeMain()
        testSupport.populateGrid(barPage(80, "80", 80, 0, 100))
        const cell = gridCell(0)
        tryCompare(cell, "animate", true, 30000)
        tryCompare(cell, "barPercent", 0.8, 30000)
        testSupport.populateGrid(barPage(81, "OFF", 0, 0, 100))
        compare(gridCell(0), cell, "the cell is reused")
        tryCompare(cell, "animate", true, 30000)
        compare(cell.heading, "Wind Angle")
        compare(cell.barPercent, 0, "no level of the previous channel")
        compare(extent(cell).size, 0)
    }

    // ---- pictures ----

    function test_pictures_data() {
        return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
    }

    function test_pictures(data) {
        const fg = data.dark ? "#ffffff" : "#000000"
        const bg = data.dark ? "#000000" : "#ffffff"
        const common = { colorOne: fg, colorThree: fg, color: bg, colorTwo: "#0080ff" }
        const specs = [
            // Side by side: positive, negative, zero-crossing, reversed.
            { x: 0, y: 0, w: 400, h: 120, heading: "Boat Speed", min: 0, max: 20, text: "7.5", value: 7.5 },
            { x: 400, y: 0, w: 400, h: 120, heading: "Rudder", min: -100, max: -20, text: "-60", value: -60 },
            { x: 0, y: 120, w: 400, h: 120, heading: "Wind Angle", min: -180, max: 180, text: "-45", value: -45 },
            { x: 400, y: 120, w: 400, h: 120, heading: "Reversed", min: 50, max: -50, text: "25", value: 25 },
            // Upright: positive, zero-crossing, selected, hidden heading.
            { x: 0, y: 240, w: 200, h: 240, heading: "Depth", min: 0, max: 100, text: "62.5", value: 62.5 },
            { x: 200, y: 240, w: 200, h: 240, heading: "Heel", min: -30, max: 30, text: "-12", value: -12 },
            { x: 400, y: 240, w: 200, h: 240, heading: "Selected", min: 0, max: 10, text: "4.2", value: 4.2, index: 5 },
            { x: 600, y: 240, w: 200, h: 240, heading: "Hidden", min: 0, max: 10, text: "8", value: 8, colorOne: bg },
        ]
        for (const s of specs) {
            const cell = makeBar(Object.assign({}, common, {
                x: s.x, y: s.y, width: s.w, height: s.h, heading: s.heading, barMin: s.min, barMax: s.max,
                cellIndex: s.index !== undefined ? s.index : -1
            }, s.colorOne ? { colorOne: s.colorOne } : {}), s.text, s.value)
            cell.border.color = "#808080"
        }
        windowMain.selectedCell = 5
        sceneItem.state = "SELECT"
        waitForRendering(sceneItem)
        testSupport.saveShot(windowMain, "cellbar-" + data.tag)
    }

    function test_mainPictures_data() {
        return [ { tag: "landscape", orientation: 2 }, { tag: "portrait", orientation: 1 } ]
    }

    function test_mainPictures(data) {
        backend.orientation = data.orientation
        makeMain()
        testSupport.populateGrid([
            { channel: 65, type: Backend.BAR, heading: "Boat Speed", dataString: "6.4", dataVal: 6.4, min: 0, max: 10, x: 0, y: 0, spanX: 12, spanY: 4, colourData: "#0060c0" },
            { channel: 80, type: Backend.BAR, heading: "AWA", dataString: "-35", dataVal: -35, min: -180, max: 180, x: 0, y: 4, spanX: 6, spanY: 8, colourData: "#c03000" },
            { channel: 66, type: Backend.BAR, heading: "Depth", dataString: "12.4", dataVal: 12.4, min: 0, max: 50, x: 6, y: 4, spanX: 6, spanY: 8, colourData: "#00a060" },
        ])
        tryCompare(gridCell(2), "animate", true, 30000)
        waitForRendering(main.contentItem)
        testSupport.saveShot(main, "cellbar-main-" + data.tag)
        backend.orientation = Qt.LandscapeOrientation
    }
}
