// The command and maintenance requests over a real data store with three pages.
#include "WebFixture.h"

#include "EventLoop.h"
#include "Logger.h"
#include "NamedCase.h"
#include "Statistics.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Sends one query string at a time to the request handler and checks what comes of it: the reply
// text, the signals, the log, the store and the files in the working folder. The fixture cuts the
// configuration to three pages, shortens the handler's delays and writes the connected signals
// into one list, which the table cases compare with the reply. The later tests follow state that
// the reply does not show. Restarts and some resets run from timers after the reply, so those
// tests first check that nothing has happened yet and then wait.
class Commands : public WebFixture
{
protected:
    void beforeStore() override
    {
        QJsonObject config = defaultConfig();
        QJsonArray pages = config.value("pagedefinitions").toArray();
        // Pages go from the end, so the first three default definitions stay as they are.
        while (pages.size() > 3)
            pages.removeLast();
        // toArray() gave a copy, so the shortened array has to be put back; insert() replaces the
        // value under the same key.
        config.insert("pagedefinitions", pages);
        // The count is stored apart from the array and has to agree with its length.
        config.insert("numberofpages", 3);
        writeWorkFile("config.json", QJsonDocument(config).toJson());
    }

    void SetUp() override
    {
        // The base has to run first: the handler used below comes from it.
        WebFixture::SetUp();
        // settle() waits 100, so a delay raised to that or beyond here needs a longer wait there.
        handler->delays = {1, 20, 20, 20};
        WebRequestHandler *h = handler.get();
        // The connections copy this lambda, because the local is gone once SetUp() returns. Each
        // copy holds the fixture pointer, so they all append to the same list.
        auto add = [this](const QString &event) { events << event; };
        QObject::connect(h, &WebRequestHandler::Update, [add](const QString &key) { add("Update(" + key + ")"); });
        QObject::connect(h, &WebRequestHandler::WRH_ChangeToPage,
                         [add](int page) { add(QStringLiteral("Page(%1)").arg(page)); });
        QObject::connect(h, &WebRequestHandler::WRH_ChangeToAdjacentPage,
                         [add](bool next) { add(next ? "Adjacent(next)" : "Adjacent(prev)"); });
        QObject::connect(h, &WebRequestHandler::WRH_ReloadScreensaverImage, [add] { add("ReloadScreensaver"); });
        QObject::connect(h, &WebRequestHandler::WRH_ToggleScreensaver,
                         [add](bool on) { add(on ? "Screensaver(on)" : "Screensaver(off)"); });
        QObject::connect(h, &WebRequestHandler::WRH_ToggleTest, [add](bool on) { add(on ? "Test(on)" : "Test(off)"); });
        QObject::connect(h, &WebRequestHandler::WRH_bootload, [add] { add("Bootload"); });
    }

    // Lets the delayed actions due so far run, as the display's event loop would: a timer started
    // now, longer than every delay, runs out after theirs.
    void settle()
    {
        bool done = false;
        QObject marker;
        // The marker is the timer's context object: if the wait gives up and settle() returns, its
        // destruction cancels the callback, which would otherwise write to a local that is gone.
        QTimer::singleShot(100, &marker, [&done] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Holds the signals in the order they were emitted, arguments included, so one comparison also
    // catches a repeated or an extra signal.
    QStringList events;
};

// The first string of a case goes to the NamedCase base, the others fill the fields in their
// order.
struct CommandCase : NamedCase<CommandCase>
{
    // Passed on as written, so percent codes reach the handler undecoded.
    QString query;
    QString reply;
    // An empty list means that none of the connected signals may be emitted.
    QStringList events;
};

// The parameter interface is added alone because Commands already brings the test base class;
// TestWithParam would bring a second one.
class CommandTable : public Commands, public ::testing::WithParamInterface<CommandCase>
{
};

// Both comparisons follow the reply directly, without settle(), so delayed work is not waited for
// here.
TEST_P(CommandTable, RepliesAndSignals)
{
    EXPECT_EQ(answer(GetParam().query), GetParam().reply);
    EXPECT_EQ(events, GetParam().events);
}

// Keys match in any case while page values do not: PAGE=Next is read as a bad number. Lighting
// replies repeat the full number although only its low byte counts: 260 - 256 = 4 and -252 + 256 =
// 4. The page overflow case does not fit 32 bits and so fails to parse. In KeyOrder the codes %26
// and %3D become & and = before the split, and page is answered before version because keys are
// handled in sorted order, not as written. A value runs on past a second equals sign, as a=b
// shows.
INSTANTIATE_TEST_SUITE_P(
    Requests, CommandTable,
    ::testing::Values(
        CommandCase{"PageNext", "page=next", "Next page", {"Adjacent(next)"}},
        CommandCase{"PagePrev", "page=prev", "Prev page", {"Adjacent(prev)"}},
        CommandCase{"PageValueKeepsItsCase", "PAGE=Next", "Invalid page number.", {}},
        CommandCase{"PageNumber", "page=2", "Set display to page number: 2", {"Page(2)"}},
        CommandCase{"PageNegative", "page=-1", "Set display to page number: -1", {"Page(-1)"}},
        CommandCase{"PageWord", "page=abc", "Invalid page number.", {}},
        CommandCase{"PageOverflow", "page=99999999999", "Invalid page number.", {}},
        CommandCase{"PageEmpty", "page=", "Invalid page number.", {}},
        CommandCase{"LightingNumber", "lighting=4", "Lighting set to level: 4", {}},
        CommandCase{"LightingLowByte", "lighting=260", "Lighting set to level: 260", {}},
        CommandCase{"LightingPlus", "lighting=+4", "Lighting set to level: 4", {}},
        CommandCase{"LightingNegative", "lighting=-252", "Lighting set to level: -252", {}},
        CommandCase{"LightingWord", "lighting=high", "Could not parse selected lighting level.", {}},
        CommandCase{"LightingHex", "lighting=0x4", "Could not parse selected lighting level.", {}},
        CommandCase{"SplashOnAnyCase", "splash=ON", "Screensaver was toggled on.", {"Screensaver(on)"}},
        CommandCase{"SplashEnabled", "splash=enabled", "Screensaver was toggled on.", {"Screensaver(on)"}},
        CommandCase{"SplashZero", "splash=0", "Screensaver was toggled off.", {"Screensaver(off)"}},
        CommandCase{"SplashEmpty", "splash=", "Screensaver was toggled off.", {"Screensaver(off)"}},
        CommandCase{"SplashReload", "splash=Reload", "", {"ReloadScreensaver"}},
        CommandCase{"TestExactTrue", "testpage=true", "", {"Test(on)"}},
        CommandCase{"TestOtherCase", "testpage=True", "", {"Test(off)"}},
        CommandCase{"BearingMagnetic", "bearingmode=magnetic", "Bearing mode set to magnetic.", {}},
        CommandCase{"BearingOtherCase", "bearingmode=Magnetic", "Bearing mode set to true.", {}},
        CommandCase{"ReloadOtherCase", "reload=CANBUS", "Reloading CANBUS", {"Update(CANBUS)"}},
        CommandCase{"ReloadKeepsEquals", "reload=a=b", "Reloading a=b", {"Update(a=b)"}},
        CommandCase{"ReloadUserChannels", "reload=user-channels", "Reloading user-channels", {"Update(user-channels)"}},
        CommandCase{"HeadingReset", "resetheadings=1", "channel titles reset request received", {}},
        CommandCase{"DeviceOther", "resetdevice=all", "", {}},
        CommandCase{"Bootload", "bootload=1", "", {"Bootload"}},
        CommandCase{"CanLogOther", "logcanbusdata=go", "Failed", {}},
        CommandCase{"CanLogWithoutService", "logcanbusdata=START", "Failed to Open CANbus Log or already opened", {}},
        CommandCase{"CanLogStopWithoutService", "logcanbusdata=stop", "Log Closed", {}},
        CommandCase{"KeyOrder", "version=1%26page%3Dnext", "Next page1.21", {"Adjacent(next)"}},
        CommandCase{"ResetThenVersion", "reset=1&version=1", "Factory reset successful.1.21", {}},
        CommandCase{"SeveralInKeyOrder", "testpage=true&bearingmode=x&splash=on",
                    "Bearing mode set to true.Screensaver was toggled on.", {"Screensaver(on)", "Test(on)"}}),
    CommandCase::testName);

// Accepted values are logged as information and refused ones as warnings. The match is on a whole
// log entry, so added text would fail it.
TEST_F(Commands, PageAndLightingAreLogged)
{
    answer("page=2");
    EXPECT_TRUE(log.messages(QtInfoMsg).contains("Set display to page number: 2"));
    answer("page=x");
    EXPECT_TRUE(log.messages(QtWarningMsg).contains("Invalid page number."));
    answer("lighting=x");
    EXPECT_TRUE(log.messages(QtWarningMsg).contains("Could not parse selected lighting level."));
}

// 260 is 0x104, whose low byte is 4.
TEST_F(Commands, LightingTakesTheLowByteFromTheWebServer)
{
    QStringList sources;
    QObject::connect(store.get(), &DataStore::LightingUpdate, [&](int, const QString &source) { sources << source; });
    answer("lighting=260");
    EXPECT_EQ(store->GetLightingLevel(), 4);
    // The comparison is with the whole list, so a second update for the same request would fail
    // too.
    EXPECT_EQ(sources, QStringList{"Webserver"});
    answer("lighting=+1");
    EXPECT_EQ(store->GetLightingLevel(), 1);
}

// Magnetic is set first so that the second request has something to undo: the other spelling does
// not leave the mode alone, it switches to true.
TEST_F(Commands, BearingModeReachesTheStore)
{
    answer("bearingmode=magnetic");
    EXPECT_TRUE(store->GetIsBearingMagnetic());
    answer("bearingmode=Magnetic");
    EXPECT_FALSE(store->GetIsBearingMagnetic());
}

TEST_F(Commands, FactoryResetRunsAfterTheReplyAndQuits)
{
    store->SetActivePage(2);
    EXPECT_EQ(answer("reset=1"), "Factory reset successful.");
    EXPECT_TRUE(log.messages(QtInfoMsg).contains("Factory reset successful."));
    // The quit must still be pending here; otherwise the display could go down before its answer
    // is out.
    EXPECT_EQ(quits, 0);
    // The long limit is only for slow machines; the wait ends as soon as the condition holds.
    EXPECT_TRUE(waitUntil([this] { return quits == 1; }, 30000));
    // A second request within the delay starts a second timer.
    answer("reset=1");
    answer("reset=1");
    // The counter runs on from the first reset: 1 + 2 = 3.
    EXPECT_TRUE(waitUntil([this] { return quits == 3; }, 30000));
    // Gives a surplus timer the time to show itself; without this wait the last check would only
    // repeat the one before.
    settle();
    EXPECT_EQ(quits, 3);
}

TEST_F(Commands, RestartQuitsAfterItsDelay)
{
    EXPECT_EQ(answer("qtlibrary=1"), "");
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(waitUntil([this] { return quits == 1; }, 30000));
}

TEST_F(Commands, HeadingResetBringsBackTheBuiltInTitles)
{
    // Read from the store, so the test does not depend on the wording of the title.
    const QString original = store->GetChannelTitle(73);
    store->SetChannelTitle(73, "Mine");
    answer("resetheadings=1");
    // The reply comes first and the titles follow from a timer, so the changed title is still
    // there.
    EXPECT_EQ(store->GetChannelTitle(73), "Mine");
    EXPECT_TRUE(waitUntil([&] { return store->GetChannelTitle(73) == original; }, 30000));
}

TEST_F(Commands, RuntimeResetLeavesASingleZero)
{
    writeWorkFile("runtime", "12345\n");
    EXPECT_EQ(answer("resetdevice=runtime"), "");
    // The reply does not tell whether the value is on disk; the flush does, so it comes before the
    // file is read.
    EXPECT_TRUE(Statistics::FlushRunningTime());
    // An exact match: neither the newline nor digits of the longer old value may remain.
    EXPECT_EQ(readWorkFile("runtime"), "0");

    // A runtime that cannot be written is said once and waits for its save; the reply is as ever.
    QFile::remove(workFile("runtime"));
    // Makes runtime itself a folder, and one with content, so it can neither be opened for writing
    // nor replaced by a rename.
    QDir().mkpath(workFile("runtime/inside"));
    EXPECT_EQ(answer("resetdevice=runtime"), "");
    EXPECT_FALSE(Statistics::FlushRunningTime());
    EXPECT_TRUE(QFileInfo(workFile("runtime")).isDir());
    // Counts over the whole test, so the request and the failed flush together may leave one
    // message.
    EXPECT_EQ(log.messages().filter("Could not save the reset of runtime").size(), 1);
    QDir(workFile("runtime")).removeRecursively();
    // No new request is sent: the reset still pending has to reach the file by itself once the
    // folder is out of the way.
    EXPECT_TRUE(waitUntil([&] { return readWorkFile("runtime") == "0"; }, 30000));
}

TEST_F(Commands, LogResetDeletesTheLogsAndTheOverdrive)
{
    // Switched on beforehand, so that finding it off later proves the request cleared it.
    store->SetLightingOverdrive(true);
    const QString logs = "/opt/VYR/www/logs/event_logs/";
    sysroot.writeFile("/opt/VYR/critical.log", "bad\n");
    sysroot.writeFile(logs + "event_log_2024_01_01.log", "a\n");
    sysroot.writeFile(logs + "temp.log", "b\n");
    sysroot.writeFile(logs + ".hidden", "c\n");
    sysroot.writeFile(logs + "folder/inside.log", "d\n");
    EXPECT_EQ(answer("resetdevice=log"), "");
    // Removed by the logs' writer, in turn with the records before.
    Logger::drain();
    EXPECT_FALSE(sysroot.exists("/opt/VYR/critical.log"));
    EXPECT_FALSE(store->IsLightingOverdrive());
    EXPECT_FALSE(sysroot.exists(logs + "event_log_2024_01_01.log"));
    EXPECT_FALSE(sysroot.exists(logs + "temp.log"));
    // Only visible files directly in the folder go; hidden files and sub-folders stay.
    EXPECT_TRUE(sysroot.exists(logs + ".hidden"));
    EXPECT_TRUE(sysroot.exists(logs + "folder/inside.log"));

    // Nothing there to delete: nothing reported.
    QDir(sysroot.path(logs)).removeRecursively();
    EXPECT_EQ(answer("resetdevice=log"), "");
}

class Firmware : public Commands
{
protected:
    void SetUp() override
    {
        Commands::SetUp();
        writeWorkFile("www/uploads/a.zip", "new archive");
    }

    // The name goes into the query unencoded, so a test can pass percent codes of its own.
    QString install(const QString &name) { return answer("firmware=" + name); }
};

TEST_F(Firmware, AnAcceptedArchiveIsCopiedAndTheDisplayRestarts)
{
    EXPECT_EQ(install("a.zip"), "Firmware file found. Display will reset to perform installation.");
    EXPECT_TRUE(log.messages(QtInfoMsg).contains("Display reset to perform installation of new firmware."));
    // The copy is complete when the reply arrives, not only at the restart.
    EXPECT_EQ(readWorkFile("uploads/VYR.zip"), "new archive");
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(waitUntil([this] { return quits == 1; }, 30000));
}

TEST_F(Firmware, AnOlderPendingArchiveIsReplaced)
{
    writeWorkFile("uploads/VYR.zip", "older archive, longer than the new one");
    EXPECT_EQ(install("a.zip"), "Firmware file found. Display will reset to perform installation.");
    // The old content is longer, so writing over it in place without truncating would leave its
    // tail behind.
    EXPECT_EQ(readWorkFile("uploads/VYR.zip"), "new archive");
    // Hidden files are listed too, so a leftover temporary copy would show.
    EXPECT_EQ(QDir(workFile("uploads")).entryList(QDir::Files | QDir::Hidden), QStringList{"VYR.zip"});
    EXPECT_TRUE(waitUntil([this] { return quits == 1; }, 30000));
}

TEST_F(Firmware, NamesOutsideTheUploadFolderOrNotArchivesAreRefused)
{
    // These decoys exist on disk, so a refusal comes from the check of the name or the file type
    // and not from a missing file.
    writeWorkFile("www/a.zip", "outside");
    writeWorkFile("www/uploads/sub/a.zip", "in a sub-folder");
    writeWorkFile("www/uploads/a.ZIP", "upper case");
    writeWorkFile("www/uploads/a.zip.txt", "text");
    QDir().mkpath(workFile("www/uploads/b.zip"));
    // The encoded forms decode to ../a.zip and to a.zip, a null character and .txt; a C string
    // would end at that null and name the real archive. The last name is far beyond the usual
    // limit of 255 bytes.
    const QString names[] = {"../a.zip", "%2E%2E%2Fa.zip", "sub/a.zip", "a.ZIP", "", "..", ".", "a.zip%00.txt",
                             "b.zip", "missing.zip", QString(10000, QLatin1Char('x')) + ".zip"};
    for (const QString &name : names) {
        // Without clearing, the warning for an earlier name would satisfy the check for this one.
        log.clear();
        EXPECT_EQ(install(name), "Failed to upgrade firmware, could not find firmware file.")
            << name.left(30).toStdString();
        EXPECT_TRUE(log.messages(QtWarningMsg).contains("Failed to upgrade firmware, could not find firmware file."));
    }
    EXPECT_FALSE(QFileInfo::exists(workFile("uploads/VYR.zip")));
    // A restart started by mistake would need its delay to show; checked at once, the count would
    // be zero in any case.
    settle();
    EXPECT_EQ(quits, 0);
}

TEST_F(Firmware, UploadsFolderThatCannotBeMade)
{
    // A plain file holds the folder's name, so the folder cannot be created.
    writeWorkFile("uploads", "a plain file");
    EXPECT_EQ(install("a.zip"), "Failed to create uploads directory.");
    EXPECT_TRUE(log.messages(QtWarningMsg).contains("Failed to create uploads directory."));
    settle();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(readWorkFile("uploads"), "a plain file");
}

TEST_F(Firmware, ACopyThatCannotReplaceTheArchiveFails)
{
    QDir().mkpath(workFile("uploads/VYR.zip"));
    // With a file inside, the folder cannot be replaced by renaming a file onto it.
    writeWorkFile("uploads/VYR.zip/keep", "kept");
    EXPECT_EQ(install("a.zip"), "Failed to upgrade firmware, could not copy firmware file.");
    EXPECT_TRUE(log.messages(QtWarningMsg).contains("Failed to upgrade firmware, could not copy firmware file."));
    EXPECT_EQ(readWorkFile("uploads/VYR.zip/keep"), "kept");
    // No temporary copy is left behind.
    EXPECT_EQ(QDir(workFile("uploads")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"VYR.zip"});
    settle();
    EXPECT_EQ(quits, 0);
}

} // namespace
