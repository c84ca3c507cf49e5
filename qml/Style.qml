pragma Singleton
import QtQuick

// The colour theme of every screen: light while the dark menu theme is off.
QtObject {
    property bool blackOnWhite: !backend.darkMode
    property color textColour: blackOnWhite ? "black" : "white"
    property color backgroundColour: blackOnWhite ? "white" : "black"
    property color secondaryColour: blackOnWhite ? "#AAAAAA" : "#222222"
    property color highlightColour: blackOnWhite ? "#7f7f7f" : "#7f7f7f"
    property color contrastColour: blackOnWhite ? "red" : "red"
    property int buttonWidth: 40
}
