import QtQuick
import QtQuick.Window

Window {
    id: mainWindow
    visible: true
    color: "black"
    width: Screen.width
    height: Screen.height
    contentOrientation: backend.orientation

    property bool pageReceived: false

    Item {
        id: sceneItem
        anchors.centerIn: parent
        readonly property bool portrait: backend.orientation === Qt.PortraitOrientation
                                         || backend.orientation === Qt.InvertedPortraitOrientation
        width: portrait ? parent.height : parent.width
        height: portrait ? parent.width : parent.height
        rotation: backend.orientation === Qt.PortraitOrientation ? -90
                : backend.orientation === Qt.InvertedPortraitOrientation ? 90 : 0

        Item {
            id: startupView
            objectName: "startupView"
            anchors.fill: parent
            visible: !mainWindow.pageReceived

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

    Connections {
        target: backend
        function onGridModelEmitted(model) { mainWindow.pageReceived = true }
    }
}
