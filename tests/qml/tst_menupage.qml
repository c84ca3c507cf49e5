import QtQuick
import QtTest
import VYR

// The list page in the real main window: fitted lines, the cursor line centred, plain texts.
MenuScreenCase {
    name: "MenuPage"
    when: windowShown

    function page() { return item("menuPage") }
    function view() { return item("menuMain") }

    function lines() {
        const v = view()
        const found = []
        for (let i = 0; i < v.count; ++i) {
            const line = v.itemAtIndex(i)
            if (line)
                found.push(line)
        }
        return found
    }

    function highlighted() {
        const v = view()
        const marked = []
        for (let i = 0; i < v.count; ++i) {
            const line = v.itemAtIndex(i)
            if (line && !Qt.colorEqual(line.children[0].color, "transparent"))
                marked.push(i)
        }
        return marked
    }

    function showList(entries, index, orientation) {
        make(orientation)
        backend.state = Backend.MENU
        drawList("Main Menu", entries, index)
        settle()
    }

    function test_lineHeight_data() {
        return [
            { tag: "landscape", orientation: Qt.LandscapeOrientation, slots: 8 },
            { tag: "portrait", orientation: Qt.PortraitOrientation, slots: 16 },
        ]
    }

    // Short texts fit by their height: the lines stay at, or a pixel under, a slot of the full
    // page height (frame included), and the list of eight needs no scroll bar.
    function test_lineHeight(data) {
        showList(["Pages", "Lighting", "Settings", "Network", "Units", "Alarms", "Event Logs", "Exit"], 0, data.orientation)
        const full = Math.trunc(page().height / data.slots)
        const h = view().optionHeight
        verify(h === full || h === full - 1, h + " against " + full)
        compare(item("menuScrollBar").visible, false)
        for (const line of lines())
            compare(line.height, h)
    }

    function test_fitSettles() {
        const entries = ["Pages", "Lighting", "A channel title long enough to be fitted by its width", "Exit"]
        showList(entries, 1)
        const first = view().optionHeight
        verify(first < Math.trunc(page().height / 8) - 4, "the crowded text shrinks the lines: " + first)
        verify(first > 3, "and they stop at its height: " + first)
        for (let i = 0; i < 10; ++i) {
            drawList("Main Menu", entries, 1)
            settle()
        }
        compare(view().optionHeight, first)
        // A new list with as many lines is fitted afresh.
        drawList("Main Menu", ["Pages", "Lighting", "Settings", "Exit"], 1)
        settle()
        verify(view().optionHeight >= Math.trunc(page().height / 8) - 1, view().optionHeight + " " + page().height)
    }

    function test_highlightAndCentring() {
        showList(numbers(30, "Entry "), 15)
        tryCompareTo(highlighted, [15])
        compare(view().currentIndex, -1)
        tryCentred(view(), 15)
        compare(item("menuScrollBar").visible, true)

        backend.menuIndex = 0
        settle()
        tryCompareTo(() => view().contentY, view().originY, "rests at the top")
        tryCompareTo(highlighted, [0])
        backend.menuIndex = 29
        settle()
        tryVerify(() => Math.abs(view().contentY + view().height - view().originY - view().contentHeight) <= 0.5, deadline, "rests at the end")

        backend.menuIndex = 20
        settle()
        const y = view().contentY
        backend.menuIndex = -1
        settle()
        tryCompareTo(highlighted, [])
        compare(view().contentY, y, "-1 moves nothing")
        backend.menuIndex = 30
        settle()
        tryCompareTo(highlighted, [])
        compare(view().contentY, y, "past the end moves nothing")
    }

    function test_emptyList() {
        showList([], 0)
        compare(view().count, 0)
        compare(item("menuScrollBar").visible, false)
        compare(item("menuFrame").visible, true)
        tryCompareTo(highlighted, [])
    }

    function test_plainText() {
        const raw = "<b>Unit</b> & <img src=x>"
        showList([raw, "Exit"], 0)
        const label = lines()[0].label
        compare(label.text, raw)
        compare(label.textFormat, Text.PlainText)
    }

    function test_longNameIsElidedWithinItsLine() {
        const longName = "W".repeat(400)
        showList(["Pages", longName], 0)
        const line = lines()[1]
        verify(line.label.truncated || line.label.contentWidth <= line.width, "fits or is elided")
        verify(line.label.contentHeight <= line.height + 1, "no overflow into the next line")
    }

    function test_themeRecolours() {
        showList(["Pages", "Lighting"], 0)
        const frame = item("menuFrame")
        verify(Qt.colorEqual(frame.color, "white"))
        backend.darkMode = true
        verify(Qt.colorEqual(frame.color, "black"))
        verify(Qt.colorEqual(frame.border.color, "#222222"))
        verify(Qt.colorEqual(lines()[0].label.color, "white"))
        verify(Qt.colorEqual(lines()[0].children[0].color, "#7f7f7f"))
    }

    function test_pictures_data() { return orientations }

    function test_pictures(data) {
        make(data.orientation, data.dark)
        backend.state = Backend.MENU
        drawList("Settings", ["Display", "Lighting", "Units", "Damping", "Network", "CAN Source", "Time Offset",
                              "Keypad", "Event Logs", "Factory Reset", "Software Update", "About"], 6)
        shot(shotName("menupage", data))
        drawList("Data Channel", ["Pages", "Lighting", "A channel title long enough to be fitted by its width", "Exit"], 2)
        shot(shotName("menupage-crowded", data))
    }
}
