// Every file whose saves are coalesced follows one rule: the first save of an interval leads, the
// changes behind it wait for the interval and go together, and a flood makes at most one save an
// interval. Each change comes from another thread, as the network's do (the document's come from
// the store's thread in the display: its saves are made by a saving thread all the same).
#include "DataFiles.h"
#include "DataStoreFixture.h"
#include "Database.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "StorageFault.h"
#include "StoredFile.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>

namespace {

struct CoalescedFile
{
    const char *file;
    PendingSave &(*pending)(InspectableStore &store, Database &db);
    // Makes change number i (from 1), on the thread that calls it.
    void (*change)(InspectableStore &store, Database &db, int i);
    // Whether the file holds change number i.
    bool (*holds)(const QByteArray &content, int i);
};

QJsonObject member(const QByteArray &content, const char *name)
{
    return QJsonDocument::fromJson(content).object().value(QLatin1String(name)).toObject();
}

const CoalescedFile cFiles[] = {
    {"config.json", [](InspectableStore &s, Database &) -> PendingSave & { return s.configSave; },
     [](InspectableStore &s, Database &, int i) { s.SetContextSwitchingTimeToDisplayTimer(i); },
     [](const QByteArray &content, int i) {
         return member(content, "contextswitching").value(QStringLiteral("timetodisplaytimer")).toInt(-1) == i;
     }},
    {"config.ini", [](InspectableStore &s, Database &) -> PendingSave & { return s.settingsSave; },
     [](InspectableStore &s, Database &, int i) { s.SetTimerValue(ushort(i)); },
     [](const QByteArray &, int i) {
         const QSettings saved(DataFiles::cSettings, QSettings::IniFormat);
         return saved.value(Settings::cTimerValue).toInt() == int(ushort(i));
     }},
    {"headings.json", [](InspectableStore &s, Database &) -> PendingSave & { return s.headingsSave; },
     [](InspectableStore &s, Database &, int i) {
         s.SetChannelTitle(65, QStringLiteral("Title %1").arg(i));
         s.SaveChannels(DataFiles::cChannels);
     },
     [](const QByteArray &content, int i) {
         return member(content, "channels").value(QStringLiteral("65")).toString() == QStringLiteral("Title %1").arg(i);
     }},
    {"user_channel_formats.json", [](InspectableStore &s, Database &) -> PendingSave & { return s.formatsSave; },
     [](InspectableStore &s, Database &, int i) {
         s.SetUserChannelPrecisionPlaces(317, i % 4);
         s.SaveUserChannelFormats(DataFiles::cUserChannelFormats);
     },
     [](const QByteArray &content, int i) {
         const QJsonObject entry = QJsonDocument::fromJson(content).object().value(QStringLiteral("317")).toObject();
         const QJsonValue precision = entry.value(QStringLiteral("precision"));
         return !precision.isUndefined() && precision.toInt() == i % 4;
     }},
    {"database.json", [](InspectableStore &, Database &db) -> PendingSave & { return db.pendingSave(); },
     [](InspectableStore &, Database &db, int i) {
         db.WriteSectionAndKey(QStringLiteral("cansource"), QStringLiteral("Wind"), QString::number(i));
     },
     [](const QByteArray &content, int i) {
         return member(content, "cansource").value(QStringLiteral("Wind")).toString() == QString::number(i);
     }},
};

const char *fileName(const CoalescedFile &f)
{
    return f.file;
}

class CoalescedSaveTest : public DataStoreTest
{
protected:
    void SetUp() override
    {
        DataStoreTest::SetUp();
        store = makeStore();
        db = std::make_unique<Database>();
    }
    void TearDown() override
    {
        db.reset();
        store.reset();
        DataStoreTest::TearDown();
    }
    void changeOnAnotherThread(const CoalescedFile &f, int i)
    {
        std::thread([&] { f.change(*store, *db, i); }).join();
    }
    bool onFile(const CoalescedFile &f, int i) const
    {
        return f.holds(readWorkFile(QLatin1String(f.file)), i);
    }
    // The file's saving, at the interval the test gives it.
    PendingSave &pendingOf(const CoalescedFile &f, int intervalMs)
    {
        PendingSave &pending = f.pending(*store, *db);
        pending.setInterval(intervalMs);
        return pending;
    }
    // A file is in place a moment before its save is counted: the save under way ends first.
    static void settle(PendingSave &pending) { pending.flush(); }
    quint64 saves(const CoalescedFile &f) const { return StoredFile::writeCount(workFile(QLatin1String(f.file))); }

    std::unique_ptr<InspectableStore> store;
    std::unique_ptr<Database> db;
};

// A lone change, made after a quiet interval, is on file within moments: no settle holds it in
// memory, where a power cut would lose it. The quickest of a few tries is taken, so a busy moment
// of the machine does not count; a settle of a quarter second would show in every try.
TEST_F(CoalescedSaveTest, ALoneChangeIsOnFileAtOnce)
{
    constexpr int cIntervalMs = 50;
    constexpr qint64 cMomentsMs = 200;
    for (const CoalescedFile &f : cFiles) {
        SCOPED_TRACE(fileName(f));
        pendingOf(f, cIntervalMs);
        qint64 quickest = std::numeric_limits<qint64>::max();
        QElapsedTimer sinceSave;
        sinceSave.start();
        for (int i = 1; i <= 5; ++i) {
            ASSERT_TRUE(waitUntil([&] { return sinceSave.elapsed() > 2 * cIntervalMs; }));
            QElapsedTimer latency;
            latency.start();
            changeOnAnotherThread(f, i);
            ASSERT_TRUE(waitUntil([&] { return onFile(f, i); }, 30000))
                << readWorkFile(QLatin1String(f.file)).toStdString();
            quickest = std::min(quickest, latency.elapsed());
            sinceSave.restart();
        }
        EXPECT_LT(quickest, cMomentsMs);
    }
}

// The changes that follow the leading save within the interval wait for it, and go to the file in
// one save when it ends.
TEST_F(CoalescedSaveTest, ChangesBehindTheLeadingSaveWaitForTheIntervalAndGoTogether)
{
    constexpr int cIntervalMs = 2000;
    for (const CoalescedFile &f : cFiles) {
        SCOPED_TRACE(fileName(f));
        PendingSave &pending = pendingOf(f, cIntervalMs);
        // A quiet interval first (start-up may have saved): the next change leads.
        quint64 before = saves(f);
        QElapsedTimer quiet;
        quiet.start();
        ASSERT_TRUE(waitUntil([&] {
            if (saves(f) != before || pending.pending()) {
                before = saves(f);
                quiet.restart();
            }
            return quiet.elapsed() > cIntervalMs;
        }));
        changeOnAnotherThread(f, 1);
        ASSERT_TRUE(waitUntil([&] { return onFile(f, 1) && saves(f) == before + 1; }, 30000));
        changeOnAnotherThread(f, 2);
        changeOnAnotherThread(f, 3);
        EXPECT_TRUE(pending.pending());
        EXPECT_TRUE(onFile(f, 1));
        EXPECT_EQ(saves(f), before + 1);

        pending.setInterval(0);
        ASSERT_TRUE(waitUntil([&] { return onFile(f, 3) && !pending.pending(); }, 30000));
        settle(pending);
        EXPECT_EQ(saves(f), before + 2);
    }
}

// However fast the changes come, and whatever the thread, the file is written at most once an
// interval besides the leading save, and the last change reaches it.
TEST_F(CoalescedSaveTest, AFloodMakesAtMostOneSaveAnInterval)
{
    constexpr int cIntervalMs = 100;
    for (const CoalescedFile &f : cFiles) {
        SCOPED_TRACE(fileName(f));
        PendingSave &pending = pendingOf(f, cIntervalMs);
        const quint64 before = saves(f);
        QElapsedTimer elapsed;
        elapsed.start();
        std::atomic<int> last{0};
        std::thread flood([&] {
            QElapsedTimer burst;
            burst.start();
            int i = 0;
            // On a busy machine the leading save may not land within the burst: the flood goes on
            // until it has, so the bound below is met by a flood, not by a lone change.
            while (burst.elapsed() < 6 * cIntervalMs || i < 100 || (saves(f) == before && burst.elapsed() < 30000))
                f.change(*store, *db, ++i);
            last = i;
        });
        // The GUI thread's event loop turns meanwhile, as in the display.
        ASSERT_TRUE(waitUntil([&] { return last.load() > 0; }));
        flood.join();
        ASSERT_TRUE(waitUntil([&] { return onFile(f, last.load()); }, 30000));
        settle(pending);
        const quint64 made = saves(f) - before;
        EXPECT_GE(made, 2u);
        EXPECT_LE(made, quint64(2 + elapsed.elapsed() / cIntervalMs)) << last.load() << " changes";
    }
}

// A step of the save fails a few times in a row (a full storage, a busy rename): every file the store
// saves keeps its old bytes until the new ones are whole, says so once with the cause, and has the
// change on file once the step works again, within the short back-off.
TEST_F(CoalescedSaveTest, AFailingStepKeepsTheOldFileAndTheChangeFollows)
{
    using Platform::StorageFault::Step;
    constexpr int cIntervalMs = 20;
    const std::pair<Step, int> steps[] = {{Step::Write, ENOSPC}, {Step::Rename, EBUSY}};
    // The database keeps its own saving; the four files of the store share this one.
    for (const CoalescedFile &f : cFiles) {
        if (QLatin1String(f.file) == QLatin1String("database.json"))
            continue;
        for (const auto &[step, error] : steps) {
            SCOPED_TRACE(std::string(fileName(f)) + " " + std::strerror(error));
            PendingSave &pending = pendingOf(f, cIntervalMs);
            static int change = 0;
            changeOnAnotherThread(f, ++change);
            ASSERT_TRUE(waitUntil([&] { return onFile(f, change) && !pending.pending(); }, 30000));
            settle(pending);
            // The fault is this file's alone: the store's other saves (its settings from its
            // construction, which a busy machine may not have made yet) are on file before it.
            ASSERT_TRUE(store->FlushPendingSaves());
            const QByteArray before = readWorkFile(QLatin1String(f.file));
            LogCapture log;
            Platform::StorageFault::inject(step, error, 3);
            changeOnAnotherThread(f, ++change);
            QSet<QByteArray> seen;
            const bool saved = waitUntil(
                [&] {
                    seen.insert(readWorkFile(QLatin1String(f.file)));
                    return onFile(f, change);
                },
                30000);
            Platform::StorageFault::clear();
            ASSERT_TRUE(saved) << log.messages().join(QLatin1Char('\n')).toStdString();
            settle(pending);
            seen.remove(before);
            seen.remove(readWorkFile(QLatin1String(f.file)));
            EXPECT_TRUE(seen.isEmpty()) << "something else was in place: " << seen.begin()->constData();
            EXPECT_EQ(log.count(QString::fromLocal8Bit(std::strerror(error))), 1)
                << log.messages().join(QLatin1Char('\n')).toStdString();
        }
    }
}

} // namespace
