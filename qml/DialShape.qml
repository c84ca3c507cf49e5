import QtQuick
import QtQuick.Shapes

// A shape of the dial artwork: drawn with the curve renderer where the running Qt has one.
Shape {
    id: shape

    Component.onCompleted: {
        if ("preferredRendererType" in shape)
            shape.preferredRendererType = Shape.CurveRenderer
    }
}
