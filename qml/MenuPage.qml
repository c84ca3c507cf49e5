import QtQuick

// List page of the menu (rows drawn by the menu screens).
Item {
    id: menuPageRoot
    property int menuMaxElements: -1
    property int selectedMenu: -1
    property ListModel menuModel: ListModel {}
    anchors.fill: parent
    visible: false
}
