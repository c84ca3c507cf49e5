import QtQuick
import QtQuick.Controls
import "MenuGeometry.js" as Geometry

// A selection page: the page's entries in one frame, the options of one entry in the other. While
// nothing is open the cursor walks the entries and the options side shows the entry under it;
// while an entry is open the cursor walks that entry's options.
Item {
    id: menuBox

    property var menuEditModel: ListModel {}
    property bool portrait: false
    // Accepted and unused: both lists size their rows for eight rows in either orientation.
    property int menuMaxElements: -1
    property int selectedMenu: -1
    property int menuOpenDropdown: -1

    readonly property int entryCount: menuEditModel ? menuEditModel.count : 0
    readonly property bool entryOpen: menuOpenDropdown >= 0
    // The options of the open entry, else of the entry under the cursor; kept while neither names one.
    property var shownOptions: null
    // The option marked: the cursor's while an entry is open, else the current option of the entry
    // under the cursor.
    readonly property int markedOption: entryOpen ? selectedMenu : activeOf(selectedMenu)
    readonly property var half: Geometry.selectionHalf(width, height, portrait)

    function entry(index) {
        return menuEditModel && index >= 0 && index < menuEditModel.count ? menuEditModel.get(index) : null
    }

    function activeOf(index) {
        const e = entry(index)
        return e ? e.active : -1
    }

    function chooseOptions() {
        if (!menuEditModel) {
            shownOptions = null
            return
        }
        const e = entry(entryOpen ? menuOpenDropdown : selectedMenu)
        if (e && e.options)
            shownOptions = e.options
    }

    // Centres the option under the cursor of an open entry, else the current option of the entry
    // under the cursor; the list rests against its ends. Deferred to the next turn of the loop.
    function requestPosition() {
        positionLater.restart()
    }

    function position() {
        if (!inst.model)
            return
        let index = -1
        if (entryOpen && selectedMenu >= 0 && selectedMenu < inst.count)
            index = selectedMenu
        else if (menuEditModel)
            index = activeOf(selectedMenu)
        if (index < 0 || index >= inst.count)
            return
        inst.forceLayout()
        inst.positionViewAtIndex(index, ListView.Center)
    }

    anchors.fill: parent
    visible: false

    onMenuEditModelChanged: chooseOptions()
    onEntryCountChanged: chooseOptions()
    onSelectedMenuChanged: chooseOptions()
    // Closing an entry sets the cursor back while the entry is still open and only then closes it,
    // so the entry's current option is centred once more when it closes.
    onMenuOpenDropdownChanged: {
        chooseOptions()
        requestPosition()
    }

    // A turn of the event loop later; timers, so that nothing runs once the page is gone.
    Timer {
        id: positionLater
        interval: 0
        onTriggered: menuBox.position()
    }

    Timer {
        id: measureLater
        interval: 0
        onTriggered: inst.measureTexts()
    }

    FontLoader {
        id: menu_font
        source: "qrc:/fonts/metrophobic.ttf"
    }

    Connections {
        id: connection
        target: menuBox
        function onSelectedMenuChanged() { menuBox.requestPosition() }
    }

    Item {
        id: selectSuper
        objectName: "selectSuper"
        anchors.top: parent.top
        anchors.left: parent.left
        width: menuBox.half.width
        height: menuBox.half.height

        Rectangle {
            id: menuSuper
            objectName: "menuSuper"
            anchors.fill: parent
            visible: menuBox.visible
            color: Style.backgroundColour
            radius: 4
            border.width: 4
            border.color: menuBox.entryOpen ? Style.secondaryColour : Style.highlightColour

            ListView {
                id: listViewSuper
                objectName: "listViewSuper"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: menuBox.menuEditModel
                currentIndex: -1
                highlightFollowsCurrentItem: false
                onCurrentIndexChanged: currentIndex = -1
                keyNavigationEnabled: false
                interactive: false
                boundsBehavior: Flickable.StopAtBounds

                delegate: Rectangle {
                    id: menuMainItemSuper
                    width: listViewSuper.width
                    height: Geometry.entryRowHeight(listViewSuper.height, menuBox.entryCount)
                    color: (!menuBox.entryOpen && index === menuBox.selectedMenu) || index === menuBox.menuOpenDropdown
                           ? Style.highlightColour : "transparent"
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
                        font.pointSize: 1000
                        minimumPointSize: 1
                        fontSizeMode: Text.Fit
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        verticalAlignment: Text.AlignTop
                    }
                }
            }
        }
    }

    Item {
        id: selectSub
        objectName: "selectSub"
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: menuBox.half.width
        height: menuBox.half.height

        Rectangle {
            id: menuSub
            objectName: "menuSub"
            anchors.fill: parent
            visible: menuBox.visible
            color: Style.backgroundColour
            radius: 4
            border.width: 4
            border.color: menuBox.entryOpen ? Style.highlightColour : Style.secondaryColour

            ListView {
                id: inst
                objectName: "optionsList"

                // An entry row's height: both lists have the same inner height.
                readonly property real optionHeight: Geometry.entryRowHeight(height, menuBox.entryCount)
                property real minTextHeight: Infinity
                readonly property real rowHeight: Math.min(optionHeight, minTextHeight)

                // Once per options list, over the rows that exist, each measured at an entry row's
                // height; not at each cursor step.
                function measureTexts() {
                    minTextHeight = Infinity
                    if (!model)
                        return
                    forceLayout()
                    let smallest = Infinity
                    for (let i = 0; i < count; ++i) {
                        const row = itemAtIndex(i)
                        if (row)
                            smallest = Math.min(smallest, row.label.contentHeight)
                    }
                    minTextHeight = smallest
                    menuBox.position()
                }

                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: menuBox.menuEditModel ? menuBox.shownOptions : null
                currentIndex: -1
                highlightFollowsCurrentItem: false
                onCurrentIndexChanged: currentIndex = -1
                keyNavigationEnabled: false
                interactive: false
                boundsBehavior: Flickable.StopAtBounds

                onModelChanged: measureLater.restart()

                delegate: Rectangle {
                    id: menuMainItemSub
                    readonly property Text label: textItem
                    // As wide as the entries frame: the list clips the last 8 pixels of each row.
                    width: menuSuper.width
                    height: inst.rowHeight
                    color: index === menuBox.markedOption ? Style.highlightColour : "transparent"
                    radius: height / 8

                    Text {
                        id: textItem
                        anchors.fill: parent
                        leftPadding: 5
                        rightPadding: 5
                        text: model.name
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
                    objectName: "optionsScrollBar"
                    width: 10
                    policy: ScrollBar.AlwaysOn
                    visible: inst.model !== null && inst.rowHeight > 0 && inst.count > inst.height / inst.rowHeight
                    contentItem: Rectangle {
                        implicitWidth: 10
                        radius: width / 2
                        color: Style.textColour
                    }
                }
            }
        }
    }
}
