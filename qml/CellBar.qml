import QtQuick

// A cell showing its channel as a bar between the cell's limits, drawn from the zero line (or the end
// of the scale nearest to zero) to the value, with quarter marks, scale labels, heading and value text.
CellBase {
    id: cellBar

    property double barMax: 100
    property double barMin: 0
    property double barVal: 0
    property double barValueRange: barMax - barMin
    // Never NaN: a smoothed animation that once reaches NaN stays there (equal limits, limits that are
    // not numbers).
    property double barPercent: timedout ? 0 : finiteOr(Math.abs(barVal / barValueRange), 0)
    property bool animate: false
    property int textRatioMax: 7
    property int textRatio: state !== "SELECTED" && colorOne === cellBar.color.toString() ? -1 : textRatioMax
    property bool horizontalCell: false
    property bool horizontalBar: false
    readonly property alias bar: bar

    function finiteOr(value, fallback) {
        return isFinite(value) ? value : fallback
    }

    // A NaN or infinite number written to an int property is not 0 on Qt 6.4: cut toward zero here.
    function toInt(value) {
        return isFinite(value) ? Math.trunc(Math.max(-1e9, Math.min(1e9, value))) : 0
    }

    function clamp(value, low, high) {
        return Math.max(low, Math.min(high, value))
    }

    // The number as a scale label: its shortest form, nothing for limits that are not numbers.
    function label(p) {
        const value = barMin + (barMax - barMin) * p
        return isFinite(value) ? String(value) : ""
    }

    function setupBar() {
        // Each set-up starts from its own entry, not from the previous channel's level.
        barVal = 0
        bar.offsetPosition = false

        horizontalCell = width > 1.5 * height
        textCell.anchors.right = horizontalCell ? dataCell.left : cellBar.right
        headingMetric.text = horizontalCell ? heading : "12345678901234"
        const box = headingMetric.tightBoundingRect
        const ratio = box.width > 0 ? box.height / box.width : 0
        textCell.showHeight = toInt(Math.max(20, Math.min(height / (textRatioMax + 1), ratio * width)))

        if (horizontalCell) {
            dataCell.anchors.bottom = barBorder.top
            dataCell.anchors.bottomMargin = Qt.binding(() => barBorder.anchors.topMargin)
            dataCell.height = textCell.height
            dataCell.width = width / 3
            cellDataText.horizontalAlignment = Text.AlignRight
        } else {
            dataCell.anchors.bottom = cellBar.bottom
            dataCell.anchors.bottomMargin = 2
            dataCell.height = 2 * textCell.height
            dataCell.width = width
            cellDataText.horizontalAlignment = Text.AlignHCenter
        }

        barBorder.anchors.bottom = horizontalCell ? cellBar.bottom : dataCell.top
        barBorder.anchors.margins = Math.min(width / 10, height / 10)
        barBorder.anchors.bottomMargin = horizontalCell || dataCell.height <= 0 ? barBorder.anchors.margins : 0

        settleTimer.restart()
    }

    // Runs once the layout above has settled.
    function finishSetup() {
        horizontalBar = barBorder.width > barBorder.height
        bar.setup()
        for (let i = 0; i < markers.count; ++i)
            markers.itemAt(i).setup()
        dataStructUpdated()
        animate = true
    }

    onDataStructUpdated: {
        restartTimer()
        const text = String(dataStruct.dataText)
        dataString = text
        if (!/[0-9]/.test(text))
            return
        const v = Number(dataStruct.dataVal)
        if (isNaN(v) || !isFinite(barMin) || !isFinite(barMax))
            return
        if (barMax > barMin)
            barVal = clamp(v, barMin, barMax) - barMin
        else
            barVal = clamp(v, barMax, barMin) - barMin
        bar.offsetPosition = (barMax > barMin && v < 0) || (barMax < barMin && v > 0)
    }

    // The deferred step dies with the cell: a cell replaced before it runs never runs it.
    Timer {
        id: settleTimer
        interval: 0
        repeat: false
        onTriggered: cellBar.finishSetup()
    }

    Behavior on barPercent {
        enabled: cellBar.animate
        SmoothedAnimation {
            duration: 100
            easing.type: Easing.InOutSine
        }
    }

    Rectangle {
        objectName: "headingStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: textCell.height
        color: cellBar.colorContrast
    }

    Item {
        id: textCell
        objectName: "textCell"
        property int showHeight: 0
        anchors.left: parent.left
        anchors.top: parent.top
        height: cellBar.textRatio < 0 ? 0 : showHeight
        visible: cellBar.textRatio >= 0

        TextMetrics {
            id: headingMetric
        }

        Text {
            id: cellHeadingText
            objectName: "cellHeadingText"
            anchors.centerIn: parent
            width: textCell.width
            height: textCell.height
            text: cellBar.heading
            color: cellBar.colorOne
            font.pointSize: 1000
            minimumPointSize: 1
            fontSizeMode: Text.Fit
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            leftPadding: 5
            rightPadding: 5
        }
    }

    Item {
        id: dataCell
        objectName: "dataCell"
        anchors.right: parent.right
        anchors.margins: 0

        Text {
            id: cellDataText
            objectName: "cellDataText"
            anchors.centerIn: parent
            width: dataCell.width
            height: dataCell.height
            visible: dataCell.height > 0
            text: cellBar.timedout ? "OFF" : cellBar.dataString
            color: cellBar.colorOne
            font.pointSize: 200
            minimumPointSize: 1
            fontSizeMode: Text.Fit
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            leftPadding: 5
            rightPadding: 5
        }
    }

    Rectangle {
        id: barBorder
        objectName: "barBorder"
        anchors.top: textCell.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: cellBar.textRatio < 0 ? anchors.margins : anchors.margins / 2
        color: "transparent"
        radius: 4
        border.width: 4
        border.color: cellBar.colorThree

        Item {
            id: bar
            objectName: "bar"

            property int barEdge: cellBar.toInt(cellBar.barPercent * barRange)
            property int barRange: 0
            property int zeroPosition: 0
            property bool offsetPosition: false
            readonly property alias rect: barRect

            // Zero line and value mark; the bar runs between them.
            function setup() {
                barRange = cellBar.toInt(cellBar.horizontalBar ? width : height)
                zeroPosition = cellBar.toInt((0 - cellBar.barMin) / (cellBar.barMax - cellBar.barMin) * barRange)
                if (cellBar.horizontalBar) {
                    zeroItem.x = cellBar.clamp(zeroPosition, 0, width)
                    zeroItem.y = 0
                    barEdgeItem.x = Qt.binding(() => barEdge)
                    barEdgeItem.y = 0
                    barRect.x = Qt.binding(() => offsetPosition ? barEdgeItem.x : zeroItem.x)
                    barRect.y = 0
                    barRect.width = Qt.binding(() => Math.max(0, offsetPosition ? zeroItem.x - barEdgeItem.x
                                                                                : barEdgeItem.x - zeroItem.x))
                    barRect.height = Qt.binding(() => bar.height)
                } else {
                    zeroItem.x = 0
                    zeroItem.y = cellBar.clamp(height - zeroPosition, 0, height)
                    barEdgeItem.x = 0
                    barEdgeItem.y = Qt.binding(() => bar.height - barEdge)
                    barRect.x = 0
                    barRect.y = Qt.binding(() => offsetPosition ? zeroItem.y : barEdgeItem.y)
                    barRect.width = Qt.binding(() => bar.width)
                    barRect.height = Qt.binding(() => Math.max(0, offsetPosition ? barEdgeItem.y - zeroItem.y
                                                                                 : zeroItem.y - barEdgeItem.y))
                }
            }

            anchors.fill: parent
            anchors.margins: 4

            Item {
                id: zeroItem
                objectName: "zeroItem"
            }

            Item {
                id: barEdgeItem
                objectName: "barEdgeItem"
            }

            Rectangle {
                id: barRect
                objectName: "barRect"
                width: 0
                height: 0
                color: cellBar.colorTwo
                // Timed out there is no bar, also where the bar would run from the value to zero.
                visible: !cellBar.timedout
            }

            TextMetrics {
                id: axisLabelMetric
                font.pixelSize: 10
                text: cellBar.label(0.75)
            }

            Repeater {
                id: markers
                model: [0.25, 0.5, 0.75]

                Rectangle {
                    id: marker
                    required property double modelData
                    required property int index
                    property double pos: modelData
                    readonly property bool sameColours: cellBar.colorTwo === cellBar.colorThree

                    function setup() {
                        const room = axisLabelMetric.tightBoundingRect
                        let roomy
                        if (cellBar.horizontalBar) {
                            width = 6
                            height = 9
                            x = bar.barRange * pos - 3
                            y = bar.height - 8
                            tickRect.width = 4
                            tickRect.height = 8
                            tickRect.x = 1
                            ticText.x = 8
                            ticText.y = Qt.binding(() => 8 - ticText.contentHeight)
                            roomy = bar.width / 4 - 8 > room.width && bar.height > room.height
                        } else {
                            width = 9
                            height = 6
                            x = -1
                            y = bar.height * (1 - pos) - 3
                            tickRect.width = 8
                            tickRect.height = 4
                            tickRect.x = 0
                            ticText.x = 2
                            ticText.y = Qt.binding(() => -ticText.contentHeight)
                            roomy = bar.width > room.width && bar.height / 4 - 8 > room.height
                        }
                        ticText.roomy = roomy && ticText.text !== ""
                    }

                    objectName: "marker" + index
                    color: sameColours ? cellBar.color : "transparent"

                    Rectangle {
                        id: tickRect
                        objectName: "tick"
                        y: 1
                        color: cellBar.colorThree
                    }

                    Text {
                        id: ticText
                        objectName: "tickLabel"
                        property bool roomy: false
                        visible: roomy && !marker.sameColours
                        text: cellBar.label(marker.pos)
                        color: cellBar.colorThree
                        font.pixelSize: axisLabelMetric.font.pixelSize
                    }
                }
            }
        }
    }
}
