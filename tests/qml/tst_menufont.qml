import QtQuick
import QtTest
import QtQuick.Window

// The menu font carries the icon glyphs the screens draw.
TestCase {
    id: testCase
    name: "MenuFont"
    when: windowShown
    width: 800
    height: 480

    // The whole glyph table: the font carries these and nothing else in the private-use area.
    readonly property var icons: [0xE000, 0xE001, 0xE002, 0xE003, 0xE004, 0xE005, 0xE006, 0xE007, 0xE008, 0xE009,
        0xE010, 0xE011, 0xE012, 0xE013, 0xE014, 0xE015, 0xE016, 0xE017, 0xE020, 0xE021, 0xE022, 0xE030, 0xE031, 0xE032]

    FontLoader {
        id: menuFont
        source: "qrc:/fonts/metrophobic.ttf"
    }

    Window {
        id: sheetWindow
        visible: true
        width: 800
        height: 480

    Rectangle {
        id: sheet
        width: 800
        height: 320
        color: "white"

        Grid {
            columns: 10
            Repeater {
                model: testCase.icons
                Rectangle {
                    width: 80
                    height: 80
                    border.color: "#dddddd"
                    Text {
                        anchors.fill: parent
                        anchors.margins: 8
                        text: String.fromCharCode(modelData)
                        font.family: menuFont.font.family
                        font.weight: menuFont.font.weight
                        font.styleName: menuFont.font.styleName
                        font.pointSize: 1000
                        fontSizeMode: Text.Fit
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: "black"
                    }
                }
            }
        }
        Text {
            y: 250
            width: 800
            height: 60
            text: "Menu Settings 0123456789 \ue013 VOID WARRANTY \ue014"
            font.family: menuFont.font.family
            font.pixelSize: 34
        }
    }

    }

    function test_iconsHaveInk() {
        tryCompare(menuFont, "status", FontLoader.Ready, 30000)
        compare(menuFont.font.family, "VYR Menu")
        waitForRendering(sheet)
        const image = grabImage(sheet)
        testSupport.saveShot(sheetWindow, "menu-font")
        for (let i = 0; i < icons.length; ++i) {
            const x0 = (i % 10) * 80, y0 = Math.floor(i / 10) * 80
            let ink = 0
            for (let y = y0 + 10; y < y0 + 70; y += 2)
                for (let x = x0 + 10; x < x0 + 70; x += 2)
                    if (image.red(x, y) < 100) ++ink
            verify(ink > 40, "glyph U+" + icons[i].toString(16) + " draws")
        }
    }

    function test_privateUseAreaHoldsTheTableOnly() {
        compare(testSupport.privateUseCharacters(":/fonts/metrophobic.ttf"), icons)
    }
}
