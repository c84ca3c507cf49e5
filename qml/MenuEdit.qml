import QtQuick
import QtQuick.Controls
import "MenuGeometry.js" as Geometry

// An edit page of the menu: read-only data lines above a scrolling list of rows, each a label
// with a dropdown field or a digit editor. The menu engine moves the cursor and opens and saves
// the rows; the page only draws them and tells the key bar when a numeric row is open.
Item {
    id: menuBox

    property var menuEditModel: ListModel {}
    property ListModel menuDataModel: ListModel {}
    property int selectedMenu: -1
    property int menuOpenDropdown: -1
    property int menuOpenDigit: -1
    property int menuMaxElements: -1
    property bool portrait: false
    property bool numericSelected: false

    // The open row while one is, else the row under the cursor.
    readonly property int markedRow: menuOpenDropdown >= 0 ? menuOpenDropdown : selectedMenu
    readonly property var geometry: Geometry.editGeometry(height, menuMaxElements, menuDataModel.count, portrait)

    // Deferred so that it runs after the rows have settled; nothing while the page is hidden.
    function requestCentre() {
        if (visible)
            centreLater.restart()
    }

    function centre() {
        if (!visible || !menuListView.model)
            return
        const index = markedRow
        if (index < 0 || index >= menuListView.count)
            return
        menuListView.forceLayout()
        menuListView.positionViewAtIndex(index, ListView.Center)
    }

    visible: false

    // Rows discarded with a numeric row still open must not leave side arrows on the key bar.
    onMenuEditModelChanged: numericSelected = false

    FontLoader {
        id: menu_font
        source: "qrc:/fonts/metrophobic.ttf"
    }

    Connections {
        id: connection
        target: menuBox
        function onSelectedMenuChanged() { menuBox.requestCentre() }
    }

    // A turn of the event loop later; a timer, so that nothing runs once the page is gone.
    Timer {
        id: centreLater
        interval: 0
        onTriggered: menuBox.centre()
    }

    Item {
        id: menuDataBox
        objectName: "menuDataBox"
        width: menuBox.width
        height: menuBox.geometry.dataHeight

        Rectangle {
            id: menuData
            anchors.fill: parent
            visible: height > 0
            color: Style.backgroundColour
            radius: 4
            border.width: 4
            border.color: Style.secondaryColour

            Column {
                id: menuDataColumn
                anchors.fill: parent
                spacing: 0

                Repeater {
                    model: menuBox.menuDataModel

                    delegate: Item {
                        id: menuDataItem
                        width: menuDataColumn.width
                        height: menuBox.geometry.dataRowHeight

                        DataText {
                            objectName: "dataLabel"
                            width: menuBox.portrait ? menuBox.width : menuBox.width / 2
                            height: menuBox.portrait ? menuDataItem.height / 2 : menuDataItem.height
                            text: model.name
                        }
                        DataText {
                            objectName: "dataValue"
                            x: menuBox.portrait ? menuBox.width / 10 : menuBox.width / 2
                            y: menuBox.portrait ? menuDataItem.height / 2 : 0
                            width: menuBox.portrait ? menuBox.width - menuBox.width / 10 : menuBox.width / 2
                            height: menuBox.portrait ? menuDataItem.height / 2 : menuDataItem.height
                            text: model.data
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: menuEditBox
        objectName: "menuEditBox"
        y: menuBox.geometry.dataHeight
        width: menuBox.width
        height: menuBox.geometry.editHeight
        visible: height > 0
        color: Style.backgroundColour
        radius: 4
        border.width: 4
        border.color: Style.secondaryColour

        ListView {
            id: menuListView
            objectName: "menuListView"
            x: 4
            y: 4
            width: Math.max(0, parent.width - 8)
            height: menuBox.geometry.listHeight
            visible: menuBox.visible
            clip: true
            model: menuBox.menuEditModel
            // The engine's cursor alone marks and positions the rows.
            currentIndex: -1
            highlightFollowsCurrentItem: false
            keyNavigationEnabled: false
            interactive: false
            boundsBehavior: Flickable.StopAtBounds

            onCurrentIndexChanged: currentIndex = -1
            onModelChanged: menuBox.requestCentre()
            onCountChanged: menuBox.requestCentre()
            onContentHeightChanged: menuBox.requestCentre()

            delegate: Item {
                id: menuEditItem
                objectName: "menuEditItem"

                readonly property int row: index
                readonly property bool dropdown: model.type === "dropdown"
                readonly property var options: model.options
                readonly property int optionCount: options ? options.count : 0
                readonly property string firstOption: optionCount > 0 ? options.get(0).name : ""
                readonly property var layout: Geometry.editRow(menuBox.portrait, model.name, !dropdown, firstOption,
                                                               optionCount, menuListView.width, menuBox.geometry.slot)

                width: menuListView.width
                height: layout.height

                Rectangle {
                    id: rowBackground
                    objectName: "rowBackground"
                    y: menuEditItem.layout.highlightY
                    width: menuEditItem.width
                    height: menuEditItem.layout.highlightHeight
                    color: menuEditItem.row === menuBox.markedRow ? Style.highlightColour : "transparent"
                    radius: height / 8
                }

                Item {
                    id: optionsRow
                    anchors.fill: parent

                    Text {
                        objectName: "rowLabel"
                        width: menuEditItem.layout.labelWidth
                        height: menuEditItem.layout.labelHeight
                        leftPadding: 5
                        text: model.name
                        textFormat: Text.PlainText
                        color: Style.textColour
                        font.family: menu_font.font.family
                        font.weight: menu_font.font.weight
                        font.styleName: menu_font.font.styleName
                        font.pointSize: 100
                        minimumPointSize: 1
                        fontSizeMode: Text.Fit
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        verticalAlignment: Text.AlignTop
                    }

                    Item {
                        id: valueBox
                        objectName: "valueBox"
                        x: menuEditItem.layout.valueX
                        y: menuEditItem.layout.valueY
                        width: menuEditItem.layout.valueWidth
                        height: menuEditItem.layout.valueHeight

                        Loader {
                            anchors.fill: parent
                            sourceComponent: menuEditItem.dropdown ? dropdownComponent : numericComponent
                        }
                    }
                }

                Component {
                    id: dropdownComponent

                    Item {
                        id: optionsBox
                        objectName: "optionsBox"

                        readonly property bool open: menuBox.menuOpenDropdown === menuEditItem.row
                        // The engine re-sends the rows before it closes the open one: a row just
                        // built waits a turn, so its list is not made only to be dropped at once.
                        property bool settled: false
                        // A row being replaced reads its roles once more after they have gone.
                        readonly property int currentIndex: open ? menuBox.selectedMenu : model.active ?? -1
                        readonly property string currentText: currentIndex >= 0 && currentIndex < menuEditItem.optionCount
                                                              ? menuEditItem.options.get(currentIndex).name : ""

                        // The list stands on the field; where it would run past the bottom of the
                        // screen it is lifted just enough, never above the top.
                        function place() {
                            const overlay = Overlay.overlay
                            if (!overlay)
                                return
                            const top = optionsBox.mapToItem(overlay, 0, 0).y
                            comboPopup.y = Math.max(-top, Math.min(0, overlay.height - top - comboPopup.height))
                        }

                        Timer {
                            interval: 0
                            running: true
                            onTriggered: optionsBox.settled = true
                        }

                        Text {
                            objectName: "fieldText"
                            anchors.left: parent.left
                            anchors.right: indicator.left
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            text: optionsBox.currentText
                            textFormat: Text.PlainText
                            color: Style.textColour
                            font.family: menu_font.font.family
                            font.weight: menu_font.font.weight
                            font.styleName: menu_font.font.styleName
                            font.pointSize: 100
                            minimumPointSize: 1
                            fontSizeMode: Text.Fit
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignLeft
                            verticalAlignment: Text.AlignVCenter
                        }

                        Text {
                            id: indicator
                            objectName: "indicator"
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            anchors.margins: 5
                            width: height
                            text: menuEditItem.optionCount > 1 ? "\ue000" : ""
                            antialiasing: true
                            color: Style.textColour
                            font.family: menu_font.font.family
                            font.weight: menu_font.font.weight
                            font.styleName: menu_font.font.styleName
                            font.pointSize: 1000
                            fontSizeMode: Text.Fit
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }

                        // Opened, moved and closed by the engine alone: no keys, focus or closing of its own.
                        Popup {
                            id: comboPopup
                            objectName: "comboPopup"
                            readonly property real cap: menuBox.portrait ? optionsBox.Screen.width - Style.buttonWidth
                                                                         : optionsBox.Screen.height
                            x: 0
                            z: 2
                            width: optionsBox.width
                            // As tall as its lines, which are a page slot each: the field is a little
                            // lower, and a list of its height would cut the last option short.
                            height: Math.max(0, Math.min(menuEditItem.optionCount * menuBox.geometry.unit, cap))
                            padding: 0
                            modal: false
                            dim: false
                            focus: false
                            closePolicy: Popup.NoAutoClose
                            visible: menuBox.visible && optionsBox.open && optionsBox.settled

                            onAboutToShow: optionsBox.place()
                            onHeightChanged: optionsBox.place()

                            background: Rectangle {
                                color: Style.backgroundColour
                                radius: 4
                                border.width: 4
                                border.color: Style.secondaryColour
                            }

                            contentItem: ListView {
                                id: comboPopupView
                                objectName: "comboPopupView"

                                // The field's index; the view's own current item stays unused, so
                                // nothing of its own scrolls behind positionList.
                                readonly property int cursor: optionsBox.currentIndex
                                property int topIndex: -1

                                function positionList() {
                                    topIndex = Geometry.nextTopIndex(cursor, topIndex, menuBox.menuMaxElements)
                                    showTopLater.restart()
                                }

                                function showTop() {
                                    if (!model || topIndex < 0 || topIndex >= count)
                                        return
                                    forceLayout()
                                    positionViewAtIndex(topIndex, ListView.Beginning)
                                }

                                clip: true
                                // Lines made ahead in the background would be cut short when the
                                // engine's redraw drops the row with its list.
                                cacheBuffer: 0
                                model: comboPopup.visible ? menuEditItem.options : null
                                currentIndex: -1
                                highlightFollowsCurrentItem: false
                                keyNavigationEnabled: false
                                interactive: false
                                boundsBehavior: Flickable.StopAtBounds

                                onCurrentIndexChanged: currentIndex = -1
                                onCursorChanged: positionList()
                                onModelChanged: positionList()
                                onCountChanged: positionList()
                                onContentHeightChanged: positionList()

                                Timer {
                                    id: showTopLater
                                    interval: 0
                                    onTriggered: comboPopupView.showTop()
                                }

                                delegate: Rectangle {
                                    id: optionDelegate
                                    objectName: "optionDelegate"
                                    width: optionsBox.width
                                    height: menuBox.geometry.unit
                                    color: index === menuBox.selectedMenu ? Style.highlightColour : "transparent"
                                    radius: height / 8

                                    Text {
                                        anchors.fill: parent
                                        leftPadding: 5
                                        text: model.name
                                        textFormat: Text.PlainText
                                        color: Style.textColour
                                        font.family: menu_font.font.family
                                        font.weight: menu_font.font.weight
                                        font.styleName: menu_font.font.styleName
                                        font.pointSize: 100
                                        minimumPointSize: 1
                                        fontSizeMode: Text.Fit
                                        elide: Text.ElideRight
                                        horizontalAlignment: Text.AlignLeft
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                }
                            }
                        }
                    }
                }

                Component {
                    id: numericComponent

                    Item {
                        id: digitItem
                        objectName: "digitItem"

                        readonly property int tens: model.tens
                        readonly property int decimal: model.decimal
                        readonly property bool allowNegative: model.allowNegative
                        readonly property bool time: model.time === true
                        readonly property int count: Geometry.digitCount(tens, decimal)
                        readonly property int signCells: allowNegative ? 1 : 0
                        property var digits: []
                        property bool built: false
                        readonly property bool rowOpen: menuBox.menuOpenDropdown === menuEditItem.row
                        readonly property bool selected: menuBox.menuOpenDropdown >= 0 && rowOpen && menuBox.menuOpenDigit < 0
                        readonly property bool anySelected: rowOpen && menuBox.menuOpenDigit >= 0
                        readonly property int decimalIndex: Geometry.decimalIndex(tens, allowNegative, time)
                        readonly property int timeIndex: Geometry.timeIndex(tens, decimal, allowNegative, time)
                        readonly property int value: anySelected ? menuBox.selectedMenu : 0

                        function setDigits(number) {
                            digits = Geometry.digitList(number, tens, decimal, allowNegative)
                            built = true
                        }

                        // The row goes on showing the value last edited until the engine re-sends the rows.
                        onValueChanged: {
                            if (anySelected)
                                setDigits(menuBox.selectedMenu)
                        }
                        onSelectedChanged: menuBox.numericSelected = selected

                        Component.onCompleted: {
                            setDigits(model.active)
                            if (selected)
                                menuBox.numericSelected = true
                        }

                        Row {
                            id: cells
                            objectName: "cells"
                            height: digitItem.height
                            spacing: 0

                            Repeater {
                                model: digitItem.built ? Geometry.cellCount(digitItem.tens, digitItem.decimal,
                                                                            digitItem.allowNegative, digitItem.time) : 0

                                delegate: Rectangle {
                                    id: digitCell
                                    objectName: "digitCell"

                                    readonly property int cell: index
                                    readonly property bool separator: Geometry.isSeparator(cell, digitItem.tens, digitItem.decimal,
                                                                                            digitItem.allowNegative, digitItem.time)
                                    readonly property int digitIndex: Geometry.digitIndex(cell, digitItem.tens, digitItem.decimal,
                                                                                          digitItem.allowNegative, digitItem.time)
                                    readonly property bool hovered: digitItem.rowOpen && menuBox.menuOpenDigit < 0 && !separator
                                                                    && menuBox.selectedMenu === digitIndex
                                    readonly property bool selected: digitItem.rowOpen && digitIndex >= 0 && !separator
                                                                     && menuBox.menuOpenDigit === digitIndex
                                    readonly property string digitValue: {
                                        if (digitItem.anySelected)
                                            return Geometry.editedDigit(menuBox.selectedMenu, digitIndex, digitItem.count)
                                        const entry = digitItem.digits[digitIndex + digitItem.signCells]
                                        return entry === undefined ? "" : entry
                                    }
                                    readonly property string shown: !separator ? digitValue
                                                                    : cell === digitItem.decimalIndex && !digitItem.time ? "." : ":"

                                    height: cells.height
                                    width: height / 2
                                    color: selected ? Style.backgroundColour : "transparent"
                                    radius: 4
                                    border.width: 2
                                    border.color: hovered || selected ? Style.backgroundColour : "transparent"

                                    Text {
                                        anchors.fill: parent
                                        text: digitCell.shown
                                        color: Style.textColour
                                        font.family: menu_font.font.family
                                        font.weight: menu_font.font.weight
                                        font.styleName: menu_font.font.styleName
                                        font.pointSize: 100
                                        minimumPointSize: 1
                                        fontSizeMode: Text.Fit
                                        elide: Text.ElideRight
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                }
                            }
                        }

                        Text {
                            objectName: "unitText"
                            x: cells.width
                            width: Math.max(0, digitItem.width - cells.width)
                            height: digitItem.height
                            text: model.unit
                            textFormat: Text.PlainText
                            color: Style.textColour
                            font.family: menu_font.font.family
                            font.weight: menu_font.font.weight
                            font.styleName: menu_font.font.styleName
                            font.pointSize: 100
                            minimumPointSize: 1
                            fontSizeMode: Text.Fit
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignLeft
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }

            ScrollBar.vertical: ScrollBar {
                objectName: "editScrollBar"
                width: 10
                policy: ScrollBar.AlwaysOn
                visible: menuListView.contentHeight > menuEditBox.height
                contentItem: Rectangle {
                    implicitWidth: 10
                    radius: width / 2
                    color: Style.textColour
                }
            }
        }
    }

    component DataText: Text {
        leftPadding: 5
        topPadding: 1 - 0.01 * height
        bottomPadding: 1 - 0.01 * height
        textFormat: Text.PlainText
        color: Style.textColour
        font.family: menu_font.font.family
        font.weight: menu_font.font.weight
        font.styleName: menu_font.font.styleName
        font.pointSize: 100
        minimumPointSize: 1
        fontSizeMode: Text.Fit
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignTop
    }
}
