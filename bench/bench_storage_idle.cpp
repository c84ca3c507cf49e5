// The built display idle on a healthy board with every storage sync slow, as on worn flash, for
// thirteen minutes by default: past the graph histories' first save (756 s) and every run-time
// minute. A readout is asked again and again meanwhile; the longest answer is the GUI thread's
// longest blocked stretch (the target is 100 ms). The project's storage shim logs every sync with
// its thread: a sync on the GUI thread after start-up is counted and named. Then SIGTERM, and how
// long the orderly end takes (the target is 10 s).
//
//   bench_storage_idle [--minutes M] [--sync-ms N] [--cores A,B]

#include "CorePinning.h"
#include "FakeBin.h"
#include "FreePort.h"
#include "HostedBus.h"
#include "LiveDisplay.h"
#include "PinnedDisplay.h"
#include "ReadoutProbe.h"
#include "TempSysroot.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

QCanBusFrame frame(quint32 id, const QByteArray &data)
{
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(true);
    return f;
}

// What the display's threads did while a readout waited: the scheduler's own counts of each
// thread's time on a core and time runnable but waiting for one (/proc/<pid>/task/*/schedstat),
// sampled every 10 ms, so the longest readout can be told apart as work on the GUI
// thread, work of the display's other threads on its core, or a core taken by something else.
class ThreadSampler
{
public:
    ThreadSampler(qint64 pid, const ReadoutProbe &probe) : m_pid(pid), m_probe(probe)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~ThreadSampler()
    {
        m_running = false;
        m_thread.join();
    }
    // Why the longest readout took as long as it did.
    std::string longestStory()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_story;
    }

private:
    struct Counts
    {
        qint64 runNs = 0;
        qint64 waitNs = 0;
    };
    struct Sample
    {
        qint64 atNs = 0;
        std::map<qint64, Counts> threads;
    };

    void run()
    {
        qint64 told = 0;
        while (m_running) {
            Sample sample;
            sample.atNs = std::chrono::steady_clock::now().time_since_epoch().count();
            const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
            for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
                if (!stat.open(QIODevice::ReadOnly))
                    continue;
                const QList<QByteArray> f = stat.readAll().trimmed().split(' ');
                if (f.size() >= 2)
                    sample.threads[tid.toLongLong()] = Counts{f[0].toLongLong(), f[1].toLongLong()};
                if (!m_names.count(tid.toLongLong())) {
                    QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
                    if (comm.open(QIODevice::ReadOnly))
                        m_names[tid.toLongLong()] = comm.readAll().trimmed().toStdString();
                }
            }
            m_samples.push_back(std::move(sample));
            // A few seconds are enough to cover any readout the probe waits for.
            while (!m_samples.empty() && m_samples.front().atNs < m_samples.back().atNs - 20'000'000'000LL)
                m_samples.pop_front();
            const qint64 end = m_probe.longestEndNs();
            if (end != told && end != 0 && m_samples.back().atNs > end) {
                told = end;
                tell(m_probe.longestBeginNs(), end);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void tell(qint64 begin, qint64 end)
    {
        const Sample *first = nullptr;
        const Sample *last = nullptr;
        for (const Sample &s : m_samples) {
            if (s.atNs <= begin)
                first = &s;
            if (!last && s.atNs >= end)
                last = &s;
        }
        if (!first || !last)
            return;
        std::string story = "the GUI thread ";
        const auto delta = [&](qint64 tid) {
            const auto a = first->threads.find(tid);
            const auto b = last->threads.find(tid);
            Counts d;
            if (a != first->threads.end() && b != last->threads.end()) {
                d.runNs = b->second.runNs - a->second.runNs;
                d.waitNs = b->second.waitNs - a->second.waitNs;
            }
            return d;
        };
        const Counts gui = delta(m_pid);
        char text[512];
        std::snprintf(text, sizeof text, "ran %.0f ms and waited %.0f ms for a core in the %.0f ms sampled around it",
                      gui.runNs / 1e6, gui.waitNs / 1e6, (last->atNs - first->atNs) / 1e6);
        story += text;
        std::vector<std::pair<qint64, std::string>> others;
        for (const auto &entry : last->threads) {
            if (entry.first == m_pid)
                continue;
            const Counts d = delta(entry.first);
            if (d.runNs >= 1'000'000)
                others.emplace_back(d.runNs, m_names[entry.first]);
        }
        std::sort(others.rbegin(), others.rend());
        story += "; its other threads ran:";
        if (others.empty())
            story += " none over 1 ms";
        for (const auto &other : others) {
            std::snprintf(text, sizeof text, " %s %.0f ms;", other.second.c_str(), other.first / 1e6);
            story += text;
        }
        QFile load(QStringLiteral("/proc/loadavg"));
        if (load.open(QIODevice::ReadOnly))
            story += " load " + load.readAll().trimmed().toStdString();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_story = story;
    }

    const qint64 m_pid;
    const ReadoutProbe &m_probe;
    std::atomic<bool> m_running{true};
    std::deque<Sample> m_samples;
    std::map<qint64, std::string> m_names;
    std::mutex m_mutex;
    std::string m_story;
    std::thread m_thread;
};

// Runs the event loop (which hosts the bus) for `ms`.
void pass(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    double minutes = 13;
    int syncMs = 1500;
    QString coreList;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes") && i + 1 < args.size())
            minutes = args[++i].toDouble();
        else if (args[i] == QLatin1String("--sync-ms") && i + 1 < args.size())
            syncMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--cores") && i + 1 < args.size())
            coreList = args[++i];
        else {
            std::fprintf(stderr, "usage: bench_storage_idle [--minutes M] [--sync-ms N] [--cores A,B]\n");
            return 2;
        }
    }
    if (minutes <= 0 || syncMs < 0) {
        std::fprintf(stderr, "usage: bench_storage_idle [--minutes M] [--sync-ms N] [--cores A,B]\n");
        return 2;
    }

    TempSysroot root;
    root.writeFile(QStringLiteral("/opt/VYR/serial"), "KOVYR000077");
    {
        QProcess boardFiles;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VYR_SYSROOT"), root.root());
        boardFiles.setProcessEnvironment(env);
        boardFiles.start(QStringLiteral(VYR_BOARD_FILES), {});
        if (!boardFiles.waitForFinished(60000) || boardFiles.exitCode() != 0) {
            std::fprintf(stderr, "vyr-board-files failed\n");
            return 1;
        }
    }
    FakeBin bin;
    bin.addBootEnvironmentTools();

    const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    const int httpPort = freePort();
    // What the display sends is read and let go.
    const std::unique_ptr<QCanBusDevice> bus = HostedBus::open(interfaceName, [](const QCanBusFrame &) {});
    if (!bus) {
        std::fprintf(stderr, "cannot host the virtual bus\n");
        return 1;
    }

    const QString shimLog = root.root() + QStringLiteral("/storage-shim.log");
    LiveDisplay display;
    auto [cores, env] = PinnedDisplay::prepare(display, coreList, interfaceName, httpPort);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VYR_STORAGE_SHIM));
    env.insert(QStringLiteral("VYR_SHIM_ROOT"), QFileInfo(root.root()).canonicalFilePath());
    env.insert(QStringLiteral("VYR_SHIM_LOG"), shimLog);
    env.insert(QStringLiteral("VYR_SHIM_SYNC_MS"), QString::number(syncMs));
    if (!display.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("offscreen")}, env,
                       {QStringLiteral("--heartbeat"), QStringLiteral("0")})) {
        std::fprintf(stderr, "the display or the fake microcontroller did not start\n");
        return 1;
    }
    const qint64 pid = display.process.processId();
    // Start-up is over once the control server answers from the event loop.
    ReadoutProbe probe;
    QElapsedTimer startUp;
    startUp.start();
    probe.start(httpPort);
    while (probe.answered() == 0 && startUp.elapsed() < 300000 && display.process.state() == QProcess::Running)
        pass(100);
    probe.stop();
    if (probe.answered() == 0) {
        std::fprintf(stderr, "the display never answered a readout\n");
        return 1;
    }
    const qint64 mark = QFileInfo(shimLog).size();
    std::printf("storage idle: every sync %d ms slow, %.1f minutes after start-up (%.1f s), %s\n", syncMs, minutes,
                startUp.elapsed() / 1000.0, qPrintable(CorePinning::describe(cores)));
    std::fflush(stdout);

    // A device on the bus sends the network time once: the logs leave temp.log and the graph
    // histories are loaded, so their week tick saves them.
    bus->writeFrame(frame(0x18EEFF23, QByteArray::fromHex("9210a02f008279c0")));
    pass(1000);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray time = QByteArray::fromHex("01f0000000000000");
    qToLittleEndian(quint16(now / 86400000), time.data() + 2);
    qToLittleEndian(quint32((now % 86400000) * 10), time.data() + 4);
    for (int i = 0; i < 8; ++i) {
        bus->writeFrame(frame(0x0DF01023, time));
        pass(250);
    }

    probe.start(httpPort);
    auto sampler = std::make_unique<ThreadSampler>(pid, probe);
    QElapsedTimer clock;
    clock.start();
    for (qint64 minute = 1; clock.elapsed() < qint64(minutes * 60000); ++minute) {
        pass(int(std::min<qint64>(60000, qint64(minutes * 60000) - clock.elapsed())));
        if (display.process.state() != QProcess::Running) {
            std::printf("the display ended after %.1f minutes\n", clock.elapsed() / 60000.0);
            return 1;
        }
        std::printf("minute %lld: longest readout so far %lld ms (%d answered): %s\n", static_cast<long long>(minute),
                    static_cast<long long>(probe.longestMs()), probe.answered(), sampler->longestStory().c_str());
        std::fflush(stdout);
    }
    probe.stop();
    const std::string story = sampler->longestStory();
    sampler.reset();

    QFile log(shimLog);
    QList<QByteArray> gui;
    int syncs = 0;
    if (log.open(QIODevice::ReadOnly) && log.seek(mark)) {
        const QByteArray tid = "tid=" + QByteArray::number(pid) + ' ';
        for (const QByteArray &line : log.readAll().split('\n')) {
            // Folders flushed are told twice: as the sync begins, and once it held.
            if (line.isEmpty() || line.startsWith("synced "))
                continue;
            ++syncs;
            if (line.contains(tid))
                gui << line;
        }
    }
    const bool saved = root.exists(QStringLiteral("/opt/VYR/graphdata.dat"));
    const QByteArray runtime = root.readFile(QStringLiteral("/opt/VYR/runtime"));

    QElapsedTimer end;
    end.start();
    ::kill(pid_t(pid), SIGTERM);
    const bool ended = display.process.waitForFinished(60000);
    const qint64 endMs = end.elapsed();

    std::printf("longest readout: %lld ms over %d readouts (target 100 ms): %s\n",
                static_cast<long long>(probe.longestMs()), probe.answered(), story.c_str());
    std::printf("syncs after start-up: %d, on the GUI thread: %lld\n", syncs, static_cast<long long>(gui.size()));
    for (const QByteArray &line : gui.mid(0, 10))
        std::printf("  %s\n", line.constData());
    std::printf("graph histories saved: %s; runtime on file: %s minutes\n", saved ? "yes" : "no",
                runtime.isEmpty() ? "none" : runtime.constData());
    std::printf("orderly end: %s in %.1f s (target 10 s), exit code %d\n", ended ? "ended" : "still running",
                endMs / 1000.0, display.process.exitCode());
    return probe.longestMs() <= 100 && gui.isEmpty() && ended && endMs <= 10000 ? 0 : 1;
}
