// Automatic page switching benchmark: the cost of one channel update on the GUI thread.
// (a) QMLStateMachine::contextCombinatorial alone for a channel that is not the switching channel,
//     beside Backend::sendData for the same update;
// (b) the whole GUI-side path: a thread standing in for the CAN thread stores values, and both
//     queued deliveries (the switching slot, then Backend::sendData) run on the GUI thread until
//     every update has been drained. One update in ten is the switching channel itself.
// Run from the build folder: bench/bench_context_switching [updates]

#include "BenchBoard.h"

#include "Backend.h"
#include "ButtonReader.h"
#include "Canbus.h"
#include "DataStore.h"
#include "Database.h"
#include "GPIOWriter.h"
#include "MenuHandler.h"
#include "QMLStateMachine.h"
#include "Statistics.h"
#include "WebRequestHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

template <typename Fn>
double nsPerCall(int count, Fn fn)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        fn(i);
    return double(timer.nsecsElapsed()) / count;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int updates = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    BenchBoard board;

    DataStore store;
    Database database;
    store.database = &database;
    store.SetContextSwitchingEnabled(true);
    Backend backend;
    Canbus canbus(&store, &database);
    Statistics statistics;
    if (QTimer *poll = statistics.findChild<QTimer *>(QStringLiteral("pollTimer")))
        poll->stop();
    ButtonReader reader(&store);
    GPIOWriter gpio;
    MenuHandler menu(&backend, &store);
    WebRequestHandler web(&store, &canbus, nullptr, &statistics);
    QMLStateMachine machine(&backend, &store, &reader, &statistics, &web, &gpio, &menu, &canbus);
    machine.machine.start();
    QCoreApplication::processEvents();

    // (a) One update of another channel.
    Backend::CellData other;
    other.channel = 85;
    other.dataString = QStringLiteral("  7.5");
    other.dataVal = 7.5;
    for (int i = 0; i < 1000; ++i)
        machine.contextCombinatorial(other);
    const double slotNs = nsPerCall(updates, [&](int) { machine.contextCombinatorial(other); });
    const double sendNs = nsPerCall(updates, [&](int) { backend.sendData(other); });
    std::printf("(a) contextCombinatorial, another channel: %.0f ns per update (target < 1000 ns)\n", slotNs);
    std::printf("    Backend::sendData, same update:        %.0f ns per update\n", sendNs);

    // (b) The GUI-side path of updates stored on another thread.
    int delivered = 0;
    QObject::connect(&backend, &Backend::updateCell, &backend, [&delivered] { ++delivered; });
    QThread producer;
    producer.start();
    QObject context;
    context.moveToThread(&producer);
    QElapsedTimer wall;
    wall.start();
    // The GUI thread waits while the values are stored, then drains both deliveries of each.
    QMetaObject::invokeMethod(
        &context,
        [&store, updates] {
        for (int i = 0; i < updates; ++i) {
            if (i % 10 == 0)
                store.SetChannelData(89, 30, QStringLiteral("=030 "));
            else
                store.SetChannelData(80 + i % 9, i % 100, QString::number(i % 100));
        }
        },
        Qt::BlockingQueuedConnection);
    const qint64 cpuStart = threadCpuNs();
    while (delivered < updates)
        QCoreApplication::processEvents();
    const qint64 wallNs = wall.nsecsElapsed();
    const qint64 cpuNs = threadCpuNs() - cpuStart;
    producer.quit();
    producer.wait();
    std::printf("(b) whole GUI-side path: %.0f updates/s on one core (%.0f ns each on the GUI thread), "
                "%.0f updates/s wall clock with storing (target >= 100000 updates/s)\n",
                updates * 1e9 / double(cpuNs), double(cpuNs) / updates, updates * 1e9 / double(wallNs));
    const bool ok = slotNs < 1000 && updates * 1e9 / double(cpuNs) >= 100000;
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return 0;
}
