import QtQuick
import QtQuick.Controls
import QtTest
import VYR

TestCase {
    id: testCase
    name: "Main"
    when: windowShown

    property var window: null

    function init() {
        backend.orientation = Qt.LandscapeOrientation
        backend.state = Backend.DATA
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        backend.state = Backend.DATA
        backend.orientation = Qt.LandscapeOrientation
    }

    function make() {
        window = testSupport.createWithContext("qrc:/VYR/Main.qml", {})
        verify(window)
        tryCompare(window, "visible", true, 30000)
        return window
    }

    function item(name) {
        const found = findChild(window.contentItem, name)
        verify(found, name)
        return found
    }

    // The menus and the test view are built when first shown: one not built yet is not shown.
    function shown(name) {
        const found = findChild(window.contentItem, name)
        return found !== null && found.visible
    }

    function test_enumerationsByName() {
        compare(Backend.TEST, 9)
        compare(Backend.MENU_CELL_PREVIEW, 4)
        compare(Backend.RPM, 10)
        compare(Backend.GREATER_THAN, 2)
        compare(Backend.BAR, 3)
    }

    function test_orientation_data() {
        return [
            { tag: "landscape", orientation: 2, rotation: 0, width: 800, height: 480, overlayHeight: 480 },
            { tag: "portrait", orientation: 1, rotation: -90, width: 480, height: 800, overlayHeight: 760 },
            { tag: "inverted portrait", orientation: 4, rotation: 90, width: 480, height: 800, overlayHeight: 760 },
            { tag: "inverted landscape", orientation: 8, rotation: 0, width: 800, height: 480, overlayHeight: 480 },
            { tag: "primary", orientation: 0, rotation: 0, width: 800, height: 480, overlayHeight: 480 },
        ]
    }

    function test_orientation(data) {
        backend.orientation = data.orientation
        make()
        compare(window.width, 800)
        compare(window.height, 480)
        compare(window.contentOrientation, data.orientation)
        const scene = item("sceneItem")
        compare(scene.rotation, data.rotation)
        compare(scene.width, data.width)
        compare(scene.height, data.height)
        compare(scene.enabled, false)
        const box = scene.mapToItem(window.contentItem, 0, 0, scene.width, scene.height)
        fuzzyCompare(box.x, 0, 0.01)
        fuzzyCompare(box.y, 0, 0.01)
        fuzzyCompare(box.width, 800, 0.01)
        fuzzyCompare(box.height, 480, 0.01)

        // The popup layer comes with the menus, its only users.
        verify(window.menus())
        const overlay = window.Overlay.overlay
        compare(overlay.parent, scene)
        compare(overlay.width, data.width)
        compare(overlay.height, data.overlayHeight)
        compare(overlay.rotation, 0)
        compare(overlay.x, 0)
        compare(overlay.y, 0)

        // The key bar stays on the physical right edge, outside the rotation.
        const keyBar = item("buttonDialog")
        compare(keyBar.x + keyBar.width, 800)
        compare(keyBar.height, 480)
        compare(keyBar.width, 40)
        compare(item("testPageLoader").width, 800)
    }

    function test_orientationChangeResizesOverlay() {
        make()
        // Turned before the menus are built: the layer they bring is placed for the turned scene.
        backend.orientation = Qt.PortraitOrientation
        verify(window.menus())
        const overlay = window.Overlay.overlay
        compare(overlay.parent, item("sceneItem"))
        compare(overlay.width, 480)
        compare(overlay.height, 760)
        backend.orientation = Qt.LandscapeOrientation
        compare(overlay.width, 800)
        compare(overlay.height, 480)
        backend.orientation = Qt.PortraitOrientation
        compare(overlay.width, 480)
        compare(overlay.height, 760)
        compare(overlay.rotation, 0)
        backend.orientation = Qt.InvertedLandscapeOrientation
        compare(overlay.width, 800)
        compare(overlay.height, 480)
    }

    function test_startupView() {
        make()
        const scene = item("sceneItem")
        compare(scene.state, "DATA")
        const logo = item("logo")
        tryCompare(logo, "status", Image.Ready, 30000)
        compare(logo.width, 173)
        compare(logo.height, 98)
        fuzzyCompare(logo.x + logo.width / 2, scene.width / 2, 0.5)
        fuzzyCompare(logo.y + logo.height / 2, scene.height / 2, 0.5)
        const message = item("startupMessage")
        compare(message.text, "VYR00012345")
        compare(message.font.pointSize, 10)
        verify(Qt.colorEqual(message.color, "white"))
        compare(message.y + message.height, scene.height)
        compare(item("gridMain").visible, false)
        verify(Qt.colorEqual(item("gridBackground").color, "transparent"))

        // Black all round, the logo's white in the middle.
        const image = grabImage(window.contentItem)
        verify(Qt.colorEqual(image.pixel(5, 5), "black"))
        verify(Qt.colorEqual(image.pixel(795, 240), "black"))
        let bright = 0
        for (let x = 320; x < 480; x += 2)
            if (image.red(x, 240) > 128) ++bright
        verify(bright > 0, "logo drawn at the centre")
    }

    function test_menuFont() {
        make()
        const loader = testSupport.findObject(window, "menu_font")
        verify(loader)
        tryCompare(loader, "status", FontLoader.Ready, 30000)
        compare(loader.font.family, "VYR Menu")
        const mono = testSupport.findObject(window, "default_font")
        tryCompare(mono, "status", FontLoader.Ready, 30000)
    }

    // Visibility of each item in a scene state: grid, menu column, the six pages, alarm, test page, key bar stay.
    function expected(grid, menu, page, alarm, test, stay) {
        return { grid: grid, menu: menu, page: page, alarm: alarm, test: test, stay: stay }
    }

    function test_sceneStates_data() {
        return [
            { tag: "DATA", state: Backend.DATA, scene: "DATA", want: expected(false, false, "", false, false, false) },
            { tag: "ALARM", state: Backend.ALARM, scene: "ALARM", want: expected(false, false, "", true, false, true) },
            { tag: "MENU", state: Backend.MENU, scene: "MENU", want: expected(false, true, "menuPage", false, false, true) },
            { tag: "MENU_EDIT", state: Backend.MENU_EDIT, scene: "MENU_EDIT", want: expected(false, true, "editPage", false, false, true) },
            { tag: "MENU_COLOUR", state: Backend.MENU_COLOUR, scene: "MENU_COLOUR", want: expected(false, true, "colourPage", false, false, true) },
            { tag: "MENU_CELL_PREVIEW", state: Backend.MENU_CELL_PREVIEW, scene: "MENU_PREVIEW", want: expected(false, true, "previewPage", false, false, true) },
            { tag: "MENU_SUBSELECT", state: Backend.MENU_SUBSELECT, scene: "MENU_SUBSELECT", want: expected(false, true, "subSelectPage", false, false, true) },
            { tag: "MENU_EVENTLOGS", state: Backend.MENU_EVENTLOGS, scene: "MENU_EVENTLOGS", want: expected(false, true, "eventLogPage", false, false, true) },
            { tag: "SELECT", state: Backend.SELECT, scene: "SELECT", want: expected(false, false, "", false, false, false) },
            { tag: "TEST", state: Backend.TEST, scene: "TEST", want: expected(false, false, "", false, true, false) },
        ]
    }

    readonly property var pages: ["menuPage", "editPage", "previewPage", "colourPage", "subSelectPage", "eventLogPage"]

    function checkScene(scene, want) {
        compare(item("sceneItem").state, scene)
        compare(item("gridMain").visible, want.grid)
        compare(shown("menuLayout"), want.menu)
        if (want.menu) {
            for (const page of pages)
                compare(item(page).visible, page === want.page, page)
        }
        compare(item("dialogAlarm").visible, want.alarm)
        compare(shown("testPage"), want.test)
        compare(item("buttonDialog").stay, want.stay)
    }

    function test_sceneStates(data) {
        for (const orientation of [2, 1, 4, 8]) {
            backend.orientation = orientation
            make()
            backend.state = data.state
            checkScene(data.scene, data.want)
            waitForRendering(window.contentItem)
            testSupport.saveShot(window, "main-o" + orientation + "-" + data.scene)
            backend.state = Backend.DATA
            checkScene("DATA", expected(false, false, "", false, false, false))
            // Gone before the next is made, as the display has one window: one on its way out would
            // still follow backend's state and build its menus half torn down.
            window.destroy()
            window = null
            wait(0)
        }
    }

    function test_stateOutsideTheEnumerationGivesData() {
        make()
        backend.state = Backend.MENU
        compare(item("sceneItem").state, "MENU")
        backend.state = 42
        compare(item("sceneItem").state, "DATA")
        compare(shown("menuLayout"), false)
    }

    function test_menuToMenuAndBack() {
        make()
        item("gridMain").visible = true // as after the first page
        compare(findChild(window.contentItem, "menuLayout"), null, "no menu built before the first open")
        backend.state = Backend.MENU_EDIT
        compare(item("buttonDialog").menuShown, true)
        compare(item("editPage").visible, true)
        compare(item("gridMain").visible, false)
        backend.state = Backend.MENU
        compare(item("editPage").visible, false)
        compare(item("menuPage").visible, true)
        backend.state = Backend.DATA
        compare(shown("menuLayout"), false)
        compare(item("gridMain").visible, true)
        compare(item("buttonDialog").stay, false)
    }

    function test_alarmKeepsGridTestHidesIt() {
        make()
        item("gridMain").visible = true
        compare(findChild(window.contentItem, "testPage"), null, "no test view built before it is first shown")
        backend.state = Backend.ALARM
        compare(item("gridMain").visible, true)
        compare(item("dialogAlarm").visible, true)
        backend.state = Backend.TEST
        compare(item("gridMain").visible, false)
        compare(item("dialogAlarm").visible, false)
        compare(item("testPage").visible, true)
        compare(item("buttonDialog").stay, false)
        backend.state = Backend.DATA
        compare(item("gridMain").visible, true)
    }
}
