// vyr-canplay: plays candump -l lines onto a CAN bus and records what the bus carries.
//
//   vyr-canplay [--plugin P] [--interface I] [--pace] [--record FILE] [--settle MS] [--linger MS]
//               [--drain MS] [LOG...]
//
// Frames of the logs (or stdin for "-") go out in order, at once or, with --pace, at the pace
// their time stamps give. Every frame received meanwhile is written as a candump -l line to
// FILE ("-" for stdout). Without logs it only records, until interrupted or --linger ends.
// Before it exits it waits (up to --drain) until every frame has left, then prints how many
// frames it sent; a frame the bus refused, or one still waiting at the end, makes the exit code 1.
// The bus defaults to VYR_CAN_PLUGIN / VYR_CAN_INTERFACE ("socketcan" / "can0"); for the
// development bus use --plugin virtualcan --interface tcp://127.0.0.1:35468/can0.

#include "CandumpLine.h"
#include "Platform.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QAbstractSocket>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <vector>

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

// A bus device reports a frame written once it is queued: the virtual bus's lies in its socket's
// buffer, which closing the device drops. True once nothing is left to write.
bool waitUntilWritten(QCanBusDevice *device, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return qMax<qint64>(0, timeoutMs - clock.elapsed()); };
    while (device->framesToWrite() > 0 && left() > 0)
        device->waitForFramesWritten(int(qMin<qint64>(left(), 100)));
    const QList<QAbstractSocket *> sockets = device->findChildren<QAbstractSocket *>();
    for (QAbstractSocket *socket : sockets) {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0 && left() > 0)
            socket->waitForBytesWritten(int(qMin<qint64>(left(), 100)));
    }
    if (device->framesToWrite() > 0)
        return false;
    for (QAbstractSocket *socket : sockets) {
        if (socket->bytesToWrite() > 0)
            return false;
    }
    return true;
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
                                   QStringLiteral("Wait at most this long for the last frames to leave (ms)."),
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
        QObject::connect(device, &QCanBusDevice::framesReceived, device, [&] {
            while (device->framesAvailable() > 0) {
                const QCanBusFrame frame = device->readFrame();
                if (!frame.isValid())
                    break;
                record << Candump::formatLine(QDateTime::currentMSecsSinceEpoch() / 1000.0, interfaceName, frame)
                       << '\n';
            }
            record.flush();
        });
    }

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
            if (device->writeFrame(records[next].frame)) {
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
    std::signal(SIGINT, [](int) { QCoreApplication::exit(0); });
    std::signal(SIGTERM, [](int) { QCoreApplication::exit(0); });

    int rc = app.exec();
    const bool written = waitUntilWritten(device, parser.value(drainOption).toInt());
    record.flush();
    device->disconnectDevice();
    delete device;
    if (!parser.positionalArguments().isEmpty()) {
        if (written)
            fprintf(stderr, "vyr-canplay: sent %zu of %zu frames\n", sent, records.size());
        else
            fprintf(stderr, "vyr-canplay: %zu of %zu frames passed to the bus, but not all had left after %s ms\n",
                    sent, records.size(), qPrintable(parser.value(drainOption)));
        if (refused > 0 || next < records.size() || !written)
            rc = 1;
    }
    return rc;
}
