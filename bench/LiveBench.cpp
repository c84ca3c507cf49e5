#include "LiveBench.h"

#include "EventLoop.h"
#include "FreePort.h"
#include "HostedBus.h"
#include "HostileFrames.h"
#include "ProcessTimes.h"

#include <QCanBus>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

namespace LiveBench {

bool isAddressClaim(const QCanBusFrame &f)
{
    // Bits 16 to 23 of the identifier hold the format byte: 0x18EEFF23 gives 0xEE, a claim (number
    // 60928 is 0xEE00). The byte below it is the destination and the lowest the sender, so neither
    // may take part in the test.
    return ((f.frameId() >> 16) & 0xFF) == 0xEE;
}

// ---- the bus ----

bool Bus::open(const QString &interfaceName)
{
    // The handler keeps `this`, so the Bus must stay where it is while the device lives. The
    // latest claim from an address other than our own wins, so `displayAddress` means the display
    // only while no other node claims one.
    m_bus = HostedBus::open(interfaceName, [this](const QCanBusFrame &f) {
        if (isAddressClaim(f) && int(f.frameId() & 0xFF) != cHost)
            displayAddress = int(f.frameId() & 0xFF);
    });
    return m_bus != nullptr;
}

void Bus::send(const QCanBusFrame &f)
{
    m_bus->writeFrame(f);
    ++sent;
}

void Bus::flush()
{
    // An empty queue only means the device has passed its frames on; the extra turns of the loop
    // let the hub relay them to the clients.
    waitUntil([this] { return m_bus->framesToWrite() == 0; }, 30000);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

void Bus::playPaced(const QList<QCanBusFrame> &traffic, qint64 count, int rate)
{
    // Whole nanoseconds, rounded down: 3000 frames a second gives 333333. `rate` must be above
    // zero.
    const qint64 periodNs = 1000000000LL / rate;
    QElapsedTimer clock;
    clock.start();
    for (qint64 i = 0; i < count; ++i) {
        // Due times count from the start, not from the previous frame, so one late frame does not
        // delay all that follow; those already due go out without waiting.
        const qint64 due = i * periodNs;
        for (qint64 left = due - clock.nsecsElapsed(); left > 0; left = due - clock.nsecsElapsed()) {
            QCoreApplication::processEvents();
            // Sleeps half of what is left (1000000 ns left sleeps 500 µs), so an overlong sleep
            // seldom passes the due time. The last 150 µs are spent turning the loop, as a sleep
            // is too coarse there.
            if (left > 150000)
                QThread::usleep(quint64(left / 2000));
        }
        // `m_next` lives on between calls, so the next play goes on where this one stopped and
        // wraps at the end of the list. The list must not be empty.
        send(traffic.at(int(m_next++ % traffic.size())));
        QCoreApplication::processEvents();
    }
    flush();
}

void Bus::playUnpaced(const QList<QCanBusFrame> &traffic, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
        send(traffic.at(int(m_next++ % traffic.size())));
        // Turning the loop once per 256 frames keeps the hub relaying during the burst; what
        // remains after the last full 256 is left to the flush.
        if (i % 256 == 255)
            QCoreApplication::processEvents();
    }
    flush();
}

void Bus::idle(int ms)
{
    // The condition never holds, so this waits out the whole time with the loop turning; a plain
    // sleep would stall the hub.
    waitUntil([] { return false; }, ms);
}

void Bus::close()
{
    if (m_bus)
        m_bus->disconnectDevice();
}

bool waitForBus(Bus &bus, const std::function<bool()> &joined)
{
    QElapsedTimer asking;
    return waitUntil(
        [&] {
            // The timer is invalid until the first request, which therefore goes out at once.
            // These requests pass through `send` and so count in `bus.sent` too.
            if (!asking.isValid() || asking.elapsed() > 500) {
                bus.send(HostileFrames::frame(HostileFrames::canId(6, 59904, Bus::cHost, 255), HostileFrames::le(60928, 3)));
                asking.start();
            }
            return joined();
        },
        300000);
}

// ---- the board ----

namespace {

bool makeBoard(const QTemporaryDir &sysroot)
{
    const QString root = sysroot.path();
    QFile serial(root + QStringLiteral("/opt/VYR/serial"));
    // The order matters: `mkpath` for the logs also creates /opt/VYR, without which the serial
    // file could not be opened. The flush puts its 11 bytes on disk before the tool below runs,
    // since the file stays open until the return. The run folder is for its owner alone, as
    // XDG_RUNTIME_DIR requires.
    if (!sysroot.isValid() || !QDir().mkpath(root + QStringLiteral("/opt/VYR/www/logs"))
        || !QDir().mkpath(root + QStringLiteral("/tmp/cache")) || !QDir().mkpath(root + QStringLiteral("/run"))
        || !QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !serial.open(QIODevice::WriteOnly) || serial.write("KOVYR000069") != 11 || !serial.flush())
        return false;
    // The board's sensor files and stand-ins: without them the display warns every 10 s and shows its
    // warning strip, which no board in service does.
    QProcess files;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VYR_SYSROOT"), root);
    files.setProcessEnvironment(env);
    files.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    files.start(QStringLiteral(VYR_BOARD_FILES), {});
    if (!files.waitForFinished(60000) || files.exitStatus() != QProcess::NormalExit || files.exitCode() != 0) {
        std::fprintf(stderr, "%s did not make the board files (exit code %d)\n", VYR_BOARD_FILES, files.exitCode());
        return false;
    }
    return true;
}

// Qt's virtual bus starts its hub once a process, on the port the first bus opened names, and keeps
// it: every later board of this process (the picture check's, each platform's) is on that port.
QString hubInterface()
{
    static const QString name = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    return name;
}

} // namespace

Board::Board()
{
    if (!makeBoard(sysroot)) {
        std::fprintf(stderr, "cannot make the board folder in %s\n", qPrintable(QDir::currentPath()));
        return;
    }
    // Without its heartbeat the display warns every 5 s, as a board whose microcontroller is silent.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VYR_SYSROOT"), sysroot.path());
    microcontroller.setProcessEnvironment(env);
    microcontroller.setStandardErrorFile(QProcess::nullDevice());
    microcontroller.start(QStringLiteral(VYR_FAKEPIC), {});
    if (!waitUntil([this] { return microcontroller.readAllStandardOutput().contains("ready")
                                   || microcontroller.state() == QProcess::NotRunning; },
                   30000)
        || microcontroller.state() != QProcess::Running) {
        std::fprintf(stderr, "the stand-in microcontroller %s did not start\n", VYR_FAKEPIC);
        return;
    }
    interfaceName = hubInterface();
    httpPort = quint16(freePort());
    if (!bus.open(interfaceName)) {
        std::fprintf(stderr, "cannot host the virtual bus\n");
        return;
    }
    ok = true;
}

Board::~Board()
{
    stopChild(microcontroller);
}

QProcessEnvironment Board::childEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's virtual bus stamps each frame with the local time: without TZ it reads /etc/localtime each time.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sysroot.path() + QStringLiteral("/run"));
    // Qt's and Mesa's caches in the board folder, as on the board, never in the user's home.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), sysroot.path() + QStringLiteral("/tmp/cache"));
    return env;
}

QProcessEnvironment Board::displayEnvironment() const
{
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("VYR_SYSROOT"), sysroot.path());
    env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
    env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interfaceName);
    env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(httpPort));
    return env;
}

// ---- the X screens ----

XScreen::XScreen(const QString &folder)
    : m_authority(folder + QStringLiteral("/xauthority"))
{
    // Each half is padded to 16 digits: a number as small as 0xab would otherwise give two, and
    // the cookie must be 32 hex digits, or 128 bits.
    const QString cookie = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'))
                           + QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    QString why = QStringLiteral("every display number from 90 to 199 is taken");
    for (int number = 90; number < 200; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) || QFileInfo::exists(socket))
            continue;
        const QString display = QStringLiteral(":%1").arg(number);
        QProcess xauth;
        xauth.start(QStringLiteral("xauth"), {QStringLiteral("-q"), QStringLiteral("-f"), m_authority, QStringLiteral("add"),
                                              display, QStringLiteral("."), cookie});
        // Another display number would meet the same authority file, so this failure ends the
        // search instead of trying the next.
        if (!xauth.waitForFinished(10000) || xauth.exitStatus() != QProcess::NormalExit || xauth.exitCode() != 0) {
            why = QStringLiteral("xauth could not write %1").arg(m_authority);
            break;
        }
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp"), QStringLiteral("-auth"), m_authority});
        if (!m_server.waitForStarted(10000)) {
            why = QStringLiteral("Xvfb did not start: %1").arg(m_server.errorString());
            break;
        }
        // Another server that took the number meanwhile makes this one end.
        waitUntil([&] { return QFileInfo::exists(socket) || m_server.state() == QProcess::NotRunning; }, 30000);
        // The socket alone proves nothing, as it may belong to the server that won the number;
        // ours must be running as well.
        if (m_server.state() == QProcess::Running && QFileInfo::exists(socket)) {
            name = display;
            return;
        }
        stopChild(m_server);
    }
    std::fprintf(stderr, "no private X screen: %s\n", qPrintable(why));
}

XScreen::~XScreen()
{
    stopChild(m_server);
}

void XScreen::enter(QProcessEnvironment &env) const
{
    env.insert(QStringLiteral("DISPLAY"), name);
    env.insert(QStringLiteral("XAUTHORITY"), m_authority);
}

void drawAsTheBoard(QProcessEnvironment &env, const QString &platform, const XScreen *screen)
{
    if (platform != QLatin1String("xcb"))
        return;
    // Without a screen of our own the child keeps the DISPLAY it inherited, but still gets the
    // threaded loop.
    if (screen)
        screen->enter(env);
    // The board's eglfs draws on a render thread; Mesa's llvmpipe here may be given the basic loop.
    env.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("threaded"));
}

bool hasRenderThread(qint64 pid)
{
    QMap<QString, QString> names;
    ProcessTimes::threadTimes(pid, &names);
    // Linux keeps 15 characters of a thread's name, and this one has exactly 15, so it can be
    // matched whole.
    return !names.keys(QStringLiteral("QSGRenderThread")).isEmpty();
}

// ---- the children ----

QString floorProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_live_floor");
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

qint64 ask(QProcess &child, int field)
{
    // Drops what is left of earlier answers, so that a late reply is not taken for this one. For
    // the answer "120 7", field 0 is 120 and field 1 is 7; a field the answer lacks reads as 0,
    // not -1.
    child.readAllStandardOutput();
    child.write("count\n");
    if (!waitUntil([&] { return child.canReadLine(); }, 10000))
        return -1;
    return child.readLine().trimmed().split(' ').value(field).toLongLong();
}

qint64 clientCount(QProcess &client, qint64 expected)
{
    qint64 count = askCount(client);
    QElapsedTimer still;
    still.start();
    // With 1000 expected and counts of 400, 900, 900, the timer restarts at 900 and that count is
    // returned two seconds later. A client that stops answering gives -1, which ends the loop and
    // is returned.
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

void settle(Bus &bus, qint64 pid)
{
    constexpr int cWindowMs = 200;
    const QDeadlineTimer deadline(20000);
    qint64 before = ProcessTimes::totalNs({}, ProcessTimes::threadTimes(pid));
    while (!deadline.hasExpired()) {
        bus.idle(cWindowMs);
        const qint64 now = ProcessTimes::totalNs({}, ProcessTimes::threadTimes(pid));
        // 200 ms is 200000000 ns, and a fiftieth of it, 4000000 ns, is the 2 % limit, summed over
        // the process's threads. When the deadline passes first, the function returns just the
        // same, without telling the caller.
        if (now - before < cWindowMs * 1000000LL / 50)
            return;
        before = now;
    }
}

} // namespace LiveBench
