import QtQuick
import QtTest
import VYR

// The digit editor of numeric rows in the real main window, stepped in the menu engine's order.
MenuScreenCase {
    name: "MenuNumeric"
    when: windowShown

    function list() { return item("menuListView") }
    function editor(row) {
        const line = list().itemAtIndex(row)
        return line ? findChild(line, "digitItem") : null
    }

    // None while the row is being drawn again after a publish.
    function cellsOf(row) {
        const e = editor(row)
        const cells = e ? findChild(e, "cells") : null
        const found = []
        for (let i = 0; cells && i < cells.children.length; ++i)
            if (cells.children[i].objectName === "digitCell")
                found.push(cells.children[i])
        return found
    }

    function texts(row) {
        return cellsOf(row).map(c => c.shown)
    }

    function outlined(row) {
        const found = []
        cellsOf(row).forEach((c, i) => { if (!Qt.colorEqual(c.border.color, "transparent")) found.push(i) })
        return found
    }

    function filled(row) {
        const found = []
        cellsOf(row).forEach((c, i) => { if (!Qt.colorEqual(c.color, "transparent")) found.push(i) })
        return found
    }

    function numericMap(name, active, tens, decimal, negative, time, unit) {
        return { name: name, active: active, type: "numeric", tens: tens, decimal: decimal, unit: unit || "",
                 allownegative: !!negative, time: !!time }
    }

    function show(maps, index, orientation) {
        make(orientation)
        backend.state = Backend.MENU_EDIT
        drawPage("Offsets", [], maps, index === undefined ? 0 : index)
        settle()
        tryVerify(() => editor(0), deadline, "the rows are drawn")
    }

    function test_cells_data() {
        return [
            { tag: "three digits with a unit", map: numericMap("Level", 85, 3, 0, false, false, "%"), cells: ["0", "8", "5"], unit: "%" },
            { tag: "one decimal, negative", map: numericMap("Offset", -125, 4, 1, true), cells: ["-", "0", "0", "1", "2", ".", "5"] },
            { tag: "time HH:MM, positive", map: numericMap("Time", 130, 4, 0, true, true), cells: ["+", "0", "1", ":", "3", "0"] },
            { tag: "time HH:MM, negative", map: numericMap("Time", -130, 4, 0, true, true), cells: ["-", "0", "1", ":", "3", "0"] },
            { tag: "time HH:MM:SS", map: numericMap("Time", 12345, 4, 2, false, true), cells: ["0", "1", ":", "2", "3", ":", "4", "5"] },
            { tag: "time MM:SS", map: numericMap("Time", 1234, 2, 2, false, true), cells: ["1", "2", ":", "3", "4"] },
            { tag: "time H:MM", map: numericMap("Time", 945, 3, 0, false, true), cells: ["9", ":", "4", "5"] },
            { tag: "time of two digits", map: numericMap("Time", 45, 2, 0, false, true), cells: ["4", "5"] },
            { tag: "zero with signs", map: numericMap("Offset", 0, 2, 2, true), cells: ["+", "0", "0", ".", "0", "0"] },
            { tag: "more digits than cells", map: numericMap("Level", 1234, 3, 0), cells: ["2", "3", "4"] },
            { tag: "negative without a sign", map: numericMap("Level", -42, 3, 0), cells: ["0", "4", "2"] },
            { tag: "no digits", map: numericMap("Nothing", 5, 0, 0, false, false, "kn"), cells: [], unit: "kn" },
            { tag: "another type", map: { name: "Odd", active: 7, type: "gauge" }, cells: [] },
        ]
    }

    function test_cells(data) {
        show([data.map])
        tryCompareTo(() => texts(0), data.cells)
        const e = editor(0)
        const cells = cellsOf(0)
        for (const c of cells) {
            compare(c.height, e.height)
            compare(c.width, e.height / 2)
        }
        const unit = findChild(e, "unitText")
        compare(unit.text, data.unit || "")
        compare(unit.x, cells.length * e.height / 2)
        fuzzyCompare(unit.width, Math.max(0, e.width - unit.x), 0.001)
    }

    function test_indices() {
        show([numericMap("Time", 130, 4, 2, true, true), numericMap("Level", 5, 3, 1, false, false)])
        const e = editor(0)
        compare([e.decimalIndex, e.timeIndex], [6, 3])
        compare(cellsOf(0).map(c => c.digitIndex), [-1, 0, 1, 1, 2, 3, 3, 4, 5])
        compare([editor(1).decimalIndex, editor(1).timeIndex], [3, 5], "no colon: past the last cell")
    }

    // The Part's walk: open the row, move, open a digit, step, save, close.
    function test_stages() {
        const maps = [numericMap("Heading", 10, 3, 0), numericMap("Offset", -125, 4, 1, true, false, "m")]
        show(maps, 1)
        const keyUp = item("button2Glyph"), keyDown = item("button3Glyph")
        tryCompareTo(() => outlined(1), [])
        compare(keyUp.text, "\ue001")

        openRow(1, 3)
        tryCompareTo(() => outlined(1), [4], "the cursor outlines position 3")
        tryCompareTo(() => filled(1), [])
        compare(item("editPage").numericSelected, true)
        compare([keyUp.text, keyDown.text], ["\ue003", "\ue004"], "side arrows")

        const cellOf = [1, 2, 3, 4, 6]
        for (const p of [0, 1, 2, 4, 3]) {
            backend.menuIndex = p
            tryCompareTo(() => outlined(1), [cellOf[p]], "position " + p)
        }

        backend.digit = 3
        backend.menuIndex = -125
        tryCompareTo(() => filled(1), [4])
        tryCompareTo(() => outlined(1), [4])
        compare(item("editPage").numericSelected, false)
        compare([keyUp.text, keyDown.text], ["\ue010", "\ue011"])
        backend.menuIndex = -115
        tryCompareTo(() => texts(1), ["-", "0", "0", "1", "1", ".", "5"])

        backend.digit = -1
        backend.menuIndex = 3
        tryCompareTo(() => texts(1), ["-", "0", "0", "1", "1", ".", "5"], "keeps the value last edited")
        tryCompareTo(() => outlined(1), [4])
        tryCompareTo(() => filled(1), [])
        compare(item("editPage").numericSelected, true)

        maps[1].active = -115
        closeRow("Offsets", [], maps, 1)
        settle()
        tryCompareTo(() => texts(1), ["-", "0", "0", "1", "1", ".", "5"])
        tryCompareTo(() => outlined(1), [])
        compare(item("editPage").numericSelected, false)
        compare([keyUp.text, keyDown.text], ["\ue001", "\ue002"])
    }

    function test_signFollowsTheEditedValue() {
        show([numericMap("Offset", 5, 2, 0, true)])
        openRow(0, 1)
        backend.digit = 1
        backend.menuIndex = 5
        tryCompareTo(() => texts(0), ["+", "0", "5"])
        backend.menuIndex = -5
        tryCompareTo(() => texts(0), ["-", "0", "5"])
    }

    function test_cursorNeverOnSeparators() {
        show([numericMap("Time", 130, 4, 2, true, true)])
        openRow(0, 1)
        for (let p = 0; p < 6; ++p) {
            backend.menuIndex = p
            const marks = outlined(0)
            compare(marks.length, 1)
            verify(cellsOf(0)[marks[0]].digitIndex === p && !cellsOf(0)[marks[0]].separator)
        }
    }

    function test_cursorOutOfRange_data() {
        return [
            { tag: "above the digits", cursor: 9, outlined: [] },
            { tag: "below the sign", cursor: -2, outlined: [] },
            { tag: "on the sign", cursor: -1, outlined: [0] },
        ]
    }

    function test_cursorOutOfRange(data) {
        failOnWarning(/.*/)
        show([numericMap("Offset", 12, 2, 1, true)])
        openRow(0, data.cursor)
        tryCompareTo(() => outlined(0), data.outlined)
        backend.digit = 7
        backend.menuIndex = 12
        tryCompareTo(() => filled(0), [], "an open digit outside the digits fills nothing")
    }

    // Rows dropped with a numeric row open leave no side arrows for the next list.
    function test_discardedOpenRowClearsTheFlag() {
        show([numericMap("Offset", 12, 2, 1, true)])
        openRow(0, 1)
        compare(item("editPage").numericSelected, true)
        backend.state = Backend.MENU
        drawList("Settings", ["Display", "Units"], 0)
        compare(item("editPage").numericSelected, false)
        compare([item("button2Glyph").text, item("button3Glyph").text], ["\ue001", "\ue002"])
    }

    function test_placement_data() {
        return [ { tag: "portrait", orientation: Qt.PortraitOrientation }, { tag: "landscape", orientation: Qt.LandscapeOrientation } ]
    }

    // Stacked in portrait: the cells on the lower half from a tenth of the width; in landscape from the middle.
    function test_placement(data) {
        show([numericMap("Offset", -125, 4, 1, true, false, "m")], 0, data.orientation)
        const row = list().itemAtIndex(0), e = editor(0)
        const at = e.mapToItem(row, 0, 0)
        const w = list().width
        const portrait = data.orientation === Qt.PortraitOrientation
        compare([at.x, at.y], portrait ? [w / 10, row.height / 2] : [w / 2, 0])
        compare(e.height, portrait ? row.height / 2 : row.height)
        compare(cellsOf(0)[0].width, e.height / 2)
    }

    function timeOffset() {
        return [numericMap("Depth Offset", -125, 2, 2, true, false, "m"), numericMap("Time Offset", -130, 4, 0, true, true),
                numericMap("Heading Offset", 35, 3, 0, true, false, "\u00b0")]
    }

    function test_pictures_data() { return orientations }

    function test_pictures(data) {
        make(data.orientation, data.dark)
        backend.state = Backend.MENU_EDIT
        const maps = timeOffset()
        drawPage("Offsets", [{ name: "Heading", data: "123\u00b0" }], maps, 1)
        shot(shotName("numeric-closed", data))
        openRow(1, 3)
        backend.menuIndex = 2
        shot(shotName("numeric-row-open", data))
        backend.digit = 2
        backend.menuIndex = -130
        backend.menuIndex = -120
        shot(shotName("numeric-digit-open", data))
        backend.digit = -1
        backend.menuIndex = 2
        shot(shotName("numeric-digit-saved", data))
        maps[1].active = -120
        closeRow("Offsets", [{ name: "Heading", data: "123\u00b0" }], maps, 1)
    }
}
