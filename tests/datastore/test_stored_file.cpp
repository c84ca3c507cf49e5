// Temporary files of interrupted saves are listed and removed through the board walk: in the
// board folder they go, and through a folder swapped for a link leading out nothing is touched.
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

namespace {

using Platform::StorageFault::Step;

TEST(StaleTemporaries, GoInTheBoardFolderAndNeverThroughALinkOut)
{
    TempSysroot root;
    QTemporaryDir outside;
    root.writeFile("/opt/VYR/config.json.aB3dEf", "{");
    root.writeFile("/opt/VYR/config.json.backup", "mine");
    EXPECT_EQ(StoredFile::removeStaleTemporaries(root.path("/opt/VYR/config.json")), 1);
    EXPECT_FALSE(QFile::exists(root.path("/opt/VYR/config.json.aB3dEf")));
    EXPECT_TRUE(QFile::exists(root.path("/opt/VYR/config.json.backup"))) << "a name someone chose stays";

    QFile twin(outside.filePath("headings.json.Q1w2e3"));
    ASSERT_TRUE(twin.open(QIODevice::WriteOnly));
    twin.close();
    ASSERT_TRUE(QFile::link(outside.path(), root.path("/opt/VYR/saved")));
    EXPECT_EQ(StoredFile::removeStaleTemporaries(root.path("/opt/VYR/saved/headings.json")), 0);
    EXPECT_TRUE(twin.exists());
}

// A save whose folder could not be flushed has put its bytes in place, but they may not survive a
// power cut: the next save of the same bytes (every store file's retry) flushes the folder and counts
// as done only once that holds; after that the same bytes cost nothing again.
TEST(StoredFileSave, BytesInPlaceWhoseFolderWasNotFlushedAreDoneOnlyOnceItIs)
{
    TempSysroot root;
    LogCapture log;
    const QString path = root.path("/opt/VYR/headings.json");
    root.writeFile("/opt/VYR/headings.json", "old");
    Platform::StorageFault::inject(Step::FolderSync, EIO, 1);
    EXPECT_EQ(StoredFile::save(path, "new"), StoredFile::Saved::CommitFailed);
    EXPECT_EQ(root.readFile("/opt/VYR/headings.json"), "new");

    Platform::StorageFault::inject(Step::FolderSync, EIO, 1);
    EXPECT_EQ(StoredFile::save(path, "new"), StoredFile::Saved::CommitFailed) << "the folder is still not flushed";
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
