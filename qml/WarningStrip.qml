import QtQuick

// The yellow strip that flashes a standing warning for 2 s at its rise and every minute after.
Rectangle {
    id: systemWarning

    property string warningLabel: backend.warningTitle
    property font menuFont

    // A start while the strip is already showing keeps the running period: it hides at its end.
    function flash() {
        visible = true
        flashOff.start()
    }

    width: 400
    height: 40
    color: "yellow"
    border.width: 4
    border.color: Style.contrastColour
    visible: false

    Text {
        objectName: "warningText"
        anchors.fill: parent
        text: "Warning: " + systemWarning.warningLabel
        color: "black"
        font.family: systemWarning.menuFont.family
        font.weight: systemWarning.menuFont.weight
        font.styleName: systemWarning.menuFont.styleName
        // Fitted while shown only (2 s a minute): hidden, it is laid out once, at its smallest size.
        font.pointSize: systemWarning.visible ? 1000 : minimumPointSize
        fontSizeMode: Text.Fit
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }

    Timer {
        id: flashTimer
        objectName: "flashTimer"
        interval: 60000
        repeat: true
        running: backend.warning
        onTriggered: systemWarning.flash()
    }

    Timer {
        id: flashOff
        objectName: "flashOff"
        interval: 2000
        repeat: false
        onTriggered: systemWarning.visible = false
    }
}
