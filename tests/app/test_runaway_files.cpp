// A runaway file in place of each file the display reads at start (3 GB, sparse): the display runs
// under a memory limit far below it, so reading one whole would end it. Each is refused unread,
// moved aside by a rename (the same file, no copy filling the storage), named in a warning, and the
// display serves its control server and ends normally.
#include "BusDisplayFixture.h"

#include "EventLoop.h"
#include "StoredFile.h"

#include <QDateTime>
#include <QFile>

namespace {

constexpr qint64 cRunaway = 3LL * 1024 * 1024 * 1024;

class RunawayFile : public BusDisplayTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(RunawayFile, IsKeptAsideUnreadAndTheDisplayRuns)
{
    const QString name = QString::fromLatin1(GetParam());
    const QString file = root.path("/opt/VYR/") + name;
    {
        QFile runaway(file);
        ASSERT_TRUE(runaway.open(QIODevice::WriteOnly));
        ASSERT_TRUE(runaway.resize(cRunaway));
    }
    const StoredFile::Stamp before = StoredFile::Stamp::of(file);

    limitDisplayMemory();
    start();
    EXPECT_EQ(get("/?version=1").trimmed().right(4), QByteArray("1.21"));
    // The graph histories are read at the first network time.
    if (name == QLatin1String("graphdata.dat")) {
        const qint64 now = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
        EXPECT_TRUE(sendNetworkTimeUntil(now, [&] { return QFileInfo::exists(file + ".invalid"); }));
    }

    const StoredFile::Stamp aside = StoredFile::Stamp::of(file + QStringLiteral(".invalid"));
    EXPECT_TRUE(aside.exists);
    EXPECT_EQ(aside.inode, before.inode) << "renamed, not copied";
    EXPECT_EQ(aside.size, cRunaway);
    // The log's writer puts the warning there a moment after it is told.
    EXPECT_TRUE(waitUntil([&] { return eventLog().contains((name + " cannot be used").toUtf8()); }, 30000))
        << eventLog().right(2000).constData();

    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Start, RunawayFile,
                         ::testing::Values("config.json", "config.ini", "headings.json", "database.json",
                                           "user_channel_formats.json", "user_channel_override.json",
                                           "graphdata.dat"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

} // namespace
