// INI settings of the last state and the display state: lighting, night mode, screensaver,
// switches, identity and the calls of the CAN thread.
#include "DataStoreFixture.h"

#include "DataFiles.h"
#include "EventLoop.h"
#include "NamedCase.h"
#include "Platform.h"
#include "StoredFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The first store is still alive when the second one reads the settings file, so the explicit
// flush, not a destructor, must have brought the values there.
TEST_F(DataStoreTest, TheLastStateSurvivesARestart)
{
    auto first = makeStore();
    first->SetActivePage(3);
    first->SetLightingLevel(4, QStringLiteral("Menu"));
    first->SetBearingMode(false);
    first->SetEngineMode(engineMode::PORT_STARBOARD);
    first->SetMenuTheme(false);
    first->SetLightingOverdrive(true);
    first->SetKeypadLock(true);
    first->SetTimerValue(300);
    first->SetFastnetOriginMap(QStringLiteral("1:2"));
    first->FlushPendingSaves();

    auto second = makeStore();
    EXPECT_EQ(second->GetActivePage(false), 3);
    EXPECT_EQ(second->GetLightingLevel(), 4);
    EXPECT_FALSE(second->GetIsBearingMagnetic());
    // The test sets no title itself. Both titles are expected to follow from the restored bearing
    // and engine modes, so the second store must apply the modes it reads, not merely report them.
    EXPECT_EQ(second->rawTitle(73), QStringLiteral("Heading %T"));
    EXPECT_EQ(second->rawTitle(2592), QStringLiteral("#D Engine RPM"));
    EXPECT_FALSE(second->IsMenuThemeDark());
    EXPECT_TRUE(second->IsLightingOverdrive());
    EXPECT_TRUE(second->IsKeypadLock());
    EXPECT_EQ(second->GetTimerValue(), 300);
    EXPECT_EQ(second->GetFastnetOriginMap(), QStringLiteral("1:2"));
}

// The test writes no settings file before the store is made, so these values are what the getters
// fall back to.
TEST_F(DataStoreTest, FreshSettingsHaveTheirCodedDefaults)
{
    auto store = makeStore();
    EXPECT_EQ(store->GetTimerValue(), 5);
    EXPECT_TRUE(store->IsMenuThemeDark());
    EXPECT_FALSE(store->IsKeypadLock());
    EXPECT_FALSE(store->IsLightingOverdrive());
    EXPECT_TRUE(store->GetIsBearingMagnetic());
    EXPECT_EQ(store->GetOSVersion(), 0);
    EXPECT_EQ(store->GetFastnetOriginMap(), QString());
    EXPECT_EQ(store->GetSoftwareVersion(), QStringLiteral("1.21"));
    EXPECT_EQ(store->GetIPAddress(), QStringLiteral("172.16.39.1"));
    EXPECT_EQ(store->GetInstance(), 0);
    EXPECT_TRUE(store->getPICBootVersion().isEmpty());
}

TEST_F(DataStoreTest, AnUnreadableSettingsFileFallsBackToTheDefaults)
{
    // A folder at the file's path exists but cannot be read as a file. Unlike removed read
    // permission, this also holds when the tests run as root.
    QDir().mkpath(workFile(DataFiles::cSettings));
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Could not find settings from previous boot.")));
    EXPECT_EQ(store->GetActivePage(false), 0);
    EXPECT_EQ(store->GetTimerValue(), 5);
}

namespace {

// What start-up must leave beside the settings file as config.ini.invalid: nothing, a copy of the
// text, or the original file itself under its new name.
enum class Aside { No, Copy, Renamed };

// The first value in each case's braces goes to the NamedCase base and is the name the test is
// listed under; the members declared here follow in order.
struct SettingsFileCase : NamedCase<SettingsFileCase>
{
    // A null array, as opposed to an empty one, marks the runaway file, which the test makes
    // itself instead of holding 64 MB in the table.
    QByteArray content;
    // Text the settings object calls a format error is copied aside; a runaway file is renamed unread.
    Aside aside;
    // A page of 0 is also what a store shows when it read no page at all, so the damaged cases
    // that keep a page use other numbers.
    int page; // "Current Page" read from it
};

class SettingsFile : public DataStoreTest, public ::testing::WithParamInterface<SettingsFileCase>
{
};

} // namespace

// Whatever the settings object reads of a file, the display reads too, and every key of it survives
// the display's saves; text with lines that are no INI is also kept aside as it was. A runaway file
// is not read at all.
TEST_P(SettingsFile, EveryKeyTheSettingsObjectReadsIsKept)
{
    const SettingsFileCase c = GetParam();
    const QString file = workFile(DataFiles::cSettings);
    QMap<QString, QVariant> before;
    // The runaway file starts with a readable page 3 while its case expects page 0, so a store
    // that did read it would be caught by the page check. Growing it with resize() writes no data.
    if (c.content.isNull()) {
        QFile big(file);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write("[General]\nCurrent%20Page=3\n");
        ASSERT_TRUE(big.resize(64 * 1024 * 1024));
    } else {
        // The expected keys come from a plain QSettings on a separate copy, so the table need not
        // list them and the file under test is left alone until the store opens it.
        const QString copy = sysroot.root() + QStringLiteral("/original.ini");
        sysroot.writeFile(QStringLiteral("/original.ini"), c.content);
        QSettings original(copy, QSettings::IniFormat);
        // Listing the keys makes QSettings parse every section. Asked earlier, status() could
        // still miss an error in a section not parsed yet.
        original.allKeys();
        EXPECT_EQ(original.status() == QSettings::FormatError, c.aside == Aside::Copy) << "as the settings object sees it";
        for (const QString &key : original.allKeys()) {
            // QSettings does not look up an empty key and answers with an invalid value, so such
            // entries cannot be compared after the save.
            if (!key.isEmpty() && original.value(key).isValid())
                before.insert(key, original.value(key));
        }
        writeWorkFile(DataFiles::cSettings, c.content);
    }
    // Taken before the store starts, as the store may move the file away; the inode and size are
    // compared with the file set aside.
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(file);

    auto store = makeStore();
    EXPECT_EQ(store->GetActivePage(false), c.page);
    // This change forces a save, so the check covers what a rewrite of the file keeps and not just
    // what start-up reads.
    store->SetTimerValue(42);
    store.reset(); // the settings reach their file

    const QString asideName = file + QStringLiteral(".invalid");
    const StoredFile::Stamp aside = StoredFile::Stamp::of(asideName);
    EXPECT_EQ(aside.exists, c.aside != Aside::No);
    EXPECT_EQ(log.contains(QStringLiteral("config.ini cannot be used")), c.aside == Aside::Renamed);
    if (c.aside == Aside::Renamed) {
        // A rename keeps the inode, while a copy would be a new file with another one. Together
        // with the size this shows that the 64 MB were moved and not read and written again.
        EXPECT_EQ(aside.inode, stamp.inode) << "renamed, not copied";
        EXPECT_EQ(aside.size, stamp.size);
    }
    if (c.aside == Aside::Copy)
        EXPECT_EQ(readWorkFile(DataFiles::cSettings + QStringLiteral(".invalid")), c.content);
    // Whatever state the original was in, the rewritten file must parse without a format error.
    // The keys are listed first for the same reason as above.
    QSettings saved(file, QSettings::IniFormat);
    saved.allKeys();
    EXPECT_EQ(saved.status(), QSettings::NoError);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // The test itself changed this key to 42, so the original value must not be expected here;
        // it is checked on its own below.
        if (it.key() != QStringLiteral("Timer Value"))
            EXPECT_EQ(saved.value(it.key()), it.value()) << "carried over: " << it.key().toStdString();
    }
    EXPECT_EQ(saved.value(QStringLiteral("Timer Value")).toInt(), 42);
    // A file that gave no page may be saved without the key, which counts as page 0 here.
    EXPECT_EQ(saved.value(QStringLiteral("Current Page"), 0).toInt(), c.page);
}

// Each row gives the name, the content, the expected fate of the file and the page. In
// "GarbageAfterTheSettings" the page line stands before the broken ones, so page 2 is still read
// although the text is also copied aside. "BinaryThatParsesAsKeys" holds zero bytes, so its length
// of 22 is given; without it the array would end at the first zero. Its literal is split after
// \x7f because the E of ELF would otherwise be taken as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Damage, SettingsFile,
    ::testing::Values(
        SettingsFileCase {"Healthy", "; by hand\n[General]\nCurrent%20Page=1\nOS%20Version=7\n\n[fastnet]\nnodes=1:2\n",
                          Aside::No, 1},
        // As an editor on another system saves it.
        SettingsFileCase {
            "HealthyWithByteOrderMark",
            "\xEF\xBB\xBF; by hand\n[General]\nCurrent%20Page=1\nOS%20Version=7\n\n[fastnet]\nnodes=1:2\n", Aside::Copy, 1},
        SettingsFileCase {"Garbage", QByteArray("\x01\xffgarbage{{[").repeated(40), Aside::Copy, 0},
        SettingsFileCase {"GarbageAfterTheSettings",
                          "[General]\nCurrent%20Page=2\n\x01\xff junk = yes\n[broken\nfoo=bar\n", Aside::Copy, 2},
        SettingsFileCase {"BinaryThatParsesAsKeys",
                          QByteArray("\x7f"
                                     "ELF\x02\x01\x01\0\0\0=\0\0\0\n[x]\n=5\n",
                                     22),
                          Aside::No, 0},
        SettingsFileCase {"NotUtf8", "[General]\nCurrent%20Page=1\nTitle=\xff\xfe\n", Aside::No, 1},
        SettingsFileCase {"Runaway64MB", QByteArray(), Aside::Renamed, 0}),
    SettingsFileCase::testName);

TEST_F(DataStoreTest, SettingsWrittenByAnotherVersionAreRead)
{
    // QSettings writes a space in an INI key as %20, so OS%20Version is the key "OS Version".
    writeWorkFile(DataFiles::cSettings, "[General]\nOS%20Version=7\nCurrent%20Page=2\nLighting%20Level=1\n");
    auto store = makeStore();
    EXPECT_EQ(store->GetOSVersion(), 7);
    EXPECT_EQ(store->GetActivePage(false), 2);
    EXPECT_EQ(store->GetLightingLevel(), 1);
}

TEST_F(DataStoreTest, TheLightingKeyStepsThroughTheLevels)
{
    auto store = makeStore();
    store->recordSignals();
    QList<int> levels;
    // Four steps make one full round, 4, 2, 1, 0. Level 3 is not among them, so code that walks
    // the levels must not simply count down.
    for (int i = 0; i < 4; ++i) {
        store->SetNextLightingLevel();
        levels << store->GetLightingLevel();
    }
    EXPECT_EQ(levels, (QList<int>{4, 2, 1, 0}));
    EXPECT_EQ(store->events.count(QStringLiteral("LightingUpdate:Button")), 4);
    // The order counts: the network is told first, then the display, then the keypad.
    EXPECT_EQ(store->events.mid(0, 3), (QStringList{"LightingUpdateForNetwork:4", "LightingUpdate:Button",
                                                    "ButtonLightingUpdate"}));
    // The fallback of -1 differs from the expected 0, so a key that was never stored fails the
    // check instead of passing as level 0.
    EXPECT_EQ(store->iniValue(Settings::cLightingLevel, -1).toInt(), 0);
}

TEST_F(DataStoreTest, LightingSourcesDecideWhatIsSentWhere)
{
    auto store = makeStore();
    // Sets the level the first five rows repeat. It is done before recording starts, so its own
    // signals are not seen.
    store->SetLightingLevel(2, QStringLiteral("Webserver"));
    store->recordSignals();
    struct Case
    {
        uchar level;
        const char *source;
        QStringList events;
    };
    // Rows run in order and each starts from the level the row before left. Repeating level 2 is
    // silent for "Canbus", "CAN" and "Button", but "Menu" and "Reload" are announced without a
    // change. Of these sources just "Menu" and "Button" reach the network, so a level that came in
    // over CAN is not sent back out.
    const Case cases[] = {
        {2, "Canbus", {}},
        {2, "CAN", {}},
        {2, "Button", {}},
        {2, "Menu", {"LightingUpdateForNetwork:2", "LightingUpdate:Menu", "ButtonLightingUpdate"}},
        {2, "Reload", {"LightingUpdate:Reload", "ButtonLightingUpdate"}},
        {4, "Canbus", {"LightingUpdate:Canbus", "ButtonLightingUpdate"}},
        {1, "CAN", {"LightingUpdate:CAN", "ButtonLightingUpdate"}},
        {0, "Webserver", {"LightingUpdate:Webserver", "ButtonLightingUpdate"}},
        {4, "Button", {"LightingUpdateForNetwork:4", "LightingUpdate:Button", "ButtonLightingUpdate"}},
    };
    for (const Case &c : cases) {
        store->events.clear();
        store->SetLightingLevel(c.level, QLatin1String(c.source));
        EXPECT_EQ(store->events, c.events) << c.source;
    }

    // With network lighting off, a change by "Button" loses its network signal and nothing else:
    // compare the last row above, where the same source sent three signals.
    store->SetNetworkLighting(false);
    EXPECT_FALSE(store->UseNetworkLighting());
    store->events.clear();
    store->SetLightingLevel(0, QStringLiteral("Button"));
    EXPECT_EQ(store->events, (QStringList{"LightingUpdate:Button", "ButtonLightingUpdate"}));
}

TEST_F(DataStoreTest, NightModeFollowsTheLightingLevel)
{
    auto store = makeStore();
    // With night level 2, lighting levels 1 and 2 count as night and level 4 does not, as the
    // steps below show.
    store->SetNightModeLevel(2);
    ASSERT_FALSE(store->IsNightModeActive());
    store->recordSignals();
    QSignalSpy lists(store.get(), &DataStore::ConfigUpdate);

    log.clear();
    store->SetLightingLevel(1, QStringLiteral("Button"));
    EXPECT_TRUE(store->IsNightModeActive());
    EXPECT_TRUE(log.contains(QStringLiteral("Night")));
    // The cells and the MOB page are sent before the lighting signals, and the cells already carry
    // the night colour: the first one is pure red.
    EXPECT_EQ(store->events.mid(0, 2), (QStringList{"ConfigUpdate", "MOBPageUpdate"}));
    EXPECT_EQ(lists.last().at(0).value<QList<Backend::Cell>>().at(0).colourData, QColor(QStringLiteral("#ff0000")));

    store->events.clear();
    // Going from level 1 to 2 stays within the night range, so the cells need not be sent again.
    // Only a step across the border, like the next one to 4, changes the mode.
    store->SetLightingLevel(2, QStringLiteral("Button"));
    EXPECT_FALSE(store->events.contains(QStringLiteral("ConfigUpdate")));
    store->SetLightingLevel(4, QStringLiteral("Button"));
    EXPECT_FALSE(store->IsNightModeActive());

    // Changing the night level applies the current level again, also without a change.
    store->events.clear();
    store->SetNightModeLevel(3);
    EXPECT_EQ(store->events, (QStringList{"save", "LightingUpdateForNetwork:4", "LightingUpdate:Menu",
                                          "ButtonLightingUpdate"}));
    EXPECT_EQ(store->GetNightModeLevel(), 3);
}

TEST_F(DataStoreTest, BacklightPercentsAreClampedAndOverdriveLiftsLevelZero)
{
    auto store = makeStore();
    struct Case
    {
        int level;
        int percent;
        int stored;
    };
    // Percentages are kept within 1 to 100: 0 and -5 become 1, 150 becomes 100, and 55 stays. The
    // lower limit of 1 means that a stored level is never fully dark.
    const Case plain[] = {{1, 0, 1}, {1, -5, 1}, {0, 150, 100}, {2, 55, 55}, {4, 100, 100}};
    for (const Case &c : plain) {
        store->SetLightingPercent(c.level, c.percent);
        EXPECT_EQ(store->GetLightingPercent(c.level), c.stored);
    }

    QSignalSpy overdrive(store.get(), &DataStore::LightingOverdrive);
    store->SetLightingOverdrive(true);
    // Overdrive replaces the value given out for level 0 by 105, above the normal limit, and
    // leaves the stored value alone.
    EXPECT_EQ(store->GetLightingPercent(0), 105);
    // Setting a percentage during overdrive still stores the clamped value: 150 is kept as 100 but
    // hidden behind 105, and it shows again once overdrive is off.
    store->SetLightingPercent(0, 150);
    EXPECT_EQ(store->GetLightingPercent(0), 105);
    store->SetLightingOverdrive(false);
    EXPECT_EQ(store->GetLightingPercent(0), 100);
    EXPECT_EQ(overdrive.count(), 2);
    // The saved document must hold the plain 100. Had the 105 been saved, it would outlive the
    // overdrive switch.
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object();
    EXPECT_EQ(ConfigHandler::GetLightingPercent(saved, 0), 100);
}

TEST_F(DataStoreTest, KeypadLightingIsSentForTheCurrentLevel)
{
    auto store = makeStore();
    QSignalSpy keypad(store.get(), &DataStore::ButtonLightingUpdate);
    // The current level is 0, so an edit of level 2 is stored without a signal; the same edit of
    // level 0 is sent at once.
    store->SetButtonLightingLevel(2, 9);
    EXPECT_EQ(keypad.count(), 0);
    store->SetButtonLightingLevel(0, 9);
    ASSERT_EQ(keypad.count(), 1);
    // The signal carries the brightness first and the colour second, which is why the colour is
    // read from index 1 further down.
    EXPECT_EQ(keypad.last().at(0).value<uchar>(), 9);

    store->SetButtonLightingColour(1, ButtonLighting::RED);
    EXPECT_EQ(keypad.count(), 1);
    EXPECT_EQ(store->GetButtonLightingColour(1), ButtonLighting::RED);
    // The form without a level sets the colour of all four levels, 0, 1, 2 and 4. The current one
    // is among them, so exactly one signal goes out.
    store->SetButtonLightingColour(ButtonLighting::GREEN);
    EXPECT_EQ(keypad.count(), 2);
    EXPECT_EQ(keypad.last().at(1).value<ButtonLighting>(), ButtonLighting::GREEN);
    for (const int level : {0, 1, 2, 4})
        EXPECT_EQ(store->GetButtonLightingColour(level), ButtonLighting::GREEN);
}

TEST_F(DataStoreTest, TheScreensaverShowsTheImageOrTheLogoOrBlack)
{
    auto store = makeStore();
    QSignalSpy splash(store.get(), &DataStore::SplashUpdate);
    // The signal carries a background colour and an image address. With no splash image on the
    // disk, the logo built into the program is named instead.
    store->reloadSplash();
    EXPECT_EQ(splash.last().at(0).toString(), QStringLiteral("#000000"));
    EXPECT_EQ(splash.last().at(1).toString(), QStringLiteral("qrc:images/logo.png"));

    writeWorkFile(QStringLiteral("images/splash"), "image");
    store->reloadSplash();
    // The expected address is written out once by hand and once through boardUrl(), so the helper
    // is checked along with the store.
    EXPECT_EQ(splash.last().at(1).toString(),
              QStringLiteral("file://") + sysroot.path(QStringLiteral("/opt/VYR/images/splash")));
    EXPECT_EQ(splash.last().at(1).toString(), Platform::boardUrl(DataFiles::cSplash));

    // Switching to power save sends the splash again by itself, without reloadSplash(). The image
    // is now empty although the file still exists, which leaves plain black.
    store->SetScreensaverMode(true);
    EXPECT_TRUE(store->IsScreensaverInPowerSaveMode());
    EXPECT_EQ(splash.last().at(0).toString(), QStringLiteral("#000000"));
    EXPECT_EQ(splash.last().at(1).toString(), QString());

    // Saved like every other edit, so it survives a restart.
    store.reset();
    auto next = makeStore();
    EXPECT_TRUE(next->IsScreensaverInPowerSaveMode());
}

TEST_F(DataStoreTest, ToggleSplashAnnouncesChangesAndPowerSave)
{
    auto store = makeStore();
    store->recordSignals();
    // The second call changes nothing and must stay silent. Outside power save mode, switching on
    // sends one signal, while switching off also sends powerSaveToggled:0, even though power
    // saving was never announced as on.
    store->toggleSplash(true);
    store->toggleSplash(true);
    store->toggleSplash(false);
    EXPECT_EQ(store->events, (QStringList{"splashToggled:1", "splashToggled:0", "powerSaveToggled:0"}));
    EXPECT_FALSE(store->IsScreensaverActive());

    store->SetScreensaverMode(true);
    // Setting the mode may send signals of its own; they are dropped so that the list holds just
    // those of toggleSplash().
    store->events.clear();
    store->toggleSplash(true);
    EXPECT_EQ(store->events, (QStringList{"splashToggled:1", "powerSaveToggled:1"}));
    EXPECT_TRUE(store->IsScreensaverActive());
}

TEST_F(DataStoreTest, SwitchesAreSavedAndAnnounced)
{
    auto store = makeStore();
    store->recordSignals();
    store->SetShowMOB(true);
    store->SetShowAlarm(false);
    store->SetSoundAlarm(true);
    store->SetMenuTheme(false);
    // Each document switch saves before it announces itself, and the alarm sound saves without a
    // signal. The menu theme shows no "save", since it lives in the INI settings and not in the
    // document.
    EXPECT_EQ(store->events,
              (QStringList{"save", "MOBPageUpdate", "save", "AlarmUpdate", "save", "MenuTheme"}));
    EXPECT_TRUE(store->GetShowMOB());
    EXPECT_FALSE(store->GetShowAlarm());
    EXPECT_TRUE(store->GetSoundAlarm());

    // The sensitivity goes to the keypad once the document is saved and unlocked: the keypad's
    // serial line may stall, and nothing may wait on the document meanwhile.
    store->events.clear();
    store->SetKeySensitivty(7);
    EXPECT_EQ(store->events, (QStringList{"save", "KeySensitivty"}));
    EXPECT_EQ(store->GetKeySensitivty(), 7);

    // The file is read directly below, so everything pending must have reached it first.
    ASSERT_TRUE(store->FlushPendingSaves());
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object();
    EXPECT_TRUE(ConfigHandler::GetShowMOB(saved));
    EXPECT_EQ(ConfigHandler::GetKeypadSensitivity(saved), 7);
}

TEST_F(DataStoreTest, PageSwitchingSettingsAreSaved)
{
    auto store = makeStore();
    store->SetContextSwitchingEnabled(true);
    store->SetContextSwitchingPreStartEnabled(false);
    store->SetContextSwitchingTimeToDisplayTimer(9);
    store->SetSwitchingVariableChannel(300);
    store->SetContextSwitchingMinLimit(1.5);
    store->SetContextSwitchingMaxLimit(2.5);
    store->SetContextSwitchingTransition0To1(10);
    store->SetContextSwitchingTransition1To0(20);
    store->SetContextSwitchingTransition1To2(30);
    store->SetContextSwitchingTransition2To1(40);
    // Ten setters must make ten saves. A setter that only changed memory, or saved twice, would
    // show here.
    EXPECT_EQ(store->saves, 10);

    // Destroying the first store before making the second ensures that the values checked below
    // come from the disk.
    store.reset();
    auto next = makeStore();
    EXPECT_TRUE(next->IsContextSwitchingEnabled());
    EXPECT_FALSE(next->IsContextSwitchingPreStartEnabled());
    // The timer channel is not set above, so this is its default.
    EXPECT_EQ(next->GetContextSwitchingTimerChannel(), 117);
    EXPECT_EQ(next->GetContextSwitchingTimeToDisplayTimer(), 9);
    EXPECT_EQ(next->GetSwitchingVariableChannel(), 300); // whole, not its low 8 bits
    EXPECT_EQ(next->GetContextSwitchingMinLimit(), 1.5);
    EXPECT_EQ(next->GetContextSwitchingMaxLimit(), 2.5);
    EXPECT_EQ(next->GetContextSwitchingTransition0To1(), 10);
    EXPECT_EQ(next->GetContextSwitchingTransition1To0(), 20);
    EXPECT_EQ(next->GetContextSwitchingTransition1To2(), 30);
    EXPECT_EQ(next->GetContextSwitchingTransition2To1(), 40);
}

TEST_F(DataStoreTest, IdentityVersionsAndTimesAreKept)
{
    // Strings in the device tree end with a zero byte. The length of 14 is 13 characters and that
    // byte, which the version must not contain.
    sysroot.writeFile(QStringLiteral("/proc/device-tree/model"), QByteArray("VYR SOM rev B\0", 14));
    auto store = makeStore();
    EXPECT_EQ(store->GetSOMVersion(), QStringLiteral("VYR SOM rev B"));
    EXPECT_TRUE(log.contains(QStringLiteral("Found COM board:")));

    // The line break at the end must be dropped, or it would become part of the number.
    store->SetSerialNumber(QStringLiteral("AB123\n"));
    EXPECT_EQ(store->GetSerialNumber(), QStringLiteral("AB123"));
    store->SetSerialNumber(QStringLiteral("AB124"));
    EXPECT_EQ(store->GetSerialNumber(), QStringLiteral("AB124"));
    store->SetIPAddress(QStringLiteral("10.0.0.2"));
    EXPECT_EQ(store->GetIPAddress(), QStringLiteral("10.0.0.2"));
    store->SetInstance(3);
    EXPECT_EQ(store->GetInstance(), 3);
    store->setPICBootVersion(QStringLiteral("b1"));
    store->setPICMainVersion(QStringLiteral("m2"));
    EXPECT_EQ(store->getPICBootVersion(), QStringLiteral("b1"));
    EXPECT_EQ(store->getPICMainVersion(), QStringLiteral("m2"));

    QSignalSpy epoch(store.get(), &DataStore::TimestampEpochUpdate);
    QSignalSpy stamp(store.get(), &DataStore::TimestampUpdate);
    // The time is in milliseconds and needs more than 32 bits, so a narrower type anywhere on the
    // way would change it.
    store->UpdateTimestampEpoch(1700000123456LL);
    store->UpdateTimestamp(42);
    EXPECT_EQ(store->GetTimestampEpoch(), 1700000123456LL);
    EXPECT_EQ(epoch.last().at(0).toLongLong(), 1700000123456LL);
    EXPECT_EQ(stamp.count(), 1);
}

TEST_F(DataStoreTest, AMissingBoardModelIsReported)
{
    // The test writes no model file, so the version stays empty and the store is still made.
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read hardware version from file: ")));
    EXPECT_TRUE(store->GetSOMVersion().isEmpty());
}

TEST_F(DataStoreTest, TheCanThreadsCallsRunBesidePageEdits)
{
    auto store = makeStore();
    // The lighting signal is sent from the CAN thread, but this receiver lives in the test's
    // thread, so Qt queues the call. The counter is then touched by one thread alone and can be a
    // plain int.
    QObject gui;
    int lightingUpdates = 0;
    QObject::connect(store.get(), &DataStore::LightingUpdate, &gui, [&] { ++lightingUpdates; });

    std::atomic<bool> running{true};
    std::atomic<int> canCalls{0};
    std::thread can([&] {
        uchar level = 0;
        while (running.load()) {
            // Runs through 0 to 4 and starts again, odd levels as "CAN" and even ones as "Canbus".
            // The level thus changes on each pass and is not dropped as a repeat.
            level = level == 4 ? 0 : uchar(level + 1);
            store->SetLightingLevel(level, (level & 1) ? QStringLiteral("CAN") : QStringLiteral("Canbus"));
            store->UseNetworkLighting();
            store->SetTimerValue(ushort(level));
            store->UpdateTimestampEpoch(1700000000000LL + level);
            store->GetUptime();
            store->SetChannelData(65, level, QString::number(level));
            ++canCalls;
        }
    });
    // With a night level of 2 the CAN thread's changes keep switching night mode on and off, so
    // they work on the same cells the page edits below change.
    QJsonObject night = store->GetConfig();
    ConfigHandler::SetNightModeLevel(night, 2);
    store->UpdateConfig(QJsonDocument(night));
    for (int i = 0; i < 100; ++i) {
        store->SetActivePage(uchar(i % 6));
        store->SetCellType(i % 6, 0, (i & 1) ? Backend::BAR : Backend::TEXT);
        // Both layouts have two cells, so the count checked at the end does not depend on which
        // came last.
        store->SetPageLayout(3, (i & 1) ? QStringLiteral("0 0 6 12,6 0 6 12") : QStringLiteral("0 0 12 6,0 6 12 6"));
        store->GetCellDefinitions(i % 6);
    }
    // The hundred edits may be over before the other thread has done much. Waiting for 50 of its
    // passes makes sure that the two sides did run together.
    while (canCalls.load() < 50)
        std::this_thread::yield();
    running = false;
    can.join();

    // Delivers the queued lighting signals; without it the counter would still be 0.
    processEvents();
    EXPECT_GT(lightingUpdates, 0);
    EXPECT_EQ(store->GetCellCount(3), 2);
    // The last pass has i = 99, and 99 % 6 is 3.
    EXPECT_EQ(store->GetActivePage(false), 99 % 6);
    // Whatever the order of the calls was, the mode the store remembers must match what its
    // document and its level give when worked out afresh.
    EXPECT_EQ(store->IsNightModeActive(),
              ConfigHandler::IsNightModeEnabled(store->GetConfig(), store->GetLightingLevel()));
}

TEST_F(DataStoreTest, NoSignalLeavesWhileTheDocumentIsLocked)
{
    auto store = makeStore();
    QSemaphore otherDone;
    bool waitedInVain = false;
    std::thread canThread;
    // The microcontroller link's slot blocks on a stalled serial line for seconds; meanwhile the CAN
    // thread stores values and time stamps, and must not wait for it.
    QObject::connect(
        store.get(), &DataStore::LightingUpdate, store.get(),
        [&] {
            // The slot runs inside SetLightingLevel(), in the same thread, because of the direct
            // connection. If the store held its lock while sending, this second thread could not
            // get past its first call.
            canThread = std::thread([&] {
                store->SetChannelData(65, 1.5, QStringLiteral("1.5"));
                store->UpdateTimestampEpoch(1700000000000);
                otherDone.release();
            });
            // The wait is limited to two seconds, so a lock held during the signal makes the test
            // fail instead of hang: the slot returns, the lock is released and the thread can be
            // joined.
            waitedInVain = !otherDone.tryAcquire(1, 2000);
        },
        Qt::DirectConnection);
    // The level stays the same, but "Menu" is announced even without a change, so the slot is sure
    // to run.
    store->SetLightingLevel(store->GetLightingLevel(), QStringLiteral("Menu"));
    canThread.join();
    EXPECT_FALSE(waitedInVain);
    EXPECT_EQ(store->GetTimestampEpoch(), 1700000000000);
}

// The network repeats its settings with every message; whatever the rate and the thread, the
// settings file is written at most once per interval, and on its own: no event loop is needed.
TEST_F(DataStoreTest, SettingsFromTheNetworkAreSavedOncePerInterval)
{
    auto store = makeStore();
    constexpr int cIntervalMs = 100;
    store->SetPendingSaveDelays(PendingSave::cLeadMs, cIntervalMs);
    const QString file = workFile(DataFiles::cSettings);
    // Saves made before the burst must not count, so the number of writes is compared with this
    // one.
    const quint64 before = StoredFile::writeCount(file);
    QElapsedTimer elapsed;
    elapsed.start();

    std::atomic<int> last{0};
    std::thread can([&] {
        QElapsedTimer burst;
        burst.start();
        int i = 0;
        // Lasts for at least six intervals, so that several saves fall within it, and for at least
        // 100 changes even on a slow machine.
        while (burst.elapsed() < 6 * cIntervalMs || i < 100) {
            ++i;
            store->SetTimerValue(ushort(i));
            store->SetLightingLevel(uchar(i % 2 ? 1 : 2), i % 3 ? QStringLiteral("CAN") : QStringLiteral("Canbus"));
            store->SetBearingMode(i % 2);
        }
        // Stored after the last change, so a value above 0 also tells that the burst is over. The
        // expected settings are worked out from it.
        last = i;
    });
    // The GUI thread's event loop turns meanwhile, as in the display.
    ASSERT_TRUE(waitUntil([&] { return last.load() > 0; }));
    can.join();
    const int i = last.load();
    // Nothing flushes the store here; the last values have to arrive by themselves. The timer is
    // compared as a ushort because that is what was set: after 70000 passes it would be 4464.
    const auto onFile = [&] {
        QSettings saved(file, QSettings::IniFormat);
        return saved.value(Settings::cTimerValue).toInt() == ushort(i)
               && saved.value(Settings::cLightingLevel).toInt() == (i % 2 ? 1 : 2)
               && saved.value(Settings::cBearingMode).toBool() == bool(i % 2);
    };
    ASSERT_TRUE(waitUntil(onFile, 30000)) << readWorkFile(DataFiles::cSettings).toStdString();
    const quint64 saves = StoredFile::writeCount(file) - before;
    EXPECT_GE(saves, 1u);
    // One save per interval, with two more allowed for the start and the end: 650 ms at 100 ms
    // each gives at most 2 + 6 = 8.
    EXPECT_LE(saves, quint64(2 + elapsed.elapsed() / cIntervalMs)) << i << " changes";
}

namespace {

enum class Intruder { Fifo, DeviceNode, Oversized, Folder, LinkToOutsideFile, LinkToOutsideFolder, LinkLoop, LinkChain, Garbage };

struct IntruderCase : NamedCase<IntruderCase>
{
    Intruder kind;
    // How it is kept as "config.ini.invalid": renamed unopened, or its text copied (lines that are no
    // INI, whose keys the settings object still reads).
    bool copied;
};

class SettingsIntruder : public DataStoreTest, public ::testing::WithParamInterface<IntruderCase>
{
};

bool isLink(const QString &path)
{
    // lstat() looks at the link itself, where stat() would follow it. A path with nothing there
    // makes the call fail and counts as no link.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// Something put in the settings file's place while the display runs: a page change goes on, the
// intruder is never opened for a blocking read, read whole, or written through; it is kept aside
// (or the save refused, told once) and the settings reach a file of their own.
TEST_P(SettingsIntruder, IsKeptAsideAndThePageChangeGoesOn)
{
    const IntruderCase c = GetParam();
    const QString file = workFile(DataFiles::cSettings);
    const QString aside = file + QStringLiteral(".invalid");
    writeWorkFile(DataFiles::cSettings, "[General]\nCurrent%20Page=2\nOS%20Version=7\n");
    auto store = makeStore();
    store->SetPendingSaveDelays(20, 100);
    // Start-up's own save is done: the intruder comes while nothing is being written.
    store->FlushPendingSaves();
    ASSERT_EQ(store->GetActivePage(false), 2);

    // The targets of the link cases lie outside the store's folder. They are made for all cases
    // and checked at the end, to show that nothing was written through a link.
    const QString outsideFile = sysroot.root() + QStringLiteral("/outside.ini");
    const QString outsideFolder = sysroot.root() + QStringLiteral("/outside");
    const QByteArray outsideText("[General]\nCurrent%20Page=5\n");
    sysroot.writeFile(QStringLiteral("/outside.ini"), outsideText);
    QDir().mkpath(outsideFolder);

    // The name must be free before the intruder can take it; the flush above makes sure there is a
    // file to remove.
    ASSERT_TRUE(QFile::remove(file));
    const QByteArray name = QFile::encodeName(file);
    switch (c.kind) {
    // Opening a pipe for reading blocks until someone opens it for writing, which nobody does
    // here. A store that opened it plainly would hang.
    case Intruder::Fifo: ASSERT_EQ(::mkfifo(name.constData(), 0666), 0); break;
    case Intruder::DeviceNode:
        // Making a device node takes rights an ordinary user lacks. Then a link to /dev/zero takes
        // its place, a source that never ends when read.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file));
        break;
    case Intruder::Oversized: {
        QFile big(file);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write("[General]\nCurrent%20Page=3\n");
        // Three times 2^30 bytes is 3221225472, more than an int holds, hence the qint64. No data
        // is written for the added length.
        ASSERT_TRUE(big.resize(qint64(3) << 30));
        break;
    }
    case Intruder::Folder: ASSERT_TRUE(QDir().mkpath(file)); break;
    case Intruder::LinkToOutsideFile: ASSERT_TRUE(QFile::link(outsideFile, file)); break;
    case Intruder::LinkToOutsideFolder: ASSERT_TRUE(QFile::link(outsideFolder, file)); break;
    // The link names itself within its own folder, so following it never reaches a file.
    case Intruder::LinkLoop: ASSERT_EQ(::symlink("config.ini", name.constData()), 0); break;
    case Intruder::LinkChain: {
        // More links in a row than the system follows, ending at a file of settings.
        constexpr int cLinks = 41;
        writeWorkFile(QStringLiteral("chain%1").arg(cLinks), "[General]\nCurrent%20Page=4\n");
        // Built from the end: chain40 points to chain41, and so on down to config.ini, which
        // points to chain1. With i from 40 to 0 that makes 41 links, one more than Linux follows.
        for (int i = cLinks - 1; i >= 0; --i) {
            const QByteArray link = i == 0 ? name : QFile::encodeName(workFile(QStringLiteral("chain%1").arg(i)));
            ASSERT_EQ(::symlink(QStringLiteral("chain%1").arg(i + 1).toLatin1().constData(), link.constData()), 0);
        }
        break;
    }
    case Intruder::Garbage: writeWorkFile(DataFiles::cSettings, QByteArray("\x01\xffgarbage{{[").repeated(40)); break;
    }
    // Taken before the page change, since the save it starts moves the intruder away.
    const StoredFile::Stamp intruder = StoredFile::Stamp::of(file);

    store->SetActivePage(1);
    const QString unusable = c.copied ? QStringLiteral("config.ini holds lines that are no INI")
                                      : QStringLiteral("config.ini cannot be used");
    // Never read whole what may still be the intruder.
    const auto saved = [&] {
        // isFile() follows links, so the link has to be ruled out separately. The size is tested
        // before the text is read, and the line break in the search keeps page 1 from matching a
        // longer number.
        const QFileInfo info(file);
        return info.isFile() && !isLink(file) && info.size() < 4096
               && readWorkFile(DataFiles::cSettings).contains("Current%20Page=1\n");
    };
    ASSERT_TRUE(waitUntil(saved)) << log.messages().join('\n').toStdString();
    const QByteArray text = readWorkFile(DataFiles::cSettings);
    // This key stood only in the file that was removed, so the store must have kept it in memory
    // and written it into the new file.
    EXPECT_TRUE(text.contains("OS%20Version=7\n")) << "the settings held before are kept: " << text.toStdString();
    EXPECT_FALSE(text.contains("garbage"));
    if (c.copied)
        EXPECT_TRUE(readWorkFile(DataFiles::cSettings + QStringLiteral(".invalid")).startsWith("\x01\xffgarbage"));
    else if (c.kind == Intruder::LinkLoop || c.kind == Intruder::LinkChain)
        EXPECT_TRUE(isLink(aside)) << "the link itself kept as config.ini.invalid";
    else
        EXPECT_EQ(StoredFile::Stamp::of(aside), intruder) << "kept as config.ini.invalid: renamed, not copied";
    EXPECT_EQ(store->GetActivePage(false), 1);

    // The display goes on: the next changes are no trouble, and the intruder is told of once.
    store->SetActivePage(3);
    store->SetTimerValue(11);
    store->FlushPendingSaves();
    EXPECT_EQ(store->GetActivePage(false), 3);
    // Further saves find a proper file again, so the message must not be repeated.
    EXPECT_EQ(log.count(unusable), 1) << log.messages().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Could not save config.ini"))) << log.messages().join('\n').toStdString();
    QSettings again(file, QSettings::IniFormat);
    EXPECT_EQ(again.value(Settings::cCurrentPage).toInt(), 3);
    EXPECT_EQ(again.value(Settings::cTimerValue).toInt(), 11);
    // The link cases pointed here. The text must still hold page 5, unchanged by the saves above.
    EXPECT_EQ(sysroot.readFile(QStringLiteral("/outside.ini")), outsideText);
    EXPECT_TRUE(QDir(outsideFolder).isEmpty()) << "nothing written into the folder outside";
}

// Garbage is the one kind that is copied, as it is an ordinary small file whose text can be read.
// The others must be moved without being opened.
INSTANTIATE_TEST_SUITE_P(
    WhileRunning, SettingsIntruder,
    ::testing::Values(IntruderCase{"Fifo", Intruder::Fifo, false},
                      IntruderCase{"DeviceNode", Intruder::DeviceNode, false},
                      IntruderCase{"Oversized3GB", Intruder::Oversized, false},
                      IntruderCase{"Folder", Intruder::Folder, false},
                      IntruderCase{"LinkToOutsideFile", Intruder::LinkToOutsideFile, false},
                      IntruderCase{"LinkToOutsideFolder", Intruder::LinkToOutsideFolder, false},
                      IntruderCase{"LinkLoop", Intruder::LinkLoop, false},
                      IntruderCase{"LinkChain41", Intruder::LinkChain, false},
                      IntruderCase{"Garbage", Intruder::Garbage, true}),
    IntruderCase::testName);

// Another program (the OS, for its version) may write the file while the display runs: its keys
// stay, and the display's own changes win where it made them, as the settings object merged them.
TEST_F(DataStoreTest, KeysAnotherProgramWroteSurviveTheNextSave)
{
    writeWorkFile(DataFiles::cSettings, "[General]\nCurrent%20Page=2\nTimer%20Value=8\n");
    auto store = makeStore();
    store->SetPendingSaveDelays(20, 100);
    store->SetKeypadLock(true);
    // The store's own change is on the disk before the other program writes, so nothing is pending
    // when the file is replaced.
    store->FlushPendingSaves();

    const QString file = workFile(DataFiles::cSettings);
    // The new text is written beside the file and then put in its place in one step, so the store
    // cannot meet a half-written file. The system's rename() is used because QFile::rename()
    // refuses to replace an existing file.
    const QString replacement = file + QStringLiteral(".new");
    QFile other(replacement);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[General]\nCurrent%20Page=2\nKeypad%20Lock=true\nOS%20Version=290\nTimer%20Value=9\n\n"
                "[fastnet]\nnodes=3:4\n");
    other.close();
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(file).constData()), 0);

    // A change of the display's own starts the save that has to merge both sides.
    store->SetMenuTheme(false);
    store->FlushPendingSaves();
    QSettings saved(file, QSettings::IniFormat);
    EXPECT_EQ(saved.value(Settings::cOSVersion).toInt(), 290);
    EXPECT_EQ(saved.value(QStringLiteral("fastnet/nodes")).toString(), QStringLiteral("3:4"));
    // The store had read 8 but never changed it, so the other program's 9 wins, and the store
    // takes the value over as well. The theme was changed by the display, so there its own value
    // wins.
    EXPECT_EQ(saved.value(Settings::cTimerValue).toInt(), 9);
    EXPECT_FALSE(saved.value(Settings::cMenuTheme).toBool());
    EXPECT_TRUE(saved.value(Settings::cKeyLock).toBool());
    EXPECT_EQ(store->GetTimerValue(), 9);
}

// A save that cannot take the settings lock (another program keeps it) is made again, with nothing
// more changed, once the lock is free.
TEST_F(DataStoreTest, ARefusedSettingsSaveIsMadeAgain)
{
    auto store = makeStore();
    store->SetPendingSaveDelays(20, 100);
    // With the start-up save out of the way, the refused save below is the one for the page
    // change.
    store->FlushPendingSaves();
    const QString file = workFile(DataFiles::cSettings);
    // QSettings guards an INI file with a lock file of this name, so holding it looks like another
    // program at work. Nobody else should have it yet, so tryLock() need not wait.
    QLockFile held(file + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));

    store->SetActivePage(1);
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Could not save config.ini")); }));
    EXPECT_FALSE(readWorkFile(DataFiles::cSettings).contains("Current%20Page=1\n"));
    // From here on no setter and no flush is called, so the page can reach the file only if the
    // store tries the refused save again by itself.
    held.unlock();
    EXPECT_TRUE(waitUntil([&] {
        return QFileInfo(file).isFile() && readWorkFile(DataFiles::cSettings).contains("Current%20Page=1\n");
    }));
}
