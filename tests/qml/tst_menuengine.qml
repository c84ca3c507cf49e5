import QtQuick
import QtTest
import VYR

// The menu screens drawn by the real menu engine on a data store, walked by keys.
MenuScreenCase {
    name: "MenuEngine"
    when: windowShown

    function init() {
        resetBackend()
        testSupport.startDataStore()
        verify(testSupport.startMenuEngine())
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        testSupport.stopDataStore()
        resetBackend()
    }

    function key(name, times) {
        for (let i = 0; i < (times || 1); ++i)
            testSupport.menuKey(name)
        settle()
    }

    function lineTexts() {
        const model = item("menuPage").menuModel
        const texts = []
        for (let i = 0; i < model.count; ++i)
            texts.push(model.get(i).text)
        return texts
    }

    function markedLine() {
        const view = item("menuMain")
        for (let i = 0; i < view.count; ++i) {
            const line = view.itemAtIndex(i)
            if (line && !Qt.colorEqual(line.children[0].color, "transparent"))
                return line.label.text
        }
        return ""
    }

    function test_mainMenuByKeys() {
        make()
        key("menu")
        compare(backend.state, Backend.MENU)
        compare(item("menuPage").visible, true)
        compare(window.menuTitle, "Main Menu")
        verify(lineTexts().indexOf("Event Logs") >= 0, lineTexts())
        tryCompareTo(markedLine, lineTexts()[0])
        key("down", 2)
        tryCompareTo(markedLine, lineTexts()[2])
        key("up", 3)
        tryCompareTo(markedLine, lineTexts()[lineTexts().length - 1], "wraps to the last line")

        // Into a submenu and back.
        key("down")
        const submenu = lineTexts().indexOf("This Display")
        key("down", submenu)
        key("menu")
        compare(window.menuTitle, "This Display")
        tryCompareTo(markedLine, lineTexts()[0])
        key("page")
        compare(window.menuTitle, "Main Menu")
        tryCompareTo(markedLine, "This Display")
    }

    function test_eventLogsByKeys() {
        make()
        key("menu")
        key("down", lineTexts().indexOf("Event Logs"))
        key("menu")
        compare(backend.state, Backend.MENU_EVENTLOGS)
        compare(item("eventLogPage").visible, true)
        compare(item("menuPage").visible, false)
        key("page")
        compare(backend.state, Backend.MENU)
        tryCompareTo(markedLine, "Event Logs")
    }

    function test_pictures_data() { return orientations }

    function test_pictures(data) {
        make(data.orientation, data.dark)
        key("menu")
        key("down", 3)
        shot(shotName("engine-main-menu", data))
    }
}
