// Hostile-peer benchmark: two built displays on virtual buses of their own, with their board files
// on disk, side by side on the same machine and the same page: a peer floods the one with one kind
// of message that changes with every message and ranges over every key, and the other with
// ordinary data (depth, water speed, wind), both at the full rate of a 250 kbit/s bus. The kinds:
// channel titles or precisions (130833) over all channel numbers, source selections (130840) with
// random or fixed NAMEs, product information of ever new devices (claim and 126996), remote-display
// replies from ever new devices (130845 key 36655), settings (units, damping, time offset, race
// timer and bearing mode by 130845), logged events (MOB raised and cleared, MOB tests from new
// emitters, lighting by 61184 and 130845), claims of losing NAMEs, a storm of claims of any NAME at
// any address, requests for claims and product information, requests for any PGN from new
// requesters, MOB raised and cleared by turns (130850 and 127233, with the MOB page shown), engine
// and transmission alarms raised and cleared by turns (with their status channels on the page shown
// and the alarm display on), ordinary data, or all of them mixed.
// Prints, per period, each display's CPU time, its GUI thread's, its resident memory and the bytes
// it wrote to storage (its own write_bytes I/O counter); then the figures against the targets: the
// flooded display's GUI thread at most what ordinary data costs the other's at the same rate over the
// whole flood (side by side, so both saw the same machine), its memory at most 10 MB above the first
// period's end, under 200 MB written in 600 s, its CAN thread idle again within 2 s of the flood's
// end, a depth value sent after the flood shown within 2 s (read back over the control server, so a
// display that stopped taking frames is said to have), SIGTERM answered within 10 s, and whether the
// last value of each kind sent is on file after that orderly end.
// It also counts the frames the flooded display sends in each second of the flood (its answers,
// claims, requests and commands; its heartbeat aside) and prints their median and largest second
// beside the frames it received (target: the largest within the display's share of 160 a second);
// the peer plays every device the flood brings (the last NAME claimed at each address, or one of its
// own for a sender that never claimed) and answers the display's requests for their claims and
// product information, and after the flood it waits until every device still on the bus has its
// product information on file (target: all of them).
//
// Usage: bench_hostile_peer [seconds] [--rate frames-per-second] [--kind K] [--period seconds]
// (defaults 60, 1900, mix and 60); K is one of titles, formats, selections, fixed-selections,
// product-information, claims, requests, remote-displays, settings, events, claims-storm,
// request-pgns, mob, alarms, data, mix.

#include "BenchSysroot.h"
#include "FreePort.h"
#include "HostedBus.h"
#include "EventLoop.h"
#include "HostileFrames.h"
#include "LiveProbe.h"
#include "ProcFile.h"
#include "ProcessTimes.h"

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

// One display of the two, with its board files, its bus and the peer flooding it.
struct Side
{
    const char *name = "";
    BenchSysroot sysroot;
    Peer peer;
    QProcess display;
    quint16 httpPort = 0;
    int probes = 0;
    qint64 pid = 0;
    QMap<QString, qint64> cpuBefore;
    qint64 bytesBefore = 0;
    qint64 periodCpu = 0;
    qint64 periodGui = 0;
    qint64 periodBytes = 0;
};

// The board's files on disk (not a memory file system), so storage writes count, with `document`
// as config.json when it is not empty.
bool prepareBoard(Side &side, const QByteArray &document)
{
    const QString root = side.sysroot.path();
    QDir().mkpath(root + QStringLiteral("/opt/VYR/www/logs"));
    QDir().mkpath(root + QStringLiteral("/tmp"));
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(root + name);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
    };
    return write(QStringLiteral("/opt/VYR/serial"), "KOVYR000069")
           && (document.isEmpty() || write(QStringLiteral("/opt/VYR/config.json"), document));
}

// Starts the display of `side` and waits until it is on the bus; false when it never claims. Qt's
// virtual bus has one hub a process: the first side's bus is hosted here, the second's by its
// display, which this program then joins.
bool startDisplay(Side &side, bool hostsItsBus)
{
    const int busPort = freePort();
    const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(busPort);
    if (!hostsItsBus && !side.peer.open(interfaceName)) {
        std::fprintf(stderr, "cannot host the virtual bus\n");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VYR_SYSROOT"), side.sysroot.path());
    env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
    env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interfaceName);
    side.httpPort = quint16(freePort());
    env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(side.httpPort));
    // Qt's virtual bus reads the zone file per frame when none is named, which is not the display's cost.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    side.display.setProcessEnvironment(env);
    side.display.setStandardOutputFile(QProcess::nullDevice());
    side.display.setStandardErrorFile(QProcess::nullDevice());
    side.display.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    if (!side.display.waitForStarted(10000)) {
        std::fprintf(stderr, "the %s display did not start\n", side.name);
        return false;
    }
    if (hostsItsBus
        && (!waitUntil([&] { return listensOn(side.display.processId(), busPort); }, 60000)
            || !side.peer.open(interfaceName))) {
        std::fprintf(stderr, "cannot join the %s display's virtual bus\n", side.name);
        return false;
    }
    // Ask for claims until the display answers: then both ends are on the bus.
    QElapsedTimer asking;
    asking.start();
    const bool claimed = waitUntil(
        [&] {
            if (asking.elapsed() > 500) {
                side.peer.send(frame(canId(6, 59904, cPeer, 255), le(60928, 3)));
                asking.restart();
            }
            return side.peer.displayAddress >= 0;
        },
        60000);
    if (!claimed)
        std::fprintf(stderr, "the %s display never claimed an address\n", side.name);
    side.pid = side.display.processId();
    return claimed;
}

// The peer becomes the display's depth source, as a processor would choose it (in case the flood
// chose another), then sends a depth value: "taken" once the display shows it, with the time it
// took in `shownMs`.
QString probeTaken(Side &side, qint64 *shownMs = nullptr)
{
    // A NAME that wins every contest, so a storm of claims cannot have taken the peer's address.
    side.peer.send(frame(canId(6, 60928, cPeer), le(quint64(1), 8)));
    // Two counters, so one of them is new.
    for (int counter : {2 * side.probes, 2 * side.probes + 1}) {
        for (const QCanBusFrame &f : fastPacket(130840, cPeer, sourceSelection(8, cPeer, counter, 1), counter))
            side.peer.send(f);
    }
    waitUntil([] { return false; }, 300);
    const LiveProbe::Depth probe = LiveProbe::depth(cPeer, ++side.probes);
    QElapsedTimer shown;
    shown.start();
    side.peer.send(probe.frame);
    const QString seen = LiveProbe::waitForText(side.httpPort, LiveProbe::cDepthChannel, probe.text, 60000);
    if (shownMs)
        *shownMs = shown.elapsed();
    return seen == probe.text ? QStringLiteral("taken")
                              : QStringLiteral("NOT TAKEN (depth read \"%1\", sent %2)").arg(seen, probe.text);
}

// The display's GUI thread (the process's first) in CPU ms.
qint64 guiCpuMs(const Side &side)
{
    return threadCpuMs(side.pid).value(QString::number(side.pid));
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
    const Flood::Kind kind = Flood::kinds().value(kindName);

    // The page the flood changes most, shown on both.
    QByteArray document;
    if (kind == Flood::Kind::Mob)
        document = mobPageDocument(QStringLiteral(VYR_DEFAULT_DOCUMENT));
    else if (kind == Flood::Kind::Alarms)
        document = alarmPageDocument(QStringLiteral(VYR_DEFAULT_DOCUMENT));
    const bool ownPage = kind == Flood::Kind::Mob || kind == Flood::Kind::Alarms;
    Side flooded;
    flooded.name = "flooded";
    Side data;
    data.name = "data";
    if ((ownPage && document.isEmpty()) || !prepareBoard(flooded, document) || !prepareBoard(data, document)) {
        std::fprintf(stderr, "cannot write the board files\n");
        return 1;
    }
    const auto stopBoth = [&] {
        stopChild(flooded.display);
        stopChild(data.display);
    };
    if (!startDisplay(flooded, false) || !startDisplay(data, true)) {
        stopBoth();
        return 1;
    }
    // Their first pages are up and their start-up saves are done.
    waitUntil([] { return false; }, 3000);
    for (Side *side : {&flooded, &data}) {
        const QString before = probeTaken(*side);
        if (before != QLatin1String("taken")) {
            std::fprintf(stderr, "the %s display did not take frames before the flood: %s\n", side->name,
                         qPrintable(before));
            stopBoth();
            return 1;
        }
        side->bytesBefore = writeBytes(side->pid);
        side->cpuBefore = threadCpuMs(side->pid);
        side->periodCpu = processCpuMs(side->pid);
        side->periodGui = guiCpuMs(*side);
        side->periodBytes = side->bytesBefore;
    }

    Flood flood(kind, 69, flooded.peer.displayAddress);
    Flood ordinary(Flood::Kind::Data, 70, data.peer.displayAddress);
    QElapsedTimer clock;
    clock.start();
    flooded.peer.clock.start();
    flooded.peer.counting = true;
    qint64 due = 0;
    const qint64 floodMs = qint64(seconds) * 1000;
    qint64 periodEnd = qint64(period) * 1000;
    qint64 firstKb = -1;
    qint64 lastKb = -1;
    qint64 previousKb = -1;
    std::printf("hostile peer, %s against ordinary data side by side: per %d s of the flood, each display's CPU "
                "time (its GUI thread's), resident memory and bytes written (%lld kB and %lld kB before)\n",
                qPrintable(kindName), period, static_cast<long long>(residentKb(flooded.pid)),
                static_cast<long long>(residentKb(data.pid)));
    std::fflush(stdout);
    while (clock.elapsed() < floodMs) {
        // The bus's rate in slices of 10 ms, to each display.
        due += 10;
        for (const auto &[side, source] : {std::pair<Side *, Flood *>{&flooded, &flood}, {&data, &ordinary}}) {
            for (int budget = rate / 100; budget > 0;) {
                const QList<QCanBusFrame> frames = source->next();
                for (const QCanBusFrame &f : frames)
                    side->peer.send(f);
                budget -= int(frames.size());
            }
        }
        QCoreApplication::processEvents();
        const qint64 wait = due - clock.elapsed();
        if (wait > 0)
            QThread::msleep(quint64(wait));
        if (flooded.display.state() != QProcess::Running || data.display.state() != QProcess::Running) {
            std::fprintf(stderr, "a display ended during the flood\n");
            stopBoth();
            return 1;
        }
        if (clock.elapsed() >= periodEnd || clock.elapsed() >= floodMs) {
            std::printf("  %4lld s:", static_cast<long long>(clock.elapsed() / 1000));
            for (Side *side : {&flooded, &data}) {
                const qint64 cpu = processCpuMs(side->pid);
                const qint64 gui = guiCpuMs(*side);
                const qint64 kb = residentKb(side->pid);
                const qint64 bytes = writeBytes(side->pid);
                std::printf(" %s: CPU %.1f s (GUI %.1f s), RSS %lld kB, written %.2f MB;", side->name,
                            (cpu - side->periodCpu) / 1000.0, (gui - side->periodGui) / 1000.0,
                            static_cast<long long>(kb), (bytes - side->periodBytes) / 1048576.0);
                side->periodCpu = cpu;
                side->periodGui = gui;
                side->periodBytes = bytes;
                // A short last period says little: memory is compared at the ends of whole periods.
                if (side == &flooded && clock.elapsed() >= periodEnd) {
                    if (firstKb < 0)
                        firstKb = kb;
                    previousKb = lastKb;
                    lastKb = kb;
                }
            }
            std::printf("\n");
            std::fflush(stdout);
            periodEnd += qint64(period) * 1000;
        }
    }
    const double floodSeconds = clock.elapsed() / 1000.0;
    const qint64 floodEnd = clock.elapsed();
    const QPair<int, int> duringFlood = flooded.peer.sentPerSecond(0, floodEnd / 1000);
    const qint64 pid = flooded.pid;
    const qint64 floodGuiMs = guiCpuMs(flooded) - flooded.cpuBefore.value(QString::number(flooded.pid));
    const qint64 dataGuiMs = guiCpuMs(data) - data.cpuBefore.value(QString::number(data.pid));

    // The CAN thread is the one beside the GUI thread that worked hardest during the flood; the
    // virtual bus's device reads on a thread of its own, which is not it.
    const QMap<QString, qint64> cpuAfter = threadCpuMs(pid);
    QMap<QString, QString> names;
    ProcessTimes::threadTimes(pid, &names);
    QString canThread;
    qint64 canCpu = -1;
    for (auto it = cpuAfter.cbegin(); it != cpuAfter.cend(); ++it) {
        if (it.key() == QString::number(pid) || names.value(it.key()) == QLatin1String("CAN reads"))
            continue;
        const qint64 used = it.value() - flooded.cpuBefore.value(it.key());
        if (used > canCpu) {
            canCpu = used;
            canThread = it.key();
        }
    }
    // The display current again: a depth value sent now, shown within the time it takes.
    qint64 shownMs = -1;
    const QString after = probeTaken(flooded, &shownMs);
    // Idle again: the first window after the flood in which the CAN thread hardly used the CPU.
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
    stopChild(data.display, 10000);
    // The probe's own choice of depth source is now the last one sent.
    flood.selections.insert(8, {1, 2 * (flooded.probes - 1) + 1});
    // The last coalesced saves.
    waitUntil([] { return false; }, 3000);
    const qint64 written = writeBytes(pid) - flooded.bytesBefore;
    const QString work = flooded.sysroot.path() + QStringLiteral("/opt/VYR/");
    // Every device still on the bus is asked in the end, a few a second: wait for the last (at
    // most ten minutes), then the display's busiest second from the flood's start on.
    QElapsedTimer filing;
    filing.start();
    const bool allFiled = waitUntil([&] { return devicesNotFiled(flooded.peer, work) == 0; }, 600000);
    const qint64 filedAfterMs = filing.elapsed();
    flooded.peer.counting = false;
    const QPair<int, int> overall = flooded.peer.sentPerSecond(0, flooded.peer.clock.elapsed() / 1000);

    std::printf("  %lld frames offered to each in %.1f s (%.0f frames/s, %lld messages of the flood)\n",
                static_cast<long long>(flooded.peer.sent), floodSeconds, flooded.peer.sent / floodSeconds,
                static_cast<long long>(flood.messages));
    std::printf("  GUI thread over the flood: %.1f s for %s, %.1f s for ordinary data beside it: %.2f times "
                "(target at most 1.0)\n",
                floodGuiMs / 1000.0, qPrintable(kindName), dataGuiMs / 1000.0,
                dataGuiMs > 0 ? double(floodGuiMs) / double(dataGuiMs) : 0.0);
    if (firstKb >= 0)
        std::printf("  memory %+lld kB from the first period's end to the last's (target at most 10240)\n",
                    static_cast<long long>(lastKb - firstKb));
    if (previousKb >= 0)
        std::printf("  memory %+lld kB over the last period of %d s (target under 1024 for the last minute)\n",
                    static_cast<long long>(lastKb - previousKb), period);
    // Where the flood's CPU went, thread by thread (the busiest first).
    QList<QPair<qint64, QString>> used;
    for (auto it = cpuAfter.cbegin(); it != cpuAfter.cend(); ++it)
        used.append({it.value() - flooded.cpuBefore.value(it.key()), it.key()});
    std::sort(used.begin(), used.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::printf("  CPU by thread during the flood:");
    for (const auto &[ms, tid] : used) {
        if (ms >= 100)
            std::printf(" %s%s %.1f s;", qPrintable(names.value(tid, tid)), tid == canThread ? " (CAN)" : "",
                        ms / 1000.0);
    }
    std::printf("\n");
    std::printf("  written to storage: %.2f MB (target under 200 MB for 600 s); headings.json %lld bytes, "
                "user_channel_formats.json %lld bytes, database.json %lld bytes, event log %lld bytes\n",
                written / 1048576.0, static_cast<long long>(QFileInfo(work + QStringLiteral("headings.json")).size()),
                static_cast<long long>(QFileInfo(work + QStringLiteral("user_channel_formats.json")).size()),
                static_cast<long long>(QFileInfo(work + QStringLiteral("database.json")).size()),
                static_cast<long long>(folderBytes(work + QStringLiteral("www/logs/event_logs"))));
    std::printf("  CAN thread: %.1f s of CPU during the flood, idle again %lld ms after its end (target within "
                "2000 ms)\n",
                canCpu / 1000.0, static_cast<long long>(idleAfterMs));
    std::printf("  a fresh depth value after the flood: %s, shown %lld ms after it was sent (target within 2000 ms)\n",
                qPrintable(after), static_cast<long long>(shownMs));
    std::printf("  the display sent during the flood: median %d frames/s, largest second %d (received %.0f frames/s); "
                "largest second from the flood's start until every device was filed: %d (target at most 160)\n",
                duringFlood.first, duringFlood.second, flooded.peer.sent / floodSeconds, overall.second);
    std::printf("  devices the flood left on the bus: %lld; with their product information on file: %s, %.1f s after "
                "the flood's end checks began\n",
                static_cast<long long>(flooded.peer.devices.size()),
                allFiled ? "all"
                         : qPrintable(QStringLiteral("NOT ALL (%1 missing)").arg(devicesNotFiled(flooded.peer, work))),
                filedAfterMs / 1000.0);
    std::fflush(stdout);
    QElapsedTimer ending;
    ending.start();
    stopChild(flooded.display, 30000);
    const qint64 endedMs = ending.elapsed();
    std::printf("  ended by SIGTERM in %lld ms (target within 10000 ms) with exit code %d; the last values on "
                "file: %s\n",
                static_cast<long long>(endedMs),
                flooded.display.exitStatus() == QProcess::NormalExit ? flooded.display.exitCode() : -1,
                qPrintable(lastValuesOnFile(flood, work)));
    flooded.peer.close();
    data.peer.close();
    return 0;
}
