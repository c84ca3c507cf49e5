import QtQuick
import QtTest
import VYR

// The selection page in the real main window: entries beside the options of one entry.
MenuScreenCase {
    name: "MenuSubSelect"
    when: windowShown

    function page() { return item("subSelectPage") }
    function entries() { return item("listViewSuper") }
    function options() { return item("optionsList") }

    function group(name, count, active, prefix) {
        return { name: name, active: active, type: "dropdown", options: numbers(count, prefix || name + " ") }
    }

    function show(maps, index, orientation) {
        make(orientation)
        backend.state = Backend.MENU_SUBSELECT
        drawPage("Data Channel", [], maps, index)
        settle()
    }

    function marked(view) {
        const found = []
        for (let i = 0; i < view.count; ++i) {
            const row = view.itemAtIndex(i)
            if (row && !Qt.colorEqual(row.color, "transparent"))
                found.push(i)
        }
        return found
    }

    function shownNames() {
        const v = options()
        return v.model ? v.model.count + ":" + (v.model.count > 0 ? v.model.get(0).name : "") : "none"
    }

    function test_halves_data() {
        return [
            { tag: "landscape", orientation: Qt.LandscapeOrientation },
            { tag: "portrait", orientation: Qt.PortraitOrientation },
        ]
    }

    function test_halves(data) {
        show([group("Wind", 5, 1)], 0, data.orientation)
        const p = page(), sup = rectIn(item("selectSuper"), p), sub = rectIn(item("selectSub"), p)
        const W = p.width, H = p.height
        if (data.orientation === Qt.LandscapeOrientation) {
            compare([sup.x, sup.y, sup.width, sup.height], [0, 0, W / 2, H])
            compare([sub.x, sub.y, sub.width, sub.height], [W / 2, 0, W / 2, H])
        } else {
            const h = H / 2 - H / 64
            compare([sup.x, sup.y, sup.width, sup.height], [0, 0, W, h])
            compare([sub.x, sub.y, sub.width, sub.height], [0, H - h, W, h])
            fuzzyCompare(sub.y - (sup.y + sup.height), H / 32, 0.001)
        }
        // Eight rows to a list in either orientation.
        const listHeight = entries().height
        fuzzyCompare(entries().itemAtIndex(0).height, listHeight / 8, 0.001)
    }

    function test_entryRows_data() {
        return [ { tag: "three entries", n: 3 }, { tag: "fifteen entries", n: 15 } ]
    }

    function test_entryRows(data) {
        const maps = []
        for (let i = 0; i < data.n; ++i)
            maps.push(group("Group " + i, 4, 0))
        show(maps, 0)
        const v = entries(), h = v.height
        const row = Math.min(h / data.n, h / 8)
        for (let i = 0; i < data.n; ++i) {
            const r = v.itemAtIndex(i)
            verify(r, "row " + i + " exists")
            fuzzyCompare(r.height, row, 0.001)
            fuzzyCompare(r.y, i * row, 0.01)
        }
        compare(v.contentY, v.originY, "never scrolls")
        verify(options().rowHeight <= row)
        compare(options().itemAtIndex(0).width, item("menuSuper").width, "rows as wide as the entries frame")
    }

    function test_cursorOverEntriesSwapsOptions() {
        show([group("Wind", 10, 3), group("Depth", 40, 30), group("Speed", 2, 1)], 0)
        compare(shownNames(), "10:Wind 0")
        tryCompareTo(() => marked(entries()), [0])
        tryCompareTo(() => marked(options()), [3])
        verify(Qt.colorEqual(item("menuSuper").border.color, Style.highlightColour))
        verify(Qt.colorEqual(item("menuSub").border.color, Style.secondaryColour))

        backend.menuIndex = 1
        settle()
        compare(shownNames(), "40:Depth 0")
        tryCompareTo(() => marked(options()), [30])
        tryCentred(options(), 30, "the current option centred")
        compare(item("optionsScrollBar").visible, true)
    }

    // The engine's order on closing: the rows again, the cursor back on the entry, then nothing open.
    function test_closingCentresTheCurrentOption() {
        const maps = [group("Wind", 10, 3), group("All", 40, 30)]
        show(maps, 1)
        openRow(1, 30)
        settle()
        tryCompareTo(() => marked(entries()), [1])
        verify(Qt.colorEqual(item("menuSub").border.color, Style.highlightColour))
        verify(Qt.colorEqual(item("menuSuper").border.color, Style.secondaryColour))
        for (const i of [31, 32, 39, 0, 39, 31, 30]) {
            backend.menuIndex = i
            settle()
            tryCompareTo(() => marked(options()), [i])
            tryCompareTo(() => marked(entries()), [1], "the open entry stays marked")
        }
        tryCentred(options(), 30)
        backend.menuIndex = 12
        settle()
        closeRow("Data Channel", [], maps, 1)
        settle()
        tryCompareTo(() => marked(options()), [30])
        tryCentred(options(), 30)
        tryCompareTo(() => marked(entries()), [1])
    }

    function test_ends() {
        show([group("All", 60, 0)], 0)
        tryCompareTo(() => options().contentY, options().originY, "the first option: at the top")
        drawPage("Data Channel", [], [group("All", 60, 59)], 0)
        settle()
        tryVerify(() => Math.abs(options().contentY + options().height - options().originY - options().contentHeight) <= 0.5,
                  deadline, "the last: at the end")
    }

    function test_noCurrentOption() {
        show([group("Wind", 60, -1), group("Depth", 60, 59)], 1)
        backend.menuIndex = 0
        settle()
        tryCompareTo(() => marked(options()), [])
        tryCompareTo(() => options().contentY, options().originY, "at the top")
    }

    function test_indexNamingNoEntry() {
        show([group("Wind", 10, 3), group("Depth", 40, 30)], 1)
        const y = options().contentY
        backend.menuIndex = 5
        settle()
        compare(shownNames(), "40:Depth 0", "the options kept")
        tryCompareTo(() => marked(entries()), [])
        compare(options().contentY, y)
        backend.openDropdown = 7
        settle()
        compare(shownNames(), "40:Depth 0")
        tryCompareTo(() => marked(entries()), [])
    }

    function test_nullModelDuringRebuild() {
        show([group("Wind", 10, 3)], 0)
        failOnWarning(/.*/)
        const seen = []
        const sup = item("menuSuper"), sub = item("menuSub"), e = entries(), o = options()
        const record = () => seen.push([e.count, o.model === null ? -1 : o.count, sup.visible, sub.visible])
        page().menuEditModelChanged.connect(record)
        drawPage("Data Channel", [], [group("Depth", 5, 1)], 0)
        page().menuEditModelChanged.disconnect(record)
        compare(seen[0], [0, -1, true, true])
        settle()
        compare(shownNames(), "5:Depth 0")
    }

    function test_longNamesShrinkOptionRows() {
        show([{ name: "Wind", active: 0, type: "dropdown", options: ["Default", "A device name far too long for the options half of the page"] }], 0)
        verify(options().rowHeight < options().optionHeight - 4, options().rowHeight + " " + options().optionHeight)
        const y0 = options().rowHeight
        // Not measured again at a cursor step over the options.
        openRow(0, 1)
        settle()
        compare(options().rowHeight, y0)
    }

    function test_plainText() {
        const raw = "<b>Unit</b> & <img src=x>"
        show([{ name: raw, active: 0, type: "dropdown", options: [raw] }], 0)
        const entryText = entries().itemAtIndex(0).children[0]
        const optionText = options().itemAtIndex(0).label
        compare(entryText.text, raw)
        compare(optionText.text, raw)
        compare(entryText.textFormat, Text.PlainText)
        compare(optionText.textFormat, Text.PlainText)
    }

    function channelPage() {
        const maps = []
        for (let g = 0; g < 14; ++g)
            maps.push(group(["Wind", "Depth", "Speed", "Heading", "Position", "Engine 1", "Engine 2", "Environment",
                             "Navigation", "Performance", "Tides", "Battery", "Tanks", "User"][g], 12, g % 12))
        maps.push(group("All", 260, 130, "CH"))
        return maps
    }

    function test_pictures_data() { return orientations }

    function test_pictures(data) {
        make(data.orientation, data.dark)
        backend.state = Backend.MENU_SUBSELECT
        const maps = channelPage()
        drawPage("Data Channel", [], maps, 2)
        shot(shotName("subselect-browse", data))
        openRow(14, 130)
        backend.menuIndex = 133
        shot(shotName("subselect-open", data))
        backend.openDropdown = -1
        drawPage("CAN Source", [], [group("Depth", 3, 1, "Device "), { name: "Heading", active: 0, type: "dropdown",
                 options: ["Default", "<b>H5000</b> & a very long device model name from the network"] }], 1)
        shot(shotName("subselect-sources", data))
    }
}
