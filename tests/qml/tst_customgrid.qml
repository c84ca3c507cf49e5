import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import QtTest
import VYR

TestCase {
    id: testCase
    name: "CustomGrid"

    // The test case itself is never shown, and a child's visible reads false under a hidden parent.
    Window {
        id: host
        visible: true
        width: 800
        height: 480
    }

    Component {
        id: gridComponent
        CustomGrid {
            width: 800
            height: 480
        }
    }

    Component {
        id: childComponent
        Item {}
    }

    function place(grid, column, row, columnSpan, rowSpan) {
        const child = childComponent.createObject(grid)
        child.Layout.column = column
        child.Layout.row = row
        child.Layout.columnSpan = columnSpan
        child.Layout.rowSpan = rowSpan
        grid.repositionItem(child)
        return child
    }

    function test_placement_data() {
        return [
            { tag: "middle", spacing: 0, column: 3, row: 6, columnSpan: 6, rowSpan: 3, x: 200, y: 240, width: 400, height: 120 },
            { tag: "spacing", spacing: 2, column: 1, row: 0, columnSpan: 2, rowSpan: 1, x: 66.8333, y: 0, width: 131.6667, height: 38.1667 },
            { tag: "beyond the right edge", spacing: 0, column: 10, row: 0, columnSpan: 4, rowSpan: 12, x: 666.6667, y: 0, width: 266.6667, height: 480 },
            { tag: "whole page", spacing: 0, column: 0, row: 0, columnSpan: 12, rowSpan: 12, x: 0, y: 0, width: 800, height: 480 },
        ]
    }

    function test_placement(data) {
        const grid = createTemporaryObject(gridComponent, host.contentItem, { columnSpacing: data.spacing, rowSpacing: data.spacing })
        compare(grid.rows, 12)
        compare(grid.columns, 12)
        fuzzyCompare(grid.cellWidth, (800 - 11 * data.spacing) / 12, 1e-9)
        fuzzyCompare(grid.cellHeight, (480 - 11 * data.spacing) / 12, 1e-9)
        const child = place(grid, data.column, data.row, data.columnSpan, data.rowSpan)
        fuzzyCompare(child.x, data.x, 1e-3)
        fuzzyCompare(child.y, data.y, 1e-3)
        fuzzyCompare(child.width, data.width, 1e-3)
        fuzzyCompare(child.height, data.height, 1e-3)
        verify(child.visible)
    }

    function test_zeroSpanHides() {
        const grid = createTemporaryObject(gridComponent, host.contentItem)
        const child = place(grid, 3, 4, 6, 0)
        compare(child.visible, false)
        compare(child.x, 0)
        compare(child.y, 0)
        compare(child.width, 0)
        compare(child.height, 0)
    }

    function test_resizeReplacesAndShowsEveryChild() {
        const grid = createTemporaryObject(gridComponent, host.contentItem)
        const shown = place(grid, 6, 6, 6, 6)
        const hiddenByOwner = place(grid, 0, 0, 6, 6)
        hiddenByOwner.visible = false
        const unplaced = place(grid, 0, 0, 0, 0)
        grid.width = 400
        compare(shown.x, 200)
        compare(shown.width, 200)
        compare(hiddenByOwner.visible, true)
        compare(unplaced.visible, false)
        grid.height = 240
        compare(shown.y, 120)
        compare(shown.height, 120)
    }

    function test_attachedChangeNeedsRepositioning() {
        const grid = createTemporaryObject(gridComponent, host.contentItem)
        const child = place(grid, 0, 0, 6, 6)
        child.Layout.column = 6
        compare(child.x, 0)
        grid.repositionItems()
        compare(child.x, 400)
    }
}
