import QtQuick
import QtTest
import VYR

// The value editor page in the real main window: data lines, rows, dropdown fields and their lists.
MenuScreenCase {
    name: "MenuEdit"
    when: windowShown

    function page() { return item("editPage") }
    function list() { return item("menuListView") }
    function rowItem(i) { return list().itemAtIndex(i) }
    function field(i) { return findChild(rowItem(i), "optionsBox") }
    function popupOf(i) { return testSupport.findObject(field(i), "comboPopup") }

    function dropdown(name, options, active) {
        return { name: name, active: active === undefined ? 0 : active, type: "dropdown", options: options }
    }

    function numeric(name, active) {
        return { name: name, active: active, type: "numeric", tens: 3, decimal: 1, unit: "m", allownegative: false, time: false }
    }

    function dataLines(n) {
        const lines = []
        for (let i = 0; i < n; ++i)
            lines.push({ name: "Line " + i, data: String(i * 10) })
        return lines
    }

    function show(data, maps, index, orientation) {
        make(orientation)
        backend.state = Backend.MENU_EDIT
        drawPage("Display", data, maps, index)
        settle()
    }

    function markedRows() {
        const found = []
        for (let i = 0; i < list().count; ++i) {
            const r = rowItem(i)
            if (r && !Qt.colorEqual(findChild(r, "rowBackground").color, "transparent"))
                found.push(i)
        }
        return found
    }

    // ---- geometry ----

    function test_geometry_data() {
        return [
            { tag: "landscape, one data line", orientation: Qt.LandscapeOrientation, d: 1, rows: 5 },
            { tag: "portrait, one data line", orientation: Qt.PortraitOrientation, d: 1, rows: 5 },
            { tag: "landscape, two data lines", orientation: Qt.LandscapeOrientation, d: 2, rows: 3 },
            { tag: "portrait, two data lines", orientation: Qt.PortraitOrientation, d: 2, rows: 3 },
            { tag: "landscape information page", orientation: Qt.LandscapeOrientation, d: 8, rows: 2 },
            { tag: "portrait information page", orientation: Qt.PortraitOrientation, d: 8, rows: 2 },
        ]
    }

    function test_geometry(data) {
        const maps = []
        for (let i = 0; i < data.rows; ++i)
            maps.push(dropdown("", [""]))
        show(dataLines(data.d), maps, 0, data.orientation)
        const H = page().height, W = page().width
        const m = data.orientation === Qt.LandscapeOrientation ? 8 : 16
        const u = H / m
        const dataHeight = Math.min(H, u * data.d * (m === 16 ? 2 : 1))
        fuzzyCompare(item("menuDataBox").height, dataHeight, 0.001)
        const E = H - dataHeight
        fuzzyCompare(item("menuEditBox").height, E, 0.001)
        fuzzyCompare(list().height, Math.max(0, E - 8), 0.001)
        const slot = m > data.d ? Math.max(0, E - 8) / (m - data.d) : 0
        for (let i = 0; i < data.rows; ++i) {
            const r = rowItem(i)
            if (!r)
                continue
            fuzzyCompare(r.height, slot, 0.001)
            verify(r.height >= 0 && isFinite(r.height))
        }
        if (data.d === 1 && m === 8)
            fuzzyCompare(rowItem(0).height, (7 * H / 8 - 8) / 7, 0.001)
        if (data.d === 2 && m === 16)
            fuzzyCompare(dataHeight, H / 4, 0.001)
        const line = findChild(item("menuDataBox"), "dataValue")
        compare(rectIn(line, page()).x, m === 16 ? W / 10 : W / 2)
        compare(item("editScrollBar").visible, false)
    }

    function test_rowBoxes_data() {
        return [
            { tag: "landscape dropdown", orientation: 2, map: dropdown("Units", ["Metric", "Imperial"]), stacked: false, labelFull: false, triangle: true },
            { tag: "portrait dropdown", orientation: 1, map: dropdown("Units", ["Metric", "Imperial"]), stacked: true, labelFull: true, triangle: true },
            { tag: "filler", orientation: 1, map: dropdown("", [""]), stacked: false, labelFull: true, triangle: false },
            { tag: "landscape link with text", orientation: 2, map: dropdown("Channel", ["Depth"]), stacked: false, labelFull: false, triangle: false },
            { tag: "portrait link with text", orientation: 1, map: dropdown("Channel", ["Depth"]), stacked: true, labelFull: true, triangle: false },
            { tag: "portrait link without text", orientation: 1, map: dropdown("Channel", [""]), stacked: false, labelFull: true, triangle: false },
            { tag: "empty option list", orientation: 1, map: dropdown("Sources", []), stacked: false, labelFull: true, triangle: false },
            { tag: "portrait numeric", orientation: 1, map: numeric("Offset", 12), stacked: true, labelFull: true, triangle: false },
            { tag: "other type as numeric", orientation: 2, map: { name: "Odd", active: 3, type: "slider" }, stacked: false, labelFull: false, triangle: false },
        ]
    }

    function test_rowBoxes(data) {
        show([], [data.map, dropdown("Next", ["a", "b"])], 0, data.orientation)
        const r = rowItem(0), w = list().width
        const slot = list().height / ((data.orientation === 2 ? 8 : 16))
        fuzzyCompare(r.height, data.stacked ? 2 * slot : slot, 0.001)
        compare(findChild(r, "rowLabel").width, data.labelFull ? w : w / 2)
        const value = findChild(r, "valueBox")
        if (data.stacked)
            compare([value.x, value.y, value.width], [w / 10, r.height / 2, w - w / 10])
        const back = findChild(r, "rowBackground")
        compare(back.y, data.stacked ? r.height / 2 : 0, "a stacked row marks its lower half")
        const f = field(0)
        if (data.map.type === "dropdown") {
            compare(findChild(f, "indicator").text, data.triangle ? "\ue000" : "")
            compare(findChild(f, "fieldText").text, data.map.options.length > 0 ? data.map.options[0] : "")
        } else {
            compare(f, null)
            verify(findChild(r, "digitItem"))
        }
    }

    // ---- the marked row and the view ----

    function test_markedRowAndCentring() {
        const maps = []
        for (let i = 0; i < 16; ++i)
            maps.push(dropdown("Row " + i, ["Off", "On"], i % 2))
        show([], maps, 10)
        tryCompareTo(markedRows, [10])
        tryCentred(list(), 10)
        compare(item("editScrollBar").visible, true)
        openRow(8, 1)
        settle()
        tryCompareTo(markedRows, [8])
        tryCentred(list(), 8, "the open row")
        backend.menuIndex = 0
        settle()
        tryCompareTo(markedRows, [8])
        tryCentred(list(), 8, "still the open row")
        closeRow("Display", [], maps, 0)
        settle()
        tryCompareTo(() => list().contentY, list().originY, "rests at the top")
        backend.menuIndex = 15
        settle()
        tryVerify(() => Math.abs(list().contentY + list().height - list().originY - list().contentHeight) <= 0.5, deadline, "rests at the end")
        backend.menuIndex = 40
        settle()
        tryCompareTo(markedRows, [])
    }

    function test_hiddenPageDoesNotMove() {
        const maps = []
        for (let i = 0; i < 16; ++i)
            maps.push(dropdown("Row " + i, ["Off", "On"]))
        show([], maps, 0)
        const y = list().contentY
        backend.state = Backend.MENU
        backend.menuIndex = 15
        settle()
        compare(list().contentY, y)
    }

    // ---- the dropdown field and its list ----

    function test_dropdownOpens() {
        const options = numbers(20, "Option ")
        show(dataLines(1), [dropdown("A", ["x"]), dropdown("B", ["x"]), dropdown("C", ["x"]), dropdown("Level", options, 0)], 3)
        compare(popupOf(3).visible, false)
        openRow(3, 0)
        settle()
        openList("the Level list is open")
        const p = popupOf(3)
        compare(p.visible, true)
        compare(p.z, 2)
        const f = field(3)
        compare(p.width, f.width)
        compare(p.height, Math.min(20 * page().height / 8, 480))
        const view = item("comboPopupView")
        compare(view.currentIndex, -1)
        compare(view.topIndex, 0)
        fuzzyCompare(view.itemAtIndex(0).height, page().height / 8, 0.001, "lines one page slot high")
        tryCompareTo(markedRows, [3])
        verify(!Qt.colorEqual(view.itemAtIndex(0).color, "transparent"))
        compare(findChild(f, "fieldText").text, "Option 0")

        backend.menuIndex = 5
        compare(findChild(f, "fieldText").text, "Option 5", "the option under the cursor, not yet saved")
        backend.menuIndex = 25
        compare(findChild(f, "fieldText").text, "", "an index outside the options shows nothing")

        // The list stays open through a refill of the data lines; hidden with the page.
        backend.menuIndex = 5
        testSupport.emitMenuDataModel(dataLines(1))
        settle()
        compare(p.visible, true)
        backend.state = Backend.MENU
        settle()
        listClosed("hidden with the page")
    }

    // The 500 ms refill of as many lines rewrites them in place: the rows keep their sizes throughout.
    function test_refill() {
        show(dataLines(2), [dropdown("A", ["x", "y"]), dropdown("B", ["x", "y"])], 0)
        const box = item("menuEditBox")
        const heights = []
        const record = () => heights.push(box.height)
        box.heightChanged.connect(record)
        const lines = dataLines(2)
        lines[1].data = "changed"
        testSupport.emitMenuDataModel(lines)
        compare(heights, [])
        compare(findChild(item("menuDataBox"), "dataValue").text, "0")
        testSupport.emitMenuDataModel(dataLines(3))
        box.heightChanged.disconnect(record)
        verify(heights.length > 0)
        fuzzyCompare(box.height, page().height - 3 * page().height / 8, 0.001)
        settle()
        compare(item("menuDataBox").children[0].children[0].children.length, 4, "three lines and the repeater")
    }

    // The Part's sequence with eight lines to a view.
    function test_positionList() {
        show([], [dropdown("Level", numbers(20), 0)], 0)
        openRow(0, 0)
        settle()
        const view = openList("the Level list is open")
        const tops = []
        for (let c = 1; c <= 19; ++c) {
            backend.menuIndex = c
            tops.push(view.topIndex)
        }
        compare(tops, [0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13])
        backend.menuIndex = 0
        compare(view.topIndex, 0, "wrapping to the first")
        settle()
        tryCompareTo(() => view.contentY, view.originY, "resting at the top")
        backend.menuIndex = 19
        compare(view.topIndex, 13, "wrapping to the last")
        settle()
        tryVerify(() => Math.abs(view.contentY + view.height - view.originY - view.contentHeight) <= 0.5, deadline,
                  "resting at the end")
    }

    function test_dropdownNearTheBottomStaysOnScreen() {
        const maps = []
        for (let i = 0; i < 7; ++i)
            maps.push(dropdown("Row " + i, ["Off", "On"]))
        maps.push(dropdown("Level", numbers(101), 50))
        show([], maps, 7)
        openRow(7, 50)
        settle()
        const p = popupOf(7)
        const scene = item("sceneItem")
        const top = p.background.mapToItem(scene, 0, 0).y
        verify(top >= 0, "top " + top)
        verify(top + p.height <= scene.height + 0.5, "bottom " + (top + p.height) + " of " + scene.height)
    }

    function test_plainTexts() {
        const raw = "<b>Model</b> &amp; <img src=x>"
        show([{ name: raw, data: raw }], [dropdown(raw, [raw, "b"])], 0)
        for (const name of ["dataLabel", "dataValue"]) {
            const t = findChild(item("menuDataBox"), name)
            compare(t.text, raw)
            compare(t.textFormat, Text.PlainText)
        }
        compare(findChild(rowItem(0), "rowLabel").textFormat, Text.PlainText)
        const shown = findChild(field(0), "fieldText")
        compare(shown.text, raw)
        compare(shown.textFormat, Text.PlainText)
    }

    function test_noSlotCountYet() {
        failOnWarning(/.*/)
        make()
        const edit = item("editPage")
        edit.menuMaxElements = -1
        backend.state = Backend.MENU_EDIT
        drawPage("Display", dataLines(2), [dropdown("A", ["x", "y"]), numeric("B", 3)], 0)
        settle()
        compare(item("menuDataBox").height, 0)
        compare(item("menuEditBox").height, 0)
        for (let i = 0; i < list().count; ++i)
            if (rowItem(i))
                compare(rowItem(i).height, 0)
    }

    function test_themeRecolours() {
        show(dataLines(1), [dropdown("Units", ["Metric", "Imperial"])], 0)
        backend.darkMode = true
        verify(Qt.colorEqual(item("menuEditBox").color, "black"))
        verify(Qt.colorEqual(item("menuEditBox").border.color, "#222222"))
        verify(Qt.colorEqual(findChild(rowItem(0), "rowLabel").color, "white"))
        verify(Qt.colorEqual(findChild(field(0), "indicator").color, "white"))
    }

    // ---- pictures ----

    function settingsPage() {
        return [
            dropdown("Units", ["Metric", "Imperial"], 1),
            dropdown("Show MOB Page", ["\ue013", "\ue014"], 0),
            dropdown("Overdrive Lighting", ["\ue013 VOID WARRANTY", "\ue014"], 1),
            { name: "Depth Offset", active: -125, type: "numeric", tens: 2, decimal: 2, unit: "m", allownegative: true, time: false },
            { name: "Time Offset", active: 130, type: "numeric", tens: 4, decimal: 0, unit: "", allownegative: true, time: true },
            dropdown("Data Channel", ["Boat Speed"]),
            dropdown("", [""]),
            dropdown("Level", numbers(101), 60),
        ]
    }

    function test_pictures_data() { return orientations }

    function test_pictures(data) {
        make(data.orientation, data.dark)
        backend.state = Backend.MENU_EDIT
        drawPage("Display Settings", dataLines(1), settingsPage(), 1)
        shot(shotName("menuedit-browse", data))
        openRow(7, 60)
        shot(shotName("menuedit-dropdown", data))
        closeRow("Display Settings", dataLines(1), settingsPage(), 7)
        drawPage("Device Information", [
            { name: "Model", data: "<b>H5000</b> & CPU" }, { name: "Serial", data: "VYR00012345" },
            { name: "Software", data: "1.21" }, { name: "", data: "" }, { name: "Address", data: "23" },
            { name: "Instance", data: "0" }, { name: "Uptime", data: "3 h 12 min" }, { name: "", data: "" }], [], 0)
        shot(shotName("menuedit-information", data))
    }
}
