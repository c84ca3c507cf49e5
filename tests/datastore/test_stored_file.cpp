// Temporary files of interrupted saves are listed and removed through the board walk: in the
// board folder they go, and through a folder swapped for a link leading out nothing is touched.
#include "StoredFile.h"
#include "TempSysroot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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

} // namespace
