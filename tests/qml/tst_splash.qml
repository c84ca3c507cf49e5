import QtQuick
import QtTest
import VYR

TestCase {
    id: testCase
    name: "Splash"
    when: windowShown

    property var splash: null

    function cleanup() {
        if (splash)
            splash.destroy()
        splash = null
        backend.orientation = Qt.LandscapeOrientation
    }

    function make(context) {
        splash = testSupport.createWithContext("qrc:/VYR/Splash.qml", context || {})
        verify(splash)
        tryCompare(splash, "visible", true, 30000)
        return splash
    }

    function test_orientation_data() {
        return [
            { tag: "landscape", orientation: Qt.LandscapeOrientation, rotation: 0, width: 800, height: 480 },
            { tag: "primary", orientation: Qt.PrimaryOrientation, rotation: 0, width: 800, height: 480 },
            { tag: "portrait", orientation: Qt.PortraitOrientation, rotation: -90, width: 480, height: 800 },
            { tag: "inverted portrait", orientation: Qt.InvertedPortraitOrientation, rotation: 90, width: 480, height: 800 },
            { tag: "inverted landscape", orientation: Qt.InvertedLandscapeOrientation, rotation: 0, width: 800, height: 480 },
        ]
    }

    function test_orientation(data) {
        backend.orientation = data.orientation
        make()
        compare(splash.width, 800)
        compare(splash.height, 480)
        const root = findChild(splash.contentItem, "root")
        verify(root)
        compare(root.rotation, data.rotation)
        compare(root.width, data.width)
        compare(root.height, data.height)
        // Turned about its centre, the item covers the window exactly.
        const box = root.mapToItem(splash.contentItem, 0, 0, root.width, root.height)
        fuzzyCompare(box.x, 0, 0.01)
        fuzzyCompare(box.y, 0, 0.01)
        fuzzyCompare(box.width, 800, 0.01)
        fuzzyCompare(box.height, 480, 0.01)

        const logo = findChild(splash.contentItem, "logo")
        tryCompare(logo, "status", Image.Ready, 30000)
        compare(logo.width, 173)
        compare(logo.height, 98)
        fuzzyCompare(logo.x + logo.width / 2, root.width / 2, 0.5)
        fuzzyCompare(logo.y + logo.height / 2, root.height / 2, 0.5)

        const message = findChild(splash.contentItem, "startupMessage")
        compare(message.text, "VYR00012345")
        compare(message.font.pointSize, 10)
        verify(Qt.colorEqual(message.color, "white"))
        compare(message.y + message.height, root.height)
        fuzzyCompare(message.x + message.width / 2, root.width / 2, 0.5)
        testSupport.saveShot(splash, "splash-" + data.tag.replace(" ", "-"))
    }

    function test_deviceName_data() {
        return [
            { tag: "VYR", name: "VYR", size: 10 },
            { tag: "other", name: "H5000", size: 20 },
            { tag: "empty", name: "", size: 20 },
            { tag: "lower case", name: "vyr", size: 20 },
        ]
    }

    function test_deviceName(data) {
        make({ DEVICE_NAME: data.name })
        compare(findChild(splash.contentItem, "startupMessage").font.pointSize, data.size)
    }

    function test_emptySerialKeepsLogoCentred() {
        make({ serial: "" })
        const message = findChild(splash.contentItem, "startupMessage")
        compare(message.text, "")
        const root = findChild(splash.contentItem, "root")
        const logo = findChild(splash.contentItem, "logo")
        fuzzyCompare(logo.y + logo.height / 2, root.height / 2, 0.5)
    }
}
