import QtQuick
import VYR

// Shown for a moment while the application starts; the main window repeats its picture.
Window {
    id: splash
    visible: true
    color: "black"
    width: Screen.width
    height: Screen.height

    // The main window's fonts, read before that window exists: fonts added while it is being built
    // would lay out every one of its texts a second time at its first frame.
    FontLoader { source: "qrc:/fonts/RobotoMono-Bold.otf" }
    FontLoader { source: "qrc:/fonts/metrophobic.ttf" }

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
