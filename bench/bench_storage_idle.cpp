// The built display idle on a healthy board with every storage sync slow, as on worn flash, for
// thirteen minutes by default: past the graph histories' first save (756 s) and every run-time
// minute. A readout is asked again and again meanwhile; the longest answer is the GUI thread's
// longest blocked stretch (the target is 100 ms). The project's storage shim logs every sync with
// its thread: a sync on the GUI thread after start-up is counted and named. Then SIGTERM, and how
// long the orderly end takes (the target is 10 s).
//
//   bench_storage_idle [--minutes M] [--sync-ms N] [--cores A,B]

#include "CorePinning.h"
#include "FakeBin.h"
#include "FreePort.h"
#include "LiveDisplay.h"
#include "ReadoutProbe.h"
#include "TempSysroot.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

QCanBusFrame frame(quint32 id, const QByteArray &data)
{
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(true);
    return f;
}

// Runs the event loop (which hosts the bus) for `ms`.
void pass(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    double minutes = 13;
    int syncMs = 1500;
    QString coreList;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes") && i + 1 < args.size())
            minutes = args[++i].toDouble();
        else if (args[i] == QLatin1String("--sync-ms") && i + 1 < args.size())
            syncMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--cores") && i + 1 < args.size())
            coreList = args[++i];
        else {
            std::fprintf(stderr, "usage: bench_storage_idle [--minutes M] [--sync-ms N] [--cores A,B]\n");
            return 2;
        }
    }
    if (minutes <= 0 || syncMs < 0) {
        std::fprintf(stderr, "usage: bench_storage_idle [--minutes M] [--sync-ms N] [--cores A,B]\n");
        return 2;
    }

    TempSysroot root;
    root.writeFile(QStringLiteral("/opt/VYR/serial"), "KOVYR000077");
    {
        QProcess boardFiles;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VYR_SYSROOT"), root.root());
        boardFiles.setProcessEnvironment(env);
        boardFiles.start(QStringLiteral(VYR_BOARD_FILES), {});
        if (!boardFiles.waitForFinished(60000) || boardFiles.exitCode() != 0) {
            std::fprintf(stderr, "vyr-board-files failed\n");
            return 1;
        }
    }
    FakeBin bin;
    bin.addBootEnvironmentTools();

    const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    const int httpPort = freePort();
    QString error;
    std::unique_ptr<QCanBusDevice> bus(
        QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interfaceName, &error));
    if (!bus || !bus->connectDevice()) {
        std::fprintf(stderr, "cannot host the virtual bus\n");
        return 1;
    }
    QObject::connect(bus.get(), &QCanBusDevice::framesReceived, [&] {
        while (bus->framesAvailable() > 0 && bus->readFrame().isValid()) {
        }
    });

    const QString shimLog = root.root() + QStringLiteral("/storage-shim.log");
    const std::vector<int> cores = CorePinning::chooseCores(coreList, 2);
    LiveDisplay display;
    if (!cores.empty()) {
        CorePinning::pinThisThread(cores[0]);
        CorePinning::pinChild(display.process, cores[1]);
    }
    display.process.setProcessChannelMode(QProcess::MergedChannels);
    display.process.setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment env = LiveDisplay::busEnvironment(interfaceName, httpPort);
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VYR_STORAGE_SHIM));
    env.insert(QStringLiteral("VYR_SHIM_ROOT"), QFileInfo(root.root()).canonicalFilePath());
    env.insert(QStringLiteral("VYR_SHIM_LOG"), shimLog);
    env.insert(QStringLiteral("VYR_SHIM_SYNC_MS"), QString::number(syncMs));
    if (!display.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("offscreen")}, env,
                       {QStringLiteral("--heartbeat"), QStringLiteral("0")})) {
        std::fprintf(stderr, "the display or the fake microcontroller did not start\n");
        return 1;
    }
    const qint64 pid = display.process.processId();
    // Start-up is over once the control server answers from the event loop.
    ReadoutProbe probe;
    QElapsedTimer startUp;
    startUp.start();
    probe.start(httpPort);
    while (probe.answered() == 0 && startUp.elapsed() < 300000 && display.process.state() == QProcess::Running)
        pass(100);
    probe.stop();
    if (probe.answered() == 0) {
        std::fprintf(stderr, "the display never answered a readout\n");
        return 1;
    }
    const qint64 mark = QFileInfo(shimLog).size();
    std::printf("storage idle: every sync %d ms slow, %.1f minutes after start-up (%.1f s), %s\n", syncMs, minutes,
                startUp.elapsed() / 1000.0, qPrintable(CorePinning::describe(cores)));
    std::fflush(stdout);

    // A device on the bus sends the network time once: the logs leave temp.log and the graph
    // histories are loaded, so their week tick saves them.
    bus->writeFrame(frame(0x18EEFF23, QByteArray::fromHex("9210a02f008279c0")));
    pass(1000);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray time = QByteArray::fromHex("01f0000000000000");
    qToLittleEndian(quint16(now / 86400000), time.data() + 2);
    qToLittleEndian(quint32((now % 86400000) * 10), time.data() + 4);
    for (int i = 0; i < 8; ++i) {
        bus->writeFrame(frame(0x0DF01023, time));
        pass(250);
    }

    probe.start(httpPort);
    QElapsedTimer clock;
    clock.start();
    for (qint64 minute = 1; clock.elapsed() < qint64(minutes * 60000); ++minute) {
        pass(int(std::min<qint64>(60000, qint64(minutes * 60000) - clock.elapsed())));
        if (display.process.state() != QProcess::Running) {
            std::printf("the display ended after %.1f minutes\n", clock.elapsed() / 60000.0);
            return 1;
        }
        std::printf("minute %lld: longest readout so far %lld ms (%d answered)\n", static_cast<long long>(minute),
                    static_cast<long long>(probe.longestMs()), probe.answered());
        std::fflush(stdout);
    }
    probe.stop();

    QFile log(shimLog);
    QList<QByteArray> gui;
    int syncs = 0;
    if (log.open(QIODevice::ReadOnly) && log.seek(mark)) {
        const QByteArray tid = "tid=" + QByteArray::number(pid) + ' ';
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            ++syncs;
            if (line.contains(tid))
                gui << line;
        }
    }
    const bool saved = root.exists(QStringLiteral("/opt/VYR/graphdata.dat"));
    const QByteArray runtime = root.readFile(QStringLiteral("/opt/VYR/runtime"));

    QElapsedTimer end;
    end.start();
    ::kill(pid_t(pid), SIGTERM);
    const bool ended = display.process.waitForFinished(60000);
    const qint64 endMs = end.elapsed();

    std::printf("longest readout: %lld ms over %d readouts (target 100 ms)\n", static_cast<long long>(probe.longestMs()),
                probe.answered());
    std::printf("syncs after start-up: %d, on the GUI thread: %lld\n", syncs, static_cast<long long>(gui.size()));
    for (const QByteArray &line : gui.mid(0, 10))
        std::printf("  %s\n", line.constData());
    std::printf("graph histories saved: %s; runtime on file: %s minutes\n", saved ? "yes" : "no",
                runtime.isEmpty() ? "none" : runtime.constData());
    std::printf("orderly end: %s in %.1f s (target 10 s), exit code %d\n", ended ? "ended" : "still running",
                endMs / 1000.0, display.process.exitCode());
    return probe.longestMs() <= 100 && gui.isEmpty() && ended && endMs <= 10000 ? 0 : 1;
}
