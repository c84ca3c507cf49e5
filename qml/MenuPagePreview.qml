import QtQuick
import QtQuick.Layouts
import "MenuGeometry.js" as Geometry

// A page-layout page: a miniature of the page grid with a red outline per cell of the layout the
// option under the cursor would give, over the page's rows in a half-height value editor.
Item {
    id: menuBox

    property bool portrait: false
    property var menuEditModel: ListModel {}
    property int menuMaxElements: -1
    property int selectedMenu: -1
    property int menuOpenDropdown: -1
    property ListModel previewModel: ListModel {}

    // The grid's shape follows the display's orientation itself.
    readonly property var grid: Geometry.previewGrid(height, (backend.orientation & 0b0101) !== 0)

    anchors.fill: parent
    visible: false

    Rectangle {
        id: menuDataBox
        objectName: "previewBox"
        width: menuBox.width
        height: menuBox.height / 2
        color: Style.backgroundColour
        radius: 4
        border.width: 4
        border.color: Style.secondaryColour

        CustomGrid {
            id: gridMain
            objectName: "previewGrid"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 5
            width: menuBox.grid.width
            height: menuBox.grid.height
            rows: 12
            columns: 12
            rowSpacing: 0
            columnSpacing: 0

            // In model order, so a later outline lies over an earlier one.
            Repeater {
                model: menuBox.previewModel

                delegate: Rectangle {
                    objectName: "previewOutline"
                    Layout.row: Geometry.layoutNumber(model.row)
                    Layout.column: Geometry.layoutNumber(model.column)
                    Layout.rowSpan: Geometry.layoutNumber(model.rowSpan)
                    Layout.columnSpan: Geometry.layoutNumber(model.columnSpan)
                    color: "transparent"
                    border.width: 2
                    border.color: Style.contrastColour

                    Component.onCompleted: gridMain.repositionItems()
                }
            }
        }
    }

    MenuEdit {
        objectName: "previewEdit"
        anchors.top: menuDataBox.bottom
        anchors.bottom: menuBox.bottom
        width: menuBox.width
        visible: menuBox.visible
        menuEditModel: menuBox.menuEditModel
        portrait: menuBox.portrait
        menuMaxElements: Math.trunc(menuBox.menuMaxElements / 2)
        selectedMenu: menuBox.selectedMenu
        menuOpenDropdown: menuBox.menuOpenDropdown
    }
}
