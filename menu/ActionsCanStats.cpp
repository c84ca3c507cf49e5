// "CAN Statistics": traffic, errors and bus load of the CAN interface from the kernel's counters.
#include "MenuActions.h"

#include "Clock.h"
#include "BoardFile.h"
#include "Platform.h"
#include "TellOnce.h"

#include <QQueue>

// Turns the kernel's running totals for can0 into per-second rates, error counts and a bus load
// figure. Each row built by statLine calls updateCanStats before formatting its text, and that
// call samples again only after the minimum gap, so rows drawn close together normally share one
// sample. The figures live in g_canStats and the recent loads in loadList; resetCanStats clears
// both.
MenuDataItems NetworkStatsEntries;

namespace {

constexpr qint64 kSampleGapMs = 500;
constexpr int kLoadSamples = 3;
// About 130 bits per frame on a 250 kbit/s bus, in percent.
constexpr double kBitsPerFrame = 130;
// One percent of 250000 bits per second is 2500, so 500 frames per second give 500 * 130 / 2500 =
// 26 percent.
constexpr double kBusPercentDivisor = 2500;

// Oldest load first. Each busLoad call adds one entry, so the average spans its latest calls.
QQueue<double> loadList;

// A kernel counter is at most twenty digits and a line end; nothing past this is read.
constexpr qint64 kMaxCounterBytes = 64;

quint64 readCounter(const char *name)
{
    // Said once: the page reads every counter twice a second.
    static Platform::TellOnce told;
    QByteArray text;
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    const QString path = Platform::boardPath(QStringLiteral("/sys/class/net/can0/statistics/") + QLatin1String(name));
    if (!Platform::readFileHead(path, kMaxCounterBytes, text, Platform::Links::Follow, &refusal, &problem)) {
        // The order matters: told.first comes last, so a silent Missing or Failed refusal does not
        // use up the counter's one warning.
        if (refusal != Platform::Refusal::Missing && refusal != Platform::Refusal::Failed
            && told.first(QLatin1String(name)))
            qWarning().noquote() << QStringLiteral("%1 cannot be used (%2)").arg(QLatin1String(name), problem);
        return 0;
    }
    bool ok = false;
    const quint64 value = text.trimmed().toULongLong(&ok);
    // Text that is not a number counts as 0, the same as an unreadable file.
    return ok ? value : 0;
}

// A counter that went backwards (the interface was reset) gives no traffic for that interval.
double rate(quint64 now, quint64 last, double seconds)
{
    // The values are unsigned, so without the comparison a reset would wrap to a huge rate. Going
    // from 1000 to 1500 in 0.5 seconds gives 1000 per second.
    return now >= last ? double(now - last) / seconds : 0.0;
}

QString fixed1(double value)
{
    return QString::number(value, 'f', 1);
}

QSharedPointer<MenuPageDataItem> statLine(const QString &title, std::function<QString()> text)
{
    auto line = QSharedPointer<MenuPageDataItem>::create();
    line->title = title;
    line->valueText = [text = std::move(text)](DataStore *, MenuHandler *, Backend *) {
        updateCanStats();
        return text();
    };
    return line;
}

QString busLoad()
{
    loadList.enqueue((g_canStats.rxPacketsPerSec + g_canStats.txPacketsPerSec) * kBitsPerFrame / kBusPercentDivisor);
    while (loadList.size() > kLoadSamples)
        loadList.dequeue();
    double sum = 0;
    for (const double sample : loadList)
        sum += sample;
    // The entry added above keeps the size at one or more, so the division is valid. Loads of 20,
    // 26 and 29 show as "25.0%".
    return fixed1(sum / loadList.size()) + QLatin1Char('%');
}

} // namespace

void updateCanStats()
{
    CanStats &s = g_canStats;
    const qint64 now = Clock::epochMs();
    if (now - s.lastSampleMs < kSampleGapMs)
        return;
    s.rxPackets = readCounter("rx_packets");
    s.txPackets = readCounter("tx_packets");
    s.rxBytes = readCounter("rx_bytes");
    s.txBytes = readCounter("tx_bytes");
    s.rxErrors = readCounter("rx_errors");
    s.txErrors = readCounter("tx_errors");

    // Uses the time really elapsed, not the nominal gap: 620 ms divides by 0.62.
    const double seconds = (now - s.lastSampleMs) / 1000.0;
    if (seconds > 0) {
        s.rxPacketsPerSec = rate(s.rxPackets, s.lastRxPackets, seconds);
        s.txPacketsPerSec = rate(s.txPackets, s.lastTxPackets, seconds);
        s.rxBytesPerSec = rate(s.rxBytes, s.lastRxBytes, seconds);
        s.txBytesPerSec = rate(s.txBytes, s.lastTxBytes, seconds);
    }
    // The baselines move only after the rates are computed; earlier, every difference would be
    // zero.
    s.lastRxPackets = s.rxPackets;
    s.lastTxPackets = s.txPackets;
    s.lastRxBytes = s.rxBytes;
    s.lastTxBytes = s.txBytes;
    s.lastSampleMs = now;
}

void resetCanStats()
{
    g_canStats = CanStats();
    // Without this, the next averages would still mix in loads from before the reset.
    loadList.clear();
}

void buildCanStatsItems()
{
    // The lambdas capture the global object through this reference, so they stay valid after the
    // return and see later samples and resets.
    const CanStats &s = g_canStats;
    NetworkStatsEntries = {
        statLine(QStringLiteral("Rx Bytes/s"), [&s] { return fixed1(s.rxBytesPerSec); }),
        statLine(QStringLiteral("Tx Bytes/s"), [&s] { return fixed1(s.txBytesPerSec); }),
        statLine(QStringLiteral("Rx Packets/s"), [&s] { return fixed1(s.rxPacketsPerSec); }),
        statLine(QStringLiteral("Tx Packets/s"), [&s] { return fixed1(s.txPacketsPerSec); }),
        statLine(QStringLiteral("Rx Errors"), [&s] { return QString::number(s.rxErrors); }),
        statLine(QStringLiteral("Tx Errors"), [&s] { return QString::number(s.txErrors); }),
        statLine(QStringLiteral("Bus Load"), busLoad),
        EmptyDataItem,
    };
}
