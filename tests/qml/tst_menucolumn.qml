import QtQuick
import QtTest
import VYR

// The menu column: the menu engine's lists and maps in the pages' models, size, title row and icons.
TestCase {
    id: testCase
    name: "MenuColumn"
    when: windowShown

    property var window: null

    function init() {
        backend.orientation = Qt.LandscapeOrientation
        backend.state = Backend.DATA
        backend.MOB = false
        backend.alarm = false
        backend.wifi = false
        backend.digit = -1
        backend.openDropdown = -1
        backend.darkMode = false
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        init()
    }

    function make() {
        window = testSupport.createWithContext("qrc:/VYR/Main.qml", {})
        verify(window)
        tryCompare(window, "visible", true, 30000)
        // Built as their first showing builds them: these cases look at their parts from the start.
        window.menus()
        window.testView()
        return window
    }

    function item(name) {
        const found = findChild(window.contentItem, name)
        verify(found, name)
        return found
    }

    function object(name) {
        const found = testSupport.findObject(window, name)
        verify(found, name)
        return found
    }

    function rows(model) {
        const list = []
        for (let i = 0; i < model.count; ++i)
            list.push(model.get(i))
        return list
    }

    function names(model) {
        return rows(model).map(r => r.name)
    }

    // The engine's order for a list: the cursor first, then the list.
    function drawList(title, entries) {
        backend.menuIndex = 0
        backend.menuModelEmitted(title, entries)
    }

    // The engine's order for a page: data lines, then the rows, then the cursor.
    function drawPage(title, data, maps) {
        testSupport.emitMenuDataModel(data)
        testSupport.emitMenuEditModel(title, maps)
        backend.menuIndex = 1
    }

    readonly property var orientationMap: ({ name: "Orientation", active: 0, type: "dropdown", options: ["Landscape", "Portrait"] })
    readonly property var dampingMap: ({ name: "Damping", active: 125, type: "numeric", tens: 2, decimal: 1, unit: "s", allownegative: true, time: false })
    readonly property var linkMap: ({ name: "Sources", active: 0, type: "dropdown", options: ["Automatic"] })

    function colourMaps(extra) {
        const hue = [], sat = []
        for (let h = 0; h <= 360; h += 10)
            hue.push(String(h))
        for (let s = 0; s <= 100; ++s)
            sat.push(String(s))
        const maps = [
            { name: "Colour", active: 2, type: "dropdown", options: ["Preset 1", "Preset 2", "Custom"] },
            { name: "Hue", active: 21, type: "dropdown", options: hue },
            { name: "Saturation", active: 80, type: "dropdown", options: sat },
            { name: "Value", active: 55, type: "dropdown", options: sat },
        ]
        return maps.concat(extra || [])
    }

    // ---- the models, as the Part's edge cases ----

    function test_models_data() {
        return [
            { tag: "empty list", run: () => drawList("Main Menu", []),
              check: () => { compare(item("menuPage").menuModel.count, 0); compare(window.menuTitle, "Main Menu") } },
            { tag: "three entries", run: () => drawList("Main Menu", ["Pages", "Lighting", "Settings"]),
              check: () => compare(rows(item("menuPage").menuModel).map(r => [r.text, r.index]),
                                   [["Pages", 0], ["Lighting", 1], ["Settings", 2]]) },
            { tag: "dropdown row", run: () => drawPage("Display", [], [orientationMap]),
              check: () => {
                  const row = window.menuEditModel.get(0)
                  compare([row.name, row.active, row.type, row.tens, row.decimal, row.unit, row.allowNegative],
                          ["Orientation", 0, "dropdown", 0, 0, "", false])
                  compare(names(row.options), ["Landscape", "Portrait"])
                  compare(row.time, undefined)
              } },
            { tag: "numeric row", run: () => drawPage("Damping", [], [dampingMap]),
              check: () => {
                  const row = window.menuEditModel.get(0)
                  compare([row.active, row.tens, row.decimal, row.unit, row.allowNegative, row.time], [125, 2, 1, "s", true, false])
                  compare(row.options.count, 0)
              } },
            { tag: "link to a sub-page", run: () => drawPage("Data", [], [linkMap]),
              check: () => compare(names(window.menuEditModel.get(0).options), ["Automatic"]) },
            { tag: "empty edit page", run: () => { drawPage("Damping", [], [dampingMap]); drawPage("Empty", [], []) },
              check: () => { compare(window.menuEditModel.count, 0); compare(window.menuTitle, "Empty") } },
            { tag: "data lines", run: () => drawPage("Status", [{ name: "Voltage", data: "12.6 V" }, { name: "Uptime", data: "3 h" }], []),
              check: () => compare(rows(item("editPage").menuDataModel).map(r => [r.name, r.data]), [["Voltage", "12.6 V"], ["Uptime", "3 h"]]) },
            { tag: "data lines leave the title", run: () => { drawList("Main Menu", []); testSupport.emitMenuDataModel([]) },
              check: () => { compare(window.menuTitle, "Main Menu"); compare(item("editPage").menuDataModel.count, 0) } },
            { tag: "colour page", run: () => testSupport.emitMenuColourModel("Heading colour", colourMaps()),
              check: () => {
                  const page = item("colourPage")
                  compare(page.menuEditModel.count, 1)
                  compare(names(page.menuEditModel.get(0).options), ["Preset 1", "Preset 2", "Custom"])
                  compare(rows(page.menuColourModel).map(r => r.val), [210, 80, 55])
                  compare(page.menuColourModel.get(0).options.count, 37)
                  compare(page.menuColourModel.get(2).options.get(100).val, 100)
                  compare(window.menuTitle, "Heading colour")
              } },
            { tag: "colour page with the choice alone", run: () => {
                  testSupport.emitMenuColourModel("Heading colour", colourMaps())
                  testSupport.emitMenuColourModel("Data colour", colourMaps().slice(0, 1))
              },
              check: () => compare(rows(item("colourPage").menuColourModel).map(r => r.val), [210, 80, 55]) },
            { tag: "colour page of six maps", run: () => testSupport.emitMenuColourModel("Colour", colourMaps([{ name: "Extra", active: 0, options: ["1"] }, {}])),
              check: () => compare(item("colourPage").menuColourModel.count, 3) },
            { tag: "preview of one cell", run: () => backend.menuPreviewModelEmitted("0 0 12 12"),
              check: () => compare(rows(item("previewPage").previewModel).map(r => [r.column, r.row, r.columnSpan, r.rowSpan]), [["0", "0", "12", "12"]]) },
            { tag: "preview of two cells", run: () => backend.menuPreviewModelEmitted("0 0 6 12,6 0 6 12"),
              check: () => compare(rows(item("previewPage").previewModel).map(r => r.column), ["0", "6"]) },
            { tag: "preview empty", run: () => { backend.menuPreviewModelEmitted("0 0 6 12"); backend.menuPreviewModelEmitted("") },
              check: () => compare(item("previewPage").previewModel.count, 0) },
            { tag: "preview with short pieces", run: () => backend.menuPreviewModelEmitted("0 0 6 12,0 0,"),
              check: () => compare(item("previewPage").previewModel.count, 1) },
            { tag: "map lacking keys", run: () => drawPage("Odd", [{}], [{}, { name: 3, active: "x", type: "numeric", tens: "2", allownegative: 1 }, { type: "dropdown", options: "abc" }]),
              check: () => {
                  compare(item("editPage").menuDataModel.get(0).name, "")
                  const r = rows(window.menuEditModel)
                  compare(r.length, 3)
                  compare([r[0].name, r[0].active, r[0].type, r[0].tens], ["", 0, "", 0])
                  compare([r[1].name, r[1].active, r[1].tens, r[1].allowNegative, r[1].time], ["", 0, 0, false, false])
                  compare(r[2].options.count, 0)
                  compare(item("menuLayout").enabled, true)
              } },
        ]
    }

    function test_models(data) {
        make()
        backend.state = Backend.MENU_EDIT
        data.run()
        data.check()
        compare(item("menuLayout").enabled, true)
    }

    function test_listDrawStopsTheKeyBarsSlide() {
        make()
        backend.buttonPress(1)
        tryCompare(item("buttonPopup"), "x", 0, 30000)
        const timer = object("buttonTimer")
        timer.stop()
        timer.triggered()
        tryVerify(() => item("buttonPopup").x > 0, 30000, "the key bar slides out")
        drawList("Main Menu", [])
        compare(object("slideOutAnimation").running, false)
        compare(item("buttonPopup").x, 0)
    }

    // ---- the gate of the edit rows ----

    function test_editRowsGoToTheShownPageOnly_data() {
        return [
            { tag: "edit", state: Backend.MENU_EDIT, page: "editPage" },
            { tag: "preview", state: Backend.MENU_CELL_PREVIEW, page: "previewPage" },
            { tag: "selection", state: Backend.MENU_SUBSELECT, page: "subSelectPage" },
            { tag: "list", state: Backend.MENU, page: "" },
            { tag: "data view", state: Backend.DATA, page: "" },
        ]
    }

    function test_editRowsGoToTheShownPageOnly(data) {
        make()
        drawPage("Display", [], [orientationMap])
        backend.state = data.state
        for (const page of ["editPage", "previewPage", "subSelectPage"])
            compare(item(page).menuEditModel, page === data.page ? window.menuEditModel : null, page)
    }

    function test_redrawHandsTheFinishedModelInOneChange() {
        make()
        backend.state = Backend.MENU_EDIT
        const page = item("editPage")
        const seen = []
        page.menuEditModelChanged.connect(() => seen.push(page.menuEditModel === null ? null : page.menuEditModel.count))
        drawPage("Display", [], [orientationMap, dampingMap, linkMap])
        compare(seen, [null, 3])
    }

    function test_optionListsDoNotPileUp_data() {
        return [ { tag: "edit pages", colour: false }, { tag: "with a colour page", colour: true } ]
    }

    function test_optionListsDoNotPileUp(data) {
        make()
        backend.state = Backend.MENU_EDIT
        const maps = [orientationMap, dampingMap, linkMap, orientationMap, dampingMap]
        for (let i = 0; i < 50; ++i) {
            drawPage("Page " + i, [], maps)
            if (data.colour)
                testSupport.emitMenuColourModel("Colour", colourMaps())
        }
        testSupport.flushDeletions()
        compare(testSupport.childCount(window.menuEditModel), 5 + (data.colour ? 1 : 0))
        compare(window.menuEditModel.get(1).options.count, 0)
        compare(window.menuEditModel.get(0).options.count, 2)
    }

    function test_colourPageUpdatesLast() {
        make()
        const page = item("colourPage")
        const seen = []
        page.refreshChanged.connect(() => seen.push([page.refresh, page.menuColourModel.get(0).val]))
        testSupport.emitMenuColourModel("Colour", colourMaps())
        compare(seen, [[false, 210], [true, 210]])
    }

    // ---- size, title and icons ----

    function test_size_data() {
        return [
            { tag: "landscape", orientation: 2, w: 764, h: 480, rows: 8 },
            { tag: "portrait", orientation: 1, w: 480, h: 764, rows: 16 },
            { tag: "inverted portrait", orientation: 4, w: 480, h: 764, rows: 16 },
        ]
    }

    function test_size(data) {
        backend.orientation = data.orientation
        make()
        backend.state = Backend.MENU
        const column = item("menuLayout")
        compare(column.width, data.w)
        compare(column.height, data.h)
        compare(window.menuMaxElements, data.rows)
        const title = item("menuTitle")
        const area = item("menuPageArea")
        const unit = (data.h - 5) / (data.rows + 1)
        fuzzyCompare(title.height, unit, 1)
        fuzzyCompare(area.height, unit * data.rows, 1)
        fuzzyCompare(title.height + 5 + area.height, data.h, 0.01)
        compare(area.y, title.height + 5)
        compare(item("menuBackground").visible, true)
        for (const page of ["editPage", "previewPage", "subSelectPage", "colourPage"])
            compare(item(page).portrait, data.orientation !== 2, page)
    }

    function test_titleFits() {
        make()
        backend.state = Backend.MENU
        const title = item("menuTitle")
        drawList("Pages", [])
        compare(title.style, Text.Outline)
        compare(title.font.family, "VYR Menu")
        const big = title.fontInfo.pointSize
        verify(big > 12)
        compare(title.truncated, false)
        drawList("Automatic page switching by the value of a channel and its thresholds", [])
        verify(title.fontInfo.pointSize < big, "drawn smaller")
        compare(title.truncated, false, "not elided while it fits at some size")
    }

    function test_statusIcons() {
        make()
        backend.state = Backend.MENU
        const mob = item("warningMOB")
        const alarm = item("warningAlarm")
        const wifi = item("wifiIcon")
        const title = item("menuTitle")
        const right = title.width
        compare([mob.width, alarm.width, wifi.width], [0, 0, 0])

        backend.wifi = true
        compare(wifi.width, wifi.height)
        compare(wifi.x + wifi.width, right, "at the right end alone")
        verify(Qt.colorEqual(wifi.color, Style.textColour))

        backend.MOB = true
        compare(mob.width, mob.height, "reserved at once")
        compare(mob.visible, false, "the glyph first shows after a tick")
        compare(mob.x + mob.width, right)
        const blink = object("blinkTimer")
        compare(blink.running, true)
        compare(blink.interval, 500)
        blink.triggered()
        compare(mob.visible, true)
        verify(Qt.colorEqual(mob.color, "red"))

        backend.alarm = true
        object("blinkTimerAlarm").triggered()
        compare(alarm.visible, true)
        compare(alarm.x + alarm.width, mob.x)
        compare(wifi.x + wifi.width, alarm.x)

        backend.MOB = false
        compare(blink.running, false)
        compare(mob.width, 0)
        compare(alarm.x + alarm.width, right, "the alarm moves to the right end")
        compare(mob.flash, true, "kept when the timer stops")
        backend.MOB = true
        compare(mob.visible, true, "shows at once where the last blink stopped")
    }

    function test_pictures_data() {
        return [ { tag: "landscape", orientation: 2 }, { tag: "portrait", orientation: 1 }, { tag: "dark portrait", orientation: 1, dark: true } ]
    }

    function test_pictures(data) {
        backend.orientation = data.orientation
        backend.darkMode = !!data.dark
        make()
        backend.state = Backend.MENU
        backend.MOB = true
        backend.alarm = true
        backend.wifi = true
        object("blinkTimer").triggered()
        object("blinkTimerAlarm").triggered()
        drawList("Automatic page switching settings", ["Pages", "Lighting", "Settings"])
        waitForRendering(window.contentItem)
        testSupport.saveShot(window, "menucolumn-" + data.tag.replace(" ", "-"))
    }
}
