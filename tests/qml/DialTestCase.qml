import QtQuick
import QtTest
import VYR
import "qrc:/VYR/Dials.js" as Dials

// A test case driving analogue cells through the real main window and page grid, with helpers
// to reach into a cell, wait for its needle and read colours at points of its dial.
TestCase {
    id: dialTest

    property var window: null
    property var grid: null

    function init() {
        backend.MOB = false
        backend.MOB_Show = true
        backend.cellIndex = 0
        backend.state = Backend.DATA
        backend.orientation = Qt.LandscapeOrientation
        backend.darkMode = false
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
        backend.orientation = Qt.LandscapeOrientation
        backend.darkMode = false
    }

    // A cell map for an analogue cell, white on black unless the extra keys say otherwise.
    function dialCell(channel, extra) {
        return Object.assign({
            channel: channel, type: Backend.ANALOGUE, heading: "Heading", dataString: "0", dataVal: 0,
            x: 0, y: 0, spanX: 12, spanY: 12, colourBorder: "#404040", colourBackground: "#000000",
            colourHeading: "#ffffff", colourData: "#ffffff", colourMisc: "#ffffff"
        }, extra || {})
    }

    // Publishes a page of cells; every analogue cell has laid out its title box on return.
    function publish(cells) {
        for (let i = 0; i < cells.length; ++i) {
            if (cells[i].index === undefined)
                cells[i].index = i
        }
        testSupport.populateGrid(cells)
        for (let i = 0; i < cells.length; ++i) {
            const c = cellAt(i)
            if (c && c.delegateType === Backend.ANALOGUE)
                tryVerify(() => part(c, "titleBox").width > 0, 30000, "title box of cell " + i)
        }
    }

    function cellAt(index) {
        for (let i = 0; i < grid.children.length; ++i) {
            const c = grid.children[i]
            if (c.delegateType !== undefined && c.cellIndex === index && c.visible)
                return c
        }
        return null
    }

    function part(cell, name) {
        const found = findChild(cell, name)
        verify(found, name)
        return found
    }

    function faceOf(cell) {
        return part(cell, "analogueLoader").item
    }

    function overlayOf(cell) {
        return part(cell, "pointerLoader").item
    }

    // Sends a value to the cell's channel; returns the angle the needle (or card) moves to.
    function send(cell, text, value) {
        const target = Dials.targetAngle(cell.face, value, faceOf(cell))
        const angle = Dials.isScale(cell.face) ? target : Dials.stepTo(cell.dataAngleOuter / 16, target)
        testSupport.sendData(cell.channel, text, value)
        return angle
    }

    // Waits until the needle (or card) stands at the angle, in degrees.
    function settleAt(cell, degrees, message) {
        tryVerify(() => Math.abs(cell.dataAngleOuter - 16 * degrees) < 1e-6, 30000,
                  (message || "") + " at " + degrees + ", not " + cell.dataAngleOuter / 16)
    }

    // Where a point of the dial, given by angle and radius in R, lies in window coordinates.
    function dialPoint(cell, angle, radius) {
        const dial = part(cell, "dial")
        const r = dial.width / 2
        const a = angle * Math.PI / 180
        return dial.mapToItem(null, r + radius * r * Math.sin(a), r - radius * r * Math.cos(a))
    }

    // A cached face takes what changed with the frame after the change: let one frame pass.
    function nextFrame() {
        window.update()
        waitForRendering(window.contentItem)
    }

    function grab() {
        nextFrame()
        return grabImage(window.contentItem)
    }

    function difference(c, expected) {
        return Math.max(Math.abs(c.r - expected.r), Math.abs(c.g - expected.g), Math.abs(c.b - expected.b))
    }

    // The colour nearest to the expected one in the 3 x 3 patch around a point: thin parts are
    // one or two pixels wide in small cells and may fall between pixel centres.
    function bestNear(image, p, expected) {
        let best = null
        let bestDiff = 2
        for (let dx = -1; dx <= 1; ++dx) {
            for (let dy = -1; dy <= 1; ++dy) {
                const c = image.pixel(Math.floor(p.x) + dx, Math.floor(p.y) + dy)
                const d = difference(c, expected)
                if (d < bestDiff) {
                    best = c
                    bestDiff = d
                }
            }
        }
        return { colour: best, diff: bestDiff }
    }

    function verifyColourAt(image, cell, angle, radius, expected, what, tolerance) {
        const want = Qt.color(expected)
        const found = bestNear(image, dialPoint(cell, angle, radius), want)
        verify(found.diff < (tolerance || 0.3), what + " at " + angle + " degrees, " + radius + " R: want " + expected
               + ", found " + found.colour)
    }

    // Whether any pixel of a box around a dial point (half sizes in R) is near the colour.
    function anyNear(image, cell, angle, radius, halfWidth, halfHeight, expected) {
        const want = Qt.color(expected)
        const centre = dialPoint(cell, angle, radius)
        const r = part(cell, "dial").width / 2
        for (let x = Math.floor(centre.x - halfWidth * r); x <= Math.ceil(centre.x + halfWidth * r); ++x) {
            for (let y = Math.floor(centre.y - halfHeight * r); y <= Math.ceil(centre.y + halfHeight * r); ++y) {
                if (difference(image.pixel(x, y), want) < 0.25)
                    return true
            }
        }
        return false
    }

    function shot(name) {
        nextFrame()
        verify(testSupport.saveShot(window, name + (Qt.platform.pluginName === "offscreen" ? "" : "-gl")))
    }
}
