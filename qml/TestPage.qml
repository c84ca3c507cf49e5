import QtQuick
import QtQuick.Layouts

// The keypad and companion-link test view: a circle per key, the link's traffic, its last offset
// line and the event log, over the whole window and never turned.
Rectangle {
    id: testPage
    objectName: "testPage"

    // The key bar's gap, so each circle lies level with its key's cell.
    property real gap: 25

    // The link's lines are the peer's text: shown as sent, never read as markup.
    readonly property var entities: ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })

    function escaped(text) {
        return text.replace(/[&<>]/g, c => entities[c])
    }

    function toggle(button) {
        const circles = [test1, test2, test3, test4, test5]
        if (button >= 0 && button < circles.length)
            circles[button].toggle = !circles[button].toggle
    }

    function showText(text, offset) {
        picDebug.updateLines(text)
        vyrOffset.text = escaped(offset)
    }

    color: "black"
    visible: false

    Text {
        id: vyrOffset
        objectName: "vyrOffset"
        anchors.top: parent.top
        anchors.right: parent.right
        width: 100
        height: 10
        textFormat: Text.RichText
        color: "white"
        wrapMode: Text.Wrap
        font.pixelSize: 12
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignTop
    }

    ColumnLayout {
        id: testLayout
        objectName: "testLayout"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: 50
        spacing: 0

        Item { Layout.fillWidth: true; Layout.preferredHeight: 20 }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TestCircle { id: test1; objectName: "test1" }
        }
        Item { Layout.fillWidth: true; Layout.preferredHeight: testPage.gap }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TestCircle { id: test2; objectName: "test2" }
        }
        Item { Layout.fillWidth: true; Layout.preferredHeight: testPage.gap }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TestCircle { id: test3; objectName: "test3" }
        }
        Item { Layout.fillWidth: true; Layout.preferredHeight: testPage.gap }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TestCircle { id: test4; objectName: "test4" }
        }
        Item { Layout.fillWidth: true; Layout.preferredHeight: testPage.gap }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TestCircle { id: test5; objectName: "test5" }
        }
        Item { Layout.fillWidth: true; Layout.preferredHeight: 10 }
    }

    Item {
        id: picMessages
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 80

        Text {
            id: picDebug
            objectName: "picDebug"

            // Sent lines red, received green; a line without a prefix continues the message above it,
            // indented, in its colour (red when the cut left none above it).
            function updateLines(raw) {
                let lines = raw.split("\n")
                if (lines.length > 100)
                    lines = lines.slice(lines.length - 100)
                const markup = []
                let rx = false
                for (const line of lines) {
                    if (line.startsWith("[TX]")) {
                        markup.push("<font color='red'>", testPage.escaped(line), "</font><br>")
                        rx = false
                    } else if (line.startsWith("[RX]")) {
                        markup.push("<font color='green'>", testPage.escaped(line), "</font><br>")
                        rx = true
                    } else {
                        markup.push(rx ? "<font color='green'>" : "<font color='red'>", "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;",
                                    testPage.escaped(line), "</font><br>")
                    }
                }
                text = markup.join("")
            }

            anchors.fill: parent
            textFormat: Text.RichText
            color: "white"
            wrapMode: Text.Wrap
            font.pixelSize: 8
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignBottom
        }
    }

    EventLog {
        anchors.left: picMessages.right
        anchors.right: testLayout.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }

    component TestCircle: Rectangle {
        property bool toggle: false
        anchors.centerIn: parent
        height: Math.min(parent.height, parent.width)
        width: height
        radius: height
        color: toggle ? "red" : "transparent"
        border.width: 3
        border.color: toggle ? "red" : "white"
    }
}
