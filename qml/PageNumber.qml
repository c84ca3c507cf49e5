import QtQuick

// The page-number box: shown for a moment after each change of the page shown.
Rectangle {
    id: pageNumberBox

    readonly property alias running: pageNumberTimer.running

    function restart() {
        pageNumberTimer.restart()
    }

    width: Math.max(60, pageNumber.width + 10)
    height: 60
    radius: 8
    border.width: 3
    border.color: Style.secondaryColour
    color: Style.backgroundColour
    visible: pageNumberTimer.running

    Text {
        id: pageNumber
        objectName: "pageNumber"
        anchors.centerIn: parent
        text: backend.MOB && backend.MOB_Show ? "MOB" : (backend.currentPage + 1).toString()
        color: Style.textColour
        font.pointSize: 30
    }

    Timer {
        id: pageNumberTimer
        objectName: "pageNumberTimer"
        interval: 1500
        repeat: false
    }
}
