// Graph history store benchmark: the per-value averaging path (direct, and queued from a second
// thread through DataStore::SetChannelData as in the display), the cost of the sample ticks, the
// memory of full histories and the save and load of graphdata.dat beside the figures of the map
// per sample the store kept before, and the load of the largest file the display can write (in a
// child process: its CPU time and peak memory beside the histories' own size).
//
// Usage: bench_graphstore [--no-bound] (the file at the bound takes 236 MB of storage while it runs)
#include "BenchBoard.h"
#include "Backend.h"
#include "DataStore.h"
#include "GraphDataStore.h"
#include "ProcFile.h"
#include "QuitRequest.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Measured with a QMap<int, double> per sample, just before the samples were packed (same machine).
constexpr double cMapBytesPerChannel = 311'000;
constexpr double cMapSaveMs = 108.8;
constexpr double cMapLoadMs = 39.5;

// A quarter of the updates go to the fourteen angle channels, the rest to 86 plain ones.
std::vector<int> channelMix()
{
    const int angles[] = {81, 82, 83, 89, 90, 11, 52, 155, 158, 73, 74, 105, 109, 132};
    std::vector<int> plain;
    for (int c = 300; plain.size() < 86; ++c)
        plain.push_back(c);
    std::vector<int> mix;
    for (int i = 0; i < 400; ++i)
        mix.push_back(i % 4 == 0 ? angles[(i / 4) % 14] : plain[i % 86]);
    return mix;
}

class CountingStore : public GraphDataStore
{
public:
    using GraphDataStore::GraphDataStore;
    void handleData(const Backend::CellData &data) override
    {
        GraphDataStore::handleData(data);
        handled.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<qint64> handled{0};
};

void holdTimers(GraphDataStore &g)
{
    for (GraphPeriod p : {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR, GraphPeriod::HALF_DAY,
                          GraphPeriod::DAY, GraphPeriod::WEEK})
        g.setTimerInterval(p, 1 << 30);
}

double usPerCall(const std::function<void()> &setup, const std::function<void()> &call, int rounds)
{
    qint64 total = 0;
    for (int r = 0; r < rounds; ++r) {
        setup();
        QElapsedTimer t;
        t.start();
        call();
        total += t.nsecsElapsed();
    }
    return total / 1000.0 / rounds;
}

// Fills every history of `channels` plain channels to 800 samples.
void fillHistories(GraphDataStore &g, int channels)
{
    Backend::CellData d;
    d.dataString = QStringLiteral("  1.0");
    const GraphPeriod periods[] = {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR,
                                   GraphPeriod::HALF_DAY, GraphPeriod::DAY, GraphPeriod::WEEK};
    for (int s = 0; s < 800; ++s) {
        for (int c = 0; c < channels; ++c) {
            d.channel = 300 + c;
            d.dataVal = s + c;
            g.handleData(d);
        }
        for (GraphPeriod p : periods)
            g.handleTimer(p);
    }
}

// graphdata.dat at the bound: six full histories, every sample holding every channel.
bool writeBoundFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray header(1 + 8, '\0');
    qToBigEndian(qint64(0), header.data() + 1);
    QByteArray sample(4 + GraphDataStore::cMaxChannels * 12, '\0');
    qToBigEndian(quint32(GraphDataStore::cMaxChannels), sample.data());
    for (int c = 0; c < GraphDataStore::cMaxChannels; ++c) {
        const double value = c * 0.5;
        quint64 bits;
        std::memcpy(&bits, &value, 8);
        qToBigEndian(qint32(c), sample.data() + 4 + c * 12);
        qToBigEndian(bits, sample.data() + 8 + c * 12);
    }
    bool ok = file.write(header) == header.size();
    for (int h = 0; h < 6 && ok; ++h) {
        QByteArray count(4, '\0');
        qToBigEndian(quint32(GraphDataStore::cMaxSamples), count.data());
        ok = file.write(count) == 4;
        for (int k = 0; k < GraphDataStore::cMaxSamples && ok; ++k)
            ok = file.write(sample) == sample.size();
    }
    return ok && file.flush();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Child: loads graphdata.dat in the working directory and reports its CPU time and peak memory.
int loadInChild()
{
    GraphDataStore g(nullptr);
    holdTimers(g);
    const qint64 baseKb = residentKb(::getpid());
    const double cpu = cpuSeconds();
    QElapsedTimer t;
    t.start();
    g.loadOldData(0);
    const double wall = t.nsecsElapsed() / 1e9;
    const double used = cpuSeconds() - cpu;
    std::printf("%.2f %.2f %lld %lld %lld\n", used, wall, static_cast<long long>(baseKb),
                static_cast<long long>(peakResidentKb(::getpid())),
                static_cast<long long>(g.getGraph(GraphPeriod::WEEK, 0).size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--load") == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return loadInChild();
    }
    const bool bound = !(argc > 1 && std::strcmp(argv[1], "--no-bound") == 0);
    BenchBoard board;
    DataStore store;

    const std::vector<int> mix = channelMix();
    std::vector<Backend::CellData> updates;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        Backend::CellData d;
        d.channel = mix[i];
        d.dataVal = double(i % 360);
        d.dataString = QStringLiteral("%1").arg(d.dataVal, 5);
        updates.push_back(d);
    }

    // Direct: the averaging itself, with a five-minute tick every 3,000 values (8,000 values/s at 375 ms).
    {
        GraphDataStore g(&store);
        holdTimers(g);
        const qint64 n = 20'000'000;
        QElapsedTimer t;
        t.start();
        for (qint64 i = 0; i < n; ++i) {
            g.handleData(updates[i % updates.size()]);
            if (i % 3000 == 2999)
                g.handleTimer(GraphPeriod::FIVE_MIN);
        }
        std::printf("direct: %.0f values/s (100 channels, a quarter of the updates angles)\n",
                    n / (t.nsecsElapsed() / 1e9));
    }

    // Queued: stored by SetChannelData on a second thread, delivered to the GUI thread's store.
    {
        CountingStore g(&store);
        holdTimers(g);
        QObject::connect(&store, &DataStore::DataUpdate, &g, &GraphDataStore::handleData);
        const qint64 n = 1'000'000;
        QThread producer;
        QObject worker;
        worker.moveToThread(&producer);
        producer.start();
        QElapsedTimer t;
        t.start();
        QMetaObject::invokeMethod(&worker, [&] {
            for (qint64 i = 0; i < n; ++i) {
                const Backend::CellData &d = updates[i % updates.size()];
                store.SetChannelData(d.channel, d.dataVal, d.dataString);
            }
        });
        while (g.handled.load() < n)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const double secs = t.nsecsElapsed() / 1e9;
        producer.quit();
        producer.wait();
        QObject::disconnect(&store, &DataStore::DataUpdate, &g, &GraphDataStore::handleData);
        std::printf("queued: %.0f values/s (SetChannelData on a second thread, drained)\n", n / secs);
    }

    // Ticks.
    for (int channels : {100, 300}) {
        GraphDataStore g(&store);
        holdTimers(g);
        Backend::CellData d;
        d.dataString = QStringLiteral("  1.0");
        const double us = usPerCall(
            [&] {
                for (int c = 0; c < channels; ++c) {
                    d.channel = c < 14 ? mix[4 * c] : 300 + c;
                    for (int k = 0; k < 3; ++k) {
                        d.dataVal = k * 7.0;
                        g.handleData(d);
                    }
                }
            },
            [&] { g.handleTimer(GraphPeriod::FIVE_MIN); }, 2000);
        std::printf("five-minute tick, %d channels: %.1f us\n", channels, us);
    }
    {
        GraphDataStore g(&store);
        holdTimers(g);
        fillHistories(g, 100);
        const double us = usPerCall([] {}, [&] { g.handleTimer(GraphPeriod::WEEK); }, 2000);
        std::printf("week tick, 100 channels: %.1f us\n", us);
    }

    // Memory of full histories, the save and the load.
    {
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        auto *g = new GraphDataStore(&store);
        holdTimers(*g);
        fillHistories(*g, 100);
        const std::size_t after = mallinfo2().uordblks;
        std::printf("memory of full histories (4,800 samples x 100 channels): %.1f MB, %.1f KB per channel "
                    "(a map per sample: %.1f KB)\n",
                    (after - before) / 1e6, (after - before) / 100 / 1e3, cMapBytesPerChannel / 1e3);

        QElapsedTimer t;
        t.start();
        g->saveData();
        const double handOverMs = t.nsecsElapsed() / 1e6;
        g->flushSaves();
        const double saveMs = t.nsecsElapsed() / 1e6;
        const qint64 size = QFileInfo(GraphDataStore::cFileName).size();
        std::printf("hand-over of full histories to their save, on the GUI thread, 100 channels: %.3f ms\n", handOverMs);

        // The same bytes written plainly and then synced, to tell the write from the fsync.
        QFile stored(GraphDataStore::cFileName);
        stored.open(QIODevice::ReadOnly);
        const QByteArray bytes = stored.readAll();
        stored.close();
        QFile copy(QStringLiteral("copy.dat"));
        copy.open(QIODevice::WriteOnly | QIODevice::Truncate);
        t.restart();
        copy.write(bytes);
        copy.flush();
        const double writeMs = t.nsecsElapsed() / 1e6;
        t.restart();
        ::fsync(copy.handle());
        const double syncMs = t.nsecsElapsed() / 1e6;
        copy.close();
        std::printf("save of %.1f MB: %.1f ms in all (a plain write of the bytes %.1f ms, fsync %.1f ms; a map per "
                    "sample: %.1f ms in all)\n",
                    size / 1e6, saveMs, writeMs, syncMs, cMapSaveMs);

        // The fastest of three loads, as the machine's other work disturbs single runs.
        double loadMs = 1e9;
        for (int i = 0; i < 3; ++i) {
            GraphDataStore loaded(&store);
            holdTimers(loaded);
            t.restart();
            loaded.loadOldData(0);
            loadMs = std::min(loadMs, t.nsecsElapsed() / 1e6);
        }
        std::printf("load of %.1f MB: %.1f ms (a map per sample: %.1f ms)\n", size / 1e6, loadMs, cMapLoadMs);
        delete g;
    }

    // The hand-over with many channels: what the GUI thread does at each week tick.
    for (const int channels : {400, 1000}) {
        auto *g = new GraphDataStore(&store);
        holdTimers(*g);
        fillHistories(*g, channels);
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            g->saveData();
            best = std::min(best, t.nsecsElapsed() / 1e6);
            g->flushSaves();
        }
        std::printf("hand-over of full histories to their save, on the GUI thread, %d channels: %.3f ms\n", channels,
                    best);
        delete g;
    }

    if (bound) {
        QFile::remove(GraphDataStore::cFileName);
        if (!writeBoundFile(GraphDataStore::cFileName)) {
            std::printf("file at the bound: could not be written\n");
            return 1;
        }
        const qint64 size = QFileInfo(GraphDataStore::cFileName).size();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load")});
        child.waitForFinished(-1);
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        QFile::remove(GraphDataStore::cFileName);
        if (f.size() < 5) {
            std::printf("file at the bound: the loading child failed\n");
            return 1;
        }
        const double peakMb = (f[3].toLongLong() - f[2].toLongLong()) / 1024.0;
        std::printf(
            "load of the file at the bound (%.0f MB, %s week samples read): %s s CPU (%s s in all), peak memory "
            "%.0f MB above the start: %.2f times the histories' own size (targets 3 s, 2 times)\n",
            size / 1e6, f[4].constData(), f[0].constData(), f[1].constData(), peakMb,
            peakMb * 1048576.0 / double(size));
    }
    return 0;
}
