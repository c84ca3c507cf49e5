import QtQuick
import QtTest
import VYR

// Walks by keys through the real state machine, menu engine and menu actions into the selection,
// edit, digit, colour and layout screens, checking what the screens show at each step.
MenuScreenCase {
    name: "MenuWalks"
    when: windowShown

    function init() {
        resetBackend()
        verify(testSupport.startMenuEngine())
    }

    function cleanup() {
        if (window)
            window.destroy()
        window = null
        testSupport.stopDataStore()
        resetBackend()
    }

    function walk(ok) {
        verify(ok, testSupport.uiFailure())
        settle()
    }

    function press(keys) {
        testSupport.uiPress(keys)
        settle()
    }

    function namesOf(listModel) {
        const names = []
        for (let i = 0; listModel && i < listModel.count; ++i)
            names.push(listModel.get(i).name)
        return names
    }

    function marked(view) {
        const found = []
        for (let i = 0; i < view.count; ++i) {
            const row = view.itemAtIndex(i)
            if (row && !Qt.colorEqual(row.color, "transparent"))
                found.push(i)
        }
        return found
    }

    // The line is wholly in view, and centred unless the view rests against one of its ends.
    function centredOrAtEnd(view, index, what) {
        tryVerify(() => {
            const line = view.itemAtIndex(index)
            if (!line || line.y < view.contentY - 0.5 || line.y + line.height > view.contentY + view.height + 0.5)
                return false
            const atTop = Math.abs(view.contentY - view.originY) < 0.5
            const atEnd = Math.abs(view.contentY + view.height - view.originY - view.contentHeight) < 0.5
            return atTop || atEnd || centredIndex(view) === index
        }, deadline, what + ": line " + index + " in view, centred or at an end")
    }

    // The lines marked once the view has made its lines.
    function tryMarked(view, expected, what) {
        tryCompareTo(() => marked(view), expected, what)
    }

    // ---- "Data Channel": the selection page on the built-in channel groups ----

    function test_dataChannel() {
        make()
        const entries = item("listViewSuper"), options = item("optionsList"), page = item("subSelectPage")
        walk(testSupport.uiOpen(["Data Channel"], 0))
        compare(backend.state, Backend.MENU_SUBSELECT)
        compare(page.visible, true)
        compare(window.menuTitle, "Data Channel")
        const groups = namesOf(page.menuEditModel)
        compare(groups.length, 15)
        compare(groups[0], "Speed")
        compare(groups[14], "All")
        // On the group of the cell's channel, its current option marked.
        tryMarked(entries, [0])
        compare(namesOf(options.model), namesOf(page.menuEditModel.get(0).options))
        tryCompareTo(() => marked(options).length, 1, "an option marked")
        compare(options.model.get(marked(options)[0]).name, "Boat Speed kt")
        verify(Qt.colorEqual(item("menuSuper").border.color, Style.highlightColour))
        shot("walk-channel-1-opened")

        // The options follow the entry under the cursor.
        press("DD")
        tryMarked(entries, [2])
        compare(namesOf(options.model), namesOf(page.menuEditModel.get(2).options))
        press("UUU")
        tryMarked(entries, [14], "wrapped to All")
        const all = page.menuEditModel.get(14)
        verify(all.options.count > 200, all.options.count)
        compare(namesOf(options.model), namesOf(all.options))
        tryMarked(options, [all.active])
        compare(options.model.get(all.active).name, "Boat Speed kt")
        centredOrAtEnd(options, all.active, "current option of All")
        shot("walk-channel-2-all")

        // Opened: the options frame takes the focus, the cursor walks the options, kept centred.
        press("M")
        compare(backend.openDropdown, 14)
        verify(Qt.colorEqual(item("menuSub").border.color, Style.highlightColour))
        verify(Qt.colorEqual(item("menuSuper").border.color, Style.secondaryColour))
        walk(testSupport.uiChoose("Depth Metres", false))
        const depth = backend.menuIndex
        compare(options.model.get(depth).name, "Depth Metres")
        tryMarked(options, [depth])
        tryMarked(entries, [14], "the open entry stays marked")
        centredOrAtEnd(options, depth, "the cursor")
        shot("walk-channel-3-moved")

        // Saved: back in the cell's list with the channel stored; opened again on its group.
        press("M")
        compare(backend.state, Backend.MENU)
        compare(window.menuTitle, "Edit Cell")
        compare(testSupport.uiChannel(0, 0), 193)
        press("M")
        compare(backend.state, Backend.MENU_SUBSELECT)
        tryMarked(entries, [2])
        tryCompareTo(() => marked(options).length, 1, "an option marked")
        compare(options.model.get(marked(options)[0]).name, "Depth Metres")
        shot("walk-channel-4-reopened")
    }

    // ---- a dropdown row near the bottom of an edit page ----

    readonly property var looks: [
        { tag: "landscape light", orientation: Qt.LandscapeOrientation, dark: false },
        { tag: "portrait dark", orientation: Qt.PortraitOrientation, dark: true },
    ]

    function test_dropdownNearTheBottom_data() { return looks }

    function test_dropdownNearTheBottom(data) {
        make(data.orientation, data.dark)
        walk(testSupport.uiOpen(["This Display", "Lighting", "Button Lighting"]))
        compare(backend.state, Backend.MENU_EDIT)
        const list = item("menuListView")
        compare(list.count, 5)
        tryVerify(() => list.itemAtIndex(4), deadline, "the row is drawn")
        const row = list.itemAtIndex(4)
        const field = findChild(row, "optionsBox")
        const fieldText = findChild(field, "fieldText")
        const stored = fieldText.text
        walk(testSupport.uiOpenRow("High Brightness"))
        compare(backend.openDropdown, 4)
        const view = openList("the High Brightness list is open")
        const popup = testSupport.findObject(field, "comboPopup")
        compare(popup.visible, true)
        compare(view.count, 6)
        compare(view.itemAtIndex(backend.menuIndex).children[0].text, stored, "opened on the stored option")

        // On screen whole, and as low as it can be: at the field, or lifted to the screen's bottom.
        const scene = item("sceneItem")
        const top = popup.background.mapToItem(scene, 0, 0).y
        const fieldTop = field.mapToItem(scene, 0, 0).y
        verify(top >= 0, "top " + top)
        verify(top + popup.height <= scene.height + 0.5, "bottom " + (top + popup.height))
        verify(Math.abs(top - fieldTop) < 0.5 || Math.abs(top + popup.height - scene.height) < 0.5,
               "placed at " + top + ", field at " + fieldTop)
        shot(shotName("walk-dropdown-1-open", data))

        // Down past the last option wraps to the first; the option under the cursor stays in view.
        const seen = []
        for (let i = 0; i < 6; ++i) {
            press("D")
            seen.push(backend.menuIndex)
            tryMarked(view, [backend.menuIndex])
            centredOrAtEnd(view, backend.menuIndex, "option")
            compare(fieldText.text, view.itemAtIndex(backend.menuIndex).children[0].text)
        }
        verify(seen.indexOf(0) > 0, "wrapped: " + seen)
        walk(testSupport.uiChoose("3", false))
        shot(shotName("walk-dropdown-2-moved", data))

        // Saved: closed, and the row reads back what the store now holds.
        press("M")
        compare(backend.openDropdown, -1)
        listClosed("closed once saved")
        tryCompareTo(() => rowText(4), "3")
        press("P")
        walk(testSupport.uiOpen(["Button Lighting"]))
        tryCompareTo(() => rowText(4), "3", "stored")
        shot(shotName("walk-dropdown-3-saved", data))
    }

    function rowText(index) {
        const row = item("menuListView").itemAtIndex(index)
        const text = row ? findChild(row, "fieldText") : null
        return text ? text.text : null
    }

    // ---- "Time Offset": HH:MM with a sign, edited digit by digit ----

    function cells() {
        const found = []
        const c = findChild(item("menuListView").itemAtIndex(0), "cells")
        for (let i = 0; c && i < c.children.length; ++i)
            if (c.children[i].objectName === "digitCell")
                found.push(c.children[i])
        return found
    }

    function cellTexts() { return cells().map(c => c.shown) }

    function outlined() {
        const found = []
        cells().forEach((c, i) => { if (!Qt.colorEqual(c.border.color, "transparent")) found.push(i) })
        return found
    }

    function filled() {
        const found = []
        cells().forEach((c, i) => { if (!Qt.colorEqual(c.color, "transparent")) found.push(i) })
        return found
    }

    function test_timeOffsetDigits_data() { return looks }

    function test_timeOffsetDigits(data) {
        make(data.orientation, data.dark)
        walk(testSupport.uiOpen(["System", "System Time"]))
        compare(backend.state, Backend.MENU_EDIT)
        const edit = item("editPage")
        compare(namesOf(edit.menuDataModel), ["UTC", "Local"])
        tryCompareTo(cellTexts, ["+", "0", "0", ":", "0", "0"])
        tryCompareTo(outlined, [])

        // Opened on the last digit; Up twice to the hours' units.
        press("M")
        compare(edit.numericSelected, true)
        tryCompareTo(outlined, [5])
        press("UU")
        tryCompareTo(outlined, [2])
        shot(shotName("walk-digits-1-row-open", data))

        // The hour down through zero: the sign turns.
        press("M")
        compare(edit.numericSelected, false)
        tryCompareTo(filled, [2])
        press("D")
        tryCompareTo(cellTexts, ["-", "0", "1", ":", "0", "0"])
        shot(shotName("walk-digits-2-digit-open", data))
        press("M")
        tryCompareTo(filled, [])
        tryCompareTo(outlined, [2])
        tryCompareTo(cellTexts, ["-", "0", "1", ":", "0", "0"], "the last edited value kept")
        compare(testSupport.uiSetting("me", "timeoffset"), "-60")

        // The minutes' tens: ten more minutes west lands on the quarter hour.
        press("D")
        tryCompareTo(outlined, [4])
        press("MD")
        tryCompareTo(filled, [4])
        tryCompareTo(cellTexts, ["-", "0", "1", ":", "1", "5"])
        press("M")
        compare(testSupport.uiSetting("me", "timeoffset"), "-75")
        shot(shotName("walk-digits-3-saved", data))

        // Closed: the rows come again with the stored value, and no side arrows stay behind.
        press("P")
        compare(backend.openDropdown, -1)
        compare(edit.numericSelected, false)
        tryCompareTo(cellTexts, ["-", "0", "1", ":", "1", "5"])
        tryCompareTo(outlined, [])
        shot(shotName("walk-digits-4-closed", data))
    }

    // ---- a cell's data colour into "Custom", then the sliders ----

    function test_colourCustom() {
        make()
        walk(testSupport.uiOpen(["Data Colour"], 0))
        compare(backend.state, Backend.MENU_COLOUR)
        const page = item("colourPage")
        compare(page.visible, true)
        walk(testSupport.uiOpenRow("Colour"))
        const view = openList("the Colour list is open")
        compare(view.count, 15)
        centredOrAtEnd(view, backend.menuIndex, "current colour")
        walk(testSupport.uiChoose("Custom", false))
        centredOrAtEnd(view, backend.menuIndex, "Custom, the last")
        shot("walk-colour-1-list")
        press("M")
        listClosed("the Colour list closed once saved")
        compare(page.slidersShown, true)
        compare(item("hueRow").visible, true)

        // Full saturation (Up from 0 wraps to 100), so that the hue shows.
        walk(testSupport.uiOpenRow("Saturation"))
        const saturationHandle = findChild(item("saturationRow"), "handle")
        const x0 = saturationHandle.x
        press("UM")
        compare(page.saturation, 100)
        verify(saturationHandle.x > x0, "saturation handle " + x0 + " to " + saturationHandle.x)

        // Hue opened and stepped: the number, the handle and the swatch follow the cursor.
        walk(testSupport.uiOpenRow("Hue"))
        compare(backend.openDropdown, 1)
        const handle = findChild(item("hueRow"), "handle")
        const huesSeen = [page.hue], xs = [handle.x], swatches = [String(item("colourPreview").color)]
        for (let i = 0; i < 3; ++i) {
            press("DDD")
            const option = page.menuColourModel.get(0).options.get(backend.menuIndex)
            compare(page.hue, Number(option.val))
            huesSeen.push(page.hue)
            xs.push(handle.x)
            swatches.push(String(item("colourPreview").color))
            verify(Qt.colorEqual(item("colourPreview").color,
                                 Qt.hsva(page.hue / 360, page.saturation / 100, page.value / 100, 1)),
                   "swatch at hue " + page.hue)
        }
        for (let i = 1; i < huesSeen.length; ++i) {
            verify(huesSeen[i] > huesSeen[i - 1], "hues " + huesSeen)
            verify(xs[i] > xs[i - 1], "handle " + xs)
            verify(swatches[i] !== swatches[i - 1], "swatches " + swatches)
        }
        compare(handle.border.width, 2, "the open row's handle")
        shot("walk-colour-2-hue")

        // Saved: the row keeps the number, the swatch its colour.
        const hue = page.hue
        press("M")
        compare(backend.openDropdown, -1)
        compare(page.hue, hue)
        verify(Qt.colorEqual(item("colourPreview").color, Qt.hsva(hue / 360, page.saturation / 100, page.value / 100, 1)))
        shot("walk-colour-3-saved")
    }

    // ---- "Page Layout" and "Add Page": the miniature follows the layout under the cursor ----

    function outlineBoxes() {
        const g = item("previewGrid"), found = []
        for (let i = 0; i < g.children.length; ++i) {
            const o = g.children[i]
            if (o.objectName === "previewOutline" && o.visible)
                found.push([Math.round(o.x), Math.round(o.y), Math.round(o.width), Math.round(o.height)])
        }
        return found.sort((a, b) => a[1] - b[1] || a[0] - b[0])
    }

    // The boxes a layout text gives on the miniature grid.
    function expectedBoxes(layout) {
        const g = item("previewGrid"), w = g.width / 12, h = g.height / 12
        return layout.split(",").map(piece => {
            const n = piece.split(" ").map(Number)
            return [Math.round(n[0] * w), Math.round(n[1] * h), Math.round(n[2] * w), Math.round(n[3] * h)]
        }).sort((a, b) => a[1] - b[1] || a[0] - b[0])
    }

    function test_pageLayout() {
        make()
        walk(testSupport.uiOpen(["Page", "Page Layout"]))
        compare(backend.state, Backend.MENU_CELL_PREVIEW)
        compare(item("previewPage").visible, true)
        compare(outlineBoxes(), expectedBoxes("0 0 12 12"))

        walk(testSupport.uiOpenRow("No. Cells"))
        walk(testSupport.uiChoose("2", false))
        compare(outlineBoxes(), expectedBoxes("0 0 12 6,0 6 12 6"))
        walk(testSupport.uiChoose("3", false))
        compare(outlineBoxes(), expectedBoxes("0 0 6 6,0 6 12 6,6 0 6 6"))
        shot("walk-layout-1-three")
        walk(testSupport.uiChoose("2"))
        walk(testSupport.uiOpenRow("Variant"))
        walk(testSupport.uiChoose("B", false))
        compare(outlineBoxes(), expectedBoxes("0 0 6 12,6 0 6 12"), "side by side")
        shot("walk-layout-2-variant-b")
        press("M")
        compare(outlineBoxes(), expectedBoxes("0 0 6 12,6 0 6 12"), "kept once saved")

        // Adding a page starts from one cell; fewer cells take their outlines away.
        press("P")
        compare(backend.state, Backend.DATA, "Back leaves the whole menu")
        walk(testSupport.uiOpen(["Page", "Add Page"]))
        compare(window.menuTitle, "Add Page")
        compare(outlineBoxes(), expectedBoxes("0 0 12 12"))
        walk(testSupport.uiOpenRow("No. Cells"))
        walk(testSupport.uiChoose("5", false))
        compare(outlineBoxes().length, 5)
        shot("walk-layout-3-add-five")
        walk(testSupport.uiChoose("1", false))
        compare(outlineBoxes(), expectedBoxes("0 0 12 12"))
        press("PP")
    }
}
