import QtQuick
import QtQuick.Layouts

// The legend of the five keys along the physical right edge: each key's glyph for the current view,
// the keypad lock, a flash on every press; it slides in when called up and out 4 s after.
Item {
    id: buttonDialog

    property bool show: false
    property bool stay: false
    // What the bar shows depends on the scene it lies beside.
    property string sceneState: "DATA"
    property real iconRotation: 0
    property bool menuShown: false
    property bool colourPageShown: false
    property bool numericSelected: false
    property font menuFont
    readonly property bool portrait: (backend.orientation & 0b0101) !== 0
    readonly property real gap: gapspacer.height
    readonly property bool shown: show || stay
    readonly property int frameBorder: buttonPopup.border.width
    readonly property var glyphs: keyGlyphs(sceneState, portrait, backend.digit, backend.openDropdown,
                                            colourPageShown, numericSelected)

    // The five glyphs, key 0 first. Keys 1 and 2: the first condition that holds decides; in portrait
    // they exchange glyphs so that up still points up on the turned screen.
    function keyGlyphs(state, portrait, digit, openDropdown, colourShown, numeric) {
        const first = state === "DATA" ? "\ue022" : state === "ALARM" ? "" : "\ue006"
        const fourth = state === "DATA" ? "\ue020" : state === "ALARM" ? "\ue015" : "\ue007"
        let pair
        if (state === "SELECT")
            pair = ["\ue009", "\ue008"]
        else if (digit >= 0)
            pair = ["\ue010", "\ue011"]
        else if ((colourShown && openDropdown >= 1) || numeric)
            pair = ["\ue003", "\ue004"]
        else
            pair = ["\ue001", "\ue002"]
        if (portrait)
            pair.reverse()
        return [first, pair[0], pair[1], fourth, "\ue021"]
    }

    function press(button) {
        const cells = [button1, button2, button3, button4, button5]
        if (button >= 0 && button < cells.length)
            cells[button].flash()
        if ((button === 0 || button === 4) && !backend.keylock)
            return
        closeButtonDialog.stop()
        buttonTimer.restart()
        show = true
        if (backend.keylock)
            lockAnimation.restart()
    }

    // A new menu list: the bar stands in its place, also if it was sliding out.
    function settle() {
        slideOutAnimation.stop()
        buttonPopup.x = 0
    }

    // Leaving the menus keeps the bar up for its display time in the data view.
    function followMenu(shown) {
        buttonPopup.x = 0
        if (shown) {
            slideInAnimation.stop()
        } else {
            closeButtonDialog.stop()
            buttonTimer.restart()
            show = true
        }
    }

    width: Style.buttonWidth

    Timer {
        id: buttonTimer
        objectName: "buttonTimer"
        interval: 4000
        repeat: false
        onTriggered: {
            if (!buttonDialog.stay)
                slideOutAnimation.start()
            closeButtonDialog.start()
        }
    }

    Timer {
        id: closeButtonDialog
        objectName: "closeButtonDialog"
        interval: 1000
        repeat: false
        onTriggered: buttonDialog.show = false
    }

    // Fills the rounded corners on the screen side while the bar borders the menu column.
    Rectangle {
        objectName: "buttonBacking"
        x: buttonPopup.x + buttonPopup.border.width
        width: buttonPopup.width - buttonPopup.border.width
        height: buttonPopup.height
        color: Style.backgroundColour
        visible: buttonDialog.menuShown
    }

    Rectangle {
        id: buttonPopup
        objectName: "buttonPopup"
        property color contrastColour: "transparent"
        width: buttonDialog.width
        height: buttonDialog.height
        color: Style.backgroundColour
        radius: 4
        border.width: buttonDialog.menuShown ? 4 : 2
        border.color: Style.secondaryColour
        visible: buttonDialog.shown

        onVisibleChanged: {
            if (visible && !buttonDialog.menuShown)
                slideInAnimation.start()
            else
                x = 0
        }

        // Square bottom-left corner against the menu column (no per-corner radii before Qt 6.7).
        Rectangle {
            objectName: "squareCorner"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            width: buttonPopup.radius
            height: buttonPopup.radius
            color: buttonPopup.border.color
            visible: buttonDialog.menuShown

            Rectangle {
                x: buttonPopup.border.width
                width: Math.max(0, parent.width - buttonPopup.border.width)
                height: Math.max(0, parent.height - buttonPopup.border.width)
                color: buttonPopup.color
            }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Item { Layout.fillWidth: true; Layout.preferredHeight: 20 }
            KeyCell {
                id: button1
                objectName: "button1"
                iconRotation: buttonDialog.iconRotation
                glyphFont: buttonDialog.menuFont
                glyph: buttonDialog.glyphs[0]
                iconShown: buttonDialog.sceneState !== "ALARM"
            }
            Item { id: gapspacer; objectName: "gapspacer"; Layout.fillWidth: true; Layout.preferredHeight: 25 }
            KeyCell {
                id: button2
                objectName: "button2"
                iconRotation: buttonDialog.iconRotation
                glyphFont: buttonDialog.menuFont
                glyph: buttonDialog.glyphs[1]
                iconShown: buttonDialog.sceneState !== "ALARM"
            }
            Item {
                id: lockHolder
                Layout.fillWidth: true
                Layout.preferredHeight: gapspacer.height

                Rectangle {
                    id: lockIndicator
                    objectName: "lockIndicator"
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: 1
                    width: Math.min(lockHolder.width, lockHolder.height)
                    height: width
                    radius: 8
                    rotation: buttonDialog.iconRotation
                    color: buttonPopup.contrastColour

                    Text {
                        objectName: "lockGlyph"
                        anchors.fill: parent
                        text: backend.keylock ? "\ue017" : "\ue016"
                        color: Style.textColour
                        font.family: buttonDialog.menuFont.family
                        font.weight: buttonDialog.menuFont.weight
                        font.styleName: buttonDialog.menuFont.styleName
                        // Fitted while seen only: hidden, as mostly, it is laid out once, at its smallest size.
                        font.pointSize: visible ? 1000 : minimumPointSize
                        fontSizeMode: Text.Fit
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
            KeyCell {
                id: button3
                objectName: "button3"
                iconRotation: buttonDialog.iconRotation
                glyphFont: buttonDialog.menuFont
                glyph: buttonDialog.glyphs[2]
                iconShown: buttonDialog.sceneState !== "ALARM"
            }
            Item { Layout.fillWidth: true; Layout.preferredHeight: gapspacer.height }
            KeyCell {
                id: button4
                objectName: "button4"
                iconRotation: buttonDialog.iconRotation
                glyphFont: buttonDialog.menuFont
                glyph: buttonDialog.glyphs[3]
                iconShown: true
            }
            Item { Layout.fillWidth: true; Layout.preferredHeight: gapspacer.height }
            KeyCell {
                id: button5
                objectName: "button5"
                iconRotation: buttonDialog.iconRotation
                glyphFont: buttonDialog.menuFont
                glyph: buttonDialog.glyphs[4]
                iconShown: true
            }
            Item { Layout.fillWidth: true; Layout.preferredHeight: 10 }
        }

        NumberAnimation {
            id: slideInAnimation
            objectName: "slideInAnimation"
            target: buttonPopup
            property: "x"
            from: buttonDialog.width
            to: 0
            duration: 100
            easing.type: Easing.InOutQuad
        }

        // Off the screen as the bar is hidden, then back in place unseen.
        SequentialAnimation {
            id: slideOutAnimation
            objectName: "slideOutAnimation"
            NumberAnimation {
                target: buttonPopup
                property: "x"
                from: 0
                to: buttonDialog.width
                duration: 1000
                easing.type: Easing.InOutQuad
            }
            NumberAnimation {
                target: buttonPopup
                property: "x"
                from: buttonDialog.width
                to: 0
                duration: 100
                easing.type: Easing.InOutQuad
            }
        }

        ColorAnimation {
            id: lockAnimation
            objectName: "lockAnimation"
            target: buttonPopup
            property: "contrastColour"
            from: Style.contrastColour
            to: "transparent"
            duration: 1000
        }
    }

    component KeyCell: Rectangle {
        id: keyCell
        property string glyph: ""
        property bool iconShown: true
        property real iconRotation: 0
        property font glyphFont

        function flash() {
            keyFlash.restart()
        }

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        Layout.preferredHeight: 0
        radius: 8
        color: "transparent"

        ColorAnimation {
            id: keyFlash
            objectName: keyCell.objectName + "Animation"
            target: keyCell
            property: "color"
            from: "#333333"
            to: "transparent"
            duration: 500
        }

        Item {
            objectName: keyCell.objectName + "Icon"
            anchors.centerIn: parent
            width: Math.min(keyCell.width, keyCell.height)
            height: width
            rotation: keyCell.iconRotation
            visible: keyCell.iconShown

            Text {
                objectName: keyCell.objectName + "Glyph"
                anchors.fill: parent
                text: keyCell.glyph
                color: Style.textColour
                font.family: keyCell.glyphFont.family
                font.weight: keyCell.glyphFont.weight
                font.styleName: keyCell.glyphFont.styleName
                font.pointSize: visible ? 1000 : minimumPointSize
                fontSizeMode: Text.Fit
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
