// The saves of the store's files off the store's thread: the screens never wait on storage, a save
// that fails is made again until it lands, the end names what is not on file, and another
// program's edit of the document is taken in beneath the display's own later changes.
#include "DataFiles.h"
#include "DataStoreFixture.h"
#include "GuiStallMeter.h"
#include "Platform.h"
#include "StorageFault.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Platform::StorageFault::Step;

// Whatever a test injected, the next test starts on healthy storage.
struct HealthyStorageAtTheEnd
{
    ~HealthyStorageAtTheEnd() { Platform::StorageFault::clear(); }
};

qint64 fileClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Waits, without running the event loop, until the clock files are stamped with has passed `ns`.
void passClock(qint64 ns)
{
    while (fileClockNs() <= ns)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class ConfigSaveTest : public DataStoreTest
{
protected:
    QJsonObject fileDocument() const { return QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object(); }
    QJsonObject fileObject(const QString &name) const { return QJsonDocument::fromJson(readWorkFile(name)).object(); }
    // Another program replaces the document whole, as editors do.
    qint64 replaceFromOutside(const QJsonObject &document) const
    {
        writeWorkFile(QStringLiteral("theirs.json"), QJsonDocument(document).toJson());
        EXPECT_EQ(std::rename(QFile::encodeName(workFile(QStringLiteral("theirs.json"))).constData(),
                              QFile::encodeName(workFile(DataFiles::cConfig)).constData()),
                  0);
        return StoredFile::Stamp::of(workFile(DataFiles::cConfig)).modifiedNs;
    }
    bool ourSaveUnderWay() const
    {
        return !QDir(sysroot.workDir()).entryList({DataFiles::cConfig + QStringLiteral(".vyr-save-*")}, QDir::Files).isEmpty();
    }
};

// Every sync made as slow as worn flash makes it: page changes, a setting, a title and a format
// answer at once, and the files hold them a few seconds later.
TEST_F(ConfigSaveTest, SlowStorageNeverHoldsTheStoresThread)
{
    HealthyStorageAtTheEnd healthy;
    auto store = makeStore();
    Platform::StorageFault::setSyncDelay(1500);
    GuiStallMeter meter;
    for (int i = 0; i < 4; ++i) {
        store->SetNextActivePage();
        processEvents();
    }
    store->SetNetworkLighting(false);
    store->SetChannelTitle(65, QStringLiteral("Slow"));
    store->SaveChannels(DataFiles::cChannels);
    store->SetUserChannelPrecisionPlaces(317, 3);
    store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
    EXPECT_EQ(store->GetActivePage(false), 4);
    const int ticks = meter.ticks();
    ASSERT_TRUE(waitUntil([&] { return meter.ticks() > ticks; }));
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonObject config = fileDocument();
            return config.value(QStringLiteral("activepage")).toInt() == 4
                   && !config.value(QStringLiteral("networklighting")).toBool(true)
                   && fileObject(DataFiles::cChannels).value(QStringLiteral("channels")).toObject().value(QStringLiteral("65"))
                          == QStringLiteral("Slow")
                   && fileObject(DataFiles::cUserChannelFormats).value(QStringLiteral("317")).toObject().value(QStringLiteral("precision"))
                          == 3;
        },
        120000));
    // A save on this thread would hold it two syncs, 3 s.
    EXPECT_LT(meter.longestMs(), 1000);
    // The watcher tells of each of our files while its folder is still being flushed: it is known
    // for ours all the same.
    processEvents();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("changed, reloading")));
}

// What cannot be saved by the end is named, file by file, and the flush says so; once the storage
// works again the next flush puts everything on file and names nothing.
TEST_F(ConfigSaveTest, TheEndNamesWhatIsNotOnFileAndTellsTheTruth)
{
    HealthyStorageAtTheEnd healthy;
    auto store = makeStore();
    // The settings its construction set are on file first: the faults are for the changes below.
    ASSERT_TRUE(store->FlushPendingSaves());
    const QByteArray configBefore = readWorkFile(DataFiles::cConfig);
    Platform::StorageFault::inject(Step::Rename, EIO);
    store->SetNetworkLighting(false);
    store->SetChannelTitle(65, QStringLiteral("Unsaved"));
    store->SaveChannels(DataFiles::cChannels);
    store->SetUserChannelPrecisionPlaces(317, 3);
    store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
    store->SetTimerValue(9);

    EXPECT_FALSE(store->FlushPendingSaves());
    for (const char *named : {"Could not save networklighting of config.json",
                              "Could not save the channel titles and groups of headings.json",
                              "Could not save the channel formats of user_channel_formats.json"})
        EXPECT_EQ(log.count(QLatin1String(named)), 1) << named << "\n" << log.messages().join('\n').toStdString();
    const QStringList ini = log.messages().filter(QStringLiteral(" of config.ini"));
    ASSERT_EQ(ini.size(), 1) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(ini.first().startsWith(QStringLiteral("Could not save ")) && ini.first().contains(Settings::cTimerValue));
    EXPECT_EQ(readWorkFile(DataFiles::cConfig), configBefore) << "the old file stays whole";

    Platform::StorageFault::clear();
    log.clear();
    EXPECT_TRUE(store->FlushPendingSaves());
    EXPECT_FALSE(log.contains(QStringLiteral("Could not save"))) << log.messages().join('\n').toStdString();
    EXPECT_FALSE(fileDocument().value(QStringLiteral("networklighting")).toBool(true));
    EXPECT_EQ(fileObject(DataFiles::cChannels).value(QStringLiteral("channels")).toObject().value(QStringLiteral("65")),
              QStringLiteral("Unsaved"));
    EXPECT_EQ(fileObject(DataFiles::cUserChannelFormats).value(QStringLiteral("317")).toObject().value(QStringLiteral("precision")),
              3);
    EXPECT_EQ(QSettings(workFile(DataFiles::cSettings), QSettings::IniFormat).value(Settings::cTimerValue).toInt(), 9);
}

// Each new file is put in place, but its folder cannot be flushed: a power cut may bring the old one
// back, so nothing is taken for saved, however often the end asks, until the folder is flushed.
TEST_F(ConfigSaveTest, AFileWhoseFolderCannotBeFlushedIsNotTakenForSaved)
{
    HealthyStorageAtTheEnd healthy;
    auto store = makeStore();
    ASSERT_TRUE(store->FlushPendingSaves());
    Platform::StorageFault::inject(Step::FolderSync, EIO);
    store->SetNetworkLighting(false);
    store->SetChannelTitle(65, QStringLiteral("Placed"));
    store->SaveChannels(DataFiles::cChannels);
    store->SetUserChannelPrecisionPlaces(317, 3);
    store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
    for (int end = 0; end < 2; ++end) {
        log.clear();
        EXPECT_FALSE(store->FlushPendingSaves()) << "end " << end;
        for (const char *named : {"Could not save networklighting of config.json",
                                  "Could not save the channel titles and groups of headings.json",
                                  "Could not save the channel formats of user_channel_formats.json"})
            EXPECT_TRUE(log.contains(QLatin1String(named))) << named << "\n" << log.messages().join('\n').toStdString();
    }
    EXPECT_FALSE(fileDocument().value(QStringLiteral("networklighting")).toBool(true)) << "in place all the same";

    Platform::StorageFault::clear();
    const quint64 syncs = Platform::syncCount();
    EXPECT_TRUE(store->FlushPendingSaves());
    EXPECT_GE(Platform::syncCount(), syncs + 3) << "each folder flushed again";
    // The display's own file, put in place by a save that did not count, is no outside edit.
    processEvents();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("changed, reloading")));
}

// A factory reset is written by the saving threads and waited for by the end, which names a reset
// that could not be put on file; the old file stays whole meanwhile.
TEST_F(ConfigSaveTest, AFactoryResetThatCannotBeSavedIsNamedAtTheEnd)
{
    HealthyStorageAtTheEnd healthy;
    auto store = makeStore();
    store->SetShowAlarm(false);
    ASSERT_TRUE(store->FlushPendingSaves());
    const QByteArray before = readWorkFile(DataFiles::cConfig);
    Platform::StorageFault::inject(Step::Rename, EIO);
    runInEventLoop([&] { store->DoFactoryReset(); });
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(store->FlushPendingSaves());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not save the factory reset of config.json")));
    EXPECT_EQ(readWorkFile(DataFiles::cConfig), before);

    Platform::StorageFault::clear();
    EXPECT_TRUE(store->FlushPendingSaves());
    EXPECT_TRUE(fileDocument().value(QStringLiteral("showalarm")).toBool(false));
}

// Another program's file lands while our save is being flushed to storage: ours does not replace it
// unseen. Theirs is taken in and ours laid over it, and the file ends with both changes.
TEST_F(ConfigSaveTest, AnOutsideEditLandingWhileOurSaveIsFlushedIsKept)
{
    HealthyStorageAtTheEnd healthy;
    auto store = makeStore();
    QJsonObject theirs = fileDocument();
    theirs.insert(QStringLiteral("soundalarm"), true);
    Platform::StorageFault::setSyncDelay(3000);
    store->SetNetworkLighting(false);
    // Watched without the event loop: our temporary file is there from its write to its rename.
    while (!ourSaveUnderWay())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    replaceFromOutside(theirs);
    Platform::StorageFault::clear();

    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject config = fileDocument();
        return config.value(QStringLiteral("soundalarm")).toBool() && !config.value(QStringLiteral("networklighting")).toBool(true);
    })) << readWorkFile(DataFiles::cConfig).toStdString();
    EXPECT_TRUE(store->GetSoundAlarm());
    EXPECT_FALSE(store->UseNetworkLighting());
    EXPECT_FALSE(log.contains(QStringLiteral("kept over")));
}

// Another program holds the document under a write lease as the display starts: the file cannot be
// opened for a moment. It is no bad file: it stays as it was, the built-in document stands in
// meanwhile, and once it can be read what it holds is taken in, with the change made meanwhile over it.
TEST_F(ConfigSaveTest, ADocumentThatCannotBeOpenedForAMomentIsKeptAndTakenInLater)
{
    QJsonObject mine = defaultConfig();
    mine.insert(QStringLiteral("keysens"), 9);
    mine.insert(QStringLiteral("soundalarm"), true);
    const QByteArray bytes = QJsonDocument(mine).toJson();
    writeWorkFile(DataFiles::cConfig, bytes);
    const StoredFile::Stamp before = StoredFile::Stamp::of(workFile(DataFiles::cConfig));
    // A lease's break is told to its holder by a signal whose default ends the process.
    const auto previous = std::signal(SIGIO, SIG_IGN);
    int held = ::open(QFile::encodeName(workFile(DataFiles::cConfig)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);

    auto store = makeStore();
    EXPECT_EQ(store->GetKeySensitivty(), 4) << "the built-in document stands in";
    store->SetShowAlarm(false);
    processEvents();
    // Looked at without opening it: an open would wait for the lease.
    EXPECT_EQ(StoredFile::Stamp::of(workFile(DataFiles::cConfig)), before) << "the file stays as it was";
    EXPECT_FALSE(QFile::exists(workFile(QStringLiteral("config.json.invalid"))));

    ASSERT_EQ(::fcntl(held, F_SETLEASE, F_UNLCK), 0);
    ::close(held);
    std::signal(SIGIO, previous);
    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject config = fileDocument();
        return store->GetKeySensitivty() == 9 && config.value(QStringLiteral("keysens")).toInt() == 9
               && !config.value(QStringLiteral("showalarm")).toBool(true);
    })) << readWorkFile(DataFiles::cConfig).toStdString();
    EXPECT_TRUE(store->GetSoundAlarm());
    EXPECT_FALSE(store->GetShowAlarm());
    EXPECT_TRUE(fileDocument().value(QStringLiteral("soundalarm")).toBool());
    EXPECT_EQ(log.count(QStringLiteral("DataStore:Cant Open:")), 1) << log.messages().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("kept over")));
}

struct EditOrder
{
    const char *name;
    bool theirsLater;
};

void PrintTo(const EditOrder &order, std::ostream *os)
{
    *os << order.name;
}

class ConfigEditOrder : public ConfigSaveTest, public ::testing::WithParamInterface<EditOrder>
{
};

// The display's change of a key waits while its saves fail, and another program changes the same key
// (and another one): the later of the two changes of the key wins, whichever side made it, the other
// program's other key is kept, and where theirs wins the log names the key.
TEST_P(ConfigEditOrder, TheLaterChangeOfAKeyWins)
{
    HealthyStorageAtTheEnd healthy;
    auto store = makeStore();
    ASSERT_TRUE(store->FlushPendingSaves());
    QJsonObject theirs = fileDocument();
    theirs.insert(QStringLiteral("keysens"), 7);
    theirs.insert(QStringLiteral("soundalarm"), true);
    Platform::StorageFault::inject(Step::Rename, EIO);
    if (GetParam().theirsLater) {
        store->SetKeySensitivty(2);
        ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Datastore: Failed to save config")); }));
        passClock(fileClockNs());
        replaceFromOutside(theirs);
    } else {
        // Not yet taken in (the event loop has not run) when the display's change comes.
        passClock(replaceFromOutside(theirs));
        store->SetKeySensitivty(2);
    }
    const int expected = GetParam().theirsLater ? 7 : 2;
    ASSERT_TRUE(waitUntil([&] { return store->GetSoundAlarm(); }));
    Platform::StorageFault::clear();
    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject config = fileDocument();
        return config.value(QStringLiteral("keysens")).toInt() == expected && config.value(QStringLiteral("soundalarm")).toBool();
    })) << readWorkFile(DataFiles::cConfig).toStdString();
    EXPECT_EQ(store->GetKeySensitivty(), expected);
    EXPECT_EQ(log.count(QStringLiteral("its keysens kept over the display's earlier change")), GetParam().theirsLater ? 1 : 0)
        << log.messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ConfigEditOrder,
                         ::testing::Values(EditOrder{"TheirsLater", true}, EditOrder{"OursLater", false}),
                         [](const ::testing::TestParamInfo<EditOrder> &info) { return std::string(info.param.name); });

} // namespace
