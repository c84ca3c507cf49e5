import QtQuick
import QtTest
import VYR

// The key bar on the physical right edge: geometry, glyphs, presses, showing and hiding.
TestCase {
    id: testCase
    name: "KeyBar"
    when: windowShown

    property var window: null

    function init() {
        backend.orientation = Qt.LandscapeOrientation
        backend.state = Backend.DATA
        backend.keylock = false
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

    function item(name, root) {
        const found = findChild(root || window.contentItem, name)
        verify(found, name)
        return found
    }

    function object(name) {
        const found = testSupport.findObject(window, name)
        verify(found, name)
        return found
    }

    function shot(name) {
        waitForRendering(window.contentItem)
        testSupport.saveShot(window, name)
    }

    // Expires a single-shot timer now, as if its interval had passed.
    function expire(name) {
        const timer = object(name)
        verify(timer.running, name + " was running")
        timer.stop()
        timer.triggered()
    }

    function bar() { return item("buttonPopup") }

    function test_geometry_data() {
        return [
            { tag: "landscape", orientation: 2, rotation: 0 },
            { tag: "portrait", orientation: 1, rotation: -90 },
            { tag: "inverted portrait", orientation: 4, rotation: 90 },
            { tag: "inverted landscape", orientation: 8, rotation: 0 },
        ]
    }

    function test_geometry(data) {
        backend.orientation = data.orientation
        make()
        const keyBar = item("buttonDialog")
        const origin = keyBar.mapToItem(window.contentItem, 0, 0)
        compare(origin.x, 760)
        compare(origin.y, 0)
        compare(keyBar.width, 40)
        compare(keyBar.height, 480)
        compare(item("gapspacer").height, 25)
        const tops = [20, 115, 210, 305, 400]
        for (let k = 0; k < 5; ++k) {
            const cell = item("button" + (k + 1))
            const at = cell.mapToItem(keyBar, 0, 0)
            compare(at.y, tops[k], "key " + k)
            compare(cell.height, 70)
            compare(cell.width, 40)
            compare(cell.radius, 8)
            const icon = item("button" + (k + 1) + "Icon")
            compare(icon.width, 40)
            compare(icon.height, 40)
            compare(icon.rotation, data.rotation)
        }
        const lock = item("lockIndicator")
        compare(lock.width, 25)
        compare(lock.height, 25)
        compare(lock.rotation, data.rotation)
        const centre = lock.mapToItem(keyBar, lock.width / 2, lock.height / 2)
        fuzzyCompare(centre.x, 21, 0.5) // one pixel right of centre, placed on whole pixels
        compare(centre.y, 20 + 70 + 25 + 70 + 12.5)
        compare(item("lockGlyph").text, "\ue016")
        backend.keylock = true
        compare(item("lockGlyph").text, "\ue017")
    }

    function test_frame() {
        make()
        backend.buttonPress(1)
        compare(bar().visible, true)
        compare(bar().border.width, 2)
        compare(item("buttonBacking").visible, false)
        compare(item("squareCorner").visible, false)
        tryCompare(bar(), "x", 0, 30000)
        waitForRendering(window.contentItem)
        let image = grabImage(window.contentItem)
        verify(!Qt.colorEqual(image.pixel(760, 479), Style.secondaryColour), "rounded outside the menu")
        backend.state = Backend.MENU
        compare(bar().border.width, 4)
        compare(item("buttonBacking").visible, true)
        compare(bar().x, 0)
        waitForRendering(window.contentItem)
        image = grabImage(window.contentItem)
        verify(Qt.colorEqual(image.pixel(760, 479), Style.secondaryColour), "square against the menu column")
        verify(Qt.colorEqual(image.pixel(799, 0), Style.backgroundColour), "backing fills the right corners")
    }

    // What one press does in each situation: circles, flash, bar called up, lock flash.
    function test_press_data() {
        return [
            { tag: "TEST key 0", state: Backend.TEST, lock: false, key: 0, circle: "test1", flash: "", show: false },
            { tag: "TEST key 3", state: Backend.TEST, lock: false, key: 3, circle: "test4", flash: "", show: false },
            { tag: "TEST key 7", state: Backend.TEST, lock: false, key: 7, circle: "", flash: "", show: false },
            { tag: "TEST locked key 1", state: Backend.TEST, lock: true, key: 1, circle: "test2", flash: "", show: false },
            { tag: "DATA key 0", state: Backend.DATA, lock: false, key: 0, circle: "", flash: "button1", show: false },
            { tag: "DATA key 4", state: Backend.DATA, lock: false, key: 4, circle: "", flash: "button5", show: false },
            { tag: "DATA key 1", state: Backend.DATA, lock: false, key: 1, circle: "", flash: "button2", show: true },
            { tag: "DATA key 3", state: Backend.DATA, lock: false, key: 3, circle: "", flash: "button4", show: true },
            { tag: "DATA key 7", state: Backend.DATA, lock: false, key: 7, circle: "", flash: "", show: true },
            { tag: "DATA key -1 locked", state: Backend.DATA, lock: true, key: -1, circle: "", flash: "", show: true },
            { tag: "DATA key 0 locked", state: Backend.DATA, lock: true, key: 0, circle: "", flash: "button1", show: true },
            { tag: "SELECT key 4 locked", state: Backend.SELECT, lock: true, key: 4, circle: "", flash: "button5", show: true },
        ]
    }

    function test_press(data) {
        make()
        backend.state = data.state
        backend.keylock = data.lock
        const keyBar = item("buttonDialog")
        backend.buttonPress(data.key)
        for (let n = 1; n <= 5; ++n) {
            compare(item("test" + n).toggle, "test" + n === data.circle, "circle " + n)
            compare(object("button" + n + "Animation").running, "button" + n === data.flash, "flash of key " + (n - 1))
        }
        if (data.flash !== "")
            verify(Qt.colorEqual(item(data.flash).color, "#333333"), "the flash starts dark at once")
        compare(keyBar.show, data.show)
        compare(object("buttonTimer").running, data.show)
        compare(object("closeButtonDialog").running, false)
        const lockFlash = object("lockAnimation")
        compare(lockFlash.running, data.show && data.lock)
        if (lockFlash.running) {
            verify(Qt.colorEqual(bar().contrastColour, "red"))
            compare(lockFlash.duration, 1000)
        }
        if (data.circle !== "") {
            backend.buttonPress(data.key)
            compare(item(data.circle).toggle, false, "a second press turns it back")
        }
    }

    function test_flashFadesAndRestarts() {
        make()
        backend.buttonPress(2)
        const cell = item("button3")
        const flash = object("button3Animation")
        compare(flash.duration, 500)
        tryCompare(flash, "running", false, 30000)
        verify(Qt.colorEqual(cell.color, "transparent"))
        backend.buttonPress(2)
        tryVerify(() => !Qt.colorEqual(cell.color, "#333333"), 30000, "the flash fades")
        backend.buttonPress(2)
        verify(Qt.colorEqual(cell.color, "#333333"), "restarted from dark")
    }

    function test_slideInShowAndSlideOut() {
        make()
        backend.buttonPress(1)
        const slideIn = object("slideInAnimation")
        compare(slideIn.running, true)
        compare(slideIn.duration, 100)
        tryCompare(bar(), "x", 0, 30000)
        compare(object("buttonTimer").interval, 4000)
        compare(object("closeButtonDialog").interval, 1000)

        // A second press moves the end of the showing.
        backend.buttonPress(2)
        compare(object("buttonTimer").running, true)
        compare(slideIn.running, false, "no slide while already shown")

        expire("buttonTimer")
        const slideOut = object("slideOutAnimation")
        compare(slideOut.running, true)
        compare(object("closeButtonDialog").running, true)

        // A press during the slide-out does not stop it.
        backend.buttonPress(1)
        compare(slideOut.running, true)
        compare(object("closeButtonDialog").running, false)
        tryCompare(slideOut, "running", false, 30000)
        compare(bar().x, 0)
        compare(bar().visible, true, "comes back and stays")

        expire("buttonTimer")
        expire("closeButtonDialog")
        compare(item("buttonDialog").show, false)
        compare(bar().visible, false, "hidden as it leaves")
        tryCompare(slideOut, "running", false, 30000)
        compare(bar().x, 0, "back in place unseen")
    }

    function test_stayingViews() {
        make()
        backend.state = Backend.ALARM
        compare(bar().visible, true, "on screen without a press")
        compare(object("slideInAnimation").running, true, "the alarm view brings it in")
        tryCompare(bar(), "x", 0, 30000)
        backend.buttonPress(3)
        expire("buttonTimer")
        compare(object("slideOutAnimation").running, false)
        expire("closeButtonDialog")
        compare(bar().visible, true)

        // Opening the menus puts the bar in place at once.
        backend.state = Backend.DATA
        backend.buttonPress(1)
        compare(object("slideInAnimation").running, true)
        backend.state = Backend.MENU
        compare(object("slideInAnimation").running, false)
        compare(bar().x, 0)
    }

    // Leaving the alarm view for the data view at three moments after the last press.
    function test_leavingAlarm_data() {
        return [
            { tag: "before the display time ends", expired: [], slides: true, visible: true },
            { tag: "between the two expiries", expired: ["buttonTimer"], slides: false, visible: true },
            { tag: "after both", expired: ["buttonTimer", "closeButtonDialog"], slides: false, visible: false },
        ]
    }

    function test_leavingAlarm(data) {
        make()
        backend.state = Backend.ALARM
        tryCompare(bar(), "x", 0, 30000)
        backend.buttonPress(3)
        for (const timer of data.expired)
            expire(timer)
        backend.state = Backend.DATA
        compare(bar().visible, data.visible)
        compare(bar().x, 0)
        if (data.tag === "before the display time ends") {
            expire("buttonTimer")
            compare(object("slideOutAnimation").running, true)
        } else if (data.visible) {
            expire("closeButtonDialog")
            compare(object("slideOutAnimation").running, false, "vanishes without sliding")
            compare(bar().visible, false)
        }
    }

    function test_leavingTheMenuShowsTheBar() {
        make()
        backend.state = Backend.MENU
        compare(item("buttonDialog").show, false)
        backend.state = Backend.DATA
        compare(item("buttonDialog").show, true)
        compare(bar().visible, true)
        compare(bar().x, 0)
        compare(object("buttonTimer").running, true)
        compare(object("closeButtonDialog").running, false)
        expire("buttonTimer")
        compare(object("slideOutAnimation").running, true)
    }

    function test_newMenuListStopsTheSlideOut() {
        make()
        backend.buttonPress(1)
        tryCompare(bar(), "x", 0, 30000)
        expire("buttonTimer")
        tryVerify(() => bar().x > 0, 30000, "the bar slides out")
        backend.menuModelEmitted("Main Menu", ["Pages"])
        compare(object("slideOutAnimation").running, false)
        compare(bar().x, 0)
    }

    // The glyphs of keys 0 to 4; "" marks a hidden icon square.
    readonly property string page: "\ue022"
    readonly property string back: "\ue006"
    readonly property string enter: "\ue007"
    readonly property string menu: "\ue020"
    readonly property string silence: "\ue015"
    readonly property string light: "\ue021"

    function test_glyphs_data() {
        const up = "\ue001", down = "\ue002", left = "\ue003", right = "\ue004"
        const cw = "\ue009", acw = "\ue008", plus = "\ue010", minus = "\ue011"
        const rows = [
            { tag: "DATA", state: Backend.DATA, keys: [page, up, down, menu, light] },
            { tag: "ALARM", state: Backend.ALARM, keys: ["", "", "", silence, light] },
            { tag: "MENU", state: Backend.MENU, keys: [back, up, down, enter, light] },
            { tag: "TEST", state: Backend.TEST, keys: [back, up, down, enter, light] },
            { tag: "SELECT", state: Backend.SELECT, keys: [back, cw, acw, enter, light] },
            { tag: "SELECT beats a digit", state: Backend.SELECT, digit: 0, keys: [back, cw, acw, enter, light] },
            { tag: "digit", state: Backend.MENU_EDIT, digit: 2, keys: [back, plus, minus, enter, light] },
            { tag: "digit beats numeric", state: Backend.MENU_EDIT, digit: 0, numeric: true, keys: [back, plus, minus, enter, light] },
            { tag: "numeric row open", state: Backend.MENU_EDIT, numeric: true, keys: [back, left, right, enter, light] },
            { tag: "colour slider open", state: Backend.MENU_COLOUR, dropdown: 1, keys: [back, left, right, enter, light] },
            { tag: "colour list open", state: Backend.MENU_COLOUR, dropdown: 0, keys: [back, up, down, enter, light] },
            { tag: "dropdown open elsewhere", state: Backend.MENU_EDIT, dropdown: 2, keys: [back, up, down, enter, light] },
        ]
        const table = []
        for (const row of rows) {
            for (const orientation of [2, 8, 1, 4]) {
                const keys = row.keys.slice()
                if (orientation & 5) {
                    const swap = keys[1]
                    keys[1] = keys[2]
                    keys[2] = swap
                }
                table.push(Object.assign({}, row, { tag: row.tag + " o" + orientation, orientation: orientation, keys: keys }))
            }
        }
        return table
    }

    function test_glyphs(data) {
        backend.orientation = data.orientation
        make()
        // Hidden, as in the data view until a key is pressed, the bar's glyphs wait at their smallest
        // size; shown, each fills its key.
        for (const name of ["button1Glyph", "button2Glyph", "button3Glyph", "button4Glyph", "button5Glyph", "lockGlyph"])
            compare(item(name).fontInfo.pointSize, item(name).minimumPointSize, name + " hidden")
        backend.state = data.state
        backend.digit = data.digit !== undefined ? data.digit : -1
        backend.openDropdown = data.dropdown !== undefined ? data.dropdown : -1
        item("editPage").numericSelected = !!data.numeric
        item("buttonDialog").show = true
        for (let k = 0; k < 5; ++k) {
            const n = k + 1
            const shown = item("button" + n + "Icon").visible
            if (data.keys[k] === "") {
                compare(shown, false, "key " + k + " blank")
            } else {
                compare(shown, true, "key " + k + " shown")
                compare(item("button" + n + "Glyph").text, data.keys[k], "key " + k)
                const glyph = item("button" + n + "Glyph")
                verify(glyph.fontInfo.pointSize > glyph.minimumPointSize && glyph.fontInfo.pointSize < 1000,
                       "key " + k + " fitted: " + glyph.fontInfo.pointSize)
            }
        }
        compare(item("lockIndicator").visible, true)
        const lock = item("lockGlyph")
        verify(lock.fontInfo.pointSize > lock.minimumPointSize && lock.fontInfo.pointSize < 1000, "lock fitted: " + lock.fontInfo.pointSize)
    }

    function test_pictures_data() {
        const table = []
        for (const o of [{ name: "landscape", value: 2 }, { name: "portrait", value: 1 }]) {
            table.push({ tag: "DATA " + o.name, orientation: o.value, state: Backend.DATA, lock: false })
            table.push({ tag: "ALARM " + o.name, orientation: o.value, state: Backend.ALARM, lock: false })
            table.push({ tag: "MENU " + o.name, orientation: o.value, state: Backend.MENU, lock: false })
            table.push({ tag: "SELECT " + o.name, orientation: o.value, state: Backend.SELECT, lock: false })
            table.push({ tag: "locked " + o.name, orientation: o.value, state: Backend.DATA, lock: true })
            table.push({ tag: "dark MENU " + o.name, orientation: o.value, state: Backend.MENU, lock: false, dark: true })
        }
        return table
    }

    function test_pictures(data) {
        backend.orientation = data.orientation
        backend.darkMode = !!data.dark
        make()
        testSupport.populateGrid([{ channel: 65, heading: "Boat Speed", dataString: "5.2", dataVal: 5.2, colourBackground: "#204060", colourHeading: "#ffffff", colourData: "#ffffff" }])
        backend.state = data.state
        backend.keylock = data.lock
        backend.buttonPress(data.lock ? 0 : 1)
        tryCompare(bar(), "x", 0, 30000)
        wait(200)
        shot("keybar-" + data.tag.replace(/ /g, "-"))
    }
}
