import QtQuick
import QtTest
import VYR
import "qrc:/VYR/Dials.js" as Dials

DialTestCase {
    id: testCase
    name: "AnalogueCell"
    when: windowShown

    TextMetrics {
        id: measure
    }

    function test_faceChoice_data() {
        return [
            { tag: "heading", channel: 73, override: Backend.NONE, type: "Compass" },
            { tag: "course over ground true", channel: 233, override: Backend.NONE, type: "Compass" },
            { tag: "course over ground magnetic", channel: 234, override: Backend.NONE, type: "Compass" },
            { tag: "heading before the rudder override", channel: 73, override: Backend.RUDDER, type: "Compass" },
            { tag: "rudder under the heading override", channel: 11, override: Backend.HEADING, type: "Compass" },
            { tag: "apparent wind angle", channel: 81, override: Backend.NONE, type: "AWA" },
            { tag: "true wind angle", channel: 89, override: Backend.NONE, type: "TWA" },
            { tag: "true wind direction", channel: 109, override: Backend.NONE, type: "TWD" },
            { tag: "rudder", channel: 11, override: Backend.NONE, type: "Rudder" },
            { tag: "true wind speed", channel: 85, override: Backend.NONE, type: "TWS" },
            { tag: "true wind speed in m/s", channel: 86, override: Backend.NONE, type: "TWS" },
            { tag: "apparent wind speed", channel: 77, override: Backend.NONE, type: "AWS" },
            { tag: "apparent wind speed in m/s", channel: 79, override: Backend.NONE, type: "AWS" },
            { tag: "boat speed", channel: 65, override: Backend.NONE, type: "BSP" },
            { tag: "boat speed under the speed override", channel: 65, override: Backend.SPEED, type: "TWS" },
            { tag: "apparent wind speed under the speed override", channel: 77, override: Backend.SPEED, type: "TWS" },
            { tag: "depth", channel: 193, override: Backend.NONE, type: "Depth" },
            { tag: "depth in fathoms", channel: 195, override: Backend.NONE, type: "Depth" },
            { tag: "depth override", channel: 100, override: Backend.DEPTH, type: "Depth" },
            { tag: "engine speed instance 0", channel: 0x0A00, override: Backend.NONE, type: "RPM" },
            { tag: "engine speed instance 1", channel: 0x0A20, override: Backend.NONE, type: "RPM" },
            { tag: "engine speed instance 7", channel: 0x0AE0, override: Backend.NONE, type: "RPM" },
            { tag: "engine oil pressure", channel: 0x0A21, override: Backend.NONE, type: "Clock" },
            { tag: "engine oil pressure under the rpm override", channel: 0x0A21, override: Backend.RPM, type: "RPM" },
            { tag: "no face of its own", channel: 100, override: Backend.NONE, type: "Clock" },
            { tag: "propeller override", channel: 100, override: Backend.PROP, type: "Prop" },
            { tag: "propeller override after the channel's own face", channel: 65, override: Backend.PROP, type: "BSP" },
            { tag: "clock override names no face", channel: 65, override: Backend.CLOCK, type: "BSP" },
        ]
    }

    function test_faceChoice(data) {
        publish([dialCell(data.channel, { analogueOverride: data.override })])
        const face = faceOf(cellAt(0))
        verify(face)
        verify(String(face).startsWith(data.type + "_QMLTYPE"), String(face))
        verify(String(overlayOf(cellAt(0))).startsWith(data.type === "Compass" ? "Vessel" : "Pointer"))
        compare(face.colourBackground, Qt.color("black"))
        compare(face.colourData, Qt.color("white"))
    }

    function test_compassNeedsASingleChannel() {
        compare(Dials.faceFor(73, "", 1), "compass")
        compare(Dials.faceFor(73, "", 2), "clock")
        compare(Dials.faceFor(233, "", 2), "clock")
        compare(Dials.faceFor(73, "compass", 2), "compass")
    }

    // Values after the seeded one animate; each row ends where the needle or card must stand.
    function test_angles_data() {
        return [
            { tag: "compass 350 then 10 turns back 20", channel: 73, values: [350, 10], angles: [10, -10], turn: -1 },
            { tag: "compass 0 from a card at 0 stays", channel: 73, values: [360, 0], angles: [0, 0], turn: 0 },
            { tag: "apparent wind 170 then -170 through the stern", channel: 81, values: [170, -170], angles: [170, 190], turn: 1 },
            { tag: "half turn goes anticlockwise", channel: 81, values: [0, 180], angles: [0, -180], turn: -1 },
            { tag: "needle 0 120 240 0 turns clockwise to 360", channel: 100, values: [0, 120, 240, 0], angles: [0, 120, 240, 360], turn: 1 },
            { tag: "no stops on a wind angle", channel: 81, values: [0, 3600.5], angles: [0, 0.5], turn: 1 },
            { tag: "depth 0", channel: 193, values: [0], angles: [-120] },
            { tag: "depth 5", channel: 193, values: [5], angles: [-60] },
            { tag: "depth 10", channel: 193, values: [10], angles: [0] },
            { tag: "depth 50", channel: 193, values: [50], angles: [160 / 3] },
            { tag: "depth 100", channel: 193, values: [100], angles: [120] },
            { tag: "depth 150 stops at 110", channel: 193, values: [150], angles: [400 / 3] },
            { tag: "depth 1e9 stops at 110", channel: 193, values: [1e9], angles: [400 / 3] },
            { tag: "depth -3 stops at 0", channel: 193, values: [-3], angles: [-120] },
            { tag: "rudder -50 stops at -41", channel: 11, values: [-50], angles: [303] },
            { tag: "rudder 50 stops at 41", channel: 11, values: [50], angles: [57] },
            { tag: "rudder swings along its scale", channel: 11, values: [-40, 40], angles: [300, 60], turn: -1 },
            { tag: "apparent wind speed 60 stops at 55", channel: 77, values: [60], angles: [144] },
            { tag: "boat speed 20 stops at 16", channel: 65, values: [20], angles: [136] },
            { tag: "scale needle never takes the short way", channel: 77, values: [0, 55], angles: [-120, 144], turn: 1 },
            { tag: "propeller -35 to 95 the short way", channel: 100, override: Backend.PROP, values: [-35, 95], angles: [-70, -170], turn: -1 },
        ]
    }

    function test_angles(data) {
        publish([dialCell(data.channel, { analogueOverride: data.override || 0, dataString: String(data.values[0]), dataVal: data.values[0] })])
        const cell = cellAt(0)
        compare(cell.dataAngleOuter / 16, data.angles[0], "the seeded value is shown at once")
        for (let i = 1; i < data.values.length; ++i) {
            const from = cell.dataAngleOuter
            let wrong = 0
            const watch = () => {
                // Every step of the move goes the one way.
                if ((cell.dataAngleOuter - from) * data.turn < -1e-9)
                    ++wrong
            }
            cell.dataAngleOuterChanged.connect(watch)
            testSupport.sendData(data.channel, String(data.values[i]), data.values[i])
            settleAt(cell, data.angles[i], "value " + data.values[i])
            cell.dataAngleOuterChanged.disconnect(watch)
            compare(wrong, 0, "turned the wrong way")
        }
    }

    function test_animation() {
        publish([dialCell(81, { dataString: "10", dataVal: 10 })])
        const cell = cellAt(0)
        compare(cell.dataAngleOuter, 160)
        compare(cell.animate, true)
        testSupport.sendData(81, "50", 50)
        verify(cell.dataAngleOuter < 800, "the first update after the build animates")
        settleAt(cell, 50)
        // A rebuild jumps to the seeded value again.
        testSupport.populateGrid([dialCell(81, { index: 0, dataString: "90", dataVal: 90 })])
        compare(cell.dataAngleOuter, 16 * 90)
    }

    function test_badInput_data() {
        return [
            { tag: "dashes", text: "----", value: 0 },
            { tag: "off", text: "OFF", value: 0 },
            { tag: "empty", text: "", value: 0 },
            { tag: "nan text", text: "nan", value: NaN },
            { tag: "digits with a value that is no number", text: "12.0", value: NaN },
            { tag: "digits with an infinite value", text: "12.0", value: Infinity },
        ]
    }

    function test_badInput(data) {
        publish([dialCell(77, { dataString: "10", dataVal: 10 })])
        const cell = cellAt(0)
        const angle = cell.dataAngleOuter
        part(cell, "dataTimer").triggered()
        compare(cell.timedout, true)
        testSupport.sendData(77, data.text, data.value)
        compare(cell.dataString, data.text)
        compare(cell.dataAngleOuter, angle)
        compare(cell.timedout, true, "the time-out is not restarted")
        testSupport.sendData(77, "20", 20)
        compare(cell.timedout, false)
        settleAt(cell, -120 + 4.8 * 20, "the needle follows the next good value")
    }

    function test_updateOfAnotherChannelOnlyChangesTheText() {
        publish([dialCell(77, { dataString: "10", dataVal: 10 })])
        const cell = cellAt(0)
        part(cell, "dataTimer").triggered()
        cell.dataStruct.channel = 78
        cell.dataStruct.dataText = "30"
        cell.dataStruct.dataVal = 30
        cell.dataStructUpdated()
        compare(cell.dataString, "30")
        compare(cell.dataAngleOuter, 16 * (-120 + 48))
        compare(cell.timedout, true)
    }

    function test_timeout_data() {
        return [
            { tag: "needle", channel: 77, hidden: "outerPointer", shown: "outerDial" },
            { tag: "compass card", channel: 73, hidden: "outerDial", shown: "outerPointer" },
        ]
    }

    function test_timeout(data) {
        publish([dialCell(data.channel, { dataString: "12.0", dataVal: 12 })])
        const cell = cellAt(0)
        const label = part(cell, "dataLabel")
        compare(label.text, "12.0")
        compare(part(cell, data.hidden).visible, true)
        testSupport.sendData(data.channel, "----", 0)
        part(cell, "dataTimer").triggered()
        compare(label.text, "OFF")
        compare(part(cell, data.hidden).visible, false)
        compare(part(cell, data.shown).visible, true)
        testSupport.sendData(data.channel, "----", 0)
        compare(label.text, "OFF", "a text without digits does not bring the dial back")
        testSupport.sendData(data.channel, "13.0", 13)
        compare(label.text, "13.0")
        compare(part(cell, data.hidden).visible, true)
    }

    function test_headingChange() {
        publish([dialCell(73, { heading: "Heading T", dataString: "100", dataVal: 100 })])
        const cell = cellAt(0)
        testSupport.sendData(73, "120", 120)
        const title = part(cell, "titleLabel")
        compare(title.text, "HDG  T")
        part(cell, "dataTimer").triggered()
        backend.headingUpdate(73, "Heading M")
        compare(title.text, "HDG  M")
        compare(cell.timedout, false, "the last text holds a digit: the time-out restarts")
        settleAt(cell, -120, "the target stays")
        testSupport.sendData(73, "----", 0)
        part(cell, "dataTimer").triggered()
        backend.headingUpdate(73, "Heading T")
        compare(cell.timedout, true)
        compare(cell.dataAngleOuter, 16 * -120)
    }

    function test_titles_data() {
        return [
            { tag: "heading", channel: 73, heading: "Heading °M", title: "HDG °M" },
            { tag: "heading of one character", channel: 73, heading: "M", title: "HDG M" },
            { tag: "apparent wind angle", channel: 81, heading: "x", title: "AWA   " },
            { tag: "true wind angle", channel: 89, heading: "x", title: "TWA   " },
            { tag: "true wind direction", channel: 109, heading: "TWD °T", title: "TWD °T" },
            { tag: "rudder", channel: 11, heading: "x", title: "RUDDER" },
            { tag: "true wind speed", channel: 85, heading: "x", title: "TWS KT" },
            { tag: "true wind speed m/s", channel: 86, heading: "x", title: "TWS MS" },
            { tag: "apparent wind speed", channel: 77, heading: "x", title: "AWS KT" },
            { tag: "apparent wind speed m/s", channel: 79, heading: "x", title: "AWS MS" },
            { tag: "boat speed", channel: 65, heading: "x", title: "BSP KT" },
            { tag: "course true", channel: 233, heading: "x", title: "COG \u00b0T" },
            { tag: "course magnetic", channel: 234, heading: "x", title: "COG \u00b0M" },
            { tag: "depth metres", channel: 193, heading: "x", title: "DPTH M" },
            { tag: "depth feet", channel: 194, heading: "x", title: "DPTH f" },
            { tag: "depth fathoms", channel: 195, heading: "x", title: "DPTH F" },
            { tag: "engine speed, port", channel: 0x0A20, heading: "P RPM", title: "RPM P " },
            { tag: "engine speed, no label", channel: 0x0A00, heading: "Engine", title: "RPM   " },
            { tag: "oil pressure, numbered", channel: 0x0A21, heading: "2 Oil", title: "ENG 2 " },
            { tag: "oil temperature", channel: 0x0A02, heading: "S Oil", title: "ENG S " },
            { tag: "coolant", channel: 0x0A43, heading: "S Coolant", title: "CLNT S" },
            { tag: "coolant pressure", channel: 0x0A04, heading: "1", title: "CLNT 1" },
            { tag: "transmission", channel: 0x0A05, heading: "P", title: "TRAN P" },
            { tag: "transmission temperature", channel: 0x0A06, heading: "x", title: "TRAN  " },
            { tag: "fuel", channel: 0x0A07, heading: "3", title: "FUEL 3" },
            { tag: "load", channel: 0x0A0A, heading: "S", title: "LOAD S" },
            { tag: "exhaust", channel: 0x0AEE, heading: "7", title: "XHST 7" },
            { tag: "any other", channel: 100, heading: "Battery Voltage", title: "Batter" },
            { tag: "any other, short heading", channel: 100, heading: "Ab", title: "Ab" },
        ]
    }

    function test_titles(data) {
        publish([dialCell(data.channel, { heading: data.heading })])
        compare(part(cellAt(0), "titleLabel").text, data.title)
    }

    // The title box's corner lies on the dial: the smaller root of the corner line meeting the circle.
    function test_titleBox_data() {
        return [
            { tag: "landscape quarter", spanX: 6, spanY: 6, text: "5.2" },
            { tag: "square", spanX: 6, spanY: 10, text: "5.2" },
            { tag: "long text measured by its shape", spanX: 6, spanY: 6, text: "  1234.5" },
            { tag: "tall narrow cell, band above", spanX: 1, spanY: 12, text: "5.2" },
            { tag: "wide low cell, band beside", spanX: 12, spanY: 1, text: "5.2" },
        ]
    }

    function test_titleBox(data) {
        publish([dialCell(65, { spanX: data.spanX, spanY: data.spanY, dataString: data.text, dataVal: 5 })])
        const cell = cellAt(0)
        measure.text = data.text.length > 5 ? data.text.replace(/[0-9]/g, "0") : "000.0"
        const aspect = measure.tightBoundingRect.height / measure.tightBoundingRect.width
        const w = cell.width
        const h = cell.height
        const r = (Math.min(w, h) - 4) / 2
        // Solve |(x, aspect x) - (w / 2, h / 2)| = r for the smaller x.
        const a = aspect * aspect + 1
        const b = -w - aspect * h
        const c = (w * w + h * h) / 4 - r * r
        let width = (-b - Math.sqrt(b * b - 4 * a * c)) / (2 * a)
        if (isNaN(width)) {
            const maxWidth = h > w ? w : w / 2 - r
            const maxHeight = h > w ? h / 2 - r : h
            width = maxWidth * aspect > maxHeight ? maxHeight / aspect : maxWidth
            verify(data.tag.indexOf("band") >= 0, "the corner line meets the dial")
        } else {
            const corner = Qt.point(width - w / 2, aspect * width - h / 2)
            fuzzyCompare(Math.hypot(corner.x, corner.y), r, 1e-6, "corner on the circle")
        }
        const box = part(cell, "titleBox")
        fuzzyCompare(box.width, width, 1e-6)
        fuzzyCompare(box.height, aspect * width, 1e-6)
        compare(box.x, 0)
        compare(box.y, 0)
    }

    function test_titleBoxKeptOnValuesAndResize() {
        publish([dialCell(65, { spanX: 6, spanY: 6, dataString: "5.2", dataVal: 5.2 })])
        const cell = cellAt(0)
        const box = part(cell, "titleBox")
        const width = box.width
        testSupport.sendData(65, "12345.67", 12)
        wait(0)
        compare(box.width, width, "no layout per value")
        backend.orientation = Qt.PortraitOrientation
        tryCompare(cell, "width", 240, 30000)
        compare(box.width, width, "a resize keeps the title box")
        const dial = part(cell, "dial")
        compare(dial.width, 236)
        compare(dial.x + dial.width / 2, cell.width / 2)
        compare(part(cell, "textBox").width, 0.6 * 236, "the scale dial's value box follows the dial")
    }

    function test_valueBox_data() {
        return [
            { tag: "scale dial", channel: 77, text: " 12.5", shown: "12.5", scale: true, lift: 0.1 },
            { tag: "rudder", channel: 11, text: " -5", shown: "-5", scale: true, lift: 0.7 },
            { tag: "direction dial", channel: 81, text: "  45", shown: "  45", scale: false },
            { tag: "compass", channel: 73, text: " 271", shown: " 271", scale: false },
        ]
    }

    function test_valueBox(data) {
        publish([dialCell(data.channel, { spanX: 6, spanY: 6, dataString: data.text, dataVal: 5 })])
        const cell = cellAt(0)
        const box = part(cell, "textBox")
        const title = part(cell, "titleBox")
        const dial = part(cell, "dial")
        compare(part(cell, "dataLabel").text, data.shown)
        compare(box.dialPosition, data.scale)
        if (data.scale) {
            fuzzyCompare(box.width, 0.6 * dial.width, 1e-9)
            fuzzyCompare(box.height, box.width * title.aspect, 1e-9)
            fuzzyCompare(box.x + box.width / 2, dial.x + dial.width / 2, 1e-9)
            fuzzyCompare(dial.y + dial.height - (box.y + box.height), data.lift * dial.height, 1e-9)
        } else {
            compare(box.width, title.width)
            compare(box.height, title.height)
            compare(box.x, 0)
            fuzzyCompare(box.y + box.height, cell.height, 1e-9)
        }
    }

    function test_oneFaceAcrossUpdatesAndRebuilds() {
        const page = [dialCell(77, { dataString: "1", dataVal: 1 })]
        publish(page)
        const cell = cellAt(0)
        const loader = part(cell, "analogueLoader")
        const face = loader.item
        const made = Qt.createQmlObject("import QtTest; SignalSpy { signalName: \"loaded\" }", testCase)
        made.target = loader
        const overlays = Qt.createQmlObject("import QtTest; SignalSpy { signalName: \"loaded\" }", testCase)
        overlays.target = part(cell, "pointerLoader")
        for (let i = 0; i < 100; ++i)
            testSupport.sendData(77, String(i % 50), i % 50)
        for (let i = 0; i < 3; ++i)
            publish([dialCell(77, { dataString: "1", dataVal: 1 })])
        compare(made.count, 0)
        compare(loader.item, face)
        compare(overlays.count, 3, "the overlay is made again at each rebuild")
        publish([dialCell(65, { dataString: "1", dataVal: 1 })])
        compare(made.count, 1, "another channel picks another face")
        verify(String(loader.item).startsWith("BSP"))
        publish([dialCell(65, { dataString: "1", dataVal: 1, analogueOverride: Backend.SPEED })])
        compare(made.count, 2, "so does an override")
        verify(String(loader.item).startsWith("TWS"))
        made.destroy()
        overlays.destroy()
    }

    function test_needleFollowsTheMiscColour() {
        publish([dialCell(77, { colourBackground: "#ffffff", colourData: "#102030", colourMisc: "#ff00ff" })])
        const cell = cellAt(0)
        compare(faceOf(cell).colourBackground, Qt.color("black"))
        compare(faceOf(cell).colourData, Qt.color("white"))
        compare(overlayOf(cell).pointerColour, Qt.color("#ff00ff"))
        cell.colorThree = "#00ff00"
        compare(overlayOf(cell).pointerColour, Qt.color("#00ff00"))
    }

    function test_ruleRecoloursTheNeedle() {
        const rule = { channel: 77, condition: Backend.GREATER_THAN, value: 30, colourBackground: "#000000",
                       colourHeading: "#ffffff", colourData: "#ffffff", colourMisc: "#ff0000" }
        publish([dialCell(77, { colourMisc: "#ffffff", rules: [rule] })])
        const cell = cellAt(0)
        testSupport.sendData(77, "35", 35)
        compare(overlayOf(cell).pointerColour, Qt.color("#ff0000"))
    }

    function test_mathWithoutAFace() {
        compare(Dials.targetAngle("aws", 70, null), 70, "no face: no stops, the value is the angle")
        compare(Dials.targetAngle("compass", 30, null), 330)
        compare(Dials.targetAngle("depth", 1000, null), 400 / 3)
        compare(Dials.stepTo(10, 350), -10)
        compare(Dials.stepTo(-10, 170), -190)
        compare(Dials.stepTo(720, 0), 720)
        compare(Dials.measureText("12.5"), "000.0")
        compare(Dials.measureText(" 1234.5"), " 0000.0")
    }

    // Six cells, three scale and three direction dials, in the built-in day and night colours and
    // on a light cell, whose colour shows around the dials.
    function test_pictures_data() {
        const themes = {
            day: { dark: false, colours: { colourBorder: "#303030", colourBackground: "#000000", colourHeading: "#ffffff",
                                           colourData: "#ffffff", colourMisc: "#ff0000" } },
            night: { dark: true, colours: { colourBorder: "#303030", colourBackground: "#000000", colourHeading: "#ff0000",
                                            colourData: "#ff0000", colourMisc: "#ff0000" } },
            light: { dark: false, colours: { colourBorder: "#a0a0a0", colourBackground: "#ffffff", colourHeading: "#000000",
                                             colourData: "#4080ff", colourMisc: "#ffb000" } },
        }
        const rows = []
        for (const theme of ["day", "night", "light"]) {
            rows.push({ tag: theme + " landscape", orientation: Qt.LandscapeOrientation, theme: themes[theme] })
            rows.push({ tag: theme + " portrait", orientation: Qt.PortraitOrientation, theme: themes[theme] })
        }
        return rows
    }

    function test_pictures(data) {
        backend.orientation = data.orientation
        backend.darkMode = data.theme.dark
        const portrait = data.orientation === Qt.PortraitOrientation
        const place = portrait
            ? [[0, 0, 6, 4], [6, 0, 6, 4], [0, 4, 6, 4], [6, 4, 6, 4], [0, 8, 6, 4], [6, 8, 6, 4]]
            : [[0, 0, 4, 6], [4, 0, 4, 6], [8, 0, 4, 6], [0, 6, 4, 6], [4, 6, 4, 6], [8, 6, 4, 6]]
        const cells = [[77, "AWS", " 12.4", 12.4], [65, "BSP", "6.85", 6.85], [193, "Depth", "  23.7", 23.7],
                       [81, "AWA", " -42", -42], [73, "Heading \u00b0M", " 271", 271], [109, "TWD \u00b0T", " 205", 205]]
        publish(cells.map((c, i) => dialCell(c[0], Object.assign({ heading: c[1], dataString: c[2], dataVal: c[3],
            x: place[i][0], y: place[i][1], spanX: place[i][2], spanY: place[i][3] }, data.theme.colours))))
        const name = "analogue-" + data.tag.replace(" ", "-")
        shot(name)
        testSupport.sendData(77, " 31.0", 31)
        testSupport.sendData(65, "15.20", 15.2)
        testSupport.sendData(193, "   3.1", 3.1)
        testSupport.sendData(81, " 135", 135)
        testSupport.sendData(73, " 012", 12)
        testSupport.sendData(109, "----", 0)
        settleAt(cellAt(4), -12)
        settleAt(cellAt(3), 135)
        shot(name + "-moved")
    }
}
