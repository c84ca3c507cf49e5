import QtQuick
import QtQuick.Shapes

// A filled outline of the dial artwork. The hints tell the curve renderer (where the running Qt
// has one) what is true of the outline; the generator checks each before it declares it.
ShapePath {
    id: path

    property alias svg: outline.path
    property bool quadratic: true
    property bool nonIntersecting: true
    property bool nonOverlapping: true

    strokeColor: "transparent"
    strokeWidth: -1
    fillRule: ShapePath.WindingFill

    Component.onCompleted: {
        if (!("pathHints" in path))
            return
        let hints = 0
        if (quadratic)
            hints |= ShapePath.PathQuadratic
        if (nonIntersecting)
            hints |= ShapePath.PathNonIntersecting
        if (nonOverlapping)
            hints |= ShapePath.PathNonOverlappingControlPointTriangles
        path.pathHints = hints
    }

    PathSvg { id: outline }
}
