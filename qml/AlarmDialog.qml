import QtQuick

// The alarm panel laid over the page: the alarm's name, the live value of its channel and the silence key.
Rectangle {
    id: dialogAlarm

    property string title: ""
    property int channel: -1
    readonly property bool portrait: (backend.orientation & 5) !== 0
    // The page grid's channel map, in which the value cell is registered like a page cell.
    property var cellMap: ({})
    property font menuFont
    readonly property Item valueCell: content.item ? content.item.valueCell : null

    // The value cell follows another channel.
    signal registered()

    // The panel's contents are built when they are first needed: when an alarm is handed over or the
    // panel is shown, and otherwise in the background once the first page has been drawn (`prepare`).
    // Fitting its texts costs more than all the rest of the main window, none of it seen at start.
    function build() {
        content.asynchronous = false
        content.active = true
    }

    function prepare() {
        content.active = true
    }

    // Moves the value cell from the list of the channel it follows to that of the new one; the old
    // list stays in the map even when it is left empty.
    function register(newChannel) {
        build()
        const alarmData = valueCell
        const first = alarmData.channels.length > 0 ? alarmData.channels[0] : undefined
        const old = first !== null && typeof first === "object" ? first.channel : first
        const oldCells = cellMap[old]
        if (oldCells !== undefined) {
            const at = oldCells.indexOf(alarmData)
            if (at >= 0)
                oldCells.splice(at, 1)
        }
        if (cellMap[newChannel] === undefined)
            cellMap[newChannel] = []
        cellMap[newChannel].push(alarmData)
        alarmData.channels = [newChannel]
        registered()
    }

    color: Style.backgroundColour
    border.width: 4
    border.color: Style.contrastColour
    radius: 5
    visible: false

    onVisibleChanged: {
        if (visible)
            build()
        else
            channel = -1
    }
    onChannelChanged: register(channel)

    Loader {
        id: content
        anchors.fill: parent
        active: false
        asynchronous: true
        sourceComponent: Item {
            readonly property alias valueCell: alarmData

            Text {
                id: alarmTitle
                objectName: "alarmTitle"
                anchors.top: parent.top
                anchors.topMargin: 5
                anchors.left: parent.left
                anchors.right: parent.right
                height: dialogAlarm.height / 5
                text: "ALARM"
                color: Style.textColour
                font.pointSize: 1000
                fontSizeMode: Text.Fit
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
            }

            CellText {
                id: alarmData
                objectName: "alarmData"
                anchors.top: alarmTitle.bottom
                anchors.topMargin: 10
                anchors.left: parent.left
                anchors.leftMargin: 5
                anchors.right: parent.right
                anchors.rightMargin: 5
                height: dialogAlarm.height * 2 / 5
                heading: dialogAlarm.title
                headingAlignment: Text.AlignHCenter
                textRatio: 4
                allowTimeout: false
                channels: []

                // A title change routed here by channel must not cut the heading loose from the alarm's title.
                onHeadingChanged: {
                    if (heading !== dialogAlarm.title)
                        heading = Qt.binding(() => dialogAlarm.title)
                }
            }

            Rectangle {
                id: silenceBox
                objectName: "silenceBox"
                readonly property real m: dialogAlarm.width / 20
                anchors.top: alarmData.bottom
                anchors.topMargin: m
                anchors.left: parent.left
                anchors.leftMargin: m
                anchors.right: parent.right
                anchors.rightMargin: m
                anchors.bottom: parent.bottom
                anchors.bottomMargin: m
                color: Style.secondaryColour
                border.width: 2
                border.color: Style.secondaryColour
                radius: 5

                Text {
                    id: silenceIcon
                    objectName: "silenceIcon"
                    anchors.left: parent.left
                    anchors.leftMargin: 5
                    anchors.top: parent.top
                    anchors.topMargin: 5
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 5
                    // No wider than a fifth of the box: in portrait the box is tall and the label needs the room.
                    width: Math.min(silenceBox.height, silenceBox.width / 5)
                    text: "\ue015"
                    color: Style.textColour
                    font.family: dialogAlarm.menuFont.family
                    font.weight: dialogAlarm.menuFont.weight
                    font.styleName: dialogAlarm.menuFont.styleName
                    font.pointSize: 1000
                    fontSizeMode: Text.Fit
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                }

                // Centred on the box and clear of the icon on both sides, so the glyph never covers a letter.
                Text {
                    id: silenceButton
                    objectName: "silenceButton"
                    anchors.left: parent.left
                    anchors.leftMargin: 10 + silenceIcon.width
                    anchors.right: parent.right
                    anchors.rightMargin: 10 + silenceIcon.width
                    anchors.top: parent.top
                    height: silenceBox.height
                    text: "SILENCE"
                    color: Style.textColour
                    font.family: dialogAlarm.menuFont.family
                    font.weight: dialogAlarm.menuFont.weight
                    font.styleName: dialogAlarm.menuFont.styleName
                    font.pointSize: 1000
                    fontSizeMode: Text.Fit
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
}
