import QtQuick
import QtQuick.Layouts
import VYR

// The cell every data cell is built on: background, border, data time-out and selection.
Item {
    id: cellBase

    property int cellIndex: -1
    property string heading: "heading"
    property string dataString: "    "
    property var channels: [{ channel: -1 }]
    property string colorContrast: "transparent"
    property string colorOne: Style.textColour.toString()
    property string colorTwo: Style.textColour.toString()
    property string colorThree: Style.textColour.toString()
    property var dataStruct: ({ channel: -1, dataText: "    ", dataVal: 0 })
    property bool timedout: false
    property bool allowTimeout: true
    // True while the page grid places the cell: the selection lets go meanwhile, so the colours
    // written become the cell's own and the selection is drawn over them again afterwards.
    property bool placing: false

    signal dataStructUpdated()

    function restartTimer() {
        cellBase.timedout = false
        dataTimer.restart()
    }


    // The cell's background colour.
    property color color: Style.backgroundColour
    // The frame's colour (border.color); borderRect draws the frame.
    readonly property alias border: fill.border
    // Square when no corner is rounded, so that the fill alone fills the cell under a bare frame.
    readonly property real radius: borderRect.roundTopLeft || borderRect.roundTopRight || borderRect.roundBottomLeft
                                   || borderRect.roundBottomRight ? 6 : 0
    // What the screen shows beneath the cell where the grid is covered (the grid says; else
    // transparent: something else may lie there).
    readonly property color beneath: parent && parent.beneath !== undefined ? parent.beneath : "transparent"

    // Sides on the screen edge are pushed out by the border width, so no border line runs there.
    readonly property int edgeTop: Layout.row === 0 ? -borderRect.border.width : 0
    readonly property int edgeBottom: Layout.row + Layout.rowSpan >= 12 ? -borderRect.border.width : 0
    readonly property int edgeLeft: Layout.column === 0 ? -borderRect.border.width : 0
    readonly property int edgeRight: Layout.column + Layout.columnSpan >= 12 ? -borderRect.border.width : 0

    // Under the cell's own fill: where rounded corners leave a gap, the border colour shows. With no
    // corner rounded, borderRect covers it whole.
    Rectangle {
        z: -1
        anchors.fill: parent
        color: cellBase.border.color
        visible: borderRect.radius > 0
    }

    Rectangle {
        id: fill
        objectName: "fill"
        z: -1
        anchors.fill: parent
        // Not drawn where it would lay down the colour already beneath it: the renderer would fill
        // the whole cell once more each frame for nothing seen.
        color: cellBase.radius === 0 && Qt.colorEqual(cellBase.color, cellBase.beneath) ? "transparent" : cellBase.color
        border.color: Style.backgroundColour
        border.width: 0
        radius: cellBase.radius
        // With rounded corners borderRect covers this fill everywhere and its rounded edge lies on
        // the backing's colour.
        antialiasing: false
    }

    Rectangle {
        id: borderRect
        objectName: "borderRect"
        anchors.fill: parent
        anchors.topMargin: cellBase.edgeTop
        anchors.bottomMargin: cellBase.edgeBottom
        anchors.leftMargin: cellBase.edgeLeft
        anchors.rightMargin: cellBase.edgeRight
        // With no corner rounded (a cell spanning the screen's width or height) the frame is a plain
        // rectangle: the same picture without the corner pieces, each of which the renderer draws,
        // and without a fill of its own over the cell's, which the software renderer would fill again
        // for every pixel of the cell although it is covered.
        color: cellBase.radius > 0 ? cellBase.color : "transparent"
        radius: cellBase.radius
        border.width: 1
        border.color: cellBase.border.color

        // A corner is rounded only where both sides meeting at it lie inside the screen.
        readonly property bool roundTopLeft: cellBase.edgeLeft === 0 && cellBase.edgeTop === 0
        readonly property bool roundTopRight: cellBase.edgeRight === 0 && cellBase.edgeTop === 0
        readonly property bool roundBottomLeft: cellBase.edgeLeft === 0 && cellBase.edgeBottom === 0
        readonly property bool roundBottomRight: cellBase.edgeRight === 0 && cellBase.edgeBottom === 0

        // Square corners are drawn over the rounded outline (no per-corner radii before Qt 6.7). Made
        // only for a frame on the page with corners of both kinds, as few cells have: every cell is
        // built at start-up, the spare ones too, which the grid gives no size.
        Loader {
            anchors.fill: parent
            active: cellBase.width > 0 && cellBase.height > 0 && borderRect.radius > 0
                    && !(borderRect.roundTopLeft && borderRect.roundTopRight && borderRect.roundBottomLeft
                         && borderRect.roundBottomRight)
            sourceComponent: Item {
                SquareCorner { visible: !borderRect.roundTopLeft; anchors.top: parent.top; anchors.left: parent.left }
                SquareCorner { visible: !borderRect.roundTopRight; anchors.top: parent.top; anchors.right: parent.right; flipX: true }
                SquareCorner { visible: !borderRect.roundBottomLeft; anchors.bottom: parent.bottom; anchors.left: parent.left; flipY: true }
                SquareCorner { visible: !borderRect.roundBottomRight; anchors.bottom: parent.bottom; anchors.right: parent.right; flipX: true; flipY: true }
            }
        }
    }

    component SquareCorner: Item {
        id: corner
        property bool flipX: false
        property bool flipY: false
        readonly property Rectangle frame: borderRect
        width: frame.radius
        height: frame.radius
        Rectangle {
            anchors.fill: parent
            color: corner.frame.color
        }
        Rectangle {
            x: corner.flipX ? corner.width - width : 0
            width: corner.frame.border.width
            height: corner.height
            color: corner.frame.border.color
        }
        Rectangle {
            y: corner.flipY ? corner.height - height : 0
            width: corner.width
            height: corner.frame.border.width
            color: corner.frame.border.color
        }
    }

    DataTimeOut {
        id: dataTimer
        objectName: "dataTimer"
        interval: cellBase.channels && cellBase.channels.length > 0 && cellBase.channels[0].channel === 72 ? 25000 : 5000
        running: true
        onTriggered: cellBase.timedout = true
    }

    states: [
        State {
            name: "STANDARD"
            when: !!sceneItem && sceneItem.state !== "SELECT"
        },
        State {
            name: "SELECTED"
            when: !!sceneItem && sceneItem.state === "SELECT" && !!windowMain && windowMain.selectedCell === cellBase.cellIndex
                  && !cellBase.placing
            PropertyChanges {
                target: cellBase
                restoreEntryValues: true
                colorContrast: cellBase.colorTwo
                colorOne: cellBase.color.toString()
            }
        }
    ]
}
