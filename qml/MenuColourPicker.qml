import QtQuick

// Colour page: colour choice, hue, saturation and value.
Rectangle {
    id: colourPicker
    property bool portrait: false
    property int menuMaxElements: -1
    property int selectedMenu: -1
    property int menuOpenDropdown: -1
    property bool refresh: true
    property ListModel menuEditModel: ListModel {}
    property ListModel menuColourModel: ListModel {
        ListElement { val: 0; options: [ ListElement { val: 0 } ] }
        ListElement { val: 0; options: [ ListElement { val: 0 } ] }
        ListElement { val: 0; options: [ ListElement { val: 0 } ] }
    }

    function update() {
        refresh = false
        refresh = true
    }

    anchors.fill: parent
    color: Style.backgroundColour
    visible: false
}
