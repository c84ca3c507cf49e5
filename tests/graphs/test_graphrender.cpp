// Graph items drawn by the Qt Quick renderer with OpenGL (run under Xvfb with -platform xcb):
// what shows on screen, pictures of the kinds of graph, and painting on the render thread while
// the GUI thread changes everything.
#include "CustomGraph.h"
#include "EventLoop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace {

QString shotPath(const QString &name)
{
    const QString dir = qEnvironmentVariable("VYR_GRAPH_SHOTS", QDir::tempPath());
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

QJsonArray history(const std::function<double(int)> &y)
{
    QJsonArray array;
    for (int x = 0; x < 800; ++x)
        array.append(QJsonObject{{"x", x}, {"y", y(x)}});
    return array;
}

// Four graphs over dark cells, 400 x 240 each, as graph cells lay them out.
const char *kScene = R"(
import QtQuick
import CustomGraphs
Window {
    width: 800; height: 480; visible: true; color: "black"
    Rectangle { x: 0; y: 0; width: 400; height: 240; color: "#102040"
        CustomGraph { objectName: "speed"; anchors.fill: parent; period: 300
            defaultMax: NaN; defaultMin: 0; colorBorder: "white"; color: Qt.rgba(1, 1, 1, 0.3); colorText: "yellow" } }
    Rectangle { x: 400; y: 0; width: 400; height: 240; color: "#102040"
        CustomGraph { objectName: "awa"; anchors.fill: parent; period: 300
            defaultMax: 180; defaultMin: -180; resizable: false; wrapMode: CustomGraph.WrapContinuous180; vertical: true
            colorBorder: "#40ff40"; color: Qt.rgba(0.25, 1, 0.25, 0.3); colorText: "white" } }
    Rectangle { x: 0; y: 240; width: 400; height: 240; color: "#102040"
        CustomGraph { objectName: "depth"; anchors.fill: parent; period: 300
            defaultMax: 50; defaultMin: 0; drawMode: CustomGraph.LineFill
            colorBorder: "#00c0ff"; color: Qt.rgba(0, 0.75, 1, 0.3); colorText: "white" } }
    Rectangle { x: 400; y: 240; width: 400; height: 240; color: "#102040"
        CustomGraph { objectName: "fixed"; anchors.fill: parent; period: 300
            min: 0; max: 100; resizable: false; vertical: %1
            colorBorder: "red"; color: Qt.rgba(1, 0, 0, 0.3); colorText: "white" } }
}
)";

class GraphRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) {
            qmlRegisterType<CustomGraph>("CustomGraphs", 1, 0, "CustomGraph");
            registered = true;
        }
    }

    void load(bool verticalFixed = false)
    {
        QQmlComponent component(&engine);
        component.setData(QByteArray(kScene).replace("%1", verticalFixed ? "true" : "false"), QUrl());
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }, 5000));
    }

    CustomGraph *graph(const char *name) { return window->findChild<CustomGraph *>(QLatin1String(name)); }

    QImage settle()
    {
        // A few frames, however slowly they come, so a range settled in one frame reaches the item
        // and shows.
        // Counted on the render thread, which may still be counting when the connection goes.
        const auto frames = std::make_shared<std::atomic<int>>(0);
        const QMetaObject::Connection counting = QObject::connect(
            window.get(), &QQuickWindow::frameSwapped, window.get(), [frames] { ++*frames; }, Qt::DirectConnection);
        EXPECT_TRUE(waitUntil(
            [&] {
                for (auto *g : window->findChildren<CustomGraph *>())
                    g->update();
                return *frames >= 4;
            },
            60000));
        QObject::disconnect(counting);
        return window->grabWindow();
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(GraphRender, DrawsOverTheCellWithUprightLabels)
{
    ASSERT_EQ(QQuickWindow::graphicsApi(), QSGRendererInterface::OpenGL) << "run under Xvfb with -platform xcb";
    load();
    graph("speed")->setData(history([](int x) { return 6 + 3 * std::sin(x / 60.0); }));
    // Apparent wind swinging across 180 on a vertical graph.
    graph("awa")->setData(history([](int x) { double a = 150 + x * 0.12; return a > 180 ? a - 360 : a; }));
    graph("depth")->setData(history([](int x) { return x < 200 ? std::nan("") : 20 + 60.0 * (x - 200) / 600; }));
    graph("fixed")->setData(history([](int) { return 25.0; }));
    const QImage shot = settle();
    shot.save(shotPath(QStringLiteral("graphs-horizontal")));

    EXPECT_EQ(graph("speed")->max(), 30) << "speeds up to 9 settle on 0..30";
    EXPECT_EQ(graph("depth")->max(), 100) << "80 m widens the depth graph";

    // The cell's colour shows where nothing is drawn.
    EXPECT_EQ(shot.pixel(390, 10), qRgb(0x10, 0x20, 0x40));
    // min at the bottom of a horizontal graph: 25 of 0..100 in a 240-high graph lies 180 rows down.
    int redRow = -1;
    for (int y = 240; y < 480; ++y) {
        const QRgb p = shot.pixel(700, y);
        if (qRed(p) > 200 && qGreen(p) < 80)
            redRow = y;
    }
    EXPECT_NEAR(redRow, 240 + 180, 2);
    // The depth fill is translucent: the cell's blue shows through it.
    const QRgb fill = shot.pixel(350, 470);
    EXPECT_GT(qBlue(fill), qBlue(qRgb(0x10, 0x20, 0x40)));
    EXPECT_NE(fill, qRgb(0x00, 0xc0, 0xff));
    EXPECT_GT(qRed(fill), 0x08);
}

TEST_F(GraphRender, VerticalGraphPutsMinAtTheLeft)
{
    load(true);
    graph("fixed")->setData(history([](int) { return 25.0; }));
    graph("awa")->setData(history([](int x) { return x < 400 ? 170.0 + x * 0.05 : -170.0 + (x - 400) * 0.05; }));
    graph("depth")->setData(history([](int x) { return 10 + 30 * std::fabs(std::sin(x / 90.0)); }));
    graph("speed")->setData(history([](int x) { return x % 200 < 6 ? std::nan("") : 1013 + std::sin(x / 50.0); }));
    const QImage shot = settle();
    shot.save(shotPath(QStringLiteral("graphs-vertical")));
    int redColumn = -1;
    for (int x = 400; x < 800; ++x) {
        const QRgb p = shot.pixel(x, 300);
        if (qRed(p) > 200 && qGreen(p) < 80)
            redColumn = x;
    }
    EXPECT_NEAR(redColumn, 400 + 100, 2);
}

TEST_F(GraphRender, WrappedAnglesBreakAtTheEdges)
{
    load();
    CustomGraph *awa = graph("awa");
    awa->setWrapMode(CustomGraph::Wrap180);
    // Swinging across 180 and back: each crossing is drawn to one edge and goes on from the other.
    awa->setData(history([](int x) {
        const double a = 180 + 25 * std::sin(x / 80.0);
        return a > 180 ? a - 360 : a;
    }));
    const QImage shot = settle();
    shot.save(shotPath(QStringLiteral("graphs-wrap")));
    auto greenIn = [&](int fromX, int toX) {
        int rows = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = fromX; x < toX; ++x)
                if (qGreen(shot.pixel(x, y)) > 200 && qRed(shot.pixel(x, y)) < 150) {
                    ++rows;
                    break;
                }
        return rows;
    };
    EXPECT_GT(greenIn(400, 404), 0) << "runs end at the left edge";
    EXPECT_GT(greenIn(796, 800), 0) << "and go on from the right edge";
    EXPECT_EQ(greenIn(560, 640), 0) << "no line straight across the middle";
}

TEST_F(GraphRender, PaintsOnTheRenderThreadWhileTheItemChanges)
{
    load();
    QList<CustomGraph *> graphs = window->findChildren<CustomGraph *>();
    // Counted on the render thread, which goes on after this function while the window lives.
    const auto swapped = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(), [swapped] { ++*swapped; }, Qt::DirectConnection);
    std::atomic<int> &frames = *swapped;
    QRandomGenerator random(7);
    // A round of changes to every graph at a time, while the render thread paints what it finds. A
    // fixed number of rounds, and a few frames, however slowly a busy machine draws them
    // (VYR_STRESS_MS keeps it going that long, for runs by hand).
    QElapsedTimer clock;
    clock.start();
    const qint64 duration = qEnvironmentVariableIntValue("VYR_STRESS_MS");
    int step = 0;
    while ((step <= 50 || frames <= 3 || clock.elapsed() < duration) && clock.elapsed() < duration + 120000) {
        for (CustomGraph *g : graphs) {
            for (int k = 0; k < 5; ++k)
                g->append(random.bounded(400.0) - 200);
            g->handleTimer();
            switch (step % 9) {
            case 0:
                g->setData(history([&](int x) { return x % 97 == 0 ? std::nan("") : random.bounded(1000.0); }));
                break;
            case 1: g->setWrapMode(CustomGraph::WrapMode(random.bounded(5))); break;
            case 2: g->setDrawMode(CustomGraph::DrawMode(random.bounded(3))); break;
            case 3: g->setDefaultMax(random.bounded(2) ? std::nan("") : random.bounded(100.0)); break;
            case 4: g->setVertical(!g->vertical()); break;
            case 5: g->setWidth(100 + random.bounded(300)); break;
            case 6: g->setHeight(50 + random.bounded(190)); break;
            case 7: g->append(1e300); g->append(-INFINITY); break;
            case 8: g->setMin(-random.bounded(500)); g->setResizable(!g->resizable()); break;
            }
        }
        ++step;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    EXPECT_GT(frames, 3);
    EXPECT_GT(step, 50);

    // Still alive and consistent: every graph set to one known state draws that state.
    for (CustomGraph *g : graphs) {
        g->handleTimer();
        g->setWidth(400);
        g->setHeight(240);
        g->setVertical(false);
        g->setWrapMode(CustomGraph::NoWrap);
        g->setDrawMode(CustomGraph::Line);
        g->setDefaultMax(std::nan(""));
        g->setResizable(false);
        g->setMin(0);
        g->setMax(100);
        g->setData(history([](int) { return 25.0; }));
    }
    const int settled = frames;
    ASSERT_TRUE(waitUntil([&] { return frames >= settled + 2; }, 60000)) << "no frame after the last change";
    const QImage shot = window->grabWindow();
    shot.save(shotPath(QStringLiteral("graphs-after-stress")));
    for (CustomGraph *g : graphs) {
        const std::string name = g->objectName().toStdString();
        EXPECT_EQ(g->min(), 0) << name;
        EXPECT_EQ(g->max(), 100) << name;
        EXPECT_EQ(g->pointY(400), 25.0) << name;
        // 25 of 0..100 in a 240-high graph lies 180 rows below its top, in the graph's line colour.
        const QPointF corner = g->mapToScene(QPointF(0, 0));
        const int x = int(corner.x()) + 350;
        int lineRow = -1;
        for (int y = int(corner.y()); y < int(corner.y()) + 240; ++y) {
            const QRgb p = shot.pixel(x, y);
            const QColor border = g->colorBorder();
            if (std::abs(qRed(p) - border.red()) < 40 && std::abs(qGreen(p) - border.green()) < 40
                && std::abs(qBlue(p) - border.blue()) < 40)
                lineRow = y - int(corner.y());
        }
        EXPECT_NEAR(lineRow, 180, 2) << name << " in " << shotPath(QStringLiteral("graphs-after-stress")).toStdString();
    }
}

} // namespace
