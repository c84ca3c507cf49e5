#include "GraphDataStore.h"

#include "DataStore.h"
#include "StoredFile.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

struct PeriodInfo
{
    GraphPeriod period;
    int intervalMs;  // period / 800
    int sourceCount; // samples of the next shorter history averaged into one (0: the live sums)
};

constexpr std::array<PeriodInfo, 6> cPeriods{{
    {GraphPeriod::FIVE_MIN, 375, 0},
    {GraphPeriod::FIFTEEN_MIN, 1125, 3},
    {GraphPeriod::HOUR, 4500, 4},
    {GraphPeriod::HALF_DAY, 54000, 12},
    {GraphPeriod::DAY, 108000, 2},
    {GraphPeriod::WEEK, 756000, 7},
}};

// Averaged as directions: 180 keeps them in -180..180, 360 in 0..360; 0 for plain channels.
int angleRange(int channel)
{
    switch (channel) {
    case 81: case 82: case 83: case 89: case 90: case 11: case 52: case 155: case 158:
        return 180;
    case 73: case 74: case 105: case 109: case 132:
        return 360;
    default:
        return 0;
    }
}

constexpr double cDegToRad = M_PI / 180.0;

template <typename Emit>
void walkPoints(const GraphDataStore::History &history, int channel, Emit emitPoint)
{
    const qsizetype n = history.size();
    for (qsizetype k = 0; k < n; ++k) {
        const auto &sample = history.at(k);
        const auto it = sample.constFind(channel);
        emitPoint(GraphDataStore::cMaxSamples - n + k, it == sample.cend() ? nullptr : &it.value());
    }
}

} // namespace

GraphDataStore::GraphDataStore(DataStore *store, QObject *parent)
    : QObject(parent), dataStore(store),
      excludedChannels{117, 118, 129, 205, 207, 220, 221, 251, 252, 256}
{
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        QTimer &timer = tracks[i].timer;
        const GraphPeriod period = cPeriods[i].period;
        timer.setInterval(cPeriods[i].intervalMs);
        connect(&timer, &QTimer::timeout, this, [this, period] { handleTimer(period); });
    }
    // After the week sample is appended, so each save holds it.
    connect(&tracks.back().timer, &QTimer::timeout, this, &GraphDataStore::saveLoadedData);
    for (Track &track : tracks)
        track.timer.start();
}

int GraphDataStore::trackIndex(GraphPeriod period)
{
    for (std::size_t i = 0; i < cPeriods.size(); ++i) {
        if (cPeriods[i].period == period)
            return int(i);
    }
    return -1;
}

const GraphDataStore::History &GraphDataStore::history(GraphPeriod period) const
{
    const int i = trackIndex(period);
    return tracks[i < 0 ? 0 : i].history;
}

void GraphDataStore::setTimerInterval(GraphPeriod period, int ms)
{
    const int i = trackIndex(period);
    if (i >= 0)
        tracks[i].timer.setInterval(ms);
}

int GraphDataStore::timerInterval(GraphPeriod period) const
{
    const int i = trackIndex(period);
    return i < 0 ? -1 : tracks[i].timer.interval();
}

QList<QPointF> GraphDataStore::getGraph(GraphPeriod period, int channel)
{
    QList<QPointF> points;
    const History &h = history(period);
    points.reserve(h.size());
    walkPoints(h, channel, [&](qsizetype x, const double *y) {
        points.append(QPointF(double(x), y ? *y : std::numeric_limits<double>::quiet_NaN()));
    });
    return points;
}

void GraphDataStore::handleData(const Backend::CellData &data)
{
    const double v = data.dataVal;
    if (!(v < 65535.0))
        return;
    if (data.dataString == QLatin1String("----"))
        return;
    const int c = data.channel;
    if (excludedChannels.contains(c))
        return;
    if (angleRange(c) != 0) {
        const double r = v * cDegToRad;
        sums[c] += std::sin(r);
        counts[c] += std::cos(r);
    } else {
        sums[c] += v;
        counts[c] += 1.0;
    }
}

GraphDataStore::Sample GraphDataStore::formSample(const QMap<int, double> &sum, const QMap<int, double> &count)
{
    Sample sample;
    for (auto it = sum.cbegin(); it != sum.cend(); ++it) {
        const int c = it.key();
        const double s = it.value();
        const double n = count.value(c, 1.0);
        double value;
        const int range = angleRange(c);
        if (range != 0) {
            double m = std::atan2(s, n) / cDegToRad;
            if (std::hypot(s, n) < 1e-12)
                m = 0;
            value = range == 180 ? std::fmod(m + 180.0, 360.0) - 180.0 : std::fmod(m + 360.0, 360.0);
        } else {
            value = s / n;
        }
        // Keys arrive in ascending order: each insert lands at the end.
        sample.insert(sample.cend(), c, value);
    }
    return sample;
}

void GraphDataStore::appendSample(History &history, Sample sample)
{
    history.append(std::move(sample));
    if (history.size() > cMaxSamples)
        history.removeFirst();
}

void GraphDataStore::handleTimer(GraphPeriod period)
{
    const int i = trackIndex(period);
    if (i < 0)
        return;
    if (i == 0) {
        appendSample(tracks[0].history, formSample(sums, counts));
        sums.clear();
        counts.clear();
        return;
    }
    const History &source = tracks[i - 1].history;
    QMap<int, double> sum;
    QMap<int, double> count;
    for (qsizetype k = std::max<qsizetype>(0, source.size() - cPeriods[i].sourceCount); k < source.size(); ++k) {
        const Sample &sample = source.at(k);
        for (auto it = sample.cbegin(); it != sample.cend(); ++it) {
            const int c = it.key();
            if (angleRange(c) != 0) {
                const double r = it.value() * cDegToRad;
                sum[c] += std::sin(r);
                count[c] += std::cos(r);
            } else {
                sum[c] += it.value();
                count[c] += 1.0;
            }
        }
    }
    appendSample(tracks[i].history, formSample(sum, count));
}

void GraphDataStore::checkForGraph(const QList<Backend::Cell> &cells)
{
    for (const Backend::Cell &cell : cells)
        checkForGraph(cell);
}

void GraphDataStore::checkForGraph(const Backend::Cell &cell)
{
    // A graph cell without a channel has no history to show.
    if (cell.type != Backend::GRAPH || cell.channel.isEmpty())
        return;
    const int channel = cell.channel.first().toInt();
    QList<QVariantMap> data;
    const History &h = history(cell.graphPeriod);
    data.reserve(h.size());
    walkPoints(h, channel, [&](qsizetype x, const double *y) {
        QVariantMap point;
        point.insert(QStringLiteral("x"), qlonglong(x));
        point.insert(QStringLiteral("y"), y ? QVariant(*y) : QVariant(std::numeric_limits<float>::quiet_NaN()));
        data.append(point);
    });
    emit dataForGraph(channel, int(cell.graphPeriod), data);
}

// The file: reset flag (qint8), save time (qint64), then six histories, each a quint32 count of
// samples, each sample a quint32 count of entries (qint32 channel, double value), big-endian.
// Written field by field: the container operators would allocate a damaged count before reading it.
bool GraphDataStore::writeFile(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("Failed to open temp graph data file for writing");
        return false;
    }
    QDataStream out(&file);
    out << qint8(0) << qint64(dataStore ? dataStore->GetTimestampEpoch() : 0);
    for (const Track &track : tracks) {
        out << quint32(track.history.size());
        for (const Sample &sample : track.history) {
            out << quint32(sample.size());
            for (auto it = sample.cbegin(); it != sample.cend(); ++it)
                out << qint32(it.key()) << it.value();
        }
    }
    bool written = out.status() == QDataStream::Ok && file.flush();
    // fsync reports a late write error (a full disk, a failing card) that the flush could not see.
    if (written && ::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        written = false;
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    if (!written) {
        qWarning("Failed to write temp graph data file");
        QFile::remove(name);
    }
    return written;
}

void GraphDataStore::saveData()
{
    if (!writeFile(cTempFileName))
        return;
    // rename replaces the stored file in one step: a power cut leaves the old file or the new one.
    if (std::rename(QFile::encodeName(cTempFileName).constData(), QFile::encodeName(cFileName).constData()) != 0)
        qWarning("Failed to rename temp file to final destination");
}

void GraphDataStore::saveLoadedData()
{
    if (loadDone)
        saveData();
}

namespace {

// Reads one history; false when the file ends early or is damaged (the history is then empty).
bool readHistory(QDataStream &in, qint64 fileSize, GraphDataStore::History &history)
{
    history.clear();
    auto remaining = [&] { return fileSize - in.device()->pos(); };
    quint32 n = 0;
    in >> n;
    // Each sample takes at least 4 bytes: a count the rest of the file cannot hold is damage.
    if (in.status() != QDataStream::Ok || n > quint32(GraphDataStore::cMaxSamples) || qint64(n) * 4 > remaining())
        return false;
    history.reserve(n);
    for (quint32 k = 0; k < n; ++k) {
        quint32 m = 0;
        in >> m;
        if (in.status() != QDataStream::Ok || m > quint32(GraphDataStore::cMaxChannels) || qint64(m) * 12 > remaining()) {
            history.clear();
            return false;
        }
        GraphDataStore::Sample sample;
        for (quint32 e = 0; e < m; ++e) {
            qint32 channel = 0;
            double value = 0;
            in >> channel >> value;
            // Ascending channels land at the end; any other order still inserts correctly.
            sample.insert(sample.cend(), channel, value);
        }
        if (in.status() != QDataStream::Ok) {
            history.clear();
            return false;
        }
        history.append(std::move(sample));
    }
    return true;
}

} // namespace

void GraphDataStore::loadOldData(qlonglong epoch)
{
    loadDone = true;
    const QFileInfo info(cFileName);
    if (info.isFile() && info.size() > cMaxFileBytes) {
        refuseFile(info.size());
        return;
    }
    QFile file(cFileName);
    // Anything but a regular file (a pipe would block the GUI thread at open) reads as no file.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        qWarning("Failed to open graph data file for reading");
        return;
    }
    // One read: parsing from memory is several times faster than through the file's buffering. A
    // read reserves what it asks for up front: ask for what the file holds, one byte more to see
    // it grow past the largest size.
    const QByteArray bytes = file.read(info.size() + 1);
    file.close();
    if (bytes.size() > cMaxFileBytes) {
        refuseFile(bytes.size());
        return;
    }
    const qint64 fileSize = bytes.size();
    QDataStream in(bytes);
    qint8 reset = 0;
    qint64 saveTime = 0;
    in >> reset;
    if (in.status() != QDataStream::Ok)
        reset = 0;
    in >> saveTime;
    if (in.status() != QDataStream::Ok)
        saveTime = 0;
    bool intact = in.status() == QDataStream::Ok;
    for (Track &track : tracks) {
        if (intact)
            intact = readHistory(in, fileSize, track.history);
        else
            track.history.clear();
    }

    if (reset != 0) {
        for (Track &track : tracks)
            track.history.clear();
        return;
    }
    bridgeGap(saveTime, epoch);
    if (dataStore)
        checkForGraph(dataStore->GetCellDefinitions(dataStore->GetActivePage(false)));
}

void GraphDataStore::refuseFile(qint64 size)
{
    StoredFile::keepAside(cFileName, QStringLiteral("larger than any history file (%1 bytes)").arg(size));
    for (Track &track : tracks)
        track.history.clear();
    if (dataStore)
        checkForGraph(dataStore->GetCellDefinitions(dataStore->GetActivePage(false)));
}

void GraphDataStore::bridgeGap(qint64 saveTime, qint64 now)
{
    qint64 gap = 0;
    // A save time at either end of the range: the minimum is a gap beyond every period, the
    // maximum lies in the future and changes nothing.
    const bool overflow = __builtin_sub_overflow(now, saveTime, &gap);
    if (overflow)
        gap = saveTime < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        History &h = tracks[i].history;
        const qint64 periodMs = qint64(cPeriods[i].period) * 1000;
        const qint64 interval = cPeriods[i].intervalMs;
        if (gap > periodMs - 1) {
            h.clear();
            continue;
        }
        // Empty samples at save time + interval / 2, then every interval, while earlier than now.
        const qint64 first = interval / 2;
        if (gap <= first)
            continue;
        const qint64 count = std::min<qint64>((gap - first - 1) / interval + 1, cMaxSamples);
        for (qint64 k = 0; k < count; ++k)
            h.append(Sample());
        if (h.size() > cMaxSamples)
            h.remove(0, h.size() - cMaxSamples);
    }
}
