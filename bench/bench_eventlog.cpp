// Event log viewer benchmark: the viewer offscreen on an 800 x 480 window over a folder holding a
// 10,000,000-byte log of today and 0, 2,000 or 20,000 older logs (bench_eventlog [rounds] [--logs
// A,B,...]). For each folder: the first poll (the folder listed, the log's tail read and drawn), then
// polls that each find one new line in the log, polls that each find a thousand new lines (a burst
// of records), then polls that each find a new log in the folder (its names listed again). A poll is
// timed from its tick until the read is appended and laid out (the 20 ms after it, for the follow and
// the frame, not counted in that time); a probe timer firing every millisecond on the GUI thread
// measures the longest time the GUI thread was held meanwhile, which is what a key press or an HTTP
// request waits for. Targets: the GUI thread held under 20 ms by a poll whatever the number of logs
// (16 ms for a poll of one new line, one frame), the first load within 250 ms.

#include "LogFileReader.h"
#include "LogFolder.h"
#include "OwnRunFolders.h"
#include "ScreenSetup.h"
#include "Startup.h"

#include <QDate>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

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

double threadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Dates the folder's last change of names well back, as a folder of logs is between the days.
void settle(const QString &folder)
{
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), old, 0);
}

struct Poll
{
    double wallMs = 0;
    double heldMs = 0; // the longest the GUI thread did not get to the probe
    double workMs = 0; // the most processor time the GUI thread spent between two probe firings
    double cpuMs = 0;  // the GUI thread's processor time
    bool listed = false;
};

// The GUI thread's probe: the longest gap between two of its firings since the last reset.
class Probe
{
public:
    Probe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            const double cpu = threadCpuMs();
            m_mostWork = std::max(m_mostWork, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
        m_lastCpu = threadCpuMs();
        m_mostWork = 0;
    }
    // Counted to now: a stretch still running when the poll ends is held too.
    double longestMs() const { return std::max(m_longest, m_clock.nsecsElapsed() - m_last) / 1e6; }
    // The same in the GUI thread's own processor time: what the stretch costs on a machine where
    // nothing else takes the core from it.
    double mostWorkMs() const { return std::max(m_mostWork, threadCpuMs() - m_lastCpu); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_mostWork = 0;
};

// One poll: the tick, the listing when the names may have changed, the read completed on the GUI
// thread, the deferred follow and the frame.
Poll poll(QObject *viewer, LogFolder *folder, LogFileReader *reader, Probe &probe)
{
    bool listed = false;
    QEventLoop loop;
    // Once read and laid out (a long read is laid out a few blocks a turn): the follow to the end and
    // the frame drawing it come within the next turns.
    std::function<void()> laidOut = [&] {
        if (QQmlProperty::read(viewer, QStringLiteral("layingOut")).toBool())
            QTimer::singleShot(1, &loop, laidOut);
        else
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
    };
    const auto readDone = QObject::connect(reader, &LogFileReader::finished, &loop, laidOut);
    const auto listDone = QObject::connect(folder, &LogFolder::listed, [&listed] { listed = true; });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    Poll result;
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadCpuMs();
    probe.reset();
    QMetaObject::invokeMethod(viewer, "poll");
    // Waits in the event loop, so the GUI thread's processor time is its work alone.
    loop.exec();
    result.wallMs = timer.nsecsElapsed() / 1e6 - 20;
    result.heldMs = probe.longestMs();
    result.workMs = probe.mostWorkMs();
    result.cpuMs = threadCpuMs() - cpu;
    result.listed = listed;
    QObject::disconnect(readDone);
    QObject::disconnect(listDone);
    return result;
}

struct Summary
{
    double median = 0;
    double max = 0;
};

Summary summary(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

void printRounds(const char *what, const std::vector<Poll> &polls)
{
    std::vector<double> held, work, cpu, wall;
    int listings = 0;
    for (const Poll &p : polls) {
        held.push_back(p.heldMs);
        work.push_back(p.workMs);
        cpu.push_back(p.cpuMs);
        wall.push_back(p.wallMs);
        listings += p.listed ? 1 : 0;
    }
    const Summary h = summary(held);
    const Summary k = summary(work);
    const Summary c = summary(cpu);
    const Summary w = summary(wall);
    std::printf("  %s: GUI thread held %.2f ms (max %.2f), its CPU in one stretch %.2f ms (max %.2f), its CPU %.2f "
                "ms (max %.2f), tick to drawn %.1f ms (max %.1f); %zu polls, %d listings\n",
                what, h.median, h.max, k.median, k.max, c.median, c.max, w.median, w.max, polls.size(), listings);
}

} // namespace

int main(int argc, char **argv)
{
    ScreenSetup::useOffscreen();
    Startup::interpretScripts();
    const OwnRunFolders folders;
    QGuiApplication app(argc, argv);
    ScreenSetup::registerTypesAndFont();

    int rounds = 50;
    std::vector<int> counts = {0, 2000, 20000};
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--logs") && i + 1 < args.size()) {
            counts.clear();
            for (const QString &count : args[++i].split(QLatin1Char(',')))
                counts.push_back(count.toInt());
        } else {
            rounds = std::max(1, args[i].toInt());
        }
    }

    Probe probe;
    std::printf("event log viewer, %d polls a kind (target: the GUI thread held under 20 ms a poll)\n", rounds);
    for (const int count : counts) {
        QTemporaryDir dir;
        const QDate first(1960, 1, 1);
        for (int day = 0; day < count; ++day) {
            QFile log(dir.filePath(first.addDays(day).toString(QStringLiteral("'event_log_'yyyy_MM_dd'.log'"))));
            if (!log.open(QIODevice::WriteOnly) || log.write("a day's record\n") <= 0) {
                std::fprintf(stderr, "bench_eventlog: cannot write %s\n", qPrintable(log.fileName()));
                return 1;
            }
        }
        const QString logPath = dir.filePath(QStringLiteral("event_log_2025_05_06.log"));
        int lines = 0;
        {
            QFile file(logPath);
            if (!file.open(QIODevice::WriteOnly))
                return 1;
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
        settle(dir.path());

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
        auto *reader = viewer->findChild<LogFileReader *>(QStringLiteral("logReader"));
        auto *folder = viewer->findChild<LogFolder *>(QStringLiteral("logFolder"));
        // Polled by the benchmark alone.
        QQmlProperty::write(viewer->findChild<QObject *>(QStringLiteral("pollTimer")), QStringLiteral("interval"),
                            3600000);
        window->grabWindow();

        std::printf("%d older logs beside a %lld-byte log:\n", count, QFile(logPath).size());
        const Poll firstLoad = poll(viewer, folder, reader, probe);
        std::printf("  first poll (listed, the log's tail read): GUI thread held %.1f ms, its CPU in one stretch %.1f "
                    "ms, its CPU %.1f ms, tick to drawn %.1f ms (target 250 ms)\n",
                    firstLoad.heldMs, firstLoad.workMs, firstLoad.cpuMs, firstLoad.wallMs);
        if (QQmlProperty::read(viewer, QStringLiteral("currentFile")).toString().endsWith(QLatin1String("2025_05_06.log"))
            == false) {
            std::fprintf(stderr, "bench_eventlog: the viewer chose %s\n",
                         qPrintable(QQmlProperty::read(viewer, QStringLiteral("currentFile")).toString()));
            return 1;
        }

        QFile file(logPath);
        file.open(QIODevice::Append);
        std::vector<Poll> grown;
        for (int i = 0; i < rounds; ++i) {
            file.write(logLine(lines++));
            file.flush();
            grown.push_back(poll(viewer, folder, reader, probe));
        }
        printRounds("one new line", grown);

        // A burst of records: every block the view keeps is laid out anew.
        std::vector<Poll> burst;
        for (int i = 0; i < rounds; ++i) {
            QByteArray block;
            for (int k = 0; k < 1000; ++k)
                block += logLine(lines++);
            file.write(block);
            file.flush();
            burst.push_back(poll(viewer, folder, reader, probe));
        }
        printRounds("a thousand new lines", burst);

        std::vector<Poll> changed;
        for (int i = 0; i < rounds; ++i) {
            file.write(logLine(lines++));
            file.flush();
            QFile log(dir.filePath(first.addDays(-1 - i).toString(QStringLiteral("'event_log_'yyyy_MM_dd'.log'"))));
            log.open(QIODevice::WriteOnly);
            log.write("an older day's record\n");
            log.close();
            changed.push_back(poll(viewer, folder, reader, probe));
        }
        printRounds("a new log in the folder", changed);
        const QString shown
            = QQmlProperty::read(window->findChild<QObject *>(QStringLiteral("vyrDebug")), QStringLiteral("text"))
                  .toString();
        if (!shown.endsWith(QString::fromUtf8(logLine(lines - 1)))) {
            std::fprintf(stderr, "bench_eventlog: the viewer does not show the last line\n");
            return 1;
        }
    }
    return 0;
}
