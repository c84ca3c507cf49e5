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

    function blockText(block) {
        const from = Math.max(0, block * blockPieces - view.first)
        const to = Math.min(view.pieces.length, (block + 1) * blockPieces - view.first)
        return view.pieces.slice(from, to).join("\n")
    }

    // Replaces the whole text (a restart, a status message).
    function showText(text) {
        view = { pieces: text.split("\n"), first: 0 }
        firstBlock = 0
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
        if (first > firstBlock) {
            blocks.remove(0, Math.min(blocks.count, first - firstBlock))
            firstBlock = first
        }
        if (blocks.count > 0)
            blocks.setProperty(0, "text", blockText(firstBlock))
        const last = Math.floor((view.first + view.pieces.length - 1) / blockPieces)
        for (let b = Math.max(firstBlock, Math.floor(changed / blockPieces)); b <= last; ++b) {
            if (b - firstBlock < blocks.count)
                blocks.setProperty(b - firstBlock, "text", blockText(b))
            else
                blocks.append({ text: blockText(b) })
        }
        vyrDebug.text = view.pieces.join("\n")
        if (initialLoad || atEnd)
            followLater.restart()
        initialLoad = false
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
