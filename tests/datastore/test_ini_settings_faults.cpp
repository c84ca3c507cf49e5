// The settings file's save when the storage or another program gets in the way: the old file stays
// whole or the new one is right, the failure is logged once with its cause, and the change is on file
// once the fault is gone.
#include "IniSettings.h"
#include "ReadFaults.h"

#include "StoredFile.h"

#include "StorageFault.h"
#include "TempSysroot.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Every flush to storage made in this process while a list is given, by the file it was made on:
// the settings object's own included, which the storage fault seam does not see.
QMutex g_syncsMutex;
QStringList *g_syncs = nullptr;

void noteSync(int fd)
{
    QMutexLocker lock(&g_syncsMutex);
    if (!g_syncs)
        return;
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    *g_syncs << (n > 0 ? QFileInfo(QFile::decodeName(QByteArray(target, int(n)))).fileName() : QStringLiteral("?"));
}

} // namespace

// The C library's calls, counted and passed on to the kernel.
extern "C" int fsync(int fd)
{
    noteSync(fd);
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    noteSync(fd);
    return int(::syscall(SYS_fdatasync, fd));
}

namespace {

using Platform::StorageFault::Step;

const QByteArray kOld("[General]\nCurrent%20Page=1\nLighting%20Level=2\n\n[other]\nkeep=yes\n");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The display's folder of work copies holds nothing once a save has ended, whatever its end.
QStringList workCopies(const TempSysroot &root)
{
    return QDir(root.path(QStringLiteral("/opt/VYR/.vyr-settings"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

class IniSaveFault : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = root.path(QStringLiteral("/opt/VYR/config.ini"));
        root.writeFile(QStringLiteral("/opt/VYR/config.ini"), kOld);
        ini = std::make_unique<IniSettings>(path);
        ini->setLockWait(50);
        ini->load();
        ASSERT_EQ(ini->value(QStringLiteral("other/keep")).toString(), QStringLiteral("yes"));
    }
    void TearDown() override { Platform::StorageFault::clear(); }

    // The change and every key the display did not change are on file.
    void expectChangeOnFile()
    {
        const QByteArray text = readAll(path);
        EXPECT_TRUE(text.contains("Current%20Page=4\n")) << text.constData();
        EXPECT_TRUE(text.contains("Lighting%20Level=2\n")) << text.constData();
        EXPECT_TRUE(text.contains("keep=yes\n")) << text.constData();
        EXPECT_TRUE(ini->unsaved().isEmpty());
        EXPECT_TRUE(workCopies(root).isEmpty()) << workCopies(root).join(QLatin1Char(' ')).toStdString();
    }

    TempSysroot root;
    QString path;
    std::unique_ptr<IniSettings> ini;
};

struct StepCase
{
    const char *name;
    Step step;
    int error;
    // What the log says of it: the system's words, or what the check that caught it found.
    const char *cause = nullptr;
};

void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

class IniSaveStep : public IniSaveFault, public ::testing::WithParamInterface<StepCase>
{
};

} // namespace

// The step fails the first time each of two saves tries it: neither puts anything in place, the
// first failure is told with its cause and the retry says nothing more; then the storage heals.
// Once a save only, and the first time: a later step of the same kind (another file's write, close
// or sync) must not stand in for the check of the one that failed.
TEST_P(IniSaveStep, TheOldFileStaysWholeAndTheChangeFollowsOnceTheStepWorks)
{
    const StepCase c = GetParam();
    ini->setValue(QStringLiteral("Current Page"), 4u);
    LogCapture log;
    for (int save = 0; save < 2; ++save) {
        Platform::StorageFault::inject(c.step, c.error, 1);
        EXPECT_FALSE(ini->save());
    }
    Platform::StorageFault::clear();
    EXPECT_EQ(readAll(path), kOld);
    EXPECT_EQ(log.count(QStringLiteral("Could not save config.ini")), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.count(c.cause ? QString::fromLatin1(c.cause) : QString::fromLocal8Bit(std::strerror(c.error))), 1)
        << "the cause: " << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ini->unsaved(), QStringList{QStringLiteral("Current Page")});
    EXPECT_EQ(ini->value(QStringLiteral("Current Page")).toUInt(), 4u);
    ASSERT_TRUE(ini->save());
    expectChangeOnFile();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, IniSaveStep,
    ::testing::Values(StepCase{"ShortWrite", Step::ShortWrite, ENOSPC}, StepCase{"WriteNoSpace", Step::Write, ENOSPC},
                      StepCase{"Flush", Step::Flush, ENOSPC, "the text written lacks "},
                      StepCase{"Close", Step::Close, EIO},
                      StepCase{"Sync", Step::Sync, EIO}, StepCase{"Rename", Step::Rename, EBUSY}),
    [](const ::testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

// The board's tmp an absolute link (leading out of the sysroot, as on a host): the display never
// works there, so the settings are read and written as they are.
TEST_F(IniSaveFault, TmpAnAbsoluteLinkChangesNothing)
{
    QTemporaryDir elsewhere;
    const QString tmp = root.path(QStringLiteral("/tmp"));
    ASSERT_TRUE(QDir(tmp).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), tmp));
    IniSettings fresh(path);
    fresh.load();
    EXPECT_EQ(fresh.status(), IniSettings::Status::NoError);
    EXPECT_EQ(fresh.allKeys().size(), 3);
    fresh.setValue(QStringLiteral("Current Page"), 4u);
    ASSERT_TRUE(fresh.save());
    EXPECT_TRUE(readAll(path).contains("Current%20Page=4\n"));
    EXPECT_TRUE(readAll(path).contains("keep=yes\n"));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

// What cannot be used in the file's place is kept under the first free aside name: a name taken
// already, by a file or a folder, is never replaced, and nothing is deleted uncopied.
TEST_F(IniSaveFault, KeptAsideUnderAFreeNameWhateverHoldsTheFirst)
{
    // A folder at the file while an earlier aside copy holds the first name.
    const QByteArray earlier("[General]\nCurrent%20Page=9\n");
    root.writeFile(QStringLiteral("/opt/VYR/config.ini.invalid"), earlier);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    ini->setValue(QStringLiteral("Current Page"), 4u);
    ASSERT_TRUE(ini->save());
    expectChangeOnFile();
    EXPECT_EQ(readAll(path + QStringLiteral(".invalid")), earlier);
    EXPECT_TRUE(QFileInfo(path + QStringLiteral(".invalid.1/inside")).isDir());

    // A file another program grew past the bound, both first names taken by folders.
    ASSERT_TRUE(QFile::remove(path + QStringLiteral(".invalid")));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".invalid")));
    QByteArray runaway = kOld;
    runaway += "[big]\nvalue=" + QByteArray(1024 * 1024, 'x') + "\n";
    root.writeFile(QStringLiteral("/opt/VYR/config.ini"), runaway);
    ini->setValue(QStringLiteral("Current Page"), 5u);
    ASSERT_TRUE(ini->save());
    EXPECT_EQ(readAll(path + QStringLiteral(".invalid.2")), runaway);
    EXPECT_TRUE(readAll(path).contains("Current%20Page=5\n"));
    EXPECT_TRUE(readAll(path).contains("keep=yes\n")) << "the keys known are written back";
}

// Text with a format error is kept aside before its keys are written back; while no copy can be
// kept, the file is not replaced.
TEST_F(IniSaveFault, LinesThatAreNoIniAreKeptBeforeTheFileIsReplaced)
{
    const QByteArray broken = kOld + "noequals\n";
    root.writeFile(QStringLiteral("/opt/VYR/config.ini"), broken);
    root.writeFile(QStringLiteral("/opt/VYR/config.ini.invalid"), "taken");
    IniSettings fresh(path);
    EXPECT_TRUE(fresh.load());
    LogCapture log;
    Platform::StorageFault::inject(Step::Sync, EIO);
    EXPECT_FALSE(fresh.save());
    Platform::StorageFault::clear();
    EXPECT_EQ(readAll(path), broken);
    EXPECT_TRUE(log.contains(QStringLiteral("no copy of them could be kept")));
    ASSERT_TRUE(fresh.save());
    EXPECT_EQ(readAll(path + QStringLiteral(".invalid")), QByteArray("taken"));
    EXPECT_EQ(readAll(path + QStringLiteral(".invalid.1")), broken);
    EXPECT_TRUE(readAll(path).contains("keep=yes\n"));
}

// The size bound is for what others write: the display's own keys may take the file past it, and
// it is saved again after that.
TEST_F(IniSaveFault, TheDisplaysOwnKeysMayTakeTheFilePastTheBound)
{
    QByteArray near = kOld + "[big]\nvalue=" + QByteArray(1024 * 1024 - 200, 'x') + "\n";
    root.writeFile(QStringLiteral("/opt/VYR/config.ini"), near);
    IniSettings fresh(path);
    fresh.load();
    ASSERT_EQ(fresh.status(), IniSettings::Status::NoError);
    LogCapture log;
    fresh.setValue(QStringLiteral("Other/long"), QString(400, QLatin1Char('y')));
    ASSERT_TRUE(fresh.save());
    EXPECT_GT(QFileInfo(path).size(), 1024 * 1024);
    fresh.setValue(QStringLiteral("Current Page"), 4u);
    ASSERT_TRUE(fresh.save());
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains("Current%20Page=4\n"));
    EXPECT_TRUE(text.contains("long=" + QByteArray(400, 'y')));
    EXPECT_TRUE(text.contains("value=xxxx"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".invalid")));
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty()) << log.messages().join(QLatin1Char('\n')).toStdString();
}

// A file another program deleted is written again with the display's own keys, as the settings
// object in any program would: the keys it only read went with the file.
TEST_F(IniSaveFault, AFileDeletedByAnotherProgramGetsTheDisplaysKeysOnly)
{
    ini->setValue(QStringLiteral("Current Page"), 4u);
    ASSERT_TRUE(ini->save());
    ASSERT_TRUE(QFile::remove(path));
    ini->setValue(QStringLiteral("Timer Value"), 7u);
    ASSERT_TRUE(ini->save());
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains("Current%20Page=4\n")) << text.constData();
    EXPECT_TRUE(text.contains("Timer%20Value=7\n")) << text.constData();
    EXPECT_FALSE(text.contains("keep=yes")) << text.constData();
    EXPECT_FALSE(text.contains("Lighting%20Level")) << text.constData();
}

// The work copies live in a folder of the display's own, private; whatever was in its place, and
// what an earlier run left there or in the board's tmp, is gone by the first save.
TEST_F(IniSaveFault, TheWorkFolderIsTheDisplaysOwn)
{
    const QString work = root.path(QStringLiteral("/opt/VYR/.vyr-settings"));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(work).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    // Another program's link in its place, copies of an earlier run (one of a process long gone in
    // the board's tmp).
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(work).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), work));
    root.writeFile(QStringLiteral("/tmp/vyr-settings-999999999-3.ini"), "[General]\nx=1\n");
    root.writeFile(QStringLiteral("/tmp/vyr-settings-999999999-3.ini.lock"), "999999999\n");
    IniSettings fresh(path);
    fresh.load();
    fresh.setValue(QStringLiteral("Current Page"), 4u);
    ASSERT_TRUE(fresh.save());
    EXPECT_TRUE(readAll(path).contains("Current%20Page=4\n"));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "never written through the link";
    EXPECT_TRUE(QFileInfo(work + QStringLiteral(".invalid")).isSymLink());
    ASSERT_EQ(::lstat(QFile::encodeName(work).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(root.exists(QStringLiteral("/tmp/vyr-settings-999999999-3.ini")));
    EXPECT_FALSE(root.exists(QStringLiteral("/tmp/vyr-settings-999999999-3.ini.lock")));

    // A copy and a lock a killed run left in the folder.
    QFile::remove(work + QStringLiteral(".invalid"));
    const QString left = work + QStringLiteral("/1-0badc0de-1.ini");
    root.writeFile(QStringLiteral("/opt/VYR/.vyr-settings/1-0badc0de-1.ini"), "[General]\nx=1\n");
    root.writeFile(QStringLiteral("/opt/VYR/.vyr-settings/1-0badc0de-1.ini.lock"), "1\n");
    IniSettings again(path);
    again.load();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(workCopies(root).isEmpty()) << workCopies(root).join(QLatin1Char(' ')).toStdString();
}

namespace {

// A small file system of its own for the board folder, filled to the last block. Needs the right to
// mount (root); the in-process ENOSPC rows above stand for it elsewhere.
class FullBoardFolder
{
public:
    explicit FullBoardFolder(const QString &folder) : m_folder(folder)
    {
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m,mode=0755") == 0;
    }
    ~FullBoardFolder()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Writes a filler until the storage takes no more but `pages` blocks.
    bool fill(int pages)
    {
        QFile reserve(m_folder + QStringLiteral("/reserve"));
        if (!reserve.open(QIODevice::WriteOnly) || reserve.write(QByteArray(pages * 4096, 'r')) != pages * 4096
            || !reserve.flush())
            return false;
        reserve.close();
        QFile filler(m_folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        return QFile::remove(reserve.fileName());
    }
    void makeRoom() { QFile::remove(m_folder + QStringLiteral("/filler")); }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace

// The board folder full after start, with room left for none, one, two ... of the files a save makes:
// whichever of its steps the storage refuses (the lock file, a work copy, the settings object's own
// write, the check copy, the new file), the save fails, says so once, the file stays whole, and the
// change is on file once there is room. With room enough, the save goes through at once.
TEST(IniSettingsFullStorage, TheFileStaysWholeAndTheChangeFollowsOnceThereIsRoom)
{
    int refused = 0;
    for (int pages = 0; pages <= 8; ++pages) {
        SCOPED_TRACE(pages);
        TempSysroot root;
        FullBoardFolder storage(root.path(QStringLiteral("/opt/VYR")));
        if (!storage.mounted())
            GTEST_SKIP() << "cannot mount a file system here (" << std::strerror(errno) << ")";
        const QString path = root.path(QStringLiteral("/opt/VYR/config.ini"));
        root.writeFile(QStringLiteral("/opt/VYR/config.ini"), kOld);
        IniSettings ini(path);
        ini.load();
        ASSERT_EQ(ini.allKeys().size(), 3);
        ASSERT_TRUE(storage.fill(pages));
        LogCapture log;
        ini.setValue(QStringLiteral("Current Page"), 4u);
        ini.setValue(QStringLiteral("Bearing Mode"), true);
        const bool roomEnough = ini.save();
        if (!roomEnough) {
            ++refused;
            EXPECT_FALSE(ini.save());
            EXPECT_EQ(readAll(path), kOld);
            EXPECT_EQ(log.count(QStringLiteral("Could not save config.ini")), 1)
                << log.messages().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(log.count(QStringLiteral("No space left on device")), 1)
                << log.messages().join(QLatin1Char('\n')).toStdString();
            storage.makeRoom();
            ASSERT_TRUE(ini.save());
        }
        const QByteArray text = readAll(path);
        EXPECT_TRUE(text.contains("Current%20Page=4\n")) << text.constData();
        EXPECT_TRUE(text.contains("Bearing%20Mode=true\n")) << text.constData();
        EXPECT_TRUE(text.contains("keep=yes\n")) << text.constData();
        if (roomEnough)
            break;
    }
    EXPECT_GE(refused, 3) << "each step of the save met the full storage";
}

namespace {

class IniReadFault : public IniSaveFault, public ::testing::WithParamInterface<ReadFault>
{
protected:
    void blockOpens()
    {
        if (GetParam().lease) {
            holder = std::make_unique<LeaseHolder>(path);
            ASSERT_TRUE(holder->leased());
        } else {
            Platform::StorageFault::inject(Step::Open, GetParam().error);
        }
    }
    void allowOpens()
    {
        holder.reset();
        Platform::StorageFault::clear();
    }
    QString cause() const { return QString::fromLocal8Bit(std::strerror(GetParam().error)); }

    std::unique_ptr<LeaseHolder> holder;
};

} // namespace

// At start the file cannot be opened: it is tried again for the lock wait, then kept as it is (not
// set aside), the display runs on its defaults and says so once with the cause, and a save is
// asked for. The values the display set meanwhile without knowing the file's (its defaults echoed
// back) do not replace the file's; a user's change made meanwhile does, the file being older; a
// key the file lacks is added once it can be read.
TEST_P(IniReadFault, AtStartTheFileIsKeptAndReadOnceItCanBe)
{
    root.writeFile(QStringLiteral("/opt/VYR/config.ini"), "[General]\nCurrent%20Page=3\nLighting%20Level=2\n\n[other]\nkeep=yes\n");
    // Looked at, not opened, while opens are refused: a lease makes a reader wait for the kernel.
    const StoredFile::Stamp before = StoredFile::Stamp::of(path);
    blockOpens();
    LogCapture log;
    IniSettings fresh(path);
    fresh.setLockWait(50);
    EXPECT_TRUE(fresh.load()) << "a save is asked for, to read it again";
    EXPECT_FALSE(fresh.contains(QStringLiteral("Current Page")));
    fresh.setValue(QStringLiteral("Lighting Level"), 0u, IniSettings::Kind::Default);
    fresh.setValue(QStringLiteral("Timer Value"), 7u);
    fresh.setValue(QStringLiteral("Current Page"), 5u);
    EXPECT_FALSE(fresh.save());
    EXPECT_FALSE(fresh.save());
    EXPECT_EQ(StoredFile::Stamp::of(path), before);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".invalid")));
    EXPECT_EQ(log.count(QStringLiteral("config.ini cannot be read (%1)").arg(cause())), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.messages(QtWarningMsg).size(), 1) << log.messages().join(QLatin1Char('\n')).toStdString();

    allowOpens();
    ASSERT_TRUE(fresh.save());
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains("Current%20Page=5\n")) << text.constData();
    EXPECT_TRUE(text.contains("Lighting%20Level=2\n")) << text.constData();
    EXPECT_TRUE(text.contains("Timer%20Value=7\n")) << text.constData();
    EXPECT_TRUE(text.contains("keep=yes\n")) << text.constData();
    EXPECT_EQ(fresh.value(QStringLiteral("Current Page")).toUInt(), 5u);
    EXPECT_EQ(fresh.value(QStringLiteral("Lighting Level")).toUInt(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("config.ini keeps Lighting Level (2) as it holds them")))
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Current Page"))) << log.messages().join(QLatin1Char('\n')).toStdString();
}

// Later, a save meets a file that cannot be opened: nothing is written over another program's
// change made a moment before, the failure is told once with its cause, and the save that follows
// once it can be read writes the display's change beside theirs.
TEST_P(IniReadFault, AtASaveTheFileIsKeptAndTheChangeFollowsOnceItCanBeRead)
{
    {
        QSettings other(path, QSettings::IniFormat);
        other.setValue(QStringLiteral("other/keep"), QStringLiteral("theirs"));
    }
    ini->setValue(QStringLiteral("Current Page"), 4u);
    const StoredFile::Stamp before = StoredFile::Stamp::of(path);
    LogCapture log;
    blockOpens();
    EXPECT_FALSE(ini->save());
    EXPECT_FALSE(ini->save());
    EXPECT_EQ(StoredFile::Stamp::of(path), before);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".invalid")));
    EXPECT_EQ(log.count(QStringLiteral("Could not save config.ini: config.ini cannot be read (%1)").arg(cause())), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.messages().size(), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ini->unsaved(), QStringList{QStringLiteral("Current Page")});

    allowOpens();
    ASSERT_TRUE(ini->save());
    const QByteArray saved = readAll(path);
    EXPECT_TRUE(saved.contains("Current%20Page=4\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("keep=theirs\n")) << saved.constData();
    EXPECT_EQ(ini->value(QStringLiteral("other/keep")).toString(), QStringLiteral("theirs"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCause, IniReadFault,
    everyReadFault(), ReadFault::testName);

namespace {

// Another program edits the file while the display cannot read it, before or after a user's
// change: the file's time tells which came later.
struct EditCase : NamedCase<EditCase>
{
    // Where their edit is stamped against the user's change.
    int offsetS;
    bool theirsWins;
};

class IniUnreadEdit : public IniSaveFault, public ::testing::WithParamInterface<EditCase>
{
};

} // namespace

// The user's change made while the file could not be read and another program's edit of the same
// key: the later wins; where theirs does, the log names the key.
TEST_P(IniUnreadEdit, TheLaterChangeOfAKeyWins)
{
    root.writeFile(QStringLiteral("/opt/VYR/config.ini"), "[General]\nCurrent%20Page=3\n\n[other]\nkeep=yes\n");
    Platform::StorageFault::inject(Step::Open, EAGAIN);
    LogCapture log;
    IniSettings fresh(path);
    fresh.setLockWait(50);
    EXPECT_TRUE(fresh.load());
    fresh.setValue(QStringLiteral("Current Page"), 5u);
    EXPECT_FALSE(fresh.save());
    {
        QSettings other(path, QSettings::IniFormat);
        other.setValue(QStringLiteral("Current Page"), 6u);
    }
    const qint64 stamped = QDateTime::currentSecsSinceEpoch() + GetParam().offsetS;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(stamped), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    Platform::StorageFault::clear();
    ASSERT_TRUE(fresh.save());

    const uint expected = GetParam().theirsWins ? 6u : 5u;
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains(QByteArray("Current%20Page=") + QByteArray::number(expected) + '\n')) << text.constData();
    EXPECT_TRUE(text.contains("keep=yes\n")) << text.constData();
    EXPECT_EQ(fresh.value(QStringLiteral("Current Page")).toUInt(), expected);
    EXPECT_EQ(log.contains(QStringLiteral("config.ini keeps Current Page (6) as it holds them")), GetParam().theirsWins)
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Orders, IniUnreadEdit,
                         ::testing::Values(EditCase{"TheirsBefore", -60, false}, EditCase{"TheirsAfter", 60, true}),
                         EditCase::testName);

// A save flushes to storage the new file and its folder, which make its rename durable, and no
// lock file; the settings object flushes the private copy it writes, as it always does, but makes
// no lock of its own beside it. A save asked for again while the file holds every value set here
// writes nothing and flushes nothing.
TEST_F(IniSaveFault, ASaveFlushesTheNewFileAndItsFolderAndNoLockFile)
{
    QStringList syncs;
    const auto countSyncs = [&](bool on) {
        QMutexLocker lock(&g_syncsMutex);
        g_syncs = on ? &syncs : nullptr;
    };
    ini->setValue(QStringLiteral("Current Page"), 4u);
    countSyncs(true);
    ASSERT_TRUE(ini->save());
    countSyncs(false);
    const QString joined = syncs.join(QLatin1Char(' '));
    // The third is the settings object's own flush of the file it writes (unnamed until linked in).
    EXPECT_EQ(syncs.size(), 3) << joined.toStdString();
    EXPECT_EQ(syncs.filter(QRegularExpression(QStringLiteral("\\.lock$"))).size(), 0) << joined.toStdString();
    EXPECT_EQ(syncs.filter(QRegularExpression(QStringLiteral("^config\\.ini\\.vyr-save-[A-Za-z0-9]{6}$"))).size(), 1)
        << joined.toStdString();
    EXPECT_EQ(syncs.filter(QRegularExpression(QStringLiteral("^VYR$"))).size(), 1) << joined.toStdString();
    expectChangeOnFile();

    // The same value again (the network repeats it), and another program's edit of another key.
    {
        QSettings other(path, QSettings::IniFormat);
        other.setValue(QStringLiteral("other/keep"), QStringLiteral("theirs"));
    }
    const StoredFile::Stamp before = StoredFile::Stamp::of(path);
    syncs.clear();
    ini->setValue(QStringLiteral("Current Page"), 4u);
    countSyncs(true);
    ASSERT_TRUE(ini->save());
    countSyncs(false);
    EXPECT_TRUE(syncs.isEmpty()) << syncs.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(StoredFile::Stamp::of(path), before) << "the file was written again";
    EXPECT_EQ(ini->value(QStringLiteral("other/keep")).toString(), QStringLiteral("theirs"));
    EXPECT_TRUE(ini->unsaved().isEmpty());
}

// The lock file is made by the display itself: when its write fails, the log says why, not
// "unknown error", though the storage takes a small file meanwhile.
TEST_F(IniSaveFault, AFailedWriteOfTheLockFileIsToldWithItsCause)
{
    ini->setValue(QStringLiteral("Current Page"), 4u);
    LogCapture log;
    rlimit held {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &held), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Room for a short file, not for the lock file's text.
    rlimit small = held;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = ini->save();
    ::setrlimit(RLIMIT_FSIZE, &held);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(log.count(QStringLiteral("Could not save config.ini: config.ini.lock could not be made (%1)")
                            .arg(QString::fromLocal8Bit(std::strerror(EFBIG)))),
              1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".lock")));
    EXPECT_EQ(readAll(path), kOld);
    ASSERT_TRUE(ini->save());
    expectChangeOnFile();
}

// What an interrupted save left beside the file is removed at start only while the display holds
// the file's lock: another program's save may be writing it.
TEST_F(IniSaveFault, TemporariesBesideTheFileAreRemovedOnlyUnderItsLock)
{
    const QString temporary = QStringLiteral("/opt/VYR/config.ini.vyr-save-aB3dEf");
    root.writeFile(temporary, "[General]\nCurrent%20Page=9\n");
    {
        QLockFile other(path + QStringLiteral(".lock"));
        ASSERT_TRUE(other.tryLock(0));
        IniSettings fresh(path);
        fresh.setLockWait(50);
        fresh.load();
        EXPECT_TRUE(root.exists(temporary));
    }
    IniSettings fresh(path);
    fresh.load();
    EXPECT_FALSE(root.exists(temporary));
}
