import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import VYR

// A plain window: the controls, their popup layer and a style come with the menus, which the first
// page does not show.
Window {
    id: windowMain
    width: Screen.width
    height: Screen.height
    visible: true
    color: "black"
    contentOrientation: backend.orientation

    // Page grid.
    property ListModel gridModel: ListModel {}
    property int gridModelCount: 0
    property ListModel mobModel: ListModel {}
    property int mobModelCount: 0
    property ListModel currentModel: backend.MOB && backend.MOB_Show ? mobModel : gridModel
    property int selectedCell: backend.cellIndex
    property var cellMap: ({})

    readonly property var initialEntry: ({
        cellIndex: 0, channelVal: 0, cellType: Backend.TEXT, graphPeriod: 0, analogueOverride: 0,
        min: 0, max: 0, row: 0, column: 0, rowSpan: 0, columnSpan: 0,
        colourBorder: "white", colourBackground: "white", colourData: "white", colourHeading: "white",
        colourMisc: "white", headingString: "", dataString: "", dataVal: 0.0, rules: ""
    })

    function rulesText(rules) {
        const list = []
        for (const rule of (rules || [])) {
            list.push({
                channel: rule.channel, condition: rule.condition, value: rule.value,
                colourBackground: rule.colourBackground, colourData: rule.colourData,
                colourMisc: rule.colourMisc, colourHeading: rule.colourHeading, active: false
            })
        }
        return JSON.stringify(list)
    }

    function setCellType(model, index, type) {
        if (model === currentModel && model.get(index).cellType !== type) {
            // The delegate chooser keeps a cell's kind when its role changes (Qt 6.4), so the
            // entry is replaced whole: the old cell goes and one of the new kind is made.
            const old = model.get(index)
            const entry = {}
            for (const role in initialEntry)
                entry[role] = old[role]
            entry.cellType = type
            model.remove(index)
            model.insert(index, entry)
        }
        model.setProperty(index, "cellType", type)
    }

    function populateEntry(model, index, m) {
        model.setProperty(index, "cellIndex", m["index"])
        setCellType(model, index, m["type"])
        model.setProperty(index, "graphPeriod", m["graphperiod"])
        model.setProperty(index, "analogueOverride", m["analogueOverride"])
        model.setProperty(index, "min", m["min"])
        model.setProperty(index, "max", m["max"])
        model.setProperty(index, "row", m["y"])
        model.setProperty(index, "column", m["x"])
        model.setProperty(index, "rowSpan", m["spanY"])
        model.setProperty(index, "columnSpan", m["spanX"])
        model.setProperty(index, "colourBorder", m["colourBorder"])
        model.setProperty(index, "colourBackground", m["colourBackground"])
        model.setProperty(index, "colourData", m["colourData"])
        model.setProperty(index, "colourHeading", m["colourHeading"])
        model.setProperty(index, "colourMisc", m["colourMisc"])
        model.setProperty(index, "headingString", m["heading"])
        model.setProperty(index, "dataString", m["dataString"])
        model.setProperty(index, "dataVal", m["dataVal"])
        model.setProperty(index, "channelVal", m["channel"][0])
        model.setProperty(index, "rules", rulesText(m["rules"]))
    }

    // Tells backend the channels the cells show and the rules colour by, so that it hands over only
    // their values; called once the cells of a change are all in place.
    function tellWatched() {
        const channels = []
        for (const channel in cellMap) {
            if (cellMap[channel].length > 0)
                channels.push(Number(channel))
        }
        for (const channel in ruleHandler.channelToRuleMap)
            channels.push(Number(channel))
        backend.watchChannels(channels, windowMain)
    }

    function resetRemainingEntries(model, startIndex) {
        for (let i = startIndex; i < 9; ++i) {
            if (model.get(i).rowSpan === 0)
                return
            setCellType(model, i, Backend.TEXT)
            model.setProperty(i, "rowSpan", 0)
            model.setProperty(i, "columnSpan", 0)
            model.setProperty(i, "channelVal", -1)
        }
    }

    // Menu column.
    readonly property string menuTitle: menuLayout ? menuLayout.title : ""
    // The menus and the test view are compiled and built when first shown, not at start-up, so the
    // first page costs only what it draws; null until then.
    readonly property Item menuLayout: menuLoader.item
    readonly property Item testPage: testPageLoader.item

    function menus() {
        return menuLoader.built()
    }

    function testView() {
        return testPageLoader.built()
    }
    readonly property int menuMaxElements: (backend.orientation & 0b0101) ? 16 : 8
    property ListModel menuEditModel: ListModel {}

    Component.onCompleted: {
        for (let i = 0; i < 9; ++i) {
            gridModel.append(initialEntry)
            mobModel.append(initialEntry)
        }
    }

    Item {
        id: sceneItem
        objectName: "sceneItem"
        readonly property bool portrait: (backend.orientation & 0b0101) !== 0
        readonly property bool startupViewCovered: gridBackground.visible && gridBackground.color.a === 1
        anchors.centerIn: parent
        width: portrait ? windowMain.height : windowMain.width
        height: portrait ? windowMain.width : windowMain.height
        rotation: backend.orientation === Qt.PortraitOrientation ? -90
                : backend.orientation === Qt.InvertedPortraitOrientation ? 90 : 0
        // Keys reach the screens only through backend.
        enabled: false
        state: "DATA"

        Image {
            id: logo
            objectName: "logo"
            z: -1
            anchors.centerIn: parent
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            source: "qrc:images/logo.jpg"
            // Under an opaque grid background it shows nothing, yet the renderer would fill it each frame.
            visible: !sceneItem.startupViewCovered
        }

        Text {
            id: startupMessage
            objectName: "startupMessage"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            text: serial
            color: "white"
            font.pointSize: DEVICE_NAME === "VYR" ? 10 : 20
            visible: !sceneItem.startupViewCovered
        }

        Rectangle {
            id: gridBackground
            objectName: "gridBackground"
            anchors.fill: parent
            color: "transparent"
            visible: gridMain.children.length > 1
            // Not drawn where the page's cells cover it all: the renderer would fill the whole
            // screen once more each frame for nothing seen.
            opacity: gridMain.visible && gridMain.covered ? 0 : 1
        }

        CustomGrid {
            id: gridMain
            objectName: "gridMain"
            anchors.fill: parent
            columns: 12
            rows: 12
            rowSpacing: 0
            columnSpacing: 0
            visible: false
            // Covered, nothing is drawn beneath the grid but the window's own colour.
            beneath: covered && sceneItem.startupViewCovered ? windowMain.color : "transparent"
            signal reInit()

            Instantiator {
                id: gridBuilder
                model: windowMain.currentModel
                onObjectAdded: (index, object) => { object.parent = gridMain }
                onObjectRemoved: (index, object) => {
                    // Every cell leaves through here before it is destroyed (change of kind, switch of
                    // list), so it is taken down at once; doing it from the cell's own destruction
                    // handler crashes Qt 6.4 when the window itself is destroyed.
                    cellChooser.destCell(object)
                    object.parent = null
                }

                delegate: DelegateChooser {
                    id: cellChooser
                    role: "cellType"

                    function initCell(item, model) {
                        if (!item || !model)
                            return
                        if (item.delegateType !== model.cellType)
                            return
                        const count = backend.MOB && backend.MOB_Show ? windowMain.mobModelCount : windowMain.gridModelCount
                        // The entry's place in the list, not the cell's index: a page with a damaged
                        // field has the cells 0 and 2 in its first two entries.
                        if (model.index >= count)
                            return
                        // Its texts before its size: a cell fits its texts as soon as it has a size.
                        item.heading = model.headingString
                        item.dataString = model.dataString
                        item.placing = true
                        item.cellIndex = model.cellIndex
                        item.Layout.row = model.row
                        item.Layout.column = model.column
                        item.Layout.rowSpan = model.rowSpan
                        item.Layout.columnSpan = model.columnSpan
                        item.colorOne = model.colourHeading
                        item.colorTwo = model.colourData
                        item.colorThree = model.colourMisc
                        item.color = model.colourBackground
                        item.placing = false
                        gridMain.repositionItem(item)

                        const c = model.channelVal
                        if (windowMain.cellMap[c] === undefined)
                            windowMain.cellMap[c] = []
                        if (windowMain.cellMap[c].indexOf(item) < 0)
                            windowMain.cellMap[c].push(item)
                        item.dataStruct.channel = c
                        item.channels = [{ channel: c }]

                        switch (model.cellType) {
                        case Backend.BAR:
                            item.dataStruct.dataText = model.dataString
                            item.dataStruct.dataVal = model.dataVal
                            item.setupBar()
                            break
                        case Backend.ANALOGUE:
                            item.dataStruct.dataText = model.dataString
                            item.dataStruct.dataVal = model.dataVal
                            item.setStartValue()
                            break
                        case Backend.GRAPH:
                            // Answered before the emission returns, so the cell is registered first.
                            backend.requestNewGraph(model.cellIndex)
                            break
                        }

                        if (model.rules !== "") {
                            for (const rule of JSON.parse(model.rules))
                                ruleHandler.addRule(rule, item)
                        }
                    }

                    function destCell(item) {
                        if (!item)
                            return
                        item.visible = false
                        gridMain.updateCovered()
                        for (const entry of item.channels) {
                            const cells = windowMain.cellMap[entry.channel]
                            if (cells === undefined)
                                continue
                            const at = cells.indexOf(item)
                            if (at >= 0)
                                cells.splice(at, 1)
                            if (cells.length === 0)
                                delete windowMain.cellMap[entry.channel]
                        }
                        if (item.delegateType === Backend.ANALOGUE || item.delegateType === Backend.BAR)
                            item.animate = false
                        ruleHandler.removeCell(item)
                    }

                    DelegateChoice {
                        roleValue: Backend.TEXT
                        CellText {
                            id: textCell
                            property int delegateType: Backend.TEXT
                            visible: false
                            // Unplaced until the first initialisation.
                            Layout.rowSpan: 0
                            Layout.columnSpan: 0
                            border.color: model.colourBorder
                            Connections {
                                target: gridMain
                                // A cell the builder has let go waits for deletion: it takes no part.
                                enabled: textCell.parent !== null
                                function onReInit() {
                                    cellChooser.destCell(textCell)
                                    cellChooser.initCell(textCell, model)
                                }
                            }
                        }
                    }
                    DelegateChoice {
                        roleValue: Backend.GRAPH
                        CellGraph {
                            id: graphCell
                            property int delegateType: Backend.GRAPH
                            visible: false
                            Layout.rowSpan: 0
                            Layout.columnSpan: 0
                            border.color: model.colourBorder
                            graphPeriod: model.graphPeriod
                            Connections {
                                target: gridMain
                                // A cell the builder has let go waits for deletion: it takes no part.
                                enabled: graphCell.parent !== null
                                function onReInit() {
                                    cellChooser.destCell(graphCell)
                                    cellChooser.initCell(graphCell, model)
                                }
                            }
                        }
                    }
                    DelegateChoice {
                        roleValue: Backend.ANALOGUE
                        CellAnalogue {
                            id: analogueCell
                            property int delegateType: Backend.ANALOGUE
                            visible: false
                            Layout.rowSpan: 0
                            Layout.columnSpan: 0
                            border.color: model.colourBorder
                            forceDial: model.analogueOverride
                            Connections {
                                target: gridMain
                                // A cell the builder has let go waits for deletion: it takes no part.
                                enabled: analogueCell.parent !== null
                                function onReInit() {
                                    cellChooser.destCell(analogueCell)
                                    cellChooser.initCell(analogueCell, model)
                                }
                            }
                        }
                    }
                    DelegateChoice {
                        roleValue: Backend.BAR
                        CellBar {
                            id: barCell
                            property int delegateType: Backend.BAR
                            visible: false
                            Layout.rowSpan: 0
                            Layout.columnSpan: 0
                            border.color: model.colourBorder
                            barMin: model.min
                            barMax: model.max
                            Connections {
                                target: gridMain
                                // A cell the builder has let go waits for deletion: it takes no part.
                                enabled: barCell.parent !== null
                                function onReInit() {
                                    cellChooser.destCell(barCell)
                                    cellChooser.initCell(barCell, model)
                                }
                            }
                        }
                    }
                }
            }
        }

        RuleHandler {
            id: ruleHandler
            objectName: "ruleHandler"
            model: windowMain.currentModel
        }

        PageNumber {
            id: pageNumberBox
            objectName: "pageNumberBox"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.margins: 10
        }

        Screensaver {
            id: screensaver
            objectName: "screensaver"
            anchors.fill: parent
        }

        AlarmDialog {
            id: dialogAlarm
            objectName: "dialogAlarm"
            anchors.fill: parent
            anchors.topMargin: sceneItem.height / 10
            anchors.bottomMargin: sceneItem.height / 10
            anchors.leftMargin: portrait ? sceneItem.height / 20 : sceneItem.height / 10
            anchors.rightMargin: anchors.leftMargin
            cellMap: windowMain.cellMap
            menuFont: menu_font.font
            onRegistered: windowMain.tellWatched()
        }

        // The key bar's frame overlaps the column's edge on the side where the bar lies. The states
        // show it and choose its page through the loader, which hands them on once it is built.
        Loader {
            id: menuLoader
            objectName: "menuLoader"
            property bool shown: false
            property string page: ""
            anchors.top: parent.top
            anchors.left: parent.left
            width: sceneItem.portrait ? sceneItem.width : sceneItem.width - buttonDialog.width + buttonDialog.frameBorder
            height: sceneItem.portrait ? sceneItem.height - buttonDialog.width + buttonDialog.frameBorder : sceneItem.height
            active: false
            source: "MenuColumn.qml"

            // A window on its way out (its root already reads null) builds nothing more.
            function built() {
                if (windowMain)
                    active = true
                return item
            }
            onLoaded: {
                item.popupScene = sceneItem
                item.editModel = windowMain.menuEditModel
                item.optionListComponent = listModelComponent
                item.maxElements = Qt.binding(() => windowMain.menuMaxElements)
                item.menuFont = Qt.binding(() => menu_font.font)
                for (const page of ["menuPage", "editPage", "previewPage", "colourPage", "subSelectPage", "eventLogPage"])
                    item[page].visible = Qt.binding(() => menuLoader.page === page)
                item.visibleChanged.connect(() => buttonDialog.followMenu(item.visible))
                item.visible = Qt.binding(() => menuLoader.shown)
            }
        }

        // Turned to portrait the scene's bottom edge runs along the key bar: the strip stands clear
        // of the bar while it is shown, so that a warning is never hidden.
        WarningStrip {
            id: systemWarning
            objectName: "systemWarning"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.bottomMargin: sceneItem.rotation === -90 && buttonDialog.shown ? buttonDialog.width : 0
            menuFont: menu_font.font
        }

        states: [
            State {
                name: "DATA"
            },
            State {
                name: "ALARM"
                PropertyChanges { target: dialogAlarm; visible: true }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLoader; shown: true; page: "menuPage" }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_EDIT"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLoader; shown: true; page: "editPage" }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_COLOUR"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLoader; shown: true; page: "colourPage" }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_PREVIEW"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLoader; shown: true; page: "previewPage" }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_SUBSELECT"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLoader; shown: true; page: "subSelectPage" }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_EVENTLOGS"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLoader; shown: true; page: "eventLogPage" }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "TEST"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: testPageLoader; shown: true }
                PropertyChanges { target: buttonDialog; stay: false }
            },
            State {
                name: "SELECT"
            }
        ]
    }

    // Key bar: outside the scene's rotation, always on the physical right edge.
    KeyBar {
        id: buttonDialog
        objectName: "buttonDialog"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sceneState: sceneItem.state
        iconRotation: sceneItem.rotation
        menuShown: menuLoader.shown
        colourPageShown: menuLoader.shown && menuLoader.page === "colourPage"
        numericSelected: menuLoader.item ? menuLoader.item.editPage.numericSelected : false
        menuFont: menu_font.font
    }

    Loader {
        id: testPageLoader
        objectName: "testPageLoader"
        property bool shown: false
        anchors.fill: parent
        active: false
        source: "TestPage.qml"

        function built() {
            if (windowMain)
                active = true
            return item
        }
        onLoaded: {
            item.gap = Qt.binding(() => buttonDialog.gap)
            item.visible = Qt.binding(() => testPageLoader.shown)
        }
    }

    Component {
        id: listModelComponent
        ListModel {}
    }

    FontLoader {
        id: default_font
        objectName: "default_font"
        source: "qrc:/fonts/RobotoMono-Bold.otf"
    }

    FontLoader {
        id: menu_font
        objectName: "menu_font"
        source: "qrc:/fonts/metrophobic.ttf"
    }

    Connections {
        target: backend

        function onMobEmitted() {
            if (backend.MOB_Show) {
                pageNumberBox.restart()
                ruleHandler.deactivateAllRules()
            }
            gridMain.reInit()
            windowMain.tellWatched()
        }
        function onAlarmEmitted() {}
        function onMobShowEmitted() {
            if (backend.MOB)
                pageNumberBox.restart()
        }
        function onAlarmShowEmitted() {}
        function onWarningEmitted() {
            if (backend.warning)
                systemWarning.flash()
        }
        function onWarningTitleEmitted() {}
        function onAlarmModelEmitted(Title, Channel) {
            dialogAlarm.title = Title
            dialogAlarm.channel = Channel
        }
        function onMenuModelEmitted(title, model) {
            menuLoader.built()?.showList(title, model)
            buttonDialog.settle()
        }
        function onMenuIndexEmitted() {
            menuLoader.built()?.menuPage.update()
        }
        function onMenuDataModelEmitted(data) {
            menuLoader.built()?.showData(data)
        }
        function onMenuEditModelEmitted(title, model) {
            menuLoader.built()?.showEditRows(title, model)
        }
        function onMenuColourModelEmitted(title, model) {
            menuLoader.built()?.showColourRows(title, model)
        }
        function onMenuPreviewModelEmitted(model) {
            menuLoader.built()?.showPreview(model)
        }
        function onGridModelEmitted(model) {
            gridMain.visible = true
            const count = Math.min(model.length, 9)
            for (let i = 0; i < count; ++i) {
                windowMain.populateEntry(windowMain.gridModel, i, model[i])
                if (i === 0)
                    gridBackground.color = model[i]["colourBorder"]
            }
            // A first page without a usable cell still ends the start-up view: the display is not hung.
            if (count === 0 && Qt.colorEqual(gridBackground.color, "transparent"))
                gridBackground.color = "black"
            if (count < 9)
                windowMain.resetRemainingEntries(windowMain.gridModel, count)
            windowMain.gridModelCount = count
            gridMain.reInit()
            windowMain.tellWatched()
            if (!screensaver.decodeHidden)
                backend.afterNextFrame(windowMain)
        }

        function onMobModelEmitted(model) {
            const count = Math.min(model.length, 9)
            for (let i = 0; i < count; ++i)
                windowMain.populateEntry(windowMain.mobModel, i, model[i])
            if (count < 9)
                windowMain.resetRemainingEntries(windowMain.mobModel, count)
            windowMain.mobModelCount = count
            gridMain.reInit()
            windowMain.tellWatched()
        }

        // Runs for every value the screens are handed: an indexed loop and no call where no rule
        // watches the channel, as the script engine's iterators and calls cost more than the writes.
        function onUpdateCell(channel, data) {
            const cells = windowMain.cellMap[channel]
            if (cells !== undefined) {
                const text = data.dataString
                const value = data.dataVal
                for (let i = 0; i < cells.length; ++i) {
                    const cell = cells[i]
                    const update = cell.dataStruct
                    update.channel = channel
                    update.dataText = text
                    update.dataVal = value
                    cell.dataStructUpdated()
                }
            }
            if (ruleHandler.channelToRuleMap[channel] !== undefined)
                ruleHandler.checkRule(channel, data)
        }

        function onHeadingUpdate(channel, heading) {
            const cells = windowMain.cellMap[channel]
            if (cells === undefined)
                return
            for (const cell of cells) {
                cell.heading = heading
                cell.dataStructUpdated()
            }
        }

        function onStateChange() {
            // Built before the state shows them, so that they show from the state's first frame.
            if (backend.state >= Backend.MENU && backend.state <= Backend.MENU_EVENTLOGS)
                menuLoader.built()
            else if (backend.state === Backend.TEST)
                testPageLoader.built()
            switch (backend.state) {
            case Backend.DATA: sceneItem.state = "DATA"; break
            case Backend.ALARM: sceneItem.state = "ALARM"; break
            case Backend.MENU: sceneItem.state = "MENU"; break
            case Backend.MENU_EDIT: sceneItem.state = "MENU_EDIT"; break
            case Backend.MENU_COLOUR: sceneItem.state = "MENU_COLOUR"; break
            case Backend.MENU_CELL_PREVIEW: sceneItem.state = "MENU_PREVIEW"; break
            case Backend.MENU_SUBSELECT: sceneItem.state = "MENU_SUBSELECT"; break
            case Backend.MENU_EVENTLOGS: sceneItem.state = "MENU_EVENTLOGS"; break
            case Backend.SELECT: sceneItem.state = "SELECT"; break
            case Backend.TEST: sceneItem.state = "TEST"; break
            default: sceneItem.state = "DATA"
            }
        }

        function onButtonPress(button) {
            // The test view takes the keys for its circles alone.
            if (sceneItem.state === "TEST")
                testPageLoader.built()?.toggle(button)
            else
                buttonDialog.press(button)
        }
        function onDataForGraph(channel, period, data) {
            const cells = windowMain.cellMap[channel]
            if (cells === undefined)
                return
            for (const cell of cells) {
                if (cell.delegateType === Backend.GRAPH && cell.graphPeriod === period)
                    cell.loadData(data)
            }
        }
        function onToggleSplash(show) {
            screensaver.visible = show
        }
        function onLoadSplash(colour, imageDir) {
            screensaver.load(colour, imageDir)
        }
        function onCurrentPageEmitted() {
            pageNumberBox.restart()
        }
        function onTestPageText(text, offset) {
            testPageLoader.built()?.showText(text, offset)
        }
    }

    // The first frame with a page: the screensaver's picture is decoded from now on, beside the GUI
    // thread, so start-up stays as fast and the screensaver shows its picture from its first frame;
    // the alarm panel's contents are built in the background from now on too.
    Connections {
        target: backend
        function onNextFrameShown() {
            screensaver.preload()
            dialogAlarm.prepare()
        }
    }
}
