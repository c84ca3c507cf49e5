import QtQuick
import QtQuick.Layouts
import QtTest
import VYR

// The page-layout preview in the real main window: outlines on a miniature grid over the page's rows.
MenuScreenCase {
    name: "MenuPreview"
    when: windowShown

    readonly property var layoutRows: [
        { name: "No. Cells", active: 2, type: "dropdown", options: ["1", "2", "3", "4", "5", "6", "7", "8", "9"] },
        { name: "Variant", active: 0, type: "dropdown", options: ["A", "B", "Custom"] },
    ]

    function page() { return item("previewPage") }
    function grid() { return item("previewGrid") }

    function outlines() {
        const found = []
        const g = grid()
        for (let i = 0; i < g.children.length; ++i)
            if (g.children[i].objectName === "previewOutline")
                found.push(g.children[i])
        return found
    }

    function boxes() {
        return outlines().map(o => [o.visible, Math.round(o.x), Math.round(o.y), Math.round(o.width), Math.round(o.height)])
    }

    function show(layout, orientation) {
        make(orientation)
        backend.state = Backend.MENU_CELL_PREVIEW
        drawPage("Page Layout", [], layoutRows, 0)
        backend.menuPreviewModelEmitted(layout)
        settle()
    }

    function test_grid_data() {
        return [
            { tag: "landscape", orientation: Qt.LandscapeOrientation, slots: 4 },
            { tag: "portrait", orientation: Qt.PortraitOrientation, slots: 8 },
        ]
    }

    function test_grid(data) {
        show("0 0 12 12", data.orientation)
        const H = page().height, g = H / 2 - 10
        const at = grid().mapToItem(page(), 0, 0)
        compare([at.x, at.y], [5, 5])
        fuzzyCompare(grid().height, g, 0.001)
        fuzzyCompare(grid().width, data.orientation === Qt.LandscapeOrientation ? g * 1.67 : g / 1.67, 0.001)
        fuzzyCompare(item("previewBox").height, H / 2, 0.001)
        const edit = item("previewEdit")
        compare(edit.menuMaxElements, data.slots)
        fuzzyCompare(edit.y, H / 2, 0.001)
        fuzzyCompare(edit.height, H / 2, 0.001)
    }

    function test_outlines_data() {
        const cw = 1, ch = 1
        return [
            { tag: "whole page", layout: "0 0 12 12", cells: [[0, 0, 12, 12]] },
            { tag: "two halves", layout: "0 0 6 12,6 0 6 12", cells: [[0, 0, 6, 12], [6, 0, 6, 12]] },
            { tag: "wide over two", layout: "0 0 12 6,0 6 6 6,6 6 6 6", cells: [[0, 0, 12, 6], [0, 6, 6, 6], [6, 6, 6, 6]] },
        ]
    }

    function test_outlines(data) {
        show(data.layout)
        const cw = grid().width / 12, ch = grid().height / 12
        compare(boxes(), data.cells.map(c => [true, Math.round(c[0] * cw), Math.round(c[1] * ch), Math.round(c[2] * cw), Math.round(c[3] * ch)]))
        for (const o of outlines()) {
            compare(o.border.width, 2)
            verify(Qt.colorEqual(o.border.color, "red"))
            verify(Qt.colorEqual(o.color, "transparent"))
        }
    }

    function test_fewerCellsRemoveOutlines() {
        show("0 0 12 6,0 6 6 6,6 6 6 6")
        compare(outlines().length, 3)
        backend.menuPreviewModelEmitted("0 0 12 12")
        settle()
        compare(outlines().length, 1)
        compare(boxes()[0][3], Math.round(grid().width))
    }

    function test_resizeRepositions() {
        show("0 0 6 12,6 0 6 12")
        backend.orientation = Qt.PortraitOrientation
        settle()
        const cw = grid().width / 12
        compare(boxes()[1][1], Math.round(6 * cw))
    }

    function test_malformedLayouts_data() {
        return [
            { tag: "empty", layout: "", count: 0 },
            { tag: "two numbers", layout: "0 0", count: 0 },
            { tag: "letters", layout: "a b c d", count: 1 },
            { tag: "trailing comma", layout: "0 0 6 6,", count: 1, shown: true },
            { tag: "zero span", layout: "0 0 0 6", count: 1 },
            { tag: "negative span", layout: "0 0 6 -6", count: 1 },
        ]
    }

    function test_malformedLayouts(data) {
        failOnWarning(/.*/)
        show(data.layout)
        compare(outlines().length, data.count)
        for (const o of outlines()) {
            if (data.shown)
                continue
            compare([o.visible, o.x, o.y, o.width, o.height], [false, 0, 0, 0, 0])
        }
    }

    function test_pictures_data() { return orientations }

    function test_pictures(data) {
        make(data.orientation, data.dark)
        backend.state = Backend.MENU_CELL_PREVIEW
        drawPage("Page Layout", [], layoutRows, 0)
        backend.menuPreviewModelEmitted("0 0 12 6,0 6 6 6,6 6 6 6")
        shot(shotName("preview", data))
        openRow(0, 2)
        backend.menuIndex = 3
        backend.menuPreviewModelEmitted("0 0 6 6,6 0 6 6,0 6 6 6,6 6 6 6")
        shot(shotName("preview-open", data))
    }
}
