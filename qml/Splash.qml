import QtQuick
import QtQuick.Window
import VYR

// Shown for a moment while the application starts; the main window repeats its picture.
Window {
    id: splash
    visible: true
    color: "black"
    width: Screen.width
    height: Screen.height

    Item {
        id: root
        objectName: "root"
        property int orientation: backend.orientation
        readonly property bool portrait: (backend.orientation & 0b0101) !== 0
        anchors.centerIn: parent
        width: portrait ? splash.height : splash.width
        height: portrait ? splash.width : splash.height
        rotation: orientation === Qt.PortraitOrientation ? -90
                : orientation === Qt.InvertedPortraitOrientation ? 90 : 0

        Image {
            id: logo
            objectName: "logo"
            anchors.centerIn: parent
            source: "qrc:/images/logo.jpg"
            fillMode: Image.PreserveAspectFit
        }

        Text {
            id: startupMessage
            objectName: "startupMessage"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            text: serial
            font.pointSize: DEVICE_NAME === "VYR" ? 10 : 20
            color: "white"
        }
    }
}
