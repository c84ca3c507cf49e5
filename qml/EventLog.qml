import QtQuick
import VYR
import "EventLogText.js" as LogText

// The newest event log, followed while it grows: once a second while shown, the folder is looked
// at, the file chosen and what it gained read; the last 1000 lines stay in a scrolled view that
// keys 1 and 2 move by a quarter of its height.
Item {
    id: base

    property string currentFile: ""
    property int fileOffset: 0
    property int maxLines: 1000
    property bool initialLoad: true
    // The keypad test page's viewer is not turned and draws white on black; the menu's follows the
    // theme and the keys as the turned key bar labels them.
    property bool onTestPage: false
    // Lines drawn in blocks of this many pieces, so that a poll lays out again only the block it
    // adds to and the one it drops lines from.
    readonly property int blockPieces: 50
    // The shown text as its pieces between line feeds, the first at an absolute position that
    // grows as lines are dropped; block k of the model holds the pieces of absolute block
    // firstBlock + k.
    property var view: ({ pieces: [""], first: 0 })
    property int firstBlock: 0
    // A read that brings many lines (a long log opened, a burst of records) lays out this many
    // blocks a turn, the newest first: no turn holds the GUI thread for long, and the end the view
    // follows is there at once. The blocks still to lay out run from pendingLow to pendingHigh.
    readonly property int blocksPerTurn: 2
    property int pendingLow: 0
    property int pendingHigh: -1
    readonly property bool layingOut: pendingHigh >= pendingLow

    function blockText(block) {
        const from = Math.max(0, block * blockPieces - view.first)
        const to = Math.min(view.pieces.length, (block + 1) * blockPieces - view.first)
        return view.pieces.slice(from, to).join("\n")
    }

    // Replaces the whole text (a restart, a status message).
    function showText(text) {
        view = { pieces: text.split("\n"), first: 0 }
        firstBlock = 0
        pendingHigh = -1
        blocks.clear()
        const last = Math.floor((view.pieces.length - 1) / blockPieces)
        for (let b = 0; b <= last; ++b)
            blocks.append({ text: blockText(b) })
        vyrDebug.text = text
    }

    function resetLog() {
        fileOffset = 0
        initialLoad = true
        showText("")
        flick.contentY = 0
    }

    function appendLog(text) {
        if (text === "")
            return
        // Judged on the laid-out text: the last append may still wait for its polish.
        vyrDebug.forceLayout()
        const atEnd = flick.contentY >= flick.maxY - 5
        const changed = LogText.appendPieces(view, text, maxLines)
        const first = Math.floor(view.first / blockPieces)
        const last = Math.floor((view.first + view.pieces.length - 1) / blockPieces)
        if (first > firstBlock) {
            // The rows of dropped blocks that new blocks need move to the end, their text laid out
            // anew below: a row kept costs less than a row made.
            const dropped = Math.min(blocks.count, first - firstBlock)
            const reused = Math.min(dropped, Math.max(0, last - first + 1 - (blocks.count - dropped)))
            if (dropped > reused)
                blocks.remove(0, dropped - reused)
            if (reused > 0)
                blocks.move(0, blocks.count - reused, reused)
            firstBlock = first
        }
        if (blocks.count > 0)
            blocks.setProperty(0, "text", blockText(firstBlock))
        // The new blocks' rows at once, their text as they are laid out.
        while (blocks.count < last - firstBlock + 1)
            blocks.append({ text: "" })
        const from = Math.max(firstBlock, Math.floor(changed / blockPieces))
        pendingLow = pendingHigh < pendingLow ? from : Math.min(pendingLow, from)
        pendingHigh = last
        layOutPending()
        vyrDebug.text = view.pieces.join("\n")
        if (initialLoad || atEnd)
            followLater.restart()
        initialLoad = false
    }

    // Lays out the next blocks still to lay out, the newest first; the rest follow in later turns.
    function layOutPending() {
        pendingLow = Math.max(pendingLow, firstBlock)
        for (let n = 0; n < blocksPerTurn && pendingHigh >= pendingLow; ++n, --pendingHigh)
            blocks.setProperty(pendingHigh - firstBlock, "text", blockText(pendingHigh))
        if (pendingHigh >= pendingLow)
            layOutLater.restart()
    }

    function folderUrl() {
        const folder = String(logFolder.folder)
        return folder.endsWith("/") ? folder.slice(0, -1) : folder
    }

    // A status message in place of the text; the same message again lays nothing out anew.
    function showMessage(text) {
        if (vyrDebug.text !== text)
            showText(text)
    }

    function poll() {
        // Two reads at once would append the same bytes twice, or one file's bytes to another's view.
        if (reader.busy || logFolder.busy)
            return
        // The folder is listed again only when its names may have changed, and then off this
        // thread: the read follows once the listing is in.
        if (logFolder.refresh())
            readChosen()
    }

    function readChosen() {
        const name = logFolder.chosen
        if (name === "") {
            showMessage("No valid log files found")
            return
        }
        const url = folderUrl() + "/" + name
        if (url !== currentFile) {
            currentFile = url
            resetLog()
        }
        reader.read(url, fileOffset)
    }

    function step(towardsEnd) {
        vyrDebug.forceLayout()
        flick.contentY = towardsEnd ? Math.min(flick.maxY, flick.contentY + flick.step)
                                    : Math.max(0, flick.contentY - flick.step)
    }

    Component.onCompleted: {
        for (let item = parent; item; item = item.parent) {
            if (item.objectName === "testPage") {
                onTestPage = true
                break
            }
        }
    }

    Flickable {
        id: flick
        objectName: "flick"

        readonly property real maxY: Math.max(0, contentHeight - height)
        readonly property real step: height * 0.25

        anchors.fill: parent
        clip: true
        interactive: false
        contentWidth: width
        contentHeight: vyrDebug.height
        contentY: maxY

        // The text, drawn as a column of blocks of lines.
        Column {
            id: vyrDebug
            objectName: "vyrDebug"
            property string text: ""
            readonly property color color: base.onTestPage ? "white" : Style.textColour
            width: flick.width

            Repeater {
                model: ListModel { id: blocks }

                delegate: Text {
                    objectName: "logBlock"
                    width: vyrDebug.width
                    text: model.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    font.pixelSize: 16
                    color: vyrDebug.color
                }
            }
        }
    }

    // Listed through the board walk (never through a link leading out of the board folder, nothing
    // sorted by times that change while they are read), and only when its names may have changed;
    // it chooses the file, of those the reader can open.
    LogFolder {
        id: logFolder
        objectName: "logFolder"
        folder: typeof eventLogFolder !== "undefined" ? eventLogFolder : "file:///opt/VYR/www/logs/event_logs/"
        nameFilters: ["event_log_*_*_*.log", "temp.log"]

        onListed: base.readChosen()
    }

    LogFileReader {
        id: reader
        objectName: "logReader"
        maxLines: base.maxLines

        onFinished: (file, ok, restarted, text, end) => {
            // A read of a file the view has since left belongs to no view.
            if (String(file) !== base.currentFile)
                return
            if (!ok) {
                base.showMessage("Failed to read file")
                // What was chosen is gone or changed: the next poll chooses again.
                logFolder.invalidate()
                return
            }
            if (restarted)
                base.resetLog()
            base.fileOffset = end
            base.appendLog(text)
        }
    }

    Timer {
        id: pollTimer
        objectName: "pollTimer"
        interval: 1000
        repeat: true
        running: base.visible
        onTriggered: base.poll()
    }

    Timer {
        id: layOutLater
        interval: 0
        onTriggered: {
            vyrDebug.forceLayout()
            const atEnd = followLater.running || flick.contentY >= flick.maxY - 5
            base.layOutPending()
            if (atEnd)
                followLater.restart()
        }
    }

    // The end is known once the new text is laid out.
    Timer {
        id: followLater
        interval: 0
        onTriggered: {
            vyrDebug.forceLayout()
            flick.contentY = flick.maxY
        }
    }

    Connections {
        target: backend
        function onButtonPress(button) {
            if (!base.visible || backend.keylock || (button !== 1 && button !== 2))
                return
            let towardsEnd = button === 2
            if (!base.onTestPage && (backend.orientation & 0b0101) !== 0)
                towardsEnd = !towardsEnd
            base.step(towardsEnd)
        }
    }
}
