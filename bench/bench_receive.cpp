// Receive-path benchmark: mixed NMEA 2000 traffic through the node, the device list, the
// dispatcher and DataStore::SetChannelData, whose signal goes queued to a receiver on another
// thread. Prints our frame rate (one core: the CAN-side thread), then canboatjs's on the same frames.

#include "BenchBoard.h"
#include "Backend.h"
#include "CanHandler.h"
#include "DataStore.h"
#include "Database.h"
#include "N2kDeviceList.h"
#include "NMEA2000.h"
#include "QuitRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

struct TrafficFrame
{
    unsigned long id;
    unsigned char len;
    unsigned char data[8];
};

class BenchNode : public tNMEA2000
{
public:
    const std::vector<TrafficFrame> *frames = nullptr;
    size_t next = 0;
    size_t end = 0;

protected:
    bool CANOpen() override { return true; }
    bool CANGetFrame(unsigned long &id, unsigned char &len, unsigned char *data) override
    {
        if (next >= end)
            return false;
        const TrafficFrame &f = (*frames)[next++ % frames->size()];
        id = f.id;
        len = f.len;
        std::copy(f.data, f.data + f.len, data);
        return true;
    }
    bool CANSendFrame(unsigned long, unsigned char, const unsigned char *, bool) override { return true; }
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    std::atomic<qint64> received{0};
public slots:
    void take(const Backend::CellData &data)
    {
        (void)data;
        received.fetch_add(1, std::memory_order_relaxed);
    }
};

class Counter : public QObject
{
    Q_OBJECT
public:
    std::atomic<qint64> emitted{0};
public slots:
    void take(const Backend::CellData &) { emitted.fetch_add(1, std::memory_order_relaxed); }
};

std::vector<TrafficFrame> loadTraffic(const QString &path)
{
    std::vector<TrafficFrame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return frames;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        TrafficFrame f{};
        f.id = parts[0].toULong(nullptr, 16);
        const QByteArray bytes = QByteArray::fromHex(parts[1].toLatin1());
        f.len = uchar(qMin<int>(bytes.size(), 8));
        std::copy(bytes.constBegin(), bytes.constBegin() + f.len, f.data);
        frames.push_back(f);
    }
    return frames;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    const QString trafficPath = here + QStringLiteral("/receive_traffic.txt");
    const std::vector<TrafficFrame> traffic = loadTraffic(trafficPath);
    if (traffic.empty()) {
        std::fprintf(stderr, "no traffic fixture at %s\n", qPrintable(trafficPath));
        return 1;
    }

    BenchBoard board;

    DataStore store;
    Database database;
    BenchNode node;
    node.SetMode(N2km_ListenAndNode, 30);
    tN2kDeviceList list(&node);
    CanHandler handler(&node, &list, &store, &database);

    // The receiver of the data store's signal lives on a thread of its own, as the screens do.
    QThread receiverThread;
    Receiver receiver;
    receiver.moveToThread(&receiverThread);
    receiverThread.start();
    QObject::connect(&store, &DataStore::DataUpdate, &receiver, &Receiver::take, Qt::QueuedConnection);
    Counter counter;
    QObject::connect(&store, &DataStore::DataUpdate, &counter, &Counter::take, Qt::DirectConnection);

    // The CAN side on its own thread: claim, then every source's address claim, then timing.
    const size_t frameCount = 2000000;
    double seconds = 0;
    double canCpu = 0;
    QThread *can = QThread::create([&] {
        handler.initTimers();
        node.frames = &traffic;
        node.Open();
        QElapsedTimer claim;
        claim.start();
        while (!node.IsRunning() && claim.elapsed() < 2000) {
            node.ParseMessages();
            QThread::msleep(20);
        }
        node.next = 0;
        node.end = traffic.size();
        while (node.next < node.end)
            node.ParseMessages();

        node.next = 0;
        node.end = frameCount;
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuSeconds();
        while (node.next < node.end)
            node.ParseMessages();
        canCpu = threadCpuSeconds() - cpuStart;
        // Drained: every value stored has reached the receiver.
        while (receiver.received.load() < counter.emitted.load())
            QThread::yieldCurrentThread();
        seconds = timer.nsecsElapsed() / 1e9;
    });
    can->start();
    while (!can->wait(10))
        QCoreApplication::processEvents();
    delete can;
    receiverThread.quit();
    receiverThread.wait();

    const double rate = frameCount / seconds;
    std::printf("%.0f frames/s\n", rate);
    std::printf("receive path: %zu frames in %.3f s, %.2f us per frame, %lld values stored and delivered\n",
                frameCount, seconds, seconds * 1e6 / frameCount, static_cast<long long>(receiver.received.load()));
    std::printf("CAN thread busy %.3f s: %.2f us of its core per frame\n", canCpu, canCpu * 1e6 / frameCount);
    std::printf("a fully loaded 250 kbit/s bus carries about 1900 frames/s: %.0f times that\n", rate / 1900.0);
    std::fflush(stdout);

    const QString nodeExe = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (nodeExe.isEmpty()) {
        std::printf("canboatjs: node not found, not measured\n");
        return 0;
    }
    QProcess js;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("VYR_PEER_MODULES")))
        env.insert(QStringLiteral("VYR_PEER_MODULES"), QStringLiteral(VYR_PEER_MODULES));
    js.setProcessEnvironment(env);
    js.start(nodeExe, {here + QStringLiteral("/canboatjs_rate.js"), trafficPath, QStringLiteral("300000")});
    if (!js.waitForFinished(100000) || js.exitCode() != 0) {
        std::printf("canboatjs: not measured (%s)\n", qPrintable(QString::fromLocal8Bit(js.readAllStandardError()).trimmed()));
        return 0;
    }
    std::printf("canboatjs: %s\n", qPrintable(QString::fromLocal8Bit(js.readAllStandardOutput()).trimmed()));
    return 0;
}

#include "bench_receive.moc"
