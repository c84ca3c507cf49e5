import QtQuick
import VYR
import "Dials.js" as Dials

// A cell showing its channel on a dial: a needle turning over a fixed face, or for a heading the
// compass card turning under a fixed boat. Its title sits in the top-left corner; the value under
// the centre of a scale dial, in the bottom-left corner of a direction dial.
CellBase {
    id: analogueCell

    property int forceDial: Backend.NONE
    // Sixteenths of a degree, clockwise from the top; direction dials run on past a whole turn.
    property double dataAngleOuter: 0
    property bool load: false
    property bool animate: false
    readonly property int channel: channels.length > 0 && channels[0].channel !== undefined ? channels[0].channel : -1
    readonly property var overrideFaces: ({
        [Backend.HEADING]: "compass", [Backend.AWA]: "awa", [Backend.TWA]: "twa", [Backend.DIRECTION]: "twd",
        [Backend.RUDDER]: "rudder", [Backend.SPEED]: "tws", [Backend.DEPTH]: "depth", [Backend.RPM]: "rpm",
        [Backend.PROP]: "prop"
    })
    readonly property string face: Dials.faceFor(channel, overrideFaces[forceDial] || "", channels.length)
    readonly property bool compassCard: face === "compass"
    readonly property string enginePrefix: Dials.enginePrefix(heading)

    function setStartValue() {
        load = true
        if (analogueLoader.status === Loader.Ready && analogueLoader.item) {
            // Still without animation: the seeded value is shown at once.
            dataStructUpdated()
            animate = true
            layoutTimer.start()
        } else {
            delayTimer.start()
        }
    }

    onDataStructUpdated: {
        dataString = dataStruct.dataText
        if (!Dials.hasDigit(dataString) || dataStruct.channel !== channel)
            return
        const value = dataStruct.dataVal
        // A value that is no number would leave every later step without one.
        if (typeof value !== "number" || !isFinite(value))
            return
        const angle = Dials.targetAngle(face, value, analogueLoader.item)
        dataAngleOuter = 16 * (textBox.dialPosition ? angle : Dials.stepTo(dataAngleOuter / 16, angle))
        restartTimer()
    }

    Behavior on dataAngleOuter {
        enabled: analogueCell.animate
        SmoothedAnimation { duration: 1000; velocity: 200 }
    }

    Timer {
        id: delayTimer
        interval: 10
        repeat: false
        onTriggered: analogueCell.setStartValue()
    }

    // The title box is laid out once control is back in the event loop; owned by the cell, so a
    // cell destroyed meanwhile lays out nothing.
    Timer {
        id: layoutTimer
        interval: 0
        repeat: false
        onTriggered: titleBox.setSize()
    }

    Item {
        id: cellData
        anchors.fill: parent

        Rectangle {
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: titleBox.height
            color: analogueCell.colorContrast
        }

        TextMetrics {
            id: textMetric
            text: "000.0"
        }

        Item {
            id: titleBox
            objectName: "titleBox"
            // Height over width of the measured text.
            property real aspect: 0

            function setSize() {
                textMetric.text = Dials.measureText(analogueCell.dataString)
                const box = textMetric.tightBoundingRect
                aspect = box.width > 0 ? box.height / box.width : 0
                const w = Dials.titleWidth(cellData.width, cellData.height, dial.width / 2, aspect)
                width = w
                height = aspect * w
            }

            anchors.top: parent.top
            anchors.left: parent.left
            width: 0
            height: 0

            Text {
                id: titleLabel
                objectName: "titleLabel"
                anchors.fill: parent
                text: Dials.title(analogueCell.channel, analogueCell.heading)
                color: analogueCell.colorOne
                font.pointSize: 1000
                minimumPointSize: 1
                fontSizeMode: Text.Fit
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
                wrapMode: Text.NoWrap
                leftPadding: 5
            }
        }

        Item {
            id: dial
            objectName: "dial"
            anchors.centerIn: parent
            width: Math.max(0, Math.min(cellData.width, cellData.height) - 4)
            height: width

            Item {
                id: outerDial
                objectName: "outerDial"
                z: 1
                anchors.fill: parent
                rotation: analogueCell.compassCard ? analogueCell.dataAngleOuter / 16 : 0
                visible: !(analogueCell.compassCard && analogueCell.timedout)

                // The faces are named by file, so a face is compiled when a cell first shows it and a
                // page without dials does not pay for them.
                Loader {
                    id: analogueLoader
                    objectName: "analogueLoader"
                    readonly property var faces: ({
                        compass: "Compass.qml", awa: "AWA.qml", twa: "TWA.qml", twd: "TWD.qml",
                        rudder: "Rudder.qml", clock: "Clock.qml", tws: "TWS.qml", aws: "AWS.qml",
                        bsp: "BSP.qml", depth: "Depth.qml", prop: "Prop.qml", rpm: "RPM.qml"
                    })
                    anchors.fill: parent
                    active: analogueCell.load
                    source: faces[analogueCell.face] || ""
                }
            }

            Item {
                id: outerPointer
                objectName: "outerPointer"
                z: 2
                anchors.fill: parent
                rotation: analogueCell.compassCard ? 0 : analogueCell.dataAngleOuter / 16
                visible: analogueCell.compassCard || !analogueCell.timedout

                Loader {
                    id: pointerLoader
                    objectName: "pointerLoader"
                    anchors.fill: parent
                    active: analogueCell.animate
                    source: analogueCell.compassCard ? "Vessel.qml" : "Pointer.qml"
                    onLoaded: item.pointerColour = Qt.binding(() => analogueCell.colorThree)
                }
            }
        }

        Item {
            id: textBox
            objectName: "textBox"
            property bool dialPosition: Dials.isScale(analogueCell.face)
            // Above the bottom of the dial by this share of it; the rudder's value sits in its upper half.
            readonly property real lift: analogueCell.face === "rudder" ? 0.7 : 0.1

            x: dialPosition ? dial.x + (dial.width - width) / 2 : 0
            y: dialPosition ? dial.y + dial.height * (1 - lift) - height : cellData.height - height
            width: dialPosition ? 0.6 * dial.width : titleBox.width
            height: dialPosition ? width * titleBox.aspect : titleBox.height

            Text {
                id: dataLabel
                objectName: "dataLabel"
                anchors.fill: parent
                text: analogueCell.timedout ? "OFF"
                      : textBox.dialPosition ? analogueCell.dataString.replace(/\s/g, "") : analogueCell.dataString
                color: analogueCell.colorTwo
                font.pointSize: 1000
                minimumPointSize: 1
                fontSizeMode: Text.Fit
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
            }
        }
    }
}
