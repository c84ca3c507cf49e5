// Event log viewer benchmark: the viewer offscreen on an 800 x 480 window over a 10,000,000-byte
// log that grows by one line before each poll. Times the first load and one poll, each from the
// tick to the appended text laid out and drawn. Targets: a poll within one 16 ms frame of the GUI
// thread, the first load within 250 ms.

#include "ScreenSetup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

namespace {

QByteArray logLine(int i)
{
    return QStringLiteral("2025-05-06 12:%1:%2.123 [info] CAN frame from 23: depth %3 m, heading 123\u00b0, line %4\n")
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 100 / 10.0)
        .arg(i)
        .toUtf8();
}

// One poll: the tick, the read completed on the GUI thread, the deferred follow and a frame.
double poll(QObject *viewer, QObject *reader, QQuickWindow *window)
{
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(viewer, "poll");
    while (QQmlProperty::read(reader, QStringLiteral("busy")).toBool())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
    window->grabWindow();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    ScreenSetup::useOffscreen();
    QGuiApplication app(argc, argv);
    ScreenSetup::registerTypesAndFont();

    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("event_log_2025_05_06.log"));
    int lines = 0;
    {
        QFile file(logPath);
        file.open(QIODevice::WriteOnly);
        QByteArray block;
        while (file.size() + block.size() < 10000000) {
            block += logLine(lines++);
            if (block.size() > 1 << 20) {
                file.write(block);
                block.clear();
            }
        }
        file.write(block);
    }

    Backend backend;
    QQmlEngine engine;
    ScreenSetup::setContext(engine, backend, QUrl::fromLocalFile(dir.path()).toString());
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Window\nimport VYR\n"
                      "Window { width: 800; height: 480; visible: true; color: \"black\"\n"
                      "  EventLog { objectName: \"viewer\"; anchors.fill: parent } }",
                      QUrl(QStringLiteral("bench_eventlog.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "bench_eventlog: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QObject *viewer = window->findChild<QObject *>(QStringLiteral("viewer"));
    QObject *reader = viewer->findChild<QObject *>(QStringLiteral("logReader"));
    QObject *folder = viewer->findChild<QObject *>(QStringLiteral("logFolder"));
    QElapsedTimer wait;
    wait.start();
    while (QQmlProperty::read(folder, QStringLiteral("count")).toInt() < 1 && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const double first = poll(viewer, reader, window);
    std::printf("first load of a %lld-byte log: %.1f ms (target 250 ms)\n", QFile(logPath).size(), first);

    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    std::vector<double> times;
    QFile file(logPath);
    file.open(QIODevice::Append);
    for (int i = 0; i < rounds; ++i) {
        file.write(logLine(lines++));
        file.flush();
        times.push_back(poll(viewer, reader, window));
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    const QString shown
        = QQmlProperty::read(window->findChild<QObject *>(QStringLiteral("vyrDebug")), QStringLiteral("text"))
              .toString();
    std::printf(
        "poll of one new line: %.2f ms (median %.2f, max %.2f; target 16 ms; %d polls; %lld line feeds shown)\n",
        sum / rounds, times[times.size() / 2], times.back(), rounds, qint64(shown.count(QLatin1Char('\n'))));
    return 0;
}
