import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import VYR

ApplicationWindow {
    id: windowMain
    width: Screen.width
    height: Screen.height
    visible: true
    color: "black"
    contentOrientation: backend.orientation

    // Menu column.
    property string menuTitle: ""
    readonly property int menuMaxElements: (backend.orientation & 0b0101) ? 16 : 8
    property ListModel menuEditModel: ListModel {}

    function scenePortrait() {
        return (backend.orientation & 0b0101) !== 0
    }

    // The overlay lies in the turned scene, so it must not turn by the content orientation itself,
    // which the platform applies whenever the window's geometry or orientation changes.
    function placeOverlay() {
        Overlay.overlay.rotation = 0
        Overlay.overlay.x = 0
        Overlay.overlay.y = 0
    }

    function sizeOverlayHeight() {
        placeOverlay()
        Overlay.overlay.height = scenePortrait() ? sceneItem.height - Style.buttonWidth : sceneItem.height
    }

    function sizeOverlayWidth() {
        placeOverlay()
        Overlay.overlay.width = sceneItem.width
    }

    Component.onCompleted: {
        // Popups turn with the scene; in portrait they keep clear of the key bar.
        Overlay.overlay.parent = sceneItem
        sizeOverlayHeight()
        sizeOverlayWidth()
    }

    Connections {
        target: windowMain.Overlay.overlay
        function onRotationChanged() { windowMain.placeOverlay() }
        function onXChanged() { windowMain.placeOverlay() }
        function onYChanged() { windowMain.placeOverlay() }
        function onWidthChanged() { windowMain.sizeOverlayWidth() }
        function onHeightChanged() { windowMain.sizeOverlayHeight() }
    }

    Item {
        id: sceneItem
        objectName: "sceneItem"
        readonly property bool portrait: (backend.orientation & 0b0101) !== 0
        anchors.centerIn: parent
        width: portrait ? windowMain.height : windowMain.width
        height: portrait ? windowMain.width : windowMain.height
        rotation: backend.orientation === Qt.PortraitOrientation ? -90
                : backend.orientation === Qt.InvertedPortraitOrientation ? 90 : 0
        // Keys reach the screens only through backend.
        enabled: false
        state: "DATA"

        onHeightChanged: windowMain.sizeOverlayHeight()
        onWidthChanged: windowMain.sizeOverlayWidth()

        Image {
            id: logo
            objectName: "logo"
            z: -1
            anchors.centerIn: parent
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            source: "qrc:images/logo.jpg"
        }

        Text {
            id: startupMessage
            objectName: "startupMessage"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            text: serial
            color: "white"
            font.pointSize: DEVICE_NAME === "VYR" ? 10 : 20
        }

        Rectangle {
            id: gridBackground
            objectName: "gridBackground"
            anchors.fill: parent
            color: "transparent"
            visible: gridMain.children.length > 1
        }

        Item {
            id: gridMain
            objectName: "gridMain"
            anchors.fill: parent
            visible: false
            signal reInit()
        }

        // Page-number box.
        Rectangle {
            objectName: "pageNumberBox"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.margins: 10
            width: Math.max(60, pageNumber.width + 10)
            height: 60
            radius: 8
            border.width: 3
            border.color: Style.secondaryColour
            color: Style.backgroundColour
            visible: pageNumberTimer.running

            Text {
                id: pageNumber
                anchors.centerIn: parent
                text: backend.MOB && backend.MOB_Show ? "MOB" : (backend.currentPage + 1).toString()
                color: Style.textColour
                font.pointSize: 30
            }

            Timer {
                id: pageNumberTimer
                interval: 1500
                repeat: false
            }
        }

        Rectangle {
            id: screensaver
            objectName: "screensaver"
            anchors.fill: parent
            visible: false

            Image {
                id: screensaverImage
                anchors.centerIn: parent
                horizontalAlignment: Image.AlignHCenter
                verticalAlignment: Image.AlignVCenter
                source: "qrc:/images/logo.jpg"
                fillMode: Image.PreserveAspectFit
                cache: false
            }
        }

        Rectangle {
            id: dialogAlarm
            objectName: "dialogAlarm"
            property string title: ""
            property int channel: -1
            readonly property bool portrait: (backend.orientation & 5) !== 0
            anchors.fill: parent
            anchors.topMargin: sceneItem.height / 10
            anchors.bottomMargin: sceneItem.height / 10
            anchors.leftMargin: portrait ? sceneItem.height / 20 : sceneItem.height / 10
            anchors.rightMargin: anchors.leftMargin
            color: Style.backgroundColour
            border.width: 4
            border.color: Style.contrastColour
            radius: 5
            visible: false
        }

        Rectangle {
            objectName: "menuBackground"
            visible: menuLayout.visible
            anchors.fill: menuLayout
            color: Style.backgroundColour
        }

        ColumnLayout {
            id: menuLayout
            objectName: "menuLayout"
            anchors.top: parent.top
            anchors.left: parent.left
            width: sceneItem.portrait ? sceneItem.width : sceneItem.width - buttonDialog.width + 4
            height: sceneItem.portrait ? sceneItem.height - buttonDialog.width + 4 : sceneItem.height
            visible: false

            Text {
                text: windowMain.menuTitle
                color: Style.textColour
                font.family: menu_font.font.family
                font.weight: menu_font.font.weight
                font.styleName: menu_font.font.styleName
                font.pointSize: 100
                minimumPointSize: 1
                fontSizeMode: Text.Fit
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: (menuLayout.height - menuLayout.spacing) / (windowMain.menuMaxElements + 1)
            }

            Item {
                objectName: "menuPageArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: (menuLayout.height - menuLayout.spacing) * windowMain.menuMaxElements
                                        / (windowMain.menuMaxElements + 1)

                MenuPage {
                    id: menuPage
                    objectName: "menuPage"
                    menuMaxElements: windowMain.menuMaxElements
                    selectedMenu: backend.menuIndex
                }
                MenuEdit {
                    id: editPage
                    objectName: "editPage"
                    anchors.fill: parent
                    menuMaxElements: windowMain.menuMaxElements
                    selectedMenu: backend.menuIndex
                    menuOpenDropdown: backend.openDropdown
                    menuOpenDigit: backend.digit
                    portrait: sceneItem.portrait
                }
                MenuPagePreview {
                    id: previewPage
                    objectName: "previewPage"
                    portrait: sceneItem.portrait
                    menuMaxElements: windowMain.menuMaxElements
                    selectedMenu: backend.menuIndex
                    menuOpenDropdown: backend.openDropdown
                }
                MenuSubSelect {
                    id: subSelectPage
                    objectName: "subSelectPage"
                    portrait: sceneItem.portrait
                    menuMaxElements: windowMain.menuMaxElements
                    selectedMenu: backend.menuIndex
                    menuOpenDropdown: backend.openDropdown
                }
                MenuColourPicker {
                    id: colourPage
                    objectName: "colourPage"
                    portrait: sceneItem.portrait
                    menuMaxElements: windowMain.menuMaxElements
                    selectedMenu: backend.menuIndex
                    menuOpenDropdown: backend.openDropdown
                }
                EventLog {
                    id: eventLogPage
                    objectName: "eventLogPage"
                    anchors.fill: parent
                    visible: false
                }
            }
        }

        Rectangle {
            id: systemWarning
            objectName: "systemWarning"
            property string warningLabel: backend.warningTitle
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            width: 400
            height: 40
            color: "yellow"
            border.width: 4
            border.color: Style.contrastColour
            visible: false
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
                PropertyChanges { target: menuLayout; visible: true }
                PropertyChanges { target: menuPage; visible: true }
                PropertyChanges { target: editPage; visible: false }
                PropertyChanges { target: previewPage; visible: false }
                PropertyChanges { target: colourPage; visible: false }
                PropertyChanges { target: subSelectPage; visible: false }
                PropertyChanges { target: eventLogPage; visible: false }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_EDIT"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLayout; visible: true }
                PropertyChanges { target: menuPage; visible: false }
                PropertyChanges { target: editPage; visible: true }
                PropertyChanges { target: previewPage; visible: false }
                PropertyChanges { target: colourPage; visible: false }
                PropertyChanges { target: subSelectPage; visible: false }
                PropertyChanges { target: eventLogPage; visible: false }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_COLOUR"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLayout; visible: true }
                PropertyChanges { target: menuPage; visible: false }
                PropertyChanges { target: editPage; visible: false }
                PropertyChanges { target: previewPage; visible: false }
                PropertyChanges { target: colourPage; visible: true }
                PropertyChanges { target: subSelectPage; visible: false }
                PropertyChanges { target: eventLogPage; visible: false }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_PREVIEW"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLayout; visible: true }
                PropertyChanges { target: menuPage; visible: false }
                PropertyChanges { target: editPage; visible: false }
                PropertyChanges { target: previewPage; visible: true }
                PropertyChanges { target: colourPage; visible: false }
                PropertyChanges { target: subSelectPage; visible: false }
                PropertyChanges { target: eventLogPage; visible: false }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_SUBSELECT"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLayout; visible: true }
                PropertyChanges { target: menuPage; visible: false }
                PropertyChanges { target: editPage; visible: false }
                PropertyChanges { target: previewPage; visible: false }
                PropertyChanges { target: colourPage; visible: false }
                PropertyChanges { target: subSelectPage; visible: true }
                PropertyChanges { target: eventLogPage; visible: false }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "MENU_EVENTLOGS"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: menuLayout; visible: true }
                PropertyChanges { target: menuPage; visible: false }
                PropertyChanges { target: editPage; visible: false }
                PropertyChanges { target: previewPage; visible: false }
                PropertyChanges { target: colourPage; visible: false }
                PropertyChanges { target: subSelectPage; visible: false }
                PropertyChanges { target: eventLogPage; visible: true }
                PropertyChanges { target: buttonDialog; stay: true }
            },
            State {
                name: "TEST"
                PropertyChanges { target: gridMain; visible: false }
                PropertyChanges { target: testPage; visible: true }
                PropertyChanges { target: buttonDialog; stay: false }
            },
            State {
                name: "SELECT"
            }
        ]
    }

    // Key bar: outside the scene's rotation, always on the physical right edge.
    Item {
        id: buttonDialog
        objectName: "buttonDialog"
        property bool show: false
        property bool stay: false
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: Style.buttonWidth
    }

    Rectangle {
        id: testPage
        objectName: "testPage"
        anchors.fill: parent
        color: "black"
        visible: false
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

        function onMobEmitted() {}
        function onAlarmEmitted() {}
        function onMobShowEmitted() {}
        function onAlarmShowEmitted() {}
        function onWarningEmitted() {}
        function onWarningTitleEmitted() {}
        function onAlarmModelEmitted(Title, Channel) {}
        function onMenuModelEmitted(title, model) {}
        function onMenuIndexEmitted() {}
        function onMenuDataModelEmitted(data) {}
        function onMenuEditModelEmitted(title, model) {}
        function onMenuColourModelEmitted(title, model) {}
        function onMenuPreviewModelEmitted(model) {}
        function onGridModelEmitted(model) {}
        function onMobModelEmitted(model) {}
        function onUpdateCell(channel, data) {}
        function onHeadingUpdate(channel, heading) {}

        function onStateChange() {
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

        function onButtonPress(button) {}
        function onDataForGraph(channel, period, data) {}
        function onToggleSplash(show) {}
        function onLoadSplash(colour, imageDir) {}
        function onCurrentPageEmitted() {}
        function onTestPageText(text, offset) {}
    }
}
