import QtQuick

// A cell showing its heading in a band along the top and the channel's text filling the rest.
CellBase {
    id: cellText

    // A heading given the background colour is hidden and the data text takes the whole cell.
    property int textRatio: state !== "SELECTED" && colorOne === cellText.color.toString() ? -1 : 7
    property int textScaleFactor: 2
    property bool showText: true
    property alias headingAlignment: cellHeadingText.horizontalAlignment
    property alias underText: underTextItem.children
    property alias dataArea: databox.children
    // The grid gives a cell no size while it is not on the page, as with the spare cells kept for
    // larger pages: its texts stay empty and unfitted until then, so that it lays out no text unseen
    // (fitting even an empty text into no room tries every size).
    readonly property bool sized: width > 0 && height > 0

    onDataStructUpdated: {
        cellText.restartTimer()
        cellText.dataString = cellText.dataStruct.dataText
    }

    Item {
        id: underTextItem
        anchors.fill: parent
    }

    Item {
        id: content
        anchors.fill: parent

        // Height over width of the text's ink box.
        function inkRatio(metrics) {
            const box = metrics.tightBoundingRect
            return box.width > 0 ? box.height / box.width : 0
        }

        Item {
            id: cellHeading
            objectName: "cellHeading"
            readonly property real capHeight: content.inkRatio(headingMetric) * content.width

            // The band's height for a cap height. The heading's text works its own height out from
            // the cap height too, not from the band's, which may not follow yet: it is fitted once,
            // to its final height.
            function bandHeight(cap) {
                return cellText.textRatio < 0 ? 0 : Math.max(20, Math.min(content.height / (cellText.textRatio + 1), cap))
            }

            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: bandHeight(capHeight)
            visible: cellText.textRatio >= 0

            Rectangle {
                id: cellHeadingBackground
                anchors.fill: parent
                color: cellText.colorContrast
            }

            TextMetrics {
                id: headingMetric
                font: cellHeadingText.font
                text: cellText.sized ? "12345678901234" : ""
            }

            Text {
                id: cellHeadingText
                objectName: "cellHeadingText"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: Math.min(cellHeading.bandHeight(cellHeading.capHeight), cellHeading.capHeight)
                text: cellText.sized ? cellText.heading : ""
                color: cellText.colorOne
                font.pointSize: 100
                minimumPointSize: 1
                fontSizeMode: cellText.sized ? Text.Fit : Text.FixedSize
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                leftPadding: 5
                rightPadding: 5
                topPadding: 1
            }
        }

        Item {
            id: cellData
            objectName: "cellData"
            anchors.top: cellHeading.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            Text {
                id: dataLabel
                objectName: "dataLabel"
                // Measured by the shape of the text, not its digits, so the size holds while digits change.
                readonly property string measure: cellText.dataString.length > 5
                                                  ? cellText.dataString.replace(/[0-9]/g, "0") : "000.0"
                readonly property int lines: cellText.dataString.indexOf("\n") >= 0 ? 4 : 1
                anchors.centerIn: parent
                width: cellData.width
                height: Math.min(cellData.height, content.inkRatio(textMetric) * lines * cellData.width)
                transform: Scale {
                    origin.y: dataLabel.height / 2
                    yScale: dataLabel.height > 0 ? Math.min(cellData.height / dataLabel.height, cellText.textScaleFactor) : 1
                }
                text: !cellText.showText || !cellText.sized ? "" : cellText.timedout && cellText.allowTimeout ? "OFF" : cellText.dataString
                color: cellText.colorTwo
                font.pointSize: 500
                minimumPointSize: 1
                fontSizeMode: cellText.sized ? Text.Fit : Text.FixedSize
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                bottomPadding: 1

                TextMetrics {
                    id: textMetric
                    font: dataLabel.font
                    text: cellText.sized ? dataLabel.measure : ""
                }
            }

            Item {
                id: databox
                anchors.fill: parent
            }
        }
    }
}
