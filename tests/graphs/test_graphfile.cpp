// graphdata.dat: the exact bytes, the load with its gap rule, damaged files and the safe save.
#include "GraphStoreFixture.h"

#include "EventLoop.h"
#include "NamedCase.h"
#include "Platform.h"
#include "ProcFile.h"
#include "StorageFault.h"
#include "StoredFile.h"

#include <QRandomGenerator>
#include <QTest>

#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <limits>

#include <fcntl.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 T = 1700000000000LL;
const QString kFile = GraphDataStore::cFileName;
const QString kTemp = GraphDataStore::cTempFileName;

std::vector<qsizetype> sizes(const GraphDataStore &g)
{
    std::vector<qsizetype> out;
    for (GraphPeriod p : {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR, GraphPeriod::HALF_DAY,
                          GraphPeriod::DAY, GraphPeriod::WEEK})
        out.push_back(g.history(p).size());
    return out;
}

// Written as hex by hand: two channels, samples in two histories, an empty sample, ascending entries.
const QByteArray kGolden = QByteArray::fromHex(
    "00"                                  // reset flag
    "0000018bcfe56800"                    // save time 1700000000000
    "00000002"                            // five minutes: 2 samples
    "00000002" "00000005" "3ff8000000000000" "00000051" "c056800000000000" // {5: 1.5, 81: -90}
    "00000000"                            // an empty sample
    "00000001" "00000001" "00000005" "4000000000000000" // fifteen minutes: {5: 2.0}
    "00000000" "00000000" "00000000" "00000000");

TEST_F(GraphStoreTest, FileLayoutIsHeldToFixedBytes)
{
    writeWorkFile(kFile, kGolden);
    graphs->loadOldData(T);
    const auto &five = graphs->history(GraphPeriod::FIVE_MIN);
    ASSERT_EQ(five.size(), 2);
    EXPECT_EQ(five[0], (GraphDataStore::Sample{{5, 1.5}, {81, -90.0}}));
    EXPECT_TRUE(five[1].isEmpty());
    ASSERT_EQ(graphs->history(GraphPeriod::FIFTEEN_MIN).size(), 1);
    EXPECT_EQ(graphs->history(GraphPeriod::FIFTEEN_MIN)[0], (GraphDataStore::Sample{{5, 2.0}}));
    EXPECT_EQ(sizes(*graphs), (std::vector<qsizetype>{2, 1, 0, 0, 0, 0}));

    QFile::remove(kFile);
    data->epoch = T;
    graphs->saveData();
    EXPECT_TRUE(graphs->flushSaves());
    EXPECT_EQ(workFile(kFile).toHex().toStdString(), kGolden.toHex().toStdString());
    EXPECT_FALSE(QFile::exists(kTemp));
}

TEST_F(GraphStoreTest, RoundTripKeepsEveryHistory)
{
    for (int i = 0; i < 30; ++i) {
        feed(65, i);
        feed(-7, -i);
        feed(73, i * 13.0);
        feed(66, i % 2 ? std::numeric_limits<double>::quiet_NaN() : 1.0); // a channel with gaps
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
        if (i % 3 == 0)
            for (GraphPeriod p : {GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR, GraphPeriod::HALF_DAY,
                                  GraphPeriod::DAY, GraphPeriod::WEEK})
                graphs->handleTimer(p);
    }
    data->epoch = T;
    graphs->saveData();
    EXPECT_TRUE(graphs->flushSaves());

    auto other = makeGraphs();
    QSignalSpy spy(other.get(), &GraphDataStore::dataForGraph);
    data->cells = {graphCell(65), graphCell(73, GraphPeriod::WEEK), graphCell(12, GraphPeriod::HOUR, Backend::TEXT)};
    other->loadOldData(T);
    for (GraphPeriod p : allPeriods)
        EXPECT_EQ(other->history(p), graphs->history(p)) << int(p);
    // The active page's graph cells get their history; never the MOB page's.
    EXPECT_FALSE(data->askedMob);
    EXPECT_EQ(data->askedPage, 2);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy[1][0].toInt(), 73);
    EXPECT_EQ(spy[1][1].toInt(), 604800);
}

TEST_F(GraphStoreTest, ExtremeValuesRoundTripAsTheyAre)
{
    writeWorkFile(kFile, FileBytes()
                             .u8(0).i64(T).u32(1)
                             .sample({{std::numeric_limits<qint32>::min(), -0.0},
                                      {1, std::numeric_limits<double>::quiet_NaN()},
                                      {2, std::numeric_limits<double>::infinity()},
                                      {3, -std::numeric_limits<double>::infinity()}})
                             .u32(0).u32(0).u32(0).u32(0).u32(0)
                             .bytes);
    graphs->loadOldData(T);
    data->epoch = T;
    const QByteArray before = workFile(kFile);
    graphs->saveData();
    EXPECT_TRUE(graphs->flushSaves());
    EXPECT_EQ(workFile(kFile).toHex().toStdString(), before.toHex().toStdString());
}

// Histories of 3, 2, 2, 1, 1 and 1 samples saved at time T.
FileBytes standardFile(qint64 saveTime = T)
{
    FileBytes f;
    f.u8(0).i64(saveTime);
    const int counts[6] = {3, 2, 2, 1, 1, 1};
    for (int n : counts) {
        f.u32(quint32(n));
        for (int k = 0; k < n; ++k)
            f.sample({{1, 1.0}, {2, 2.0}});
    }
    return f;
}

struct GapCase : NamedCase<GapCase>
{
    qint64 gap;
    std::vector<qsizetype> expected;
};
class Gap : public GraphStoreTest, public ::testing::WithParamInterface<GapCase>
{
};

TEST_P(Gap, EmptiesOrFillsEachHistory)
{
    writeWorkFile(kFile, standardFile().bytes);
    // What was sampled since start-up is replaced.
    feed(9, 9);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    graphs->loadOldData(T + GetParam().gap);
    EXPECT_EQ(sizes(*graphs), GetParam().expected);
    const auto &five = graphs->history(GraphPeriod::FIVE_MIN);
    if (five.size() == 800)
        EXPECT_TRUE(five.first().isEmpty()) << "the stored samples were pushed out";
    else if (!five.isEmpty())
        EXPECT_EQ(five.first(), (GraphDataStore::Sample{{1, 1.0}, {2, 2.0}}));
}

INSTANTIATE_TEST_SUITE_P(
    GraphFile, Gap,
    ::testing::Values(GapCase{"none", 0, {3, 2, 2, 1, 1, 1}},
                      GapCase{"ms187_adds_nothing", 187, {3, 2, 2, 1, 1, 1}},
                      GapCase{"ms200_adds_one_five_minute_sample", 200, {4, 2, 2, 1, 1, 1}},
                      GapCase{"ms299999_fills_five_minutes", 299999, {800, 269, 69, 7, 4, 1}},
                      GapCase{"ms300000_empties_five_minutes", 300000, {0, 269, 69, 7, 4, 1}},
                      GapCase{"two_hours", 7200000, {0, 0, 0, 134, 68, 11}},
                      GapCase{"negative_gap_changes_nothing", -5000, {3, 2, 2, 1, 1, 1}},
                      GapCase{"a_week_empties_everything", 604800000, {0, 0, 0, 0, 0, 0}}),
    GapCase::testName);

TEST_F(GraphStoreTest, SaveTimesAtTheEndsOfTheRangeLoadAtOnce)
{
    writeWorkFile(kFile, standardFile(std::numeric_limits<qint64>::min()).bytes);
    graphs->loadOldData(T);
    EXPECT_EQ(sizes(*graphs), (std::vector<qsizetype>{0, 0, 0, 0, 0, 0}));

    writeWorkFile(kFile, standardFile(std::numeric_limits<qint64>::max()).bytes);
    graphs->loadOldData(-T);
    EXPECT_EQ(sizes(*graphs), (std::vector<qsizetype>{3, 2, 2, 1, 1, 1}));

    // Now at the far end of time, a save just before it: no history grows past 800.
    writeWorkFile(kFile, standardFile(std::numeric_limits<qint64>::max() - 299999).bytes);
    graphs->loadOldData(std::numeric_limits<qint64>::max());
    EXPECT_EQ(sizes(*graphs)[0], 800);
}

struct DamageCase : NamedCase<DamageCase>
{
    QByteArray bytes;
    std::vector<qsizetype> expected;
    bool resent;
    bool damaged = true;
};
class Damage : public GraphStoreTest, public ::testing::WithParamInterface<DamageCase>
{
};

// What was read whole stays; a damaged file is kept aside for a look (an empty one holds nothing to
// keep) with a warning, so the next save does not silently replace it.
TEST_P(Damage, KeepsWhatWasReadWholeAndTheFileAside)
{
    const DamageCase &c = GetParam();
    writeWorkFile(kFile, c.bytes);
    feed(9, 9);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    data->cells = {graphCell(1)};
    QSignalSpy spy(graphs.get(), &GraphDataStore::dataForGraph);
    LogCapture log;
    graphs->loadOldData(T);
    EXPECT_EQ(sizes(*graphs), c.expected);
    EXPECT_EQ(spy.size(), c.resent ? 1 : 0);
    const QString aside = kFile + QStringLiteral(".invalid");
    if (!c.damaged) {
        EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(aside));
        EXPECT_EQ(workFile(kFile), c.bytes);
        return;
    }
    EXPECT_EQ(log.count("graphdata.dat cannot be used"), 1) << log.messages().join('\n').toStdString();
    if (c.bytes.isEmpty()) {
        EXPECT_FALSE(QFile::exists(aside));
    } else {
        EXPECT_FALSE(QFile::exists(kFile));
        EXPECT_EQ(log.count("kept as graphdata.dat.invalid"), 1);
        EXPECT_EQ(workFile(aside), c.bytes);
    }
}

QByteArray cut(const QByteArray &b, qsizetype n) { return b.left(n); }

// Noise after a reset flag of 0, so the load goes on to the counts.
QByteArray randomBytes(qsizetype n)
{
    QRandomGenerator random(77);
    QByteArray b(n, '\0');
    for (qsizetype i = 1; i < n; ++i)
        b[i] = char(random.bounded(256));
    return b;
}

// Offsets in the standard file: 9 header bytes; a sample of two entries is 28 bytes.
const QByteArray kStandard = standardFile().bytes;
constexpr qsizetype kHistory0 = 9, kHistory1 = kHistory0 + 4 + 3 * 28, kHistory2 = kHistory1 + 4 + 2 * 28;

INSTANTIATE_TEST_SUITE_P(
    GraphFile, Damage,
    ::testing::Values(
        DamageCase {"first_byte_1_empties_all_and_sends_nothing",
                    QByteArray(kStandard).replace(0, 1, "\x01"),
                    {0, 0, 0, 0, 0, 0},
                    false,
                    false},
        DamageCase {"intact", kStandard, {3, 2, 2, 1, 1, 1}, true, false},
        DamageCase {"empty_file_empties_all", QByteArray(), {0, 0, 0, 0, 0, 0}, true},
        DamageCase {"cut_in_the_save_time", cut(kStandard, 5), {0, 0, 0, 0, 0, 0}, true},
        DamageCase {"cut_inside_the_third_history", cut(kStandard, kHistory2 + 4 + 20), {3, 2, 0, 0, 0, 0}, true},
        DamageCase {"cut_inside_a_count", cut(kStandard, kHistory1 + 2), {3, 0, 0, 0, 0, 0}, true},
        DamageCase {"cut_inside_a_channel", cut(kStandard, kHistory1 + 4 + 4 + 2), {3, 0, 0, 0, 0, 0}, true},
        DamageCase {"cut_inside_a_value", cut(kStandard, kHistory1 + 4 + 4 + 4 + 3), {3, 0, 0, 0, 0, 0}, true},
        DamageCase {"count_all_ones",
                    QByteArray(kStandard).replace(kHistory1, 4, QByteArray::fromHex("ffffffff")),
                    {3, 0, 0, 0, 0, 0},
                    true},
        DamageCase {"sample_count_far_beyond_the_file",
                    QByteArray(kStandard).replace(kHistory0, 4, QByteArray::fromHex("fffffff0")),
                    {0, 0, 0, 0, 0, 0},
                    true},
        DamageCase {"sample_count_beyond_the_file",
                    QByteArray(kStandard).replace(kHistory1, 4, QByteArray::fromHex("000002bc")),
                    {3, 0, 0, 0, 0, 0},
                    true},
        DamageCase {"entry_count_beyond_the_file",
                    QByteArray(kStandard).replace(kHistory1 + 4, 4, QByteArray::fromHex("fffffff0")),
                    {3, 0, 0, 0, 0, 0},
                    true},
        DamageCase {"more_than_800_samples",
                    FileBytes().u8(0).i64(T).u32(801).bytes + QByteArray(801 * 4 + 20, '\0'),
                    {0, 0, 0, 0, 0, 0},
                    true},
        DamageCase {"more_entries_than_channels",
                    FileBytes().u8(0).i64(T).u32(1).u32(GraphDataStore::cMaxChannels + 1).bytes
                        + QByteArray((GraphDataStore::cMaxChannels + 1) * 12 + 20, '\0'),
                    {0, 0, 0, 0, 0, 0},
                    true},
        DamageCase {"random_bytes", randomBytes(4096), {0, 0, 0, 0, 0, 0}, true},
        DamageCase {"trailing_bytes_read_past", kStandard + QByteArray::fromHex("deadbeef"), {3, 2, 2, 1, 1, 1}, true}),
    DamageCase::testName);

// The largest file the display can write is every history full of samples holding every channel
// it records: one byte more is no history file. It is not read (not even its valid start), it moves
// aside whole, and the histories start empty. At the bound, the valid start is read and the zeros
// after it are no part of any history: the file moves aside all the same.
TEST_F(GraphStoreTest, FileLargerThanTheDisplayWritesIsRefusedUnread)
{
    EXPECT_EQ(GraphDataStore::cMaxFileBytes, 1 + 8 + 6 * (4 + 800 * (4 + 4096 * 12LL)));
    for (const qint64 size : {GraphDataStore::cMaxFileBytes, GraphDataStore::cMaxFileBytes + 1}) {
        SCOPED_TRACE(size);
        const bool refused = size > GraphDataStore::cMaxFileBytes;
        QFile::remove(kFile + QStringLiteral(".invalid"));
        writeWorkFile(kFile, kStandard);
        ASSERT_TRUE(QFile::resize(kFile, size)); // sparse: the tail takes no storage
        const StoredFile::Stamp before = StoredFile::Stamp::of(kFile);
        graphs = makeGraphs();
        feed(9, 9);
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
        data->cells = {graphCell(9)};
        QSignalSpy spy(graphs.get(), &GraphDataStore::dataForGraph);
        LogCapture log;
        graphs->loadOldData(T);
        const std::vector<qsizetype> expected =
            refused ? std::vector<qsizetype>{0, 0, 0, 0, 0, 0} : std::vector<qsizetype>{3, 2, 2, 1, 1, 1};
        EXPECT_EQ(sizes(*graphs), expected);
        EXPECT_EQ(spy.size(), 1);
        const StoredFile::Stamp aside = StoredFile::Stamp::of(kFile + QStringLiteral(".invalid"));
        EXPECT_TRUE(aside.exists);
        EXPECT_FALSE(QFile::exists(kFile));
        EXPECT_EQ(aside.inode, before.inode) << "renamed, not copied";
        EXPECT_EQ(log.count(refused ? "larger than any history file" : "bytes after the last history"), 1)
            << log.messages().join('\n').toStdString();
    }
}

// The largest file the display writes is read a chunk at a time: the load holds the histories it
// builds and little more, never the whole file beside them.
TEST_F(GraphStoreTest, FileAtTheBoundLoadsInLittleMoreThanItsHistories)
{
    FileBytes sample;
    sample.u32(GraphDataStore::cMaxChannels);
    for (int c = 0; c < GraphDataStore::cMaxChannels; ++c)
        sample.i32(c).f64(c * 0.5);
    {
        QFile f(root.workDir() + QLatin1Char('/') + kFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FileBytes().u8(0).i64(T).bytes);
        for (int h = 0; h < 6; ++h) {
            f.write(FileBytes().u32(GraphDataStore::cMaxSamples).bytes);
            for (int k = 0; k < GraphDataStore::cMaxSamples; ++k)
                ASSERT_EQ(f.write(sample.bytes), sample.bytes.size());
        }
    }
    ASSERT_EQ(QFileInfo(kFile).size(), GraphDataStore::cMaxFileBytes);
    const qint64 ownBytes = 6LL * GraphDataStore::cMaxSamples * GraphDataStore::cMaxChannels * 12;

    // The peak from here on: writing 5 resets it.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    ASSERT_EQ(clear.write("5"), 1);
    clear.close();
    const qint64 startKb = residentKb(::getpid());
    graphs->loadOldData(T);
    const qint64 peakKb = peakResidentKb(::getpid());

    EXPECT_EQ(sizes(*graphs), (std::vector<qsizetype>{800, 800, 800, 800, 800, 800}));
    const QList<QPointF> week = graphs->getGraph(GraphPeriod::WEEK, GraphDataStore::cMaxChannels - 1);
    ASSERT_EQ(week.size(), 800);
    EXPECT_EQ(week.last().y(), (GraphDataStore::cMaxChannels - 1) * 0.5);
    ASSERT_GT(startKb, 0);
    EXPECT_LT((peakKb - startKb) * 1024, 2 * ownBytes)
        << "peak " << (peakKb - startKb) / 1024 << " MB above the start for " << ownBytes / 1048576
        << " MB of histories";
    EXPECT_FALSE(QFile::exists(kFile + QStringLiteral(".invalid")));
}

// A pipe where the file belongs would block the GUI thread at open: it reads as no file.
TEST_F(GraphStoreTest, PipeReadsAsNoFile)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(kFile).constData(), 0600), 0);
    LogCapture log;
    graphs->loadOldData(T);
    EXPECT_EQ(log.count("Failed to open graph data file for reading"), 1);
    EXPECT_TRUE(graphs->hasLoaded());
}

TEST_F(GraphStoreTest, EntriesOutOfOrderOrRepeatedLoad)
{
    writeWorkFile(kFile,
                  FileBytes()
                      .u8(0)
                      .i64(T)
                      .u32(1)
                      .sample({{5, 1.0}, {2, 2.0}, {5, 3.0}})
                      .u32(0)
                      .u32(0)
                      .u32(0)
                      .u32(0)
                      .u32(0)
                      .bytes);
    graphs->loadOldData(T);
    ASSERT_EQ(graphs->history(GraphPeriod::FIVE_MIN).size(), 1);
    const GraphDataStore::Sample s = graphs->history(GraphPeriod::FIVE_MIN)[0];
    EXPECT_EQ(s.keys(), (QList<int>{2, 5}));
    EXPECT_EQ(s.value(2), 2.0);
}

TEST_F(GraphStoreTest, MissingFileKeepsWhatWasSampled)
{
    feed(65, 3);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    QSignalSpy spy(graphs.get(), &GraphDataStore::dataForGraph);
    data->cells = {graphCell(65)};
    LogCapture log;
    graphs->loadOldData(T);
    EXPECT_EQ(log.count("Failed to open graph data file for reading"), 1);
    EXPECT_EQ(graphs->history(GraphPeriod::FIVE_MIN).size(), 1);
    EXPECT_EQ(spy.size(), 0);
    EXPECT_TRUE(graphs->hasLoaded());
}

TEST_F(GraphStoreTest, WeekTickSavesOnlyAfterTheLoad)
{
    writeWorkFile(kFile, kGolden);
    data->epoch = T + 5000;
    graphs->setTimerInterval(GraphPeriod::WEEK, 5);
    ASSERT_TRUE(waitUntil([&] { return graphs->history(GraphPeriod::WEEK).size() >= 2; }, 30000));
    EXPECT_EQ(workFile(kFile), kGolden) << "no network time yet: the stored file stays";
    EXPECT_FALSE(QFile::exists(kTemp));

    graphs->setTimerInterval(GraphPeriod::WEEK, 1 << 30);
    graphs->loadOldData(T + 5000);
    graphs->setTimerInterval(GraphPeriod::WEEK, 5);
    ASSERT_TRUE(waitUntil([&] { return workFile(kFile) != kGolden; }, 30000));
    // The new file carries the network time and the week sample just appended.
    const QByteArray saved = workFile(kFile);
    EXPECT_EQ(saved.mid(1, 8).toHex(), QByteArray("0000018bcfe57b88"));
    EXPECT_FALSE(QFile::exists(kTemp));
}

TEST_F(GraphStoreTest, FailedWriteKeepsTheStoredFile)
{
    writeWorkFile(kFile, kGolden);
    feed(65, 1);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    LogCapture log;
    {
        // A full card: no file may grow past its first byte while the save runs.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit full{1, saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        graphs->saveData();
        // Tried again while the card stays full: said once, the stored file as it was.
        EXPECT_FALSE(graphs->flushSaves());
        EXPECT_FALSE(graphs->flushSaves());
        EXPECT_EQ(log.count("Failed to write temp graph data file"), 1);
        EXPECT_EQ(log.count("Could not save the graph histories of graphdata.dat"), 2);
        EXPECT_EQ(workFile(kFile), kGolden);
        EXPECT_FALSE(QFileInfo::exists(kTemp) || QFileInfo(kTemp).isSymLink());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // Room again: the save waiting lands.
    EXPECT_TRUE(waitUntil([&] { return workFile(kFile) != kGolden; }, 30000));
    EXPECT_EQ(workFile(kFile).size(), 9 + 6 * 4 + 4 + 12);
}

TEST_F(GraphStoreTest, ALinkAtEitherNameIsReplacedNotWrittenThrough)
{
    QTemporaryDir outside;
    const QString precious = outside.filePath(QStringLiteral("precious"));
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), kTemp));
    ASSERT_TRUE(QFile::link(precious, kFile));
    feed(65, 1);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    graphs->saveData();
    EXPECT_TRUE(graphs->flushSaves());
    EXPECT_FALSE(QFileInfo(kFile).isSymLink());
    EXPECT_EQ(workFile(kFile).size(), 9 + 6 * 4 + 4 + 12);
    EXPECT_FALSE(QFileInfo::exists(kTemp) || QFileInfo(kTemp).isSymLink());
    QFile kept(precious);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "precious");
}

TEST_F(GraphStoreTest, FailedOpenAndRenameAreReported)
{
    // A non-empty folder where the file belongs: the rename fails and the new data waits in the temporary file.
    QDir(root.workDir()).mkpath(kFile + QStringLiteral("/inside"));
    LogCapture log;
    graphs->saveData();
    EXPECT_FALSE(graphs->flushSaves());
    EXPECT_EQ(log.count("Failed to rename temp file to final destination"), 1);
    EXPECT_TRUE(QFileInfo(kFile).isDir());
    EXPECT_EQ(workFile(kTemp).size(), 9 + 6 * 4);

    // A folder where the temporary file belongs: nothing can be written. A fresh store, so no
    // retry of the first save runs meanwhile.
    graphs = makeGraphs();
    QFile::remove(kTemp);
    QDir(root.workDir()).mkpath(kTemp + QStringLiteral("/inside"));
    log.clear();
    graphs->saveData();
    EXPECT_FALSE(graphs->flushSaves());
    EXPECT_EQ(log.count("Failed to open temp graph data file for writing"), 1);
}

// A stored file that cannot be read just now (another program's lease refuses the open, the card
// fails a read) is neither a missing nor a bad file: it stays as it is, the failure is told once
// with its cause, no save replaces it meanwhile and the end names the histories as not saved; the
// load is made again until it goes through, and then the stored histories are the ones shown.
TEST_F(GraphStoreTest, AFileThatCannotBeReadJustNowIsKeptUnreplacedAndReadAgain)
{
    struct Case
    {
        const char *name;
        QString told;
        std::function<void(int &)> putIn;
        std::function<void(int &)> takeOut;
    };
    const auto previous = std::signal(SIGIO, SIG_IGN);
    const Case cases[] = {
        {"lease held", "Failed to open graph data file for reading: Resource temporarily unavailable",
         [](int &lease) {
             lease = ::open(QFile::encodeName(kFile).constData(), O_RDONLY | O_CLOEXEC);
             ASSERT_GE(lease, 0);
             ASSERT_EQ(::fcntl(lease, F_SETLEASE, F_WRLCK), 0);
         },
         [](int &lease) {
             ::fcntl(lease, F_SETLEASE, F_UNLCK);
             ::close(std::exchange(lease, -1));
         }},
        {"read fails", "Failed to read graph data file: Input/output error",
         [](int &) { Platform::StorageFault::inject(Platform::StorageFault::Step::Read, EIO); },
         [](int &) { Platform::StorageFault::clear(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        graphs = makeGraphs();
        writeWorkFile(kFile, kGolden);
        data->epoch = T;
        feed(65, 3);
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
        graphs->setLoadRetryInterval(20);
        int lease = -1;
        c.putIn(lease);
        LogCapture log;
        graphs->loadOldData(T);
        EXPECT_FALSE(graphs->hasLoaded());
        // The week tick saves nothing over the file.
        graphs->saveLoadedData();
        EXPECT_FALSE(graphs->flushSaves());
        EXPECT_EQ(log.count("Could not save the graph histories of graphdata.dat: it could not be read"), 1);
        c.takeOut(lease);
        EXPECT_EQ(workFile(kFile), kGolden);
        EXPECT_FALSE(QFile::exists(kTemp));

        ASSERT_TRUE(waitUntil([&] { return graphs->hasLoaded(); }, 30000)) << "read again";
        EXPECT_EQ(sizes(*graphs), (std::vector<qsizetype>{2, 1, 0, 0, 0, 0})) << "the stored histories";
        EXPECT_EQ(log.count(c.told + "; it is kept and read again later"), 1);
        EXPECT_EQ(log.count("read again later"), 1) << "told once: " << log.messages().join('\n').toStdString();
        EXPECT_TRUE(graphs->flushSaves());
        EXPECT_EQ(workFile(kFile).left(9), kGolden.left(9));
        EXPECT_EQ(workFile(kFile).size(), kGolden.size());
    }
    std::signal(SIGIO, previous);
}

// A save whose folder could not be flushed has its bytes in place but is not done: the end says so,
// and its retry flushes the folder alone, writing nothing again.
TEST_F(GraphStoreTest, ASaveWhoseFolderWasNotFlushedFlushesItOnItsRetry)
{
    feed(65, 1);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    data->epoch = T;
    LogCapture log;
    Platform::StorageFault::inject(Platform::StorageFault::Step::FolderSync, EIO);
    graphs->saveData();
    EXPECT_FALSE(graphs->flushSaves());
    EXPECT_FALSE(graphs->flushSaves());
    const QByteArray saved = workFile(kFile);
    EXPECT_EQ(saved.size(), 9 + 6 * 4 + 4 + 12);
    EXPECT_EQ(log.count("Could not save graphdata.dat: its folder could not be flushed to storage (Input/output error)"),
              1);
    EXPECT_EQ(log.count("Could not save the graph histories of graphdata.dat"), 2);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(kFile).constData(), &before), 0);
    Platform::StorageFault::clear();
    EXPECT_TRUE(graphs->flushSaves());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(kFile).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not written again";
    EXPECT_EQ(workFile(kFile), saved);
}

} // namespace
