#include "GraphDataStore.h"

#include "BoardFile.h"
#include "DataStore.h"
#include "Platform.h"
#include "StoredFile.h"
#include "TellOnce.h"

#include <QDataStream>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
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

const GraphDataStore::Entry *entryOf(const GraphDataStore::PackedSample &sample, int channel)
{
    const auto it = std::lower_bound(sample.cbegin(), sample.cend(), channel,
                                     [](const GraphDataStore::Entry &e, int c) { return e.channel < c; });
    return it != sample.cend() && it->channel == channel ? &*it : nullptr;
}

template <typename Emit>
void walkPoints(const GraphDataStore::PackedHistory &history, int channel, Emit emitPoint)
{
    const qsizetype n = qsizetype(history.size());
    qsizetype k = 0;
    for (const auto &sample : history) {
        emitPoint(GraphDataStore::cMaxSamples - n + k, entryOf(sample, channel));
        ++k;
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
        // The week's tick also saves the file: tests of the saves on the built display shorten it.
        timer.setInterval(period == GraphPeriod::WEEK ? Platform::graphSaveMs() : cPeriods[i].intervalMs);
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

const GraphDataStore::PackedHistory &GraphDataStore::packedHistory(GraphPeriod period) const
{
    const int i = trackIndex(period);
    return tracks[i < 0 ? 0 : i].history;
}

GraphDataStore::History GraphDataStore::history(GraphPeriod period) const
{
    History out;
    for (const PackedSample &packed : packedHistory(period)) {
        Sample sample;
        for (const Entry &e : packed)
            sample.insert(sample.cend(), e.channel, e.value());
        out.append(sample);
    }
    return out;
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
    const PackedHistory &h = packedHistory(period);
    points.reserve(qsizetype(h.size()));
    walkPoints(h, channel, [&](qsizetype x, const Entry *e) {
        points.append(QPointF(double(x), e ? e->value() : std::numeric_limits<double>::quiet_NaN()));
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
    LiveSum &live = liveSums[c];
    if (angleRange(c) != 0) {
        const double r = v * cDegToRad;
        live.sum += std::sin(r);
        live.count += std::cos(r);
    } else {
        live.sum += v;
        live.count += 1.0;
    }
}

GraphDataStore::PackedSample GraphDataStore::formSample(const QMap<int, double> &sum, const QMap<int, double> &count)
{
    PackedSample sample;
    sample.reserve(std::size_t(sum.size()));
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
        sample.emplace_back(c, value);
    }
    return sample;
}

void GraphDataStore::appendSample(PackedHistory &history, PackedSample sample)
{
    history.push_back(std::move(sample));
    if (history.size() > std::size_t(cMaxSamples))
        history.pop_front();
}

void GraphDataStore::handleTimer(GraphPeriod period)
{
    const int i = trackIndex(period);
    if (i < 0)
        return;
    if (i == 0) {
        QMap<int, double> sum;
        QMap<int, double> count;
        for (auto it = liveSums.cbegin(); it != liveSums.cend(); ++it) {
            sum.insert(it.key(), it->sum);
            count.insert(it.key(), it->count);
        }
        appendSample(tracks[0].history, formSample(sum, count));
        liveSums.clear();
        return;
    }
    const PackedHistory &source = tracks[i - 1].history;
    QMap<int, double> sum;
    QMap<int, double> count;
    const std::size_t used = std::min<std::size_t>(source.size(), std::size_t(cPeriods[i].sourceCount));
    for (auto sample = source.cend() - std::ptrdiff_t(used); sample != source.cend(); ++sample) {
        for (const Entry &e : *sample) {
            const int c = e.channel;
            const double v = e.value();
            if (angleRange(c) != 0) {
                const double r = v * cDegToRad;
                sum[c] += std::sin(r);
                count[c] += std::cos(r);
            } else {
                sum[c] += v;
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
    const PackedHistory &h = packedHistory(cell.graphPeriod);
    data.reserve(qsizetype(h.size()));
    walkPoints(h, channel, [&](qsizetype x, const Entry *e) {
        QVariantMap point;
        point.insert(QStringLiteral("x"), qlonglong(x));
        point.insert(QStringLiteral("y"), e ? QVariant(e->value()) : QVariant(std::numeric_limits<float>::quiet_NaN()));
        data.append(point);
    });
    emit dataForGraph(channel, int(cell.graphPeriod), data);
}

// The file: reset flag (qint8), save time (qint64), then six histories, each a quint32 count of
// samples, each sample a quint32 count of entries (qint32 channel, double value), big-endian: the
// bytes of a Qt data stream, put together by hand a buffer at a time.
namespace {

constexpr qint64 cChunk = 1 << 16;
constexpr qint64 cEntryBytes = 12;

void putEntry(char *to, const GraphDataStore::Entry &e)
{
    qToBigEndian(e.channel, to);
    quint64 bits;
    std::memcpy(&bits, e.valueBytes, 8);
    qToBigEndian(bits, to + 4);
}

GraphDataStore::Entry takeEntry(const char *from)
{
    GraphDataStore::Entry e;
    e.channel = qFromBigEndian<qint32>(from);
    const quint64 bits = qFromBigEndian<quint64>(from + 4);
    std::memcpy(e.valueBytes, &bits, 8);
    return e;
}

// Gathers the bytes of the file and hands them to it a chunk at a time.
class ChunkWriter
{
public:
    explicit ChunkWriter(QFile &file) : file(file) { buffer.reserve(cChunk + cEntryBytes); }
    // Room for `n` more bytes (at most one entry) at the end of the buffer.
    char *room(qint64 n)
    {
        if (qint64(buffer.size()) + n > cChunk)
            flush();
        const std::size_t at = buffer.size();
        buffer.resize(at + std::size_t(n));
        return buffer.data() + at;
    }
    void u32(quint32 v) { qToBigEndian(v, room(4)); }
    bool flush()
    {
        if (!buffer.empty() && file.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
            failed = true;
        buffer.clear();
        return !failed;
    }

private:
    QFile &file;
    std::vector<char> buffer;
    bool failed = false;
};

} // namespace

bool GraphDataStore::writeFile(Platform::AtomicFile &out, const Snapshot &snapshot, QString &failure)
{
    QFile file;
    if (!out.open()
        || !file.open(out.handle(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        failure = QStringLiteral("Failed to open temp graph data file for writing");
        return false;
    }
    ChunkWriter chunks(file);
    *chunks.room(1) = 0;
    qToBigEndian(snapshot.epoch, chunks.room(8));
    for (const PackedHistory &history : snapshot.histories) {
        chunks.u32(quint32(history.size()));
        for (const PackedSample &sample : history) {
            chunks.u32(quint32(sample.size()));
            for (const Entry &e : sample)
                putEntry(chunks.room(cEntryBytes), e);
        }
    }
    const bool written = chunks.flush() && file.error() == QFileDevice::NoError;
    file.close();
    if (!written) {
        failure = QStringLiteral("Failed to write temp graph data file");
        out.cancel();
    }
    return written;
}

namespace {

// Each kind of failure is told once until a save lands.
Platform::TellOnce g_toldFailures;

} // namespace

void GraphDataStore::saveData()
{
    auto taken = std::make_shared<Snapshot>();
    taken->epoch = dataStore ? dataStore->GetTimestampEpoch() : 0;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        taken->histories[i] = tracks[i].history;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        snapshot = std::move(taken);
    }
    fileSave.request();
}

void GraphDataStore::writeSnapshot()
{
    std::shared_ptr<const Snapshot> taken;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        taken = snapshot;
    }
    if (!taken)
        return;
    // Written and renamed beneath the board folder: no link at either name is written through.
    Platform::AtomicFile out(cFileName, cTempFileName, Platform::Links::Refuse);
    QString failure;
    if (writeFile(out, *taken, failure)) {
        // The rename replaces the stored file in one step: a power cut leaves the old file or the new one.
        QString problem;
        switch (out.commit(&problem)) {
        case Platform::AtomicFile::Committed::Done: break;
        case Platform::AtomicFile::Committed::NotWritten: failure = QStringLiteral("Failed to write temp graph data file"); break;
        case Platform::AtomicFile::Committed::NotRenamed:
            failure = QStringLiteral("Failed to rename temp file to final destination");
            break;
        case Platform::AtomicFile::Committed::NotDurable:
            failure = QStringLiteral("Could not save graphdata.dat: %1").arg(problem);
            break;
        }
    }
    if (!failure.isEmpty()) {
        if (g_toldFailures.first(failure.section(QLatin1Char(':'), 0, 0)))
            qWarning().noquote() << failure;
        fileSave.retry();
        return;
    }
    g_toldFailures.forgetAll();
    std::lock_guard<std::mutex> lock(snapshotMutex);
    if (snapshot == taken)
        snapshot.reset();
}

void GraphDataStore::saveLoadedData()
{
    if (loadDone)
        saveData();
}

bool GraphDataStore::flushSaves()
{
    saveLoadedData();
    fileSave.flush();
    std::lock_guard<std::mutex> lock(snapshotMutex);
    if (!snapshot)
        return true;
    qWarning("Could not save the graph histories of graphdata.dat");
    return false;
}

namespace {

// Reads the file front to back through one buffer of fixed size, so a load holds little more than
// the histories it builds, whatever the file's size.
class ChunkReader
{
public:
    explicit ChunkReader(QFile &file) : file(file), buffer(std::size_t(cChunk)) {}
    // The next `n` bytes (at most a chunk), or null where the file ends before them.
    const char *take(qint64 n)
    {
        if (end - at < n) {
            std::memmove(buffer.data(), buffer.data() + at, std::size_t(end - at));
            end -= at;
            at = 0;
            while (end < n) {
                const qint64 got = file.read(buffer.data() + end, cChunk - end);
                if (got <= 0)
                    return nullptr;
                end += got;
            }
        }
        const char *from = buffer.data() + at;
        at += n;
        return from;
    }
    bool u32(quint32 &v)
    {
        const char *from = take(4);
        if (from)
            v = qFromBigEndian<quint32>(from);
        return from != nullptr;
    }
    // True when nothing follows what was taken.
    bool atEnd() { return at == end && file.read(buffer.data(), 1) <= 0; }

private:
    QFile &file;
    std::vector<char> buffer;
    qint64 at = 0;
    qint64 end = 0;
};

// Reads the entries of one sample. A file the display wrote holds them in ascending order; any
// other order reads as a map would take it: sorted, the last of a repeated channel kept.
bool readSample(ChunkReader &in, quint32 m, GraphDataStore::PackedSample &sample)
{
    sample.reserve(m);
    bool ascending = true;
    for (quint32 done = 0; done < m;) {
        const quint32 batch = std::min<quint32>(m - done, quint32(cChunk / cEntryBytes));
        const char *from = in.take(qint64(batch) * cEntryBytes);
        if (!from)
            return false;
        for (quint32 e = 0; e < batch; ++e, from += cEntryBytes) {
            const GraphDataStore::Entry entry = takeEntry(from);
            if (!sample.empty() && sample.back().channel >= entry.channel)
                ascending = false;
            sample.push_back(entry);
        }
        done += batch;
    }
    if (!ascending) {
        auto byChannel = [](const GraphDataStore::Entry &a, const GraphDataStore::Entry &b) {
            return a.channel < b.channel;
        };
        std::stable_sort(sample.begin(), sample.end(), byChannel);
        // Of each run of one channel, the last read stays.
        auto out = sample.begin();
        for (auto it = sample.begin(); it != sample.end(); ++it) {
            if (std::next(it) != sample.end() && std::next(it)->channel == it->channel)
                continue;
            *out++ = *it;
        }
        sample.erase(out, sample.end());
        sample.shrink_to_fit();
    }
    return true;
}

// Reads one history; the reason it cannot when the file ends early or is damaged (the history is
// then empty), else an empty text.
QString readHistory(ChunkReader &in, GraphDataStore::PackedHistory &history)
{
    history.clear();
    quint32 n = 0;
    if (!in.u32(n))
        return QStringLiteral("it ends early");
    if (n > quint32(GraphDataStore::cMaxSamples))
        return QStringLiteral("a history of %1 samples").arg(n);
    for (quint32 k = 0; k < n; ++k) {
        quint32 m = 0;
        QString problem;
        if (!in.u32(m))
            problem = QStringLiteral("it ends early");
        else if (m > quint32(GraphDataStore::cMaxChannels))
            problem = QStringLiteral("a sample of %1 entries").arg(m);
        else {
            history.emplace_back();
            if (!readSample(in, m, history.back()))
                problem = QStringLiteral("it ends early");
        }
        if (!problem.isEmpty()) {
            history.clear();
            return problem;
        }
    }
    return QString();
}

} // namespace

void GraphDataStore::loadOldData(qlonglong epoch)
{
    loadDone = true;
    QFile file;
    // Anything but a regular file of the board folder (a pipe would block the GUI thread at open)
    // reads as no file.
    if (!Platform::openRegularFile(file, cFileName, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qWarning("Failed to open graph data file for reading");
        return;
    }
    if (const qint64 size = file.size(); size > cMaxFileBytes) {
        file.close();
        refuseFile(size);
        return;
    }
    ChunkReader in(file);
    qint8 reset = 0;
    qint64 saveTime = 0;
    QString problem;
    if (const char *from = in.take(1))
        reset = qint8(*from);
    else
        problem = QStringLiteral("it ends early");
    if (const char *from = problem.isEmpty() ? in.take(8) : nullptr)
        saveTime = qFromBigEndian<qint64>(from);
    else
        problem = QStringLiteral("it ends early");
    // Each history is replaced as it is read: the old and the new never take memory together.
    for (Track &track : tracks) {
        if (problem.isEmpty())
            problem = readHistory(in, track.history);
        else
            track.history.clear();
    }
    if (problem.isEmpty() && !in.atEnd())
        problem = QStringLiteral("bytes after the last history");
    file.close();
    // Kept for a look: the next save would replace it. What was read whole before the damage stays.
    if (!problem.isEmpty())
        StoredFile::keepContentAside(cFileName, problem);

    if (reset != 0) {
        for (Track &track : tracks)
            track.history.clear();
        return;
    }
    bridgeGap(saveTime, epoch);
    resendActivePage();
}

void GraphDataStore::refuseFile(qint64 size)
{
    StoredFile::keepContentAside(cFileName, QStringLiteral("larger than any history file (%1 bytes)").arg(size));
    for (Track &track : tracks)
        track.history.clear();
    resendActivePage();
}

void GraphDataStore::resendActivePage()
{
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
        PackedHistory &h = tracks[i].history;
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
            h.emplace_back();
        if (h.size() > std::size_t(cMaxSamples))
            h.erase(h.begin(), h.end() - cMaxSamples);
    }
}
