// Automatic page switching benchmark: the cost of one channel update on the GUI thread.
// (a) QMLStateMachine::contextCombinatorial alone for a channel that is not the switching channel,
//     beside Backend::sendData for the same update;
// (b) the whole GUI-side path: a thread standing in for the CAN thread stores values (one at a time,
//     then in batches of a parse round as the CAN service does), and both queued deliveries (the
//     switching slot, then Backend::sendData) run on the GUI thread until every update has been
//     drained. One update in ten is the switching channel itself.
// Each chunk of updates counts once its last value has reached the screens' side (which show the last
// value of a channel); a run in which it never does prints no figure.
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
#include <optional>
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

    // (b) The GUI-side path of updates stored on another thread, one at a time and in batches of
    // a parse round's size as the CAN service stores them.
    // The screens show a channel's last value: a chunk has been taken when its last value is on them.
    QString lastShown;
    QObject::connect(&backend, &Backend::updateCell, &backend,
                     [&lastShown](int, const QVariantMap &data) { lastShown = data.value("dataString").toString(); });
    QThread producer;
    producer.start();
    QObject context;
    context.moveToThread(&producer);
    bool ok = slotNs < 1000;
    // Stored and drained a thousand at a time, so the queues stay as short as on the display.
    constexpr int cChunk = 1024;
    for (int batchSize : {1, 32}) {
        qint64 cpuNs = 0;
        QElapsedTimer wall;
        wall.start();
        for (int chunk = 0; chunk < updates; chunk += cChunk) {
            const int end = qMin(updates, chunk + cChunk);
            // The GUI thread waits while the values are stored, then drains every delivery.
            QMetaObject::invokeMethod(
                &context,
                [&store, chunk, end, batchSize] {
                    for (int first = chunk; first < end; first += batchSize) {
                        std::optional<DataStore::UpdateBatch> batch;
                        if (batchSize > 1)
                            batch.emplace(&store);
                        for (int i = first; i < qMin(end, first + batchSize); ++i) {
                            if (i % 10 == 0)
                                store.SetChannelData(89, 30, QStringLiteral("=030 "));
                            else
                                store.SetChannelData(80 + i % 9, i % 100, QString::number(i));
                        }
                    }
                },
                Qt::BlockingQueuedConnection);
            const qint64 cpuStart = threadCpuNs();
            const QString last = QString::number(end - 1).rightJustified(4, QLatin1Char(' '));
            QElapsedTimer waiting;
            waiting.start();
            while (lastShown != last) {
                QCoreApplication::sendPostedEvents();
                if (waiting.elapsed() > 60000) {
                    std::printf("NOT TAKEN: the value stored last (%s) never reached the screens' side; no figure\n",
                                qPrintable(last.trimmed()));
                    producer.quit();
                    producer.wait();
                    return 1;
                }
            }
            cpuNs += threadCpuNs() - cpuStart;
        }
        const qint64 wallNs = wall.nsecsElapsed();
        const double rate = updates * 1e9 / double(cpuNs);
        std::printf("(b) whole GUI-side path, %s: %.0f updates/s on one core (%.0f ns each on the GUI thread), "
                    "%.0f updates/s wall clock with storing (target >= 100000 updates/s)\n",
                    batchSize > 1 ? "batches of 32" : "one at a time", rate, double(cpuNs) / updates,
                    updates * 1e9 / double(wallNs));
        ok = ok && rate >= 100000;
    }
    producer.quit();
    producer.wait();
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return 0;
}
