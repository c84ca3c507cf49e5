import QtQuick
import QtTest
import VYR
import "qrc:/VYR/EventLogText.js" as LogText

// The event log viewers of the real main window (menu and test page) on log folders of the test's own.
MenuScreenCase {
    id: testCase
    name: "EventLog"
    when: windowShown

    property string folder: ""
    property string defaultFolder: ""

    function initTestCase() {
        defaultFolder = testSupport.eventLogFolder()
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        resetBackend()
        testSupport.setEventLogFolder(defaultFolder)
    }

    function useFolder() {
        folder = testSupport.newFolder()
        testSupport.setEventLogFolder("file://" + folder)
        return folder
    }

    function path(name) { return folder + "/" + name }

    function viewer() { return item("eventLogPage") }
    function testViewer() { return findChild(item("testPage"), "vyrDebug").parent.parent.parent }
    function textOf(v) { return findChild(v || viewer(), "vyrDebug").text }
    function flickOf(v) { return findChild(v || viewer(), "flick") }
    function reader(v) { return testSupport.findObject(v || viewer(), "logReader") }
    function listing(v) { return testSupport.findObject(v || viewer(), "logFolder") }

    function openMenu(orientation) {
        make(orientation)
        backend.state = Backend.MENU_EVENTLOGS
        return viewer()
    }

    // Fires one poll and waits for its listing, when it lists, its read and the read's lay-out; with
    // `names`, the folder's logs must be exactly those.
    function poll(v, names) {
        v = v || viewer()
        testSupport.findObject(v, "pollTimer").triggered()
        tryCompare(listing(v), "busy", false, 30000)
        if (names !== undefined)
            compare(JSON.stringify(listing(v).names.slice().sort()), JSON.stringify(names.slice().sort()),
                    "listing")
        tryCompare(reader(v), "busy", false, 30000)
        wait(0)
        tryCompare(v, "layingOut", false, 30000)
        wait(0)
    }

    // The viewer's blocks of lines, in their order.
    function blocksOf(v) {
        const children = findChild(v || viewer(), "vyrDebug").children
        const shown = []
        for (let i = 0; i < children.length; ++i) {
            if (children[i].objectName === "logBlock")
                shown.push(children[i])
        }
        return shown
    }

    function blocksText(v) { return blocksOf(v).map(item => item.text).join("\n") }

    function lines(count, from) {
        let text = ""
        for (let i = from || 0; i < (from || 0) + count; ++i)
            text += "line " + i + "\n"
        return text
    }

    // ---- rules without a window ----

    function test_choice_data() {
        return [
            { tag: "temp.log anywhere", names: ["event_log_2025_01_02.log", "temp.log", "event_log_2026_01_01.log"], chosen: "temp.log" },
            { tag: "latest date by name", names: ["event_log_2024_12_31.log", "event_log_2025_01_02.log"], chosen: "event_log_2025_01_02.log" },
            { tag: "one-digit month", names: ["event_log_2024_1_5.log"], chosen: "" },
            { tag: "letters", names: ["event_log_abcd_01_02.log"], chosen: "" },
            { tag: "valid beside invalid", names: ["event_log_2099_1_5.log", "event_log_2024_01_05.log"], chosen: "event_log_2024_01_05.log" },
            { tag: "no such day beside a day", names: ["event_log_9999_99_99.log", "event_log_2024_01_05.log"], chosen: "event_log_2024_01_05.log" },
            { tag: "the 30th of February", names: ["event_log_2025_02_30.log"], chosen: "" },
            { tag: "a leap day", names: ["event_log_2024_02_29.log", "event_log_2023_02_28.log"], chosen: "event_log_2024_02_29.log" },
            { tag: "nothing", names: [], chosen: "" },
        ]
    }

    // Chosen from a folder of those names, through the viewer's filters, as the viewer lists it.
    function test_choice(data) {
        useFolder()
        for (const name of data.names)
            testSupport.writeText(path(name), "line\n", false)
        const logs = Qt.createQmlObject("import VYR; LogFolder { nameFilters: [\"event_log_*_*_*.log\", \"temp.log\"] }",
                                        testCase)
        logs.folder = "file://" + folder
        verify(!logs.refresh(), "a first listing")
        tryCompare(logs, "busy", false, 30000)
        compare(logs.names.length, data.names.length)
        compare(logs.chosen, data.chosen)
        logs.destroy()
    }

    // A change that asks for a new listing, made while one runs (a read that failed, other filters),
    // is never lost to that listing's end: the next refresh lists again.
    function test_changeWhileListing_data() {
        return [ { tag: "invalidated" }, { tag: "filters changed" } ]
    }

    function test_changeWhileListing(data) {
        useFolder()
        testSupport.writeText(path("event_log_2025_02_02.log"), "one\n", false)
        verify(testSupport.ageFolder(folder))
        const logs = Qt.createQmlObject("import VYR; LogFolder { nameFilters: [\"event_log_*_*_*.log\"] }", testCase)
        logs.folder = "file://" + folder
        verify(!logs.refresh(), "a first listing")
        tryCompare(logs, "busy", false, 30000)
        verify(logs.refresh(), "listed, and nothing changed since")
        testSupport.ageFolder(folder)
        logs.invalidate()
        verify(!logs.refresh(), "a listing after invalidate")
        if (data.tag === "invalidated")
            logs.invalidate()
        else
            logs.nameFilters = ["event_log_*_*_*.log", "temp.log"]
        tryCompare(logs, "busy", false, 30000)
        verify(!logs.refresh(), "the change made while the listing ran was lost")
        tryCompare(logs, "busy", false, 30000)
        verify(logs.refresh())
        logs.destroy()
    }

    // A reader closed while its read is out takes nothing when the read ends; one still open does.
    function test_readerClosedDuringItsRead() {
        useFolder()
        testSupport.writeText(path("event_log_2025_07_07.log"), lines(3), false)
        const url = "file://" + path("event_log_2025_07_07.log")
        const closed = Qt.createQmlObject("import VYR; LogFileReader {}", testCase)
        const open = Qt.createQmlObject("import VYR; LogFileReader {}", testCase)
        let text = ""
        open.finished.connect((file, ok, restarted, piece) => text = piece)
        verify(closed.read(url, 0))
        verify(open.read(url, 0))
        closed.destroy()
        testSupport.flushDeletions()
        testSupport.finishPoolWork()
        verify(!open.busy)
        compare(text, lines(3))
        open.destroy()
    }

    function test_appended_data() {
        return [
            { tag: "plain", shown: "", added: "a\nb\n", result: "a\nb\n" },
            { tag: "continues the last line", shown: "No valid log files found", added: "a\n", result: "No valid log files founda\n" },
            { tag: "NUL removed", shown: "", added: "a\u0000b\n", result: "ab\n" },
            { tag: "CR LF", shown: "", added: "a\r\nb\rc\n", result: "a\nb\rc\n" },
            { tag: "CR LF across reads", shown: "a\r", added: "\nb", result: "a\nb" },
        ]
    }

    function test_appended(data) {
        compare(LogText.appended(data.shown, data.added, 1000), data.result)
    }

    function test_lastLinesKept() {
        const text = LogText.appended("old\n", lines(1500), 1000)
        const pieces = text.split("\n")
        compare(pieces.length, 1000)
        compare(pieces[0], "line 501")
        compare(pieces[998], "line 1499")
        compare(pieces[999], "")
    }

    // ---- the viewer on files ----

    function test_choiceIgnoresModificationTimes() {
        useFolder()
        testSupport.writeText(path("event_log_2025_01_02.log"), "new day\n", false)
        testSupport.writeText(path("event_log_2024_12_31.log"), "old day\n", false)
        testSupport.setModified(path("event_log_2025_01_02.log"), "2024-01-01T00:00:00")
        testSupport.setModified(path("event_log_2024_12_31.log"), "2025-06-01T00:00:00")
        openMenu()
        poll(viewer(), ["event_log_2025_01_02.log", "event_log_2024_12_31.log"])
        compare(textOf(), "new day\n")
        verify(viewer().currentFile.endsWith("/event_log_2025_01_02.log"))
    }

    function test_noQualifyingFile() {
        useFolder()
        testSupport.writeText(path("event_log_2024_1_5.log"), "x\n", false)
        openMenu()
        poll(viewer(), ["event_log_2024_1_5.log"])
        compare(textOf(), "No valid log files found")
        compare([viewer().currentFile, viewer().fileOffset], ["", 0])
    }

    function test_growthCountsBytes() {
        useFolder()
        const log = path("event_log_2025_03_04.log")
        testSupport.writeText(log, "heading 12\u00b0\n", false)
        openMenu()
        poll(viewer(), ["event_log_2025_03_04.log"])
        compare(viewer().fileOffset, testSupport.fileSize(log))
        testSupport.writeText(log, "temperature \u2103 ok\n", true)
        // A character cut by the writer waits for the next read.
        testSupport.writeByteList(log, [0x61, 0xe2, 0x82], true)
        poll()
        compare(textOf(), "heading 12\u00b0\ntemperature \u2103 ok\na")
        compare(viewer().fileOffset, testSupport.fileSize(log) - 2)
        testSupport.writeByteList(log, [0xac, 0x0a], true)
        poll()
        compare(textOf(), "heading 12\u00b0\ntemperature \u2103 ok\na\u20ac\n")
        poll()
        compare(textOf(), "heading 12\u00b0\ntemperature \u2103 ok\na\u20ac\n", "nothing new, nothing added")
    }

    function test_longFileOpensAtItsLastLines() {
        useFolder()
        testSupport.writeText(path("temp.log"), lines(1500), false)
        openMenu()
        poll(viewer(), ["temp.log"])
        const pieces = textOf().split("\n")
        compare(pieces.length, 1000)
        compare([pieces[0], pieces[998], pieces[999]], ["line 501", "line 1499", ""])
        compare(viewer().fileOffset, testSupport.fileSize(path("temp.log")))
        compare(flickOf().contentY, flickOf().maxY)
        testSupport.writeText(path("temp.log"), lines(2, 1500), true)
        poll()
        const after = textOf().split("\n")
        compare([after.length, after[0], after[998]], [1000, "line 503", "line 1501"])
    }

    // A read of many lines is laid out a few blocks a turn, the newest first, the view at the end
    // meanwhile; once laid out, the blocks hold the text, also after reads that came while the last
    // was still being laid out and bursts that moved the rows of dropped lines to the end.
    function test_laidOutInTurns() {
        useFolder()
        testSupport.writeText(path("temp.log"), lines(1500), false)
        openMenu()
        const v = viewer()
        const f = flickOf(v)
        let atDelivery = null
        const look = () => {
            const shown = blocksOf(v)
            atDelivery = { layingOut: v.layingOut, middle: shown[10].text, 
                           newest: shown.slice(-2).map(item => item.text).join("\n") }
        }
        reader(v).finished.connect(look)
        testSupport.findObject(v, "pollTimer").triggered()
        tryVerify(() => atDelivery !== null, 30000)
        reader(v).finished.disconnect(look)
        verify(atDelivery.layingOut, "laid out in one turn")
        compare(atDelivery.middle, "", "older lines before the newest")
        verify(atDelivery.newest.endsWith("line 1499\n"), atDelivery.newest)
        tryCompare(v, "layingOut", false, 30000)
        compare(blocksText(v), textOf(v))
        tryVerify(() => f.contentY === f.maxY, 30000, "at the end")

        // Two reads in one turn, the second while the first is laid out; then a burst that drops
        // every line shown.
        v.appendLog(lines(120, 1500))
        v.appendLog(lines(30, 1620))
        tryCompare(v, "layingOut", false, 30000)
        compare(blocksText(v), textOf(v))
        v.appendLog(lines(1000, 1650))
        tryCompare(v, "layingOut", false, 30000)
        const pieces = textOf(v).split("\n")
        compare([pieces.length, pieces[0], pieces[998]], [1000, "line 1651", "line 2649"])
        compare(blocksText(v), textOf(v))
        tryVerify(() => f.contentY === f.maxY, 30000, "follows at the end")
    }

    function test_plainAndBrokenText() {
        useFolder()
        const log = path("temp.log")
        testSupport.writeText(log, "<b>&amp; x\r\n", false)
        testSupport.writeByteList(log, [0xff, 0xfe, 0x00, 0x41, 0x0a], true)
        openMenu()
        poll(viewer(), ["temp.log"])
        compare(textOf(), "<b>&amp; x\n\ufffd\ufffdA\n")
        compare(findChild(viewer(), "logBlock").textFormat, Text.PlainText)
    }

    function test_restarts() {
        useFolder()
        testSupport.writeText(path("temp.log"), lines(5), false)
        openMenu()
        poll(viewer(), ["temp.log"])
        compare(textOf(), lines(5))

        // The clock is set: the temporary lines move to the dated file and temp.log goes.
        testSupport.writeText(path("event_log_2025_05_06.log"), lines(5) + "System time updated\n", false)
        testSupport.removeFile(path("temp.log"))
        poll(viewer(), ["event_log_2025_05_06.log"])
        compare(textOf(), lines(5) + "System time updated\n")

        // Cut below the offset (the handler's limit, or deleted and written again).
        testSupport.truncateFile(path("event_log_2025_05_06.log"), 0)
        testSupport.writeText(path("event_log_2025_05_06.log"), "after the cut\n", false)
        poll()
        compare(textOf(), "after the cut\n")

        // A new day.
        testSupport.writeText(path("event_log_2025_05_07.log"), "next day\n", false)
        poll(viewer(), ["event_log_2025_05_06.log", "event_log_2025_05_07.log"])
        compare(textOf(), "next day\n")

        // An empty file restarts the view and stays empty.
        testSupport.writeText(path("event_log_2025_05_08.log"), "", false)
        poll(viewer(), ["event_log_2025_05_06.log", "event_log_2025_05_07.log", "event_log_2025_05_08.log"])
        compare(textOf(), "")
    }

    function test_missingFolderAndFailedReads() {
        useFolder()
        testSupport.writeText(path("temp.log"), "one\n", false)
        verify(testSupport.ageFolder(folder))
        openMenu()
        // Polled by the test alone: a poll of its own between a change and its dating would see it.
        testSupport.findObject(viewer(), "pollTimer").interval = 3600000
        poll(viewer(), ["temp.log"])
        const offset = viewer().fileOffset

        // Chosen, but nothing to read there by the time it is read: a link that leads nowhere took
        // its place, and the folder's stamp does not show it.
        testSupport.removeFile(path("temp.log"))
        verify(testSupport.makeLink(path("gone"), path("temp.log")))
        verify(testSupport.ageFolder(folder))
        poll(viewer(), ["temp.log"])
        compare(textOf(), "Failed to read file")
        compare(viewer().fileOffset, offset)

        // Listed again after the failed read: a link is no log, so nothing qualifies; the message
        // changes, file and offset are kept.
        poll(viewer(), [])
        compare(textOf(), "No valid log files found")
        compare(viewer().fileOffset, offset)

        // The same file again goes on from the kept offset, after the message.
        testSupport.removeFile(path("temp.log"))
        testSupport.writeText(path("temp.log"), "one\ntwo\n", false)
        poll(viewer(), ["temp.log"])
        compare(textOf(), "No valid log files foundtwo\n")
    }

    // Links and whatever the reader refuses are no logs to show: the newest dated log it can read
    // is shown, however late the date a link's name carries.
    function test_linksAndWhatCannotBeReadAreLeftOut() {
        useFolder()
        const outside = testSupport.newFolder()
        testSupport.writeText(outside + "/secret", "outside\n", false)
        testSupport.writeText(path("event_log_2025_01_01.log"), "the newest real log\n", false)
        testSupport.writeText(path("event_log_2024_01_01.log"), "an older log\n", false)
        verify(testSupport.makeLink(path("nowhere"), path("event_log_2099_12_31.log")))
        verify(testSupport.makeLink(outside + "/secret", path("event_log_2098_12_31.log")))
        verify(testSupport.makeLink(path("event_log_2024_01_01.log"), path("temp.log")))
        verify(testSupport.makeFifo(path("event_log_2097_12_31.log")))
        openMenu()
        poll(viewer(), ["event_log_2025_01_01.log", "event_log_2024_01_01.log"])
        compare(textOf(), "the newest real log\n")
        verify(viewer().currentFile.endsWith("/event_log_2025_01_01.log"))
    }

    // A folder is listed again only when its names may have changed: a poll of a settled folder
    // whose log only grows looks at the folder and reads the log, and lists nothing.
    function test_listsOnlyWhenTheNamesChange() {
        useFolder()
        testSupport.writeText(path("event_log_2025_02_02.log"), "one\n", false)
        verify(testSupport.ageFolder(folder))
        openMenu()
        const spy = Qt.createQmlObject("import QtTest; SignalSpy { signalName: \"listed\" }", testCase)
        spy.target = listing()
        poll(viewer(), ["event_log_2025_02_02.log"])
        compare(spy.count, 1)
        for (let i = 0; i < 3; ++i) {
            testSupport.writeText(path("event_log_2025_02_02.log"), "more " + i + "\n", true)
            poll()
        }
        compare(spy.count, 1, "the folder was listed again though its names did not change")
        compare(textOf(), "one\nmore 0\nmore 1\nmore 2\n")

        // A new name is seen at the next poll.
        testSupport.writeText(path("event_log_2025_02_03.log"), "next day\n", false)
        poll(viewer(), ["event_log_2025_02_02.log", "event_log_2025_02_03.log"])
        compare(spy.count, 2)
        compare(textOf(), "next day\n")
        spy.destroy()
    }

    // A FIFO put in a log's place after the listing is refused, not waited on for ever.
    function test_fifoInTheLogsPlace() {
        useFolder()
        verify(testSupport.makeFifo(path("temp.log")))
        openMenu()
        const spy = Qt.createQmlObject("import QtTest; SignalSpy { signalName: \"finished\" }", testCase)
        spy.target = reader()
        verify(reader().read("file://" + path("temp.log"), 0))
        spy.wait(30000)
        compare(spy.signalArguments[0][1], false)
        tryCompare(reader(), "busy", false, 30000)
        spy.destroy()
    }

    function test_longLineWithoutFeed() {
        useFolder()
        const longLine = "x".repeat(3000)
        testSupport.writeText(path("temp.log"), longLine, false)
        openMenu()
        poll(viewer(), ["temp.log"])
        verify(findChild(viewer(), "logBlock").lineCount > 10, "wrapped")
        testSupport.writeText(path("temp.log"), "y\n", true)
        poll()
        compare(textOf(), longLine + "y\n")
    }

    function test_follow() {
        useFolder()
        testSupport.writeText(path("temp.log"), lines(200), false)
        openMenu()
        poll(viewer(), ["temp.log"])
        const f = flickOf()
        verify(f.maxY > 0)
        tryVerify(() => f.contentY === f.maxY, 30000, "opens at the end")

        testSupport.writeText(path("temp.log"), lines(3, 200), true)
        poll()
        tryVerify(() => f.contentY === f.maxY, 30000, "follows at the end")

        backend.buttonPress(1)
        const y = f.contentY
        testSupport.writeText(path("temp.log"), lines(3, 203), true)
        poll()
        fuzzyCompare(f.contentY, y, 1, "scrolled up, it stays")

        for (let i = 0; i < 5 && f.contentY < f.maxY; ++i)
            backend.buttonPress(2)
        tryVerify(() => f.contentY === f.maxY, 30000)
        testSupport.writeText(path("temp.log"), lines(3, 206), true)
        poll()
        tryVerify(() => f.contentY === f.maxY, 30000, "back at the end, it follows again")
    }

    function test_keys_data() {
        return [
            { tag: "menu landscape", orientation: Qt.LandscapeOrientation, state: Backend.MENU_EVENTLOGS, up: 1 },
            { tag: "menu portrait", orientation: Qt.PortraitOrientation, state: Backend.MENU_EVENTLOGS, up: 2 },
            { tag: "test page landscape", orientation: Qt.LandscapeOrientation, state: Backend.TEST, up: 1 },
            { tag: "test page portrait", orientation: Qt.PortraitOrientation, state: Backend.TEST, up: 1 },
        ]
    }

    function test_keys(data) {
        useFolder()
        testSupport.writeText(path("temp.log"), lines(200), false)
        make(data.orientation)
        backend.state = data.state
        const v = data.state === Backend.TEST ? testViewer() : viewer()
        verify(v.visible)
        poll(v, ["temp.log"])
        const f = flickOf(v)
        const down = data.up === 1 ? 2 : 1
        tryVerify(() => f.contentY === f.maxY, 30000)
        backend.buttonPress(down)
        tryVerify(() => f.contentY === f.maxY, 30000, "clamped at the end")
        backend.buttonPress(data.up)
        fuzzyCompare(f.contentY, f.maxY - f.height / 4, 0.001)
        backend.keylock = true
        backend.buttonPress(data.up)
        fuzzyCompare(f.contentY, f.maxY - f.height / 4, 0.001, "locked")
        backend.keylock = false
        for (const key of [0, 3, 4])
            backend.buttonPress(key)
        fuzzyCompare(f.contentY, f.maxY - f.height / 4, 0.001, "other keys")
        for (let i = 0; i < 400; ++i)
            backend.buttonPress(data.up)
        compare(f.contentY, 0, "clamped at the top")
        verify(Qt.colorEqual(findChild(v, "vyrDebug").color, data.state === Backend.TEST ? "white" : Style.textColour))
        backend.state = Backend.DATA
        backend.buttonPress(down)
        compare(f.contentY, 0, "hidden: ignored")
    }

    function test_pollsOnlyWhileShown() {
        make()
        const timer = testSupport.findObject(viewer(), "pollTimer")
        compare(timer.interval, 1000)
        compare(timer.running, false)
        backend.state = Backend.MENU_EVENTLOGS
        compare(timer.running, true)
        backend.state = Backend.MENU
        compare(timer.running, false)
        const testTimer = testSupport.findObject(item("testPage"), "pollTimer")
        compare(testTimer.running, false)
        backend.state = Backend.TEST
        compare(testTimer.running, true)
        compare(timer.running, false)
    }

    // A tick while a read is outstanding does nothing, and a late read lands in its own file's view.
    function test_overlappingTicks() {
        useFolder()
        testSupport.writeText(path("event_log_2025_07_07.log"), "old day\n", false)
        openMenu()
        const r = reader()
        r.held = true
        const timer = testSupport.findObject(viewer(), "pollTimer")
        timer.triggered()
        timer.triggered()
        tryVerify(() => r.busy, 30000)
        testSupport.writeText(path("event_log_2025_07_08.log"), "new day\n", false)
        timer.triggered()
        verify(viewer().currentFile.endsWith("/event_log_2025_07_07.log"), "no switch while a read is out")
        r.held = false
        // The read may still be running on its thread when released.
        tryCompare(r, "busy", false, 30000)
        wait(0)
        compare(textOf(), "old day\n")
        poll()
        verify(viewer().currentFile.endsWith("/event_log_2025_07_08.log"))
        compare(textOf(), "new day\n")
        poll()
        compare(textOf(), "new day\n")
    }

    function test_pictures_data() {
        const cases = []
        for (const o of orientations) {
            cases.push({ tag: "menu " + o.tag, orientation: o.orientation, dark: o.dark, state: Backend.MENU_EVENTLOGS, prefix: "eventlog-menu" })
            cases.push({ tag: "test page " + o.tag, orientation: o.orientation, dark: o.dark, state: Backend.TEST, prefix: "eventlog-test" })
        }
        return cases
    }

    function test_pictures(data) {
        useFolder()
        let text = ""
        for (let i = 0; i < 60; ++i)
            text += "2025-05-06 12:" + String(i).padStart(2, "0") + ":07.123 [info] CAN frame from 23: depth 12.4 m, heading 123\u00b0 <ok> & more\n"
        testSupport.writeText(path("event_log_2025_05_06.log"), text, false)
        make(data.orientation, data.dark)
        backend.state = data.state
        if (data.state === Backend.MENU_EVENTLOGS)
            drawPage("Event Logs", [], [], 0)
        poll(data.state === Backend.TEST ? testViewer() : viewer(), ["event_log_2025_05_06.log"])
        shot(data.prefix + "-" + data.tag.replace("test page ", "").replace("menu ", "").replace(" ", "-"))
    }
}
