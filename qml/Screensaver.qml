import QtQuick

// The screensaver: the whole scene in one colour with an optional picture in the middle.
Rectangle {
    id: screensaver

    // What the picture shows once the screensaver is up. Until the first page has been drawn a
    // hidden screensaver decodes nothing (the built-in logo alone would hold up the first page by a
    // sixth of a second); from then on it decodes in the background, so its first showing has it.
    property url pictureSource: "qrc:images/logo.jpg"
    property bool pictureStale: true
    property bool decodeHidden: false

    // Loading the same address again reads the file anew: the source is cleared first and nothing is cached.
    function load(colour, imageDir) {
        color = colour
        pictureSource = imageDir
        pictureStale = true
        if (visible || decodeHidden)
            showPicture()
    }

    function preload() {
        decodeHidden = true
        showPicture()
    }

    function showPicture() {
        if (!pictureStale)
            return
        pictureStale = false
        screensaverImage.source = ""
        screensaverImage.source = pictureSource
    }

    visible: false
    onVisibleChanged: {
        if (visible)
            showPicture()
    }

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
        fillMode: Image.PreserveAspectFit
        // Decoded beside the GUI thread: showing the screensaver never stalls the keys.
        asynchronous: true
        smooth: true
        mipmap: true
        cache: false
    }
}
