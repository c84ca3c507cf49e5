// The store's construction and its configuration file: loading with fallback, saving, the watch on
// outside changes, the boot-environment orientation and the factory reset.
#include "DataStoreFixture.h"

#include "DataFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

namespace {

// Tests compare this indented form byte for byte with the file the store writes, so it has to
// match the store's own format exactly.
QByteArray documentBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The object is taken by value, so the caller's document keeps its own orientation; insert adds
// the key or replaces the value already there.
QJsonObject withOrientation(QJsonObject object, const char *orientation)
{
    object.insert(QStringLiteral("orientation"), QLatin1String(orientation));
    return object;
}

} // namespace

TEST_F(DataStoreTest, FirstStartInAnEmptyFolderWritesTheBuiltInFiles)
{
    auto store = makeStore();

    const QJsonObject written = QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object();
    EXPECT_TRUE(ConfigHandler::jsonEqual(written, defaultConfig()));
    EXPECT_TRUE(ConfigHandler::jsonEqual(store->GetConfig(), defaultConfig()));
    EXPECT_TRUE(log.contains(QStringLiteral("DataStore: File doesnt exist:")));
    EXPECT_TRUE(log.contains(QStringLiteral("DataStore: Failed to load config")));
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded default channel headings.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded previous settings from INI.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Configuration Loaded.")));
    // A missing file is not a bad one: there is nothing to keep, so no copy is set aside.
    EXPECT_FALSE(QFile::exists(workFile(QStringLiteral("config.json.invalid"))));
    EXPECT_TRUE(QFile::exists(workFile(DataFiles::cChannels)));
    EXPECT_EQ(store->GetActivePage(false), 0);
    EXPECT_EQ(store->GetLightingLevel(), 0);
    EXPECT_EQ(store->GetSerialNumber(), QStringLiteral("KOVYRL5AA00"));
    EXPECT_EQ(store->GetTimestampEpoch(), 0);
    EXPECT_TRUE(store->watching());
}

TEST_F(DataStoreTest, ALandscapeDocumentAtStartWritesTheBootEnvironmentWithoutQuitting)
{
    // The document has to be in place before makeStore, since construction reads it.
    writeWorkFile(DataFiles::cConfig, documentBytes(withOrientation(defaultConfig(), "landscape")));
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Display orientation")));
    EXPECT_TRUE(log.contains(QStringLiteral("Landscape.")));
    // The list is compared whole, so construction must have written the boot environment exactly
    // once, with 0 standing for landscape.
    EXPECT_EQ(bootEnvironmentWrites(), QStringList{QStringLiteral("splash_orientation 0")});
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(store->GetOrientation(), Qt::LandscapeOrientation);

    // Start-up's own call writes it again, with nothing else to do.
    store->SetOrientation(store->GetOrientation());
    EXPECT_EQ(bootEnvironmentWrites().size(), 2);
    EXPECT_EQ(quits, 0);
}

TEST_F(DataStoreTest, APortraitDocumentIsAdoptedAsReadAndNotRewritten)
{
    QJsonObject portrait = defaultConfig();
    // The key is removed rather than set to portrait: a document without it reads as portrait, and
    // adoption does not fill it in.
    portrait.remove(QStringLiteral("orientation"));
    const QByteArray bytes = documentBytes(portrait);
    writeWorkFile(DataFiles::cConfig, bytes);
    auto store = makeStore();
    EXPECT_FALSE(log.contains(QStringLiteral("Display orientation")));
    EXPECT_TRUE(bootEnvironmentWrites().isEmpty());
    // Comparing raw bytes catches even a rewrite that would mean the same, such as one adding the
    // orientation key.
    EXPECT_EQ(readWorkFile(DataFiles::cConfig), bytes);
    EXPECT_FALSE(store->GetConfig().contains(QStringLiteral("orientation")));
    EXPECT_EQ(store->GetOrientation(), Qt::PortraitOrientation);

    store->SetOrientation(store->GetOrientation());
    // Construction wrote nothing, so this single entry comes from the explicit call above;
    // portrait is written as 270.
    EXPECT_EQ(bootEnvironmentWrites(), QStringList{QStringLiteral("splash_orientation 270")});
}

TEST_F(DataStoreTest, BadDocumentsFallBackAndAreKeptBesideTheNewFile)
{
    QJsonObject invalid = defaultConfig();
    invalid.insert(QStringLiteral("pagedefinitions"), QStringLiteral("not pages"));
    // The first case does not parse at all; the second is well-formed JSON whose pagedefinitions
    // is a string. Both must take the same fallback.
    const QByteArray cases[] = {"this is { not json", documentBytes(invalid)};
    int kept = 0;
    for (const QByteArray &bad : cases) {
        // The store of the previous round ended with its loop body, so no earlier store is
        // watching when this bad document is written.
        writeWorkFile(DataFiles::cConfig, bad);
        log.clear();
        auto store = makeStore();
        EXPECT_TRUE(log.contains(QStringLiteral("DataStore: Invalid config")));
        EXPECT_TRUE(log.contains(QStringLiteral("reverting to")));
        EXPECT_TRUE(ConfigHandler::jsonEqual(QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object(),
                                             defaultConfig()));
        // Each copy under a name of its own: none replaces an earlier one.
        const QString aside = QStringLiteral("config.json.invalid") + (kept ? QStringLiteral(".%1").arg(kept) : QString());
        // In the first round kept is 0 and the copy is config.json.invalid; in the second it is 1
        // and the copy is config.json.invalid.1, as the first copy is still in the folder.
        EXPECT_EQ(readWorkFile(aside), bad);
        ++kept;
    }
}

TEST_F(DataStoreTest, AConfigurationThatCannotBeOpenedFallsBack)
{
    // A folder under the document's name exists but cannot be opened as a file, whatever rights
    // the test runs with, which taking away read permission would not ensure for root.
    QDir().mkpath(workFile(DataFiles::cConfig));
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("DataStore:Cant Open:")));
    EXPECT_TRUE(ConfigHandler::jsonEqual(store->GetConfig(), defaultConfig()));
    // The folder in its way cannot be replaced.
    EXPECT_TRUE(log.contains(QStringLiteral("Datastore: Failed to save config")));
}

TEST_F(DataStoreTest, AdoptionAnnouncesTheStateInOrder)
{
    auto store = makeStore();
    // Recording starts after construction, so the signals of the first load do not mix with those
    // of the adoption below.
    store->recordSignals();
    // The store adopts its own unchanged document, so the announcements do not depend on a value
    // having changed. The list is compared exactly: a signal missing, repeated or out of order
    // fails the test.
    store->UpdateConfig(QJsonDocument(store->GetConfig()));
    EXPECT_EQ(store->events, (QStringList{"MenuTheme", "LightingOverdrive", "KeySensitivty", "LightingUpdate:Reload",
                                        "ButtonLightingUpdate", "ConfigUpdate", "MOBPageUpdate", "AlarmUpdate",
                                        "SplashUpdate"}));

    // Not an object: nothing happens.
    store->events.clear();
    store->UpdateConfig(QJsonDocument(QJsonArray{1, 2}));
    EXPECT_TRUE(store->events.isEmpty());
}

TEST_F(DataStoreTest, AdoptingABrighterThanFullBacklightTurnsOverdriveOn)
{
    QJsonObject document = defaultConfig();
    auto store = makeStore();
    QJsonObject edited = store->GetConfig();
    // 102 lies above the full 100 without being the overdrive level: adoption turns overdrive on
    // and the level then reads 105.
    ConfigHandler::SetLightingPercent(edited, 0, 102);
    store->UpdateConfig(QJsonDocument(edited));
    EXPECT_TRUE(store->IsLightingOverdrive());
    EXPECT_EQ(store->GetLightingPercent(0), 105);
    // Saves are made off this thread, so the file is read after a flush; before it, the old
    // document could still be there.
    ASSERT_TRUE(store->FlushPendingSaves());
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object();
    // The file has to hold the adopted 105, not the 102 that was handed in.
    EXPECT_EQ(ConfigHandler::GetLightingPercent(saved, 0), 105);
}

TEST_F(DataStoreTest, SavingWritesIndentedTextAndKeepsTheWatch)
{
    auto store = makeStore();
    store->SetSoundAlarm(true);
    ASSERT_TRUE(store->SaveConfig());
    // The save may land after SaveConfig has returned, so the file is polled until it equals the
    // store's document byte for byte.
    ASSERT_TRUE(waitUntil([&] { return readWorkFile(DataFiles::cConfig) == documentBytes(store->GetConfig()); }))
        << readWorkFile(DataFiles::cConfig).toStdString();
    EXPECT_TRUE(store->watching());
    // The string form is compact while the file is indented: two texts of the same document, not
    // interchangeable in a byte comparison.
    EXPECT_EQ(store->GetConfigString().toUtf8(), QJsonDocument(store->GetConfig()).toJson(QJsonDocument::Compact));

    // Our own saves never look like outside changes, however often they replace the file.
    QSignalSpy loaded(store.get(), &DataStore::ConfigUpdate);
    log.clear();
    for (int i = 0; i < 3; ++i) {
        changeWatchedFile(DataFiles::cConfig, [&] { store->SetShowAlarm(!store->GetShowAlarm()); });
        // Each round waits for both the new content and a live watch, so the next change starts
        // from a settled file.
        ASSERT_TRUE(waitUntil([&] { return store->watching() && readWorkFile(DataFiles::cConfig) == documentBytes(store->GetConfig()); }));
    }
    // The last save's watch is renewed and a change after it is seen again.
    QJsonObject edited = store->GetConfig();
    // The sound alarm was switched on at the start of the test, so switching it off is a change
    // the wait below can see.
    ConfigHandler::SetSoundAlarm(edited, false);
    QFile file(workFile(DataFiles::cConfig));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(documentBytes(edited));
    file.close();
    ASSERT_TRUE(waitUntil([&] { return !store->GetSoundAlarm(); }));
    // The one adoption is the outside edit's: the three saves of the loop above are covered by the
    // same count and added nothing to it.
    EXPECT_EQ(loaded.count(), 1);
    loaded.clear();
    log.clear();
    changeWatchedFile(DataFiles::cConfig, [&] { store->SetShowAlarm(!store->GetShowAlarm()); });
    ASSERT_TRUE(waitUntil([&] { return readWorkFile(DataFiles::cConfig) == documentBytes(store->GetConfig()); }));
    // A late notice of our own save gets its chance to arrive here; without this the checks for no
    // reload could pass too early.
    processEvents();
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("changed, reloading")));
    EXPECT_EQ(quits, 0);
}

TEST_F(DataStoreTest, AnOutsideEditInPlaceIsReloadedAndAnnounced)
{
    auto store = makeStore();
    QJsonObject edited = store->GetConfig();
    // The two alarm flags are set to opposite values, so a signal or getter that mixed them up
    // would fail the checks below.
    ConfigHandler::SetShowAlarm(edited, false);
    ConfigHandler::SetSoundAlarm(edited, true);
    log.clear();
    QSignalSpy alarm(store.get(), &DataStore::AlarmUpdate);

    QFile file(workFile(DataFiles::cConfig));
    // Truncating and writing keeps the same file under the name, unlike the rename in the next
    // test. An edit in place is reloaded without a quit.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(documentBytes(edited));
    file.close();

    // The spy's wait counts signals that arrive while it runs. No event loop has run since the
    // write, so the reload cannot have been announced before it.
    ASSERT_TRUE(alarm.wait(30000));
    EXPECT_FALSE(alarm.last().at(0).toBool());
    EXPECT_TRUE(store->GetSoundAlarm());
    EXPECT_TRUE(log.contains(QStringLiteral("changed, reloading")));
    EXPECT_TRUE(log.contains(QStringLiteral("Configuration Loaded.")));
    EXPECT_TRUE(store->watching());
    EXPECT_EQ(quits, 0);
}

TEST_F(DataStoreTest, AFileMovedOverTheDocumentIsReloadedAndRestartsTheDisplay)
{
    auto store = makeStore();
    QJsonObject edited = store->GetConfig();
    ConfigHandler::SetSoundAlarm(edited, true);
    writeWorkFile(QStringLiteral("new.json"), documentBytes(edited));
    // std::rename replaces an existing target in one step, where QFile::rename would refuse. The
    // name then leads to a different file, so the store has to watch the new one for watching() to
    // hold afterwards.
    ASSERT_EQ(std::rename(QFile::encodeName(workFile(QStringLiteral("new.json"))).constData(),
                          QFile::encodeName(workFile(DataFiles::cConfig)).constData()),
              0);

    EXPECT_TRUE(waitUntil([&] { return quits > 0; }, 30000));
    EXPECT_TRUE(store->GetSoundAlarm());
    EXPECT_TRUE(store->watching());
}

TEST_F(DataStoreTest, AnEmptiedDocumentIsIgnored)
{
    auto store = makeStore();
    const QJsonObject before = store->GetConfig();
    changeWatchedFile(DataFiles::cConfig, [&] {
        QFile file(workFile(DataFiles::cConfig));
        // Opening with Truncate and writing nothing leaves zero bytes, the state a file passes
        // through when a program rewrites it in place. The assertion returns from the lambda, not
        // from the test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    });
    EXPECT_FALSE(log.contains(QStringLiteral("changed, reloading")));
    EXPECT_EQ(store->GetConfig(), before);
    EXPECT_EQ(quits, 0);
}

TEST_F(DataStoreTest, AnInvalidOutsideEditIsKeptAndReplacedByTheBuiltInDocument)
{
    auto store = makeStore();
    log.clear();
    QFile file(workFile(DataFiles::cConfig));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text breaks off after a key, like a half-written file. Unlike an empty file, it counts
    // as an invalid document.
    file.write("{ \"numberofpages\": ");
    file.close();
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("DataStore: Invalid config")); }, 30000));
    // The copy is read without a further wait, so it has to be complete once the log line appears;
    // the built-in document may land later and is waited for.
    EXPECT_EQ(readWorkFile(QStringLiteral("config.json.invalid")), QByteArray("{ \"numberofpages\": "));
    EXPECT_TRUE(waitUntil([&] {
        return ConfigHandler::jsonEqual(QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object(), defaultConfig());
    }));
}

TEST_F(DataStoreTest, AnOutsideEditOfTheOtherOrientationRestartsTheDisplay)
{
    auto store = makeStore();
    // The edit below tests a change of orientation only if the store starts in landscape.
    ASSERT_EQ(store->GetOrientation(), Qt::LandscapeOrientation);
    // Construction has already written the boot environment for landscape. Counting those writes
    // lets mid() leave just the ones the edit caused.
    const int writesBefore = int(bootEnvironmentWrites().size());
    QSignalSpy orientation(store.get(), &DataStore::OrientationUpdate);
    QFile file(workFile(DataFiles::cConfig));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(documentBytes(withOrientation(store->GetConfig(), "portrait")));
    file.close();

    ASSERT_TRUE(orientation.wait(30000));
    EXPECT_EQ(orientation.last().at(0).value<Qt::ScreenOrientation>(), Qt::PortraitOrientation);
    EXPECT_TRUE(log.contains(QStringLiteral("Portrait.")));
    EXPECT_EQ(bootEnvironmentWrites().mid(writesBefore), QStringList{QStringLiteral("splash_orientation 270")});
    EXPECT_GE(quits, 1);
}

TEST_F(DataStoreTest, ChangingTheOrientationSavesItAndRestartsTheDisplay)
{
    auto store = makeStore();
    runInEventLoop([&] { store->SetOrientation(Qt::PortraitOrientation); });
    // The last entry is taken because construction has already logged a landscape write.
    EXPECT_EQ(bootEnvironmentWrites().last(), QStringLiteral("splash_orientation 270"));
    EXPECT_EQ(store->GetOrientation(), Qt::PortraitOrientation);
    // The end that follows the quit puts what is pending on file.
    EXPECT_EQ(quits, 1);
    ASSERT_TRUE(store->FlushPendingSaves());
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object();
    EXPECT_EQ(saved.value(QStringLiteral("orientation")).toString(), QStringLiteral("portrait"));
    // The flush puts the orientation on file without asking for a second quit.
    EXPECT_EQ(quits, 1);
}

TEST_F(DataStoreTest, FactoryResetRestoresTheBuiltInFilesAndKeepsTheOrientation)
{
    writeWorkFile(QStringLiteral("images/splash"), "image");
    // This override and the splash image above are there before the store starts, and the reset
    // treats them differently: the override stays, the image goes.
    writeWorkFile(DataFiles::cUserChannelOverrideFormats, R"({"5": {"format": 1}})");
    auto store = makeStore();
    // Portrait differs from the built-in landscape, so the checks can tell an orientation that was
    // kept from one that was reset.
    runInEventLoop([&] { store->SetOrientation(Qt::PortraitOrientation); });
    store->SetShowAlarm(false);
    store->SetChannelTitle(65, QStringLiteral("Mine"));
    store->SaveChannels(DataFiles::cChannels);
    store->SetUserChannelPrecisionPlaces(7, 2);
    store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
    store->SetMenuTheme(false);
    store->SetKeypadLock(true);
    store->SetLightingLevel(2, QStringLiteral("Menu"));
    store->SetActivePage(1);
    // The orientation change above has already asked for a quit; the count restarts so that the
    // reset's own quit is measured alone.
    quits = 0;

    runInEventLoop([&] { store->DoFactoryReset(); });
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Display reset to finish factory reset.")));
    // The end that follows the quit puts the reset on file; what comes after it changes nothing.
    store->SetChannelTitle(65, QStringLiteral("After"));
    store->SaveChannels(DataFiles::cChannels);
    // If this change or the title "After" were still saved after the reset, the comparisons with
    // the built-in files below would fail.
    store->SetShowAlarm(false);
    ASSERT_TRUE(store->FlushPendingSaves());

    QJsonObject expected = withOrientation(defaultConfig(), "portrait");
    EXPECT_TRUE(ConfigHandler::jsonEqual(QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object(),
                                         expected));
    // Being writable is checked apart from the content: a file copied together with its
    // permissions could match and still be read-only.
    EXPECT_TRUE(QFileInfo(workFile(DataFiles::cConfig)).isWritable());
    QFile builtIn(DataFiles::cDefaultChannels);
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    EXPECT_EQ(readWorkFile(DataFiles::cChannels), builtIn.readAll());
    EXPECT_TRUE(QFileInfo(workFile(DataFiles::cChannels)).isWritable());
    EXPECT_TRUE(QJsonDocument::fromJson(readWorkFile(DataFiles::cUserChannelFormats)).object().isEmpty());
    EXPECT_TRUE(sysroot.exists(QStringLiteral("/opt/VYR/") + DataFiles::cUserChannelOverrideFormats));
    EXPECT_FALSE(sysroot.exists(QStringLiteral("/opt/VYR/images/splash")));

    QSettings ini(workFile(DataFiles::cSettings), QSettings::IniFormat);
    // Page 1, the keypad lock and lighting level 2 were set before the reset, so 0, false and 0
    // here show that they were put back.
    EXPECT_EQ(ini.value(Settings::cCurrentPage).toInt(), 0);
    EXPECT_EQ(ini.value(Settings::cKeyLock).toBool(), false);
    EXPECT_EQ(ini.value(Settings::cLightingLevel).toInt(), 0);
    EXPECT_EQ(ini.value(Settings::cMenuTheme).toBool(), false);

    // The next start reads the reset files.
    store.reset();
    log.clear();
    auto next = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded saved channel headings.")));
    EXPECT_EQ(next->GetChannelTitle(65, false), QStringLiteral("Boat Speed kt"));
    // The precision of 2 set for channel 7 is gone; -1 is what the getter gives after the reset.
    EXPECT_EQ(next->GetUserChannelPrecisionPlaces(7), -1);
    // Format 1 for channel 5 comes from the override file written at the start, so the reset kept
    // that file and the new store reads it.
    EXPECT_EQ(next->GetUserChannelDataFormat(5), UserChannelDataFormat::Angle);
    EXPECT_EQ(next->GetOrientation(), Qt::PortraitOrientation);
    EXPECT_TRUE(next->GetShowAlarm());
}

TEST_F(DataStoreTest, UptimeRunsFromTheEndOfConstruction)
{
    auto store = makeStore();
    EXPECT_EQ(store->GetUptime(), 0);
    // Time moves here by the test's own clock, so the uptime can be compared exactly: 0 before,
    // 1234 after.
    clock.advance(1234);
    EXPECT_EQ(store->GetUptime(), 1234);
}

TEST_F(DataStoreTest, APageWithoutUsableCellsIsAdoptedWithAWarningPerField)
{
    QFile builtIn(DataFiles::cDefaultConfig);
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    QJsonObject config = QJsonDocument::fromJson(builtIn.readAll()).object();
    QJsonArray pages = config.value(QStringLiteral("pagedefinitions")).toArray();
    QJsonObject page = pages.at(0).toObject();
    QJsonArray fields = page.value(QStringLiteral("fielddefinitions")).toArray();
    const int count = page.value(QStringLiteral("numberoffields")).toInt();
    // With no fields, the loop over the warnings would check nothing and the test would pass
    // without proving anything.
    ASSERT_GE(count, 1);
    for (int i = 0; i < fields.size(); ++i) {
        QJsonObject field = fields.at(i).toObject();
        field.insert(QStringLiteral("pos"), QStringLiteral("0 0"));
        // Qt's JSON containers hand out copies, so each edited level has to be put back into its
        // parent: field into fields, fields into page, page into pages, pages into config.
        fields.replace(i, field);
    }
    page.insert(QStringLiteral("fielddefinitions"), fields);
    pages.replace(0, page);
    config.insert(QStringLiteral("pagedefinitions"), pages);
    writeWorkFile(DataFiles::cConfig, QJsonDocument(config).toJson());

    auto store = makeStore();
    // Unusable positions do not make the document invalid: it is adopted, and the page simply has
    // no cells.
    EXPECT_FALSE(log.contains(QStringLiteral("Invalid config")));
    EXPECT_TRUE(store->GetCellDefinitions(0).isEmpty());
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(log.count(QStringLiteral("page 0 field %1 is not shown").arg(i)), 1) << i;
    // The total must equal numberoffields, so no other page warns and no field entry beyond that
    // number does either.
    EXPECT_EQ(log.count(QStringLiteral("is not shown")), count);
}
