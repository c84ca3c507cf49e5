import QtQuick
import QtQuick.Controls
import "MenuGeometry.js" as Geometry

// A list level of the menu: one fitted line per entry in a framed page, the cursor's line
// highlighted and kept in the middle of the view. The menu engine decides everything shown.
Item {
    id: menuBox

    property int selectedMenu: -1
    property int menuMaxElements: -1
    property ListModel menuModel: ListModel {}

    // Deferred so that it runs after the model and the line sizes have settled.
    function requestCentre() {
        centreLater.restart()
    }

    function centre() {
        if (selectedMenu < 0 || selectedMenu >= menuMain.count)
            return
        menuMain.forceLayout()
        menuMain.positionViewAtIndex(selectedMenu, ListView.Center)
    }

    anchors.fill: parent
    visible: false

    // A turn of the event loop later; timers, so that nothing runs once the page is gone.
    Timer {
        id: centreLater
        interval: 0
        onTriggered: menuBox.centre()
    }

    Timer {
        id: remeasureLater
        interval: 0
        onTriggered: menuMain.remeasure()
    }

    FontLoader {
        id: menu_font
        source: "qrc:/fonts/metrophobic.ttf"
    }

    Connections {
        id: connection
        target: menuBox
        function onSelectedMenuChanged() { menuBox.requestCentre() }
    }

    Connections {
        target: menuBox.menuModel
        function onCountChanged() {
            menuMain.minTextHeight = Infinity
            remeasureLater.restart()
        }
    }

    Rectangle {
        objectName: "menuFrame"
        anchors.fill: parent
        color: Style.backgroundColour
        border.width: 4
        border.color: Style.secondaryColour
        radius: 4
    }

    ListView {
        id: menuMain
        objectName: "menuMain"

        property real minTextHeight: Infinity
        readonly property int optionHeight: Geometry.listLineHeight(menuBox.height, menuBox.menuMaxElements, minTextHeight)

        // Over the lines that exist; every line is first set back to a full slot, so each text is
        // measured in the same box and a text a fraction short of its box cannot shrink the lines
        // pass after pass.
        function measureTexts() {
            minTextHeight = Infinity
            let smallest = Infinity
            for (let i = 0; i < count; ++i) {
                const line = itemAtIndex(i)
                if (line)
                    smallest = Math.min(smallest, line.label.contentHeight)
            }
            minTextHeight = smallest
            menuBox.requestCentre()
        }

        // A new list arrives as a clear and appends within one turn, and the view lays it out once:
        // its count and content height may then read as before. It is measured afresh all the same.
        function remeasure() {
            forceLayout()
            measureTexts()
        }

        anchors.fill: parent
        anchors.margins: 4
        visible: menuBox.visible
        clip: true
        model: menuBox.menuModel
        // The page follows the engine's cursor alone: no current item, no highlight of the view's.
        currentIndex: -1
        highlightFollowsCurrentItem: false
        onCurrentIndexChanged: currentIndex = -1
        keyNavigationEnabled: false
        interactive: false
        boundsBehavior: Flickable.StopAtBounds

        onContentHeightChanged: measureTexts()
        onModelChanged: menuBox.requestCentre()
        onCountChanged: menuBox.requestCentre()

        delegate: Item {
            id: menuMainItem
            readonly property Text label: textItem
            width: menuMain.width
            height: menuMain.optionHeight

            Rectangle {
                anchors.fill: parent
                color: index === menuBox.selectedMenu ? Style.highlightColour : "transparent"
                radius: height / 8
            }

            Text {
                id: textItem
                anchors.fill: parent
                leftPadding: 5
                text: model.text
                textFormat: Text.PlainText
                color: Style.textColour
                font.family: menu_font.font.family
                font.weight: menu_font.font.weight
                font.styleName: menu_font.font.styleName
                font.pointSize: 1000
                minimumPointSize: 1
                fontSizeMode: Text.Fit
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
            }
        }

        ScrollBar.vertical: ScrollBar {
            objectName: "menuScrollBar"
            width: 10
            policy: ScrollBar.AlwaysOn
            visible: menuMain.optionHeight * menuMain.count > menuBox.height
            contentItem: Rectangle {
                implicitWidth: 10
                radius: width / 2
                color: Style.textColour
            }
        }
    }
}
