// Graph painting benchmark: one 400 x 240 graph with a full axis of points (line, fill and labels)
// painted with the raster painter, as the renderer paints each frame. Nine graph cells repaint in
// one 60 Hz frame when a paint takes at most about 1.5 ms.
#include "CustomGraph.h"
#include "GraphPainting.h"
#include "OwnRunFolders.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const OwnRunFolders folders;
    QGuiApplication app(argc, argv);
    for (auto mode : {CustomGraph::Line, CustomGraph::LineFill}) {
        CustomGraph::State state;
        state.defaultMin = 0;
        state.defaultMax = 50;
        state.max = 50;
        state.drawMode = mode;
        state.colorBorder = QColor(64, 192, 255);
        state.color = QColor(64, 192, 255, 77);
        state.colorText = Qt::white;
        for (int x = -2; x < 400; ++x)
            state.points.append(QPointF(x, 25 + 20 * std::sin(x / 30.0)));
        QImage image(400, 240, QImage::Format_ARGB32_Premultiplied);
        const int paints = 3000;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < paints; ++i) {
            image.fill(Qt::transparent);
            QPainter painter(&image);
            GraphPainting::paint(state, &painter);
        }
        const double secs = timer.nsecsElapsed() / 1e9;
        std::printf("%s: %.0f paints/s, %.3f ms per paint (400 x 240, 402 points, labels)\n",
                    mode == CustomGraph::Line ? "line" : "line and fill", paints / secs, secs * 1000 / paints);
    }
    return 0;
}
