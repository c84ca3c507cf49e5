// Live-bus benchmark: the built display on the virtual bus, which this program hosts, receiving
// ordinary instrument traffic (receive_traffic.txt: wind, heading, speed, position, depth and engine
// from five claimed sources) one frame at a time at bus pace, as a bus delivers it; beside the same
// frames unpaced (written at once, so they arrive in large batches) and beside a bare bus client
// (this program again, reading and dropping every frame) that receives the same frames at the same
// moments. Rounds of paced, unpaced and idle phases are interleaved, so a busy moment of the machine
// falls on all alike. Per phase it takes CPU time per thread from /proc (schedstat, in ns): the
// display's CAN thread, its GUI thread and the whole process, and the bare client's process; and
// the GUI thread's wake-ups (its context switches). It prints the medians per frame of the rounds.
//
// Before a phase counts, the display must have taken its frames: a depth value sent last is read
// back over the control server (?fieldid=193), and the bare client must have counted every frame
// (it may still be reading them: its count is awaited while it grows). A phase that fails the check
// is reported and played again, up to twice the rounds. This program, the display, the bare client
// and the floor each run on a core of their own (the highest this process may use that no other
// benchmark holds, or --cores, or VYR_BENCH_CORES), so what else runs on the machine falls on none of
// them; the display, the bare client and the floor turn round their three cores from round to round,
// as one core of a virtual machine can be far slower than another for a while, and each ratio of one
// side to another is taken over whole turns (each side as long on each core). Idle, it names the
// thread woken most often.
//
// Beside them runs the floor of Qt Quick itself (bench_live_floor, on a fourth core): a page drawn
// as the display draws its first page, fed the same frames and handed a value at the display's pace.
// Per phase it prints the GUI thread's CPU per hand-over of the floor, and of the display taken over
// as many hand-overs (both pace them alike on the same frames), and at bus pace the one against the
// other, the whole display against the bare client plus the floor's GUI thread, and the GUI
// thread's wake-ups against the hand-overs plus those of its timers (idle).
//
// First it checks that the floor draws the display's page: both are drawn in turn on a private X
// screen of 800x600 (the size the display draws offscreen) with the same traffic, grabbed, and
// compared pixel by pixel; more than a handful of differing pixels, and no figures are printed.
// The pictures and the difference are kept in --pictures (bench-live-pictures in the current folder).
//
// Usage: bench_live [--rate frames-per-second] [--seconds S] [--rounds N] [--platform P] [--display PROGRAM]
//                   [--cores A,B,C,D] [--pictures FOLDER] [--picture-check | --no-picture-check] [TRAFFIC]
// (defaults 2000, 5, 6, offscreen, the built display; TRAFFIC is a candump -l file or lines
// "<id hex> <data hex>"; another build of the display gives figures to set beside these;
// --picture-check only checks the pictures, on the X screen of $DISPLAY).
// Both children run with TZ=UTC, so Qt's virtual bus does not read /etc/localtime for each frame's
// time stamp.

#include "CorePinning.h"
#include "LiveProbe.h"
#include "TrafficFile.h"

#include "CandumpLine.h"
#include "EventLoop.h"
#include "FreePort.h"
#include "HostileFrames.h"
#include "PictureCompare.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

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

// ---- measuring the children from /proc ----

struct ThreadTimes
{
    qint64 runNs = 0;
    qint64 switches = 0;
};

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// Run time (ns) and wake-ups (voluntary context switches) of every thread of `pid`, by thread id, with its name.
QMap<QString, ThreadTimes> threadTimes(qint64 pid, QMap<QString, QString> *names = nullptr)
{
    QMap<QString, ThreadTimes> times;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = tasks + QLatin1Char('/') + tid;
        ThreadTimes t;
        t.runNs = readText(task + QStringLiteral("/schedstat")).section(QLatin1Char(' '), 0, 0).toLongLong();
        for (const QString &line : readText(task + QStringLiteral("/status")).split(QLatin1Char('\n'))) {
            // A thread preempted (its core shared) was not woken.
            if (line.startsWith(QLatin1String("voluntary_ctxt_switches:")))
                t.switches += line.section(QLatin1Char(':'), 1).trimmed().toLongLong();
        }
        times.insert(tid, t);
        if (names)
            names->insert(tid, readText(task + QStringLiteral("/comm")).trimmed());
    }
    return times;
}

struct Snapshot
{
    QMap<QString, ThreadTimes> display;
    QMap<QString, ThreadTimes> client;
};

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
    // The floor's GUI thread per frame, as the display's GUI thread is counted.
    double floorPerFrameNs = 0;
    // While the frames were played (idle: the whole phase): wake-ups a second of the display's GUI
    // thread and of the floor's, and the floor's hand-overs a second.
    double guiWakeUps = 0;
    double floorWakeUps = 0;
    double handOversPerSecond = 0;
    // Idle: the thread woken most often, and how often a second.
    QString busiestThread;
    double busiestWakeUps = 0;
    // Where the display, the bare client and the floor ran: their turn round the cores.
    int turn = 0;
};

qint64 totalNs(const QMap<QString, ThreadTimes> &before, const QMap<QString, ThreadTimes> &after)
{
    qint64 sum = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        sum += it.value().runNs - before.value(it.key()).runNs;
    return sum;
}

// ---- traffic ----

bool isAddressClaim(const QCanBusFrame &f)
{
    return ((f.frameId() >> 16) & 0xFF) == 0xEE;
}

// ---- the bench ----

class Bench
{
public:
    bool open(const QString &interfaceName)
    {
        QString error;
        // This process hosts the bus; the display and the bare client join it.
        m_bus.reset(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interfaceName, &error));
        if (!m_bus || !m_bus->connectDevice())
            return false;
        QObject::connect(m_bus.get(), &QCanBusDevice::framesReceived, [this] {
            while (m_bus->framesAvailable() > 0) {
                const QCanBusFrame f = m_bus->readFrame();
                if (isAddressClaim(f) && int(f.frameId() & 0xFF) != cHost)
                    displayAddress = int(f.frameId() & 0xFF);
            }
        });
        return true;
    }
    void send(const QCanBusFrame &f)
    {
        m_bus->writeFrame(f);
        ++sent;
    }
    // Until every frame written has left this process (the hub relays in this event loop).
    void flush()
    {
        waitUntil([this] { return m_bus->framesToWrite() == 0; }, 30000);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // `count` frames of the traffic from `next` on, one at a time at `rate` frames a second.
    void playPaced(const QList<QCanBusFrame> &traffic, qint64 count, int rate)
    {
        const qint64 periodNs = 1000000000LL / rate;
        QElapsedTimer clock;
        clock.start();
        for (qint64 i = 0; i < count; ++i) {
            const qint64 due = i * periodNs;
            for (qint64 left = due - clock.nsecsElapsed(); left > 0; left = due - clock.nsecsElapsed()) {
                QCoreApplication::processEvents();
                if (left > 150000)
                    QThread::usleep(quint64(left / 2000));
            }
            send(traffic.at(int(m_next++ % traffic.size())));
            QCoreApplication::processEvents();
        }
        flush();
    }
    void playUnpaced(const QList<QCanBusFrame> &traffic, qint64 count)
    {
        for (qint64 i = 0; i < count; ++i) {
            send(traffic.at(int(m_next++ % traffic.size())));
            if (i % 256 == 255)
                QCoreApplication::processEvents();
        }
        flush();
    }
    void idle(int ms)
    {
        waitUntil([] { return false; }, ms);
    }
    void close()
    {
        if (m_bus)
            m_bus->disconnectDevice();
    }

    static constexpr int cHost = 250;
    int displayAddress = -1;
    qint64 sent = 0;

private:
    std::unique_ptr<QCanBusDevice> m_bus;
    qint64 m_next = 0;
};

// Until the process has used less than 2 % of a core over 200 ms (at most 20 s).
void settle(Bench &bench, qint64 pid)
{
    constexpr int cWindowMs = 200;
    const QDeadlineTimer deadline(20000);
    qint64 before = totalNs({}, threadTimes(pid));
    while (!deadline.hasExpired()) {
        bench.idle(cWindowMs);
        const qint64 now = totalNs({}, threadTimes(pid));
        if (now - before < cWindowMs * 1000000LL / 50)
            return;
        before = now;
    }
}

void stopChild(QProcess &child)
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.terminate();
    waitUntil([&] { return child.state() == QProcess::NotRunning; }, 20000);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
    }
}

// The `field`th number of a child's answer to a line on stdin; -1 when it does not answer. The bare
// client answers with its frames; the floor with its frames, then its hand-overs.
qint64 ask(QProcess &child, int field)
{
    child.readAllStandardOutput();
    child.write("count\n");
    if (!waitUntil([&] { return child.canReadLine(); }, 10000))
        return -1;
    return child.readLine().trimmed().split(' ').value(field).toLongLong();
}

qint64 askCount(QProcess &client)
{
    return ask(client, 0);
}

qint64 askHandOvers(QProcess &floor)
{
    return ask(floor, 1);
}

// The bare client's count once it has `expected` frames, or once it has stopped growing for two
// seconds: a client still reading a burst has not lost its frames.
qint64 clientCount(QProcess &client, qint64 expected)
{
    qint64 count = askCount(client);
    QElapsedTimer still;
    still.start();
    while (count >= 0 && count < expected && still.elapsed() < 2000) {
        // Asked seldom: answering costs the client, and its cost is measured.
        waitUntil([] { return false; }, 50);
        const qint64 now = askCount(client);
        if (now != count)
            still.restart();
        count = now;
    }
    return count;
}

// ---- the board and the children ----

// The display's board folder, in the current folder (removed with the object).
bool makeBoard(const QTemporaryDir &sysroot)
{
    QFile serial(sysroot.path() + QStringLiteral("/opt/VYR/serial"));
    return sysroot.isValid() && QDir().mkpath(sysroot.path() + QStringLiteral("/opt/VYR/www/logs"))
           && QDir().mkpath(sysroot.path() + QStringLiteral("/tmp")) && QDir().mkpath(sysroot.path() + QStringLiteral("/run"))
           && serial.open(QIODevice::WriteOnly) && serial.write("KOVYR000069") == 11 && serial.flush();
}

QProcessEnvironment childEnvironment(const QTemporaryDir &sysroot)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's virtual bus stamps each frame with the local time: without TZ it reads /etc/localtime each time.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sysroot.path() + QStringLiteral("/run"));
    return env;
}

QProcessEnvironment displayEnvironment(const QTemporaryDir &sysroot, const QString &interfaceName, quint16 httpPort)
{
    QProcessEnvironment env = childEnvironment(sysroot);
    env.insert(QStringLiteral("VYR_SYSROOT"), sysroot.path());
    env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
    env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interfaceName);
    env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(httpPort));
    return env;
}

// A board folder in the sysroot, a bus hosted here and a port for the display's HTTP server; false,
// having said why, when one cannot be had.
bool setUp(const QTemporaryDir &sysroot, Bench &bench, QString &interfaceName, quint16 &httpPort)
{
    if (!makeBoard(sysroot)) {
        std::fprintf(stderr, "cannot make the board folder in %s\n", qPrintable(QDir::currentPath()));
        return false;
    }
    interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    httpPort = quint16(freePort());
    if (!bench.open(interfaceName)) {
        std::fprintf(stderr, "cannot host the virtual bus\n");
        return false;
    }
    return true;
}

QString floorProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_live_floor");
}

// Asks every node on the bus for its address claim every half second until `joined` holds (at most
// five minutes): a node that answers, or counts frames, is on the bus.
bool waitForBus(Bench &bench, const std::function<bool()> &joined)
{
    QElapsedTimer asking;
    return waitUntil(
        [&] {
            if (!asking.isValid() || asking.elapsed() > 500) {
                bench.send(HostileFrames::frame(HostileFrames::canId(6, 59904, Bench::cHost, 255),
                                                HostileFrames::le(60928, 3)));
                asking.start();
            }
            return joined();
        },
        300000);
}

// ---- the picture check ----

// Pixels the floor's picture may differ from the display's: a glyph edge drawn a shade apart here and
// there, never a glyph, a frame or a box of another size.
constexpr int cHandfulOfPixels = 8;

bool isSpeed(const QCanBusFrame &f)
{
    return ((f.frameId() >> 8) & 0x3FFFF) == 128259;
}

// Draws one child on the X screen and saves the screen to `file` with the grab tool (`grabMode`
// --page for the display, which shows its start-up view first, --settled for the floor): the child
// joins the bus, takes the whole traffic, and while the grab waits for a settled picture the
// traffic's last speed message comes again every half second, so the value shown is that one
// however long the grab takes. Empty when saved, else what went wrong.
QString drawAndGrab(Bench &bench, QProcess &child, const QList<QCanBusFrame> &all, const std::function<bool()> &joined,
                    const QString &grabMode, const QString &file)
{
    if (!child.waitForStarted(10000))
        return QStringLiteral("%1 did not start").arg(child.program());
    if (!waitForBus(bench, joined))
        return QStringLiteral("%1 never joined the bus").arg(child.program());
    QCanBusFrame lastSpeed;
    for (const QCanBusFrame &f : all) {
        bench.send(f);
        if (isSpeed(f))
            lastSpeed = f;
    }
    bench.flush();
    QFile::remove(file);
    QProcess grab;
    grab.setProcessChannelMode(QProcess::ForwardedChannels);
    grab.start(QStringLiteral(VYR_GRAB), {grabMode, QStringLiteral("60"), file});
    QElapsedTimer resend;
    resend.start();
    const bool grabbed = waitUntil(
        [&] {
            if (resend.elapsed() > 500 && lastSpeed.isValid()) {
                bench.send(lastSpeed);
                resend.restart();
            }
            return grab.state() == QProcess::NotRunning;
        },
        120000);
    if (!grabbed) {
        grab.kill();
        grab.waitForFinished(5000);
        return QStringLiteral("the grab of %1's screen did not end").arg(child.program());
    }
    if (grab.exitStatus() != QProcess::NormalExit || grab.exitCode() != 0 || !QFileInfo::exists(file))
        return QStringLiteral("%1 showed no settled picture to grab (grab tool exit code %2)")
            .arg(child.program())
            .arg(grab.exitCode());
    return {};
}

// The display's page and the floor's drawn in turn on the X screen of $DISPLAY (800x600, the size the
// display draws offscreen), each with the same traffic, grabbed and compared pixel by pixel. Both
// pictures and the differing pixels (red over the display's, dimmed) are saved in `folder`.
// Exit code 0 when no more than a handful of pixels differ.
int checkPictures(const QString &program, const QString &folder, const QList<QCanBusFrame> &all)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "the picture check needs an X screen: run it under tests/support/xvfb-test 800x600x24\n");
        return 2;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make the folder %s for the pictures\n", qPrintable(folder));
        return 1;
    }
    QTemporaryDir sysroot(QDir::currentPath() + QStringLiteral("/bench-sysroot-XXXXXX"));
    QString interfaceName;
    quint16 httpPort = 0;
    Bench bench;
    if (!setUp(sysroot, bench, interfaceName, httpPort))
        return 1;
    const QString displayFile = folder + QStringLiteral("/display.png");
    const QString floorFile = folder + QStringLiteral("/floor.png");
    const QStringList onScreen{QStringLiteral("-platform"), QStringLiteral("xcb")};

    QProcess display;
    display.setProcessEnvironment(displayEnvironment(sysroot, interfaceName, httpPort));
    display.setStandardOutputFile(QProcess::nullDevice());
    display.setStandardErrorFile(QProcess::nullDevice());
    display.start(program, onScreen);
    QString problem =
        drawAndGrab(bench, display, all, [&] { return bench.displayAddress >= 0; }, QStringLiteral("--page"), displayFile);
    stopChild(display);
    if (problem.isEmpty()) {
        QProcess floor;
        floor.setProcessEnvironment(childEnvironment(sysroot));
        floor.setStandardErrorFile(folder + QStringLiteral("/floor.log"));
        floor.start(floorProgram(), QStringList{interfaceName} + onScreen);
        problem = drawAndGrab(bench, floor, all, [&] { return askCount(floor) > 0; }, QStringLiteral("--settled"), floorFile);
        floor.closeWriteChannel();
        stopChild(floor);
    }
    bench.close();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "picture check: %s\n", qPrintable(problem));
        return 1;
    }
    const QImage shown(displayFile);
    const QImage drawn(floorFile);
    if (shown.isNull() || drawn.isNull() || shown.size() != drawn.size()) {
        std::fprintf(stderr, "picture check: the display's picture (%dx%d) and the floor's (%dx%d) do not compare\n",
                     shown.width(), shown.height(), drawn.width(), drawn.height());
        return 1;
    }
    const Picture::Difference d = Picture::difference(shown, drawn, shown.rect());
    QImage marked = shown.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x) {
            const QRgb p = marked.pixel(x, y);
            marked.setPixel(x, y, Picture::sameShade(p, drawn.pixel(x, y)) ? qRgb(qRed(p) / 3, qGreen(p) / 3, qBlue(p) / 3)
                                                                         : qRgb(255, 0, 0));
        }
    const QString markedFile = folder + QStringLiteral("/difference.png");
    if (!marked.save(markedFile, "PNG"))
        std::fprintf(stderr, "picture check: cannot save %s\n", qPrintable(markedFile));
    const bool same = d.pixels <= cHandfulOfPixels;
    std::printf("picture check: the floor's page against the display's, %dx%d: %d pixels differ (at most %d may; "
                "largest patch %d pixels at %d,%d %dx%d): %s; pictures in %s\n",
                shown.width(), shown.height(), d.pixels, cHandfulOfPixels, d.largestCluster, d.largestBox.x(),
                d.largestBox.y(), d.largestBox.width(), d.largestBox.height(), same ? "alike" : "NOT ALIKE",
                qPrintable(folder));
    std::fflush(stdout);
    return same ? 0 : 1;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One side against another where each turned round the same cores: per whole turn (one round in each
// place), the one's sum over the other's, so a slow core weighs on both alike; the median of the
// turns. With rounds missing for a whole turn, the sums over the rounds there are.
double turnedRatio(const std::vector<PhaseCost> &costs, int turns, const std::function<double(const PhaseCost &)> &side,
                   const std::function<double(const PhaseCost &)> &other)
{
    std::vector<std::vector<const PhaseCost *>> byTurn(size_t(std::max(turns, 1)));
    for (const PhaseCost &cost : costs)
        byTurn[size_t(cost.turn) % byTurn.size()].push_back(&cost);
    size_t whole = costs.size();
    for (const auto &rounds : byTurn)
        whole = std::min(whole, rounds.size());
    std::vector<double> ratios;
    for (size_t k = 0; k < whole; ++k) {
        double a = 0;
        double b = 0;
        for (const auto &rounds : byTurn) {
            a += side(*rounds[k]);
            b += other(*rounds[k]);
        }
        if (b > 0)
            ratios.push_back(a / b);
    }
    if (whole == 0) {
        double a = 0;
        double b = 0;
        for (const PhaseCost &cost : costs) {
            a += side(cost);
            b += other(cost);
        }
        return b > 0 ? a / b : 0;
    }
    return median(ratios);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--bare-client") == 0)
        return runBareClient(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    int rate = 2000;
    int seconds = 5;
    int rounds = 6;
    QString platform = QStringLiteral("offscreen");
    QString program = QStringLiteral(VYR_BINARY);
    QString trafficPath = QCoreApplication::applicationDirPath() + QStringLiteral("/receive_traffic.txt");
    QString coreList;
    QString pictures = QDir::currentPath() + QStringLiteral("/bench-live-pictures");
    bool checkOnly = false;
    bool checkPicture = true;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rate") && i + 1 < args.size())
            rate = args[++i].toInt();
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (args[i] == QLatin1String("--platform") && i + 1 < args.size())
            platform = args[++i];
        else if (args[i] == QLatin1String("--display") && i + 1 < args.size())
            program = args[++i];
        else if (args[i] == QLatin1String("--cores") && i + 1 < args.size())
            coreList = args[++i];
        else if (args[i] == QLatin1String("--pictures") && i + 1 < args.size())
            pictures = args[++i];
        else if (args[i] == QLatin1String("--picture-check"))
            checkOnly = true;
        else if (args[i] == QLatin1String("--no-picture-check"))
            checkPicture = false;
        else
            trafficPath = args[i];
    }
    const QList<QCanBusFrame> all = TrafficFile::load(trafficPath);
    QList<QCanBusFrame> data;
    for (const QCanBusFrame &f : all) {
        if (!isAddressClaim(f))
            data << f;
    }
    if (rate <= 0 || seconds <= 0 || rounds <= 0 || data.isEmpty()) {
        std::fprintf(stderr,
                     "usage: bench_live [--rate N] [--seconds S] [--rounds N] [--platform P] [--display PROGRAM] "
                     "[--cores A,B,C,D] [--pictures FOLDER] [--picture-check | --no-picture-check] [TRAFFIC]\n"
                     "(no frames in %s?)\n",
                     qPrintable(trafficPath));
        return 2;
    }

    if (checkOnly)
        return checkPictures(program, pictures, all);
    if (checkPicture) {
        // A floor that draws another picture than the display's is no floor: its own private X screen,
        // so that nothing else on a screen shows in the pictures.
        QProcess check;
        check.setProcessChannelMode(QProcess::ForwardedChannels);
        check.start(QStringLiteral("sh"), {QStringLiteral(VYR_XVFB_TEST), QStringLiteral("800x600x24"),
                                           QCoreApplication::applicationFilePath(), QStringLiteral("--picture-check"),
                                           QStringLiteral("--pictures"), pictures, QStringLiteral("--display"), program,
                                           trafficPath});
        if (!check.waitForFinished(600000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
            std::fprintf(stderr, "the picture check failed (exit code %d): no figures, as the floor does not draw the "
                                 "display's page (--no-picture-check measures all the same)\n",
                         check.exitCode());
            return 1;
        }
    } else {
        std::printf("picture check skipped: the floor is not known to draw the display's page\n");
    }

    QTemporaryDir sysroot(QDir::currentPath() + QStringLiteral("/bench-sysroot-XXXXXX"));
    QString interfaceName;
    quint16 httpPort = 0;
    Bench bench;
    if (!setUp(sysroot, bench, interfaceName, httpPort))
        return 1;
    const QProcessEnvironment env = childEnvironment(sysroot);

    const std::vector<int> cores = CorePinning::chooseCores(coreList, 4);
    // The display, the bare client and the floor turn round these from round to round.
    const std::vector<int> childCores(cores.empty() ? cores.begin() : cores.begin() + 1, cores.end());
    enum Side { DisplaySide, ClientSide, FloorSide };
    const int turns = childCores.empty() ? 1 : int(childCores.size());
    QProcess client;
    client.setProcessEnvironment(env);
    if (!cores.empty()) {
        CorePinning::pinThisThread(cores[0]);
        CorePinning::pinChild(client, CorePinning::turnedCore(childCores, ClientSide, 0));
    }
    client.setStandardErrorFile(QProcess::nullDevice());
    client.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-client"), interfaceName});
    QProcess floor;
    floor.setProcessEnvironment(env);
    if (!cores.empty())
        CorePinning::pinChild(floor, CorePinning::turnedCore(childCores, FloorSide, 0));
    floor.setStandardErrorFile(QProcess::nullDevice());
    floor.start(floorProgram(), {interfaceName, QStringLiteral("-platform"), platform});

    QProcess display;
    display.setProcessEnvironment(displayEnvironment(sysroot, interfaceName, httpPort));
    if (!cores.empty())
        CorePinning::pinChild(display, CorePinning::turnedCore(childCores, DisplaySide, 0));
    display.setStandardOutputFile(QProcess::nullDevice());
    display.setStandardErrorFile(QProcess::nullDevice());
    display.start(program, {QStringLiteral("-platform"), platform});
    if (!client.waitForStarted(10000) || !display.waitForStarted(10000) || !floor.waitForStarted(10000)) {
        std::fprintf(stderr, "the display, the bare client or the floor did not start\n");
        return 1;
    }
    // Until the display claims and the bare client and the floor have seen frames: all are on the bus.
    const bool joined =
        waitForBus(bench, [&] { return bench.displayAddress >= 0 && askCount(client) > 0 && askCount(floor) > 0; });
    if (!joined) {
        std::fprintf(stderr, "the display never claimed an address, or the bare client never joined\n");
        stopChild(display);
        stopChild(client);
        return 1;
    }
    // The senders' claims, a pass of their traffic, and the first page drawn with its start-up saves done.
    for (const QCanBusFrame &f : all)
        bench.send(f);
    bench.flush();
    bench.idle(3000);

    const qint64 pid = display.processId();
    const qint64 clientPid = client.processId();
    const QString floorGui = QString::number(floor.processId());
    QMap<QString, QString> names;
    threadTimes(pid, &names);
    const QString gui = QString::number(pid);
    QString can = names.key(QStringLiteral("CAN"));
    if (can.isEmpty())
        can = names.key(QStringLiteral("QThread"));

    const qint64 perPhase = qint64(rate) * seconds;
    std::printf("live bus: %lld frames a phase (%d frames/s one at a time for %d s, then the same unpaced), %d "
                "rounds, display on %s; this program, the display, the bare client and the floor %s%s; CPU per frame, "
                "medians of the rounds\n",
                static_cast<long long>(perPhase), rate, seconds, rounds, qPrintable(platform),
                qPrintable(CorePinning::describe(cores)),
                cores.empty() ? "" : " (the last three turning round their cores from round to round)");
    std::fflush(stdout);

    enum Phase { Paced, Unpaced, Idle };
    const char *const phaseNames[] = {"paced", "unpaced", "idle"};
    std::vector<PhaseCost> costs[3];
    int probes = 0;
    const auto counted = [&costs] { return int(std::min({costs[0].size(), costs[1].size(), costs[2].size()})); };
    for (int round = 0; round < rounds * 2 && counted() < rounds; ++round) {
        const int turn = round % turns;
        if (!childCores.empty()) {
            const std::pair<qint64, Side> sides[] = {
                {pid, DisplaySide}, {clientPid, ClientSide}, {floor.processId(), FloorSide}};
            for (const auto &[process, side] : sides) {
                if (!CorePinning::pinProcess(process, CorePinning::turnedCore(childCores, side, turn))) {
                    std::fprintf(stderr, "cannot move process %lld to core %d: %s\n", static_cast<long long>(process),
                                 CorePinning::turnedCore(childCores, side, turn), std::strerror(errno));
                    return 1;
                }
            }
        }
        for (const Phase phase : {Idle, Paced, Unpaced}) {
            if (int(costs[phase].size()) >= rounds)
                continue;
            const Snapshot before{threadTimes(pid), threadTimes(clientPid)};
            const ThreadTimes floorBefore = threadTimes(floor.processId()).value(floorGui);
            const qint64 handOversBefore = askHandOvers(floor);
            QElapsedTimer wall;
            wall.start();
            const qint64 sentBefore = bench.sent;
            if (phase == Paced)
                bench.playPaced(data, perPhase, rate);
            else if (phase == Unpaced)
                bench.playUnpaced(data, perPhase);
            else
                bench.idle(seconds * 1000);
            const double playedSeconds = wall.nsecsElapsed() / 1e9;
            const qint64 guiWokenPlaying = threadTimes(pid).value(gui).switches - before.display.value(gui).switches;
            const qint64 floorWokenPlaying =
                threadTimes(floor.processId()).value(floorGui).switches - floorBefore.switches;
            const qint64 handOversPlaying = askHandOvers(floor) - handOversBefore;
            QString problem;
            if (phase != Idle) {
                // The display took the frames when it shows the value sent after them.
                const LiveProbe::Depth probe = LiveProbe::depth(cDepthSource, ++probes);
                bench.send(probe.frame);
                bench.flush();
                const QString seen = LiveProbe::waitForText(httpPort, LiveProbe::cDepthChannel, probe.text, 60000);
                if (seen != probe.text)
                    problem = QStringLiteral("the display did not take the frames (depth read \"%1\", sent %2)")
                                  .arg(seen, probe.text);
                const qint64 counted = clientCount(client, bench.sent);
                if (counted < bench.sent)
                    problem += QStringLiteral("%1the bare client counted %2 of %3 frames")
                                   .arg(problem.isEmpty() ? "" : "; ")
                                   .arg(counted)
                                   .arg(bench.sent);
            }
            // Counted until the display has done with them: its threads are quiet again.
            if (phase != Idle)
                settle(bench, pid);
            const Snapshot after{threadTimes(pid), threadTimes(clientPid)};
            const double floorNs = double(threadTimes(floor.processId()).value(floorGui).runNs - floorBefore.runNs);
            const double handOvers = double(askHandOvers(floor) - handOversBefore);
            const double frames = phase == Idle ? double(perPhase) : double(bench.sent - sentBefore);
            PhaseCost cost;
            cost.turn = turn;
            cost.canNs = double(after.display.value(can).runNs - before.display.value(can).runNs) / frames;
            cost.guiNs = double(after.display.value(gui).runNs - before.display.value(gui).runNs) / frames;
            cost.displayNs = double(totalNs(before.display, after.display)) / frames;
            cost.clientNs = double(totalNs(before.client, after.client)) / frames;
            cost.floorPerFrameNs = floorNs / frames;
            if (handOvers > 0) {
                cost.handOvers = handOvers;
                cost.floorNs = floorNs / handOvers;
                cost.displayPerHandOverNs = cost.guiNs * frames / handOvers;
            }
            cost.guiWakeUps = double(guiWokenPlaying) / playedSeconds;
            cost.floorWakeUps = double(floorWokenPlaying) / playedSeconds;
            cost.handOversPerSecond = double(handOversPlaying) / playedSeconds;
            if (phase == Idle) {
                QMap<QString, QString> threadNames;
                threadTimes(pid, &threadNames);
                for (auto it = after.display.cbegin(); it != after.display.cend(); ++it) {
                    const double wakeUps = double(it.value().switches - before.display.value(it.key()).switches)
                                           / (wall.nsecsElapsed() / 1e9);
                    if (wakeUps >= cost.busiestWakeUps) {
                        cost.busiestWakeUps = wakeUps;
                        cost.busiestThread = threadNames.value(it.key(), it.key());
                    }
                }
            }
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
            std::printf("  round %d%s, %-7s: CAN thread %6.2f us, GUI thread %6.2f us, display %6.2f us, bare client "
                        "%6.2f us per frame; GUI thread woken %5.0f times/s (floor's %.0f) for %.0f hand-overs/s%s%s%s%s\n",
                        round + 1, qPrintable(placed), phaseNames[phase], cost.canNs / 1000, cost.guiNs / 1000, cost.displayNs / 1000,
                        cost.clientNs / 1000, cost.guiWakeUps, cost.floorWakeUps, cost.handOversPerSecond,
                        qPrintable(floorText), qPrintable(busiest),
                        problem.isEmpty() ? "" : "; NOT COUNTED, played again: ", qPrintable(problem));
            std::fflush(stdout);
            if (problem.isEmpty())
                costs[phase].push_back(cost);
            if (display.state() != QProcess::Running) {
                std::fprintf(stderr, "the display ended during the run\n");
                return 1;
            }
        }
    }

    std::printf("medians (idle: the same time without frames, per frame of a phase):\n");
    for (const Phase phase : {Paced, Unpaced, Idle}) {
        const std::vector<PhaseCost> &c = costs[phase];
        if (c.empty()) {
            std::printf("  %-7s: no round counted\n", phaseNames[phase]);
            continue;
        }
        const auto pick = [&c](double PhaseCost::*member) {
            std::vector<double> values;
            for (const PhaseCost &cost : c)
                values.push_back(cost.*member);
            return median(values);
        };
        const double clientRatio = turnedRatio(
            c, turns, [](const PhaseCost &cost) { return cost.displayNs; },
            [](const PhaseCost &cost) { return cost.clientNs; });
        std::printf("  %-7s: CAN thread %.2f us, GUI thread %.2f us, display %.2f us, bare client %.2f us per "
                    "frame; display %.2f times the bare client; GUI thread woken %.0f times/s (%zu rounds)\n",
                    phaseNames[phase], pick(&PhaseCost::canNs) / 1000, pick(&PhaseCost::guiNs) / 1000,
                    pick(&PhaseCost::displayNs) / 1000, pick(&PhaseCost::clientNs) / 1000, clientRatio,
                    pick(&PhaseCost::guiWakeUps), c.size());
        // Unpaced, a phase is over in a few hand-overs.
        if (phase != Paced)
            continue;
        // Both over the same hand-overs: the GUI threads' whole time in the phase.
        const auto displayGui = [](const PhaseCost &cost) { return cost.displayPerHandOverNs * cost.handOvers; };
        const auto floorGui = [](const PhaseCost &cost) { return cost.floorNs * cost.handOvers; };
        std::printf("           per hand-over (%.0f a phase): display's GUI thread %.1f us, the floor of Qt Quick %.1f "
                    "us: %.2f times the floor (target at most 1.5)\n",
                    pick(&PhaseCost::handOvers), pick(&PhaseCost::displayPerHandOverNs) / 1000,
                    pick(&PhaseCost::floorNs) / 1000, turnedRatio(c, turns, displayGui, floorGui));
        if (turns > 1) {
            // How far the cores alone move the figure: the rounds of each placement on their own.
            QStringList byPlace;
            for (int turn = 0; turn < turns; ++turn) {
                std::vector<PhaseCost> placed;
                std::copy_if(c.begin(), c.end(), std::back_inserter(placed),
                             [turn](const PhaseCost &cost) { return cost.turn == turn; });
                if (!placed.empty())
                    byPlace << QStringLiteral("%1 (display on core %2, floor on %3)")
                                   .arg(turnedRatio(placed, 1, displayGui, floorGui), 0, 'f', 2)
                                   .arg(CorePinning::turnedCore(childCores, DisplaySide, turn))
                                   .arg(CorePinning::turnedCore(childCores, FloorSide, turn));
            }
            std::printf("           the same, by placement: %s\n", qPrintable(byPlace.join(QStringLiteral(", "))));
        }
        // What the whole display does beyond reading the frames and drawing what they bring.
        const double wholeRatio = turnedRatio(
            c, turns, [](const PhaseCost &cost) { return cost.displayNs; },
            [](const PhaseCost &cost) { return cost.clientNs + cost.floorPerFrameNs; });
        std::printf("           whole display %.2f us per frame against the bare client %.2f us plus the floor's GUI "
                    "thread %.2f us: %.2f times\n",
                    pick(&PhaseCost::displayNs) / 1000, pick(&PhaseCost::clientNs) / 1000,
                    pick(&PhaseCost::floorPerFrameNs) / 1000, wholeRatio);
        // Woken for each hand-over and by its own timers (idle), and for nothing else. Qt Quick itself
        // takes a hand-over in two wake-ups (the call, then the frame it asks for), as the floor's GUI
        // thread, woken for nothing else, shows.
        const double idleWakeUps = costs[Idle].empty() ? 0 : [&] {
            std::vector<double> values;
            for (const PhaseCost &cost : costs[Idle])
                values.push_back(cost.guiWakeUps);
            return median(values);
        }();
        const double allowed = pick(&PhaseCost::floorWakeUps) + idleWakeUps;
        std::printf("           GUI thread woken %.0f times/s for %.0f hand-overs/s: the floor's GUI thread, woken for "
                    "its hand-overs alone, %.0f times/s, plus %.0f/s of the display's timers (idle): %s\n",
                    pick(&PhaseCost::guiWakeUps), pick(&PhaseCost::handOversPerSecond), pick(&PhaseCost::floorWakeUps),
                    idleWakeUps, pick(&PhaseCost::guiWakeUps) <= allowed ? "no more" : "MORE");
    }
    std::printf("targets at bus pace: GUI thread at most 10 us per frame, display at most 2 times the bare "
                "client\n");
    std::fflush(stdout);
    stopChild(display);
    client.closeWriteChannel();
    stopChild(client);
    floor.closeWriteChannel();
    stopChild(floor);
    bench.close();
    return costs[Paced].empty() || costs[Unpaced].empty() ? 1 : 0;
}
