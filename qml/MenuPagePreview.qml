import QtQuick

// Page-layout preview above a short edit list.
Item {
    property bool portrait: false
    property var menuEditModel: null
    property int menuMaxElements: -1
    property int selectedMenu: -1
    property int menuOpenDropdown: -1
    property ListModel previewModel: ListModel {}
    anchors.fill: parent
    visible: false
}
