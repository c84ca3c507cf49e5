// Receive-path benchmark: NMEA 2000 traffic through the node, the display's device list (which
// files product information in the device database), the dispatcher and the data store, whose
// values cross to a Backend on the main thread as they do to the screens; the display's own log
// handler is installed and the board's files live on disk.
//
// Usage: bench_receive [candump -l file ...] [--frames N] [--rounds N] [--no-split] [--cores A,B]
// Without a file it plays its own mixed traffic (receive_traffic.txt). Prints frames/s beside the
// CAN thread's CPU time per frame and the saves of database.json (per second of the recording's
// own time where its lines have time stamps); then, from a second run that times the stages (which
// costs a little; --no-split leaves it out), the CAN thread's time split into stack (node,
// reassembly, device list), dispatch (handlers without the data store), store
// (DataStore::SetChannelData) and hand-over (posting a round's values to the main thread). On its
// own traffic the first run alternates with canboatjs in rounds (--rounds, 10 by default), each
// decoding the same frames, and compares the two by CPU time per frame: both see the same machine
// at the same moments, so the ratio holds from run to run where two wall-clock rates would not; each
// side runs on a core of its own (the two highest this process may use, or --cores), or the ratio
// moves with whatever else runs; the two swap cores from round to round, as one core of a virtual
// machine can be far slower than another for a while. A run counts when its frames made what such traffic makes: values
// the data store announced (and Backend received), or, for a commissioning burst of claims and
// product information, the devices listed and filed in the device database. Otherwise it prints
// no figure.

#include "Backend.h"
#include "BenchSysroot.h"
#include "CandumpLine.h"
#include "CorePinning.h"
#include "DatabaseKeys.h"
#include "CanHandler.h"
#include "DataStore.h"
#include "Database.h"
#include "Logger.h"
#include "NMEA2000.h"
#include "Platform.h"
#include "QuitRequest.h"
#include "StoredFile.h"
#include "tN2kDeviceList_MRL.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

struct TrafficFrame
{
    unsigned long id;
    unsigned char len;
    unsigned char data[8];
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A clock read without a system call: the stages are timed around every message and value.
double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Time spent inside the calls a stage makes (the CAN thread is busy throughout, so its wall time
// is its own time).
bool g_split = true;

struct Stage
{
    double seconds = 0;
    int depth = 0;
    double started = 0;
    void enter()
    {
        if (g_split && depth++ == 0)
            started = nowSeconds();
    }
    void leave()
    {
        if (g_split && --depth == 0)
            seconds += nowSeconds() - started;
    }
};

Stage g_dispatch;
Stage g_store;

class BenchStore : public DataStore
{
public:
    void SetChannelData(int channel, double value, QString text, uchar format, uchar node) override
    {
        g_store.enter();
        DataStore::SetChannelData(channel, value, std::move(text), format, node);
        g_store.leave();
    }
};

class BenchHandler : public CanHandler
{
public:
    using CanHandler::CanHandler;
    void HandleMsg(const tN2kMsg &msg) override
    {
        g_dispatch.enter();
        CanHandler::HandleMsg(msg);
        g_dispatch.leave();
    }
};

// Reads frames from a list, a round of at most `round` frames at a time, as frames arrive in bursts.
class BenchNode : public tNMEA2000
{
public:
    const std::vector<TrafficFrame> *frames = nullptr;
    size_t next = 0;
    size_t end = 0;

protected:
    bool CANOpen() override { return true; }
    bool CANGetFrame(unsigned long &id, unsigned char &len, unsigned char *data) override
    {
        if (next >= end)
            return false;
        const TrafficFrame &f = (*frames)[next++ % frames->size()];
        id = f.id;
        len = f.len;
        std::copy(f.data, f.data + f.len, data);
        return true;
    }
    bool CANSendFrame(unsigned long, unsigned char, const unsigned char *, bool) override { return true; }
};

void append(std::vector<TrafficFrame> &frames, unsigned long id, const QByteArray &bytes)
{
    TrafficFrame f{};
    f.id = id;
    f.len = uchar(qMin<int>(bytes.size(), 8));
    std::copy(bytes.constBegin(), bytes.constBegin() + f.len, f.data);
    frames.push_back(f);
}

// candump -l lines, or the "<id hex> <data hex>" lines of the benchmark's own traffic; `seconds`
// is the time the recording spans (0 without time stamps).
std::vector<TrafficFrame> loadTraffic(const QString &path, double &seconds)
{
    std::vector<TrafficFrame> frames;
    seconds = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return frames;
    QTextStream in(&file);
    double first = -1;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (const auto record = Candump::parseLine(line)) {
            if (first < 0)
                first = record->seconds;
            seconds = record->seconds - first;
            if (record->frame.frameType() == QCanBusFrame::DataFrame && record->frame.hasExtendedFrameFormat())
                append(frames, record->frame.frameId(), record->frame.payload());
            continue;
        }
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() == 2)
            append(frames, parts[0].toULong(nullptr, 16), QByteArray::fromHex(parts[1].toLatin1()));
    }
    return frames;
}

struct Result
{
    double seconds = 0;
    double cpu = 0;
    double loop = 0;
    double handOver = 0;
    size_t frames = 0;
    qint64 values = 0;
    quint64 syncs = 0;
    quint64 databaseSaves = 0;
    int devicesListed = 0;
    // Of those, the ones whose product information came (the others have nothing to file).
    int devicesInformed = 0;
    int devicesFiled = 0;
};

// canboatjs decoding the same traffic in a process of its own, a round at a time.
class CanboatjsPeer
{
public:
    bool start(const QString &script, const QString &trafficPath, int core)
    {
        const QString nodeExe = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (nodeExe.isEmpty()) {
            m_problem = QStringLiteral("node not found");
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains(QStringLiteral("VYR_PEER_MODULES")))
            env.insert(QStringLiteral("VYR_PEER_MODULES"), QStringLiteral(VYR_PEER_MODULES));
        m_process.setProcessEnvironment(env);
        if (core >= 0)
            CorePinning::pinChild(m_process, core);
        m_process.start(nodeExe, {QStringLiteral("--expose-gc"), script, trafficPath});
        if (!m_process.waitForStarted(30000)) {
            m_problem = m_process.errorString();
            return false;
        }
        return true;
    }
    // Frames decoded and the CPU seconds they took; false when the peer failed.
    bool decode(size_t frames, double &cpu)
    {
        m_process.write(QByteArray::number(qulonglong(frames)) + '\n');
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(120000)) {
                m_problem = QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
                if (m_problem.isEmpty())
                    m_problem = QStringLiteral("no answer");
                return false;
            }
        }
        const QList<QByteArray> parts = m_process.readLine().trimmed().split(' ');
        cpu = parts.value(1).toDouble() / 1e6;
        return parts.size() == 3;
    }
    void stop()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    QString problem() const { return m_problem; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_problem;
};

// The rounds of a side-by-side comparison: CPU seconds per frame of each side, round by round.
struct SideBySide
{
    QString script;
    QString trafficPath;
    int rounds = 10;
    std::vector<double> ours;
    std::vector<double> theirs;
    QString problem;
    // The CAN thread's core and canboatjs's; empty: not pinned.
    std::vector<int> cores;
};

Result run(const std::vector<TrafficFrame> &traffic, size_t frameCount, SideBySide *sideBySide = nullptr)
{
    BenchStore store;
    Database database;
    BenchNode node;
    node.SetMode(N2km_ListenAndNode, 30);
    tN2kDeviceList_MRL list(&node, &database);
    BenchHandler handler(&node, &list, &store, &database);

    // The screens' side: Backend on the main thread, fed as start-up connects it.
    Backend backend;
    QObject::connect(&store, &DataStore::DataUpdate, &backend, &Backend::sendData);
    std::atomic<qint64> delivered{0};
    QObject::connect(&backend, &Backend::updateCell, &backend,
                     [&] { delivered.fetch_add(1, std::memory_order_relaxed); });
    std::atomic<qint64> stored{0};
    QObject::connect(&store, &DataStore::DataUpdate, &store, [&] { stored.fetch_add(1, std::memory_order_relaxed); },
                     Qt::DirectConnection);

    Result result;
    const size_t round = 64; // frames the driver reports at once
    QThread *can = QThread::create([&] {
        if (sideBySide && !sideBySide->cores.empty())
            CorePinning::pinThisThread(sideBySide->cores[0]);
        handler.initTimers();
        node.frames = &traffic;
        node.Open();
        QElapsedTimer claim;
        claim.start();
        while (!node.IsRunning() && claim.elapsed() < 2000) {
            node.ParseMessages();
            QThread::msleep(20);
        }
        // One pass first: claims, product information and selections the database then holds.
        node.next = 0;
        node.end = traffic.size();
        while (node.next < node.end) {
            DataStore::UpdateBatch batch(&store);
            node.ParseMessages();
        }
        while (delivered.load() < stored.load())
            QThread::yieldCurrentThread();

        // Made on this thread, which waits for its answers between rounds.
        CanboatjsPeer peer;
        if (sideBySide
            && !peer.start(sideBySide->script, sideBySide->trafficPath,
                           sideBySide->cores.empty() ? -1 : sideBySide->cores[1])) {
            sideBySide->problem = peer.problem();
            sideBySide = nullptr;
        }
        // One round first to warm canboatjs's compiler up.
        double warmUp = 0;
        if (sideBySide && !peer.decode(std::min<size_t>(frameCount, 100000), warmUp)) {
            sideBySide->problem = peer.problem();
            sideBySide = nullptr;
        }
        const size_t perRound = sideBySide ? std::max<size_t>(1, frameCount / size_t(sideBySide->rounds)) : frameCount;
        double peerCpu = 0;
        double peerWall = 0;

        g_dispatch = Stage();
        g_store = Stage();
        const qint64 valuesBefore = stored.load();
        const quint64 syncsBefore = Platform::syncCount();
        const quint64 savesBefore = StoredFile::writeCount(QStringLiteral("database.json"));
        node.next = 0;
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuSeconds();
        const double loopStart = nowSeconds();
        double roundCpu = cpuStart;
        size_t roundStart = 0;
        while (node.next < frameCount) {
            node.end = std::min(frameCount, node.next + round);
            double handOverStart = 0;
            {
                DataStore::UpdateBatch batch(&store);
                while (node.next < node.end)
                    node.ParseMessages();
                handOverStart = nowSeconds();
            }
            result.handOver += nowSeconds() - handOverStart;
            if (sideBySide && (node.next - roundStart >= perRound || node.next >= frameCount)) {
                // Our round, then canboatjs's on as many frames, the CAN thread's clock stopped.
                const double now = threadCpuSeconds();
                const double wallBefore = nowSeconds();
                const size_t frames = node.next - roundStart;
                sideBySide->ours.push_back((now - roundCpu) / double(frames));
                double theirs = 0;
                if (!peer.decode(frames, theirs)) {
                    sideBySide->problem = peer.problem();
                    sideBySide->ours.pop_back();
                    sideBySide = nullptr;
                } else {
                    sideBySide->theirs.push_back(theirs / double(frames));
                }
                // The two sides swap cores for the next round, so each runs as long on each.
                if (sideBySide && sideBySide->cores.size() == 2) {
                    const size_t turn = sideBySide->ours.size() % 2;
                    if (!CorePinning::pinThisThread(sideBySide->cores[turn])
                        || !CorePinning::pinProcess(peer.processId(), sideBySide->cores[1 - turn]))
                        std::fprintf(stderr, "the sides could not swap cores: %s\n", std::strerror(errno));
                }
                const double after = threadCpuSeconds();
                peerCpu += after - now;
                peerWall += nowSeconds() - wallBefore;
                roundCpu = after;
                roundStart = node.next;
            }
        }
        result.cpu = threadCpuSeconds() - cpuStart - peerCpu;
        result.loop = nowSeconds() - loopStart - peerWall;
        if (sideBySide)
            peer.stop();
        // Drained: every value stored has reached Backend.
        while (delivered.load() < stored.load())
            QThread::yieldCurrentThread();
        result.seconds = timer.nsecsElapsed() / 1e9 - peerWall;
        result.values = stored.load() - valuesBefore;
        result.syncs = Platform::syncCount() - syncsBefore;
        result.databaseSaves = StoredFile::writeCount(QStringLiteral("database.json")) - savesBefore;
        result.devicesListed = list.Count();
        for (const tNMEA2000::tDevice &device : list.Snapshot()) {
            if (device.ProductInformationStored() && device.GetName() != 0)
                ++result.devicesInformed;
        }
        for (const QString &section : database.Sections()) {
            if (section.startsWith(DBSection::cCanbusDevices + QLatin1Char(':')))
                ++result.devicesFiled;
        }
    });
    can->start();
    while (!can->wait(1))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    delete can;
    result.frames = frameCount;
    return result;
}

// What frames, taken, make: one row per kind of traffic. Live traffic gives values, read back from
// the data store's announcements, each having reached the screens' side (Backend) before the run
// ended; a commissioning burst (claims, product information, source selections) gives no value but
// devices, listed by the node, each that gave its product information filed in the device database.
struct Made
{
    const char *traffic;
    bool (*made)(const Result &);
};

const Made cMade[] = {
    {"live traffic", [](const Result &r) { return r.values > 0; }},
    {"commissioning",
     [](const Result &r) { return r.devicesInformed > 0 && r.devicesFiled >= r.devicesInformed; }},
};

bool madeSomething(const Result &r)
{
    return std::any_of(std::begin(cMade), std::end(cMade), [&r](const Made &row) { return row.made(r); });
}

bool taken(const QString &name, const Result &r)
{
    if (madeSomething(r))
        return true;
    std::printf("%s: NOT TAKEN: the %zu frames gave no value the data store announced (%lld), and of %d devices "
                "listed, %d with product information, %d filed; no figure\n",
                qPrintable(name), r.frames, static_cast<long long>(r.values), r.devicesListed, r.devicesInformed,
                r.devicesFiled);
    std::fflush(stdout);
    return false;
}

void report(const QString &name, const Result &r, double recordedSeconds)
{
    if (!taken(name, r))
        return;
    std::printf("%s: %.0f frames/s, %.3f us of CAN thread CPU per frame (%zu frames in %.3f s, %lld values "
                "delivered, %d devices listed, %d with product information, %d filed, %llu storage syncs)\n",
                qPrintable(name), r.frames / r.seconds, r.cpu * 1e6 / r.frames, r.frames, r.seconds,
                static_cast<long long>(r.values), r.devicesListed, r.devicesInformed, r.devicesFiled,
                static_cast<unsigned long long>(r.syncs));
    if (recordedSeconds > 0)
        std::printf("  database.json saved %llu times in %.0f s of recorded traffic (%.3f a second)\n",
                    static_cast<unsigned long long>(r.databaseSaves), recordedSeconds,
                    r.databaseSaves / recordedSeconds);
    else
        std::printf("  database.json saved %llu times\n", static_cast<unsigned long long>(r.databaseSaves));
    std::fflush(stdout);
}

void reportStages(const Result &r)
{
    if (!taken(QStringLiteral("  timing its stages"), r))
        return;
    const double perFrame = 1e6 / r.frames;
    const double store = g_store.seconds;
    const double dispatch = g_dispatch.seconds - store;
    // The stages are timed on the wall clock (storage syncs are waits, not work): so is the whole.
    const double stack = r.loop - g_dispatch.seconds - r.handOver;
    std::printf("  timing its stages: CAN thread %.3f us per frame: stack %.3f, dispatch %.3f, store %.3f, "
                "hand-over %.3f\n",
                r.loop * perFrame, stack * perFrame, dispatch * perFrame, store * perFrame, r.handOver * perFrame);
    std::fflush(stdout);
}

void reportSideBySide(const SideBySide &side)
{
    if (side.ours.empty()) {
        std::printf("  canboatjs: not measured (%s)\n", qPrintable(side.problem));
        return;
    }
    std::vector<double> ratios;
    double ours = 0, theirs = 0;
    for (size_t i = 0; i < side.ours.size(); ++i) {
        ratios.push_back(side.theirs[i] / side.ours[i]);
        ours += side.ours[i];
        theirs += side.theirs[i];
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    // The whole of both rounds beside the median of the rounds.
    std::printf("  canboatjs, side by side in %zu rounds on the same frames (%s): %.3f us of CPU per frame "
                "against the display's %.3f; the display's receive path runs %.1f times canboatjs's rate over "
                "all rounds (median of the rounds %.1f; lowest %.1f, highest %.1f)\n",
                ratios.size(),
                qPrintable(CorePinning::describe(side.cores)
                           + (side.cores.size() == 2 ? QStringLiteral(", the sides swapping them each round") : QString())),
                theirs * 1e6 / double(ratios.size()),
                ours * 1e6 / double(ratios.size()), theirs / ours, median, ratios.front(), ratios.back());
    if (!side.problem.isEmpty())
        std::printf("  canboatjs stopped early: %s\n", qPrintable(side.problem));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    QStringList files;
    size_t frameCount = 2000000;
    int rounds = 10;
    QString cores;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--frames") && i + 1 < args.size())
            frameCount = args[++i].toULongLong();
        else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--cores") && i + 1 < args.size())
            cores = args[++i];
        else if (args[i] == QLatin1String("--no-split"))
            g_split = false;
        else
            files << QFileInfo(args[i]).absoluteFilePath();
    }
    if (files.isEmpty())
        files << here + QStringLiteral("/receive_traffic.txt");

    // The board's files on disk (not a memory file system), with the display's own log handler.
    BenchSysroot sysroot;
    qputenv("VYR_SYSROOT", sysroot.path().toLocal8Bit());
    QDir().mkpath(sysroot.path() + QStringLiteral("/opt/VYR/www/logs"));
    QDir().mkpath(sysroot.path() + QStringLiteral("/tmp"));
    QDir::setCurrent(sysroot.path() + QStringLiteral("/opt/VYR"));
    qInstallMessageHandler(VYRInternalLog);
    QuitRequest::setHandler([] {});
    Backend::registerMetaTypes();

    for (const QString &file : files) {
        double recordedSeconds = 0;
        const std::vector<TrafficFrame> traffic = loadTraffic(file, recordedSeconds);
        if (traffic.empty()) {
            std::fprintf(stderr, "no frames in %s\n", qPrintable(file));
            return 1;
        }
        const bool split = g_split;
        g_split = false;
        // The JavaScript peer reads only the benchmark's own traffic format.
        const bool withPeer = file.endsWith(QLatin1String("receive_traffic.txt"));
        SideBySide side;
        side.script = here + QStringLiteral("/canboatjs_rate.js");
        side.trafficPath = file;
        side.rounds = rounds;
        side.cores = CorePinning::chooseCores(cores, 2);
        const Result result = run(traffic, frameCount, withPeer ? &side : nullptr);
        // The traffic is played over and over until the frame count is reached.
        report(QFileInfo(file).fileName(), result, recordedSeconds * double(frameCount) / double(traffic.size()));
        g_split = split;
        if (split)
            reportStages(run(traffic, frameCount));
        if (withPeer && madeSomething(result))
            reportSideBySide(side);
    }
    std::printf("a fully loaded 250 kbit/s bus carries about 1900 frames/s\n");
    QDir logs(sysroot.path() + QStringLiteral("/opt/VYR/www/logs/event_logs"));
    qint64 logBytes = 0;
    for (const QFileInfo &log : logs.entryInfoList(QDir::Files))
        logBytes += log.size();
    std::printf("event log: %lld bytes\n", static_cast<long long>(logBytes));
    qInstallMessageHandler(nullptr);
    return 0;
}
