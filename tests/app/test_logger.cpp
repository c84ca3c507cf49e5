#include "Logger.h"

#include "EventLoop.h"
#include "FakeBin.h"
#include "FakeClock.h"
#include "NamedCase.h"
#include "StorageFault.h"
#include "TempSysroot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFolder = QStringLiteral("/opt/VYR/www/logs/event_logs");
const QString kTemp = QStringLiteral("/opt/VYR/www/logs/event_logs/temp.log");
const QString kCritical = QStringLiteral("/opt/VYR/critical.log");

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Logger::resetForTests();
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(sys.workDir());
        m_previousHandler = qInstallMessageHandler(VYRInternalLog);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        QDir::setCurrent(m_previousDir);
        Logger::resetForTests();
    }

    QString datedFile() const
    {
        return kFolder + QStringLiteral("/event_log_") + clock.localDate().toString(QStringLiteral("yyyy_MM_dd"))
            + QStringLiteral(".log");
    }
    // The lines of a log file once the writer has written what was logged.
    QStringList lines(const QString &boardPath) const
    {
        Logger::drain();
        QString text = QString::fromUtf8(sys.readFile(boardPath));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    TempSysroot sys;
    FakeClock clock{1741348800000LL}; // 2025-03-07 12:00 UTC
    QString m_previousDir;
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(LoggerTest, RecordFormatPerLevel)
{
    const QMessageLogger source("src/Thing.cpp", 42, "void Thing::run()");
    source.debug("d");
    source.info("i");
    source.warning("w");
    source.critical("c");
    VYRInternalLog(QtMsgType(42), QMessageLogContext(), QStringLiteral("odd type"));
    VYRInternalLog(QtDebugMsg, QMessageLogContext(), QStringLiteral("no context"));

    QString fatal;
    QTextStream stream(&fatal);
    WriteLogFile(stream, QtFatalMsg, QMessageLogContext("f.cpp", 3, "int f()", "default"), QStringLiteral("f"));
    stream.flush();

    EXPECT_EQ(lines(kTemp), (QStringList{
                                "00:00:00 - Debug: d (src/Thing.cpp:42, void Thing::run())",
                                "00:00:00 - Info: i",
                                "00:00:00 - Warning: w",
                                "00:00:00 - Critical: c (src/Thing.cpp:42, void Thing::run())",
                                "00:00:00 - Info: odd type",
                                "00:00:00 - Debug: no context (:0, )",
                            }));
    EXPECT_EQ(fatal, QStringLiteral("00:00:00 - Fatal: f (f.cpp:3, int f())\n"));
}

TEST_F(LoggerTest, DebugStreamQuotesStringsAndSeparatesItems)
{
    qInfo() << "Found serial number" << QStringLiteral("VYR12345678");
    qWarning() << "value" << 5 << QStringLiteral("a b");
    qInfo() << "Found serial number" << QString();

    EXPECT_EQ(lines(kTemp), (QStringList{
                                "00:00:00 - Info: Found serial number \"VYR12345678\"",
                                "00:00:00 - Warning: value 5 \"a b\"",
                                "00:00:00 - Info: Found serial number \"\"",
                            }));
}

TEST_F(LoggerTest, ImmediateRepeatsAreSuppressedAtAnyLevel)
{
    qInfo("");  // equals the initial last message
    qWarning("A");
    qWarning("A");
    qInfo("B");
    qWarning("A");
    qDebug("A");  // a repeat even at another level
    qCritical("A");

    const QStringList written = lines(kTemp);
    ASSERT_EQ(written.size(), 3);
    EXPECT_TRUE(written[0].endsWith(QLatin1String("Warning: A")));
    EXPECT_TRUE(written[1].endsWith(QLatin1String("Info: B")));
    EXPECT_TRUE(written[2].endsWith(QLatin1String("Warning: A")));
    EXPECT_FALSE(sys.exists(kCritical)) << "a repeated critical message goes nowhere";
}

// A peer that repeats a change without pause (lighting levels, MOB raised and cleared, MOB tests
// from ever new emitters) writes ten records of each kind a minute and one line for the rest, so
// the day's file stays far below its limit; other kinds, an alarm among them, are written as ever,
// and so is a genuine record of a flooded kind once its minute is over.
TEST_F(LoggerTest, EachKindOfRecordIsBoundedToAFewLinesAMinute)
{
    SetTimeValid(true);
    for (int i = 0; i < 20000; ++i) {
        qInfo() << "Lighting set to" << i % 100 << "% by" << QStringLiteral("CAN");
        qInfo() << "Button lighting set to level" << i % 4 << ", colour " << 'W';
        if (i % 2)
            qWarning() << "Mob triggered from CAN";
        else
            qInfo() << "Mob cleared from CAN";
        qDebug() << "Received MOB Test from ID " << 1000 + i << " MMSI " << 200000000 + i;
        if (i == 10000)
            qWarning() << "Engine alarm: Over Temperature";
        clock.advance(1);
    }
    const QStringList flood = lines(datedFile());
    EXPECT_EQ(flood.size(), 5 * 10 + 1);
    EXPECT_EQ(flood.filter(QStringLiteral("Engine alarm: Over Temperature")).size(), 1);
    EXPECT_LT(sys.readFile(datedFile()).size(), 8 * 1024);

    // The minute is over: what was left out is told, with the last of each kind, then the record.
    clock.advance(60000);
    qWarning() << "Mob triggered from CAN";
    const QStringList after = lines(datedFile()).mid(flood.size());
    ASSERT_EQ(after.size(), 6) << after.join('\n').toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("00:01:20 - Info: Repeated 19990 more times within a minute: "
                                              "Lighting set to 99 % by \"CAN\"")))
        << after.join('\n').toStdString();
    // Every one counted: other records came between each, so none was a repeat.
    EXPECT_TRUE(after.contains(QStringLiteral("00:01:20 - Warning: Repeated 9990 more times within a minute: "
                                              "Mob triggered from CAN")))
        << after.join('\n').toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("00:01:20 - Info: Repeated 9990 more times within a minute: "
                                              "Mob cleared from CAN")));
    EXPECT_EQ(after.filter(QStringLiteral("Received MOB Test from ID  20999  MMSI  200019999")).size(), 1);
    EXPECT_EQ(after.last(), QStringLiteral("00:01:20 - Warning: Mob triggered from CAN"));

    // What is still to tell when the display ends is told then.
    for (int i = 0; i < 12; ++i)
        qInfo() << "Lighting set to" << i << "% by" << QStringLiteral("CAN");
    Logger::flush();
    EXPECT_EQ(lines(datedFile()).last(), QStringLiteral("00:01:20 - Info: Repeated 2 more times within a minute: "
                                                        "Lighting set to 11 % by \"CAN\""));
}

// Of every kind, the lines written plus the left-out records told add up to the records received,
// however the kinds are interleaved: a record is dropped as a repeat only when it repeats the record
// received just before it, not the last line written (which, while its kind is over its budget and
// another kind's records come between, it may equal).
TEST_F(LoggerTest, WrittenAndToldAddUpToTheRecordsOfEachKind)
{
    const QStringList texts = {QStringLiteral("Mob triggered from CAN"), QStringLiteral("Mob cleared from CAN"),
                               QStringLiteral("Engine alarm: Over Temperature")};
    const auto kindOf = [](QString text) { return text.replace(QRegularExpression(QStringLiteral("\\d+")), "#"); };
    struct Row
    {
        const char *name;
        std::function<int(int)> kindAt; // the kind of record i; -1 for a lighting record numbered i
        int records;
    };
    QRandomGenerator random(95);
    std::vector<int> shuffled(3000);
    for (int &kind : shuffled)
        kind = int(random.bounded(4)) - 1;
    const Row rows[] = {
        {"two kinds alternating", [](int i) { return i % 2; }, 3000},
        {"three kinds in turn", [](int i) { return i % 3; }, 3000},
        {"each record twice, then the other kind", [](int i) { return i / 2 % 2; }, 3000},
        {"runs of five", [](int i) { return i / 5 % 3; }, 3000},
        {"one kind now and then among numbered ones", [](int i) { return i % 7 == 0 ? 0 : -1; }, 3000},
        {"any order", [&shuffled](int i) { return shuffled[std::size_t(i)]; }, 3000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Logger::resetForTests();
        QFile::remove(sys.path(datedFile()));
        SetTimeValid(true);
        Logger::setKindBudget(3, 60000);
        QHash<QString, int> received;
        QString previous;
        for (int i = 0; i < row.records; ++i) {
            const int kind = row.kindAt(i);
            const QString text = kind < 0 ? QStringLiteral("Lighting set to %1 % by CAN").arg(i % 100) : texts[kind];
            if (kind == 0)
                qWarning().noquote() << text;
            else
                qInfo().noquote() << text;
            // An immediate repeat of the record before is dropped uncounted, as ever.
            if (text != previous)
                ++received[kindOf(text)];
            previous = text;
            // Minutes end within the row, so some lines are told while records still come.
            clock.advance(97);
        }
        Logger::flush();
        QHash<QString, int> accounted;
        const QRegularExpression record(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d - \\w+: (.*)$"));
        const QRegularExpression told(QStringLiteral("^Repeated (\\d+) more times within a minute: (.*)$"));
        for (const QString &line : lines(datedFile())) {
            const QRegularExpressionMatch match = record.match(line);
            ASSERT_TRUE(match.hasMatch()) << line.toStdString();
            const QRegularExpressionMatch summary = told.match(match.captured(1));
            if (summary.hasMatch())
                accounted[kindOf(summary.captured(2))] += summary.captured(1).toInt();
            else
                ++accounted[kindOf(match.captured(1))];
        }
        EXPECT_EQ(accounted, received);
    }
}

TEST_F(LoggerTest, CriticalFileHeaderBeforeAndAfterClockIsSet)
{
    qCritical("disk gone");
    qCritical("disk gone");
    SetTimeValid(true);
    qCritical("bus off");

    EXPECT_EQ(lines(kCritical),
              (QStringList {"===== Unkown day =====", "disk gone", "===== 2025 03 07 =====", "bus off"}));
    EXPECT_EQ(lines(datedFile()).size(), 2);  // merged "disk gone" and "bus off"
}

TEST_F(LoggerTest, CriticalFileThatCannotBeOpenedStillLogsToEventLog)
{
    QDir().mkpath(sys.path(kCritical));  // a folder where the file should be
    qCritical("lost");
    qCritical("lost again");
    ASSERT_EQ(lines(kTemp).size(), 3);
    EXPECT_EQ(lines(kTemp)[0], QStringLiteral("00:00:00 - Warning: critical.log cannot be used (not a regular file)"));
    EXPECT_TRUE(lines(kTemp)[1].startsWith(QLatin1String("00:00:00 - Critical: lost (")));
    EXPECT_TRUE(lines(kTemp)[2].startsWith(QLatin1String("00:00:00 - Critical: lost again (")));
}

// What a log file may find in its place: a FIFO (which would hold every thread that logs in its
// open), or a link out of the board folder (which would take the records, or cut a file, elsewhere).
struct PlantedLog : NamedCase<PlantedLog>
{
    std::function<void(const TempSysroot &, const QString &outside)> plant;
    QString recordsIn; // board path of the file that gets the records
    QString notice;    // the line that says why
};

void makeFifo(const QString &path)
{
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

void linkFolder(const QString &folder, const QString &target)
{
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QFile::link(target, folder));
}

class LogPlant : public LoggerTest, public ::testing::WithParamInterface<PlantedLog>
{
};

TEST_P(LogPlant, RecordsStayInTheBoardFolderAndNothingWaits)
{
    const PlantedLog c = GetParam();
    QTemporaryDir outside;
    const QByteArray kept(100000, 'k');
    {
        QFile file(outside.filePath(QStringLiteral("file")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kept);
    }
    c.plant(sys, outside.path());

    // Logged from a thread of its own: a logger that waits on the FIFO is released and fails the test.
    const auto log = [&](const std::function<void()> &records) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            records();
            done = true;
        });
        const bool returned = waitUntil([&] { return done.load(); }, 30000);
        // Held open until the writer is through: it must not die of a broken pipe.
        std::vector<int> released;
        for (const QString &fifo : {kTemp, kCritical}) {
            const int fd = ::open(QFile::encodeName(sys.path(fifo)).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                released.push_back(fd);
        }
        writer.join();
        for (const int fd : released)
            ::close(fd);
        return returned;
    };
    ASSERT_TRUE(log([] {
        qInfo("one");
        qCritical("two");
    })) << "the logger waited on a FIFO";
    const QStringList written = lines(c.recordsIn);
    EXPECT_TRUE(written.contains(c.notice)) << written.join('\n').toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("00:00:00 - Info: one"))) << written.join('\n').toStdString();
    EXPECT_EQ(written.filter(QStringLiteral("Critical: two")).size(), 1) << written.join('\n').toStdString();

    // The clock arrives: the temporary file's records move, but never from a file elsewhere.
    ASSERT_TRUE(log([] {
        SetTimeValid(true);
        qCritical("three");
    })) << "the logger waited on a FIFO";
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"file"});
    EXPECT_EQ(QFileInfo(outside.filePath(QStringLiteral("file"))).size(), kept.size())
        << "a file elsewhere was written";
}

INSTANTIATE_TEST_SUITE_P(
    Logger, LogPlant,
    ::testing::Values(
        PlantedLog {"TempLogFifo", [](const TempSysroot &s, const QString &) { makeFifo(s.path(kTemp)); },
                    QStringLiteral("/opt/VYR/internal.log"),
                    QStringLiteral("00:00:00 - Warning: temp.log cannot be used (not a regular file)")},
        PlantedLog {"TempLogLinkedOut",
                    [](const TempSysroot &s, const QString &out) {
                        ASSERT_TRUE(QFile::link(out + QStringLiteral("/file"), s.path(kTemp)));
                    },
                    QStringLiteral("/opt/VYR/internal.log"),
                    QStringLiteral("00:00:00 - Warning: temp.log cannot be used (a link)")},
        PlantedLog {"LogsFolderLinkedOut",
                    [](const TempSysroot &s, const QString &out) { linkFolder(s.path("/opt/VYR/www/logs"), out); },
                    QStringLiteral("/opt/VYR/internal.log"), QStringLiteral("Error creating log folder.")},
        PlantedLog {"EventLogsFolderLinkedOut",
                    [](const TempSysroot &s, const QString &out) { linkFolder(s.path(kFolder), out); },
                    QStringLiteral("/opt/VYR/internal.log"), QStringLiteral("Error creating log folder.")},
        PlantedLog {"CriticalLogFifo", [](const TempSysroot &s, const QString &) { makeFifo(s.path(kCritical)); },
                    kTemp, QStringLiteral("00:00:00 - Warning: critical.log cannot be used (not a regular file)")},
        PlantedLog {"CriticalLogLinkedOut",
                    [](const TempSysroot &s, const QString &out) {
                        ASSERT_TRUE(QFile::link(out + QStringLiteral("/file"), s.path(kCritical)));
                    },
                    kTemp, QStringLiteral("00:00:00 - Warning: critical.log cannot be used (a link)")}),
    PlantedLog::testName);

// A log file that another name shares (a hard link from outside the board folder) is appended to in
// place: it is replaced by a fresh file of its own first, which says so, and the other name's file
// stays as it was.
TEST_F(LoggerTest, LogFilesSharedWithAnotherNameAreReplacedNotWrittenThrough)
{
    struct Case
    {
        const char *name;
        QString file; // board path of the shared file
        std::function<void()> write;
        QString notice;
    };
    const QString dated = QStringLiteral("/opt/VYR/www/logs/event_logs/event_log_2025_03_07.log");
    const QString internal = QStringLiteral("/opt/VYR/internal.log");
    const Case cases[] = {
        {"temp.log", kTemp, [] { qInfo("record"); }, "temp.log was shared with another name"},
        {"critical.log", kCritical, [] { qCritical("record"); }, ""},
        {"the day's log", dated,
         [] {
             qInfo("record");
             SetTimeValid(true);
             qInfo("after the clock");
         },
         "event_log_2025_03_07.log was shared with another name"},
        {"internal.log", internal,
         [this] {
             ASSERT_TRUE(sys.replaceFolderWithFile(kFolder, "a plain file"));
             qInfo("record");
         },
         "internal.log was shared with another name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Logger::resetForTests();
        QFile::remove(sys.path(kFolder));
        QDir(sys.path(kFolder)).removeRecursively();
        QFile::remove(sys.path(kCritical));
        QFile::remove(sys.path(internal));
        QDir().mkpath(sys.path(kFolder));
        QTemporaryDir outside;
        const QString precious = outside.filePath(QStringLiteral("precious"));
        {
            QFile file(precious);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious\n");
        }
        ASSERT_EQ(::link(QFile::encodeName(precious).constData(), QFile::encodeName(sys.path(c.file)).constData()), 0);
        c.write();
        Logger::drain();
        QFile kept(precious);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "precious\n");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(sys.path(c.file)).constData(), &info), 0);
        EXPECT_EQ(info.st_nlink, 1u);
        const QString written = QString::fromUtf8(sys.readFile(c.file));
        EXPECT_TRUE(written.contains(QLatin1String("record"))) << written.toStdString();
        EXPECT_FALSE(written.contains(QLatin1String("precious"))) << written.toStdString();
        // The notice goes with the records it concerns (critical.log's, to the event log).
        const QString told = c.notice.isEmpty() ? QString::fromUtf8(sys.readFile(kTemp)) : written;
        const QString notice = c.notice.isEmpty() ? QStringLiteral("critical.log was shared with another name")
                                                  : c.notice;
        EXPECT_TRUE(told.contains(QStringLiteral("Warning: %1: a fresh file is written in its place").arg(notice)))
            << told.toStdString();
    }
}

// The records kept in temp.log go only once their copy in the day's log is on storage: a copy that
// fails (the storage full) leaves the day's log as it was and temp.log whole, is said once, and is
// made again later.
TEST_F(LoggerTest, TempLogStaysUntilItsCopyIsOnStorage)
{
    Logger::setKindBudget(1000, 60000);
    for (int i = 0; i < 200; ++i)
        qInfo("kept %d", i);
    Logger::drain();
    const QByteArray temp = sys.readFile(kTemp);
    ASSERT_GT(temp.size(), 4000);
    sys.writeFile(datedFile(), "earlier\n");
    {
        // Room for a few records, not for the copy.
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit full {2000, saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        SetTimeValid(true);
        qInfo("while full");
        Logger::drain();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(sys.readFile(kTemp), temp) << "temp.log is kept whole";
    const QStringList full = lines(datedFile());
    ASSERT_EQ(full.size(), 3) << full.join('\n').toStdString();
    EXPECT_EQ(full[0], QStringLiteral("earlier"));
    EXPECT_TRUE(full[1].startsWith(QLatin1String("00:00:00 - Warning: temp.log could not be copied into the day's log (")))
        << full[1].toStdString();
    EXPECT_EQ(full[2], QStringLiteral("00:00:00 - Info: while full"));

    // Not tried again at once, and the failure is said once.
    qInfo("soon after");
    Logger::drain();
    EXPECT_TRUE(sys.exists(kTemp));
    clock.advance(10000);
    qInfo("later");
    const QStringList after = lines(datedFile());
    EXPECT_FALSE(sys.exists(kTemp));
    QStringList copied;
    for (const QByteArray &line : temp.trimmed().split('\n'))
        copied << QString::fromUtf8(line);
    EXPECT_EQ(after.mid(4, copied.size()), copied);
    EXPECT_EQ(after.mid(4 + copied.size()),
              (QStringList{"00:00:10 - Warning: The records kept in temp.log are copied above, later than they came",
                           "00:00:10 - Info: later"}));
    EXPECT_EQ(after.filter(QStringLiteral("could not be copied")).size(), 1);
}

// All of temp.log is copied, however large: where the copy would take the day's log past its limit,
// the size rule keeps the oldest head of the day's log that leaves room for the whole copy, and
// temp.log goes only once every record it held is in the day's log.
TEST_F(LoggerTest, TempLogPastTheSizeLimitIsCopiedWhole)
{
    struct Case
    {
        const char *name;
        qint64 datedBytes;
        qint64 tempBytes;
    };
    const QByteArray cut = "Log size exceeded the limit of 10000000 bytes and has been truncated.\n";
    for (const Case &c : {Case{"temp.log past the limit alone", 0, 10000100}, Case{"both near the limit", 9000000, 9500000},
                          Case{"room for both", 3000000, 4000000}}) {
        SCOPED_TRACE(c.name);
        Logger::resetForTests();
        QFile::remove(sys.path(datedFile()));
        // Whole lines, the last of them past the limit.
        QByteArray temp;
        for (int i = 0; temp.size() < c.tempBytes; ++i)
            temp += QByteArray("00:00:00 - Info: record ").append(QByteArray::number(i)).append(QByteArray(80, 'r')) + '\n';
        sys.writeFile(kTemp, temp);
        const QByteArray dated(c.datedBytes, 'd');
        if (c.datedBytes > 0)
            sys.writeFile(datedFile(), dated);
        SetTimeValid(true);
        Logger::drain();
        EXPECT_FALSE(sys.exists(kTemp));
        const QByteArray merged = sys.readFile(datedFile());
        EXPECT_TRUE(merged.endsWith(temp)) << "every record of temp.log is in the day's log";
        const qint64 head = merged.size() - temp.size();
        if (c.datedBytes + temp.size() > 10000000) {
            const qint64 kept = std::max<qint64>(0, std::min<qint64>(1000000, 10000000 - temp.size() - cut.size()));
            EXPECT_EQ(merged.left(head), dated.left(kept) + (c.datedBytes > kept ? cut : QByteArray()));
        } else {
            EXPECT_EQ(merged.left(head), dated);
        }
    }
}

// A copy of temp.log that fails part way is cut out of the day's log again. When even that cut
// fails, the day's log takes nothing more until it holds: then the copy is made again, whole and
// once, and what was logged meanwhile follows it. No record of temp.log is ever there twice.
TEST_F(LoggerTest, APartCopyThatCannotBeCutOutAgainHoldsTheDaysLogUntilItCan)
{
    Logger::setRetryInterval(50);
    for (int i = 0; i < 50; ++i)
        qInfo("kept %d", i);
    Logger::drain();
    const QByteArray temp = sys.readFile(kTemp);
    sys.writeFile(datedFile(), "earlier\n");
    Platform::StorageFault::inject(Platform::StorageFault::Step::ShortWrite, ENOSPC, 1);
    Platform::StorageFault::inject(Platform::StorageFault::Step::Truncate, EIO, 1);
    SetTimeValid(true);
    qInfo("meanwhile");
    ASSERT_TRUE(waitUntil([&] { return !sys.exists(kTemp) && lines(datedFile()).filter("meanwhile").size() == 1; },
                          30000))
        << lines(datedFile()).join('\n').toStdString();
    const QByteArray dated = sys.readFile(datedFile());
    EXPECT_TRUE(dated.startsWith("earlier\n" + temp)) << dated.left(600).constData();
    EXPECT_EQ(dated.count("Info: kept 0\n"), 1) << "the part copy is gone";
    const QStringList after = lines(datedFile());
    EXPECT_EQ(after.filter(QStringLiteral("holds part of temp.log that could not be taken out again")).size(), 1);
    EXPECT_EQ(after.filter(QStringLiteral("temp.log could not be copied into the day's log (No space left on device)")).size(), 1);
    Platform::StorageFault::clear();
    Logger::setRetryInterval(1000);
}

TEST_F(LoggerTest, TimeStampIsElapsedTimeSinceFirstRecordOfTheDay)
{
    SetTimeValid(true);
    const QString firstDay = datedFile();
    qInfo("first");
    clock.advance(3661000);
    qInfo("later");
    clock.setMonotonicMs(clock.monotonicMs() + 25LL * 3600000);  // same date, 26 h elapsed
    qInfo("hours wrap");
    clock.advance(24LL * 3600000);  // next date
    qInfo("next day");

    EXPECT_EQ(lines(firstDay),
              (QStringList {"00:00:00 - Info: first", "01:01:01 - Info: later", "02:01:01 - Info: hours wrap"}));
    ASSERT_NE(datedFile(), firstDay);
    EXPECT_EQ(lines(datedFile()), QStringList{"00:00:00 - Info: next day"});
}

TEST_F(LoggerTest, SetTimeValidMergesTempFileIntoDatedFile)
{
    qInfo("one");
    clock.advance(2000);
    qWarning("two");
    SetTimeValid(true);
    qInfo("System time updated");
    Logger::drain();

    EXPECT_FALSE(sys.exists(kTemp));
    EXPECT_EQ(lines(datedFile()), (QStringList{"00:00:00 - Info: one", "00:00:02 - Warning: two",
                                               "00:00:02 - Info: System time updated"}));
}

TEST_F(LoggerTest, TempFileStaysWhenDatedFileCannotBeOpened)
{
    qInfo("kept");
    QDir().mkpath(sys.path(datedFile()));  // a folder where the dated file should be
    SetTimeValid(true);

    EXPECT_EQ(lines(kTemp), QStringList{"00:00:00 - Info: kept"});
}

TEST_F(LoggerTest, OversizedFileIsCutKeepingOldestRecords)
{
    struct Case
    {
        qint64 size;
        bool cut;
    };
    for (const Case c : {Case{10000001, true}, Case{10000000, false}}) {
        SCOPED_TRACE(c.size);
        Logger::resetForTests();
        SetTimeValid(true);
        QByteArray content(1000000, 'o');
        content.append(QByteArray(c.size - content.size(), 'n'));
        sys.writeFile(datedFile(), content);

        qInfo("record %lld", c.size);
        Logger::drain();

        const QByteArray after = sys.readFile(datedFile());
        const QByteArray record = "00:00:00 - Info: record " + QByteArray::number(c.size) + '\n';
        if (c.cut) {
            EXPECT_EQ(after, QByteArray(1000000, 'o')
                                 + "Log size exceeded the limit of 10000000 bytes and has been truncated.\n" + record);
        } else {
            EXPECT_EQ(after.size(), c.size + record.size());
            EXPECT_TRUE(after.endsWith(record));
        }
    }
}

TEST_F(LoggerTest, FolderFailureGoesToInternalLogAndRetriesEveryRecord)
{
    ASSERT_TRUE(sys.replaceFolderWithFile(kFolder, "a plain file"));
    clock.advance(5000);

    qInfo("one");
    qInfo("two");
    EXPECT_EQ(lines(QStringLiteral("/opt/VYR/internal.log")),
              (QStringList{"Error creating log folder.", "00:00:00 - Info: one", "Error creating log folder.",
                           "00:00:00 - Info: two"}));

    QFile::remove(sys.path(kFolder));
    clock.advance(7000);
    qInfo("three");
    EXPECT_EQ(lines(kTemp), QStringList{"00:00:00 - Info: three"}) << "the folder is made and the timer restarts";
    EXPECT_EQ(lines(QStringLiteral("/opt/VYR/internal.log")).size(), 4);
}

// A record lost where neither the folder nor internal.log could take it leaves no internal.log behind
// (the line telling of it has nowhere to go either): once the folder can be made the next record
// goes there. The writer has dealt with the lost record before the folder is mended.
TEST_F(LoggerTest, AFolderThatAppearsTakesTheNextRecord)
{
    ASSERT_TRUE(sys.replaceFolderWithFile(kFolder, "a plain file"));
    QDir().mkpath(sys.path(QStringLiteral("/opt/VYR/internal.log/inside")));

    qInfo("one");
    Logger::drain();
    QFile::remove(sys.path(kFolder));
    QDir(sys.path(QStringLiteral("/opt/VYR/internal.log"))).removeRecursively();
    qInfo("two");

    EXPECT_EQ(lines(kTemp), QStringList{"00:00:00 - Info: two"});
    EXPECT_FALSE(QFileInfo::exists(sys.path(QStringLiteral("/opt/VYR/internal.log"))))
        << sys.readFile(QStringLiteral("/opt/VYR/internal.log")).constData();
}

TEST_F(LoggerTest, TwoThreadsWriteWholeLines)
{
    // Every line is of one kind: here all of them are written.
    Logger::setKindBudget(2000, 60000);
    auto writer = [](int thread) {
        for (int i = 0; i < 1000; ++i)
            qInfo("thread %d line %d", thread, i);
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();

    const QStringList written = lines(kTemp);
    ASSERT_EQ(written.size(), 2000);
    const QRegularExpression whole(QStringLiteral("^00:00:00 - Info: thread [12] line \\d+$"));
    QSet<QString> seen;
    for (const QString &line : written) {
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), 2000);
}

// Warnings and worse reach storage as soon as they are written, with the records before them; other
// records wait for their group, which one flush of their file takes to storage once its first
// record is an interval old, with nothing more logged to prompt it.
TEST_F(LoggerTest, WarningsAreSyncedAtOnceOtherRecordsInGroups)
{
    // The bursts are of one kind each: here all of them are written.
    Logger::setKindBudget(1000, 60000);
    Logger::flush();
    // No group is due while the test looks.
    Logger::setSyncGroupInterval(3600 * 1000);
    const quint64 start = Logger::syncCount();
    for (int i = 0; i < 20; ++i)
        qInfo("info %d", i);
    qDebug("debug");
    Logger::drain();
    EXPECT_EQ(Logger::syncCount(), start) << "records below warning level wait for their group";
    qWarning("warning");
    EXPECT_TRUE(waitUntil([&] { return Logger::syncCount() >= start + 1; }, 30000))
        << "a warning does not wait for the group";
    qCritical("critical");
    EXPECT_TRUE(waitUntil([&] { return Logger::syncCount() >= start + 3; }, 30000))
        << "critical.log and the event log";
    Logger::flush();
    EXPECT_EQ(Logger::syncCount(), start + 3) << "nothing was left waiting";

    // 50 records in one group: one flush of their file, once the group is due.
    const quint64 before = Logger::syncCount();
    for (int i = 0; i < 50; ++i)
        qInfo("burst %d", i);
    Logger::drain();
    EXPECT_EQ(Logger::syncCount(), before) << "the group is not due yet";
    Logger::setSyncGroupInterval(0);
    EXPECT_TRUE(waitUntil([&] { return Logger::syncCount() > before; }, 30000));
    Logger::flush();
    EXPECT_EQ(Logger::syncCount(), before + 1) << "50 records, flushed as one group";
    EXPECT_EQ(lines(kTemp).size(), 20 + 1 + 1 + 1 + 50);
    Logger::setSyncGroupInterval(1000);
}

// A log file that cannot be written just now (a full board) keeps its records and the ones after
// them in memory and is tried again; the failure is told once, on stderr and in the log ahead of the
// records it held back, which follow in their order once the file can be written.
TEST_F(LoggerTest, RecordsOfALogThatCannotBeWrittenAreKeptAndWrittenLater)
{
    Logger::setRetryInterval(50);
    qInfo("before");
    Logger::drain();
    Platform::StorageFault::inject(Platform::StorageFault::Step::Write, ENOSPC);
    for (int i = 0; i < 5; ++i)
        qInfo("held %d", i);
    Logger::drain();
    EXPECT_EQ(lines(kTemp), QStringList{"00:00:00 - Info: before"});
    // Tried again, and still told once.
    const quint64 syncs = Logger::syncCount();
    qWarning("held warning");
    Logger::drain();
    EXPECT_EQ(Logger::syncCount(), syncs);
    Platform::StorageFault::clear();
    ASSERT_TRUE(waitUntil([&] { return lines(kTemp).size() == 8; }, 30000)) << lines(kTemp).join('\n').toStdString();
    const QStringList written = lines(kTemp);
    EXPECT_EQ(written.mid(0, 1), QStringList{"00:00:00 - Info: before"});
    EXPECT_EQ(written.filter(QStringLiteral("Records could not be written to temp.log for a while (No space left on device)")).size(), 1);
    QStringList held;
    for (const QString &line : written) {
        if (line.contains(QLatin1String("held")))
            held << line;
    }
    EXPECT_EQ(held, (QStringList{"00:00:00 - Info: held 0", "00:00:00 - Info: held 1", "00:00:00 - Info: held 2",
                                 "00:00:00 - Info: held 3", "00:00:00 - Info: held 4",
                                 "00:00:00 - Warning: held warning"}));
    Logger::setRetryInterval(1000);
}

// Runs a program under the sysroot and returns its exit status.
QProcess::ExitStatus runChild(const QString &program, const QStringList &args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, args);
    EXPECT_TRUE(child.waitForFinished(20000));
    return child.exitStatus();
}

TEST_F(LoggerTest, FatalMessageAbortsAfterItsRecord)
{
    EXPECT_EQ(runChild(QStringLiteral(LOGGER_CHILD), {QStringLiteral("out of memory")}), QProcess::CrashExit);
    EXPECT_EQ(lines(kTemp), (QStringList{"00:00:00 - Info: child started",
                                         "00:00:00 - Fatal: out of memory (child.cpp:7, int main())"}));
}

TEST_F(LoggerTest, FatalMessageAbortsWhenItsFileCannotBeOpened)
{
    QDir().mkpath(sys.path(kTemp));
    EXPECT_EQ(runChild(QStringLiteral(LOGGER_CHILD), {QStringLiteral("no file")}), QProcess::CrashExit);
}

TEST_F(LoggerTest, StartUpBannerLandsInTempLog)
{
    FakeBin bin;
    bin.addScript(QStringLiteral("fw_printenv"), "echo splash_orientation=0\n");
    // An unknown platform ends start-up with a fatal message right after the banner.
    runChild(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("vyr-none")});

    const QStringList written = lines(kTemp);
    ASSERT_GE(written.size(), 4);
    EXPECT_EQ(written.mid(0, 4), (QStringList{"00:00:00 - Info: ==========================================",
                                              "00:00:00 - Info: ==              START UP                ==",
                                              "00:00:00 - Info: ==========================================",
                                              "00:00:00 - Warning: Couldn't open serial number file."}));
}

// A fatal message ends the process: the terminal that started it is told why in one line that
// starts "vyr: ", with what to do, as well as the event log.
TEST_F(LoggerTest, AFatalFailureIsToldOnStderrInOneLine)
{
    FakeBin bin;
    bin.addScript(QStringLiteral("fw_printenv"), "echo splash_orientation=0\n");
    int display = 900;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
        ++display;
    struct Case
    {
        const char *name;
        QString program;
        QStringList args;
        QString line; // the whole line, or its start when it ends in "("
    };
    const Case cases[] = {
        {"no X server", QStringLiteral(VYR_BINARY), {"-platform", "xcb"},
         QStringLiteral("vyr: the screen could not be opened (could not connect to display :%1): set DISPLAY to a "
                        "running X server, or start the display with -platform offscreen")
             .arg(display)},
        {"no such platform", QStringLiteral(VYR_BINARY), {"-platform", "vyr-none"},
         QStringLiteral("vyr: the screen could not be opened (Could not find the Qt platform plugin \"vyr-none\" in "
                        "\"\"): start the display with -platform and a platform that works here (")},
        {"any other", QStringLiteral(LOGGER_CHILD), {"out of memory"},
         QStringLiteral("vyr: ended by a fatal error: out of memory")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
        child.setProcessEnvironment(env);
        // The abort leaves no core in the board folder.
        child.setChildProcessModifier([] {
            const rlimit none {0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        child.start(c.program, c.args);
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        const QStringList told = QString::fromLocal8Bit(child.readAllStandardError())
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                     .filter(QRegularExpression(QStringLiteral("^vyr: ")));
        ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
        if (c.line.endsWith(QLatin1Char('(')))
            EXPECT_TRUE(told[0].startsWith(c.line) && told[0].endsWith(QLatin1Char(')'))) << told[0].toStdString();
        else
            EXPECT_EQ(told[0], c.line);
    }
}

} // namespace
