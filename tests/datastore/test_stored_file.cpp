// The store's files on disk: only the display's own temporary files are ever removed (listed and
// removed through the board walk, never through a folder swapped for a link leading out), a read
// holds no more memory than its file, and a guarded save never replaces unseen a file another
// program put in place meanwhile.
#include "LogCapture.h"
#include "Platform.h"
#include "StorageFault.h"
#include "StoredFile.h"
#include "TempSysroot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

// Names beside the store's files at start: the display's own temporaries go, files other programs
// named like them (whatever their suffix) stay.
TEST(StaleTemporaries, OnlyTheDisplaysOwnGo)
{
    TempSysroot root;
    const struct
    {
        const char *name;
        bool ours;
    } cases[] = {
        {"config.json.vyr-save-aB3dEf", true},
        {"headings.json.vyr-save-x9Y8z7", true},
        {"config.json.OLDONE", false},
        {"headings.json.Copy01", false},
        {"user_channel_formats.json.Backup", false},
        {"config.json.aB3dEf", false},
        {"config.json.backup", false},
        {"config.json.vyr-save-aB3dE", false},
        {"config.json.vyr-save-aB3dEf.old", false},
        {"database.json.vyr-save-aB3dEf", false},
    };
    for (const auto &c : cases)
        root.writeFile(QStringLiteral("/opt/VYR/") + QLatin1String(c.name), "theirs");
    int removed = 0;
    for (const char *file : {"config.json", "headings.json", "user_channel_formats.json"})
        removed += StoredFile::removeStaleTemporaries(root.path(QStringLiteral("/opt/VYR/") + QLatin1String(file)));
    EXPECT_EQ(removed, 2);
    for (const auto &c : cases)
        EXPECT_EQ(QFile::exists(root.path(QStringLiteral("/opt/VYR/") + QLatin1String(c.name))), !c.ours) << c.name;
}

TEST(StaleTemporaries, NeverThroughALinkOut)
{
    TempSysroot root;
    QTemporaryDir outside;
    QFile twin(outside.filePath("headings.json.vyr-save-Q1w2e3"));
    ASSERT_TRUE(twin.open(QIODevice::WriteOnly));
    twin.close();
    ASSERT_TRUE(QFile::link(outside.path(), root.path("/opt/VYR/saved")));
    EXPECT_EQ(StoredFile::removeStaleTemporaries(root.path("/opt/VYR/saved/headings.json")), 0);
    EXPECT_TRUE(twin.exists());
}

// A small file costs what it holds, not the bound on every file (16 MiB); a file whose size says
// less than it holds (one that grows while it is read) is still read whole, and a file past the
// bound is refused unread.
TEST(StoredFileRead, HoldsNoMoreMemoryThanTheFile)
{
    TempSysroot root;
    const QByteArray small(406, 'x');
    root.writeFile("/opt/VYR/config.json", small);
    QByteArray content;
    ASSERT_EQ(StoredFile::read(root.path("/opt/VYR/config.json"), content), StoredFile::Read::Ok);
    EXPECT_EQ(content, small);
    EXPECT_LT(content.capacity(), 64 * 1024);
}

TEST(StoredFileRead, AFileThatSaysLessThanItHoldsIsReadWhole)
{
    // The kernel's own files say they are empty and hold a page of text (no sysroot: as on the board).
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("VYR_SYSROOT"));
    QFile status(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    ASSERT_EQ(status.size(), 0);
    QByteArray proc;
    EXPECT_EQ(StoredFile::read(QStringLiteral("/proc/self/status"), proc), StoredFile::Read::Ok);
    EXPECT_TRUE(proc.startsWith("Name:")) << proc.left(80).constData();
    EXPECT_TRUE(proc.contains("VmRSS:"));
}

TEST(StoredFileRead, AFilePastTheBoundIsRefused)
{
    TempSysroot root;
    QFile big(root.path("/opt/VYR/headings.json"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(StoredFile::cMaxBytes + 1));
    big.close();
    QByteArray content;
    EXPECT_EQ(StoredFile::read(root.path("/opt/VYR/headings.json"), content), StoredFile::Read::TooLarge);
    EXPECT_TRUE(content.isEmpty());
}

// A save guarded by the stamp of the file it means to replace: another program's file that came
// before the save started, or while the new file was being written and flushed, stays in place, and
// the new one is gone.
TEST(StoredFileSave, AGuardedSaveNeverReplacesAnotherProgramsFileUnseen)
{
    TempSysroot root;
    const QString path = root.path("/opt/VYR/config.json");
    root.writeFile("/opt/VYR/config.json", "ours");
    const auto theirs = [&](const QByteArray &content) {
        root.writeFile("/opt/VYR/theirs", content);
        ASSERT_EQ(std::rename(QFile::encodeName(root.path("/opt/VYR/theirs")).constData(),
                              QFile::encodeName(path).constData()),
                  0);
    };
    const auto temporaries = [&] {
        return QDir(root.path("/opt/VYR")).entryList({QStringLiteral("config.json.vyr-save-*")}, QDir::Files);
    };

    StoredFile::Guard before;
    before.expected = StoredFile::Stamp::of(path);
    theirs("before");
    EXPECT_EQ(StoredFile::save(path, "new", nullptr, &before), StoredFile::Saved::ChangedMeanwhile);
    EXPECT_EQ(root.readFile("/opt/VYR/config.json"), QByteArray("before"));

    StoredFile::Guard during;
    during.expected = StoredFile::Stamp::of(path);
    StoredFile::Stamp placed;
    during.placing = [&](const StoredFile::Stamp &stamp) {
        placed = stamp;
        EXPECT_EQ(temporaries().size(), 1);
        theirs("during");
    };
    EXPECT_EQ(StoredFile::save(path, "new", nullptr, &during), StoredFile::Saved::ChangedMeanwhile);
    EXPECT_EQ(root.readFile("/opt/VYR/config.json"), QByteArray("during"));
    EXPECT_TRUE(temporaries().isEmpty());

    StoredFile::Guard unchanged;
    unchanged.expected = StoredFile::Stamp::of(path);
    StoredFile::Stamp written;
    EXPECT_EQ(StoredFile::save(path, "new", &written, &unchanged), StoredFile::Saved::Written);
    EXPECT_EQ(root.readFile("/opt/VYR/config.json"), QByteArray("new"));
    EXPECT_EQ(StoredFile::Stamp::of(path), written);
}

// A save whose folder could not be flushed has put its bytes in place, but they may not survive a
// power cut: the next save of the same bytes (every store file's retry) flushes the folder and counts
// as done only once that holds; after that the same bytes cost nothing again.
TEST(StoredFileSave, BytesInPlaceWhoseFolderWasNotFlushedAreDoneOnlyOnceItIs)
{
    using Platform::StorageFault::Step;
    TempSysroot root;
    LogCapture log;
    const QString path = root.path("/opt/VYR/headings.json");
    root.writeFile("/opt/VYR/headings.json", "old");
    Platform::StorageFault::inject(Step::FolderSync, EIO, 1);
    EXPECT_EQ(StoredFile::save(path, "new"), StoredFile::Saved::NotDurable);
    EXPECT_EQ(root.readFile("/opt/VYR/headings.json"), "new");

    Platform::StorageFault::inject(Step::FolderSync, EIO, 1);
    EXPECT_EQ(StoredFile::save(path, "new"), StoredFile::Saved::NotDurable) << "the folder is still not flushed";
    const quint64 syncs = Platform::syncCount();
    StoredFile::Stamp stamp;
    EXPECT_EQ(StoredFile::save(path, "new", &stamp), StoredFile::Saved::Unchanged);
    EXPECT_EQ(Platform::syncCount(), syncs + 1) << "the folder flushed, and nothing else";
    EXPECT_EQ(stamp, StoredFile::Stamp::of(path));
    EXPECT_EQ(StoredFile::save(path, "new"), StoredFile::Saved::Unchanged);
    EXPECT_EQ(Platform::syncCount(), syncs + 1) << "done: the same bytes cost nothing";
    EXPECT_EQ(StoredFile::writeCount(path), 0u);
    EXPECT_EQ(log.count("Could not save headings.json: its folder could not be flushed to storage (Input/output error)"),
              1);
    Platform::StorageFault::clear();
}

} // namespace
