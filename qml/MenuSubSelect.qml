import QtQuick

// Selection page: entries beside the options of one entry.
Item {
    property var menuEditModel: null
    property bool portrait: false
    property int menuMaxElements: -1
    property int selectedMenu: -1
    property int menuOpenDropdown: -1
    anchors.fill: parent
    visible: false
}
