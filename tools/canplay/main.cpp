// vyr-canplay: plays candump -l lines onto a CAN bus and records what the bus carries.
//
//   vyr-canplay [--plugin P] [--interface I] [--host] [--pace] [--record FILE] [--settle MS]
//               [--linger MS] [--drain MS] [--join MS] [LOG...]
//
// Frames of the logs (or stdin for "-") go out in order, at once or, with --pace, at the pace
// their time stamps give. Every frame received meanwhile is written as a candump -l line to
// FILE ("-" for stdout). Without logs it only records, until interrupted or --linger ends.
// Lines of the logs that are not frames are counted and told, and make the exit code 1.
// On the virtual bus it joins only a bus that is there (checked first: a program on the port that
// is not the bus's hub is refused), unless --host lets it host one itself when none is; a bus it
// cannot join within --join is told with its cause.
// A frame counts as sent once the bus has taken it: on the virtual bus, once it has come back
// through a second connection of the tool's own. Before it exits it waits (up to --drain) for
// that, recording what still arrives, then prints how many frames were sent; a frame the bus
// refused or never took makes the exit code 1, and one line says how many it confirmed and why
// not the rest. A bus that goes away ends the play or the recording at once. A recorder stopped by
// SIGINT or SIGTERM first records every frame the bus carried to it before.
// The bus defaults to VYR_CAN_PLUGIN / VYR_CAN_INTERFACE ("socketcan" / "can0"); for the
// development bus use --plugin virtualcan --interface tcp://127.0.0.1:35468/can0.

#include "BusEcho.h"
#include "BusLeave.h"
#include "CandumpLine.h"
#include "Platform.h"
#include "ToolArguments.h"
#include "VirtualBusProbe.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTcpSocket>
#include <QTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The frames of the logs; a log that cannot be read ends the tool (exit code 2), and lines that
// are not frames are counted in `unread` and told, the first of them named.
std::vector<CandumpRecord> readLogs(const QStringList &files, qsizetype &unread)
{
    std::vector<CandumpRecord> records;
    unread = 0;
    for (const QString &name : files) {
        QFile file;
        const bool opened = name == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                       : (file.setFileName(name), file.open(QIODevice::ReadOnly | QIODevice::Text));
        if (!opened) {
            fprintf(stderr, "vyr-canplay: cannot read %s: %s\n", qPrintable(name), qPrintable(file.errorString()));
            std::exit(2);
        }
        QTextStream in(&file);
        QString line;
        qsizetype number = 0;
        qsizetype skipped = 0;
        qsizetype first = 0;
        QString firstText;
        while (in.readLineInto(&line)) {
            ++number;
            if (auto record = Candump::parseLine(line)) {
                records.push_back(*record);
                continue;
            }
            const QString text = line.trimmed();
            if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
                continue;
            if (skipped++ == 0) {
                first = number;
                firstText = text.left(60);
            }
        }
        if (skipped > 0)
            fprintf(stderr, "vyr-canplay: %s: %lld of %lld lines are not candump -l frames and are not played "
                            "(the first, line %lld: \"%s\")\n",
                    qPrintable(name), qlonglong(skipped), qlonglong(number), qlonglong(first), qPrintable(firstText));
        unread += skipped;
    }
    return records;
}

// What the virtual bus's interface names: tcp://ADDRESS:PORT/canN, or canN on the plugin's own
// port of the loopback address. Anything else is played nowhere the user meant.
bool virtualInterfaceValid(const QString &interfaceName)
{
    static const QRegularExpression channel(QStringLiteral("^can\\d+$"));
    if (channel.match(interfaceName).hasMatch())
        return true;
    const QUrl url(interfaceName, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("tcp") && !QHostAddress(url.host()).isNull()
           && url.port() > 0 && channel.match(url.path().mid(1)).hasMatch() && url.userInfo().isEmpty()
           && !url.hasQuery() && !url.hasFragment();
}

// SIGINT and SIGTERM end the play or the recording in order: the handler only notes it, and the
// event loop ends.
int g_stopPipe[2] = {-1, -1};

void onStop(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
    errno = savedErrno;
}

void stopOnSignals(QCoreApplication *app)
{
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vyr-canplay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays candump -l lines onto a CAN bus and records the bus."));
    parser.addHelpOption();
    QCommandLineOption pluginOption(QStringLiteral("plugin"), QStringLiteral("Qt CAN bus plugin."),
                                    QStringLiteral("name"), Platform::canPlugin());
    QCommandLineOption interfaceOption(QStringLiteral("interface"),
                                       QStringLiteral("CAN interface (virtualcan: tcp://ADDRESS:PORT/canN or canN)."),
                                       QStringLiteral("name"), Platform::canInterface());
    QCommandLineOption hostOption(QStringLiteral("host"),
                                  QStringLiteral("Host the virtual bus when none is there (else that is an error)."));
    QCommandLineOption paceOption(QStringLiteral("pace"), QStringLiteral("Send at the recorded pace."));
    QCommandLineOption recordOption(QStringLiteral("record"),
                                    QStringLiteral("Write received frames as candump -l lines (\"-\": stdout)."),
                                    QStringLiteral("file"));
    QCommandLineOption settleOption(QStringLiteral("settle"),
                                    QStringLiteral("Wait this long after joining before sending (ms)."),
                                    QStringLiteral("ms"), QStringLiteral("300"));
    QCommandLineOption lingerOption(QStringLiteral("linger"),
                                    QStringLiteral("Keep recording this long after the last frame; -1: until "
                                                   "interrupted (ms)."),
                                    QStringLiteral("ms"), QStringLiteral("1000"));
    QCommandLineOption drainOption(QStringLiteral("drain"),
                                   QStringLiteral("Wait at most this long for the bus to take the last frames (ms)."),
                                   QStringLiteral("ms"), QStringLiteral("30000"));
    QCommandLineOption joinOption(QStringLiteral("join"), QStringLiteral("Wait at most this long to join the bus (ms)."),
                                  QStringLiteral("ms"), QStringLiteral("10000"));
    parser.addOptions({pluginOption, interfaceOption, hostOption, paceOption, recordOption, settleOption,
                       lingerOption, drainOption, joinOption});
    parser.addPositionalArgument(QStringLiteral("log"), QStringLiteral("candump -l files, \"-\" for stdin."));
    ToolArguments::parse(parser);
    const int settleMs = ToolArguments::number(parser, settleOption, 0);
    const int linger = ToolArguments::number(parser, lingerOption, -1);
    const int drainMs = ToolArguments::number(parser, drainOption, 0);
    const int joinMs = ToolArguments::number(parser, joinOption, 1);
    const QString plugin = parser.value(pluginOption);
    const QString interfaceName = parser.value(interfaceOption);
    const bool virtualBus = plugin == QLatin1String("virtualcan");
    if (!QCanBus::instance()->plugins().contains(plugin))
        ToolArguments::exitWithUsage(parser, QStringLiteral("there is no CAN bus plugin \"%1\" (there are: %2)")
                                                 .arg(plugin, QCanBus::instance()->plugins().join(QStringLiteral(", "))));
    if (virtualBus && !virtualInterfaceValid(interfaceName))
        ToolArguments::exitWithUsage(parser, QStringLiteral("\"%1\" names no virtual CAN bus (tcp://ADDRESS:PORT/canN, "
                                                            "for example tcp://127.0.0.1:35468/can0, or canN)")
                                                 .arg(interfaceName));
    if (parser.isSet(recordOption) && parser.value(recordOption).isEmpty())
        ToolArguments::exitWithUsage(parser, QStringLiteral("--record names a file, or \"-\""));

    qsizetype unread = 0;
    const std::vector<CandumpRecord> records = readLogs(parser.positionalArguments(), unread);

    // Qt's virtual bus client reads whatever holds the port as the bus, and crashes on a web
    // server's answer; with nothing there it hosts a bus no one else is on.
    if (virtualBus) {
        const QUrl url(interfaceName);
        const QString where = url.scheme() == QLatin1String("tcp")
                                  ? QStringLiteral("%1 port %2").arg(url.host()).arg(url.port())
                                  : QStringLiteral("127.0.0.1 port 35468");
        switch (VirtualBusProbe::holder(plugin, interfaceName, joinMs)) {
        case VirtualBusProbe::Holder::Nothing:
            if (parser.isSet(hostOption))
                break;
            fprintf(stderr, "vyr-canplay: no virtual CAN bus at %s (nothing takes connections on %s): start the "
                            "display there (scripts/run), or give --host to host the bus here\n",
                    qPrintable(interfaceName), qPrintable(where));
            return 1;
        case VirtualBusProbe::Holder::Other:
            fprintf(stderr, "vyr-canplay: what holds %s is not a virtual CAN bus (it did not pass a frame on as "
                            "the bus's hub does): give --interface the bus's port\n",
                    qPrintable(where));
            return 1;
        case VirtualBusProbe::Holder::Hub:
        case VirtualBusProbe::Holder::NotVirtual:
            break;
        }
    }

    QString error;
    QCanBusDevice *device = QCanBus::instance()->createDevice(plugin, interfaceName, &error);
    if (!device) {
        fprintf(stderr, "vyr-canplay: cannot use the CAN interface %s: %s\n", qPrintable(interfaceName),
                qPrintable(error.isEmpty() ? QStringLiteral("the plugin made no device") : error));
        return 1;
    }
    // The application's child, so it is released on every way out, a failed join included.
    device->setParent(&app);
    // Joined, or why not, within --join.
    {
        const bool started = device->connectDevice();
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(device, &QCanBusDevice::stateChanged, &loop, &QEventLoop::quit);
        QObject::connect(device, &QCanBusDevice::errorOccurred, &loop, &QEventLoop::quit);
        const QDeadlineTimer deadline(joinMs);
        // The virtual bus's device stays connecting for good when its connection is refused: its
        // socket tells.
        const auto refused = [device] {
            const QList<QAbstractSocket *> sockets = device->findChildren<QAbstractSocket *>();
            return std::any_of(sockets.cbegin(), sockets.cend(), [](const QAbstractSocket *socket) {
                return socket->state() == QAbstractSocket::UnconnectedState
                       && socket->error() != QAbstractSocket::UnknownSocketError;
            });
        };
        while (started && device->state() == QCanBusDevice::ConnectingState && !refused() && !deadline.hasExpired()) {
            tick.start(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
            loop.exec();
        }
        if (device->state() != QCanBusDevice::ConnectedState || BusConnection::lost(device)) {
            const QString cause = device->state() == QCanBusDevice::ConnectingState && !refused()
                                      ? QStringLiteral("no answer in %1 ms").arg(joinMs)
                                      : BusConnection::cause(device);
            fprintf(stderr, "vyr-canplay: cannot join the CAN bus %s %s: %s\n", qPrintable(plugin),
                    qPrintable(interfaceName), qPrintable(cause));
            return 1;
        }
    }

    BusLeave bus(device);
    BusConnection::watch(device);
    QFile recordFile;
    QTextStream record;
    if (parser.isSet(recordOption)) {
        const QString name = parser.value(recordOption);
        if (name != QLatin1String("-"))
            recordFile.setFileName(name);
        const bool opened = name == QLatin1String("-") ? recordFile.open(stdout, QIODevice::WriteOnly)
                                                       : recordFile.open(QIODevice::WriteOnly | QIODevice::Truncate
                                                                         | QIODevice::Text);
        if (!opened) {
            fprintf(stderr, "vyr-canplay: cannot write %s: %s\n", qPrintable(name), qPrintable(recordFile.errorString()));
            return 1;
        }
        record.setDevice(&recordFile);
    }
    bool recordFailed = false;
    // Frames that arrive are read either way: unread, they would pile up in the device.
    QObject::connect(device, &QCanBusDevice::framesReceived, device, [&] {
        while (device->framesAvailable() > 0) {
            const QCanBusFrame frame = device->readFrame();
            if (!frame.isValid())
                break;
            if (bus.arrived(frame))
                continue;
            if (record.device())
                record << Candump::formatLine(QDateTime::currentMSecsSinceEpoch() / 1000.0, interfaceName, frame)
                       << '\n';
        }
        if (!record.device() || recordFailed)
            return;
        record.flush();
        if (record.status() != QTextStream::Ok) {
            recordFailed = true;
            fprintf(stderr, "vyr-canplay: cannot write %s: %s\n", qPrintable(parser.value(recordOption)),
                    qPrintable(recordFile.errorString()));
            QCoreApplication::exit(1);
        }
    });

    const bool playing = !parser.positionalArguments().isEmpty();
    // On the virtual bus, what the bus takes of the play comes back through a connection of its own.
    BusEcho echo;
    if (playing && bus.onVirtualBus() && !echo.join(interfaceName, joinMs)) {
        fprintf(stderr, "vyr-canplay: sent 0 of %zu frames: the bus at %s cannot be used: %s\n", records.size(),
                qPrintable(interfaceName), qPrintable(echo.error()));
        return 1;
    }

    const bool pace = parser.isSet(paceOption);
    size_t next = 0;
    size_t sent = 0;
    size_t refused = 0;
    // The bus went away: the play or the recording ends at once.
    QString busGone;
    QElapsedTimer clock;
    QTimer sender;
    sender.setSingleShot(true);

    auto finish = [&] {
        if (linger >= 0)
            QTimer::singleShot(linger, &app, [&] { app.exit(0); });
    };
    auto goneNow = [&] {
        if (!busGone.isEmpty() || !BusConnection::lost(device))
            return false;
        busGone = BusConnection::cause(device);
        sender.stop();
        app.exit(0);
        return true;
    };
    // Sends what is due; with --pace, waits for the next frame's time.
    auto sendDue = [&] {
        while (next < records.size()) {
            if (goneNow())
                return;
            if (pace) {
                const qint64 due =
                    static_cast<qint64>((records[next].seconds - records.front().seconds) * 1000.0);
                // One reading of the clock: a second one could lie past the due time and give
                // the timer a negative interval, which Qt refuses, and the play would stop.
                const qint64 wait = due - clock.elapsed();
                if (wait > 0) {
                    sender.start(static_cast<int>(wait));
                    return;
                }
            }
            if (bus.write(records[next].frame)) {
                ++sent;
                echo.sent(records[next].frame);
            } else if (!goneNow()) {
                ++refused;
                const QString why = !device->errorString().isEmpty() ? device->errorString()
                                    : records[next].frame.hasFlexibleDataRateFormat()
                                        ? QStringLiteral("a CAN FD frame, and the bus takes classic frames")
                                        : QStringLiteral("the bus device refused it");
                fprintf(stderr, "vyr-canplay: frame %zu not sent: %s\n", next + 1, qPrintable(why));
            } else {
                return;
            }
            ++next;
        }
        finish();
    };
    QObject::connect(&sender, &QTimer::timeout, &app, sendDue);
    // A bus gone is noticed as it goes, not only at the next frame.
    const auto watchLoss = [&](QObject *watched) {
        QObject::connect(device, &QCanBusDevice::stateChanged, watched, [&] { goneNow(); }, Qt::QueuedConnection);
        if (QTcpSocket *socket = device->findChild<QTcpSocket *>())
            QObject::connect(socket, &QAbstractSocket::disconnected, watched, [&] { goneNow(); }, Qt::QueuedConnection);
    };
    watchLoss(&app);

    // The hub takes a new client in some time after the connection: with the echo the marker proved
    // it; without, the settle gives it time.
    QTimer::singleShot(settleMs, &app, [&] {
        clock.start();
        sendDue();
    });
    stopOnSignals(&app);

    int rc = busGone.isEmpty() ? app.exec() : 0;
    goneNow();
    const bool recording = record.device() != nullptr;
    // A recorder first takes in what the bus carried before now; what comes while it leaves is
    // recorded too.
    const bool caughtUp = !recording || recordFailed || !busGone.isEmpty()
                          || bus.catchUp(plugin, interfaceName, drainMs);
    if (!caughtUp) {
        fprintf(stderr, "vyr-canplay: the recording may miss frames the bus carried before it ended: %s\n",
                qPrintable(bus.error()));
        rc = 1;
    }
    // On the virtual bus every frame sent has come back, or the bus went away meanwhile.
    bool allTaken = true;
    QString notTaken;
    if (playing && bus.onVirtualBus()) {
        allTaken = echo.waitForAll(device, busGone.isEmpty() ? drainMs : 0)
                   && (busGone.isEmpty() || next == records.size());
        notTaken = busGone.isEmpty() ? echo.error() : QStringLiteral("the bus went away (%1)").arg(busGone);
    }
    echo.leave();
    const bool left = !BusConnection::lost(device) && bus.leave(drainMs);
    if (device->state() != QCanBusDevice::UnconnectedState)
        device->disconnectDevice();
    delete device;
    if (record.device()) {
        record.flush();
        if (!recordFailed && (record.status() != QTextStream::Ok || !recordFile.flush())) {
            fprintf(stderr, "vyr-canplay: cannot write %s: %s\n", qPrintable(parser.value(recordOption)),
                    qPrintable(recordFile.errorString()));
            recordFailed = true;
        }
        if (recordFailed)
            rc = 1;
    }
    if (playing) {
        const QString unreadText =
            unread > 0 ? QStringLiteral(" (%1 lines of the logs were not frames)").arg(unread) : QString();
        // Said only of what the bus confirmed: never more than it took.
        const bool delivered = bus.onVirtualBus() ? allTaken : left;
        if (bus.onVirtualBus() && !allTaken) {
            fprintf(stderr, "vyr-canplay: the bus confirmed %lld of %zu frames, not the other %lld%s: %s\n",
                    qlonglong(echo.confirmed()), records.size(), qlonglong(qsizetype(records.size()) - echo.confirmed()),
                    qPrintable(unreadText), qPrintable(notTaken));
        } else if (delivered) {
            fprintf(stderr, "vyr-canplay: sent %zu of %zu frames%s\n", sent, records.size(), qPrintable(unreadText));
        } else {
            const size_t lost = qMin(size_t(qMax<qsizetype>(1, bus.framesLost())), sent);
            fprintf(stderr, "vyr-canplay: sent %zu of %zu frames, of which at least %zu did not reach the bus%s: %s\n",
                    sent, records.size(), lost, qPrintable(unreadText), qPrintable(bus.error()));
        }
        if (refused > 0 || next < records.size() || !delivered)
            rc = 1;
    }
    if (recording && !busGone.isEmpty()) {
        fprintf(stderr, "vyr-canplay: the bus went away (%s): the recording holds what it carried until then\n",
                qPrintable(busGone));
        rc = 1;
    } else if (!playing && busGone.isEmpty() && !left && !bus.error().isEmpty()) {
        // A recorder whose bus went away as it left may have missed frames sent to it.
        fprintf(stderr, "vyr-canplay: %s\n", qPrintable(bus.error()));
    }
    if (unread > 0)
        rc = 1;
    return rc;
}
