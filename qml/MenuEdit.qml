import QtQuick

// Edit page of the menu: read-only data lines above dropdown and numeric rows.
Item {
    property var menuEditModel: null
    property ListModel menuDataModel: ListModel {}
    property int selectedMenu: -1
    property int menuOpenDropdown: -1
    property int menuOpenDigit: -1
    property int menuMaxElements: -1
    property bool portrait: false
    property bool numericSelected: false
    visible: false
}
