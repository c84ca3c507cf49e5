// Every orderly end of the built display, end to end: the supervisor's signals and the display's own
// restarts (menu, control server, orientation). Each ends with exit code 0 the way the display's own
// quit does: the microcontroller's watchdog switched off, the serial line closed with its lock file
// gone, and the graph histories saved with what they gained since the stored ones were loaded. A
// display that never had a network time leaves the stored histories as they were.
#include "BusDisplayFixture.h"
#include "EventLoop.h"
#include "Keypad.h"
#include "NamedCase.h"
#include "StorageFaultFixture.h"

#include <QDataStream>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace Keypad;

// The network time the peer sends, and a stored history saved a minute before it holding one value
// of channel 999 in the five-minute history.
const qint64 cNetworkTime = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
const qint64 cSavedAt = cNetworkTime - 60000;
constexpr int cChannel = 999;
constexpr double cValue = 12.5;
// The stored sample plus one empty sample for each 375 ms of the minute between.
constexpr int cLoadedSamples = 161;

QByteArray storedHistories()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint8(0) << qint64(cSavedAt) << quint32(1) << quint32(1) << qint32(cChannel) << cValue;
    for (int i = 0; i < 5; ++i)
        out << quint32(0);
    return bytes;
}

struct SavedFile
{
    qint64 savedAt = -1;
    int fiveMinuteSamples = -1;
    bool holdsStoredValue = false;
};

// Reads the header and the five-minute history of a saved graphdata.dat.
SavedFile readSaved(const QByteArray &bytes)
{
    SavedFile saved;
    QDataStream in(bytes);
    qint8 reset = 1;
    quint32 samples = 0;
    in >> reset >> saved.savedAt >> samples;
    if (in.status() != QDataStream::Ok || reset != 0)
        return SavedFile();
    saved.fiveMinuteSamples = int(samples);
    for (quint32 s = 0; s < samples && in.status() == QDataStream::Ok; ++s) {
        quint32 entries = 0;
        in >> entries;
        for (quint32 e = 0; e < entries && in.status() == QDataStream::Ok; ++e) {
            qint32 channel = 0;
            double value = 0;
            in >> channel >> value;
            saved.holdsStoredValue |= channel == cChannel && value == cValue;
        }
    }
    return saved;
}

class OrderlyEnd : public BusDisplayTest
{
public:
    void SetUp() override
    {
        BusDisplayTest::SetUp();
        root.writeFile("/opt/VYR/graphdata.dat", storedHistories());
    }

    // The first network time makes the display load the stored histories; waits until they are
    // loaded and have gained samples of this run.
    void loadHistories()
    {
        // "x,y;" points, oldest first: the stored value moves left with every sample of this run.
        const auto storedValueX = [&] {
            for (const QByteArray &point : get("/?graph=5min&channel=999").split(';')) {
                const QList<QByteArray> xy = point.split(',');
                if (xy.size() == 2 && xy[1].toDouble() == cValue)
                    return xy[0].mid(xy[0].lastIndexOf('\n') + 1).toInt();
            }
            return 800;
        };
        ASSERT_TRUE(sendNetworkTimeUntil(cNetworkTime, [&] { return storedValueX() < 800 - cLoadedSamples - 1; }))
            << "the stored histories were not loaded";
    }

    // Checks the end every orderly end shares.
    void expectOrderlyEnd(const QString &lock)
    {
        ASSERT_TRUE(waitForEnd()) << "still running";
        EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(display.process.exitCode(), 0);
        // The fake microcontroller takes the last bytes off the line a moment after the display wrote them.
        EXPECT_TRUE(display.fake->waitForReceived("WDOFF\n")) << display.fake->received().right(40).constData();
        EXPECT_TRUE(display.fake->received().endsWith("WDOFF\n")) << display.fake->received().right(40).constData();
        EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
        EXPECT_FALSE(root.exists("/opt/VYR/graphdata.dat.tmp"));
    }
};

struct EndCase : NamedCase<EndCase>
{
    std::function<void(OrderlyEnd &)> end;
    // What shows that the display ended for this reason and no other.
    std::function<void(OrderlyEnd &)> ended = [](OrderlyEnd &) {};
};

class EndOf : public OrderlyEnd, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(EndOf, SavesTheGraphHistoriesAndClosesTheSerialLine)
{
    start();
    const QString lock = serialLock();
    ASSERT_TRUE(QFileInfo::exists(lock)) << "no serial lock file while the display runs: " << lock.toStdString();
    loadHistories();

    GetParam().end(*this);
    expectOrderlyEnd(lock);
    GetParam().ended(*this);

    const SavedFile saved = readSaved(root.readFile("/opt/VYR/graphdata.dat"));
    EXPECT_EQ(saved.savedAt, cNetworkTime);
    EXPECT_TRUE(saved.holdsStoredValue) << "the stored histories were not carried";
    EXPECT_GT(saved.fiveMinuteSamples, cLoadedSamples) << "the samples of this run were not saved";
}

INSTANTIATE_TEST_SUITE_P(
    Display, EndOf,
    ::testing::Values(
        EndCase {"SIGTERM", [](OrderlyEnd &t) { t.signal(SIGTERM); }},
        EndCase {"SIGINT", [](OrderlyEnd &t) { t.signal(SIGINT); }},
        EndCase {"SIGHUP", [](OrderlyEnd &t) { t.signal(SIGHUP); }},
        EndCase {"DisplayRestart",
                 [](OrderlyEnd &t) {
                     // Main Menu > This Display > Reset > "Display Restart".
                     t.press(cMenu);
                     t.press(cDown, 3);
                     t.press(cMenu);
                     t.press(cDown, 6);
                     t.press(cMenu);
                     t.press(cMenu);
                 },
                 [](OrderlyEnd &t) { EXPECT_TRUE(t.display.fake->waitForReceived("RPIC\n")); }},
        EndCase {"OrientationChange",
                 [](OrderlyEnd &t) {
                     // Main Menu > This Display > Theme & Orientation > "Orientation": Portrait.
                     t.press(cMenu);
                     t.press(cDown, 3);
                     t.press(cMenu);
                     t.press(cDown, 3);
                     t.press(cMenu);
                     t.press(cDown);
                     t.press(cMenu);
                     t.press(cDown);
                     t.press(cMenu);
                 },
                 [](OrderlyEnd &t) { EXPECT_TRUE(t.root.readFile("/opt/VYR/config.json").contains("\"portrait\"")); }},
        EndCase {"LibraryRequest", [](OrderlyEnd &t) { t.get("/?qtlibrary=1"); }},
        EndCase {
            "FirmwareHandOver",
            [](OrderlyEnd &t) {
                t.root.writeFile("/opt/VYR/www/uploads/new.zip", "PK\x05\x06");
                EXPECT_TRUE(t.get("/?firmware=new.zip").contains("Display will reset"));
            },
            [](OrderlyEnd &t) { EXPECT_EQ(t.root.readFile("/opt/VYR/uploads/VYR.zip"), QByteArray("PK\x05\x06")); }},
        EndCase {"FactoryReset", [](OrderlyEnd &t) { EXPECT_TRUE(t.get("/?reset=1").contains("Factory reset")); }}),
    EndCase::testName);

// A signal while start-up still waits for the boot environment: start-up runs to its end and the
// display then ends as from a running state. No network time came, so the stored histories stay
// exactly as they were.
TEST_F(OrderlyEnd, SignalDuringStartUpEndsOnceStartUpIsThrough)
{
    const QString marker = root.path("/tmp/fw_printenv-started");
    bin.addScript("fw_printenv", "touch '" + QFile::encodeName(marker) + "'; sleep 2");
    const QByteArray stored = root.readFile("/opt/VYR/graphdata.dat");

    start(false);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(marker); }, 30000));
    signal(SIGTERM);

    // Start-up went on to the microcontroller's lighting, the last thing it sends.
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000));
    expectOrderlyEnd(serialLock());
    EXPECT_EQ(root.readFile("/opt/VYR/graphdata.dat"), stored);
}

// The supervisor's signals from the first instant: one that comes before the display can take it
// is handled as soon as it can be; a second SIGTERM or Ctrl-C cuts a hung end short; a signal the
// display was started ignoring (nohup) stays ignored.

// One signal's bit in a mask of /proc/<pid>/status ("SigCgt:" caught, "SigIgn:" ignored).
bool inSignalMask(qint64 pid, const QByteArray &mask, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(mask))
            return (line.mid(mask.size()).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
    }
    return false;
}

class QuitSignal : public OrderlyEnd
{
public:
    bool caught(int number) const { return inSignalMask(display.process.processId(), "SigCgt:", number); }

    // The display ended by a signal's default action, as it was meant to: it had no chance to
    // release its serial lock, and the fixture, which checks for an orderly end, is handed a
    // process that had one.
    void forgetKilledDisplay(const QString &lock)
    {
        QFile::remove(lock);
        display.process.setChildProcessModifier({});
        display.process.start(QStringLiteral("true"), QStringList());
        ASSERT_TRUE(display.process.waitForFinished(30000));
    }
};

class SignalAtExec : public QuitSignal, public ::testing::WithParamInterface<int>
{
};

// The signal is sent as the display is started and is held blocked across exec: it is pending from
// the first instruction, as one that came while the program was still being loaded.
TEST_P(SignalAtExec, EndsTheDisplayInOrder)
{
    const int number = GetParam();
    display.process.setChildProcessModifier([number] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, number);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    });
    start(false);
    signal(number);

    // Start-up runs to its end first: the keypad lighting is its last word to the microcontroller.
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000));
    expectOrderlyEnd(serialLock());
}

INSTANTIATE_TEST_SUITE_P(
    Display, SignalAtExec, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const ::testing::TestParamInfo<int> &info) {
        return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
    });

struct SecondSignal : NamedCase<SecondSignal>
{
    int first;
    int second;
};

class SecondSignalDuringHungEnd : public QuitSignal, public ::testing::WithParamInterface<SecondSignal>
{
};

// The microcontroller holds the line with XOFF, so the end waits on its last write (for half a
// minute). The second signal ends the process at once, by the signal itself.
TEST_P(SecondSignalDuringHungEnd, EndsTheProcessAtOnce)
{
    const SecondSignal c = GetParam();
    start();
    const QString lock = serialLock();
    display.fake->command("xoff");
    ASSERT_TRUE(display.fake->sync());

    signal(c.first);
    ASSERT_TRUE(waitUntil([&] { return eventLog().contains("Quitting on"); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !caught(c.second); }, 30000)) << "still caught after the first signal";
    ASSERT_EQ(display.process.state(), QProcess::Running) << "the end did not wait on the held line";

    signal(c.second);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::CrashExit) << "ended in order, not by the signal";
    forgetKilledDisplay(lock);
}

INSTANTIATE_TEST_SUITE_P(Display, SecondSignalDuringHungEnd,
                         ::testing::Values(SecondSignal {"SIGTERMTwice", SIGTERM, SIGTERM},
                                           SecondSignal {"SIGHUPThenSIGINT", SIGHUP, SIGINT}),
                         SecondSignal::testName);

// Started under nohup: hang-ups stay ignored, the supervisor's SIGTERM still ends the display in order.
TEST_F(QuitSignal, HangUpIgnoredAtExecStaysIgnored)
{
    display.process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    start();
    const QString lock = serialLock();
    EXPECT_TRUE(inSignalMask(display.process.processId(), "SigIgn:", SIGHUP));
    EXPECT_TRUE(caught(SIGTERM));

    signal(SIGHUP);
    EXPECT_EQ(get("/?version=1").trimmed().right(4), QByteArray("1.21"));
    signal(SIGTERM);
    expectOrderlyEnd(lock);
    EXPECT_FALSE(eventLog().contains("Quitting on SIGHUP"));
    EXPECT_TRUE(eventLog().contains("Quitting on SIGTERM"));
}

} // namespace

// Another program keeps the settings file's lock and the database's lock when the supervisor's
// SIGTERM comes, with a page change still to be saved: the saves wait a bounded time, the display
// says what it could not save, and only then switches the watchdog off; it has ended within 10 s.
TEST_F(OrderlyEnd, LocksAnotherProgramKeepsHoldTheEndUpForAFewSecondsOnly)
{
    start();
    QLockFile settingsLock(root.path("/opt/VYR/config.ini.lock"));
    // The display's own first save may hold it a moment (longer on a busy machine).
    ASSERT_TRUE(settingsLock.tryLock(30000));
    const int database = ::open(QFile::encodeName(root.path("/tmp/vyr-db.lock")).constData(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(database, 0);
    ASSERT_EQ(::flock(database, LOCK_EX), 0);

    ASSERT_TRUE(get("/?page=next").contains("Next page"));
    // Every key set since the last save is named, the page among them.
    const QRegularExpression unsaved(QStringLiteral("Could not save [^\n]*Current Page[^\n]* of config.ini"));
    QElapsedTimer end;
    end.start();
    signal(SIGTERM);
    ASSERT_TRUE(display.fake->waitForReceived("WDOFF\n", 10000)) << display.fake->received().right(40).constData();
    EXPECT_TRUE(QString::fromUtf8(eventLog()).contains(unsaved)) << "the watchdog went off before the last save was given up:\n"
                                              << eventLog().right(3000).constData();
    EXPECT_TRUE(eventLog().contains("The display ends with changes not on file")) << eventLog().right(3000).constData();
    ASSERT_TRUE(waitForEnd(std::max<qint64>(1, 10000 - end.elapsed()))) << "still running 10 s after SIGTERM";
    EXPECT_LT(end.elapsed(), 10000);
    EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.process.exitCode(), 0);
    EXPECT_FALSE(root.readFile("/opt/VYR/config.ini").contains("Current%20Page=1\n"));
    ::close(database);
}

// With every sync 1.5 s slow, a second page change comes while the settings save of the first is
// under way, and the supervisor's SIGTERM follows: the save under way gives way before it replaces
// config.ini, the next one writes both changes, and the display has ended within 10 s with the
// second page on file. Made one after the other, the two saves' six syncs alone take 9 s.
TEST_F(StorageFaultTest, TwoSettingsSavesInARowEndWithinTenSecondsWithEverySyncSlow)
{
    startUnderShim(1500);
    // Start-up's own settings save (the lighting it was given) is over first: the save under way
    // below is the first page change's.
    ASSERT_TRUE(waitUntil([&] { return settingsSavesOver(); }, 30000)) << shimLinesFrom(0).join('\n').constData();
    const qint64 beforeChanges = shimLogSize();
    ASSERT_TRUE(get(QStringLiteral("/?page=1")).contains("page number: 1"));
    const auto firstChangeSaving = [&] {
        return syncsOf(QStringLiteral("/.vyr-settings/"), shimLinesFrom(beforeChanges)) > 0;
    };
    ASSERT_TRUE(waitUntil(firstChangeSaving, 30000)) << shimLines().join('\n').right(2000).constData();
    ASSERT_TRUE(get(QStringLiteral("/?page=0")).contains("page number: 0"));
    ASSERT_TRUE(endsInOrderWithin(30000)) << output().right(3000).constData();
    EXPECT_LT(endMs(), 10000) << output().right(3000).constData();
    const QList<QByteArray> saves = shimLinesFrom(beforeChanges);
    EXPECT_EQ(syncsOf(QStringLiteral("/.vyr-settings/"), saves), 2) << saves.join('\n').constData();
    EXPECT_EQ(syncsOf(QStringLiteral("/config.ini.vyr-save"), saves), 1) << "config.ini was not replaced once:\n"
                                                                         << saves.join('\n').constData();
    const QByteArray settings = root.readFile("/opt/VYR/config.ini");
    EXPECT_TRUE(settings.contains("Current%20Page=0\n")) << settings.constData();
}
