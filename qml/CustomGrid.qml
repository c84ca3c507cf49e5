import QtQuick
import QtQuick.Layouts

// Places its children on a grid of equal cells from their attached Layout values.
Item {
    id: gridMain
    property int rows: 12
    property int columns: 12
    property int rowSpacing: 0
    property int columnSpacing: 0
    readonly property real cellWidth: (width - (columns - 1) * columnSpacing) / columns
    readonly property real cellHeight: (height - (rows - 1) * rowSpacing) / rows
    // Whether opaque children cover every square of the grid, so that nothing beneath it is seen.
    property bool covered: false
    // The colour the screen shows beneath the grid where it is covered, for cells that need not lay
    // the same colour again; transparent when that is not known.
    property color beneath: "transparent"

    function updateCovered() {
        const squares = new Array(rows * columns).fill(false)
        let left = squares.length
        for (let i = 0; i < children.length; ++i) {
            const item = children[i]
            const layout = item.Layout
            if (!item.visible || item.color === undefined || item.color.a !== 1 || !(layout.rowSpan > 0)
                    || !(layout.columnSpan > 0))
                continue
            const lastRow = Math.min(rows, layout.row + layout.rowSpan)
            const lastColumn = Math.min(columns, layout.column + layout.columnSpan)
            for (let r = Math.max(0, layout.row); r < lastRow; ++r) {
                for (let c = Math.max(0, layout.column); c < lastColumn; ++c) {
                    if (!squares[r * columns + c]) {
                        squares[r * columns + c] = true
                        --left
                    }
                }
            }
        }
        covered = left === 0 && rowSpacing === 0 && columnSpacing === 0
    }

    function repositionItem(item) {
        place(item)
        updateCovered()
    }

    function place(item) {
        const layout = item ? item.Layout : undefined
        if (layout && layout.row !== undefined && layout.column !== undefined
                && layout.rowSpan > 0 && layout.columnSpan > 0) {
            // From the size itself: a size-change handler may run before the cell-size bindings.
            const w = (width - (columns - 1) * columnSpacing) / columns
            const h = (height - (rows - 1) * rowSpacing) / rows
            item.x = layout.column * (w + columnSpacing)
            item.y = layout.row * (h + rowSpacing)
            item.width = layout.columnSpan * w + (layout.columnSpan - 1) * columnSpacing
            item.height = layout.rowSpan * h + (layout.rowSpan - 1) * rowSpacing
            item.visible = true
        } else if (item) {
            item.x = 0
            item.y = 0
            item.width = 0
            item.height = 0
            item.visible = false
        }
    }

    function repositionItems() {
        for (let i = 0; i < children.length; ++i)
            place(children[i])
        updateCovered()
    }

    Component.onCompleted: repositionItems()
    // A cell taken out of the page (or hidden as it leaves) may open a hole.
    onChildrenChanged: updateCovered()
    onWidthChanged: repositionItems()
    onHeightChanged: repositionItems()
    onRowsChanged: repositionItems()
    onColumnsChanged: repositionItems()
    onRowSpacingChanged: repositionItems()
    onColumnSpacingChanged: repositionItems()
}
