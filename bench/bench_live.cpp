// Live-bus benchmark: the built display on the virtual bus, which this program hosts, receiving
// ordinary instrument traffic (receive_traffic.txt: wind, heading, speed, position, depth and engine
// from five claimed sources) one frame at a time at bus pace, as a bus delivers it; beside the same
// frames unpaced (written at once, so they arrive in large batches) and beside a bare bus client
// (this program again, reading and dropping every frame) that receives the same frames at the same
// moments. Rounds of paced, unpaced and idle phases are interleaved, so a busy moment of the machine
// falls on all alike. Per phase it takes CPU time per thread from /proc (schedstat, in ns): the
// display's CAN thread, its GUI thread and the whole process, and the bare client's process; and
// the wake-ups (context switches) of the GUI thread and the CAN thread. It prints the medians per
// frame of the rounds.
//
// The display runs on a healthy board folder (made by tools/vyr-board-files: no sensor warnings)
// and draws as the board draws: on an X screen of its own (Xvfb, 800x600) with OpenGL and a render
// thread apart from the GUI thread; then everything again offscreen, where the software renderer
// draws on the GUI thread, as a second figure.
//
// Before a phase counts, the display must have taken its frames: a depth value sent last is read
// back over the control server (?fieldid=193), and the bare client must have counted every frame
// (it may still be reading them: its count is awaited while it grows). A phase that fails the check
// is reported and played again, up to twice the rounds. This program, the display, the bare client
// and the floor each run on a core of their own (the highest this process may use that no other
// benchmark holds, or --cores, or VYR_BENCH_CORES), so what else runs on the machine falls on none of
// them; the display, the bare client and the floor turn round their three cores from round to round,
// as one core of a virtual machine can be far slower than another for a while, and each ratio of one
// side to another is taken over whole turns (each side as long on each core). The X servers share
// this program's core. Idle, it names the thread woken most often.
//
// Beside them runs the floor of Qt Quick itself (bench_live_floor, on a fourth core): a page drawn
// as the display draws its first page, fed the same frames and handed a value at the display's pace.
// Per phase it prints the GUI thread's CPU per hand-over of the floor, and of the display taken over
// as many hand-overs (both pace them alike on the same frames), and at bus pace the one against the
// other, the whole display against the bare client plus the floor's drawing (its GUI thread, and its
// render thread where it has one), the GUI thread's wake-ups against the hand-overs plus those of its
// timers (idle), and the CAN thread's against the bare client's plus those of its timers.
//
// First it checks that the floor draws the display's page (LivePictureCheck): more than a handful of
// differing pixels, and no figures are printed. The pictures and the difference are kept in
// --pictures (bench-live-pictures in the current folder).
//
// Usage: bench_live [--rate N[,N...]] [--seconds S] [--rounds N] [--platform P] [--display PROGRAM]
//                   [--cores A,B,C,D] [--pictures FOLDER] [--picture-check | --no-picture-check] [--threads] [TRAFFIC]
// (defaults 100,500,2000 frames/s, 5, 6, xcb then offscreen, the built display; TRAFFIC is a candump
// -l file or lines "<id hex> <data hex>"; another build of the display gives figures to set beside
// these; --picture-check only checks the pictures, on the X screen of $DISPLAY; --threads adds, per
// phase, the display's CPU per frame by thread: GUI, CAN, its render thread and the rest by name).
// The children run with TZ=UTC, so Qt's virtual bus does not read /etc/localtime for each frame's
// time stamp.

#include "CorePinning.h"
#include "CoreTurns.h"
#include "LiveBench.h"
#include "LivePictureCheck.h"
#include "LiveProbe.h"
#include "ProcessTimes.h"
#include "TrafficFile.h"

#include "EventLoop.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using namespace LiveBench;
using ProcessTimes::threadTimes;
using ProcessTimes::Threads;
using ProcessTimes::totalNs;

constexpr int cDepthSource = 22;

// ---- the bare bus client (this program run again) ----

// Joins the bus, reads and drops every frame, and answers each line on stdin with its count.
int runBareClient(int argc, char **argv, const QString &interfaceName)
{
    QCoreApplication app(argc, argv);
    QString error;
    std::unique_ptr<QCanBusDevice> bus(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"),
                                                                         interfaceName, &error));
    if (!bus || !bus->connectDevice())
        return 1;
    qint64 count = 0;
    QObject::connect(bus.get(), &QCanBusDevice::framesReceived, [&] {
        while (bus->framesAvailable() > 0) {
            if (!bus->readFrame().isValid())
                break;
            ++count;
        }
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        std::printf("%lld\n", static_cast<long long>(count));
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

// ---- one phase ----

struct PhaseCost
{
    double canNs = 0;
    double guiNs = 0;
    double displayNs = 0;
    double clientNs = 0;
    // The floor's GUI thread per hand-over, its hand-overs, and the display's GUI thread over as many.
    double floorNs = 0;
    double handOvers = 0;
    double displayPerHandOverNs = 0;
    // Per frame, as the display is counted: the floor's GUI thread, and all its drawing (every thread
    // but the one that reads the bus).
    double floorPerFrameNs = 0;
    double floorDrawingNs = 0;
    // While the frames were played (idle: the whole phase), a second: wake-ups of the display's GUI
    // thread and of the floor's, the floor's hand-overs, wake-ups of the CAN thread and of the bare
    // client, and frames sent.
    double guiWakeUps = 0;
    double floorWakeUps = 0;
    double handOversPerSecond = 0;
    double canWakeUps = 0;
    double clientWakeUps = 0;
    double framesPerSecond = 0;
    // Idle: the thread woken most often, and how often a second.
    QString busiestThread;
    double busiestWakeUps = 0;
    // Where the display, the bare client and the floor ran: their turn round the cores.
    int turn = 0;
    // With --threads: the display's CPU per frame by thread (its GUI and CAN threads by those
    // names, the others by their own, those of one name summed).
    QMap<QString, double> threadNs;
};

enum Side { DisplaySide, ClientSide, FloorSide };
enum Phase { Paced, Unpaced, Idle };
const char *const cPhaseNames[] = {"paced", "unpaced", "idle"};

struct Options
{
    std::vector<int> rates;
    int seconds = 5;
    int rounds = 6;
    QString program;
    std::vector<int> cores;
    bool threads = false;
};

// The children of one platform, started on the board and on the bus, and what to ask them.
struct Children
{
    QProcess client;
    QProcess floor;
    QProcess display;
    qint64 pid = 0;
    qint64 clientPid = 0;
    qint64 floorPid = 0;
    QString gui;
    QString can;
    QString floorGui;
    QString floorReader;
};

qint64 wokenSince(const Threads &before, const Threads &after, const QString &thread)
{
    return after.value(thread).switches - before.value(thread).switches;
}

qint64 allWokenSince(const Threads &before, const Threads &after)
{
    qint64 sum = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        sum += it.value().switches - before.value(it.key()).switches;
    return sum;
}

// The warnings and critical lines in the display's event log, without their time of day (so that
// one said every 10 s is one text), and how often each was said.
QMap<QString, int> eventLogWarnings(const QTemporaryDir &sysroot)
{
    QMap<QString, int> found;
    QDirIterator logs(sysroot.path() + QStringLiteral("/opt/VYR/www/logs/event_logs"), QDir::Files);
    while (logs.hasNext()) {
        QFile file(logs.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype level = std::max(line.indexOf(" - Warning: "), line.indexOf(" - Critical: "));
            if (level >= 0)
                ++found[QString::fromUtf8(line.mid(level + 3).trimmed())];
        }
    }
    return found;
}

// Those said since `before`.
QStringList newWarnings(const QMap<QString, int> &before, const QMap<QString, int> &after)
{
    QStringList said;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value() > before.value(it.key()))
            said << it.key();
    }
    return said;
}

// The display's run time since `before` by thread, named as PhaseCost::threadNs names them.
QMap<QString, double> byThread(const Children &c, const Threads &before, const Threads &after)
{
    QMap<QString, QString> names;
    threadTimes(c.pid, &names);
    QMap<QString, double> spent;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QString name = it.key() == c.gui ? QStringLiteral("GUI")
                             : it.key() == c.can ? QStringLiteral("CAN")
                                                 : names.value(it.key(), QStringLiteral("(ended)"));
        spent[name] += double(it.value().runNs - before.value(it.key()).runNs);
    }
    return spent;
}

// Plays one phase and takes its cost; `problem` says why it does not count.
PhaseCost playPhase(Board &board, Children &c, Phase phase, const QList<QCanBusFrame> &data, int rate,
                    qint64 perPhase, int seconds, bool threads, int &probes, QString &problem)
{
    Bus &bus = board.bus;
    const Threads displayBefore = threadTimes(c.pid);
    const Threads clientBefore = threadTimes(c.clientPid);
    const Threads floorBefore = threadTimes(c.floorPid);
    const qint64 handOversBefore = askHandOvers(c.floor);
    QElapsedTimer wall;
    wall.start();
    const qint64 sentBefore = bus.sent;
    if (phase == Paced)
        bus.playPaced(data, perPhase, rate);
    else if (phase == Unpaced)
        bus.playUnpaced(data, perPhase);
    else
        bus.idle(seconds * 1000);
    const double playedSeconds = wall.nsecsElapsed() / 1e9;
    const Threads displayPlaying = threadTimes(c.pid);
    const Threads clientPlaying = threadTimes(c.clientPid);
    const Threads floorPlaying = threadTimes(c.floorPid);
    const qint64 handOversPlaying = askHandOvers(c.floor) - handOversBefore;
    const qint64 sentPlaying = bus.sent - sentBefore;
    if (phase != Idle) {
        // The display took the frames when it shows the value sent after them.
        const LiveProbe::Depth probe = LiveProbe::depth(cDepthSource, ++probes);
        bus.send(probe.frame);
        bus.flush();
        const QString seen = LiveProbe::waitForText(board.httpPort, LiveProbe::cDepthChannel, probe.text, 60000);
        if (seen != probe.text)
            problem = QStringLiteral("the display did not take the frames (depth read \"%1\", sent %2)").arg(seen, probe.text);
        const qint64 counted = clientCount(c.client, bus.sent);
        if (counted < bus.sent)
            problem += QStringLiteral("%1the bare client counted %2 of %3 frames")
                           .arg(problem.isEmpty() ? "" : "; ")
                           .arg(counted)
                           .arg(bus.sent);
        // Counted until the display has done with them: its threads are quiet again.
        settle(bus, c.pid);
    }
    const Threads displayAfter = threadTimes(c.pid);
    const Threads clientAfter = threadTimes(c.clientPid);
    const Threads floorAfter = threadTimes(c.floorPid);
    const double floorNs = double(floorAfter.value(c.floorGui).runNs - floorBefore.value(c.floorGui).runNs);
    const double floorAllNs = double(totalNs(floorBefore, floorAfter));
    const double floorReaderNs = double(floorAfter.value(c.floorReader).runNs - floorBefore.value(c.floorReader).runNs);
    const double handOvers = double(askHandOvers(c.floor) - handOversBefore);
    const double frames = phase == Idle ? double(perPhase) : double(bus.sent - sentBefore);
    PhaseCost cost;
    cost.canNs = double(displayAfter.value(c.can).runNs - displayBefore.value(c.can).runNs) / frames;
    cost.guiNs = double(displayAfter.value(c.gui).runNs - displayBefore.value(c.gui).runNs) / frames;
    cost.displayNs = double(totalNs(displayBefore, displayAfter)) / frames;
    cost.clientNs = double(totalNs(clientBefore, clientAfter)) / frames;
    cost.floorPerFrameNs = floorNs / frames;
    cost.floorDrawingNs = (floorAllNs - floorReaderNs) / frames;
    if (handOvers > 0) {
        cost.handOvers = handOvers;
        cost.floorNs = floorNs / handOvers;
        cost.displayPerHandOverNs = cost.guiNs * frames / handOvers;
    }
    cost.guiWakeUps = double(wokenSince(displayBefore, displayPlaying, c.gui)) / playedSeconds;
    cost.floorWakeUps = double(wokenSince(floorBefore, floorPlaying, c.floorGui)) / playedSeconds;
    cost.handOversPerSecond = double(handOversPlaying) / playedSeconds;
    cost.canWakeUps = double(wokenSince(displayBefore, displayPlaying, c.can)) / playedSeconds;
    cost.clientWakeUps = double(allWokenSince(clientBefore, clientPlaying)) / playedSeconds;
    cost.framesPerSecond = double(sentPlaying) / playedSeconds;
    if (threads) {
        const QMap<QString, double> spent = byThread(c, displayBefore, displayAfter);
        for (auto it = spent.cbegin(); it != spent.cend(); ++it)
            cost.threadNs[it.key()] = it.value() / frames;
    }
    if (phase == Idle) {
        QMap<QString, QString> threadNames;
        threadTimes(c.pid, &threadNames);
        for (auto it = displayAfter.cbegin(); it != displayAfter.cend(); ++it) {
            const double wakeUps = double(it.value().switches - displayBefore.value(it.key()).switches) / playedSeconds;
            if (wakeUps >= cost.busiestWakeUps) {
                cost.busiestWakeUps = wakeUps;
                cost.busiestThread = threadNames.value(it.key(), it.key());
            }
        }
    }
    return cost;
}

double medianOf(const std::vector<PhaseCost> &costs, double PhaseCost::*member)
{
    std::vector<double> values;
    for (const PhaseCost &cost : costs)
        values.push_back(cost.*member);
    return CoreTurns::median(values);
}

// A thread's wake-ups at bus pace against another's woken for the same work alone, plus its own while
// idle (its timers'): no more, or MORE.
void printWakeUps(const std::vector<PhaseCost> (&costs)[3], double PhaseCost::*woken, double PhaseCost::*work,
                  double PhaseCost::*alone, const char *format)
{
    const double idle = costs[Idle].empty() ? 0 : medianOf(costs[Idle], woken);
    const double measured = medianOf(costs[Paced], woken);
    const double allowed = medianOf(costs[Paced], alone) + idle;
    std::printf(format, measured, medianOf(costs[Paced], work), medianOf(costs[Paced], alone), idle,
                measured <= allowed ? "no more" : "MORE");
}

// The display's threads, the costliest first: medians per frame of the rounds (a thread absent from a
// round counts nothing there).
void printThreads(const std::vector<PhaseCost> &costs)
{
    QMap<QString, std::vector<double>> values;
    for (const PhaseCost &cost : costs)
        for (auto it = cost.threadNs.cbegin(); it != cost.threadNs.cend(); ++it)
            values[it.key()];
    std::vector<std::pair<double, QString>> medians;
    for (auto it = values.begin(); it != values.end(); ++it) {
        for (const PhaseCost &cost : costs)
            it.value().push_back(cost.threadNs.value(it.key()));
        medians.emplace_back(CoreTurns::median(it.value()), it.key());
    }
    std::sort(medians.begin(), medians.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList text;
    for (const auto &[ns, name] : medians)
        text << QStringLiteral("%1 %2").arg(name).arg(ns / 1000, 0, 'f', 2);
    std::printf("           the display's threads, us per frame: %s\n", qPrintable(text.join(QStringLiteral(", "))));
}

// The figures of one rate over its rounds.
void printMedians(const std::vector<PhaseCost> (&costs)[3], int turns, const std::vector<int> &childCores,
                  bool threads)
{
    using Pick = std::function<double(const PhaseCost &)>;
    std::printf("medians (idle: the same time without frames, per frame of a phase):\n");
    for (const Phase phase : {Paced, Unpaced, Idle}) {
        const std::vector<PhaseCost> &c = costs[phase];
        if (c.empty()) {
            std::printf("  %-7s: no round counted\n", cPhaseNames[phase]);
            continue;
        }
        const auto pick = [&c](double PhaseCost::*member) { return medianOf(c, member); };
        const double clientRatio = CoreTurns::ratio<PhaseCost>(
            c, turns, [](const PhaseCost &cost) { return cost.displayNs; }, [](const PhaseCost &cost) { return cost.clientNs; });
        std::printf("  %-7s: CAN thread %.2f us, GUI thread %.2f us, display %.2f us, bare client %.2f us per "
                    "frame; display %.2f times the bare client; GUI thread woken %.0f times/s (%zu rounds)\n",
                    cPhaseNames[phase], pick(&PhaseCost::canNs) / 1000, pick(&PhaseCost::guiNs) / 1000,
                    pick(&PhaseCost::displayNs) / 1000, pick(&PhaseCost::clientNs) / 1000, clientRatio,
                    pick(&PhaseCost::guiWakeUps), c.size());
        if (threads)
            printThreads(c);
        // Unpaced, a phase is over in a few hand-overs.
        if (phase != Paced)
            continue;
        // Both over the same hand-overs: the GUI threads' whole time in the phase.
        const Pick displayGui = [](const PhaseCost &cost) { return cost.displayPerHandOverNs * cost.handOvers; };
        const Pick floorGui = [](const PhaseCost &cost) { return cost.floorNs * cost.handOvers; };
        std::printf("           per hand-over (%.0f a phase): display's GUI thread %.1f us, the floor of Qt Quick %.1f "
                    "us: %.2f times the floor (target at most 1.5)\n",
                    pick(&PhaseCost::handOvers), pick(&PhaseCost::displayPerHandOverNs) / 1000,
                    pick(&PhaseCost::floorNs) / 1000, CoreTurns::ratio(c, turns, displayGui, floorGui));
        // What the whole display does beyond reading the frames and drawing what they bring.
        const Pick whole = [](const PhaseCost &cost) { return cost.displayNs; };
        const Pick readAndDraw = [](const PhaseCost &cost) { return cost.clientNs + cost.floorDrawingNs; };
        if (turns > 1) {
            // How far the cores alone move the figures: the rounds of each placement on their own.
            QStringList byPlace;
            for (int turn = 0; turn < turns; ++turn) {
                const std::vector<PhaseCost> placed = CoreTurns::inPlace(c, turn);
                if (!placed.empty())
                    byPlace << QStringLiteral("%1 and %2 (display on core %3, floor on %4)")
                                   .arg(CoreTurns::ratio(placed, 1, displayGui, floorGui), 0, 'f', 2)
                                   .arg(CoreTurns::ratio(placed, 1, whole, readAndDraw), 0, 'f', 2)
                                   .arg(CorePinning::turnedCore(childCores, DisplaySide, turn))
                                   .arg(CorePinning::turnedCore(childCores, FloorSide, turn));
            }
            std::printf("           the same and the whole display's, by placement: %s\n",
                        qPrintable(byPlace.join(QStringLiteral(", "))));
        }
        std::printf("           whole display %.2f us per frame against the bare client %.2f us plus the floor's "
                    "drawing %.2f us (its GUI thread %.2f us): %.2f times (target at most 1.2)\n",
                    pick(&PhaseCost::displayNs) / 1000, pick(&PhaseCost::clientNs) / 1000,
                    pick(&PhaseCost::floorDrawingNs) / 1000, pick(&PhaseCost::floorPerFrameNs) / 1000,
                    CoreTurns::ratio(c, turns, whole, readAndDraw));
        // Woken for each hand-over and by its own timers (idle), and for nothing else. Qt Quick itself
        // takes a hand-over in two wake-ups (the call, then the frame it asks for), as the floor's GUI
        // thread, woken for nothing else, shows.
        printWakeUps(costs, &PhaseCost::guiWakeUps, &PhaseCost::handOversPerSecond, &PhaseCost::floorWakeUps,
                     "           GUI thread woken %.0f times/s for %.0f hand-overs/s: the floor's GUI thread, woken for its "
                     "hand-overs alone, %.0f times/s, plus %.0f/s of the display's timers (idle): %s\n");
        // Woken for the frames and by its own timers: the bare client is woken for the frames alone.
        printWakeUps(costs, &PhaseCost::canWakeUps, &PhaseCost::framesPerSecond, &PhaseCost::clientWakeUps,
                     "           CAN thread woken %.0f times/s for %.0f frames/s: the bare client, woken for the frames alone, "
                     "%.0f times/s, plus %.0f/s of the CAN thread's timers (idle): %s\n");
    }
}

// Starts the children on `platform`, lets them join the bus, and measures each rate; exit code.
int measure(const Options &options, const QString &platform, const QList<QCanBusFrame> &all,
            const QList<QCanBusFrame> &data)
{
    Board board;
    if (!board.ok)
        return 1;
    const std::vector<int> &cores = options.cores;
    // The display, the bare client and the floor turn round these from round to round.
    const std::vector<int> childCores(cores.empty() ? cores.begin() : cores.begin() + 1, cores.end());
    const int turns = childCores.empty() ? 1 : int(childCores.size());
    // Each side draws on a screen of its own, so that neither window covers the other.
    std::unique_ptr<XScreen> displayScreen;
    std::unique_ptr<XScreen> floorScreen;
    if (platform == QLatin1String("xcb")) {
        displayScreen = std::make_unique<XScreen>(board.sysroot.path());
        floorScreen = std::make_unique<XScreen>(board.sysroot.path() + QStringLiteral("/tmp"));
        if (displayScreen->name.isEmpty() || floorScreen->name.isEmpty())
            return 1;
        if (!cores.empty()) {
            CorePinning::pinProcess(displayScreen->processId(), cores[0]);
            CorePinning::pinProcess(floorScreen->processId(), cores[0]);
        }
    }

    Children c;
    // Each on the core of its side in the first round, quiet but for what the benchmark asks it.
    const auto start = [&](QProcess &child, Side side, const QProcessEnvironment &env, const QString &program,
                           const QStringList &arguments) {
        child.setProcessEnvironment(env);
        if (!cores.empty())
            CorePinning::pinChild(child, CorePinning::turnedCore(childCores, side, 0));
        if (side == DisplaySide)
            child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(program, arguments);
    };
    start(c.client, ClientSide, board.childEnvironment(), QCoreApplication::applicationFilePath(),
          {QStringLiteral("--bare-client"), board.interfaceName});
    QProcessEnvironment floorEnv = board.childEnvironment();
    drawAsTheBoard(floorEnv, platform, floorScreen.get());
    start(c.floor, FloorSide, floorEnv, floorProgram(), {board.interfaceName, QStringLiteral("-platform"), platform});
    QProcessEnvironment displayEnv = board.displayEnvironment();
    drawAsTheBoard(displayEnv, platform, displayScreen.get());
    start(c.display, DisplaySide, displayEnv, options.program, {QStringLiteral("-platform"), platform});
    const auto stopAll = [&] {
        stopChild(c.display);
        c.client.closeWriteChannel();
        stopChild(c.client);
        c.floor.closeWriteChannel();
        stopChild(c.floor);
        board.bus.close();
    };
    if (!c.client.waitForStarted(10000) || !c.display.waitForStarted(10000) || !c.floor.waitForStarted(10000)) {
        std::fprintf(stderr, "the display, the bare client or the floor did not start\n");
        stopAll();
        return 1;
    }
    // Until the display claims and the bare client and the floor have seen frames: all are on the bus.
    Bus &bus = board.bus;
    if (!waitForBus(bus, [&] { return bus.displayAddress >= 0 && askCount(c.client) > 0 && askCount(c.floor) > 0; })) {
        std::fprintf(stderr, "the display never claimed an address, or the bare client never joined\n");
        stopAll();
        return 1;
    }
    // The senders' claims, a pass of their traffic, and the first page drawn with its start-up saves done.
    for (const QCanBusFrame &f : all)
        bus.send(f);
    bus.flush();
    bus.idle(3000);

    c.pid = c.display.processId();
    c.clientPid = c.client.processId();
    c.floorPid = c.floor.processId();
    c.gui = QString::number(c.pid);
    c.floorGui = QString::number(c.floorPid);
    QMap<QString, QString> names;
    threadTimes(c.pid, &names);
    c.can = names.key(QStringLiteral("CAN"));
    if (c.can.isEmpty())
        c.can = names.key(QStringLiteral("QThread"));
    QMap<QString, QString> floorNames;
    threadTimes(c.floorPid, &floorNames);
    c.floorReader = floorNames.key(QStringLiteral("reader"));
    if (platform == QLatin1String("xcb") && (!hasRenderThread(c.pid) || !hasRenderThread(c.floorPid))) {
        std::fprintf(stderr, "on %s the display or the floor draws without a render thread: the board draws with one\n",
                     qPrintable(platform));
        stopAll();
        return 1;
    }

    // A first start on a fresh board folder says which of its files it had to make.
    const QMap<QString, int> atStart = eventLogWarnings(board.sysroot);
    if (!atStart.isEmpty())
        std::printf("the display's event log on %s at its first start: %s\n", qPrintable(platform),
                    qPrintable(atStart.keys().join(QStringLiteral("; "))));
    int code = 0;
    int probes = 0;
    for (const int rate : options.rates) {
        const qint64 perPhase = qint64(rate) * options.seconds;
        std::printf("live bus on %s: %lld frames a phase (%d frames/s one at a time for %d s, then the same unpaced), %d "
                    "rounds; this program, the display, the bare client and the floor %s%s; CPU per frame, medians "
                    "of the rounds\n",
                    qPrintable(platform == QLatin1String("xcb") ? QStringLiteral("xcb (Xvfb, OpenGL, a render thread)")
                                                                : platform),
                    static_cast<long long>(perPhase), rate, options.seconds, options.rounds,
                    qPrintable(CorePinning::describe(cores)),
                    cores.empty() ? "" : " (the last three turning round their cores from round to round)");
        std::fflush(stdout);
        std::vector<PhaseCost> costs[3];
        const auto counted = [&costs] { return int(std::min({costs[0].size(), costs[1].size(), costs[2].size()})); };
        for (int round = 0; round < options.rounds * 2 && counted() < options.rounds; ++round) {
            const int turn = round % turns;
            if (!childCores.empty()) {
                const std::pair<qint64, Side> sides[] = {{c.pid, DisplaySide}, {c.clientPid, ClientSide}, {c.floorPid, FloorSide}};
                for (const auto &[process, side] : sides) {
                    if (!CorePinning::pinProcess(process, CorePinning::turnedCore(childCores, side, turn))) {
                        std::fprintf(stderr, "cannot move process %lld to core %d: %s\n", static_cast<long long>(process),
                                     CorePinning::turnedCore(childCores, side, turn), std::strerror(errno));
                        stopAll();
                        return 1;
                    }
                }
            }
            for (const Phase phase : {Idle, Paced, Unpaced}) {
                if (int(costs[phase].size()) >= options.rounds)
                    continue;
                QString problem;
                PhaseCost cost = playPhase(board, c, phase, data, rate, perPhase, options.seconds, options.threads, probes,
                                           problem);
                cost.turn = turn;
                const QString busiest = phase == Idle ? QStringLiteral("; most woken: %1, %2 times/s")
                                                            .arg(cost.busiestThread)
                                                            .arg(cost.busiestWakeUps, 0, 'f', 1)
                                                      : QString();
                const QString floorText = cost.handOvers > 0
                                              ? QStringLiteral("; per hand-over (%1): GUI thread %2 us, floor %3 us")
                                                    .arg(cost.handOvers)
                                                    .arg(cost.displayPerHandOverNs / 1000, 0, 'f', 1)
                                                    .arg(cost.floorNs / 1000, 0, 'f', 1)
                                              : QString();
                const QString placed = childCores.empty()
                                           ? QString()
                                           : QStringLiteral(" (cores %1/%2/%3)")
                                                 .arg(CorePinning::turnedCore(childCores, DisplaySide, turn))
                                                 .arg(CorePinning::turnedCore(childCores, ClientSide, turn))
                                                 .arg(CorePinning::turnedCore(childCores, FloorSide, turn));
                std::printf("  round %d%s, %-7s: CAN thread %6.2f us, GUI thread %6.2f us, display %6.2f us, bare "
                            "client %6.2f us, floor's drawing %6.2f us per frame; GUI thread woken %5.0f times/s (floor's "
                            "%.0f) for %.0f hand-overs/s, CAN thread %.0f times/s (bare client %.0f)%s%s%s%s\n",
                            round + 1, qPrintable(placed), cPhaseNames[phase], cost.canNs / 1000, cost.guiNs / 1000,
                            cost.displayNs / 1000, cost.clientNs / 1000, cost.floorDrawingNs / 1000, cost.guiWakeUps,
                            cost.floorWakeUps, cost.handOversPerSecond, cost.canWakeUps, cost.clientWakeUps,
                            qPrintable(floorText), qPrintable(busiest),
                            problem.isEmpty() ? "" : "; NOT COUNTED, played again: ", qPrintable(problem));
                std::fflush(stdout);
                if (problem.isEmpty())
                    costs[phase].push_back(cost);
                if (c.display.state() != QProcess::Running) {
                    std::fprintf(stderr, "the display ended during the run\n");
                    stopAll();
                    return 1;
                }
            }
        }
        printMedians(costs, turns, childCores, options.threads);
        if (costs[Paced].empty() || costs[Unpaced].empty())
            code = 1;
    }
    const QStringList warnings = newWarnings(atStart, eventLogWarnings(board.sysroot));
    std::printf("the display's event log on %s while measured: %s\n", qPrintable(platform),
                warnings.isEmpty() ? "no warnings, as on a healthy board"
                                   : qPrintable(QStringLiteral("WARNINGS: %1").arg(warnings.join(QStringLiteral("; ")))));
    std::printf("targets at bus pace: GUI thread at most 10 us per frame, display at most 2 times the bare client\n");
    std::fflush(stdout);
    stopAll();
    return warnings.isEmpty() ? code : 1;
}

std::vector<int> numbers(const QString &list)
{
    std::vector<int> values;
    for (const QString &n : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(n.toInt());
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--bare-client") == 0)
        return runBareClient(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    Options options;
    options.rates = {100, 500, 2000};
    options.program = QStringLiteral(VYR_BINARY);
    QStringList platforms{QStringLiteral("xcb"), QStringLiteral("offscreen")};
    QString trafficPath = QCoreApplication::applicationDirPath() + QStringLiteral("/receive_traffic.txt");
    QString coreList;
    QString pictures = QDir::currentPath() + QStringLiteral("/bench-live-pictures");
    bool checkOnly = false;
    bool checkPicture = true;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rate") && i + 1 < args.size())
            options.rates = numbers(args[++i]);
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            options.seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            options.rounds = args[++i].toInt();
        else if (args[i] == QLatin1String("--platform") && i + 1 < args.size())
            platforms = QStringList{args[++i]};
        else if (args[i] == QLatin1String("--display") && i + 1 < args.size())
            options.program = args[++i];
        else if (args[i] == QLatin1String("--cores") && i + 1 < args.size())
            coreList = args[++i];
        else if (args[i] == QLatin1String("--pictures") && i + 1 < args.size())
            pictures = args[++i];
        else if (args[i] == QLatin1String("--picture-check"))
            checkOnly = true;
        else if (args[i] == QLatin1String("--no-picture-check"))
            checkPicture = false;
        else if (args[i] == QLatin1String("--threads"))
            options.threads = true;
        else
            trafficPath = args[i];
    }
    const QList<QCanBusFrame> all = TrafficFile::load(trafficPath);
    QList<QCanBusFrame> data;
    for (const QCanBusFrame &f : all) {
        if (!isAddressClaim(f))
            data << f;
    }
    const bool ratesGood = !options.rates.empty()
                           && std::all_of(options.rates.begin(), options.rates.end(), [](int rate) { return rate > 0; });
    if (!ratesGood || options.seconds <= 0 || options.rounds <= 0 || data.isEmpty()) {
        std::fprintf(stderr,
                     "usage: bench_live [--rate N[,N...]] [--seconds S] [--rounds N] [--platform P] [--display PROGRAM] "
                     "[--cores A,B,C,D] [--pictures FOLDER] [--picture-check | --no-picture-check] [--threads] [TRAFFIC]\n"
                     "(no frames in %s?)\n",
                     qPrintable(trafficPath));
        return 2;
    }

    if (checkOnly)
        return LivePictureCheck::run(options.program, pictures, all, nullptr);
    if (checkPicture) {
        // A floor that draws another picture than the display's is no floor: a private X screen, so
        // that nothing else on a screen shows in the pictures.
        QTemporaryDir folder;
        const XScreen screen(folder.path());
        if (screen.name.isEmpty() || LivePictureCheck::run(options.program, pictures, all, &screen) != 0) {
            std::fprintf(stderr, "the picture check failed: no figures, as the floor does not draw the display's page "
                                 "(--no-picture-check measures all the same)\n");
            return 1;
        }
    } else {
        std::printf("picture check skipped: the floor is not known to draw the display's page\n");
    }

    options.cores = CorePinning::chooseCores(coreList, 4);
    if (!options.cores.empty())
        CorePinning::pinThisThread(options.cores[0]);
    int code = 0;
    for (const QString &platform : std::as_const(platforms))
        code = std::max(code, measure(options, platform, all, data));
    return code;
}
