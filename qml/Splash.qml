import QtQuick
import QtQuick.Window

Window {
    id: splash
    visible: true
    color: "black"
    width: Screen.width
    height: Screen.height

    Item {
        id: content
        anchors.centerIn: parent
        width: rotation === 0 ? parent.width : parent.height
        height: rotation === 0 ? parent.height : parent.width
        rotation: backend.orientation === Qt.PortraitOrientation ? -90
                : backend.orientation === Qt.InvertedPortraitOrientation ? 90 : 0

        Image {
            anchors.centerIn: parent
            source: "qrc:/images/logo.jpg"
        }

        Text {
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottomMargin: 10
            color: "white"
            font.pointSize: DEVICE_NAME === "VYR" ? 10 : 20
            text: serial
        }
    }
}
