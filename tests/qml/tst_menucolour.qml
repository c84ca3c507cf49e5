import QtQuick
import QtQuick.Controls
import QtTest
import VYR

// The colour page in the real main window, published as the menu engine does for a colour page.
MenuScreenCase {
    name: "MenuColour"
    when: windowShown

    readonly property var colourNames: ["White", "Grey", "Black", "Red", "Orange", "Yellow", "Green", "Cyan", "Blue",
                                        "Purple", "Magenta", "Preset 1", "Preset 2", "Preset 3", "Custom"]

    function page() { return item("colourPage") }
    function overlay() { return testSupport.findObject(page(), "colourOverlay") }
    function row(name) { return item(name + "Row") }
    function handle(name) { return findChild(row(name), "handle") }
    function highlighted(name) { return !Qt.colorEqual(row(name).color, "transparent") }
    function swatch() { return item("colourPreview") }

    function colourRows(active, hue, saturation, value) {
        const hues = [], percent = []
        for (let h = 0; h <= 360; h += 10)
            hues.push(String(h))
        for (let p = 0; p <= 100; ++p)
            percent.push(String(p))
        return [
            { name: "Colour", active: active, type: "dropdown", options: colourNames },
            { name: "Hue", active: hue, type: "dropdown", options: hues },
            { name: "Saturation", active: saturation, type: "dropdown", options: percent },
            { name: "Value", active: value, type: "dropdown", options: percent },
        ]
    }

    // The presets first, then the rows, then the cursor.
    function publish(active, hue, saturation, value, index) {
        backend.preset1 = "#102030"
        backend.preset2 = "#405060"
        backend.preset3 = "#708090"
        testSupport.emitMenuColourModel("Data Colour", colourRows(active, hue, saturation, value))
        backend.menuIndex = index === undefined ? 0 : index
    }

    function show(active, orientation, index) {
        make(orientation)
        backend.state = Backend.MENU_COLOUR
        publish(active, 12, 50, 80, index)
        settle()
    }

    function swatchIs(colour) {
        return Qt.colorEqual(swatch().color, colour)
    }

    function test_initialModel() {
        make()
        const model = page().menuColourModel
        compare([model.get(0).val, model.get(1).val, model.get(2).val], [0, 1, 1])
        compare([model.get(0).options.count, model.get(1).options.count, model.get(2).options.count], [0, 0, 0])
    }

    function test_structure() {
        show(14)
        const editor = item("colourDropdown")
        compare(findChild(editor, "menuListView").count, 1, "the Colour row only")
        const o = overlay()
        compare(o.visible, true)
        compare(o.z, 1)
        compare([o.width, o.height], [editor.width, editor.height])
        compare(o.modal, false)
        compare(o.closePolicy, Popup.NoAutoClose)
        backend.state = Backend.MENU
        compare(o.visible, false)
    }

    function test_shownNumbers() {
        show(14, Qt.LandscapeOrientation, 1)
        compare([page().hue, page().saturation, page().value], [120, 50, 80])
        openRow(1, 12)
        backend.menuIndex = 12
        compare(page().hue, 120)
        backend.menuIndex = 30
        compare(page().hue, 300)
        compare(findChild(row("hue"), "slider").value, 300)
        verify(swatchIs(Qt.hsva(300 / 360, 0.5, 0.8, 1)))
        compare(handle("hue").border.width, 2)
        compare(handle("saturation").border.width, 0)
        verify(highlighted("hue") && !highlighted("saturation") && !highlighted("value"))
    }

    function test_marks_data() {
        return [
            { tag: "cursor on Saturation", open: -1, cursor: 2, marked: ["saturation"], border: [] },
            { tag: "Value open", open: 3, cursor: 2, marked: ["value"], border: ["value"] },
            { tag: "cursor on the Colour row", open: -1, cursor: 0, marked: [], border: [] },
        ]
    }

    function test_marks(data) {
        show(14)
        openRow(data.open, data.cursor)
        for (const name of ["hue", "saturation", "value"]) {
            compare(highlighted(name), data.marked.indexOf(name) >= 0, name)
            compare(handle(name).border.width, data.border.indexOf(name) >= 0 ? 2 : 0, name)
        }
    }

    function test_geometry_data() {
        return [
            { tag: "landscape preset", orientation: Qt.LandscapeOrientation, active: 11, shown: true },
            { tag: "portrait custom", orientation: Qt.PortraitOrientation, active: 14, shown: true },
            { tag: "landscape named colour", orientation: Qt.LandscapeOrientation, active: 3, shown: false },
            { tag: "portrait named colour", orientation: Qt.PortraitOrientation, active: 3, shown: false },
        ]
    }

    function test_geometry(data) {
        show(data.active, data.orientation)
        const column = item("colourCol")
        const m = data.orientation === Qt.LandscapeOrientation ? 8 : 16
        const s = data.orientation === Qt.LandscapeOrientation ? 1 : 2
        const r = (column.height - 10) / m
        fuzzyCompare(item("colourSpacer").height, r * s, 0.001)
        for (const name of ["hue", "saturation", "value"]) {
            compare(row(name).visible, data.shown)
            fuzzyCompare(row(name).height, r, 0.001)
            fuzzyCompare(row(name).width, column.width - 5, 0.001)
        }
        const v = data.shown ? 1 : 0
        fuzzyCompare(swatch().height, (column.height - 10) - (r + 5) * (s + 3 * v), 0.001)
        fuzzyCompare(swatch().width, column.width - 10, 0.001)
        const bottom = swatch().y + swatch().height
        fuzzyCompare(bottom, column.height - 5 - (s - 1) * 5, 0.01, "fills to the bottom padding, 5 short in portrait")
        if (data.shown && m === 8)
            fuzzyCompare(swatch().height, (column.height - 10) / 2 - 20, 0.001)
        if (data.shown) {
            const slider = findChild(row("hue"), "slider")
            fuzzyCompare(handle("hue").x, slider.leftPadding + slider.position * (slider.availableWidth - 6), 0.001)
        }
    }

    function test_tracks() {
        show(14)
        const stops = findChild(row("hue"), "track").gradient.stops
        const expected = [["red", 0], ["yellow", 0.17], ["#00ff00", 0.33], ["cyan", 0.5], ["blue", 0.67], ["magenta", 0.83], ["red", 1]]
        compare(stops.length, expected.length)
        for (let i = 0; i < expected.length; ++i) {
            verify(Qt.colorEqual(stops[i].color, expected[i][0]), expected[i][0])
            fuzzyCompare(stops[i].position, expected[i][1], 0.0001)
        }
        const sat = findChild(row("saturation"), "track").gradient.stops
        verify(Qt.colorEqual(sat[0].color, Qt.hsva(120 / 360, 0, 0.8, 1)))
        verify(Qt.colorEqual(sat[1].color, Qt.hsva(120 / 360, 1, 0.8, 1)))
        const val = findChild(row("value"), "track").gradient.stops
        verify(Qt.colorEqual(val[0].color, Qt.hsva(120 / 360, 0.5, 0, 1)))
        verify(Qt.colorEqual(val[1].color, Qt.hsva(120 / 360, 0.5, 1, 1)))
    }

    function test_swatch() {
        show(3)
        verify(swatchIs(Qt.hsva(120 / 360, 0.5, 0.8, 1)), "the colour of the published numbers")
        openRow(0, 3)
        verify(swatchIs("red"))
        backend.menuIndex = 9
        verify(swatchIs("#800080"), "the keyword purple, not what the engine stores")
        backend.menuIndex = 1
        verify(swatchIs("#808080"))
        backend.menuIndex = 12
        verify(swatchIs("#405060"))
        // Read as the source changes, not bound.
        backend.preset2 = "#abcdef"
        verify(swatchIs("#405060"))
        backend.menuIndex = 13
        verify(swatchIs("#708090"))
        backend.menuIndex = 14
        verify(swatchIs(Qt.hsva(120 / 360, 0.5, 0.8, 1)), "Custom keeps the rows' colour")
        backend.preset1 = "not a colour"
        backend.menuIndex = 11
        verify(swatchIs(Qt.hsva(120 / 360, 0.5, 0.8, 1)), "an invalid preset leaves it")
    }

    function test_shortModelLeavesTheSliders() {
        show(14)
        testSupport.emitMenuColourModel("Data Colour", colourRows(13, 0, 0, 0).slice(0, 2))
        compare([page().hue, page().saturation, page().value], [0, 50, 80])
    }

    function test_pictures_data() { return orientations }

    function test_pictures(data) {
        make(data.orientation, data.dark)
        backend.state = Backend.MENU_COLOUR
        publish(14, 21, 70, 90, 0)
        shot(shotName("colour-custom", data))
        openRow(1, 21)
        backend.menuIndex = 24
        shot(shotName("colour-hue-open", data))
        closeRow("Data Colour", [], [], 1)
        publish(14, 24, 70, 90, 0)
        openRow(0, 14)
        backend.menuIndex = 9
        shot(shotName("colour-list-open", data))
        backend.openDropdown = -1
        publish(3, 0, 100, 100, 0)
        shot(shotName("colour-named", data))
    }
}
