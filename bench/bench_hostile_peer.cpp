// Hostile-peer benchmark: the built display on the virtual bus, with its board files on disk, while
// a peer floods it at the full rate of a 250 kbit/s bus with one kind of message that changes with
// every message and ranges over every key: channel titles or precisions (130833) over all channel
// numbers, source selections (130840) with random or fixed NAMEs, product information of ever new
// devices (claim and 126996), remote-display replies from ever new devices (130845 key 36655),
// settings (units, damping, time offset, race timer and bearing mode by 130845), logged events (MOB
// raised and cleared, MOB tests from new emitters, lighting by 61184 and 130845), claims of losing
// NAMEs, a storm of claims of any NAME at any address, requests for claims and product information,
// requests for any PGN from new requesters, MOB raised and cleared by turns (130850 and 127233, with
// the MOB page shown), engine and transmission alarms raised and cleared by turns, ordinary data
// (depth, water speed, wind), or all of them mixed. Prints, per period, the display's
// CPU time, resident memory and the bytes it wrote to storage (its own write_bytes I/O counter);
// then the figures against the targets (CPU of the last period at most 1.5 times the first, memory
// at most 10 MB above the first period's, under 200 MB written in 600 s), how long after the
// flood's end the CAN thread was idle again (target within 2 s), and whether the last value of
// each kind sent is on file after an orderly end (SIGTERM); a depth value sent after the flood is read
// back over the control server, so a display that stopped taking frames is said to have.
// It also counts the frames the display sends in each second of the flood (its answers, claims,
// requests and commands; its heartbeat aside) and prints their median and largest second beside the
// frames it received (target: the largest within the display's share of 160 a second); the peer
// plays every device the flood brings (the last NAME claimed at each address, or one of its own for
// a sender that never claimed) and answers the display's requests for their claims and product
// information, and after the flood it waits until every device still on the bus has its product
// information on file (target: all of them).
//
// Usage: bench_hostile_peer [seconds] [--rate frames-per-second] [--kind K] [--period seconds]
// (defaults 60, 1900, mix and 60); K is one of titles, formats, selections, fixed-selections,
// product-information, claims, requests, remote-displays, settings, events, claims-storm,
// request-pgns, mob, alarms, data, mix.

#include "FreePort.h"
#include "HostedBus.h"
#include "EventLoop.h"
#include "HostileFrames.h"
#include "LiveProbe.h"
#include "ProcFile.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>

#include <unistd.h>

using namespace HostileFrames;

namespace {

// SIGTERM, as the board's supervisor ends it; killed when it has not ended within `graceMs`. The
// event loop keeps running meanwhile, so the virtual bus this program hosts keeps serving.
void stopChild(QProcess &display, int graceMs = 30000)
{
    if (display.state() == QProcess::NotRunning)
        return;
    display.terminate();
    const QDeadlineTimer deadline(graceMs);
    while (!display.waitForFinished(20) && display.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents();
    if (display.state() != QProcess::NotRunning) {
        display.kill();
        display.waitForFinished(5000);
    }
}

constexpr int cPeer = Flood::cPeer;
// What counts as idle: the CAN thread uses less than this much CPU in a window of this length.
constexpr qint64 cIdleWindowMs = 200;
constexpr qint64 cIdleCpuMs = 10;

// The process's own count of bytes it caused to be written to storage.
qint64 writeBytes(qint64 pid)
{
    return procValue(pid, "io", "write_bytes:");
}

// CPU time (user and system, ms) of every thread of the process.
QMap<QString, qint64> threadCpuMs(qint64 pid)
{
    QMap<QString, qint64> cpu;
    const long ticks = sysconf(_SC_CLK_TCK);
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The fields after the name (which may hold spaces) in parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            cpu.insert(tid, (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ticks);
    }
    return cpu;
}

// CPU time (user and system, ms) of the whole process.
qint64 processCpuMs(qint64 pid)
{
    qint64 total = 0;
    for (const qint64 used : threadCpuMs(pid))
        total += used;
    return total;
}

// "yes" when the last value of each kind sent is on file, or what is missing.
QString lastValuesOnFile(const Flood &flood, const QString &work)
{
    int checked = 0;
    const QStringList missing = flood.notOnFile(work, &checked);
    if (checked == 0)
        return QStringLiteral("nothing this kind files");
    if (missing.isEmpty())
        return QStringLiteral("yes, all %1 checked").arg(checked);
    return QStringLiteral("NO, %1 of %2 missing or old (first: %3)")
        .arg(missing.size())
        .arg(checked)
        .arg(missing.first());
}

qint64 folderBytes(const QString &path)
{
    qint64 total = 0;
    for (const QFileInfo &f : QDir(path).entryInfoList(QDir::Files))
        total += f.size();
    return total;
}

// The PGN of a frame's identifier.
unsigned long pgnOf(quint32 id)
{
    const unsigned pf = (id >> 16) & 0xFF;
    return ((id >> 8) & 0x30000) | (pf << 8) | (pf < 240 ? 0 : ((id >> 8) & 0xFF));
}

class Peer
{
public:
    bool open(const QString &interfaceName)
    {
        // This process hosts the bus; the display joins it.
        m_bus = HostedBus::open(interfaceName, [this](const QCanBusFrame &f) {
            // Everything on the bus but ours is the display's.
            if (counting && pgnOf(f.frameId()) != 126993)
                ++displayFrames[clock.elapsed() / 1000];
            // Address claims (PF 0xEE) from anyone but us. A device the flood played at the
            // address the display claims has lost it to the display and left the bus.
            if (((f.frameId() >> 16) & 0xFF) == 0xEE && int(f.frameId() & 0xFF) != cPeer) {
                displayAddress = int(f.frameId() & 0xFF);
                devices.remove(displayAddress);
                displayName = 0;
                for (int b = 7; b >= 0 && f.payload().size() == 8; --b)
                    displayName = (displayName << 8) | quint8(f.payload()[b]);
            }
            if (pgnOf(f.frameId()) == 59904 && f.payload().size() >= 3)
                answerRequest(f);
        });
        clock.start();
        return m_bus != nullptr;
    }
    void send(const QCanBusFrame &f)
    {
        m_bus->writeFrame(f);
        ++sent;
        const int source = int(f.frameId() & 0xFF);
        if (source == cPeer || source > 251)
            return;
        // The device the flood plays at an address: the last NAME claimed there, or one of its own
        // for a sender that never claims. At the display's address only a lower NAME than the
        // display's stays: the display moves away from it.
        if (pgnOf(f.frameId()) == 60928 && f.payload().size() == 8) {
            quint64 name = 0;
            for (int b = 7; b >= 0; --b)
                name = (name << 8) | quint8(f.payload()[b]);
            if (source != displayAddress || name < displayName)
                devices.insert(source, name);
        } else if (source == displayAddress) {
            return;
        } else if (!devices.contains(source)) {
            devices.insert(source, 0xF000000000000000ULL | (quint64(++m_ownNames) << 8) | quint64(source));
        }
    }
    // Frames a second the display sent: the median and the largest, over the seconds from `from` on.
    QPair<int, int> sentPerSecond(qint64 fromSecond, qint64 toSecond) const
    {
        QList<int> seconds;
        for (qint64 second = fromSecond; second < toSecond; ++second)
            seconds << displayFrames.value(second);
        if (seconds.isEmpty())
            return {0, 0};
        std::sort(seconds.begin(), seconds.end());
        return {seconds.at(seconds.size() / 2), seconds.last()};
    }
    void close()
    {
        if (m_bus)
            m_bus->disconnectDevice();
    }

    int displayAddress = -1;
    quint64 displayName = 0;
    qint64 sent = 0;
    QElapsedTimer clock;
    bool counting = false;
    QMap<qint64, int> displayFrames;
    // The NAME of the device at each address the flood played.
    QMap<int, quint64> devices;

private:
    // The devices the flood played answer the display as real ones would.
    void answerRequest(const QCanBusFrame &request)
    {
        const QByteArray p = request.payload();
        const unsigned long pgn = quint8(p[0]) | (quint8(p[1]) << 8) | (static_cast<unsigned long>(quint8(p[2])) << 16);
        const int to = int((request.frameId() >> 8) & 0xFF);
        for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
            if (to != 255 && to != it.key())
                continue;
            if (pgn == 60928)
                m_bus->writeFrame(frame(canId(6, 60928, it.key()), le(it.value(), 8)));
            else if (pgn == 126996 && to != 255)
                for (const QCanBusFrame &f : fastPacket(126996, it.key(),
                                                       productInformation(QStringLiteral("Device %1").arg(it.value())),
                                                       m_sequence++))
                    m_bus->writeFrame(f);
        }
    }

    std::unique_ptr<QCanBusDevice> m_bus;
    int m_ownNames = 0;
    int m_sequence = 0;
};

// The devices the flood left on the bus whose product information the database does not hold.
int devicesNotFiled(const Peer &peer, const QString &work)
{
    QFile file(work + QStringLiteral("database.json"));
    if (!file.open(QIODevice::ReadOnly))
        return int(peer.devices.size());
    const QJsonObject database = QJsonDocument::fromJson(file.readAll()).object();
    int missing = 0;
    for (auto it = peer.devices.cbegin(); it != peer.devices.cend(); ++it) {
        const QJsonObject device = database.value(QStringLiteral("candevices:%1").arg(it.value())).toObject();
        missing += device.value(QStringLiteral("model")).toString().isEmpty() ? 1 : 0;
    }
    return missing;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int rate = 1900;
    int period = 60;
    QString kindName = QStringLiteral("mix");
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rate") && i + 1 < args.size())
            rate = args[++i].toInt();
        else if (args[i] == QLatin1String("--kind") && i + 1 < args.size())
            kindName = args[++i];
        else if (args[i] == QLatin1String("--period") && i + 1 < args.size())
            period = args[++i].toInt();
        else
            seconds = args[i].toInt();
    }
    if (seconds <= 0 || rate <= 0 || period <= 0 || !Flood::kinds().contains(kindName)) {
        std::fprintf(stderr, "usage: bench_hostile_peer [seconds] [--rate frames-per-second] [--kind %s] "
                             "[--period seconds]\n",
                     qPrintable(Flood::kinds().keys().join(QLatin1Char('|'))));
        return 2;
    }

    // The board's files on disk (not a memory file system), so storage writes count.
    QTemporaryDir sysroot(QDir::currentPath() + QStringLiteral("/bench-sysroot-XXXXXX"));
    QDir().mkpath(sysroot.path() + QStringLiteral("/opt/VYR/www/logs"));
    QDir().mkpath(sysroot.path() + QStringLiteral("/tmp"));
    QFile serial(sysroot.path() + QStringLiteral("/opt/VYR/serial"));
    if (serial.open(QIODevice::WriteOnly))
        serial.write("KOVYR000069");
    serial.close();
    if (Flood::kinds().value(kindName) == Flood::Kind::Mob) {
        QFile document(sysroot.path() + QStringLiteral("/opt/VYR/config.json"));
        const QByteArray shown = mobPageDocument(QStringLiteral(VYR_DEFAULT_DOCUMENT));
        if (shown.isEmpty() || !document.open(QIODevice::WriteOnly) || document.write(shown) != shown.size()
            || !document.flush()) {
            std::fprintf(stderr, "cannot write the document with the MOB page shown\n");
            return 1;
        }
        document.close();
    }

    const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    Peer peer;
    if (!peer.open(interfaceName)) {
        std::fprintf(stderr, "cannot host the virtual bus\n");
        return 1;
    }
    QProcess display;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VYR_SYSROOT"), sysroot.path());
    env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
    env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interfaceName);
    const quint16 httpPort = quint16(freePort());
    env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(httpPort));
    // Qt's virtual bus reads the zone file per frame when none is named, which is not the display's cost.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    display.setProcessEnvironment(env);
    display.setStandardOutputFile(QProcess::nullDevice());
    display.setStandardErrorFile(QProcess::nullDevice());
    display.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    if (!display.waitForStarted(10000)) {
        std::fprintf(stderr, "the display did not start\n");
        return 1;
    }
    // Ask for claims until the display answers: then both ends are on the bus.
    QElapsedTimer asking;
    asking.start();
    const bool claimed = waitUntil(
        [&] {
            if (asking.elapsed() > 500) {
                peer.send(frame(canId(6, 59904, cPeer, 255), le(60928, 3)));
                asking.restart();
            }
            return peer.displayAddress >= 0;
        },
        60000);
    if (!claimed) {
        std::fprintf(stderr, "the display never claimed an address\n");
        stopChild(display);
        return 1;
    }
    // Its first page is up and its start-up saves are done.
    waitUntil([] { return false; }, 3000);
    // The peer becomes the display's depth source, so a depth value read back later shows that the
    // display still takes what the bus brings.
    int probes = 0;
    const auto probeTaken = [&] {
        // A NAME that wins every contest, so a storm of claims cannot have taken the peer's address.
        peer.send(frame(canId(6, 60928, cPeer), le(quint64(1), 8)));
        // The peer chosen as the depth source, as a processor would choose it, in case the flood chose
        // another: two counters, so one of them is new.
        for (int counter : {2 * probes, 2 * probes + 1}) {
            for (const QCanBusFrame &f : fastPacket(130840, cPeer, sourceSelection(8, cPeer, counter, 1), counter))
                peer.send(f);
        }
        waitUntil([] { return false; }, 300);
        const LiveProbe::Depth probe = LiveProbe::depth(cPeer, ++probes);
        peer.send(probe.frame);
        const QString seen = LiveProbe::waitForText(httpPort, LiveProbe::cDepthChannel, probe.text, 60000);
        return seen == probe.text ? QStringLiteral("taken")
                                  : QStringLiteral("NOT TAKEN (depth read \"%1\", sent %2)").arg(seen, probe.text);
    };
    const QString before = probeTaken();
    if (before != QLatin1String("taken")) {
        std::fprintf(stderr, "the display did not take frames before the flood: %s\n", qPrintable(before));
        stopChild(display);
        return 1;
    }
    const qint64 pid = display.processId();
    const qint64 bytesBefore = writeBytes(pid);
    const QMap<QString, qint64> cpuBefore = threadCpuMs(pid);

    Flood flood(Flood::kinds().value(kindName), 69, peer.displayAddress);
    QElapsedTimer clock;
    clock.start();
    peer.clock.start();
    peer.counting = true;
    qint64 due = 0;
    const qint64 floodMs = qint64(seconds) * 1000;
    qint64 periodEnd = qint64(period) * 1000;
    qint64 periodCpu = processCpuMs(pid);
    qint64 periodBytes = bytesBefore;
    qint64 firstCpu = -1;
    qint64 lastCpu = -1;
    qint64 firstKb = -1;
    qint64 lastKb = -1;
    std::printf("hostile peer, %s: per %d s of the flood, the display's CPU time, resident memory and bytes "
                "written (%lld kB before)\n",
                qPrintable(kindName), period, static_cast<long long>(residentKb(pid)));
    std::fflush(stdout);
    while (clock.elapsed() < floodMs) {
        // The bus's rate in slices of 10 ms.
        due += 10;
        for (int budget = rate / 100; budget > 0;) {
            const QList<QCanBusFrame> frames = flood.next();
            for (const QCanBusFrame &f : frames)
                peer.send(f);
            budget -= int(frames.size());
        }
        QCoreApplication::processEvents();
        const qint64 wait = due - clock.elapsed();
        if (wait > 0)
            QThread::msleep(quint64(wait));
        if (display.state() != QProcess::Running) {
            std::fprintf(stderr, "the display ended during the flood\n");
            return 1;
        }
        if (clock.elapsed() >= periodEnd || clock.elapsed() >= floodMs) {
            const qint64 cpu = processCpuMs(pid);
            const qint64 kb = residentKb(pid);
            const qint64 bytes = writeBytes(pid);
            std::printf("  %4lld s: CPU %.1f s, RSS %lld kB, written %.2f MB\n",
                        static_cast<long long>(clock.elapsed() / 1000), (cpu - periodCpu) / 1000.0,
                        static_cast<long long>(kb), (bytes - periodBytes) / 1048576.0);
            std::fflush(stdout);
            // A short last period says little about the rate: the figures compare whole periods.
            if (clock.elapsed() >= periodEnd) {
                if (firstCpu < 0) {
                    firstCpu = cpu - periodCpu;
                    firstKb = kb;
                }
                lastCpu = cpu - periodCpu;
                lastKb = kb;
            }
            periodCpu = cpu;
            periodBytes = bytes;
            periodEnd += qint64(period) * 1000;
        }
    }
    const double floodSeconds = clock.elapsed() / 1000.0;
    const qint64 floodEnd = clock.elapsed();
    const QPair<int, int> duringFlood = peer.sentPerSecond(0, floodEnd / 1000);

    // The CAN thread is the one beside the GUI thread that worked hardest during the flood.
    const QMap<QString, qint64> cpuAfter = threadCpuMs(pid);
    QString canThread;
    qint64 canCpu = -1;
    for (auto it = cpuAfter.cbegin(); it != cpuAfter.cend(); ++it) {
        if (it.key() == QString::number(pid))
            continue;
        const qint64 used = it.value() - cpuBefore.value(it.key());
        if (used > canCpu) {
            canCpu = used;
            canThread = it.key();
        }
    }
    // Idle again: the first window after the flood in which it hardly used the CPU.
    qint64 idleAfterMs = -1;
    qint64 windowStart = clock.elapsed();
    qint64 windowCpu = threadCpuMs(pid).value(canThread);
    while (idleAfterMs < 0 && clock.elapsed() - floodEnd < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
        if (clock.elapsed() - windowStart < cIdleWindowMs)
            continue;
        const qint64 cpu = threadCpuMs(pid).value(canThread);
        if (cpu - windowCpu < cIdleCpuMs)
            idleAfterMs = std::max<qint64>(0, windowStart - floodEnd);
        windowStart = clock.elapsed();
        windowCpu = cpu;
    }
    // A source selection in the flood may have chosen another depth sender: then the probe's value is
    // refused as it should be.
    const QString after = probeTaken();
    // The probe's own choice of depth source is now the last one sent.
    flood.selections.insert(8, {1, 2 * (probes - 1) + 1});
    // The last coalesced saves.
    waitUntil([] { return false; }, 3000);
    const qint64 written = writeBytes(pid) - bytesBefore;
    const QString work = sysroot.path() + QStringLiteral("/opt/VYR/");
    // Every device still on the bus is asked in the end, a few a second: wait for the last (at
    // most ten minutes), then the display's busiest second from the flood's start on.
    QElapsedTimer filing;
    filing.start();
    const bool allFiled = waitUntil([&] { return devicesNotFiled(peer, work) == 0; }, 600000);
    const qint64 filedAfterMs = filing.elapsed();
    peer.counting = false;
    const QPair<int, int> overall = peer.sentPerSecond(0, peer.clock.elapsed() / 1000);

    std::printf("  %lld frames offered in %.1f s (%.0f frames/s, %lld messages)\n",
                static_cast<long long>(peer.sent), floodSeconds, peer.sent / floodSeconds,
                static_cast<long long>(flood.messages));
    if (firstCpu >= 0) {
        std::printf("  CPU of the last period %.2f times the first (target at most 1.5); memory %+lld kB from the "
                    "first period's end (target at most 10240)\n",
                    firstCpu > 0 ? double(lastCpu) / double(firstCpu) : 0.0, static_cast<long long>(lastKb - firstKb));
    }
    std::printf("  written to storage: %.2f MB (target under 200 MB for 600 s); headings.json %lld bytes, "
                "user_channel_formats.json %lld bytes, database.json %lld bytes, event log %lld bytes\n",
                written / 1048576.0, static_cast<long long>(QFileInfo(work + QStringLiteral("headings.json")).size()),
                static_cast<long long>(QFileInfo(work + QStringLiteral("user_channel_formats.json")).size()),
                static_cast<long long>(QFileInfo(work + QStringLiteral("database.json")).size()),
                static_cast<long long>(folderBytes(work + QStringLiteral("www/logs/event_logs"))));
    const QString gui = QString::number(pid);
    std::printf("  CAN thread: %.1f s of CPU during the flood, idle again %lld ms after its end (target within "
                "2000 ms); GUI thread: %.1f s of CPU\n",
                canCpu / 1000.0, static_cast<long long>(idleAfterMs),
                (cpuAfter.value(gui) - cpuBefore.value(gui)) / 1000.0);
    std::printf("  a fresh depth value after the flood: %s\n", qPrintable(after));
    std::printf("  the display sent during the flood: median %d frames/s, largest second %d (received %.0f frames/s); "
                "largest second from the flood's start until every device was filed: %d (target at most 160)\n",
                duringFlood.first, duringFlood.second, peer.sent / floodSeconds, overall.second);
    std::printf("  devices the flood left on the bus: %lld; with their product information on file: %s, %.1f s after "
                "the flood's end checks began\n",
                static_cast<long long>(peer.devices.size()),
                allFiled ? "all" : qPrintable(QStringLiteral("NOT ALL (%1 missing)").arg(devicesNotFiled(peer, work))),
                filedAfterMs / 1000.0);
    std::fflush(stdout);
    stopChild(display, 10000);
    std::printf("  ended by SIGTERM with exit code %d; the last values on file: %s\n",
                display.exitStatus() == QProcess::NormalExit ? display.exitCode() : -1,
                qPrintable(lastValuesOnFile(flood, work)));
    peer.close();
    return 0;
}
