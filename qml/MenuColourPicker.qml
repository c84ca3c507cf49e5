import QtQuick
import QtQuick.Controls
import "MenuGeometry.js" as Geometry

// A colour page: the Colour row in an embedded value editor, and over it hue, saturation and value
// sliders (shown for a preset or "Custom") above a swatch of the colour. The engine moves the
// cursor and stores the colour; the page draws what the models and the cursor say.
Rectangle {
    id: base

    property bool portrait: false
    property int menuMaxElements: -1
    property int selectedMenu: -1
    property int menuOpenDropdown: -1
    // Nested list models do not tell when they are read through get(): every value read from the
    // two models also reads this, and update() turns it over.
    property bool refresh: true
    property ListModel menuEditModel: ListModel {}
    property ListModel menuColourModel: ListModel {
        ListElement { val: 0; options: [] }
        ListElement { val: 1; options: [] }
        ListElement { val: 1; options: [] }
    }

    readonly property real hue: { refresh; return shownValue(1) }
    readonly property real saturation: { refresh; return shownValue(2) }
    readonly property real value: { refresh; return shownValue(3) }
    readonly property bool slidersShown: {
        refresh
        if (menuEditModel.count < 1)
            return false
        const row = menuEditModel.get(0)
        return row.options ? row.active >= row.options.count - 4 : false
    }
    // What the swatch shows: the Colour option under the cursor while that list is open, else the
    // colour of the three numbers.
    readonly property string swatchSource: {
        refresh
        if (colourPreview.visible && menuOpenDropdown === 0 && selectedMenu >= 0) {
            const options = menuEditModel.count > 0 ? menuEditModel.get(0).options : null
            const name = options && selectedMenu < options.count ? options.get(selectedMenu).name : ""
            // "Custom" keeps the colour of the three numbers.
            if (name !== "Custom")
                return name
        }
        return "hsv " + hue + " " + saturation + " " + value
    }
    // Turns a colour name into a colour; an unknown name leaves it invalid.
    property color probe

    // Row k: the option under the cursor while row k is open on the shown page, else its value.
    function shownValue(k) {
        const element = menuColourModel.get(k - 1)
        if (!element)
            return 0
        if (visible && menuOpenDropdown === k && selectedMenu >= 0 && selectedMenu < element.options.count)
            return Number(element.options.get(selectedMenu).val)
        return Number(element.val)
    }

    function update() {
        refresh = false
        refresh = true
    }

    function hsv() {
        return Qt.hsva(hue / 360, saturation / 100, value / 100, 1)
    }

    // Presets are read as they are at this moment; other names as colour keywords. Nothing valid
    // leaves the swatch as it was.
    function paintSwatch() {
        const source = swatchSource
        if (source === "")
            return
        let colour
        if (source.startsWith("hsv "))
            colour = hsv()
        else if (source === "Preset 1")
            colour = backend.preset1
        else if (source === "Preset 2")
            colour = backend.preset2
        else if (source === "Preset 3")
            colour = backend.preset3
        else {
            probe = source
            colour = probe
        }
        if (colour.valid)
            colourPreview.color = colour
    }

    anchors.fill: parent
    visible: false
    color: Style.backgroundColour
    radius: 4
    border.width: 4
    border.color: Style.secondaryColour

    onSwatchSourceChanged: paintSwatch()

    FontLoader {
        id: menu_font
        source: "qrc:/fonts/metrophobic.ttf"
    }

    MenuEdit {
        id: colourDropdown
        objectName: "colourDropdown"
        anchors.fill: parent
        visible: base.visible
        menuEditModel: base.menuEditModel
        portrait: base.portrait
        menuMaxElements: base.menuMaxElements
        selectedMenu: base.selectedMenu
        menuOpenDropdown: base.menuOpenDropdown

        Item {
            anchors.fill: parent

            // Under the value editor's option lists (level 2), so an open Colour list covers it.
            Popup {
                id: overlay
                objectName: "colourOverlay"
                readonly property var sizes: Geometry.colourColumn(width, height, base.menuMaxElements, base.portrait,
                                                                   base.slidersShown)
                x: 0
                y: 0
                z: 1
                width: colourDropdown.width
                height: colourDropdown.height
                padding: 0
                modal: false
                dim: false
                focus: false
                closePolicy: Popup.NoAutoClose
                visible: base.visible
                background: Item {}

                contentItem: Column {
                    id: colourCol
                    objectName: "colourCol"
                    padding: 5
                    spacing: 5

                    Item {
                        objectName: "colourSpacer"
                        width: colourCol.width
                        height: overlay.sizes.spacer
                    }

                    SliderRow {
                        objectName: "hueRow"
                        row: 1
                        label: "Hue"
                        to: 360
                        shown: base.hue
                        track: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0.0; color: "red" }
                            GradientStop { position: 0.17; color: "yellow" }
                            GradientStop { position: 0.33; color: "#00ff00" }
                            GradientStop { position: 0.5; color: "cyan" }
                            GradientStop { position: 0.67; color: "blue" }
                            GradientStop { position: 0.83; color: "magenta" }
                            GradientStop { position: 1.0; color: "red" }
                        }
                    }

                    SliderRow {
                        objectName: "saturationRow"
                        row: 2
                        label: "Saturation"
                        to: 100
                        shown: base.saturation
                        track: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0.0; color: Qt.hsva(base.hue / 360, 0, base.value / 100, 1) }
                            GradientStop { position: 1.0; color: Qt.hsva(base.hue / 360, 1, base.value / 100, 1) }
                        }
                    }

                    SliderRow {
                        id: lastSelection
                        objectName: "valueRow"
                        row: 3
                        label: "Value"
                        to: 100
                        shown: base.value
                        track: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0.0; color: Qt.hsva(base.hue / 360, base.saturation / 100, 0, 1) }
                            GradientStop { position: 1.0; color: Qt.hsva(base.hue / 360, base.saturation / 100, 1, 1) }
                        }
                    }

                    Rectangle {
                        id: colourPreview
                        objectName: "colourPreview"
                        width: overlay.sizes.swatchWidth
                        height: overlay.sizes.swatchHeight
                        color: "black"
                        border.width: 1
                        border.color: Style.secondaryColour
                    }
                }
            }
        }
    }

    component SliderRow: Rectangle {
        id: sliderRow

        property int row: 1
        property string label: ""
        property real to: 100
        property real shown: 0
        property Gradient track
        readonly property bool open: base.menuOpenDropdown === row
        readonly property alias slider: slider

        width: overlay.sizes.rowWidth
        height: overlay.sizes.row
        visible: base.slidersShown
        radius: height > 0 ? height / 8 : 0
        color: open || (base.menuOpenDropdown < 0 && base.selectedMenu === row) ? Style.highlightColour : "transparent"

        Row {
            width: sliderRow.width - 10
            height: sliderRow.height

            Text {
                width: parent.width / 2
                height: parent.height
                leftPadding: 5
                rightPadding: 5
                text: sliderRow.label
                color: Style.textColour
                font.family: menu_font.font.family
                font.weight: menu_font.font.weight
                font.styleName: menu_font.font.styleName
                font.pointSize: 100
                fontSizeMode: Text.Fit
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
            }

            Item {
                width: parent.width / 2
                height: parent.height

                Slider {
                    id: slider
                    objectName: "slider"
                    y: sliderRow.height / 4
                    width: parent.width
                    height: sliderRow.height / 2
                    from: 0
                    to: sliderRow.to
                    value: sliderRow.shown

                    background: Rectangle {
                        objectName: "track"
                        width: slider.width
                        height: slider.height
                        gradient: sliderRow.track
                    }

                    handle: Rectangle {
                        objectName: "handle"
                        x: Geometry.handleX(slider.leftPadding, slider.position, slider.availableWidth)
                        y: slider.topPadding + (slider.availableHeight - height) / 2
                        width: 6
                        height: slider.height + 4
                        radius: 3
                        color: Style.textColour
                        border.width: sliderRow.open ? 2 : 0
                        border.color: Style.secondaryColour
                    }
                }
            }
        }
    }
}
