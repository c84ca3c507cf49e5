import QtQuick
import QtTest
import VYR

TestCase {
    name: "Style"

    function cleanup() {
        backend.darkMode = false
    }

    function test_themes() {
        compare(backend.darkMode, false)
        verify(Qt.colorEqual(Style.textColour, "black"))
        verify(Qt.colorEqual(Style.backgroundColour, "white"))
        verify(Qt.colorEqual(Style.secondaryColour, "#aaaaaa"))
        verify(Qt.colorEqual(Style.highlightColour, "#7f7f7f"))
        verify(Qt.colorEqual(Style.contrastColour, "#ff0000"))
        compare(Style.buttonWidth, 40)

        backend.darkMode = true
        verify(Qt.colorEqual(Style.textColour, "white"))
        verify(Qt.colorEqual(Style.backgroundColour, "black"))
        verify(Qt.colorEqual(Style.secondaryColour, "#222222"))
        verify(Qt.colorEqual(Style.highlightColour, "#7f7f7f"))
        verify(Qt.colorEqual(Style.contrastColour, "#ff0000"))
        compare(Style.buttonWidth, 40)

        backend.darkMode = false
        verify(Qt.colorEqual(Style.textColour, "black"))
    }
}
