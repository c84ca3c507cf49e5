// The board folder held from start: whatever later takes its name, or the name of a folder above
// it, every walk, listing and removal by its name, by where it lies or relative to it acts on the
// folder the process started with, and on nothing outside it.
#include "BoardFile.h"
#include "NamedCase.h"
#include "PathWalk.h"
#include "TempSysroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Each value is one change made to the path after the folder is held. The two exchanges leave a
// link to the outside tree under the old name, while the two renames leave nothing there.
enum class Move { None, ExchangedWithALink, Renamed, FolderAboveRenamed, FolderAboveExchangedWithALink };

// Filled as an aggregate, so in the entries of kMoves the name goes to the base and the move
// follows. A constructor added here would stop those brace lists from compiling.
struct MoveCase : NamedCase<MoveCase>
{
    Move move;
};

// The same relative paths are made in both trees and differ only in content, so reading one back
// tells which tree a call reached.
const char *const kFiles[] = {"config.ini", "critical.log", "serial", "runtime", "www/logs/event_logs/temp.log"};

class HeldBoardFolder : public ::testing::TestWithParam<MoveCase>
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(outside.isValid());
        for (const char *file : kFiles) {
            write(root.path(QStringLiteral("/opt/VYR/") + QString::fromLatin1(file)), "inside\n");
            write(outside.filePath(QStringLiteral("opt/VYR/") + QString::fromLatin1(file)), "outside\n");
        }
    }

    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
    // caller runs on unless it checks for itself.
    static void write(const QString &path, const QByteArray &content)
    {
        // Opening a file for writing does not make its parent folders, and www/logs/event_logs is
        // three deep.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(content);
    }

    // A file that can't be opened gives "missing", which keeps it apart from an empty one.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }

    // Makes the link beside the path and swaps the two names in one step. Afterwards the path is
    // the link and path + ".link" is the real folder. RENAME_EXCHANGE needs both names to exist on
    // one file system, hence the link is made first and next to its partner.
    static void exchangeWithLink(const QString &path, const QString &target)
    {
        const QString link = path + QStringLiteral(".link");
        ASSERT_TRUE(QFile::link(target, link));
        ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                              QFile::encodeName(link).constData(), RENAME_EXCHANGE),
                  0);
    }

    // Where the held folder lies once it was moved.
    QString moveAway(Move move)
    {
        const QString board = root.workDir();
        switch (move) {
        case Move::None: return board;
        case Move::ExchangedWithALink: exchangeWithLink(board, outside.filePath("opt/VYR")); return board + ".link";
        case Move::Renamed: EXPECT_TRUE(QDir().rename(board, board + ".away")); return board + ".away";
        case Move::FolderAboveRenamed:
            // EXPECT and not ASSERT, since this function returns a value. The test's HasFailure
            // check catches a rename that failed.
            EXPECT_TRUE(QDir().rename(root.path("/opt"), root.path("/opt.away")));
            return root.path("/opt.away/VYR");
        case Move::FolderAboveExchangedWithALink:
            exchangeWithLink(root.path("/opt"), outside.filePath("opt"));
            return root.path("/opt.link/VYR");
        }
        // Each enumerator returns above; this covers only a value outside the enum.
        return board;
    }

    TempSysroot root;
    QTemporaryDir outside;
};

TEST_P(HeldBoardFolder, EveryWalkActsOnTheFolderItStartedWith)
{
    const MoveCase c = GetParam();
    // Must come before moveAway: the test is about a folder already held when its name changes.
    ASSERT_TRUE(Platform::PathWalk::holdBoardFolder());
    const QString held = moveAway(c.move);
    // Stops here if the move failed, as the checks below would then compare the wrong folders.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(QFileInfo(Platform::PathWalk::heldBoardFolderPath()).canonicalFilePath(),
              QFileInfo(held).canonicalFilePath());
    // The old name, which by now may be a link to the outside tree or name nothing.
    const QString board = root.workDir();

    // By the name it had, relative to it, and by where it lies now.
    QByteArray serial;
    EXPECT_TRUE(Platform::readFileHead(QStringLiteral("serial"), 100, serial));
    EXPECT_EQ(serial, "inside\n");
    EXPECT_TRUE(Platform::saveFile(board + "/config.ini", "saved\n"));
    QFile runtime;
    ASSERT_TRUE(
        Platform::openRegularFile(runtime, QStringLiteral("runtime"), QIODevice::WriteOnly | QIODevice::Truncate));
    runtime.write("written\n");
    // Closing flushes the buffered write, so the read further down sees it.
    runtime.close();
    QFile log;
    ASSERT_TRUE(Platform::openBoardFile(log, Platform::boardFolder() + "/www/logs/event_logs/temp.log",
                                        QIODevice::WriteOnly | QIODevice::Append));
    log.write("appended\n");
    log.close();
    EXPECT_TRUE(Platform::removeFile(board + "/critical.log"));
    QStringList names;
    EXPECT_TRUE(Platform::listFolder(board + "/www/logs/event_logs", Platform::Entries::All, names));
    EXPECT_EQ(names, QStringList{"temp.log"});

    // Results are read with plain Qt calls at the folder's new place, not through the calls under
    // test. The log started as "inside" and was appended to, so both lines remain; runtime was
    // truncated, so only "written" does.
    EXPECT_EQ(read(held + "/config.ini"), "saved\n");
    EXPECT_EQ(read(held + "/runtime"), "written\n");
    EXPECT_EQ(read(held + "/www/logs/event_logs/temp.log"), "inside\nappended\n");
    EXPECT_FALSE(QFileInfo::exists(held + "/critical.log"));
    // critical.log is in this list too, so a removal that went through the link would show as
    // "missing".
    for (const char *file : kFiles)
        EXPECT_EQ(read(outside.filePath(QStringLiteral("opt/VYR/") + QString::fromLatin1(file))), "outside\n") << file;
    // Only the renames free the old name. Unmoved it is still the folder, and after an exchange it
    // is a link.
    if (c.move == Move::Renamed || c.move == Move::FolderAboveRenamed)
        EXPECT_FALSE(QFileInfo::exists(board)) << "made again under its old name";
}

const MoveCase kMoves[] = {
    {"Unmoved", Move::None},
    {"ExchangedWithALinkOut", Move::ExchangedWithALink},
    {"Renamed", Move::Renamed},
    {"FolderAboveRenamed", Move::FolderAboveRenamed},
    {"FolderAboveExchangedWithALinkOut", Move::FolderAboveExchangedWithALink},
};

// Runs the test once per entry; the names become part of the test names, so they must be unique
// and free of spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Table, HeldBoardFolder, ::testing::ValuesIn(kMoves),
                         MoveCase::testName);

// At start a link in the board folder's place names where it lives, within the sysroot; one that
// leads out of it names nothing, and nothing is held or written until a board folder is there.
TEST(HeldBoardFolderAtStart, ALinkInItsPlaceIsFollowedWithinTheSysroot)
{
    TempSysroot root;
    QTemporaryDir outside;
    // The real folder has to go first, because a link can't be made under a name in use.
    ASSERT_TRUE(QDir(root.workDir()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(root.path("/data/VYR")));
    // The target is written as seen from inside the sysroot. Followed by the system itself it
    // would lead to /data/VYR of the host, so finding the file under root shows the link was
    // resolved within the sysroot.
    ASSERT_TRUE(QFile::link(QStringLiteral("/data/VYR"), root.workDir()));
    ASSERT_TRUE(Platform::PathWalk::holdBoardFolder());
    EXPECT_TRUE(Platform::saveFile(QStringLiteral("config.ini"), "saved\n"));
    EXPECT_TRUE(QFileInfo::exists(root.path("/data/VYR/config.ini")));

    TempSysroot other;
    ASSERT_TRUE(QDir(other.workDir()).removeRecursively());
    ASSERT_TRUE(QDir(outside.path()).mkpath("VYR"));
    ASSERT_TRUE(QFile::link(outside.filePath("VYR"), other.workDir()));
    EXPECT_FALSE(Platform::PathWalk::holdBoardFolder());
    // The relative and the absolute form are both tried, and both must be refused.
    EXPECT_FALSE(Platform::saveFile(QStringLiteral("config.ini"), "saved\n"));
    EXPECT_FALSE(Platform::saveFile(other.workDir() + "/config.ini", "saved\n"));
    // Hidden entries are listed as well, so a leftover dot file would also fail this.
    EXPECT_EQ(QDir(outside.filePath("VYR")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    // Once there, it is held.
    ASSERT_TRUE(QFile::remove(other.workDir()));
    ASSERT_TRUE(QDir().mkpath(other.workDir()));
    // holdBoardFolder isn't called again: the save itself has to find the new folder.
    EXPECT_TRUE(Platform::saveFile(QStringLiteral("config.ini"), "saved\n"));
    EXPECT_TRUE(QFileInfo::exists(other.workDir() + "/config.ini"));
}

} // namespace
