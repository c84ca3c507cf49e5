import QtQuick

// The screensaver: the whole scene in one colour with an optional picture in the middle.
Rectangle {
    id: screensaver

    // Loading the same address again reads the file anew: the source is cleared first and nothing is cached.
    function load(colour, imageDir) {
        color = colour
        screensaverImage.source = ""
        screensaverImage.source = imageDir
    }

    visible: false

    Image {
        id: screensaverImage
        objectName: "screensaverImage"
        // The built-in logo is drawn a quarter of the scene's larger side wide; a stored picture at
        // most its own width and never wider than the scene.
        property int maxDim: source.toString() === "qrc:images/logo.png"
                             ? Math.max(screensaver.width, screensaver.height) / 4
                             : Math.min(sourceSize.width, screensaver.width)
        anchors.centerIn: parent
        width: maxDim
        height: sourceSize.width > 0 ? maxDim * sourceSize.height / sourceSize.width : 0
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        source: "qrc:images/logo.jpg"
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        cache: false
    }
}
