import QtQuick
import QtTest
import VYR

// A test case on the real main window, publishing menus in the menu engine's order.
TestCase {
    id: screenCase

    property var window: null

    function resetBackend() {
        backend.orientation = Qt.LandscapeOrientation
        backend.state = Backend.DATA
        backend.menuIndex = 0
        backend.digit = -1
        backend.openDropdown = -1
        backend.darkMode = false
        backend.keylock = false
    }

    function init() {
        resetBackend()
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        resetBackend()
    }

    function make(orientation, dark) {
        if (window)
            window.destroy()
        window = null
        // Gone before the next is made, as the display has one window.
        wait(0)
        backend.orientation = orientation === undefined ? Qt.LandscapeOrientation : orientation
        backend.darkMode = !!dark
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

    // Items in the window's pop-up layer are children of the scene, not of the page.
    function popupItem(name) {
        return findChild(window.contentItem, name)
    }

    // The engine's order for a list: the cursor first, then the list.
    function drawList(title, entries, index) {
        backend.menuIndex = index === undefined ? 0 : index
        backend.menuModelEmitted(title, entries)
    }

    // The engine's order for a page: data lines, then the rows, then the cursor.
    function drawPage(title, data, maps, index) {
        testSupport.emitMenuDataModel(data)
        testSupport.emitMenuEditModel(title, maps)
        backend.menuIndex = index === undefined ? 0 : index
    }

    // Opening a row: the row first, then the cursor on its current option (or digit).
    function openRow(row, cursor) {
        backend.openDropdown = row
        backend.menuIndex = cursor
    }

    // Closing a row: the rows again, the cursor back on the row, then nothing open.
    function closeRow(title, data, maps, row) {
        testSupport.emitMenuDataModel(data)
        testSupport.emitMenuEditModel(title, maps)
        backend.menuIndex = row
        backend.openDropdown = -1
        backend.digit = -1
    }

    // Two turns of the event loop: what the screens do at once. Rows rebuilt by a publish, the
    // lists they open and the views' positioning come with the next frames: wait for those.
    function settle() {
        wait(0)
        wait(0)
    }

    // Long enough for a machine five times slower under load; the screens need a few frames.
    readonly property int deadline: 10000

    // The open option list as the user sees it: shown, with its lines.
    function openList(what) {
        tryVerify(() => {
            const view = popupItem("comboPopupView")
            return view && view.visible && view.count > 0 && !!view.itemAtIndex(0)
        }, deadline, what || "an option list is open")
        return popupItem("comboPopupView")
    }

    function listClosed(what) {
        tryVerify(() => popupItem("comboPopupView") === null, deadline, what || "no option list is open")
    }

    // Compares what `read` gives, once it gives `expected` or the deadline has passed.
    function tryCompareTo(read, expected, what) {
        tryCompare({ get value() { return read() } }, "value", expected, deadline, what)
    }

    function tryCentred(view, index, what) {
        tryVerify(() => centredIndex(view) === index, deadline,
                  (what || "centred") + ": line " + index + " at the centre")
    }

    function shot(name) {
        settle()
        verify(testSupport.saveShot(window, name), name)
    }

    readonly property var orientations: [
        { tag: "landscape light", orientation: Qt.LandscapeOrientation, dark: false },
        { tag: "landscape dark", orientation: Qt.LandscapeOrientation, dark: true },
        { tag: "portrait light", orientation: Qt.PortraitOrientation, dark: false },
        { tag: "portrait dark", orientation: Qt.PortraitOrientation, dark: true },
    ]

    function shotName(prefix, data) {
        return prefix + "-" + data.tag.replace(" ", "-")
    }

    // Where an item of the page lies in the page's own coordinates.
    function rectIn(target, page) {
        const p = target.mapToItem(page, 0, 0)
        return { x: p.x, y: p.y, width: target.width, height: target.height }
    }

    // The line of a list view whose top edge is nearest the view's centre line holds the centre.
    function centredIndex(view) {
        const middle = view.contentY + view.height / 2
        return view.indexAt(view.width / 2, middle)
    }

    function numbers(count, prefix) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push((prefix || "") + i)
        return list
    }
}
