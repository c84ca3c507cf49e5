// The settings file as Qt's settings object reads and writes it, whoever else writes it: the same keys
// and values, the same text, another program's keys and changes kept.
#include "EventLoop.h"
#include "IniSettings.h"
#include "StorageFault.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

void PrintTo(const QVariant &value, std::ostream *os)
{
    QString text;
    QDebug(&text) << value;
    *os << text.toStdString();
}

namespace {

using Writes = std::vector<std::pair<QString, QVariant>>;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &content)
{
    QFile::remove(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class Files
{
public:
    // A file name of its own for every use: the settings object caches what it read per name.
    QString next(const char *stem)
    {
        return m_dir.filePath(QStringLiteral("%1-%2/config.ini").arg(QLatin1String(stem)).arg(++m_count));
    }
    QString make(const char *stem)
    {
        const QString path = next(stem);
        QDir().mkpath(QFileInfo(path).path());
        return path;
    }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};

// What Qt's settings object writes for these changes on a file holding `before` (none when null).
QByteArray writtenByQSettings(Files &files, const QByteArray &before, const Writes &writes)
{
    const QString path = files.make("qt");
    if (!before.isNull())
        writeAll(path, before);
    {
        QSettings qt(path, QSettings::IniFormat);
        for (const auto &[key, value] : writes)
            qt.setValue(key, value);
    }
    return readAll(path);
}

struct WriteCase
{
    const char *name;
    Writes writes;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class IniText : public ::testing::TestWithParam<WriteCase>
{
protected:
    Files files;
};

} // namespace

// The display's values make the bytes the settings object makes, and read back as set.
TEST_P(IniText, WrittenAsTheSettingsObjectWritesThem)
{
    const Writes &writes = GetParam().writes;
    const QString path = files.make("ours");
    IniSettings ours(path);
    EXPECT_FALSE(ours.load());
    for (const auto &[key, value] : writes)
        ours.setValue(key, value);
    ASSERT_TRUE(ours.save());
    EXPECT_EQ(readAll(path), writtenByQSettings(files, QByteArray(), writes));
    EXPECT_TRUE(ours.unsaved().isEmpty());

    IniSettings again(path);
    EXPECT_FALSE(again.load());
    for (const auto &[key, value] : writes)
        EXPECT_EQ(again.value(key).toString(), value.toString()) << key.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, IniText,
    ::testing::Values(
        WriteCase{"TheDisplaysOwnKeys",
                  {{"Current Page", 3u},
                   {"Lighting Level", 4u},
                   {"Bearing Mode", false},
                   {"Engine Mode", 2},
                   {"Menu Theme", true},
                   {"Lighting Overdrive", true},
                   {"Keypad Lock", false},
                   {"Timer Value", 65535u},
                   {"OS Version", 0x121u},
                   {"fastnet/nodes", "1:2,3:4;5"}}},
        WriteCase{"Texts",
                  {{"empty", ""},
                   {"spaces", " leading and trailing "},
                   {"separators", "a,b;c=d"},
                   {"escapes", "quote\" back\\slash\nnew\ttab\rret\a\b\f\v"},
                   {"control", QString("x") + QChar(1) + "5f" + QChar(0x1f) + "Fg"},
                   {"at", "@home"},
                   {"unicode", QString::fromUtf8("ünï €uro 😀 \x7f")}}},
        WriteCase{"Keys",
                  {{"with space", 1},
                   {"per%cent", 1},
                   {QString::fromUtf8("ümlaut €"), 1},
                   {"a/b/c", 1},
                   {"General/k", 1}}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

namespace {

struct ReadCase
{
    const char *name;
    QByteArray text;
    // As the settings object reports it: kept aside (a copy), then rewritten with every key read.
    bool formatError;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class IniFile : public ::testing::TestWithParam<ReadCase>
{
protected:
    Files files;
};

// The keys of another program, beside the display's.
const QByteArray kOthers("[Other]\nkept=yes\n");

} // namespace

// Files written by hand or by other programs: the keys and values the settings object reads, and
// after a change, its text: every other key kept.
TEST_P(IniFile, ReadAndRewrittenAsTheSettingsObjectDoes)
{
    const ReadCase &c = GetParam();
    // Before the first section, where the case has keys outside any.
    const QByteArray text = c.text.startsWith('[') ? kOthers + c.text : c.text + kOthers;
    const QString path = files.make("ours");
    writeAll(path, text);
    IniSettings ours(path);
    EXPECT_EQ(ours.load(), c.formatError);
    EXPECT_EQ(ours.status() == IniSettings::Status::FormatError, c.formatError);
    {
        const QString copy = files.make("read");
        writeAll(copy, text);
        QSettings qt(copy, QSettings::IniFormat);
        qt.allKeys(); // it reads the file on first use
        EXPECT_EQ(qt.status() == QSettings::FormatError, c.formatError);
        for (const QString &key : qt.allKeys()) {
            const QVariant value = key.isEmpty() ? QVariant() : qt.value(key);
            EXPECT_EQ(ours.value(key), value) << key.toStdString();
            EXPECT_EQ(ours.contains(key), value.isValid()) << key.toStdString();
        }
        EXPECT_EQ(ours.value(QStringLiteral("Other/kept")).toString(), QStringLiteral("yes"));
    }

    ours.setValue("Timer Value", 7u);
    ASSERT_TRUE(ours.save());
    const QByteArray saved = readAll(path);
    EXPECT_EQ(saved, writtenByQSettings(files, text, {{"Timer Value", 7u}}));
    EXPECT_TRUE(saved.contains("[Other]\nkept=yes\n")) << saved.toStdString();
    EXPECT_EQ(readAll(path + QStringLiteral(".invalid")), c.formatError ? text : QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniFile,
    ::testing::Values(
        ReadCase{"Empty", "", false},
        ReadCase{"OsVersionByTheOs", "[General]\nOS%20Version=289\n", false},
        ReadCase{"SectionsInAnyOrder", "[zeta]\nb=1\na=2\n[General]\nTimer%20Value=5\nCurrent%20Page=1\n", false},
        ReadCase{"KeysBeforeAnySection", "Current%20Page=2\n[fastnet]\nnodes=1:2\n", false},
        ReadCase{"Comments", "; top\n[General] ; after header\nA=1 ; after value\nB=\"x;y\"\n", false},
        ReadCase{"Spacing", "  [General]  \n  A  =  spaced value  \n\tB\t=\tx\t\nC=\n", false},
        ReadCase{"Lists", "[General]\nA=a, b ,c\nB=\"x, y\", z\nC=one,\n", false},
        ReadCase{"Escapes", "[General]\nA=\\x41\\101z\\x4a\\x\nB=\\q\\?\\'\\\"\\\\\nD=\\0end\n", false},
        ReadCase{"ContinuationLine", "[General]\nMy%20Note=abc\\\n  def\nB=three\\\r\nfour\nC=2\n", false},
        ReadCase{"QuotedNewline", "[General]\nD=\"multi\nline\"\nE=1\n", false},
        ReadCase{"CarriageReturns", "[General]\r\nA=1\r\nB=2\r\n\r\n[s]\r\nc=3\r\n", false},
        ReadCase{"RepeatedSections", "[General]\nB=1\n[x]\ny=1\n[General]\nA=2\nB=3\n", false},
        ReadCase{"EscapedNames", "[fast%20net]\nb=2\n[General]\nk%U00FCx=1\nk%zz=2\nsl\\ash=5\n", false},
        ReadCase{"SpecialValues", "[General]\nA=@Invalid()\nB=@@x\nE=@ByteArray(b\\xff)\nF=@Rect(1 2 3 4)\n", false},
        ReadCase{"VariantBool", "[General]\nb=@Variant(\\0\\0\\0\\x1\\x1)\n", false},
        ReadCase{"EscByte", "[General]\n\x1b=1\nA=x\x1by\n", false},
        ReadCase{"Latin1", "[General]\nA=\xe9t\xe9\nk\xe9y=1\nB=\xff\xfe\n", false},
        ReadCase{"EmptyKey", "=orphan\n[General]\nA=1\n", false},
        ReadCase{"LeadingSlash", "/lead=1\n[General]\nA=1\n", false},
        ReadCase{"EmptySection", "[]\nk=1\n[General]\nA=1\n", false},
        ReadCase{"DoubledBackslash", "A\\\\B=1\n", false},
        ReadCase{"UnclosedQuote", "[General]\nB=2\nA=\"open\nC=3\n", false},
        ReadCase{"HashLine", "# hash\n[General]\nA=1\n", true},
        ReadCase{"GarbageLine", "[General]\nA=1\nnoequals\nB=2\n", true},
        ReadCase{"UnclosedSection", "[General]\nA=1\n[broken\nfoo=bar\n", true},
        ReadCase{"ByteOrderMark", "\xef\xbb\xbf[General]\nA=1\n", true}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// A backslash at the very end of the file, with no line break after it, and nothing behind.
TEST(IniFileEnd, TrailingBackslashReadAndRewrittenAsTheSettingsObjectDoes)
{
    Files files;
    const QByteArray text("[General]\nTail=abc   \\");
    const QString path = files.make("ours");
    writeAll(path, text);
    IniSettings ours(path);
    ours.load();
    EXPECT_EQ(ours.value(QStringLiteral("Tail")).toString(), QStringLiteral("abc   "));
    ours.setValue("Timer Value", 7u);
    ASSERT_TRUE(ours.save());
    EXPECT_EQ(readAll(path), writtenByQSettings(files, text, {{"Timer Value", 7u}}));
}

// A value set here is written whenever it differs from the file, not only from what was held: an
// outside edit to a key the display sets again loses, as it does to the settings object.
TEST(IniSettingsOutsideEdits, AValueSetAgainWinsOverAnOutsideEdit)
{
    Files files;
    const QString path = files.make("ours");
    writeAll(path, "[General]\nLighting%20Level=2\n");
    IniSettings ours(path);
    ours.load();
    {
        QSettings other(path, QSettings::IniFormat);
        other.setValue("Lighting Level", 0);
        other.setValue("OS Version", 290);
    }
    EXPECT_FALSE(ours.setValue("Lighting Level", 2u)) << "the value held: no hurry";
    EXPECT_TRUE(ours.setValue("Timer Value", 7u));
    ASSERT_TRUE(ours.save());
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains("Lighting%20Level=2\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("OS%20Version=290\n")) << text.toStdString();
    EXPECT_EQ(ours.value("OS Version").toInt(), 290);
}

// The settings object's lock is honoured: a save waits for it a bounded time, then gives up with
// every change kept for the next save, and says so once.
TEST(IniSettingsLock, AHeldLockDelaysTheSaveWithNothingLost)
{
    Files files;
    const QString path = files.make("ours");
    IniSettings ours(path);
    ours.load();
    ours.setLockWait(50);
    QLockFile held(path + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));
    ours.setValue("Current Page", 4u);
    EXPECT_FALSE(ours.save());
    EXPECT_FALSE(ours.save());
    EXPECT_EQ(ours.unsaved(), QStringList{QStringLiteral("Current Page")});
    EXPECT_FALSE(QFile::exists(path));
    held.unlock();
    ASSERT_TRUE(ours.save());
    EXPECT_TRUE(readAll(path).contains("Current%20Page=4\n"));
    EXPECT_TRUE(ours.unsaved().isEmpty());
}

// A save that gives way to a newer change replaces nothing, leaves no lock behind and keeps its
// changes for the next save, which writes them with the newer one. Where what lay in the file's
// place was already kept aside, it is not asked: the file is written over at once.
TEST(IniSettingsGiveWay, ASaveThatGivesWayLeavesTheFileAndItsChangesToTheNext)
{
    Files files;
    const QString path = files.make("ours");
    const QByteArray before("[General]\nCurrent%20Page=1\n");
    writeAll(path, before);
    IniSettings ours(path);
    ours.load();
    ours.setValue("Current Page", 4u);
    int asked = 0;
    const auto newerChange = [&] {
        ++asked;
        ours.setValue("Timer Value", 7u);
        return true;
    };
    EXPECT_EQ(ours.save(newerChange), IniSettings::Outcome::LeftToNext);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(readAll(path), before);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".lock")));
    EXPECT_EQ(ours.unsaved(), (QStringList{QStringLiteral("Current Page"), QStringLiteral("Timer Value")}));
    EXPECT_EQ(ours.save(), true);
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.contains("Current%20Page=4\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Timer%20Value=7\n")) << text.toStdString();
    EXPECT_TRUE(ours.unsaved().isEmpty());

    // A folder in the file's place is kept aside by the save.
    ours.setValue("Current Page", 5u);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_EQ(ours.save(newerChange), IniSettings::Outcome::Saved);
    EXPECT_EQ(asked, 1);
    const QByteArray rewritten = readAll(path);
    EXPECT_TRUE(rewritten.contains("Current%20Page=5\n")) << rewritten.toStdString();
    EXPECT_TRUE(rewritten.contains("Timer%20Value=7\n")) << rewritten.toStdString();
}

// Another program writing the file with the settings object while the display saves: every write of
// each is on file, every run. Each writes keys of its own, so a write lost to the other's (a merge
// made outside the lock) is missing for good, not hidden by a later one.
TEST(IniSettingsTwoWriters, BothLastValuesAreOnFile)
{
    Files files;
    constexpr int cWrites = 40;
    for (int run = 0; run < 2; ++run) {
        const QString path = files.make("shared");
        IniSettings ours(path);
        ours.load();
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedChannels);
        other.start(QStringLiteral(VYR_INI_WRITER),
                    {path, QStringLiteral("Other/k"), QString::number(cWrites), QStringLiteral("distinct")});
        ASSERT_TRUE(other.waitForStarted(30000));
        // Saves spaced as a busy display's are, so the other program gets the lock between them.
        for (int i = 1; i <= cWrites; ++i) {
            ours.setValue(QStringLiteral("Ours/k%1").arg(i), i);
            // As the coalesced save does: a lock kept past the wait means another try.
            int tries = 0;
            while (!ours.save())
                ASSERT_LT(++tries, 100);
            QThread::usleep(3000);
        }
        if (other.state() != QProcess::NotRunning)
            ASSERT_TRUE(other.waitForFinished(60000));
        ASSERT_EQ(other.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(other.exitCode(), 0);
        QSettings onFile(path, QSettings::IniFormat);
        QStringList lost;
        for (int i = 1; i <= cWrites; ++i) {
            for (const char *who : {"Ours", "Other"}) {
                const QString key = QStringLiteral("%1/k%2").arg(QLatin1String(who)).arg(i);
                if (onFile.value(key).toInt() != i)
                    lost << key;
            }
        }
        EXPECT_TRUE(lost.isEmpty()) << "run " << run << " lost " << lost.join(QLatin1Char(' ')).toStdString();
    }
}

namespace {

// A deadline generous for a busy machine.
constexpr int cWaitMs = 30000;

// How the display learns that no other program still reads the text it replaced: from the lease
// the kernel grants only then, or, where a file system has no leases (or the file is another
// user's), from the other processes' open files.
struct GuardCase
{
    const char *name;
    int leaseRefusal;
};

void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

// Whether a thread of this process is pausing (in a sleep of its own) just now.
bool pausing(pid_t thread)
{
    QFile state(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!state.open(QIODevice::ReadOnly))
        return false;
    bool number = false;
    const long call = state.readLine().split(' ').value(0).trimmed().toLong(&number);
    return number && (call == SYS_clock_nanosleep || call == SYS_nanosleep);
}

class StaleTextGuard : public ::testing::TestWithParam<GuardCase>
{
protected:
    void TearDown() override { Platform::StorageFault::clear(); }
};

} // namespace

// Another program's settings object reads the file when it is made, without the lock, and takes the
// file's size and time only after: a save that replaces the file in between must not leave it a
// stale text it takes for current, or its next write (under the lock) puts that text back without
// the display's change. The other program is held right there while the display saves; it is let
// go once the new text is in place, and the save, still waiting for it, ends only once it is done
// with the old file.
TEST_P(StaleTextGuard, AReaderCaughtBetweenItsReadAndTheFilesTimeKeepsNoStaleText)
{
    Files files;
    const QString path = files.make("shared");
    IniSettings ours(path);
    ours.load();
    ours.setValue(QStringLiteral("Ours/k1"), 1);
    ASSERT_TRUE(ours.save());
    if (GetParam().leaseRefusal)
        Platform::StorageFault::inject(Platform::StorageFault::Step::Lease, GetParam().leaseRefusal);

    QTemporaryDir stall;
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VYR_INI_WRITER_STALL"), stall.path());
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start(QStringLiteral(VYR_INI_WRITER), {path, QStringLiteral("Other/k"), QStringLiteral("1"), QStringLiteral("distinct")});
    ASSERT_TRUE(other.waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(stall.filePath(QStringLiteral("stalled"))); }, cWaitMs));

    // The display's save, with the other program let go once the new text is in place.
    ours.setLockWait(60000);
    ours.setValue(QStringLiteral("Ours/k2"), 2);
    bool saved = false;
    std::atomic<bool> done{false};
    std::atomic<pid_t> savingThread{0};
    std::thread saving([&] {
        savingThread = pid_t(::syscall(SYS_gettid));
        saved = ours.save();
        done = true;
    });
    const bool replaced = waitUntil([&] { return readAll(path).contains("k2=2"); }, cWaitMs);
    // Held on the old file, the other program keeps the save from ending: once the new text is in
    // place, the save pauses to wait for it rather than end (and give the file its last time, which
    // the other program would then pair with the old text).
    ASSERT_TRUE(waitUntil([&] { return done.load() || pausing(savingThread); }, cWaitMs));
    EXPECT_FALSE(done.load()) << "the save ended while the old file was still read";
    QFile go(stall.filePath(QStringLiteral("go")));
    go.open(QIODevice::WriteOnly);
    go.close();
    saving.join();
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(saved);

    ASSERT_TRUE(other.waitForFinished(60000));
    ASSERT_EQ(other.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(other.exitCode(), 0);
    EXPECT_EQ(readAll(path).toStdString(), "[Other]\nk1=1\n\n[Ours]\nk1=1\nk2=2\n");
}

INSTANTIATE_TEST_SUITE_P(
    Readers, StaleTextGuard,
    ::testing::Values(GuardCase{"LeaseGranted", 0}, GuardCase{"NoLeasesOnTheFileSystem", EINVAL},
                      GuardCase{"NoLeaseOnAnotherUsersFile", EACCES}),
    [](const ::testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });
