// Frame-time benchmark of a page of dials: the real main window with a real Backend, nine analogue
// cells on nine different faces, each fed ten values a second with moves that keep every needle
// turning, for 10 s; then the same for nine text cells. Prints frames drawn and the render time per
// frame (beforeRendering to afterRendering on a monotonic clock), then the rendering thread's own
// processor time over the same spans. Offscreen on an 800 x 480 screen (the software renderer)
// unless started with a display, as under Xvfb, where it draws with OpenGL.

#include "OwnRunFolders.h"
#include "ScreenSetup.h"
#include "Startup.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryFile>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

namespace {

constexpr int kWarmUpMs = 1000;
constexpr int kRunMs = 10000;
constexpr int kFeedIntervalMs = 100;

struct Dial
{
    int channel;
    Backend::AnalogueOverride override;
    double low;
    double high;
    bool turning; // a direction dial: each value a further quarter turn
};

// Nine faces: six scale dials swinging between the ends of their scales, three direction dials turning.
const std::vector<Dial> kDials = {
    { 77, Backend::NONE, 5, 45, false },     // AWS
    { 85, Backend::NONE, 5, 45, false },     // TWS
    { 65, Backend::NONE, 1, 14, false },     // BSP
    { 0x0A00, Backend::NONE, 5, 45, false }, // RPM
    { 193, Backend::NONE, 1, 90, false },    // Depth
    { 11, Backend::NONE, -35, 35, false },   // Rudder
    { 81, Backend::NONE, 0, 0, true },       // AWA
    { 109, Backend::NONE, 0, 0, true },      // TWD
    { 73, Backend::NONE, 0, 0, true },       // Compass
};

// Render time per frame on the monotonic clock, and the rendering thread's own processor time
// over the same span (which a busy machine does not inflate).
class FrameTimes
{
public:
    FrameTimes() { m_clock.start(); }

    void begin()
    {
        m_start = m_clock.nsecsElapsed();
        m_startCpu = threadCpu();
    }
    void end()
    {
        const qint64 took = m_clock.nsecsElapsed() - m_start;
        const qint64 tookCpu = threadCpu() - m_startCpu;
        QMutexLocker lock(&m_mutex);
        if (m_recording) {
            m_times.push_back(took);
            m_cpuTimes.push_back(tookCpu);
        }
    }
    void record(bool on)
    {
        QMutexLocker lock(&m_mutex);
        m_recording = on;
        if (on) {
            m_times.clear();
            m_cpuTimes.clear();
        }
    }
    std::vector<qint64> taken()
    {
        QMutexLocker lock(&m_mutex);
        return m_times;
    }
    std::vector<qint64> takenCpu()
    {
        QMutexLocker lock(&m_mutex);
        return m_cpuTimes;
    }

private:
    static qint64 threadCpu()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    QElapsedTimer m_clock;
    qint64 m_start = 0;
    qint64 m_startCpu = 0;
    QMutex m_mutex;
    bool m_recording = false;
    std::vector<qint64> m_times;
    std::vector<qint64> m_cpuTimes;
};

QList<Backend::Cell> page(Backend::CellType type)
{
    QList<Backend::Cell> cells;
    for (int i = 0; i < int(kDials.size()); ++i) {
        Backend::Cell cell;
        cell.channel = { kDials[i].channel };
        cell.type = type;
        cell.heading = QStringLiteral("Channel %1").arg(kDials[i].channel);
        cell.dataString = QStringLiteral("0");
        cell.colourBorder = QColor(Qt::darkGray);
        cell.colourBackground = QColor(Qt::black);
        cell.colourHeading = QColor(Qt::white);
        cell.colourData = QColor(Qt::white);
        cell.colourMisc = QColor(Qt::red);
        cell.analogueOverride = kDials[i].override;
        ScreenSetup::placeInNine(cell, i);
        cells.append(cell);
    }
    return cells;
}

void report(const char *what, const std::vector<qint64> &times)
{
    if (times.empty()) {
        std::printf("%-26s no frames drawn\n", what);
        return;
    }
    std::vector<qint64> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (qint64 t : sorted)
        sum += t;
    const auto ms = [](double ns) { return ns / 1e6; };
    const size_t p95 = std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95));
    std::printf("%-26s %5zu frames   mean %6.2f ms   95th percentile %6.2f ms   largest %6.2f ms\n", what,
                sorted.size(), ms(sum / double(sorted.size())), ms(double(sorted[p95])), ms(double(sorted.back())));
}

} // namespace

int main(int argc, char **argv)
{
    // Without a display: the offscreen screen of the board's size.
    QTemporaryFile screen;
    const bool onDisplay = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!onDisplay && screen.open()) {
        screen.write(R"({ "synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [
            { "name": "display", "x": 0, "y": 0, "width": 800, "height": 480, "logicalDpi": 96, "dpr": 1 } ] })");
        screen.flush();
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screen.fileName().toLocal8Bit());
    }

    Startup::interpretScripts();
    const OwnRunFolders folders;
    QGuiApplication app(argc, argv);
    ScreenSetup::registerTypesAndFont();

    // Made before the engine so the documents never outlive it.
    Backend backend;
    QQmlApplicationEngine engine;
    ScreenSetup::setContext(engine, backend);
    engine.load(QUrl(QStringLiteral("qrc:/VYR/Main.qml")));
    auto *window
        = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "bench_dials: the main window did not load\n");
        return 1;
    }

    FrameTimes times;
    QObject::connect(window, &QQuickWindow::beforeRendering, window, [&times] { times.begin(); }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::afterRendering, window, [&times] { times.end(); }, Qt::DirectConnection);

    int step = 0;
    QTimer feed;
    feed.setInterval(kFeedIntervalMs);
    QObject::connect(&feed, &QTimer::timeout, &backend, [&backend, &step] {
        ++step;
        for (const Dial &dial : kDials) {
            Backend::CellData data;
            data.channel = dial.channel;
            data.dataVal = dial.turning ? (step * 90) % 360 : (step % 2 ? dial.high : dial.low);
            data.dataString = QString::number(data.dataVal, 'f', 1);
            backend.sendData(data);
        }
    });

    std::printf("renderer: %s, %d x %d, %d cells, %d values a second each, %d s\n",
                qPrintable(QGuiApplication::platformName()), window->width(), window->height(), int(kDials.size()),
                1000 / kFeedIntervalMs, kRunMs / 1000);
    std::fflush(stdout);

    // Each page: built, fed, warmed up, then measured; the text page follows the dials.
    const std::vector<std::pair<Backend::CellType, const char *>> pages = {
        { Backend::ANALOGUE, "nine analogue cells" }, { Backend::TEXT, "nine text cells" } };
    size_t current = 0;
    std::function<void()> start = [&] {
        backend.populateGrid(page(pages[current].first));
        feed.start();
        QTimer::singleShot(kWarmUpMs, &app, [&times] { times.record(true); });
        QTimer::singleShot(kWarmUpMs + kRunMs, &app, [&] {
            times.record(false);
            report(pages[current].second, times.taken());
            report("  its thread's own time", times.takenCpu());
            std::fflush(stdout);
            if (++current < pages.size())
                start();
            else
                app.quit();
        });
    };
    start();
    app.exec();
    return 0;
}
