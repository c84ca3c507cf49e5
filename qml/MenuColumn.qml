import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The menu column: a title row with status icons over the page area where the menu engine's
// pages appear. It turns the engine's lists and maps into the models the pages draw.
Item {
    id: menuLayout
    objectName: "menuLayout"

    // The gate of the edit rows: while it is false no page holds them. The item's own enabled reads
    // false inside the disabled scene, so the column keeps a flag of its own under that name.
    property bool enabled: true
    property string title: ""
    property ListModel editModel: null
    // Makes the list model that holds one row's options.
    property Component optionListComponent: null
    property int maxElements: 8
    readonly property bool portrait: (backend.orientation & 0b0101) !== 0
    property font menuFont
    readonly property real spacing: column.spacing
    readonly property alias menuPage: menuPage
    readonly property alias editPage: editPage
    readonly property alias previewPage: previewPage
    readonly property alias subSelectPage: subSelectPage
    readonly property alias colourPage: colourPage
    readonly property alias eventLogPage: eventLogPage

    // The popup layer of the pages' lists lies in this turned scene, so popups turn with it; in
    // portrait it keeps clear of the key bar. It must not turn by the content orientation itself,
    // which the platform applies to it whenever the window's geometry or orientation changes.
    property Item popupScene: null
    property Item popupLayer: null
    onPopupSceneChanged: placePopupLayer()

    function placePopupLayer() {
        const layer = popupScene ? T.Overlay.overlay : null
        if (!layer)
            return
        if (layer.parent !== popupScene)
            layer.parent = popupScene
        layer.rotation = 0
        layer.x = 0
        layer.y = 0
        layer.width = popupScene.width
        // Read afresh: a size change of the scene can be heard before this column's own flag follows.
        layer.height = (backend.orientation & 0b0101) !== 0 ? popupScene.height - Style.buttonWidth : popupScene.height
        popupLayer = layer
    }

    Connections {
        target: menuLayout.popupLayer
        function onRotationChanged() { menuLayout.placePopupLayer() }
        function onXChanged() { menuLayout.placePopupLayer() }
        function onYChanged() { menuLayout.placePopupLayer() }
        function onWidthChanged() { menuLayout.placePopupLayer() }
        function onHeightChanged() { menuLayout.placePopupLayer() }
    }

    Connections {
        target: menuLayout.popupScene
        function onWidthChanged() { menuLayout.placePopupLayer() }
        function onHeightChanged() { menuLayout.placePopupLayer() }
    }

    // The engine always sends complete maps; a missing key or another type still gives a usable row.
    function textOf(value) {
        return typeof value === "string" ? value : ""
    }

    function intOf(value) {
        return typeof value === "number" && isFinite(value) ? Math.trunc(value) : 0
    }

    function boolOf(value) {
        return typeof value === "boolean" ? value : false
    }

    function listOf(value) {
        const list = []
        if (value === undefined || value === null || typeof value === "string" || typeof value.length !== "number")
            return list
        for (let i = 0; i < value.length; ++i)
            list.push(value[i])
        return list
    }

    function newOptionList() {
        return optionListComponent.createObject(editModel)
    }

    function dropOptionList(row) {
        const options = row.options
        if (options && typeof options.destroy === "function")
            options.destroy()
    }

    function showList(newTitle, entries) {
        title = newTitle
        menuPage.menuModel.clear()
        const list = listOf(entries)
        for (let i = 0; i < list.length; ++i)
            menuPage.menuModel.append({ text: textOf(list[i]), index: i })
        menuPage.update()
    }

    // The lines come again every 500 ms, mostly as many as before: rows are rewritten in place
    // then, so the page's sizes do not pass through an empty data area.
    function showData(lines) {
        const model = editPage.menuDataModel
        const list = listOf(lines)
        if (list.length !== model.count)
            model.clear()
        for (let i = 0; i < list.length; ++i) {
            const row = { name: textOf(list[i].name), data: textOf(list[i].data) }
            if (i < model.count)
                model.set(i, row)
            else
                model.append(row)
        }
    }

    // The shown page is detached while the rows are rebuilt and gets the finished model in one change.
    function showEditRows(newTitle, rows) {
        enabled = false
        try {
            title = newTitle
            for (let i = 0; i < editModel.count; ++i)
                dropOptionList(editModel.get(i))
            editModel.clear()
            for (const m of listOf(rows)) {
                const options = newOptionList()
                const row = {
                    name: textOf(m.name), active: intOf(m.active), options: options, type: textOf(m.type),
                    tens: 0, decimal: 0, unit: "", allowNegative: false
                }
                if (row.type === "dropdown") {
                    for (const o of listOf(m.options))
                        options.append({ name: textOf(o) })
                } else if (row.type === "numeric") {
                    row.tens = intOf(m.tens)
                    row.decimal = intOf(m.decimal)
                    row.unit = textOf(m.unit)
                    row.allowNegative = boolOf(m.allownegative)
                    row.time = boolOf(m.time)
                }
                editModel.append(row)
            }
        } finally {
            enabled = true
        }
    }

    // Row 0 is the colour choice; the three slider rows the colour page declares are overwritten in place.
    function showColourRows(newTitle, rows) {
        title = newTitle
        const choice = colourPage.menuEditModel
        if (choice.count > 0)
            dropOptionList(choice.get(0))
        choice.clear()
        const list = listOf(rows)
        for (let i = 0; i < list.length && i < 4; ++i) {
            const m = list[i]
            const values = listOf(m.options)
            if (i === 0) {
                const options = newOptionList()
                const row = { name: textOf(m.name), active: intOf(m.active), options: options, type: textOf(m.type) }
                if (row.type === "dropdown") {
                    for (const o of values)
                        options.append({ name: textOf(o) })
                } else if (row.type === "numeric") {
                    row.tens = intOf(m.tens)
                    row.decimal = intOf(m.decimal)
                    row.unit = textOf(m.unit)
                }
                choice.append(row)
            } else {
                const slider = colourPage.menuColourModel.get(i - 1)
                const active = intOf(m.active)
                slider.val = active >= 0 && active < values.length ? Number(values[active]) || 0 : 0
                slider.options.clear()
                for (const o of values)
                    slider.options.append({ val: Number(o) || 0 })
            }
        }
        colourPage.update()
    }

    // "column row columnSpan rowSpan" per cell, cells joined by commas; a piece of fewer than four
    // numbers gives no row.
    function showPreview(layout) {
        previewPage.previewModel.clear()
        if (typeof layout !== "string" || layout === "")
            return
        for (const piece of layout.split(",")) {
            const pos = piece.split(" ")
            if (pos.length < 4)
                continue
            previewPage.previewModel.append({ column: pos[0], row: pos[1], columnSpan: pos[2], rowSpan: pos[3] })
        }
    }

    visible: false

    Rectangle {
        objectName: "menuBackground"
        anchors.fill: parent
        color: Style.backgroundColour
    }

    ColumnLayout {
        id: column
        // The title row is as tall as one of the page's rows: shares 1 : maxElements, exact to the pixel.
        readonly property int rowHeight: Math.round((height - spacing) / (menuLayout.maxElements + 1))
        anchors.fill: parent
        spacing: 5

        Text {
            id: titleText
            objectName: "menuTitle"
            Layout.fillWidth: true
            Layout.minimumHeight: column.rowHeight
            Layout.preferredHeight: column.rowHeight
            Layout.maximumHeight: column.rowHeight
            text: menuLayout.title
            color: Style.textColour
            style: Text.Outline
            styleColor: Style.textColour
            font.family: menuLayout.menuFont.family
            font.weight: menuLayout.menuFont.weight
            font.styleName: menuLayout.menuFont.styleName
            font.pointSize: 100
            minimumPointSize: 1
            fontSizeMode: Text.Fit
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight

            StatusIcon {
                id: warningMOB
                objectName: "warningMOB"
                property bool flash: false
                anchors.right: parent.right
                width: backend.MOB ? height : 0
                visible: backend.MOB && flash
                text: "\ue030"
                color: Style.contrastColour

                Timer {
                    id: blinkTimer
                    objectName: "blinkTimer"
                    interval: 500
                    repeat: true
                    running: backend.MOB
                    onTriggered: warningMOB.flash = !warningMOB.flash
                }
            }

            StatusIcon {
                id: warningAlarm
                objectName: "warningAlarm"
                property bool flash: false
                anchors.right: warningMOB.left
                width: backend.alarm ? height : 0
                visible: backend.alarm && flash
                text: "\ue031"
                color: Style.contrastColour

                Timer {
                    id: blinkTimerAlarm
                    objectName: "blinkTimerAlarm"
                    interval: 500
                    repeat: true
                    running: backend.alarm
                    onTriggered: warningAlarm.flash = !warningAlarm.flash
                }
            }

            StatusIcon {
                id: wifiIcon
                objectName: "wifiIcon"
                anchors.right: warningAlarm.left
                width: visible ? height : 0
                visible: backend.wifi
                text: "\ue032"
                color: Style.textColour
            }
        }

        Item {
            objectName: "menuPageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            MenuPage {
                id: menuPage
                objectName: "menuPage"
                menuMaxElements: menuLayout.maxElements
                selectedMenu: backend.menuIndex
            }
            MenuEdit {
                id: editPage
                objectName: "editPage"
                anchors.fill: parent
                menuEditModel: visible && menuLayout.enabled ? menuLayout.editModel : null
                portrait: menuLayout.portrait
                menuMaxElements: menuLayout.maxElements
                selectedMenu: backend.menuIndex
                menuOpenDropdown: backend.openDropdown
                menuOpenDigit: backend.digit
            }
            MenuPagePreview {
                id: previewPage
                objectName: "previewPage"
                portrait: menuLayout.portrait
                menuEditModel: visible && menuLayout.enabled ? menuLayout.editModel : null
                menuMaxElements: menuLayout.maxElements
                selectedMenu: backend.menuIndex
                menuOpenDropdown: backend.openDropdown
            }
            MenuSubSelect {
                id: subSelectPage
                objectName: "subSelectPage"
                menuEditModel: visible && menuLayout.enabled ? menuLayout.editModel : null
                portrait: menuLayout.portrait
                menuMaxElements: menuLayout.maxElements
                selectedMenu: backend.menuIndex
                menuOpenDropdown: backend.openDropdown
            }
            MenuColourPicker {
                id: colourPage
                objectName: "colourPage"
                portrait: menuLayout.portrait
                menuMaxElements: menuLayout.maxElements
                selectedMenu: backend.menuIndex
                menuOpenDropdown: backend.openDropdown
            }
            EventLog {
                id: eventLogPage
                objectName: "eventLogPage"
                anchors.fill: parent
            }
        }
    }

    component StatusIcon: Text {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        font.family: menuLayout.menuFont.family
        font.weight: menuLayout.menuFont.weight
        font.styleName: menuLayout.menuFont.styleName
        font.pointSize: 1000
        fontSizeMode: Text.Fit
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
