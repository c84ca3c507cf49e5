// The settings file replaced while the built display runs, by something no settings file should be:
// the next page change (acknowledged over HTTP) is saved to a file of its own, the display keeps
// answering, never writes through to what lies outside the board folder, keeps its memory, and
// ends in order on SIGTERM.
#include "BusDisplayFixture.h"

#include "EventLoop.h"
#include "NamedCase.h"
#include "StoredFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <sys/stat.h>

namespace {

enum class Swap { Fifo, Runaway, LinkOut, LinkLoop, LinkChain, Folder };

struct SwapCase : NamedCase<SwapCase>
{
    Swap swap;
};

class SettingsSwapped : public BusDisplayTest, public ::testing::WithParamInterface<SwapCase>
{
};

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

TEST_P(SettingsSwapped, ThePageChangeIsSavedAndTheDisplayGoesOn)
{
    const QString file = root.path("/opt/VYR/config.ini");
    const QString outside = root.path("/outside.ini");
    const QByteArray outsideText("[General]\nCurrent%20Page=5\n");
    root.writeFile("/outside.ini", outsideText);
    // Every key the display sets at start is there already, so no save of its own is under way when
    // the file is swapped: a save begun before the swap would replace a link by the file, rightly.
    root.writeFile("/opt/VYR/config.ini", "[General]\nBearing%20Mode=true\nCurrent%20Page=0\nEngine%20Mode=0\n"
                                          "Lighting%20Level=0\nOS%20Version=289\n");
    limitDisplayMemory();
    start();

    ASSERT_TRUE(QFile::remove(file));
    switch (GetParam().swap) {
    case Swap::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0666), 0); break;
    case Swap::Runaway: {
        QFile runaway(file);
        ASSERT_TRUE(runaway.open(QIODevice::WriteOnly));
        ASSERT_TRUE(runaway.resize(3LL * 1024 * 1024 * 1024));
        break;
    }
    case Swap::LinkOut: ASSERT_TRUE(QFile::link(outside, file)); break;
    case Swap::LinkLoop: ASSERT_EQ(::symlink("config.ini", QFile::encodeName(file).constData()), 0); break;
    case Swap::LinkChain:
        // One link more than the system follows in a row.
        for (int i = 41; i >= 0; --i) {
            const QString link = i == 0 ? file : root.path(QStringLiteral("/opt/VYR/chain%1").arg(i));
            const QByteArray target = i == 41 ? QByteArray("config.real") : QStringLiteral("chain%1").arg(i + 1).toLatin1();
            ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(link).constData()), 0);
        }
        root.writeFile("/opt/VYR/config.real", "[General]\nCurrent%20Page=4\n");
        break;
    case Swap::Folder: ASSERT_TRUE(QDir().mkpath(file)); break;
    }
    const StoredFile::Stamp intruder = StoredFile::Stamp::of(file);

    EXPECT_TRUE(get("/?page=next").contains("Next page"));
    const auto saved = [&] {
        const QFileInfo info(file);
        return info.isFile() && !isLink(file) && info.size() < 4096
               && root.readFile("/opt/VYR/config.ini").contains("Current%20Page=1\n");
    };
    EXPECT_TRUE(waitUntil(saved, 30000)) << root.readFile("/opt/VYR/config.ini").left(200).constData();
    EXPECT_TRUE(root.readFile("/opt/VYR/config.ini").contains("OS%20Version=289\n"));
    if (GetParam().swap == Swap::LinkLoop || GetParam().swap == Swap::LinkChain)
        EXPECT_TRUE(isLink(file + ".invalid")) << "the link itself kept aside";
    else
        EXPECT_EQ(StoredFile::Stamp::of(file + ".invalid"), intruder) << "kept aside by a rename";
    EXPECT_EQ(root.readFile("/outside.ini"), outsideText);
    // The log's writer puts the warning there a moment after it is told.
    EXPECT_TRUE(waitUntil([&] { return eventLog().contains("config.ini cannot be used"); }, 30000))
        << eventLog().right(2000).constData();

    // Still answering, and at once.
    ASSERT_TRUE(serving());
    QElapsedTimer answer;
    answer.start();
    EXPECT_EQ(get("/?version=1").trimmed().right(4), QByteArray("1.21"));
    EXPECT_TRUE(get("/?page=next").contains("Next page"));
    EXPECT_LT(answer.elapsed(), 10000);

    QElapsedTimer end;
    end.start();
    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.process.exitCode(), 0);
    EXPECT_LT(end.elapsed(), 30000);
    EXPECT_TRUE(root.readFile("/opt/VYR/config.ini").contains("Current%20Page=2\n")) << "the last page on file";
    EXPECT_EQ(root.readFile("/outside.ini"), outsideText);
}

INSTANTIATE_TEST_SUITE_P(WhileRunning, SettingsSwapped,
                         ::testing::Values(SwapCase{"Fifo", Swap::Fifo}, SwapCase{"Runaway3GB", Swap::Runaway},
                                           SwapCase{"LinkOut", Swap::LinkOut}, SwapCase{"LinkLoop", Swap::LinkLoop},
                                           SwapCase{"LinkChain41", Swap::LinkChain}, SwapCase{"Folder", Swap::Folder}),
                         SwapCase::testName);

// A power cut soon after a lone page change was acknowledged: the first save of an interval is made at
// once, not after a settle or the interval, so the page is on file.
TEST_F(BusDisplayTest, AnAcknowledgedPageChangeIsOnFileHalfASecondLater)
{
    root.writeFile("/opt/VYR/config.ini", "[General]\nBearing%20Mode=true\nCurrent%20Page=0\nEngine%20Mode=0\n"
                                          "Lighting%20Level=0\nOS%20Version=289\n");
    start();
    EXPECT_TRUE(get("/?page=next").contains("Next page"));
    // The power cut comes this long after the answer, as a user may pull the plug: the display is
    // frozen there (as kill -9 would leave the file, but the fixture still ends it in order).
    QElapsedTimer answered;
    answered.start();
    waitUntil([&] { return answered.hasExpired(500); }, 30000);
    const pid_t pid = pid_t(display.process.processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const QByteArray text = root.readFile("/opt/VYR/config.ini");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(text.contains("Current%20Page=1\n")) << text.constData();
    EXPECT_TRUE(text.contains("OS%20Version=289\n")) << text.constData();
}

// Another program holds the settings file's lock for a long stretch, then lets go: the page change
// made while it held it and a fresh one are on file within seconds of the release, and the display
// ends in order. The hold outlasts the retries of the display's own short back-off several times
// over: a back-off that kept doubling would hold both changes back for many seconds more.
TEST_F(BusDisplayTest, ALockHeldLongHoldsNoChangeBackOnceItIsReleased)
{
    const QString file = root.path("/opt/VYR/config.ini");
    root.writeFile("/opt/VYR/config.ini", "[General]\nBearing%20Mode=true\nCurrent%20Page=0\nEngine%20Mode=0\n"
                                          "Lighting%20Level=0\nOS%20Version=289\n");
    start();
    QLockFile held(file + QStringLiteral(".lock"));
    // The display's own first save may hold it a moment (longer on a busy machine).
    ASSERT_TRUE(held.tryLock(30000));
    EXPECT_TRUE(get("/?page=next").contains("Next page"));
    // The display's first tries fail and its back-off grows meanwhile.
    QElapsedTimer holding;
    holding.start();
    ASSERT_TRUE(waitUntil([&] { return holding.elapsed() > 12000; }, 30000));
    EXPECT_TRUE(root.readFile("/opt/VYR/config.ini").contains("Current%20Page=0\n"));

    held.unlock();
    QElapsedTimer released;
    released.start();
    ASSERT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/config.ini").contains("Current%20Page=1\n"); },
                                30000));
    EXPECT_LT(released.elapsed(), 5000) << "the change made while the lock was held";
    released.restart();
    EXPECT_TRUE(get("/?page=next").contains("Next page"));
    ASSERT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/config.ini").contains("Current%20Page=2\n"); },
                                30000));
    EXPECT_LT(released.elapsed(), 5000) << "a fresh change";
    EXPECT_TRUE(root.readFile("/opt/VYR/config.ini").contains("OS%20Version=289\n"));

    QElapsedTimer end;
    end.start();
    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitCode(), 0);
    EXPECT_LT(end.elapsed(), 10000);
}
