import QtQuick
import QtTest
import CustomGraphs

// The graph item as the documents see it: its properties, enumerations by name and its two calls.
TestCase {
    id: testCase
    name: "CustomGraph"
    when: windowShown
    width: 400
    height: 240

    Component {
        id: graphComponent
        CustomGraph {
            width: 400
            height: 240
            period: 300
            wrapMode: CustomGraph.WrapContinuous180
            drawMode: CustomGraph.LineSpline
        }
    }

    function init() {
        // Drawn offscreen the item shows nothing, but it must not complain while frames go by.
        failOnWarning(/.*/)
    }

    function test_properties() {
        const graph = createTemporaryObject(graphComponent, testCase)
        verify(graph)
        compare(graph.period, 300)
        compare(graph.wrapMode, CustomGraph.WrapContinuous180)
        compare(graph.wrapMode, 3)
        compare(graph.drawMode, CustomGraph.LineSpline)
        compare(graph.min, 0)
        compare(graph.max, 0)
        verify(isNaN(graph.defaultMin))
        verify(isNaN(graph.defaultMax))
        compare(graph.resizable, true)
        compare(graph.fill, false)
        compare(graph.tickInterval(), 750)
        graph.defaultMax = 45.7
        compare(graph.max, 45)
        graph.max = -12.9
        compare(graph.max, -12)
        graph.wrapMode = CustomGraph.Wrap360
        compare(graph.wrapMode, 2)
        graph.fill = true
        compare(graph.fill, true)
        graph.color = Qt.rgba(1, 0, 0, 0.3)
        fuzzyCompare(graph.color.a, 0.3, 0.01)
        wait(50)
    }

    function test_historyFromScript() {
        const graph = createTemporaryObject(graphComponent, testCase, { wrapMode: CustomGraph.NoWrap })
        graph.setData([{ x: 0, y: 1 }, { x: 400, y: "7" }, { x: 799, y: NaN }, 5, { y: 3 }])
        compare(graph.pointCount(), 401)
        compare(graph.pointY(0), 1)
        compare(graph.pointY(200), 0, "a text reads 0")
        verify(isNaN(graph.pointY(400)), "a not-a-number stays a gap")
        graph.append(3)
        graph.append(5)
        compare(graph.pendingCount(), 2)
        wait(50)
    }
}
