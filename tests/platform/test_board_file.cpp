// The one way board files are opened, read and saved: from their root's descriptor, never out of
// the board folder (or the sysroot) through a link, never blocking, never more than asked for.
#include "BoardFile.h"
#include "LogCapture.h"
#include "NamedCase.h"
#include "Platform.h"
#include "StorageFault.h"
#include "TempSysroot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Platform::Links;
using Platform::Refusal;

class BoardFiles : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(outside.isValid());
        writeOutside("secret", "outside\n");
        QDir::setCurrent(root.workDir());
    }

    QString board(const QString &name) const { return root.path("/opt/VYR/" + name); }

    void writeOutside(const QString &name, const QByteArray &content)
    {
        QFile file(outside.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QStringList outsideEntries() const
    {
        return QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QByteArray readOutside(const QString &name) const
    {
        QFile file(outside.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }

    static void link(const QString &target, const QString &at)
    {
        QDir().mkpath(QFileInfo(at).absolutePath());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
            << at.toStdString();
    }

    static QByteArray read(const QString &path, Links links, Refusal &refusal)
    {
        QFile file;
        refusal = Refusal::None;
        if (!Platform::openRegularFile(file, path, QIODevice::ReadOnly, links, &refusal))
            return {};
        return file.readAll();
    }

    TempSysroot root;
    QTemporaryDir outside;
};

// What is planted, where it is opened from, and what the open must give.
struct ReadCase : NamedCase<ReadCase>
{
    std::function<void(BoardFiles &)> plant;
    QString path; // board path
    Links links;
    Refusal refusal;
    QByteArray content;
};

class Reads : public BoardFiles, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(Reads, GiveWhatLiesWithinTheRootOrRefuse)
{
    const ReadCase &c = GetParam();
    c.plant(*this);
    Refusal refusal = Refusal::None;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(read(root.path(c.path), c.links, refusal), c.content);
    EXPECT_EQ(refusal, c.refusal);
    // Relative to the working directory, the board folder's files are the same walk.
    if (c.path.startsWith("/opt/VYR/")) {
        EXPECT_EQ(read(c.path.mid(9), c.links, refusal), c.content);
        EXPECT_EQ(refusal, c.refusal);
    }
    EXPECT_LT(timer.elapsed(), 10000) << "an open waited";
}

void writeBoard(BoardFiles &t, const QString &path, const QByteArray &content)
{
    t.root.writeFile(path, content);
}

const ReadCase kReads[] = {
    {"RegularFile", [](BoardFiles &t) { writeBoard(t, "/opt/VYR/config.json", "{}"); }, "/opt/VYR/config.json",
     Links::Follow, Refusal::None, "{}"},
    {"Missing", [](BoardFiles &) {}, "/opt/VYR/config.json", Links::Follow, Refusal::Missing, ""},
    {"Fifo",
     [](BoardFiles &t) { ASSERT_EQ(::mkfifo(QFile::encodeName(t.board("config.json")).constData(), 0666), 0); },
     "/opt/VYR/config.json", Links::Follow, Refusal::NotRegular, ""},
    {"Folder", [](BoardFiles &t) { QDir().mkpath(t.board("config.json")); }, "/opt/VYR/config.json", Links::Follow,
     Refusal::NotRegular, ""},
    {"LinkToAFileOutside",
     [](BoardFiles &t) { BoardFiles::link(t.outside.filePath("secret"), t.board("config.json")); },
     "/opt/VYR/config.json", Links::Follow, Refusal::OutsideBoard, ""},
    {"LinkOutByDots", [](BoardFiles &t) { BoardFiles::link("../../../../../../../../etc/passwd", t.board("x")); },
     "/opt/VYR/x", Links::Follow, Refusal::OutsideBoard, ""},
    {"FolderOnTheWayLeadsOut",
     [](BoardFiles &t) {
         QDir(t.board("www/logs")).removeRecursively();
         BoardFiles::link(t.outside.path(), t.board("www/logs"));
     },
     "/opt/VYR/www/logs/secret", Links::Follow, Refusal::OutsideBoard, ""},
    {"LinkInsideIsFollowed",
     [](BoardFiles &t) {
         writeBoard(t, "/opt/VYR/saved/config.json", "inside");
         BoardFiles::link("saved/config.json", t.board("config.json"));
     },
     "/opt/VYR/config.json", Links::Follow, Refusal::None, "inside"},
    {"LinkInsideRefusedWhereAsked",
     [](BoardFiles &t) {
         writeBoard(t, "/opt/VYR/saved/config.json", "inside");
         BoardFiles::link("saved/config.json", t.board("config.json"));
     },
     "/opt/VYR/config.json", Links::Refuse, Refusal::Link, ""},
    {"AbsoluteLinkNamingTheBoardFolder",
     [](BoardFiles &t) {
         writeBoard(t, "/opt/VYR/saved/config.json", "inside");
         BoardFiles::link(t.board("saved/config.json"), t.board("config.json"));
     },
     "/opt/VYR/config.json", Links::Follow, Refusal::None, "inside"},
    {"LinkLoop",
     [](BoardFiles &t) {
         BoardFiles::link("b", t.board("a"));
         BoardFiles::link("a", t.board("b"));
     },
     "/opt/VYR/a", Links::Follow, Refusal::Link, ""},
    // Sysfs reaches its files through relative links; /proc/device-tree is an absolute one.
    {"SysfsChain",
     [](BoardFiles &t) {
         writeBoard(t, "/sys/devices/virtual/hwmon/hwmon0/temp1_input", "45000\n");
         BoardFiles::link("../../devices/virtual/hwmon/hwmon0", t.root.path("/sys/class/hwmon/hwmon0"));
     },
     "/sys/class/hwmon/hwmon0/temp1_input", Links::Follow, Refusal::None, "45000\n"},
    {"AbsoluteLinkStaysInTheSysroot",
     [](BoardFiles &t) {
         writeBoard(t, "/sys/firmware/devicetree/base/model", "board");
         QDir(t.root.path("/proc/device-tree")).removeRecursively();
         BoardFiles::link("/sys/firmware/devicetree/base", t.root.path("/proc/device-tree"));
     },
     "/proc/device-tree/model", Links::Follow, Refusal::None, "board"},
    {"HostDeviceIsNotReached",
     [](BoardFiles &t) { BoardFiles::link("/dev/zero", t.root.path("/sys/class/net/can0/statistics/rx_packets")); },
     "/sys/class/net/can0/statistics/rx_packets", Links::Follow, Refusal::Missing, ""},
    {"DotsStopAtTheSysroot",
     [](BoardFiles &t) {
         writeBoard(t, "/etc/hostname", "board\n");
         BoardFiles::link("../../../../../../../../../../etc/hostname", t.root.path("/sys/name"));
     },
     "/sys/name", Links::Follow, Refusal::None, "board\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, Reads, ::testing::ValuesIn(kReads),
                         ReadCase::testName);

TEST_F(BoardFiles, DeviceNodesAreNotOpened)
{
    const QString path = board("serial");
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        GTEST_SKIP() << "no device node can be made here";
    Refusal refusal = Refusal::None;
    EXPECT_EQ(read(path, Links::Follow, refusal), QByteArray());
    EXPECT_EQ(refusal, Refusal::NotRegular);
}

TEST_F(BoardFiles, WritesNeverCreateOrAppendBeyondALink)
{
    link(outside.filePath("made"), board("critical.log"));
    link(outside.filePath("secret"), board("internal.log"));
    for (const char *name : {"critical.log", "internal.log"}) {
        Refusal refusal = Refusal::None;
        EXPECT_LT(Platform::openRegularFile(board(name), QIODevice::WriteOnly | QIODevice::Append, Links::Follow,
                                            &refusal),
                  0);
        EXPECT_EQ(refusal, Refusal::OutsideBoard) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("made")));
    EXPECT_EQ(readOutside("secret"), "outside\n");
    // The kernel log too: a link in its place is refused, a missing one made.
    link(outside.filePath("kmsg"), root.path("/dev/kmsg"));
    EXPECT_FALSE(Platform::writeKernelLogLine("line\n"));
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("kmsg")));
    QFile::remove(root.path("/dev/kmsg"));
    EXPECT_TRUE(Platform::writeKernelLogLine("line\n"));
    EXPECT_EQ(root.readFile("/dev/kmsg"), "line\n");
}

TEST_F(BoardFiles, ReadsOfAHeadStopAtTheirBound)
{
    QFile runaway(board("runaway"));
    ASSERT_TRUE(runaway.open(QIODevice::WriteOnly));
    ASSERT_TRUE(runaway.resize(3LL * 1024 * 1024 * 1024));
    runaway.close();
    QByteArray head;
    EXPECT_TRUE(Platform::readFileHead(board("runaway"), 64, head));
    EXPECT_EQ(head, QByteArray(64, '\0'));
    root.writeFile("/opt/VYR/short", "12\n");
    EXPECT_TRUE(Platform::readFileHead(board("short"), 64, head));
    EXPECT_EQ(head, "12\n");
}

// The save's place, what it finds there, and where the bytes must end up.
struct SaveCase : NamedCase<SaveCase>
{
    std::function<void(BoardFiles &)> plant;
    bool saved;
    // Where the content is read back (board file), empty when the save must fail.
    QString holds;
    bool linkKept;
};

class Saves : public BoardFiles, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(Saves, NeverWriteOutsideTheBoardFolder)
{
    const SaveCase &c = GetParam();
    c.plant(*this);
    LogCapture log;
    QString problem;
    EXPECT_EQ(Platform::saveFile(board("config.ini"), "[General]\n", &problem), c.saved) << problem.toStdString();
    EXPECT_EQ(Platform::saveFile(board("config.ini"), "[General]\n", &problem), c.saved) << problem.toStdString();
    if (!c.holds.isEmpty())
        EXPECT_EQ(root.readFile(c.holds), "[General]\n");
    EXPECT_EQ(QFileInfo(board("config.ini")).isSymLink(), c.linkKept);
    EXPECT_EQ(readOutside("secret"), "outside\n");
    EXPECT_EQ(outsideEntries(), QStringList{"secret"});
    // No temporary file is left behind, whatever happened.
    EXPECT_TRUE(
        QDir(root.workDir()).entryList({"config.ini.*"}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty());
    // A replaced link is said once, not once a save.
    EXPECT_LE(log.count("was a link leading out of the board folder"), 1);
}

const SaveCase kSaves[] = {
    {"Plain", [](BoardFiles &t) { writeBoard(t, "/opt/VYR/config.ini", "old"); }, true, "/opt/VYR/config.ini", false},
    {"LinkToAFileOutsideIsReplaced",
     [](BoardFiles &t) { BoardFiles::link(t.outside.filePath("secret"), t.board("config.ini")); },
     true, "/opt/VYR/config.ini", false},
    {"DanglingLinkOutIsReplaced",
     [](BoardFiles &t) { BoardFiles::link(t.outside.filePath("new"), t.board("config.ini")); },
     true, "/opt/VYR/config.ini", false},
    {"LinkInsideIsWrittenThrough",
     [](BoardFiles &t) {
         writeBoard(t, "/opt/VYR/saved/config.ini", "old");
         BoardFiles::link("saved/config.ini", t.board("config.ini"));
     },
     true, "/opt/VYR/saved/config.ini", true},
    {"FifoIsReplaced",
     [](BoardFiles &t) { ASSERT_EQ(::mkfifo(QFile::encodeName(t.board("config.ini")).constData(), 0666), 0); }, true,
     "/opt/VYR/config.ini", false},
    {"FolderIsNotReplaced", [](BoardFiles &t) { QDir().mkpath(t.board("config.ini/inside")); }, false, "", false},
};

INSTANTIATE_TEST_SUITE_P(Table, Saves, ::testing::ValuesIn(kSaves),
                         SaveCase::testName);

TEST_F(BoardFiles, ASaveKeepsThePermissionsOfTheFileItReplaces)
{
    root.writeFile("/opt/VYR/runtime", "1");
    ASSERT_TRUE(QFile::setPermissions(board("runtime"), QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(Platform::saveFile(board("runtime"), "2"));
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "2");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(board("runtime")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A copy that could not be given the permissions of the file it replaces is no save: the file stays
// as it was, with its permissions, nothing is left beside it, and the failure says why.
TEST_F(BoardFiles, ASaveThatCannotKeepThePermissionsIsNotMade)
{
    root.writeFile("/opt/VYR/runtime", "1");
    ASSERT_TRUE(QFile::setPermissions(board("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const auto mode = [&] {
        struct stat info {};
        return ::stat(QFile::encodeName(board("runtime")).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    Platform::StorageFault::inject(Platform::StorageFault::Step::Chmod, EPERM, 1);
    QString problem;
    EXPECT_FALSE(Platform::saveFile(board("runtime"), "2", &problem));
    EXPECT_EQ(problem, QStringLiteral("Operation not permitted"));
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "1");
    EXPECT_EQ(mode(), 0640u);
    EXPECT_TRUE(QDir(root.workDir()).entryList({"runtime.*"}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty());
    Platform::StorageFault::clear();
    EXPECT_TRUE(Platform::saveFile(board("runtime"), "2"));
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "2");
    EXPECT_EQ(mode(), 0640u);
}

// A save is done only once its rename is durable: a folder whose flush fails leaves the new file in
// place but says the save is not done, with why, so it is made again.
TEST_F(BoardFiles, ASaveWhoseFolderCannotBeFlushedIsNotDone)
{
    root.writeFile("/opt/VYR/runtime", "1");
    Platform::StorageFault::inject(Platform::StorageFault::Step::FolderSync, EIO, 1);
    Platform::AtomicFile file(board("runtime"));
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(Platform::writeWhole(file.handle(), "2"));
    QString problem;
    EXPECT_EQ(file.commit(&problem), Platform::AtomicFile::Committed::NotDurable);
    EXPECT_EQ(problem, QStringLiteral("its folder could not be flushed to storage (Input/output error)"));
    Platform::StorageFault::clear();
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "2");
    Platform::StorageFault::inject(Platform::StorageFault::Step::FolderSync, EIO, 1);
    EXPECT_FALSE(Platform::saveFile(board("runtime"), "3"));
    EXPECT_TRUE(Platform::saveFile(board("runtime"), "3"));
    Platform::StorageFault::clear();
}

TEST_F(BoardFiles, AFolderOnTheWayThatLeadsOutRefusesTheSave)
{
    QDir(board("www/logs")).removeRecursively();
    link(outside.path(), board("www/logs"));
    EXPECT_FALSE(Platform::saveFile(board("www/logs/secret"), "written"));
    Platform::AtomicFile file(board("www/logs/other"), QStringLiteral("other.tmp"));
    EXPECT_FALSE(file.open());
    EXPECT_EQ(readOutside("secret"), "outside\n");
    EXPECT_EQ(outsideEntries(), QStringList{"secret"});
    // Nor are folders made, removed or renamed out there.
    bool leadsOut = false;
    EXPECT_TRUE(Platform::makeFolderInBoard(board("www/logs/new"), &leadsOut).isEmpty());
    EXPECT_TRUE(leadsOut);
    EXPECT_FALSE(Platform::removeFile(board("www/logs/secret")));
    EXPECT_LT(Platform::removeFilesIn(board("www/logs")), 0);
    EXPECT_FALSE(Platform::renameAside(board("www/logs/secret"), "secret.invalid"));
    EXPECT_EQ(outsideEntries(), QStringList{"secret"});
}

// A thread swaps the event log's folder for a link to a folder outside and back, again and again,
// in one step each time; records written meanwhile, and saves made into the folder, never land
// outside.
TEST_F(BoardFiles, AFolderExchangedWithALinkNeverLeadsOut)
{
    const QString logs = board("www/logs");
    const QString swap = board("www/swap");
    // The outside folder has the log's folder too: a walk let out would find it and write there.
    ASSERT_TRUE(QDir(outside.path()).mkpath("event_logs"));
    link(outside.path(), swap);
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread exchanger([&] {
        const QByteArray a = QFile::encodeName(logs);
        const QByteArray b = QFile::encodeName(swap);
        while (!stop.load()) {
            if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                ++exchanges;
        }
    });
    int written = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; (i < 2000 || exchanges.load() < 200) && timer.elapsed() < 120000; ++i) {
        QFile log;
        if (Platform::openBoardFile(log, board("www/logs/event_logs/temp.log"),
                                    QIODevice::WriteOnly | QIODevice::Append)
            && log.write(QByteArray::number(i) + '\n') > 0)
            ++written;
        if (i % 20 == 0)
            Platform::saveFile(board("www/logs/event_logs/saved"), QByteArray::number(i));
    }
    stop = true;
    exchanger.join();
    EXPECT_GE(exchanges.load(), 200) << "the exchange never raced the writes";
    EXPECT_GT(written, 0);
    EXPECT_EQ(QDir(outside.filePath("event_logs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_EQ(readOutside("secret"), "outside\n");
}

// Listings go through the walk too: of a folder's regular files and links only, never of a folder
// reached through a link leading out of the board folder.
TEST_F(BoardFiles, ListingsNameFilesAndLinksAndNeverListThroughALinkOut)
{
    const QString logs = board("www/logs/event_logs");
    QFile log(logs + "/temp.log");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    ASSERT_TRUE(QDir(logs).mkpath("folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(logs + "/fifo").constData(), 0600), 0);
    link(QStringLiteral("nowhere"), logs + "/dangling");
    QStringList names;
    ASSERT_TRUE(Platform::listFolder(logs, Platform::Entries::FilesAndLinks, names));
    names.sort();
    EXPECT_EQ(names, (QStringList{"dangling", "temp.log"}));
    ASSERT_TRUE(Platform::listFolder(logs, Platform::Entries::All, names));
    EXPECT_EQ(names.size(), 4);

    ASSERT_TRUE(QDir(logs).removeRecursively());
    link(outside.path(), logs);
    Refusal refusal = Refusal::None;
    EXPECT_FALSE(Platform::listFolder(logs, Platform::Entries::All, names, &refusal));
    EXPECT_EQ(refusal, Refusal::OutsideBoard);
    EXPECT_EQ(names, QStringList());
}

// A file the display writes in place that another name shares (a hard link from outside the
// board folder) is replaced by a fresh file of its own before anything is cut or written: the other
// name keeps its file as it was. A file of one name is written in place as ever.
TEST_F(BoardFiles, AFileWrittenInPlaceThatAnotherNameSharesIsReplacedByAFreshOne)
{
    struct Case
    {
        const char *name;
        QIODevice::OpenMode mode;
        bool shared;
        QByteArray after; // the board file's content after "new\n" is written
    };
    const Case cases[] = {
        {"appended, shared", QIODevice::WriteOnly | QIODevice::Append, true, "new\n"},
        {"truncated, shared", QIODevice::WriteOnly | QIODevice::Truncate, true, "new\n"},
        {"read and written, shared", QIODevice::ReadWrite, true, "new\n"},
        {"appended, its own", QIODevice::WriteOnly | QIODevice::Append, false, "old\nnew\n"},
        {"truncated, its own", QIODevice::WriteOnly | QIODevice::Truncate, false, "new\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = board("www/logs/canbusdiag.log");
        QFile::remove(path);
        root.writeFile("/opt/VYR/www/logs/canbusdiag.log", "old\n");
        writeOutside("secret", "outside\n");
        if (c.shared) {
            QFile::remove(path);
            ASSERT_EQ(::link(QFile::encodeName(outside.filePath("secret")).constData(),
                             QFile::encodeName(path).constData()),
                      0);
        }
        QFile file;
        bool replaced = false;
        ASSERT_TRUE(Platform::openOwnBoardFile(file, path, c.mode, &replaced));
        EXPECT_EQ(replaced, c.shared);
        EXPECT_EQ(file.write("new\n"), 4);
        file.close();
        EXPECT_EQ(readOutside("secret"), "outside\n");
        EXPECT_EQ(root.readFile("/opt/VYR/www/logs/canbusdiag.log"), c.shared ? QByteArray("new\n") : c.after);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(outsideEntries(), QStringList{"secret"});
        // Nothing left beside it.
        EXPECT_EQ(QDir(board("www/logs")).entryList(QDir::Files | QDir::Hidden), QStringList{"canbusdiag.log"});
    }
    // Links in its place are refused as by every board file.
    QFile::remove(board("www/logs/canbusdiag.log"));
    link(outside.filePath("secret"), board("www/logs/canbusdiag.log"));
    QFile file;
    Refusal refusal = Refusal::None;
    EXPECT_FALSE(Platform::openOwnBoardFile(file, board("www/logs/canbusdiag.log"), QIODevice::WriteOnly | QIODevice::Truncate,
                                            nullptr, &refusal));
    EXPECT_EQ(refusal, Refusal::Link);
    EXPECT_EQ(readOutside("secret"), "outside\n");
}

// The sysroot's stand-in for the system clock is replaced whole: a name it shares with an outside
// file, or a link in its place, leaves that file as it was.
TEST_F(BoardFiles, TheClockFileIsReplacedWholeNeverWrittenThroughAnotherName)
{
    const QString path = root.path("/tmp/vyr-system-clock");
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "a name shared with an outside file" : "a link leading out");
        QFile::remove(path);
        writeOutside("secret", "outside\n");
        if (hardLink)
            ASSERT_EQ(::link(QFile::encodeName(outside.filePath("secret")).constData(), QFile::encodeName(path).constData()), 0);
        else
            ASSERT_TRUE(QFile::link(outside.filePath("secret"), path));
        ASSERT_TRUE(Platform::setSystemClock(1700000000123));
        EXPECT_EQ(readOutside("secret"), "outside\n");
        EXPECT_EQ(root.readFile("/tmp/vyr-system-clock"), "1700000000\n");
        EXPECT_FALSE(QFileInfo(path).isSymLink());
    }
}

// A listing that stops before its end (a failing card) is not taken for the whole folder: it says
// so, with the names it read and why the rest were not.
TEST_F(BoardFiles, AListingThatFailsPartWaySaysSo)
{
    const QString logs = board("www/logs/event_logs");
    for (int i = 0; i < 5; ++i)
        root.writeFile(QStringLiteral("/opt/VYR/www/logs/event_logs/event_log_2025_01_0%1.log").arg(i + 1), "x\n");
    struct Reset
    {
        ~Reset() { Platform::failListingsForTests(0, 0); }
    } reset;
    Platform::failListingsForTests(2, EIO);
    for (const Platform::Entries entries : {Platform::Entries::All, Platform::Entries::FilesAndLinks, Platform::Entries::Files}) {
        QStringList names;
        Refusal refusal = Refusal::None;
        QString problem;
        EXPECT_FALSE(Platform::listFolder(logs, entries, names, &refusal, &problem));
        EXPECT_EQ(refusal, Refusal::Failed);
        EXPECT_EQ(problem, QString::fromLocal8Bit(std::strerror(EIO)));
        EXPECT_EQ(names.size(), 2);
    }
    Refusal refusal = Refusal::None;
    QString problem;
    EXPECT_EQ(Platform::removeFilesIn(logs, &refusal, &problem), -1);
    EXPECT_EQ(refusal, Refusal::Failed);
    EXPECT_EQ(problem, QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(QDir(logs).entryList(QDir::Files).size(), 3) << "what was read was removed";

    Platform::failListingsForTests(0, 0);
    QStringList names;
    EXPECT_TRUE(Platform::listFolder(logs, Platform::Entries::Files, names, &refusal, &problem));
    EXPECT_EQ(refusal, Refusal::None);
    EXPECT_EQ(names.size(), 3);
}

// A folder's stamp changes with its names, and with the folder that holds the name, never with the
// content of its files; one taken right after a change is not settled.
TEST_F(BoardFiles, AFolderStampChangesWithItsNamesOnly)
{
    const QString logs = board("www/logs/event_logs");
    QDir().mkpath(logs);
    const auto age = [&logs] {
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(logs).constData(), old, 0), 0);
    };
    root.writeFile("/opt/VYR/www/logs/event_logs/temp.log", "one\n");
    EXPECT_FALSE(Platform::folderStamp(logs).settled) << "just changed";
    age();
    const Platform::FolderStamp first = Platform::folderStamp(logs);
    EXPECT_TRUE(first.reached());
    EXPECT_TRUE(first.settled);
    QFile log(logs + "/temp.log");
    ASSERT_TRUE(log.open(QIODevice::Append));
    log.write("two\n");
    log.close();
    EXPECT_EQ(Platform::folderStamp(logs), first) << "a file's growth is no change of names";
    root.writeFile("/opt/VYR/www/logs/event_logs/event_log_2025_01_01.log", "x\n");
    EXPECT_NE(Platform::folderStamp(logs), first);
    age();
    const Platform::FolderStamp second = Platform::folderStamp(logs);
    // Another folder of the same time in its place.
    const QString twin = board("www/logs/twin");
    QDir().mkpath(twin);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(twin).constData(), old, 0), 0);
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(twin).constData(), AT_FDCWD, QFile::encodeName(logs).constData(),
                          RENAME_EXCHANGE),
              0);
    EXPECT_NE(Platform::folderStamp(logs), second);
    EXPECT_FALSE(Platform::folderStamp(board("www/logs/missing")).reached());
    // Through a link leading out, nothing is reached.
    ASSERT_TRUE(QDir(logs).removeRecursively());
    link(outside.path(), logs);
    EXPECT_FALSE(Platform::folderStamp(logs).reached());
}

} // namespace
