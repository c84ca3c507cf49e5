// The settings file's save when the storage or another program gets in the way: the old file stays
// whole or the new one is right, the failure is logged once with its cause, and the change is on file
// once the fault is gone.
#include "IniSettings.h"

#include "StorageFault.h"
#include "TempSysroot.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

class IniSaveStep : public IniSaveFault, public ::testing::WithParamInterface<StepCase>
{
};

} // namespace

// Each step of the save fails every time it is tried: no save puts anything in place, the first
// failure is told with its cause and the retries say nothing more; then the storage heals.
TEST_P(IniSaveStep, TheOldFileStaysWholeAndTheChangeFollowsOnceTheStepWorks)
{
    const StepCase c = GetParam();
    ini->setValue(QStringLiteral("Current Page"), 4u);
    LogCapture log;
    Platform::StorageFault::inject(c.step, c.error);
    EXPECT_FALSE(ini->save());
    EXPECT_FALSE(ini->save());
    Platform::StorageFault::clear();
    EXPECT_EQ(readAll(path), kOld);
    EXPECT_EQ(log.count(QStringLiteral("Could not save config.ini")), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.count(QString::fromLocal8Bit(std::strerror(c.error))), 1) << "the cause";
    EXPECT_EQ(ini->unsaved(), QStringList{QStringLiteral("Current Page")});
    EXPECT_EQ(ini->value(QStringLiteral("Current Page")).toUInt(), 4u);
    ASSERT_TRUE(ini->save());
    expectChangeOnFile();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, IniSaveStep,
    ::testing::Values(StepCase{"ShortWrite", Step::ShortWrite, ENOSPC}, StepCase{"WriteNoSpace", Step::Write, ENOSPC},
                      StepCase{"Flush", Step::Flush, EIO}, StepCase{"Close", Step::Close, EIO},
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
