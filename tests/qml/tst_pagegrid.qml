import QtQuick
import QtQuick.Layouts
import QtTest
import VYR

TestCase {
    id: testCase
    name: "PageGrid"
    when: windowShown

    property var window: null
    property var grid: null

    SignalSpy {
        id: updates
        target: backend
        signalName: "updateCell"
    }

    function init() {
        backend.MOB = false
        backend.MOB_Show = true
        backend.cellIndex = 0
        backend.state = Backend.DATA
        window = testSupport.createWithContext("qrc:/VYR/Main.qml", {})
        verify(window)
        tryCompare(window, "visible", true, 30000)
        grid = findChild(window.contentItem, "gridMain")
        verify(grid)
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        grid = null
        backend.MOB = false
        backend.MOB_Show = true
        backend.state = Backend.DATA
    }

    function allCells() {
        const list = []
        for (let i = 0; i < grid.children.length; ++i) {
            if (grid.children[i].delegateType !== undefined)
                list.push(grid.children[i])
        }
        return list
    }

    function cellAt(index) {
        for (const c of allCells()) {
            if (c.cellIndex === index && c.visible)
                return c
        }
        return null
    }

    function visibleCells() {
        return allCells().filter(c => c.visible)
    }

    // Four quarters of the page on channels 65, 66, 67 and 68 unless given.
    function quarters(extra) {
        const cells = [
            { channel: 65, heading: "Boat Speed", dataString: "5.2", dataVal: 5.2, x: 0, y: 0, spanX: 6, spanY: 6 },
            { channel: 66, heading: "Depth", dataString: "12.4", dataVal: 12.4, x: 6, y: 0, spanX: 6, spanY: 6 },
            { channel: 67, heading: "Heading", dataString: "271", dataVal: 271, x: 0, y: 6, spanX: 6, spanY: 6 },
            { channel: 68, heading: "TWS", dataString: "14.0", dataVal: 14, x: 6, y: 6, spanX: 6, spanY: 6 },
        ]
        for (let i = 0; i < cells.length; ++i)
            Object.assign(cells[i], { index: i }, (extra || {})[i] || {})
        return cells
    }

    function strip(count, type) {
        const cells = []
        for (let i = 0; i < count; ++i)
            cells.push({ index: i, channel: 100 + i, type: type || Backend.TEXT, x: i % 12, y: 0, spanX: 1, spanY: 12, heading: "C" + i })
        return cells
    }

    function test_firstPage() {
        const background = findChild(window.contentItem, "gridBackground")
        compare(grid.visible, false)
        testSupport.populateGrid(quarters([{ colourBorder: "#000000", colourBackground: "#102030", colourHeading: "#405060", colourData: "#708090", colourMisc: "#a0b0c0" }]))
        compare(grid.visible, true)
        compare(window.gridModelCount, 4)
        verify(Qt.colorEqual(background.color, "#000000"))
        compare(visibleCells().length, 4)
        const first = cellAt(0)
        compare(first.x, 0)
        compare(first.y, 0)
        compare(first.width, 400)
        compare(first.height, 240)
        compare(first.heading, "Boat Speed")
        compare(first.dataString, "5.2")
        compare(first.colorOne, "#405060")
        compare(first.colorTwo, "#708090")
        compare(first.colorThree, "#a0b0c0")
        verify(Qt.colorEqual(first.color, "#102030"))
        verify(Qt.colorEqual(first.border.color, "#000000"))
        const last = cellAt(3)
        compare(last.x, 400)
        compare(last.y, 240)
        compare(window.gridModel.get(0).rules, "[]")
        waitForRendering(window.contentItem)
        testSupport.saveShot(window, "grid-quarters")
    }

    function test_moreThanNineCells() {
        testSupport.populateGrid(strip(12))
        compare(window.gridModelCount, 9)
        compare(visibleCells().length, 9)
        compare(window.cellMap[109], undefined)
    }

    function test_shorterPageFreesEntries() {
        testSupport.populateGrid(strip(6))
        testSupport.populateGrid(strip(3))
        compare(window.gridModelCount, 3)
        for (let i = 3; i < 6; ++i) {
            const entry = window.gridModel.get(i)
            compare(entry.cellType, Backend.TEXT)
            compare(entry.rowSpan, 0)
            compare(entry.columnSpan, 0)
            compare(entry.channelVal, -1)
            compare(entry.cellIndex, i, "kept")
        }
        compare(window.gridModel.get(6).channelVal, 0, "already free, left alone")
        compare(visibleCells().length, 3)
        compare(window.cellMap[104], undefined)
        testSupport.sendData(104, "9.9", 9.9)
        for (const c of allCells())
            verify(c.dataString !== "9.9")
    }

    // The cells kept in reserve for larger pages are hidden and have no size until a page places
    // them: they lay out no text (nine such fits were a tenth of start-up); placed, they show theirs.
    function test_spareCellsLayOutNoText() {
        const page = count => strip(count).map(c => Object.assign(c, { dataString: "v" + c.index }))
        testSupport.populateGrid(page(3))
        const spare = allCells().filter(c => !c.visible)
        compare(spare.length, 6)
        for (const c of spare) {
            compare(findChild(c, "cellHeadingText").text, "")
            compare(findChild(c, "dataLabel").text, "")
        }
        testSupport.populateGrid(page(6))
        const placed = cellAt(5)
        compare(findChild(placed, "cellHeadingText").text, "C5")
        compare(findChild(placed, "dataLabel").text, "v5")
        verify(findChild(placed, "dataLabel").contentWidth > 0)
    }

    function test_emptyPages() {
        const background = findChild(window.contentItem, "gridBackground")
        testSupport.populateGrid([])
        compare(window.gridModelCount, 0)
        compare(grid.visible, true)
        // A first page without a usable cell ends the start-up view all the same.
        verify(Qt.colorEqual(background.color, "black"), "past the start-up view")
        compare(visibleCells().length, 0)
        testSupport.populateGrid(quarters([{ colourBorder: "#ff0000" }]))
        testSupport.populateGrid([])
        verify(Qt.colorEqual(background.color, "#ff0000"))
        compare(visibleCells().length, 0)
    }

    // Seen where no cell lies: beside the one cell, over the logo of the start-up view and away from it.
    function test_pageBackgroundIsSeen() {
        const cell = [{ x: 0, y: 0, spanX: 6, spanY: 6, colourBackground: "#ffffff" }]
        const bare = [[450, 270], [600, 100], [200, 400]]
        for (const colour of ["#204060", "#ff8000"]) {
            testSupport.populateGrid(quarters([Object.assign({ colourBorder: colour }, cell[0])]).slice(0, 1))
            waitForRendering(window.contentItem)
            const image = grabImage(window.contentItem)
            for (const [x, y] of bare)
                verify(Qt.colorEqual(image.pixel(x, y), colour), `${colour} at ${x},${y}: ${image.pixel(x, y)}`)
            verify(Qt.colorEqual(image.pixel(100, 100), "#ffffff"), "the cell over it")
        }
    }

    // A page whose cells cover the screen hides the background; one that leaves a hole shows it there again.
    function test_pageBackgroundComesBackWithAHole() {
        for (const colour of ["#204060", "#ff8000"]) {
            const whole = quarters([0, 1, 2, 3].map(() => ({ colourBorder: colour, colourBackground: "#ffffff" })))
            testSupport.populateGrid(whole)
            waitForRendering(window.contentItem)
            let image = grabImage(window.contentItem)
            for (const [x, y] of [[100, 100], [700, 100], [100, 400], [700, 400]])
                verify(Qt.colorEqual(image.pixel(x, y), "#ffffff"), `the cell at ${x},${y}: ${image.pixel(x, y)}`)
            testSupport.populateGrid(whole.slice(0, 3))
            waitForRendering(window.contentItem)
            image = grabImage(window.contentItem)
            verify(Qt.colorEqual(image.pixel(700, 400), colour), `${colour} in the hole: ${image.pixel(700, 400)}`)
            verify(Qt.colorEqual(image.pixel(100, 400), "#ffffff"), "the cells beside it")
        }
    }

    // Over a covered page a cell in the window's own colour leaves its fill out (the renderer would
    // lay the same colour again over the whole cell each frame); once the page has a hole the page's
    // background lies beneath, and the cell lays its fill again.
    function test_fillLeftOutOnlyOverTheWindowsColour() {
        const rows = [0, 1, 2].map(i => ({ index: i, channel: 65 + i, heading: "R" + i, x: 0, y: 4 * i, spanX: 12, spanY: 4,
                                           colourBorder: "#ff8000", colourBackground: "#000000" }))
        const fillOf = i => findChild(cellAt(i), "fill").color
        testSupport.populateGrid(rows)
        waitForRendering(window.contentItem)
        verify(grid.covered)
        for (let i = 0; i < 3; ++i)
            verify(Qt.colorEqual(fillOf(i), "transparent"), `row ${i} lays no fill: ${fillOf(i)}`)
        let image = grabImage(window.contentItem)
        for (const y of [150, 310, 470])
            verify(Qt.colorEqual(image.pixel(790, y), "#000000"), `black at 790,${y}: ${image.pixel(790, y)}`)

        testSupport.populateGrid(rows.slice(0, 2))
        waitForRendering(window.contentItem)
        verify(!grid.covered)
        image = grabImage(window.contentItem)
        verify(Qt.colorEqual(image.pixel(790, 470), "#ff8000"), `the page's background in the hole: ${image.pixel(790, 470)}`)
        for (const y of [150, 310])
            verify(Qt.colorEqual(image.pixel(790, y), "#000000"), `the row at ${y} over the background: ${image.pixel(790, y)}`)

        // A colour of its own is laid over the window's too.
        rows[0].colourBackground = "#102030"
        testSupport.populateGrid(rows)
        waitForRendering(window.contentItem)
        verify(grid.covered)
        verify(Qt.colorEqual(fillOf(0), "#102030"))
        verify(Qt.colorEqual(grabImage(window.contentItem).pixel(790, 150), "#102030"))
    }

    function test_pageWithADamagedField() {
        // Field 1's "pos" was unusable: the cells keep their field numbers 0, 2 and 3.
        const low = { channel: 67, condition: Backend.LESS_THAN, value: 3, colourBackground: "#ff0000",
                      colourHeading: "#ffffff", colourData: "#ffff00", colourMisc: "#000000" }
        const asked = []
        const answer = function(cellIndex) { asked.push(cellIndex) }
        backend.requestNewGraph.connect(answer)
        try {
            testSupport.populateGrid([
                { index: 0, channel: 65, heading: "Boat Speed", x: 0, y: 0, spanX: 12, spanY: 4, colourBackground: "#101010" },
                { index: 2, channel: 66, heading: "Depth", type: Backend.GRAPH, graphPeriod: 300, x: 0, y: 4, spanX: 12, spanY: 4,
                  colourBackground: "#202020" },
                { index: 3, channel: 67, heading: "Heading", x: 0, y: 8, spanX: 12, spanY: 4, colourBackground: "#303030",
                  rules: [low] },
            ])
        } finally {
            backend.requestNewGraph.disconnect(answer)
        }
        compare(window.gridModelCount, 3)
        compare(visibleCells().length, 3, "no cell after the gap is hidden")
        compare(cellAt(0).channels[0].channel, 65)
        compare(cellAt(2).channels[0].channel, 66)
        compare(cellAt(3).channels[0].channel, 67)
        // The grid asks once, the graph cell again as it takes its size: always with its own index.
        verify(asked.length >= 1 && asked.every(i => i === 2), JSON.stringify(asked))
        testSupport.sendData(67, "2.0", 2)
        verify(Qt.colorEqual(cellAt(3).color, "#ff0000"))
        testSupport.sendData(67, "5.0", 5)
        verify(Qt.colorEqual(cellAt(3).color, "#303030"), "the rule gives back the cell's own colours")
        testSupport.saveShot(window, "pagegrid-damaged-field")
    }

    function test_pageChangeReusesCells() {
        testSupport.populateGrid(quarters())
        const before = allCells()
        compare(before.length, 9)
        testSupport.populateGrid(strip(4))
        const after = allCells()
        compare(after.length, 9)
        for (const c of after)
            verify(before.indexOf(c) >= 0, "same cell items")
        compare(cellAt(0).heading, "C0")
        compare(window.cellMap[65], undefined)
        compare(window.cellMap[100].length, 1)
    }

    function test_changeOfKindReplacesTheCell() {
        testSupport.populateGrid(quarters([{ type: Backend.ANALOGUE }]))
        const analogue = cellAt(0)
        compare(analogue.delegateType, Backend.ANALOGUE)
        const others = [cellAt(1), cellAt(2), cellAt(3)]
        testSupport.populateGrid(quarters([{ type: Backend.BAR, min: 5, max: 50 }]))
        const bar = cellAt(0)
        verify(bar)
        compare(bar.delegateType, Backend.BAR)
        verify(bar !== analogue)
        compare(bar.barMin, 5)
        compare(bar.barMax, 50)
        compare(bar.width, 400)
        compare(bar.visible, true)
        compare(allCells().length, 9)
        compare(window.cellMap[65].length, 1)
        compare(window.cellMap[65][0], bar)
        compare([cellAt(1), cellAt(2), cellAt(3)], others)
        const entry = window.gridModel.get(0)
        compare(entry.cellType, Backend.BAR)
        compare(entry.channelVal, 65)
        compare(entry.headingString, "Boat Speed")

        testSupport.populateGrid(quarters([{ type: Backend.GRAPH, graphPeriod: 900 }, { type: Backend.ANALOGUE, analogueOverride: Backend.DEPTH }]))
        compare(cellAt(0).delegateType, Backend.GRAPH)
        compare(cellAt(0).graphPeriod, 900)
        compare(cellAt(1).delegateType, Backend.ANALOGUE)
        compare(cellAt(1).forceDial, Backend.DEPTH)
    }

    // A freed entry becomes a text entry again: its cell must be a text cell when the entry is used next.
    function test_freedEntryOfAnotherKindComesBackAsText() {
        testSupport.populateGrid(strip(6, Backend.BAR))
        testSupport.populateGrid(strip(3, Backend.BAR))
        for (const c of allCells().filter(c => c.delegateType !== Backend.TEXT))
            verify(c.cellIndex < 3 || !c.visible)
        testSupport.populateGrid(strip(6))
        compare(visibleCells().length, 6)
        for (let i = 0; i < 6; ++i) {
            verify(cellAt(i), "cell " + i + " shown")
            compare(cellAt(i).delegateType, Backend.TEXT)
        }
        compare(window.cellMap[104].length, 1)
        compare(allCells().length, 9)
    }

    function test_updatesReachTheCellsOfTheChannel() {
        testSupport.populateGrid(quarters([{}, { channel: 65 }, { channel: 66 }]))
        compare(window.cellMap[65], [cellAt(0), cellAt(1)])
        testSupport.sendData(65, "7.5", 7.5)
        compare(cellAt(0).dataString, "7.5")
        compare(cellAt(1).dataString, "7.5")
        compare(cellAt(0).dataStruct.dataVal, 7.5)
        compare(cellAt(0).dataStruct.channel, 65)
        compare(cellAt(2).dataString, "271")
        testSupport.sendData(999, "1", 1)
        compare(cellAt(3).dataString, "14.0")
    }

    function test_headingUpdate() {
        testSupport.populateGrid(quarters())
        const c = cellAt(0)
        c.timedout = true
        backend.headingUpdate(65, "Speed Thru Water")
        compare(c.heading, "Speed Thru Water")
        compare(c.timedout, false, "the time-out restarts")
        compare(cellAt(1).heading, "Depth")
        backend.headingUpdate(12345, "nobody")
    }

    function test_hiddenCellStillRegistered() {
        testSupport.populateGrid(quarters([{}, { spanY: 0, rules: [{ channel: 66, condition: Backend.GREATER_THAN, value: 20,
            colourBackground: "#ff0000", colourHeading: "#00ff00", colourData: "#0000ff", colourMisc: "#ffff00" }] }]))
        let hidden = null
        for (const c of allCells())
            if (c.cellIndex === 1) hidden = c
        compare(hidden.visible, false)
        compare(window.cellMap[66], [hidden])
        testSupport.sendData(66, "30.0", 30)
        compare(hidden.dataString, "30.0")
        compare(hidden.colorTwo, "#0000ff")
    }

    function test_rulesOnThePage() {
        const warn = { channel: 66, condition: Backend.LESS_THAN, value: 3, colourBackground: "#ff0000",
                       colourHeading: "#ffffff", colourData: "#ffff00", colourMisc: "#000000" }
        const other = { channel: 999, condition: Backend.EQUAL, value: 1, colourBackground: "#00ff00",
                        colourHeading: "#000000", colourData: "#000000", colourMisc: "#000000" }
        testSupport.populateGrid(quarters([{ rules: [other] }, { colourBackground: "#ffffff", rules: [warn] }]))
        const rules = JSON.parse(window.gridModel.get(1).rules)
        compare(rules, [{ channel: 66, condition: 0, value: 3, colourBackground: "#ff0000", colourData: "#ffff00",
                          colourMisc: "#000000", colourHeading: "#ffffff", active: false }])
        compare(Object.keys(rules[0]), ["channel", "condition", "value", "colourBackground", "colourData", "colourMisc", "colourHeading", "active"])
        const depth = cellAt(1)
        testSupport.sendData(66, "2.1", 2.1)
        verify(Qt.colorEqual(depth.color, "#ff0000"))
        compare(depth.colorTwo, "#ffff00")
        testSupport.sendData(66, "3.5", 3.5)
        verify(Qt.colorEqual(depth.color, "#ffffff"))
        // A channel no cell shows still drives rules.
        testSupport.sendData(999, "1", 1)
        verify(Qt.colorEqual(cellAt(0).color, "#00ff00"))
        // A new page removes every rule and registers the page's, inactive.
        testSupport.populateGrid(quarters([{ rules: [other] }]))
        compare(findChild(window.contentItem, "ruleHandler").rules.length, 1)
        compare(findChild(window.contentItem, "ruleHandler").rules[0].active, false)
    }

    // The screens take the values of the channels their cells show and their rules colour by, and
    // nothing else; a channel that comes into view shows the last value it was sent at once.
    function test_onlyTheChannelsInViewReachTheScreens() {
        testSupport.populateGrid(quarters())
        updates.clear()
        testSupport.sendData(999, "1", 1)
        testSupport.sendData(80, "2.0", 2)
        compare(updates.count, 0, "no cell shows them and no rule colours by them")
        testSupport.sendData(65, "7.5", 7.5)
        compare(updates.count, 1)
        compare(cellAt(0).dataString, "7.5")

        const low = { channel: 80, condition: Backend.LESS_THAN, value: 3, colourBackground: "#ff0000",
                      colourHeading: "#ffffff", colourData: "#ffff00", colourMisc: "#000000" }
        testSupport.populateGrid(quarters([{ colourBackground: "#ffffff", rules: [low] }]))
        verify(Qt.colorEqual(cellAt(0).color, "#ff0000"), "the value sent before the rule came colours at once")
        testSupport.sendData(80, "5.0", 5)
        verify(Qt.colorEqual(cellAt(0).color, "#ffffff"), "the rule follows its channel")

        // A page's cells come with the store's newest texts ("OFF": aged): an older value never replaces them.
        testSupport.sendData(100, "1.0", 1)
        testSupport.populateGrid(strip(1))
        compare(cellAt(0).dataString, "OFF")
        testSupport.sendData(100, "1.5", 1.5)
        compare(cellAt(0).dataString, "1.5")
    }

    function test_theMOBPageShowsItsLastValuesAtOnce() {
        testSupport.populateMOB(true, [{ index: 0, channel: 150, heading: "MOB Range", dataString: "0.10", dataVal: 0.1,
                                        x: 0, y: 0, spanX: 12, spanY: 12 }])
        testSupport.populateGrid(quarters())
        testSupport.sendData(150, "0.25", 0.25)
        testSupport.sendData(150, "0.30", 0.3)
        backend.MOB = true
        compare(cellAt(0).channels[0].channel, 150)
        compare(cellAt(0).dataString, "0.30")
        backend.MOB = false
        compare(cellAt(0).channels[0].channel, 65)
        testSupport.sendData(65, "6.1", 6.1)
        compare(cellAt(0).dataString, "6.1")
    }

    function dataTimer(cell) {
        return testSupport.findObject(cell, "dataTimer")
    }

    function dataLabel(cell) {
        return findChild(cell, "dataLabel")
    }

    function test_timeout() {
        testSupport.populateGrid(quarters([{}, { channel: 72, heading: "Variation" }]))
        const speed = cellAt(0)
        compare(dataTimer(speed).interval, 5000)
        compare(dataTimer(speed).running, true)
        compare(dataTimer(cellAt(1)).interval, 25000)
        compare(dataLabel(speed).text, "5.2")
        dataTimer(speed).triggered()
        compare(speed.timedout, true)
        compare(dataLabel(speed).text, "OFF")
        // A reused cell keeps its time-out until its new channel updates it.
        testSupport.populateGrid(quarters([{ channel: 80, dataString: "1.0" }]))
        compare(cellAt(0), speed)
        compare(dataLabel(speed).text, "OFF")
        testSupport.sendData(80, "1.1", 1.1)
        compare(dataLabel(speed).text, "1.1")
        compare(dataTimer(speed).running, true)
    }

    // Each value puts the time-out off by a whole interval: "OFF" shows an interval after the last
    // value, never while values still come.
    function test_timeoutCountsFromTheLastValue() {
        testSupport.populateGrid(quarters())
        const speed = cellAt(0)
        const interval = 200
        dataTimer(speed).interval = interval
        let lastValue = Date.now()
        const early = []
        const watch = () => {
            if (speed.timedout && Date.now() - lastValue < interval * 0.9)
                early.push(Date.now() - lastValue)
        }
        speed.timedoutChanged.connect(watch)
        try {
            // Values paced over twice the interval.
            for (let i = 0; i < 20; ++i) {
                testSupport.sendData(65, "5." + i, 5 + i / 10)
                lastValue = Date.now()
                wait(interval / 10)
            }
            tryVerify(() => speed.timedout, 10000, "the time-out after the last value")
            verify(early.length === 0, `timed out ${early} ms after a value`)
            compare(dataLabel(speed).text, "OFF")
        } finally {
            speed.timedoutChanged.disconnect(watch)
        }
    }

    function test_graphHistoryDuringInit() {
        const points = [{ x: 798, y: 1.5 }, { x: 799, y: 2.5 }]
        let asked = []
        const answer = function(cellIndex) {
            asked.push(cellIndex)
            // As the graph store: the history comes back before the request returns.
            testSupport.emitDataForGraph(66, 900, [{ x: 1, y: 99 }])
            testSupport.emitDataForGraph(66, 300, points)
        }
        backend.requestNewGraph.connect(answer)
        try {
            testSupport.populateGrid(quarters([{}, { type: Backend.GRAPH, graphPeriod: 300 }]))
        } finally {
            backend.requestNewGraph.disconnect(answer)
        }
        // The cell asks again itself when placing it gives its graph a width.
        compare(asked, [1, 1])
        const cell = cellAt(1)
        compare(cell.delegateType, Backend.GRAPH)
        const graph = cell.graph
        const last = graph.pointCount() - 1
        compare(last, Math.trunc(graph.width))
        compare(graph.pointY(last), 2.5)
        compare(graph.pointY(last - 1), 1.5)
        testSupport.emitDataForGraph(66, 900, [{ x: 1, y: 99 }])
        compare(graph.pointY(last), 2.5, "another period is ignored")
    }

    function test_mobPage() {
        testSupport.populateGrid(quarters())
        const pageCells = allCells()
        testSupport.populateMOB(true, [{ index: 0, channel: 200, heading: "MOB Range", x: 0, y: 0, spanX: 12, spanY: 12 }])
        compare(window.mobModelCount, 1)
        compare(window.currentModel, window.gridModel)
        compare(cellAt(0).heading, "Boat Speed")

        backend.MOB = true
        compare(window.currentModel, window.mobModel)
        compare(visibleCells().length, 1)
        compare(cellAt(0).heading, "MOB Range")
        compare(cellAt(0).width, 800)
        verify(pageCells.indexOf(cellAt(0)) < 0, "new cells for the other list")
        compare(window.cellMap[65], undefined)
        compare(window.cellMap[200].length, 1)
        verify(testSupport.findObject(window, "pageNumberTimer").running)

        backend.MOB = false
        compare(cellAt(0).heading, "Boat Speed")
        compare(visibleCells().length, 4)
        compare(window.cellMap[200], undefined)
    }

    function test_mobNotShownKeepsThePage() {
        testSupport.populateGrid(quarters())
        testSupport.populateMOB(false, [{ index: 0, channel: 200, heading: "MOB Range" }])
        const before = allCells()
        backend.MOB = true
        compare(window.currentModel, window.gridModel)
        compare(allCells(), before)
        compare(cellAt(0).heading, "Boat Speed")
        compare(visibleCells().length, 4)
        verify(!testSupport.findObject(window, "pageNumberTimer").running)
    }

    function test_selection() {
        testSupport.populateGrid(quarters())
        backend.cellIndex = 1
        backend.state = Backend.SELECT
        const selected = cellAt(1)
        compare(selected.state, "SELECTED")
        compare(selected.colorContrast, selected.colorTwo)
        compare(selected.colorOne, selected.color.toString())
        compare(cellAt(0).state, "")
        compare(cellAt(0).colorContrast, "transparent")
        waitForRendering(window.contentItem)
        testSupport.saveShot(window, "grid-select")
        backend.state = Backend.DATA
        compare(selected.state, "STANDARD")
        compare(selected.colorContrast, "transparent")
        compare(selected.colorOne, "#000000")
    }

    // The heading band of a cell in window coordinates: the text cell's band or the dial's title box.
    function headingArea(cell) {
        const band = findChild(cell, "cellHeading") || findChild(cell, "titleBox")
        const at = band.mapToItem(window.contentItem, 0, 0)
        return { x: Math.round(at.x), y: Math.round(at.y),
                 width: Math.floor(band.width), height: Math.floor(band.height) }
    }

    function pixelsNear(image, area, colour) {
        const want = Qt.color(colour)
        let n = 0
        for (let y = area.y + 1; y < area.y + area.height - 1; ++y) {
            for (let x = area.x + 1; x < area.x + area.width - 1; ++x) {
                const c = image.pixel(x, y)
                if (Math.abs(c.r - want.r) < 0.1 && Math.abs(c.g - want.g) < 0.1 && Math.abs(c.b - want.b) < 0.1)
                    ++n
            }
        }
        return n
    }

    function test_selectionAcrossAPageChange_data() {
        return [
            { tag: "text cell", before: Backend.TEXT, after: Backend.TEXT },
            { tag: "dial cell", before: Backend.ANALOGUE, after: Backend.ANALOGUE },
            { tag: "text cell replaced by a dial", before: Backend.TEXT, after: Backend.ANALOGUE },
        ]
    }

    // A cell selected on one page, then another page comes on: its cell at the selected place shows
    // the title in its background colour on a band of its data colour, and its own colours afterwards.
    function test_selectionAcrossAPageChange(data) {
        testSupport.populateGrid(quarters([{}, { type: data.before, colourHeading: "#00ff00", colourData: "#ffffff",
                                                 colourBackground: "#000000" }]))
        backend.cellIndex = 1
        backend.state = Backend.SELECT
        compare(cellAt(1).state, "SELECTED")

        testSupport.populateGrid(quarters([{}, { type: data.after, heading: "Depth", colourHeading: "#ffffff",
                                                 colourData: "#ffffff", colourBackground: "#000080" }]))
        const cell = cellAt(1)
        compare(cell.delegateType, data.after)
        compare(cell.state, "SELECTED")
        compare(cell.colorContrast, "#ffffff")
        compare(cell.colorOne, "#000080")
        waitForRendering(window.contentItem)
        testSupport.saveShot(window, "grid-select-after-page-change-" + data.tag.replace(/ /g, "-"))
        const image = grabImage(window.contentItem)
        const band = headingArea(cell)
        verify(band.width > 50 && band.height > 10, JSON.stringify(band))
        verify(pixelsNear(image, band, "#ffffff") > band.width * band.height / 2, "the band in the data colour")
        verify(pixelsNear(image, band, "#000080") > 20, "the title drawn in the background colour")

        // The selection ends: the cell keeps this page's colours, not the ones of the page before.
        backend.state = Backend.DATA
        compare(cell.state, "STANDARD")
        compare(cell.colorOne, "#ffffff")
        compare(cell.colorContrast, "transparent")
        verify(Qt.colorEqual(cell.color, "#000080"))
    }

    function test_edgesAndCorners_data() {
        return [
            { tag: "whole page", x: 0, y: 0, spanX: 12, spanY: 12, margins: [-1, -1, -1, -1], round: [false, false, false, false], radius: 0 },
            { tag: "whole height", x: 4, y: 0, spanX: 4, spanY: 12, margins: [-1, -1, 0, 0], round: [false, false, false, false], radius: 0 },
            { tag: "middle", x: 3, y: 3, spanX: 6, spanY: 6, margins: [0, 0, 0, 0], round: [true, true, true, true], radius: 6 },
            { tag: "top left", x: 0, y: 0, spanX: 6, spanY: 6, margins: [-1, 0, -1, 0], round: [false, false, false, true], radius: 6 },
            { tag: "past the bottom right", x: 8, y: 8, spanX: 6, spanY: 6, margins: [0, -1, 0, -1], round: [true, false, false, false], radius: 6 },
        ]
    }

    // margins: top, bottom, left, right; round: top left, top right, bottom left, bottom right. On
    // screen, a rounded corner shows the border colour just inside the cell's corner, a square one the
    // cell's own.
    function test_edgesAndCorners(data) {
        testSupport.populateGrid([{ index: 0, channel: 65, x: data.x, y: data.y, spanX: data.spanX, spanY: data.spanY,
                                    colourBorder: "#ff0000", colourBackground: "#0000ff", colourHeading: "#0000ff",
                                    colourData: "#0000ff" }])
        const c = cellAt(0)
        const frame = findChild(c, "borderRect")
        compare([frame.anchors.topMargin, frame.anchors.bottomMargin, frame.anchors.leftMargin, frame.anchors.rightMargin], data.margins)
        compare([frame.roundTopLeft, frame.roundTopRight, frame.roundBottomLeft, frame.roundBottomRight], data.round)
        compare(frame.radius, data.radius)

        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        const at = c.mapToItem(window.contentItem, 0, 0)
        // The pixel holding a point just inside the corner: at its tip where both sides lie on the
        // screen's edge (a rounded corner would show the border colour there), else past the border line.
        const sides = [[0, 0], [1, 0], [0, 1], [1, 1]]
        for (let i = 0; i < 4; ++i) {
            const onEdges = data.margins[i < 2 ? 0 : 1] < 0 && data.margins[i % 2 === 0 ? 2 : 3] < 0
            const inside = data.round[i] ? 1 : onEdges ? 0.5 : 3.5
            const x = Math.floor(sides[i][0] ? at.x + c.width - inside : at.x + inside)
            const y = Math.floor(sides[i][1] ? at.y + c.height - inside : at.y + inside)
            if (x < 0 || y < 0 || x >= image.width || y >= image.height)
                continue
            const want = Qt.color(data.round[i] ? "#ff0000" : "#0000ff")
            const got = image.pixel(x, y)
            verify(Math.abs(got.r - want.r) < 0.1 && Math.abs(got.g - want.g) < 0.1 && Math.abs(got.b - want.b) < 0.1,
                   "corner " + i + " at " + x + "," + y + ": " + got + ", not " + want)
        }
    }

    function test_dataMeasure_data() {
        return [
            { tag: "short", text: "1.2", measure: "000.0", lines: 1 },
            { tag: "empty", text: "", measure: "000.0", lines: 1 },
            { tag: "five characters", text: "359.9", measure: "000.0", lines: 1 },
            { tag: "sign and four digits", text: "-1234.5", measure: "-0000.0", lines: 1 },
            { tag: "two lines", text: "N 50 12.345\nW 001 02.500", measure: "N 00 00.000\nW 000 00.000", lines: 4 },
        ]
    }

    function test_dataMeasure(data) {
        testSupport.populateGrid(quarters([{ dataString: data.text }]))
        const label = dataLabel(cellAt(0))
        compare(label.measure, data.measure)
        compare(label.lines, data.lines)
        const area = findChild(cellAt(0), "cellData")
        verify(label.height <= area.height)
        compare(label.width, area.width)
        const other = dataLabel(cellAt(1))
        if (data.text.length <= 5)
            compare(label.height, other.height, "same box whatever the digits")
    }

    function test_twoLineTextIsTaller() {
        testSupport.populateGrid(quarters([{ dataString: "N 50 12.345" }, { dataString: "N 50 12.345\nW 001 02.500" }]))
        verify(dataLabel(cellAt(1)).height > dataLabel(cellAt(0)).height * 1.5)
    }

    function test_headingBand() {
        testSupport.populateGrid(quarters([{ spanY: 2 }, { colourHeading: "#ffffff", colourBackground: "#ffffff" }]))
        const small = cellAt(0)
        compare(small.height, 80)
        compare(small.textRatio, 7)
        compare(findChild(small, "cellHeading").height, 20)
        const hidden = cellAt(1)
        compare(hidden.textRatio, -1)
        const band = findChild(hidden, "cellHeading")
        compare(band.height, 0)
        compare(band.visible, false)
        compare(findChild(hidden, "cellData").height, hidden.height)
        const normal = cellAt(2)
        compare(findChild(normal, "cellHeading").height, 30)
    }

    function test_noTimeoutWhenNotAllowed() {
        testSupport.populateGrid(quarters())
        const c = cellAt(0)
        c.allowTimeout = false
        dataTimer(c).triggered()
        compare(dataLabel(c).text, "5.2")
    }
}
