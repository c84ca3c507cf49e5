import QtQuick
import QtTest
import VYR

// The test view: key circles, the link's traffic and offset, never turned.
TestCase {
    id: testCase
    name: "TestPage"
    when: windowShown

    property var window: null

    function init() {
        backend.orientation = Qt.LandscapeOrientation
        backend.state = Backend.DATA
        backend.keylock = false
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        init()
    }

    function make() {
        window = testSupport.createWithContext("qrc:/VYR/Main.qml", {})
        verify(window)
        tryCompare(window, "visible", true, 30000)
        return window
    }

    function item(name) {
        const found = findChild(window.contentItem, name)
        verify(found, name)
        return found
    }

    function windowBox(target) {
        return target.mapToItem(window.contentItem, 0, 0, target.width, target.height)
    }

    function test_geometry_data() {
        return [
            { tag: "landscape", orientation: 2 },
            { tag: "portrait", orientation: 1 },
            { tag: "inverted portrait", orientation: 4 },
        ]
    }

    function test_geometry(data) {
        backend.orientation = data.orientation
        make()
        backend.state = Backend.TEST
        const page = item("testPage")
        compare(page.visible, true)
        const box = windowBox(page)
        compare([box.x, box.y, box.width, box.height], [0, 0, 800, 480])
        verify(Qt.colorEqual(page.color, "black"))
        const offset = windowBox(item("vyrOffset"))
        compare([offset.x, offset.y, offset.width, offset.height], [700, 0, 100, 10])
        compare(item("vyrOffset").font.pixelSize, 12)
        compare(item("vyrOffset").textFormat, Text.RichText)
        compare(item("vyrOffset").horizontalAlignment, Text.AlignRight)
        const column = windowBox(item("testLayout"))
        compare([column.x, column.width, column.height], [750, 50, 480])
        const keyTops = [20, 115, 210, 305, 400]
        for (let n = 1; n <= 5; ++n) {
            const circle = item("test" + n)
            compare(circle.width, 50)
            compare(circle.height, 50)
            const centre = circle.mapToItem(window.contentItem, 25, 25)
            compare(centre.x, 775)
            compare(centre.y, keyTops[n - 1] + 35, "level with key " + (n - 1))
            compare(circle.border.width, 3)
            verify(Qt.colorEqual(circle.border.color, "white"))
            verify(Qt.colorEqual(circle.color, "transparent"))
        }
        const traffic = windowBox(item("picDebug"))
        compare([traffic.x, traffic.y, traffic.width, traffic.height], [0, 0, 80, 480])
        compare(item("picDebug").font.pixelSize, 8)
        compare(item("picDebug").verticalAlignment, Text.AlignBottom)
        compare(item("picDebug").clip, false)
    }

    function test_circlesLastTheWindowsLife() {
        make()
        backend.state = Backend.TEST
        backend.keylock = true
        backend.buttonPress(1)
        backend.buttonPress(3)
        compare(item("test2").toggle, true, "locked presses still flip")
        verify(Qt.colorEqual(item("test2").color, "red"))
        verify(Qt.colorEqual(item("test2").border.color, "red"))
        backend.state = Backend.DATA
        backend.buttonPress(1)
        compare(item("test2").toggle, true, "presses elsewhere leave the circles")
        backend.state = Backend.TEST
        compare(item("test2").toggle, true)
        compare(item("test4").toggle, true)
        compare(item("test1").toggle, false)
    }

    readonly property string indent: "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"

    function red(text) { return "<font color='red'>" + text + "</font><br>" }
    function green(text) { return "<font color='green'>" + text + "</font><br>" }

    function test_updateLines_data() {
        const lines = []
        lines.push("[TX] first")
        lines.push("[RX] start")
        for (let i = 0; i < 128; ++i)
            lines.push("part " + i)
        let cut = ""
        for (let i = 28; i < 128; ++i)
            cut += red(indent + "part " + i)
        return [
            { tag: "empty", raw: "", markup: red(indent) },
            { tag: "sent then continued", raw: "[TX] KEYS?\nsecond", markup: red("[TX] KEYS?") + red(indent + "second") },
            { tag: "received then continued", raw: "[RX] OK\nsecond", markup: green("[RX] OK") + green(indent + "second") },
            { tag: "prefix alone", raw: "[TX]", markup: red("[TX]") },
            { tag: "lower-case prefix", raw: "[RX] a\n[tx] b", markup: green("[RX] a") + green(indent + "[tx] b") },
            { tag: "prefix after a space", raw: " [RX] a", markup: red(indent + " [RX] a") },
            { tag: "final line feed", raw: "[RX] a\n", markup: green("[RX] a") + green(indent) },
            { tag: "newest 100, cut inside a message", raw: lines.join("\n"), markup: cut },
            { tag: "markup shown as sent", raw: "[RX] <img src=x>\n[TX] a&b<c>", markup: green("[RX] &lt;img src=x&gt;") + red("[TX] a&amp;b&lt;c&gt;") },
        ]
    }

    function test_updateLines(data) {
        make()
        backend.testPageText(data.raw, "")
        compare(item("picDebug").text, data.markup)
    }

    function test_offset_data() {
        return [
            { tag: "offset line", offset: "OFFSET 12 -3", text: "OFFSET 12 -3" },
            { tag: "empty", offset: "", text: "" },
            { tag: "markup", offset: "OFFSET <b>&", text: "OFFSET &lt;b&gt;&amp;" },
        ]
    }

    function test_offset(data) {
        make()
        backend.testPageText("[RX] x", "OFFSET 1")
        backend.testPageText("[RX] x", data.offset)
        compare(item("vyrOffset").text, data.text)
    }

    function test_shownAsSent() {
        make()
        backend.state = Backend.TEST
        backend.testPageText("[RX] <img src=x>\n[TX] a&b<c>", "OFFSET <ACK>")
        waitForRendering(window.contentItem)
        verify(item("picDebug").contentHeight > 0)
        compare(item("vyrOffset").text.indexOf("<ACK>"), -1)
        verify(item("vyrOffset").contentWidth > 30, "the angle brackets are drawn, not swallowed")
    }

    function test_pictures_data() {
        return [ { tag: "landscape", orientation: 2 }, { tag: "portrait", orientation: 1 } ]
    }

    function test_pictures(data) {
        backend.orientation = data.orientation
        make()
        backend.state = Backend.TEST
        backend.buttonPress(0)
        backend.buttonPress(3)
        const lines = []
        for (let i = 0; i < 12; ++i) {
            lines.push("[TX] $PKEY," + i)
            lines.push("[RX] KEY " + i + " OK")
            if (i % 4 === 0)
                lines.push("second line " + i)
        }
        backend.testPageText(lines.join("\n"), "OFFSET -12 34 5")
        waitForRendering(window.contentItem)
        testSupport.saveShot(window, "testpage-" + data.tag)
    }
}
