// vyr-canplay: plays candump -l lines onto a CAN bus and records what the bus carries.
//
//   vyr-canplay [--plugin P] [--interface I] [--pace] [--record FILE] [--settle MS] [--linger MS] [LOG...]
//
// Frames of the logs (or stdin for "-") go out in order, at once or, with --pace, at the pace
// their time stamps give. Every frame received meanwhile is written as a candump -l line to
// FILE ("-" for stdout). Without logs it only records, until interrupted or --linger ends.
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
    parser.addOptions({pluginOption, interfaceOption, paceOption, recordOption, settleOption, lingerOption});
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
                if (due > clock.elapsed()) {
                    sender.start(static_cast<int>(due - clock.elapsed()));
                    return;
                }
            }
            if (!device->writeFrame(records[next].frame))
                fprintf(stderr, "vyr-canplay: %s\n", qPrintable(device->errorString()));
            ++next;
        }
        finish();
    };
    QObject::connect(&sender, &QTimer::timeout, &app, sendDue);

    // The virtual bus reports a connection before its hub has taken the client in: let it settle.
    QTimer::singleShot(parser.value(settleOption).toInt(), &app, [&] {
        clock.start();
        sendDue();
    });
    std::signal(SIGINT, [](int) { QCoreApplication::exit(0); });
    std::signal(SIGTERM, [](int) { QCoreApplication::exit(0); });

    const int rc = app.exec();
    // Let the last frames leave before the connection closes.
    device->waitForFramesWritten(1000);
    record.flush();
    device->disconnectDevice();
    delete device;
    return rc;
}
