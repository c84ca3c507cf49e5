// A graph cell's line, fill and grid under each scene graph Qt offers here: the software one
// (offscreen, or asked for by QT_QUICK_BACKEND) and OpenGL under Xvfb. CTest runs this once per
// backend and names the one expected in VYR_GRAPH_API, so a run on the wrong one fails.
#include "CustomGraph.h"
#include "EventLoop.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One 400 x 240 cell: a filled graph of 0..100 holding 50 across, a vertical one holding 25 beside it.
const char *kScene = R"(
import QtQuick
import CustomGraphs
Window {
    width: 800; height: 240; visible: true; color: "black"
    Rectangle { width: 400; height: 240; color: "#102040"
        CustomGraph { objectName: "depth"; anchors.fill: parent; period: 300
            min: 0; max: 100; resizable: false; drawMode: CustomGraph.LineFill
            colorBorder: "yellow"; color: Qt.rgba(0, 1, 0, 0.3); colorText: "white" } }
    Rectangle { x: 400; width: 400; height: 240; color: "#102040"
        CustomGraph { objectName: "heading"; anchors.fill: parent; period: 300; vertical: true
            min: 0; max: 100; resizable: false
            colorBorder: "red"; color: Qt.rgba(0, 1, 0, 0.3); colorText: "white" } }
}
)";

const QRgb kCell = qRgb(0x10, 0x20, 0x40);

QString apiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software: return QStringLiteral("software");
    case QSGRendererInterface::OpenGL: return QStringLiteral("opengl");
    default: return QStringLiteral("other");
    }
}

QJsonArray constantHistory(double value)
{
    QJsonArray array;
    for (int x = 0; x < 800; ++x)
        array.append(QJsonObject{{"x", x}, {"y", value}});
    return array;
}

// The fill drawn over the lower half of the line tints it green.
bool isYellow(QRgb p) { return qRed(p) > 0x60 && qGreen(p) > 200 && qBlue(p) < 100; }
bool isRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80; }
// The translucent green of fills and grid lines over the cell's blue.
bool isTinted(QRgb p) { return qGreen(p) > qGreen(kCell) + 0x10 && qRed(p) < 0x40; }

// The first row (or column) in a range where the test holds, or -1.
int firstRow(const QImage &shot, int x, int from, int to, bool (*test)(QRgb))
{
    for (int y = from; y < to; ++y)
        if (test(shot.pixel(x, y)))
            return y;
    return -1;
}

int firstColumn(const QImage &shot, int y, int from, int to, bool (*test)(QRgb))
{
    for (int x = from; x < to; ++x)
        if (test(shot.pixel(x, y)))
            return x;
    return -1;
}

struct Probes
{
    int lineRow = -1;     // the filled graph's line at column 250
    bool filled = false;  // below it
    int gridColumn = -1;  // a time grid line above the line, near column 200
    bool clear = false;   // between grid lines above the line: the cell alone
    int verticalColumn = -1; // the vertical graph's line in row 50
    int verticalGridRow = -1; // its time grid line near row 120 (screen), right of the line

    bool allThere() const
    {
        return lineRow >= 0 && filled && gridColumn >= 0 && clear && verticalColumn >= 0 && verticalGridRow >= 0;
    }
};

Probes probe(const QImage &shot)
{
    Probes p;
    p.lineRow = firstRow(shot, 250, 100, 140, isYellow);
    p.filled = isTinted(shot.pixel(250, 180)) && isTinted(shot.pixel(350, 230));
    p.gridColumn = firstColumn(shot, 60, 195, 206, isTinted);
    p.clear = shot.pixel(150, 60) == kCell && shot.pixel(250, 30) == kCell;
    p.verticalColumn = firstColumn(shot, 50, 460, 540, isRed);
    p.verticalGridRow = firstRow(shot, 700, 110, 131, isTinted);
    return p;
}

// Pixels around the probes, for a failure message.
std::string around(const QImage &shot, QPoint at, Qt::Orientation along)
{
    QString text;
    for (int d = -3; d <= 3; ++d) {
        const QPoint p = along == Qt::Vertical ? at + QPoint(0, d) : at + QPoint(d, 0);
        text += QStringLiteral("%1,%2=#%3 ")
                    .arg(p.x())
                    .arg(p.y())
                    .arg(shot.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    return text.toStdString();
}

TEST(GraphBackends, LineFillAndGridShowOnEveryScenegraph)
{
    qmlRegisterType<CustomGraph>("CustomGraphs", 1, 0, "CustomGraph");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }, 5000));

    const QString api = apiName(window->rendererInterface()->graphicsApi());
    ASSERT_EQ(api.toStdString(), qEnvironmentVariable("VYR_GRAPH_API", api).toStdString())
        << "the backend this run is meant for";

    window->findChild<CustomGraph *>(QStringLiteral("depth"))->setData(constantHistory(50));
    window->findChild<CustomGraph *>(QStringLiteral("heading"))->setData(constantHistory(25));
    QImage shot;
    const bool shown = waitUntil([&] {
        shot = window->grabWindow();
        return probe(shot).allThere();
    }, 30000);
    const QString dir = qEnvironmentVariable("VYR_GRAPH_SHOTS", QDir::tempPath());
    QDir().mkpath(dir);
    shot.save(dir + QStringLiteral("/backend-%1%2.png").arg(api, qEnvironmentVariable("VYR_GRAPH_SHOT_SUFFIX")));

    const Probes p = probe(shot);
    EXPECT_TRUE(shown);
    // 50 of 0..100 is half-way up a 240-high cell.
    EXPECT_NEAR(p.lineRow, 119, 3) << "the data line " << around(shot, {250, 120}, Qt::Vertical);
    EXPECT_TRUE(p.filled) << "the fill below the line " << around(shot, {250, 180}, Qt::Vertical);
    EXPECT_NEAR(p.gridColumn, 199, 3) << "the time grid at the half-way column "
                                      << around(shot, {200, 60}, Qt::Horizontal);
    EXPECT_TRUE(p.clear) << "nothing drawn between the grid lines above the line "
                         << around(shot, {150, 60}, Qt::Horizontal);
    // 25 of 0..100 a quarter of the way across a vertical graph; its grid divides the height.
    EXPECT_NEAR(p.verticalColumn, 400 + 100, 3)
        << "the vertical graph's line " << around(shot, {500, 50}, Qt::Horizontal);
    EXPECT_NEAR(p.verticalGridRow, 119, 3)
        << "the vertical graph's time grid " << around(shot, {700, 120}, Qt::Vertical);
}

} // namespace
