import QtQuick
import QtTest
import VYR

// Every list, edit, colour and selection page of the menus, reached by keys through the real
// engine, with each row opened, moved and closed again: the screens log no QML warning on the way
// (the user reads those lines under "Event Logs" and on the test page).
MenuScreenCase {
    name: "MenuWarnings"
    when: windowShown

    readonly property var pageStates: [Backend.MENU_EDIT, Backend.MENU_COLOUR, Backend.MENU_SUBSELECT,
                                       Backend.MENU_CELL_PREVIEW]
    property var seen: ({})
    property var visited: []
    property int rowsOpened: 0

    function init() {
        resetBackend()
        verify(testSupport.startMenuEngine())
        seen = {}
        visited = []
        rowsOpened = 0
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        testSupport.stopDataStore()
        resetBackend()
    }

    function press(keys) {
        testSupport.uiPress(keys)
        settle()
    }

    // From the data view along `path` (list entries and page rows by title), in the cell menu of
    // `cell` when that is 0 or more. False when a row on the way is gone: a command walked before
    // ("Remove Rule", "Confirm") took it away.
    function reach(path, cell) {
        press("X")
        compare(backend.state, Backend.DATA, "back in the data view before " + path.join(" / "))
        const ok = testSupport.uiOpen(path, cell)
        settle()
        return ok
    }

    function isPage(state) {
        return pageStates.indexOf(state) >= 0
    }

    function closeOpenRow() {
        for (let i = 0; i < 3 && (backend.openDropdown >= 0 || backend.digit >= 0); ++i)
            press("P")
    }

    // `scope` names the menu the path starts in; a page reached by a row is walked once per scope
    // (a confirmation's "Cancel" leads back to the page it came from).
    function walk(scope, path, cell, byRow) {
        if (!reach(path, cell))
            return
        const state = backend.state
        const key = scope + ": " + (byRow ? "page " + testSupport.uiPageTitle() : path.join(" / "))
        if (seen[key])
            return
        seen[key] = true
        if (state === Backend.MENU) {
            for (const entry of testSupport.uiListEntries())
                walk(scope, path.concat([entry]), cell)
        } else if (isPage(state)) {
            visited.push(scope + ": " + path.join(" / "))
            exerciseRows(scope, path, cell, state, testSupport.uiPageTitle())
        }
    }

    // Opens every row, moves once, and closes it again without saving; on a colour page the
    // colour list is also closed by saving. A row that leads to a page of its own is walked too.
    function exerciseRows(scope, path, cell, state, title) {
        // The rows are read again each time: a row may add rows ("Add Rule").
        for (let r = 0; r < 30; ++r) {
            if ((backend.state !== state || testSupport.uiPageTitle() !== title || backend.openDropdown >= 0)
                    && !reach(path, cell))
                return
            const rows = testSupport.uiPageRows()
            if (r >= rows.length)
                break
            verify(testSupport.uiOpenRowAt(r), path.join(" / ") + ", row " + r + ": " + testSupport.uiFailure())
            settle()
            ++rowsOpened
            if (backend.openDropdown === r) {
                press("D")
                if (rows[r].type === "numeric") {
                    // A digit opened and stepped as well.
                    press("MD")
                }
                closeOpenRow()
                // Closed again by saving "Custom", which brings up the slider rows that follow.
                if (state === Backend.MENU_COLOUR && r === 0) {
                    verify(testSupport.uiOpenRowAt(0), testSupport.uiFailure())
                    verify(testSupport.uiChoose("Custom"), path.join(" / ") + ": " + testSupport.uiFailure())
                    settle()
                }
            } else if (isPage(backend.state) && testSupport.uiPageTitle() !== title && rows[r].name !== "") {
                walk(scope, path.concat([rows[r].name]), cell, true)
            }
        }
    }

    readonly property var layouts: [
        { tag: "landscape", orientation: Qt.LandscapeOrientation },
        { tag: "portrait", orientation: Qt.PortraitOrientation },
    ]

    function test_everyPageWithoutAWarning_data() { return layouts }

    function test_everyPageWithoutAWarning(data) {
        failOnWarning(/qrc:/)
        make(data.orientation)
        // A text cell's menu, a dial's (with its pointer colour page), then the main menu.
        walk("text cell", [], 0)
        testSupport.uiSetActivePage(2)
        walk("dial", [], 0)
        walk("main", [], -1)
        const colourPages = visited.filter(k => /Colour/.test(k))
        verify(colourPages.length >= 14, "colour pages walked: " + colourPages)
        verify(visited.some(k => /^dial: Pointer Colour$/.test(k)), "the dial's own colour page walked: " + visited)
        verify(visited.some(k => /Rule 1 \/ Title Colour$/.test(k)), "a rule's colour page walked: " + visited)
        verify(visited.some(k => /Data Channel$/.test(k)), "the channel selection walked: " + visited)
        verify(visited.some(k => /CAN Source$/.test(k)), "the source selection walked: " + visited)
        verify(visited.some(k => /Page Layout$/.test(k)), "a layout page walked: " + visited)
        verify(rowsOpened > 60, "rows opened: " + rowsOpened)
    }

    // The colour list closed by saving and by cancelling: the field reads the colour kept and the
    // swatch shows it.
    function test_colourListClosed_data() { return layouts }

    // The Colour row's field, once its row has been built.
    function colourField() {
        let field = null
        tryVerify(() => (field = findChild(item("colourDropdown"), "fieldText")) !== null, 30000, "the Colour field")
        return field
    }

    function test_colourListClosed(data) {
        failOnWarning(/qrc:/)
        make(data.orientation)
        verify(testSupport.uiOpen(["Background Colour"], 0), testSupport.uiFailure())
        settle()
        compare(backend.state, Backend.MENU_COLOUR)
        const before = colourField().text

        verify(testSupport.uiOpenRow("Colour"), testSupport.uiFailure())
        press("DD")
        verify(colourField().text !== before, "the field follows the cursor")
        press("P")
        compare(backend.openDropdown, -1)
        compare(colourField().text, before, "cancelled")
        shot("menu-colour-cancelled-" + data.tag)

        verify(testSupport.uiOpenRow("Colour"), testSupport.uiFailure())
        verify(testSupport.uiChoose("Blue"), testSupport.uiFailure())
        settle()
        compare(backend.openDropdown, -1)
        compare(colourField().text, "Blue", "saved")
        const swatch = item("colourPreview")
        const centre = swatch.mapToItem(window.contentItem, swatch.width / 2, swatch.height / 2)
        waitForRendering(window.contentItem)
        const picture = grabImage(window.contentItem)
        verify(Qt.colorEqual(picture.pixel(Math.round(centre.x), Math.round(centre.y)), String(swatch.color)),
               "the swatch shows " + swatch.color)
        shot("menu-colour-saved-" + data.tag)
    }
}
