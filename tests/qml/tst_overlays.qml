import QtQuick
import QtTest
import VYR

// Page number, screensaver, alarm dialog and warning strip over the page.
TestCase {
    id: testCase
    name: "Overlays"
    when: windowShown

    property var window: null
    property string pictures: ""

    function initTestCase() {
        pictures = testSupport.shotDirectory() + "/overlay-pictures"
    }

    function init() {
        backend.orientation = Qt.LandscapeOrientation
        backend.state = Backend.DATA
        backend.MOB = false
        backend.MOB_Show = true
        backend.warning = false
        backend.warningTitle = ""
        backend.darkMode = false
        backend.changePage(0)
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        testSupport.stopDataStore()
        init()
    }

    function make() {
        window = testSupport.createWithContext("qrc:/VYR/Main.qml", {})
        verify(window)
        tryCompare(window, "visible", true, 30000)
        return window
    }

    function item(name, root) {
        const found = findChild(root || window.contentItem, name)
        verify(found, name)
        return found
    }

    function object(name) {
        const found = testSupport.findObject(window, name)
        verify(found, name)
        return found
    }

    function sceneBox(target) {
        return target.mapToItem(item("sceneItem"), 0, 0, target.width, target.height)
    }

    function shot(name) {
        waitForRendering(window.contentItem)
        testSupport.saveShot(window, name)
    }

    function page(channel, heading, text, value) {
        return [
            { channel: channel, heading: heading, dataString: text, dataVal: value, x: 0, y: 0, spanX: 6, spanY: 12,
              colourBackground: "#003366", colourHeading: "#ffffff", colourData: "#ffff00", colourBorder: "#000000" },
            { channel: 66, heading: "Depth", dataString: "12.4", dataVal: 12.4, x: 6, y: 0, spanX: 6, spanY: 6 },
            { channel: 67, heading: "Heading", dataString: "271", dataVal: 271, x: 6, y: 6, spanX: 6, spanY: 6 },
        ]
    }

    // ---- page number ----

    function test_pageNumberText_data() {
        return [
            { tag: "first page", page: 0, mob: false, mobShow: true, text: "1" },
            { tag: "page 8", page: 7, mob: false, mobShow: true, text: "8" },
            { tag: "MOB page", page: 2, mob: true, mobShow: true, text: "MOB" },
            { tag: "MOB page not shown", page: 2, mob: true, mobShow: false, text: "3" },
        ]
    }

    function test_pageNumberText(data) {
        make()
        const box = item("pageNumberBox")
        compare(box.visible, false)
        backend.changePage(data.page + 1)
        backend.changePage(data.page)
        backend.MOB_Show = data.mobShow
        backend.MOB = data.mob
        compare(box.visible, true)
        const text = item("pageNumber")
        compare(text.text, data.text)
        compare(text.font.pointSize, 30)
        compare(box.width, Math.max(60, text.width + 10))
        verify(box.width >= 60)
        if (data.text === "MOB")
            verify(box.width > 60, "a wide text widens the box")
        compare(box.height, 60)
        const at = sceneBox(box)
        compare(at.x, 10)
        compare(at.y + at.height, 470)
        shot("overlay-pagenumber-" + data.text)
    }

    function test_secondChangeKeepsTheBoxUp() {
        make()
        const box = item("pageNumberBox")
        const timer = object("pageNumberTimer")
        compare(timer.repeat, false)
        // A restart of the running timer hides and shows the box again at once.
        let hiddenAt = 0
        box.visibleChanged.connect(() => { hiddenAt = box.visible ? 0 : Date.now() })
        // The box hides a full period after the second change, never sooner (timers may fire a
        // frame early); a machine so slow that the first period runs out before the second change
        // proves nothing, and the case runs again with a longer period.
        for (let period = 1000; ; period *= 4) {
            verify(period <= 64000, "the page changes never came within a period")
            timer.interval = period
            backend.changePage(0)
            tryCompare(box, "visible", false, period + 30000)
            backend.changePage(1)
            const first = Date.now()
            compare(box.visible, true)
            wait(period / 2)
            const stillShown = box.visible
            backend.changePage(2)
            const second = Date.now()
            compare(box.visible, true, "shown by the second change")
            if (!stillShown || second - first > period * 0.8)
                continue
            tryCompare(box, "visible", false, period + 30000)
            verify(hiddenAt - second >= period * 0.9,
                   "restarted by the second change: hidden " + (hiddenAt - second) + " ms after it, the period is " + period)
            break
        }
    }

    // ---- screensaver ----

    function test_toggleSplashInEveryState_data() {
        return [
            { tag: "DATA", state: Backend.DATA },
            { tag: "MENU", state: Backend.MENU },
            { tag: "ALARM", state: Backend.ALARM },
            { tag: "TEST", state: Backend.TEST },
        ]
    }

    function test_toggleSplashInEveryState(data) {
        make()
        backend.state = data.state
        const saver = item("screensaver")
        compare(saver.visible, false)
        backend.toggleSplash(true)
        compare(saver.visible, true)
        backend.toggleSplash(false)
        compare(saver.visible, false)
    }

    // Logo pixels in the middle of the window, where the logo lies in either orientation.
    function logoPixels(grab, colour) {
        let drawn = 0
        for (let y = 200; y < 280; y += 10) {
            for (let x = 360; x < 440; x += 10) {
                if (!Qt.colorEqual(grab.pixel(x, y), colour))
                    ++drawn
            }
        }
        return drawn
    }

    function test_screensaverLogoFromItsFirstShowing_data() {
        return [
            { tag: "landscape", orientation: Qt.LandscapeOrientation },
            { tag: "portrait", orientation: Qt.PortraitOrientation },
        ]
    }

    // Nothing hidden is decoded on the way to the first page; once it has been drawn the logo is
    // decoded in the background, so the screensaver's first frame has it.
    function test_screensaverLogoFromItsFirstShowing(data) {
        backend.orientation = data.orientation
        make()
        const saver = item("screensaver")
        const image = item("screensaverImage")
        backend.loadSplash("#336633", "qrc:images/logo.png")
        compare(image.source.toString(), "")
        compare(image.status, Image.Null)
        compare(image.asynchronous, true)

        testSupport.populateGrid(page(65, "Boat Speed", "5.2", 5.2))
        tryCompare(image, "status", Image.Ready, 30000)
        compare(saver.visible, false)
        backend.toggleSplash(true)
        const first = grabImage(window.contentItem)
        testSupport.saveShot(window, "overlay-screensaver-first-showing-" + data.tag)
        verify(logoPixels(first, "#336633") > 30, "logo pixels in the middle: " + logoPixels(first, "#336633"))
        compare(image.width, 200)

        // A change of picture while hidden is decoded at once too: power save shows the colour alone,
        // the logo comes back with the next showing's first frame.
        backend.toggleSplash(false)
        backend.loadSplash("#000000", "")
        compare(image.source.toString(), "")
        backend.toggleSplash(true)
        compare(logoPixels(grabImage(window.contentItem), "#000000"), 0)
        backend.toggleSplash(false)
        backend.loadSplash("#336633", "qrc:images/logo.png")
        tryCompare(image, "status", Image.Ready, 30000)
        backend.toggleSplash(true)
        verify(logoPixels(grabImage(window.contentItem), "#336633") > 30)
    }

    function test_pictureSize_data() {
        return [
            { tag: "logo landscape", orientation: 2, picture: "", url: "qrc:images/logo.png", w: 200, h: 102 },
            { tag: "logo portrait", orientation: 1, picture: "", url: "qrc:images/logo.png", w: 200, h: 102 },
            { tag: "300x200 landscape", orientation: 2, picture: "small.png", pw: 300, ph: 200, w: 300, h: 200 },
            { tag: "1600x400 landscape", orientation: 2, picture: "wide.png", pw: 1600, ph: 400, w: 800, h: 200 },
            { tag: "1600x400 portrait", orientation: 1, picture: "wide.png", pw: 1600, ph: 400, w: 480, h: 120 },
        ]
    }

    function test_pictureSize(data) {
        backend.orientation = data.orientation
        make()
        let url = data.url
        if (data.picture !== "") {
            const path = pictures + "/" + data.picture
            verify(testSupport.writePicture(path, data.pw, data.ph, "#2060c0"))
            url = "file://" + path
        }
        backend.loadSplash("#336633", url)
        backend.toggleSplash(true)
        const image = item("screensaverImage")
        tryCompare(image, "status", Image.Ready, 30000)
        compare(image.maxDim, data.w)
        compare(image.width, data.w)
        fuzzyCompare(image.height, data.h, 1)
        verify(Qt.colorEqual(item("screensaver").color, "#336633"))
        const box = sceneBox(image)
        fuzzyCompare(box.x + box.width / 2, item("sceneItem").width / 2, 0.5)
        shot("overlay-screensaver-" + data.tag.replace(" ", "-"))
    }

    function test_emptyOrBrokenPictureShowsTheColourAlone_data() {
        return [
            { tag: "power save", url: "", status: Image.Null },
            { tag: "missing file", url: "file:///nonexistent/vyr/splash", status: Image.Error },
            { tag: "not a picture", url: "notapicture", status: Image.Error },
        ]
    }

    function test_emptyOrBrokenPictureShowsTheColourAlone(data) {
        make()
        let url = data.url
        if (url === "notapicture") {
            const path = pictures + "/not-a-picture.png"
            verify(testSupport.writePicture(path, 10, 10, "red"))
            url = "file://" + pictures + "/tst_overlays.qml"
        }
        if (data.tag === "not a picture")
            ignoreWarning(new RegExp(".*"))
        if (data.tag === "missing file")
            ignoreWarning(new RegExp("Cannot open"))
        backend.loadSplash("#000000", url)
        backend.toggleSplash(true)
        const image = item("screensaverImage")
        tryCompare(image, "status", data.status, 30000)
        compare(image.height, 0)
        const grab = grabImage(window.contentItem)
        verify(Qt.colorEqual(grab.pixel(400, 240), "black"))
    }

    function test_sameUrlLoadsTheFileAnew() {
        make()
        const path = pictures + "/replaced.png"
        verify(testSupport.writePicture(path, 300, 200, "#ff0000"))
        backend.loadSplash("#000000", "file://" + path)
        backend.toggleSplash(true)
        const image = item("screensaverImage")
        tryCompare(image, "status", Image.Ready, 30000)
        compare(image.cache, false)
        compare(image.smooth, true)
        compare(image.mipmap, true)
        waitForRendering(window.contentItem)
        verify(Qt.colorEqual(grabImage(window.contentItem).pixel(400 - 60, 240), "#ff0000"))
        verify(testSupport.writePicture(path, 300, 200, "#0000ff"))
        backend.loadSplash("#000000", "file://" + path)
        tryCompare(image, "status", Image.Ready, 30000)
        waitForRendering(window.contentItem)
        verify(Qt.colorEqual(grabImage(window.contentItem).pixel(400 - 60, 240), "#0000ff"))
    }

    // Children of the scene from the bottom; later ones are drawn over earlier ones.
    function test_stackingOrder() {
        make()
        const scene = item("sceneItem")
        const order = ["gridMain", "pageNumberBox", "screensaver", "dialogAlarm", "menuLoader", "systemWarning"]
        let last = -1
        for (const name of order) {
            const at = Array.prototype.indexOf.call(scene.children, item(name))
            verify(at > last, name + " above the one before")
            last = at
        }
        const top = window.contentItem.children
        verify(Array.prototype.indexOf.call(top, item("buttonDialog")) > Array.prototype.indexOf.call(top, scene))
        verify(Array.prototype.indexOf.call(top, item("testPageLoader")) > Array.prototype.indexOf.call(top, item("buttonDialog")))
    }

    // ---- alarm dialog ----

    function test_alarmGeometry_data() {
        return [
            { tag: "landscape", orientation: 2, x: 48, y: 48, w: 704, h: 384 },
            { tag: "portrait", orientation: 1, x: 40, y: 80, w: 400, h: 640 },
            { tag: "inverted portrait", orientation: 4, x: 40, y: 80, w: 400, h: 640 },
        ]
    }

    function test_alarmGeometry(data) {
        backend.orientation = data.orientation
        make()
        testSupport.populateGrid(page(201, "Engine status", "OK", 0))
        backend.alarmModelEmitted("Engine", 201)
        testSupport.sendData(201, "Low Oil Pressure", 1)
        backend.state = Backend.ALARM
        const dialog = item("dialogAlarm")
        compare(dialog.visible, true)
        compare(dialog.portrait, data.orientation !== 2)
        const box = sceneBox(dialog)
        compare(box.x, data.x)
        compare(box.y, data.y)
        compare(box.width, data.w)
        compare(box.height, data.h)
        compare(dialog.border.width, 4)
        compare(dialog.radius, 5)
        verify(Qt.colorEqual(dialog.border.color, Style.contrastColour))

        const h = data.h
        const m = data.w / 20
        const title = item("alarmTitle")
        compare(title.text, "ALARM")
        compare(title.y, 5)
        fuzzyCompare(title.height, h / 5, 0.01)
        compare(title.width, data.w)
        const value = item("alarmData")
        fuzzyCompare(value.y, 15 + h / 5, 0.01)
        compare(value.x, 5)
        compare(value.width, data.w - 10)
        fuzzyCompare(value.height, 2 * h / 5, 0.01)
        compare(value.textRatio, 4)
        compare(value.allowTimeout, false)
        compare(value.headingAlignment, Text.AlignHCenter)
        compare(value.heading, "Engine")
        compare(value.dataString, "Low Oil Pressure")
        const box2 = item("silenceBox")
        fuzzyCompare(box2.x, m, 0.01)
        fuzzyCompare(box2.y, 15 + 3 * h / 5 + m, 0.01)
        fuzzyCompare(box2.height, 2 * h / 5 - 15 - 2 * m, 0.01)
        const icon = item("silenceIcon")
        compare(icon.text, "\ue015")
        fuzzyCompare(icon.width, Math.min(box2.height, box2.width / 5), 0.01)
        const label = item("silenceButton")
        compare(label.text, "SILENCE")
        fuzzyCompare(label.x + label.width / 2, box2.width / 2, 0.01)
        fuzzyCompare(label.x, icon.x + icon.width + 5, 0.01)
        for (const fitted of [title, icon, label]) {
            compare(fitted.fontSizeMode, Text.Fit)
            verify(fitted.fontInfo.pointSize >= 12, fitted.objectName)
            verify(fitted.fontInfo.pointSize < 1000, fitted.objectName)
        }
        compare(label.font.family, "VYR Menu")
        verify(title.font.family !== "VYR Menu")
        shot("overlay-alarm-o" + data.orientation)
    }

    // Pixels of the text colour inside a rectangle of the window (every other pixel looked at).
    function inkIn(picture, r) {
        let ink = 0
        for (let y = Math.ceil(r.y); y < Math.floor(r.y + r.height); y += 2) {
            for (let x = Math.ceil(r.x); x < Math.floor(r.x + r.width); x += 2) {
                if (Qt.colorEqual(picture.pixel(x, y), Style.textColour))
                    ++ink
            }
        }
        return ink
    }

    // The painted extent of a text, in window coordinates.
    function paintedBox(text) {
        return text.mapToItem(window.contentItem, (text.width - text.contentWidth) / 2,
                              (text.height - text.contentHeight) / 2, text.contentWidth, text.contentHeight)
    }

    function test_silenceLabelReadable_data() {
        return [
            { tag: "landscape", orientation: 2 },
            { tag: "portrait", orientation: 1 },
            { tag: "inverted portrait", orientation: 4 },
        ]
    }

    function test_silenceLabelReadable(data) {
        backend.orientation = data.orientation
        make()
        backend.alarmModelEmitted("Engine", 201)
        backend.state = Backend.ALARM
        const icon = item("silenceIcon"), label = item("silenceButton")
        const labelBox = paintedBox(label), iconBox = paintedBox(icon)
        verify(Math.max(labelBox.width, labelBox.height) > 100 && Math.min(labelBox.width, labelBox.height) > 20,
               "the label is large: " + labelBox)
        shot("overlay-silence-" + data.tag.replace(" ", "-"))

        // The glyph alone: none of its ink within the label's letters.
        label.visible = false
        waitForRendering(window.contentItem)
        let picture = grabImage(window.contentItem)
        verify(inkIn(picture, iconBox) > 20, "the glyph is drawn")
        compare(inkIn(picture, labelBox), 0, "the label's area is free of the glyph")

        // The label alone: its letters are drawn where they were measured.
        label.visible = true
        icon.visible = false
        waitForRendering(window.contentItem)
        picture = grabImage(window.contentItem)
        verify(inkIn(picture, labelBox) > 50, "the label is drawn")
        icon.visible = true
    }

    function test_alarmRegistration() {
        make()
        const dialog = item("dialogAlarm")
        // Nothing of the hidden panel is built on the way to the first page; it follows that page.
        compare(findChild(dialog, "alarmData"), null)
        testSupport.populateGrid(page(201, "Engine status", "OK", 0))
        tryVerify(() => findChild(dialog, "alarmData") !== null, 30000, "built after the first page")
        const value = item("alarmData")
        compare(dialog.channel, -1)
        compare(value.dataString, "    ")

        // Arrives while hidden: title and channel are taken at once.
        backend.alarmModelEmitted("Engine", 201)
        compare(dialog.title, "Engine")
        compare(dialog.channel, 201)
        compare(window.cellMap[201].filter(c => c === value).length, 1)
        compare(value.channels, [201])
        testSupport.sendData(201, "Low Oil Pressure", 1)
        compare(value.dataString, "Low Oil Pressure")
        const pageCell = window.cellMap[201].find(c => c !== value)
        compare(pageCell.dataString, "Low Oil Pressure", "one update reaches both")

        // The same channel again changes only the title.
        backend.alarmModelEmitted("Transmission", 201)
        compare(value.heading, "Transmission")
        compare(window.cellMap[201].filter(c => c === value).length, 1)

        // A page rebuild leaves the dialog's cell registered.
        testSupport.populateGrid(page(201, "Engine status", "OK", 0))
        compare(window.cellMap[201].filter(c => c === value).length, 1)

        // A new channel keeps the old text until its first update; the old list stays.
        backend.alarmModelEmitted("Engine", 300)
        compare(value.dataString, "Low Oil Pressure")
        compare(window.cellMap[201].indexOf(value), -1)
        compare(window.cellMap[300], [value])
        testSupport.sendData(300, "Overheat", 2)
        compare(value.dataString, "Overheat")

        // Hiding stops the following; the same channel later registers again.
        backend.state = Backend.ALARM
        backend.state = Backend.DATA
        compare(dialog.channel, -1)
        compare(dialog.title, "Engine")
        verify(window.cellMap[300] !== undefined, "the emptied list stays")
        compare(window.cellMap[300].length, 0)
        testSupport.sendData(300, "Ignored", 3)
        compare(value.dataString, "Overheat")
        backend.state = Backend.ALARM
        compare(value.dataString, "Overheat", "the kept text, no longer updated")
        backend.state = Backend.DATA
        backend.alarmModelEmitted("Engine", 300)
        compare(window.cellMap[300], [value])
        testSupport.sendData(300, "Again", 4)
        compare(value.dataString, "Again")
    }

    function test_alarmHeadingFollowsTheTitle() {
        make()
        backend.alarmModelEmitted("Engine", 201)
        backend.headingUpdate(201, "Engine 1 status")
        compare(item("alarmData").heading, "Engine")
        backend.alarmModelEmitted("Transmission", 201)
        compare(item("alarmData").heading, "Transmission", "later titles still reach the heading")
    }

    function test_alarmValueNeverReadsOff() {
        make()
        backend.alarmModelEmitted("Engine", 201)
        testSupport.sendData(201, "Low Oil Pressure", 1)
        const value = item("alarmData")
        testSupport.findObject(value, "dataTimer").triggered()
        compare(value.timedout, true)
        compare(item("dataLabel", value).text, "Low Oil Pressure")
    }

    function test_alarmWithEmptyTitle() {
        make()
        backend.alarmModelEmitted("", 201)
        backend.state = Backend.ALARM
        const band = item("cellHeading", item("alarmData"))
        compare(band.visible, true)
        verify(band.height >= 20)
        compare(item("cellHeadingText", item("alarmData")).text, "")
        compare(item("alarmTitle").text, "ALARM")
    }

    // ---- warning strip ----

    function test_warningStrip_data() {
        return [
            { tag: "landscape light", orientation: 2, dark: false },
            { tag: "landscape dark", orientation: 2, dark: true },
            { tag: "portrait", orientation: 1, dark: false },
        ]
    }

    function test_warningStrip(data) {
        backend.orientation = data.orientation
        backend.darkMode = data.dark
        make()
        const strip = item("systemWarning")
        compare(strip.visible, false)
        backend.warningTitle = "High Humidity"
        backend.warning = true
        compare(strip.visible, true)
        compare(object("flashOff").running, true)
        compare(object("flashTimer").running, true)
        const box = sceneBox(strip)
        compare(box.x, 0)
        compare(box.y + box.height, item("sceneItem").height)
        compare(box.width, 400)
        compare(box.height, 40)
        verify(Qt.colorEqual(strip.color, "yellow"))
        compare(strip.border.width, 4)
        verify(Qt.colorEqual(strip.border.color, "red"))
        const text = item("warningText")
        compare(text.text, "Warning: High Humidity")
        verify(Qt.colorEqual(text.color, "black"))
        compare(text.font.family, "VYR Menu")
        // Fitted to the strip once shown, above the smallest size it is laid out at while hidden.
        verify(text.fontInfo.pointSize > text.minimumPointSize && text.fontInfo.pointSize < 1000, text.fontInfo.pointSize)
        shot("overlay-warning-" + data.tag.replace(" ", "-"))
    }

    // Whatever the view, the strip's yellow is seen beside the key bar when both are up.
    function test_warningClearOfTheKeyBar_data() {
        const cases = []
        for (const o of [{ name: "landscape", orientation: 2 }, { name: "portrait", orientation: 1 },
                         { name: "inverted portrait", orientation: 4 }]) {
            for (const v of [{ name: "menu", state: Backend.MENU }, { name: "alarm", state: Backend.ALARM },
                             { name: "data, keys pressed", state: Backend.DATA },
                             { name: "data, no key", state: Backend.DATA, noKey: true }])
                cases.push({ tag: o.name + ", " + v.name, orientation: o.orientation, state: v.state, noKey: !!v.noKey })
        }
        return cases
    }

    function test_warningClearOfTheKeyBar(data) {
        backend.orientation = data.orientation
        make()
        testSupport.populateGrid(page(201, "Engine status", "OK", 0))
        backend.alarmModelEmitted("Engine", 201)
        backend.state = data.state
        if (data.state === Backend.MENU)
            backend.menuModelEmitted("Main Menu", ["Pages", "Lighting", "Settings"])
        if (!data.noKey)
            backend.buttonPress(2)
        backend.warningTitle = "Low Voltage"
        backend.warning = true
        const strip = item("systemWarning"), bar = item("buttonDialog")
        compare(strip.visible, true)
        compare(bar.shown, !data.noKey || data.state !== Backend.DATA)
        // Past the bar's slide-in.
        tryVerify(() => item("buttonPopup").x === 0, 30000, "the bar in place")
        waitForRendering(window.contentItem)
        const picture = grabImage(window.contentItem)
        shot("overlay-warning-keys-" + data.tag.replace(/[ ,]+/g, "-"))

        const s = strip.mapToItem(window.contentItem, 0, 0, strip.width, strip.height)
        const b = bar.mapToItem(window.contentItem, 0, 0, bar.width, bar.height)
        if (bar.shown)
            verify(s.x + s.width <= b.x + 0.5, "the strip " + s + " clear of the bar " + b)
        // Yellow along the strip's middle, inside its border, on both halves.
        const horizontal = s.width > s.height
        for (const f of [0.25, 0.5, 0.75]) {
            const x = Math.round(horizontal ? s.x + s.width * f : s.x + s.width / 2)
            const y = Math.round(horizontal ? s.y + s.height / 2 : s.y + s.height * f)
            const p = picture.pixel(horizontal ? x : Math.round(s.x + 8), horizontal ? Math.round(s.y + 8) : y)
            // Turned by a quarter, an edge pixel may blend a little with the text.
            verify(p.r > 0.9 && p.g > 0.9 && p.b < 0.2, "yellow at " + f + " of the strip, got " + p)
        }
        // In portrait the strip sits on the bar's side only while the bar is hidden.
        if (data.orientation === 1 && !bar.shown)
            compare(Math.round(s.x + s.width), window.width, "at the scene's bottom-left corner")
    }

    function test_warningTitles_data() {
        return [
            { tag: "empty", title: "", text: "Warning: " },
            { tag: "long", title: "A very long warning title that cannot fit the strip at any size", text: "Warning: A very long warning title that cannot fit the strip at any size" },
        ]
    }

    function test_warningTitles(data) {
        make()
        backend.warningTitle = data.title
        backend.warning = true
        const text = item("warningText")
        compare(text.text, data.text)
        compare(text.fontInfo.pointSize >= 12, true)
        if (data.tag === "long")
            compare(text.fontInfo.pointSize, 12)
        backend.warningTitle = "Low Voltage"
        compare(text.text, "Warning: Low Voltage", "follows the title while shown")
    }

    function test_warningStandingThreeShowings() {
        make()
        const strip = item("systemWarning")
        const flashTimer = object("flashTimer")
        const flashOff = object("flashOff")
        let showings = 0
        strip.visibleChanged.connect(() => { if (strip.visible) ++showings })
        compare(flashTimer.interval, 60000)
        compare(flashTimer.repeat, true)
        compare(flashOff.interval, 2000)
        compare(flashOff.repeat, false)
        compare(flashTimer.running, false)

        backend.warning = true
        flashOff.stop()
        flashOff.triggered()
        compare(strip.visible, false)
        for (let minute = 1; minute <= 2; ++minute) {
            flashTimer.triggered()
            compare(strip.visible, true)
            compare(flashOff.running, true)
            flashOff.stop()
            flashOff.triggered()
        }
        compare(showings, 3)
        backend.warning = false
        compare(flashTimer.running, false)
        compare(showings, 3)
        backend.warning = true
        compare(flashTimer.running, true, "a rise starts a fresh period")
    }

    function test_warningFallDoesNotHide() {
        make()
        const strip = item("systemWarning")
        const flashOff = object("flashOff")
        let shown = 0
        strip.visibleChanged.connect(() => { if (strip.visible) ++shown })
        runningSpy.target = flashOff
        // A period longer than the test: it ends when the test says.
        flashOff.interval = 600000
        backend.warning = true
        compare(strip.visible, true)
        compare(shown, 1)
        backend.warning = false
        compare(strip.visible, true, "only the flash period hides the strip")
        runningSpy.clear()
        backend.warning = true
        compare(runningSpy.count, 0, "a new rise within the period keeps the period")
        compare(shown, 1, "a new rise within the period shows nothing new")
        // The period's end hides the strip.
        flashOff.interval = 1
        tryCompare(strip, "visible", false, 30000)
        compare(shown, 1)
    }

    SignalSpy {
        id: runningSpy
        signalName: "runningChanged"
    }

    // ---- end to end with the data store ----

    function test_dataStoreDrivesPageNumberAndScreensaver() {
        const root = testSupport.startDataStore()
        make()
        verify(testSupport.storePageCount() >= 2)
        const box = item("pageNumberBox")
        testSupport.storeSetActivePage(1)
        tryCompare(item("pageNumber"), "text", "2", 30000)
        compare(box.visible, true)

        const spy = splashSpy
        spy.clear()
        const path = root + "/opt/VYR/images/splash"
        verify(testSupport.writePicture(path, 1600, 400, "#c06020"))
        testSupport.storeReloadSplash()
        compare(spy.count, 1)
        const colour = spy.signalArguments[0][0]
        verify(spy.signalArguments[0][1].endsWith("/opt/VYR/images/splash"))
        testSupport.storeToggleSplash(true)
        const saver = item("screensaver")
        compare(saver.visible, true)
        verify(Qt.colorEqual(saver.color, colour))
        const image = item("screensaverImage")
        tryCompare(image, "status", Image.Ready, 30000)
        compare(image.width, 800)
        compare(image.height, 200)
        waitForRendering(window.contentItem)
        verify(Qt.colorEqual(grabImage(window.contentItem).pixel(400, 170), "#c06020"))
        shot("overlay-store-splash")

        verify(testSupport.writePicture(path, 1600, 400, "#2080c0"))
        testSupport.storeReloadSplash()
        tryCompare(image, "status", Image.Ready, 30000)
        waitForRendering(window.contentItem)
        verify(Qt.colorEqual(grabImage(window.contentItem).pixel(400, 170), "#2080c0"))

        testSupport.storeSetPowerSave(true)
        compare(image.source.toString(), "")
        verify(Qt.colorEqual(saver.color, "#000000"))
        waitForRendering(window.contentItem)
        verify(Qt.colorEqual(grabImage(window.contentItem).pixel(400, 240), "black"))
        shot("overlay-store-powersave")
    }

    SignalSpy {
        id: splashSpy
        target: backend
        signalName: "loadSplash"
    }

    // ---- pictures of the layers together ----

    function test_layers_data() {
        return [ { tag: "landscape", orientation: 2 }, { tag: "portrait", orientation: 1 } ]
    }

    function test_layers(data) {
        backend.orientation = data.orientation
        make()
        testSupport.populateGrid(page(201, "Engine status", "OK", 0))
        shot("overlay-layers-" + data.tag + "-0-page")

        // The alarm over a live page with its value.
        backend.alarmModelEmitted("Engine", 201)
        testSupport.sendData(201, "Low Oil Pressure", 1)
        backend.state = Backend.ALARM
        wait(150)
        shot("overlay-layers-" + data.tag + "-1-alarm")

        // The page-number box under the screensaver.
        backend.state = Backend.DATA
        // The box shows for 1.5 s; loading the picture on a loaded machine can take longer.
        object("pageNumberTimer").interval = 60000
        backend.changePage(3)
        backend.loadSplash("#203040", "qrc:images/logo.png")
        backend.toggleSplash(true)
        tryCompare(item("screensaverImage"), "status", Image.Ready, 30000)
        const grab = grabImage(window.contentItem)
        shot("overlay-layers-" + data.tag + "-2-saver-over-number")
        verify(item("pageNumberBox").visible)
        const corner = data.orientation === 2 ? { x: 40, y: 440 } : { x: 760, y: 440 }
        verify(Qt.colorEqual(grab.pixel(corner.x, corner.y), "#203040"), "the box is hidden under the screensaver")

        // Alarm dialog, warning strip and key bar over the screensaver.
        backend.warningTitle = "High Temperature"
        backend.warning = true
        backend.state = Backend.ALARM
        backend.buttonPress(3)
        wait(150)
        shot("overlay-layers-" + data.tag + "-3-alarm-warning-keys-over-saver")

        // The menu column and the strip over the screensaver.
        backend.state = Backend.MENU
        backend.menuModelEmitted("Main Menu", ["Pages", "Lighting", "Settings"])
        shot("overlay-layers-" + data.tag + "-4-menu-warning-over-saver")
    }
}
