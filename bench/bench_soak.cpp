// Soak benchmark: the built display for a long while on the virtual bus, which this program hosts,
// with the fake microcontroller on its serial line, under churn of every input at once: keys
// (pages, the menus walked and left, the lighting), the network (instrument traffic from sources
// that change every few minutes, so devices come and go, and quiet spells in which values age),
// and the control server (values read, the CAN diagnostic log started and stopped). It prints the
// display's resident memory every period, and at the end whether it stayed flat from the tenth
// minute on (from the first period's end in a shorter run): no sample from then on more than 2 %
// above the first of them. A display that leaks grows period by period.
//
// Usage: bench_soak [--minutes M] [--period-seconds S] [--rate frames-per-second] [--platform P]
//                   [--cores A,B] (defaults 60, 300, 200, offscreen; TRAFFIC as bench_live's)
// This program and the display each run on a core of their own (the highest two no other benchmark
// holds, or --cores, or VYR_BENCH_CORES).

#include "CorePinning.h"
#include "EventLoop.h"
#include "HostedBus.h"
#include "LiveDisplay.h"
#include "LiveProbe.h"
#include "PinnedDisplay.h"
#include "TrafficFile.h"

#include "FreePort.h"
#include "HostileFrames.h"
#include "Keypad.h"
#include "ProcFile.h"
#include "TempSysroot.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace Keypad;

// The frame as sent from another source address: the same devices seen elsewhere on the bus.
QCanBusFrame moved(const QCanBusFrame &f, int offset)
{
    QCanBusFrame out = f;
    const quint32 source = f.frameId() & 0xFF;
    out.setFrameId((f.frameId() & ~0xFFu) | ((source + quint32(offset)) % 240));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double minutes = 60;
    int periodSeconds = 300;
    int rate = 200;
    QString platform = QStringLiteral("offscreen");
    QString coreList;
    QString trafficPath = QCoreApplication::applicationDirPath() + QStringLiteral("/receive_traffic.txt");
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const bool valued = i + 1 < args.size();
        if (valued && args[i] == QLatin1String("--minutes"))
            minutes = args[++i].toDouble();
        else if (valued && args[i] == QLatin1String("--period-seconds"))
            periodSeconds = args[++i].toInt();
        else if (valued && args[i] == QLatin1String("--rate"))
            rate = args[++i].toInt();
        else if (valued && args[i] == QLatin1String("--platform"))
            platform = args[++i];
        else if (valued && args[i] == QLatin1String("--cores"))
            coreList = args[++i];
        else
            trafficPath = args[i];
    }
    const QList<QCanBusFrame> traffic = TrafficFile::load(trafficPath);
    if (minutes <= 0 || periodSeconds <= 0 || rate <= 0 || traffic.isEmpty()) {
        std::fprintf(stderr, "usage: bench_soak [--minutes M] [--period-seconds S] [--rate N] [--platform P] "
                             "[--cores A,B] [TRAFFIC]\n");
        return 2;
    }
    qputenv("TZ", "UTC");

    TempSysroot root;
    root.writeFile(QStringLiteral("/opt/VYR/serial"), "KOVYR000077");
    root.addCanBufferCommands();
    root.addHealthySensors();
    QDir().mkpath(root.path(QStringLiteral("/opt/VYR/www/logs")));
    QDir().mkpath(root.path(QStringLiteral("/tmp")));

    const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    const quint16 httpPort = quint16(freePort());
    // What the display sends is read and let go.
    const std::unique_ptr<QCanBusDevice> bus = HostedBus::open(interfaceName, [](const QCanBusFrame &) {});
    if (!bus) {
        std::fprintf(stderr, "cannot host the virtual bus\n");
        return 1;
    }

    LiveDisplay display;
    auto [cores, env] = PinnedDisplay::prepare(display, coreList, interfaceName, httpPort);
    if (!display.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), platform}, env)) {
        std::fprintf(stderr, "the display or the fake microcontroller did not start\n");
        return 1;
    }
    const qint64 pid = display.process.processId();
    std::printf("soak: %.1f minutes, memory every %d s; %d frames/s of traffic, keys every 1.5 s, the display on %s, "
                "%s\n",
                minutes, periodSeconds, rate, qPrintable(platform), qPrintable(CorePinning::describe(cores)));
    std::fflush(stdout);

    QRandomGenerator random(90);
    QElapsedTimer clock;
    clock.start();
    const qint64 endMs = qint64(minutes * 60000);
    qint64 nextReport = 0;
    qint64 nextKey = 10000;
    qint64 nextRead = 0;
    qint64 nextSourceChange = 0;
    qint64 sent = 0;
    int sourceOffset = 0;
    int keys = 0;
    int reads = 0;
    bool logging = false;
    std::vector<std::pair<qint64, qint64>> rssKb; // (ms, kB)
    const qint64 periodNs = 1000000000LL / rate;
    qint64 frame = 0;
    while (clock.elapsed() <= endMs) {
        const qint64 now = clock.elapsed();
        if (display.process.state() != QProcess::Running) {
            std::printf("the display ended after %.1f minutes (exit code %d)\n", now / 60000.0,
                        display.process.exitCode());
            return 1;
        }
        if (now >= nextReport) {
            const qint64 rss = residentKb(pid);
            const qint64 peak = peakResidentKb(pid);
            rssKb.emplace_back(now, rss);
            std::printf("minute %5.1f: RSS %.1f MB (peak %.1f MB); %lld frames, %d keys, %d reads so far\n",
                        now / 60000.0, rss / 1024.0, peak / 1024.0, static_cast<long long>(sent), keys, reads);
            std::fflush(stdout);
            nextReport += qint64(periodSeconds) * 1000;
        }
        // Network: a quiet 20 s in every 3 minutes, in which the values age; the senders move to other
        // addresses every 3 minutes, so devices are listed anew and the old ones go.
        const qint64 inCycle = now % 180000;
        if (now >= nextSourceChange) {
            sourceOffset = (sourceOffset + 17) % 200;
            nextSourceChange += 180000;
        }
        if (inCycle < 160000 && frame * periodNs <= clock.nsecsElapsed()) {
            bus->writeFrame(moved(traffic.at(int(frame % traffic.size())), sourceOffset));
            ++frame;
            ++sent;
        } else if (inCycle >= 160000) {
            frame = clock.nsecsElapsed() / periodNs;
        }
        // Keys: mostly pages; now and then the menus walked and left, or the lighting.
        if (now >= nextKey) {
            const quint32 pick = random.bounded(10);
            if (pick < 6) {
                display.press(cPage);
            } else if (pick < 9) {
                display.press(cMenu);
                for (quint32 i = random.bounded(4); i > 0; --i)
                    display.press(random.bounded(2) ? cDown : cUp);
                display.press(cPage);
            } else {
                display.press(cLighting);
            }
            ++keys;
            nextKey = clock.elapsed() + 1500;
        }
        // The control server: a value read each 2 s; the CAN log on for 30 s of every 5 minutes.
        if (now >= nextRead) {
            LiveProbe::fieldText(httpPort, LiveProbe::cDepthChannel);
            const bool logNow = now % 300000 >= 270000;
            if (logNow != logging) {
                LiveProbe::httpGet(httpPort, logNow ? "logcanbusdata=start" : "logcanbusdata=stop");
                logging = logNow;
            }
            ++reads;
            nextRead = clock.elapsed() + 2000;
        }
        QCoreApplication::processEvents();
        if (bus->framesToWrite() > 0 || frame * periodNs > clock.nsecsElapsed() + 200000)
            QThread::usleep(100);
    }
    const qint64 rss = residentKb(pid);
    const qint64 peak = peakResidentKb(pid);
    rssKb.emplace_back(clock.elapsed(), rss);
    std::printf("end, minute %.1f: RSS %.1f MB (peak %.1f MB); %lld frames, %d keys, %d reads\n",
                clock.elapsed() / 60000.0, rss / 1024.0, peak / 1024.0, static_cast<long long>(sent), keys, reads);
    if (rssKb.size() >= 3) {
        size_t from = 1;
        while (from + 2 < rssKb.size() && rssKb[from].first < 10 * 60000)
            ++from;
        const qint64 first = rssKb[from].second;
        const qint64 last = rssKb.back().second;
        qint64 highest = first;
        for (size_t i = from; i < rssKb.size(); ++i)
            highest = std::max(highest, rssKb[i].second);
        // A leak that a later collection hid at the last sample still showed in between.
        std::printf("from minute %.1f on: RSS from %.1f to %.1f MB (highest %.1f MB): %s\n",
                    rssKb[from].first / 60000.0, first / 1024.0, last / 1024.0, highest / 1024.0,
                    highest - first <= first / 50 ? "flat (highest within 2 %)" : "GROWS");
    }
    std::fflush(stdout);
    waitUntil([] { return false; }, 100);
    display.process.terminate();
    display.process.waitForFinished(30000);
    display.fake.reset();
    return 0;
}
