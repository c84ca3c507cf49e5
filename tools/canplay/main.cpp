// vyr-canplay: plays candump -l lines onto a CAN bus and records what the bus carries.
//
//   vyr-canplay [--plugin P] [--interface I] [--pace] [--record FILE] [--settle MS] [--linger MS]
//               [--drain MS] [LOG...]
//
// Frames of the logs (or stdin for "-") go out in order, at once or, with --pace, at the pace
// their time stamps give. Every frame received meanwhile is written as a candump -l line to
// FILE ("-" for stdout). Without logs it only records, until interrupted or --linger ends.
// Before it exits it waits (up to --drain) until the bus has taken every frame it sent, recording
// what still arrives, then prints how many frames it sent; a frame the bus refused or never took
// makes the exit code 1, and the count says how many were lost. A recorder stopped by SIGINT or
// SIGTERM so records every frame the bus carried to it before.
// The bus defaults to VYR_CAN_PLUGIN / VYR_CAN_INTERFACE ("socketcan" / "can0"); for the
// development bus use --plugin virtualcan --interface tcp://127.0.0.1:35468/can0.

#include "BusLeave.h"
#include "CandumpLine.h"
#include "Platform.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::vector<CandumpRecord> readLogs(const QStringList &files, bool &ok)
{
    std::vector<CandumpRecord> records;
    ok = true;
    for (const QString &name : files) {
        QFile file;
        if (name == QLatin1String("-")) {
            if (!file.open(stdin, QIODevice::ReadOnly)) {
                ok = false;
                continue;
            }
        } else {
            file.setFileName(name);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
                fprintf(stderr, "vyr-canplay: cannot read %s\n", qPrintable(name));
                ok = false;
                continue;
            }
        }
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            if (auto record = Candump::parseLine(line))
                records.push_back(*record);
        }
    }
    return records;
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
    QCommandLineOption interfaceOption(QStringLiteral("interface"), QStringLiteral("CAN interface."),
                                       QStringLiteral("name"), Platform::canInterface());
    QCommandLineOption paceOption(QStringLiteral("pace"), QStringLiteral("Send at the recorded pace."));
    QCommandLineOption recordOption(QStringLiteral("record"),
                                    QStringLiteral("Write received frames as candump -l lines (\"-\": stdout)."),
                                    QStringLiteral("file"));
    QCommandLineOption settleOption(QStringLiteral("settle"),
                                    QStringLiteral("Wait this long after connecting before sending (ms)."),
                                    QStringLiteral("ms"), QStringLiteral("300"));
    QCommandLineOption lingerOption(QStringLiteral("linger"),
                                    QStringLiteral("Keep recording this long after the last frame; -1: until "
                                                   "interrupted (ms)."),
                                    QStringLiteral("ms"), QStringLiteral("1000"));
    QCommandLineOption drainOption(QStringLiteral("drain"),
                                   QStringLiteral("Wait at most this long for the bus to take the last frames (ms)."),
                                   QStringLiteral("ms"), QStringLiteral("30000"));
    parser.addOptions({pluginOption, interfaceOption, paceOption, recordOption, settleOption, lingerOption,
                       drainOption});
    parser.addPositionalArgument(QStringLiteral("log"), QStringLiteral("candump -l files, \"-\" for stdin."));
    parser.process(app);

    bool readOk = true;
    const std::vector<CandumpRecord> records = readLogs(parser.positionalArguments(), readOk);
    if (!readOk)
        return 2;

    const QString interfaceName = parser.value(interfaceOption);
    QString error;
    QCanBusDevice *device = QCanBus::instance()->createDevice(parser.value(pluginOption), interfaceName, &error);
    if (!device) {
        fprintf(stderr, "vyr-canplay: %s\n", qPrintable(error.isEmpty() ? QStringLiteral("no such plugin") : error));
        return 1;
    }
    if (!device->connectDevice()) {
        fprintf(stderr, "vyr-canplay: %s\n", qPrintable(device->errorString()));
        return 1;
    }

    BusLeave bus(device);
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
            fprintf(stderr, "vyr-canplay: cannot write %s\n", qPrintable(name));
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

    const bool pace = parser.isSet(paceOption);
    const int linger = parser.value(lingerOption).toInt();
    size_t next = 0;
    size_t sent = 0;
    size_t refused = 0;
    QElapsedTimer clock;
    QTimer sender;
    sender.setSingleShot(true);

    auto finish = [&] {
        if (linger >= 0)
            QTimer::singleShot(linger, &app, [&] { app.exit(0); });
    };
    // Sends what is due; with --pace, waits for the next frame's time.
    auto sendDue = [&] {
        while (next < records.size()) {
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
            } else {
                ++refused;
                fprintf(stderr, "vyr-canplay: frame %zu not sent: %s\n", next + 1, qPrintable(device->errorString()));
            }
            ++next;
        }
        finish();
    };
    QObject::connect(&sender, &QTimer::timeout, &app, sendDue);

    // The virtual bus connects after connectDevice() returns, and reports the connection before
    // its hub has taken the client in: wait for the connection, then let it settle.
    const int settleMs = parser.value(settleOption).toInt();
    bool starting = false;
    auto startSending = [&] {
        if (starting)
            return;
        starting = true;
        QTimer::singleShot(settleMs, &app, [&] {
            clock.start();
            sendDue();
        });
    };
    if (device->state() == QCanBusDevice::ConnectedState) {
        startSending();
    } else {
        QObject::connect(device, &QCanBusDevice::stateChanged, &app, [&](QCanBusDevice::CanBusDeviceState state) {
            if (state == QCanBusDevice::ConnectedState)
                startSending();
        });
    }
    stopOnSignals(&app);

    int rc = app.exec();
    // A recorder first takes in what the bus carried before now; what comes while it leaves is
    // recorded too.
    const int drainMs = parser.value(drainOption).toInt();
    const bool caughtUp = !record.device() || recordFailed
                          || bus.catchUp(parser.value(pluginOption), interfaceName, drainMs);
    if (!caughtUp) {
        fprintf(stderr, "vyr-canplay: the recording may miss frames the bus carried before it ended: %s\n",
                qPrintable(bus.error()));
        rc = 1;
    }
    const bool left = bus.leave(drainMs);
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
    if (!parser.positionalArguments().isEmpty()) {
        if (left) {
            fprintf(stderr, "vyr-canplay: sent %zu of %zu frames\n", sent, records.size());
        } else {
            const size_t lost = qMin(size_t(qMax<qsizetype>(1, bus.framesLost())), sent);
            fprintf(stderr, "vyr-canplay: sent %zu of %zu frames, of which at least %zu did not reach the bus: %s\n",
                    sent, records.size(), lost, qPrintable(bus.error()));
        }
        if (refused > 0 || next < records.size() || !left)
            rc = 1;
    } else if (!left && !bus.error().isEmpty()) {
        // A recorder whose bus went away may have missed frames sent to it.
        fprintf(stderr, "vyr-canplay: %s\n", qPrintable(bus.error()));
    }
    return rc;
}
