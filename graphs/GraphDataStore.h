#pragma once

#include "Backend.h"
#include "GraphPeriod.h"
#include "PendingSave.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class DataStore;
namespace Platform {
class AtomicFile;
}

// Six averaged histories of every channel (five minutes to a week, 800 samples each), handed to
// graph cells and the web server, saved to graphdata.dat and loaded back at the first network time.
// Lives on the GUI thread; channel updates arrive queued from the CAN thread.
class GraphDataStore : public QObject
{
    Q_OBJECT
public:
    // Channel number to its averaged value over one interval; channels without data are absent.
    // The form handed to tests and tools: the store itself keeps samples packed.
    using Sample = QMap<int, double>;
    // Oldest sample first.
    using History = QList<Sample>;

    static constexpr int cMaxSamples = 800;
    // A sample holds each channel once, and every channel the display records a value for lies
    // below 4096: fixed channels, eight engines of 32 from 2560, load-cell stations at 2816 plus a
    // byte. The processor's channel data carries 16-bit channel numbers, but each one the display
    // does not decode is written as "----", which the store never records.
    static constexpr int cMaxChannels = 4096;
    // The largest file the display can write: every history full, every sample holding every channel.
    static constexpr qint64 cMaxFileBytes = 1 + 8 + 6 * 4 + 6 * qint64(cMaxSamples) * (4 + qint64(cMaxChannels) * 12);
    static inline const QString cFileName = QStringLiteral("graphdata.dat");
    static inline const QString cTempFileName = QStringLiteral("graphdata.dat.tmp");

    explicit GraphDataStore(DataStore *store, QObject *parent = nullptr);

    // The history points of a channel in one period (the five-minute history for any other value).
    virtual QList<QPointF> getGraph(GraphPeriod period, int channel);

public slots:
    virtual void handleData(const Backend::CellData &data);
    virtual void checkForGraph(const QList<Backend::Cell> &cells);
    virtual void checkForGraph(const Backend::Cell &cell);
    // Replaces the histories by the saved ones, once per run at the first network time.
    virtual void loadOldData(qlonglong epoch);

signals:
    void dataForGraph(int channel, int period, QList<QVariantMap> data);

public:
    // Closes one sample of the history of `period`; any other value does nothing.
    void handleTimer(GraphPeriod period);
    // Writes every history to graphdata.dat through a synced temporary file, on a thread of its
    // own: the histories as they are now are handed to it, so the GUI thread never waits on
    // storage. A save that fails is told once and made again (with the latest histories) until it
    // lands.
    void saveData();
    // The save of the week tick. None before the stored histories were loaded: it would carry no
    // network time, and the next load would empty everything.
    void saveLoadedData();
    // The save of an orderly end: the histories as they are (once loaded), with any save still
    // waiting, made on the calling thread. True when they are on file; else the event log names
    // them.
    bool flushSaves();

    // A copy of one history in map form.
    History history(GraphPeriod period) const;
    // Tests shorten the sample timers (the week timer also paces the saves).
    void setTimerInterval(GraphPeriod period, int ms);
    int timerInterval(GraphPeriod period) const;
    bool hasLoaded() const { return loadDone; }

    // One channel's value in a sample: 12 bytes, as in the file. The value is kept as bytes and
    // copied out, because in an array of 12-byte entries every second one would sit off its 8-byte
    // boundary.
    struct Entry
    {
        Entry() = default;
        Entry(qint32 c, double v) : channel(c) { std::memcpy(valueBytes, &v, sizeof v); }
        double value() const
        {
            double v;
            std::memcpy(&v, valueBytes, sizeof v);
            return v;
        }

        qint32 channel = 0;
        unsigned char valueBytes[sizeof(double)] = {};
    };
    static_assert(sizeof(Entry) == 12 && alignof(Entry) == 4, "samples stay 12 bytes an entry");
    // Ascending channels, each once; sized exactly to its entries.
    using PackedSample = std::vector<Entry>;
    // Oldest sample first.
    using PackedHistory = std::deque<PackedSample>;

private:
    struct Track
    {
        PackedHistory history;
        QTimer timer;
    };

    static int trackIndex(GraphPeriod period);
    const PackedHistory &packedHistory(GraphPeriod period) const;
    static PackedSample formSample(const QMap<int, double> &sum, const QMap<int, double> &count);
    static void appendSample(PackedHistory &history, PackedSample sample);
    // The histories and the network time one save writes.
    struct Snapshot
    {
        qint64 epoch = 0;
        std::array<PackedHistory, 6> histories;
    };
    static bool writeFile(Platform::AtomicFile &out, const Snapshot &snapshot, QString &failure);
    // On the saving thread: writes the latest histories handed over.
    void writeSnapshot();
    // Empties or fills each history for the time between the save and now.
    void bridgeGap(qint64 saveTime, qint64 now);
    // A file no history could have written is not read: it is kept aside and the histories start empty.
    void refuseFile(qint64 size);
    void resendActivePage();

    DataStore *dataStore;
    // The live sums of the sample being formed, per channel: every value the network brings is added
    // on the GUI thread, so one lookup each; ordered only when the sample is formed.
    struct LiveSum
    {
        double sum = 0;
        double count = 0;
    };
    QHash<int, LiveSum> liveSums;
    QSet<int> excludedChannels;
    std::array<Track, 6> tracks;
    bool loadDone = false;
    // The histories the next save is to write; cleared once they are on file.
    std::mutex snapshotMutex;
    std::shared_ptr<const Snapshot> snapshot;
    // Last: its thread ends before the rest goes.
    PendingSave fileSave{[this] { writeSnapshot(); }};
};
