// Screen benchmark: the per-value path of the screens (Backend::sendData through the main window's
// channel map to the cells) for a page of nine bar cells and the same page as text cells, no
// rendering in between; and the test page's refresh of the link's traffic, text layout included.

#include "OwnRunFolders.h"
#include "ScreenSetup.h"
#include "Startup.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

namespace {

// Nine cells of one kind on a 3 x 3 layout, channels 100 to 108.
QList<Backend::Cell> page(Backend::CellType type)
{
    QList<Backend::Cell> cells;
    for (int i = 0; i < 9; ++i) {
        Backend::Cell cell;
        cell.channel = {100 + i};
        cell.type = type;
        cell.heading = QStringLiteral("Channel %1").arg(100 + i);
        cell.dataString = QStringLiteral("0.0");
        cell.min = -50;
        cell.max = 50;
        ScreenSetup::placeInNine(cell, i);
        cells.append(cell);
    }
    return cells;
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void updates(Backend &backend, const char *name, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        Backend::CellData data;
        data.channel = 100 + i % 9;
        data.dataVal = (i % 100) - 50 + 0.5;
        data.dataString = QString::number(data.dataVal, 'f', 1);
        backend.sendData(data);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%s: %.0f updates/s, %.1f us per update (%d updates)\n", name, count / seconds,
                seconds * 1e6 / count, count);
}

} // namespace

int main(int argc, char **argv)
{
    ScreenSetup::useOffscreen();
    Startup::interpretScripts();
    const OwnRunFolders folders;
    QGuiApplication app(argc, argv);
    ScreenSetup::registerTypesAndFont();

    // Made before the engine so the documents never outlive it.
    Backend backend;
    QQmlEngine engine;
    ScreenSetup::setContext(engine, backend);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/VYR/Main.qml")));
    std::unique_ptr<QObject> window(component.create());
    if (!window) {
        std::fprintf(stderr, "bench_screens: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50000;

    backend.populateGrid(page(Backend::BAR));
    settle(300);
    updates(backend, "bar page", count);
    settle(300);
    backend.populateGrid(page(Backend::TEXT));
    settle(300);
    updates(backend, "text page", count);

    // The link's log as the test view gets it: 50 entries of two lines.
    QStringList lines;
    for (int i = 0; i < 50; ++i) {
        lines << QStringLiteral("[%1] $PKEY,%2,0,1 <ACK> & more")
                     .arg(i % 2 ? QStringLiteral("RX") : QStringLiteral("TX"))
                     .arg(i);
        lines << QStringLiteral("continued line %1 of the message").arg(i);
    }
    const QString text = lines.join(QLatin1Char('\n'));
    backend.setProperty("state", QVariant::fromValue(Backend::TEST));
    QObject *traffic = window->findChild<QObject *>(QStringLiteral("picDebug"));
    const int refreshes = 200;
    QElapsedTimer timer;
    timer.start();
    double height = 0;
    for (int i = 0; i < refreshes; ++i) {
        emit backend.testPageText(text + QString::number(i), QStringLiteral("OFFSET 1 2 3"));
        height += QQmlProperty::read(traffic, QStringLiteral("contentHeight")).toDouble();
    }
    std::printf("test page refresh: %.2f ms per refresh of 100 lines (%d refreshes, %.0f px of text)\n",
                timer.nsecsElapsed() / 1e6 / refreshes, refreshes, height / refreshes);
    timer.restart();
    for (int i = 0; i < refreshes; ++i)
        emit backend.testPageText(text, QStringLiteral("OFFSET 1 2 3"));
    std::printf("  of which markup alone: %.2f ms\n", timer.nsecsElapsed() / 1e6 / refreshes);
    return 0;
}
