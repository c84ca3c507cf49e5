// Start-up benchmark: the services start-up creates (data store, device database, CAN service on
// the virtual bus), with the display's log handler and the board's files on disk, timed until the
// first page of cells reaches Backend; prints the time and the storage syncs made before it.
//
// Usage: bench_startup [--headings-mb N] (default 4: a headings.json that peers have filled with
// titles of their own channels).

#include "Backend.h"
#include "Canbus.h"
#include "N2kMsg.h"
#include "DataFiles.h"
#include "DataStore.h"
#include "Database.h"
#include "GraphDataStore.h"
#include "Logger.h"
#include "Platform.h"
#include "QuitRequest.h"
#include "Services.h"
#include "WebRequestHandler.h"
#include "WebSocket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A headings file of about `megabytes`, written by the store itself (so its check value is right).
qint64 writeLargeHeadings(double megabytes)
{
    DataStore store;
    const qint64 target = qint64(megabytes * 1024 * 1024);
    int channel = 1000;
    // About 70 bytes a channel in the indented file (its title and its place in a group).
    while (QFileInfo(DataFiles::cChannels).size() < target) {
        const int batch = int(std::max<qint64>(1000, (target - QFileInfo(DataFiles::cChannels).size()) / 70));
        for (int i = 0; i < batch; ++i, ++channel) {
            store.SetChannelTitle(channel, QStringLiteral("Processor channel %1").arg(channel));
            store.AddChannelToGroup(275, channel);
        }
        store.SaveChannels(DataFiles::cChannels);
    }
    return QFileInfo(DataFiles::cChannels).size();
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Start
{
    qint64 ms = -1;
    quint64 syncs = 0;
};

Start startOnce(QGuiApplication &app)
{
    Backend backend;
    Startup::Context context;
    context.app = &app;
    context.backend = &backend;
    context.serial = QStringLiteral("KOVYR000001");

    Start result;
    QElapsedTimer timer;
    const quint64 syncsBefore = Platform::syncCount();
    QObject::connect(&backend, &Backend::gridModelEmitted, &backend, [&] {
        if (result.ms < 0) {
            result.ms = timer.elapsed();
            result.syncs = Platform::syncCount() - syncsBefore;
        }
    });
    timer.start();
    Services services = createServices(context);
    while (result.ms < 0 && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    stopServices(services);
    g_pDataStore = nullptr;
    SetN2kMillisSource(nullptr);
    // The services live as long as the process on the board; here they go between two starts, the
    // users of the stores first.
    delete services.webSocket;
    delete services.webHandler;
    delete services.graphStore;
    delete services.database;
    delete services.dataStore;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    double megabytes = 4;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--headings-mb"));
    if (at > 0 && at + 1 < args.size())
        megabytes = args.at(at + 1).toDouble();

    QTemporaryDir sysroot(QDir::currentPath() + QStringLiteral("/bench-sysroot-XXXXXX"));
    sysroot.setAutoRemove(qEnvironmentVariableIsEmpty("VYR_BENCH_KEEP"));
    qputenv("VYR_SYSROOT", sysroot.path().toLocal8Bit());
    qputenv("VYR_CAN_PLUGIN", "virtualcan");
    qputenv("VYR_CAN_INTERFACE", QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort()).toLatin1());
    QDir().mkpath(sysroot.path() + QStringLiteral("/opt/VYR/www/logs"));
    QDir().mkpath(sysroot.path() + QStringLiteral("/tmp"));
    QDir::setCurrent(sysroot.path() + QStringLiteral("/opt/VYR"));
    QuitRequest::setHandler([] {});
    Backend::registerMetaTypes();
    qInstallMessageHandler(VYRInternalLog);

    const qint64 headingsBytes = writeLargeHeadings(megabytes);
    std::printf("headings.json: %.1f MB\n", headingsBytes / 1048576.0);
    for (const char *which : {"start", "restart"}) {
        const Start start = startOnce(app);
        std::printf("%s: first page after %lld ms, %llu storage syncs before it\n", which,
                    static_cast<long long>(start.ms), static_cast<unsigned long long>(start.syncs));
        std::fflush(stdout);
    }
    qInstallMessageHandler(nullptr);
    return 0;
}
