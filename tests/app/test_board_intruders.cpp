// Whatever is put in the place of the board's files, at start or while the display runs, and then
// used (readouts, a page change and its log record, the menu pages that read sensors, counters and
// the event log, the CAN log, the firmware and archive requests, the screensaver's picture, the
// save at the end): the display answers, nothing outside the board folder is written or read into
// it, its memory stays near normal, and SIGTERM ends it in order.
//
// One row per kind of intruder, planted at every board file at once: each family of files is
// opened by one function of the display (stored documents, a line of a sensor or counter, a log
// appended to, a picture, the firmware, an archive), so a row holds one case per file and the
// files of a family stand for each other. Two healthy neighbours are never touched: the display's
// reads of them show that a menu page has refreshed since its intruded files were put in place.
#include "BusDisplayFixture.h"

#include "EventLoop.h"
#include "Keypad.h"
#include "NamedCase.h"
#include "ProcFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace Keypad;

enum class Intruder {
    Fifo,
    DeviceNode,
    Folder,
    LinkToAFile,
    LinkToAFolder,
    ExchangedFolders,
    Runaway,
    RandomBytes,
    // The event-log folder, full of logs, and its outside twin exchanged again and again.
    ExchangedLogFolder,
    // The board folder itself exchanged with a link to an outside copy again and again.
    ExchangedBoardFolder,
    // The board folder renamed away.
    RenamedBoardFolder,
    // A hard link to a file outside, which a write in place would change.
    SharedFile,
};
enum class When { AtStart, WhileRunning };

struct Case
{
    Intruder intruder;
    When when;
};

const char *intruderName(Intruder intruder)
{
    switch (intruder) {
    case Intruder::Fifo: return "Fifo";
    case Intruder::DeviceNode: return "DeviceNode";
    case Intruder::Folder: return "Folder";
    case Intruder::LinkToAFile: return "LinkToAFileOutside";
    case Intruder::LinkToAFolder: return "LinkToAFolderOutside";
    case Intruder::ExchangedFolders: return "FoldersExchangedWithLinks";
    case Intruder::Runaway: return "RunawayFile";
    case Intruder::RandomBytes: return "RandomBytes";
    case Intruder::ExchangedLogFolder: return "LogFolderExchangedWithALink";
    case Intruder::ExchangedBoardFolder: return "BoardFolderExchangedWithALink";
    case Intruder::RenamedBoardFolder: return "BoardFolderRenamed";
    case Intruder::SharedFile: return "FileSharedWithOneOutside";
    }
    return "";
}

std::string caseName(const Case &c)
{
    return std::string(c.when == When::AtStart ? "AtStart_" : "WhileRunning_") + intruderName(c.intruder);
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << caseName(c);
}

struct BoardFile
{
    const char *path;
    // Read only while the display starts (a swap of config.json while it runs ends it on purpose:
    // its watch is lost and it starts afresh).
    bool startOnly = false;
};

const BoardFile kFiles[] = {
    {"/opt/VYR/config.json", true},
    {"/opt/VYR/headings.json"},
    {"/opt/VYR/user_channel_formats.json"},
    {"/opt/VYR/user_channel_override.json"},
    {"/opt/VYR/database.json"},
    {"/opt/VYR/graphdata.dat"},
    {"/opt/VYR/runtime"},
    {"/opt/VYR/serial", true},
    {"/opt/VYR/critical.log"},
    {"/opt/VYR/www/logs/event_logs/temp.log"},
    // A log of a later day than the display's own: the one the viewer shows once the clock is set.
    {"/opt/VYR/www/logs/event_logs/event_log_2099_01_01.log"},
    {"/opt/VYR/www/logs/canbusdiag.log"},
    {"/opt/VYR/images/splash"},
    {"/opt/VYR/main.hex"},
    {"/opt/VYR/www/uploads/a.zip"},
    {"/opt/VYR/uploads/VYR.zip"},
    {"/sys/bus/iio/devices/iio:device0/in_voltage0_raw"},
    {"/sys/class/net/can0/statistics/rx_packets"},
    {"/proc/device-tree/model", true},
    {"/etc/vyr-not-simulated"},
    {"/dev/kmsg", true},
    {"/tmp/vyr-db.lock"},
};

// The folders on the way to them that a link can take the place of.
const char *const kFolders[] = {"/opt/VYR/www/logs", "/opt/VYR/www/uploads", "/opt/VYR/uploads", "/opt/VYR/images",
                                "/sys/bus/iio/devices/iio:device0"};

// The board folder's own files an outside copy of it holds, each worth keeping.
const char *const kBoardCopy[] = {"config.ini", "config.json", "runtime", "critical.log", "graphdata.dat",
                                  "www/logs/event_logs/temp.log", "www/logs/event_logs/event_log_2099_01_01.log",
                                  "www/logs/canbusdiag.log"};
// Dated logs in the event-log folder and in its twin: the listing the viewer's old folder model
// sorted by times while the folder was exchanged under it.
constexpr int cLogs = 2000;
constexpr int cPageChanges = 300;

bool movesBoard(Intruder intruder)
{
    return intruder == Intruder::ExchangedLogFolder || intruder == Intruder::ExchangedBoardFolder
           || intruder == Intruder::RenamedBoardFolder;
}

// A file of the sysroot outside the board folder.
const QString kBoardOutside = QStringLiteral("/tmp/vyr-outside.ini");
const QString kCpuTemperature = QStringLiteral("/sys/class/hwmon/hwmon0/temp1_input");
const QString kTxPackets = QStringLiteral("/sys/class/net/can0/statistics/tx_packets");
const QString kTempLog = QStringLiteral("/opt/VYR/www/logs/event_logs/temp.log");
const QString kLaterLog = QStringLiteral("/opt/VYR/www/logs/event_logs/event_log_2099_01_01.log");

constexpr qint64 cRunaway = 3LL * 1024 * 1024 * 1024;
// What "within 50 MB of normal" allows.
constexpr qint64 cMemoryAllowanceKb = 50 * 1024;
// Deadlines five times what must hold, for busy machines.
constexpr int cAnswerMs = 5000;
constexpr int cEndMs = 25000;

// Counts the opens and reads of files in watched folders, as the kernel reports them.
class AccessWatch
{
public:
    AccessWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~AccessWatch() { ::close(m_fd); }

    void watch(const QString &folder)
    {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                           IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE);
        m_folders.insert(wd, folder);
    }

    // Opens (IN_OPEN), reads (IN_ACCESS) or closes after reading (IN_CLOSE_NOWRITE) of `path` since
    // the watch began.
    int count(const QString &path, uint32_t mask)
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0) {
                    const QString file = m_folders.value(event->wd) + QLatin1Char('/') + QFile::decodeName(event->name);
                    if (event->mask & IN_OPEN)
                        ++m_opens[file];
                    if (event->mask & IN_ACCESS)
                        ++m_reads[file];
                    if (event->mask & IN_CLOSE_NOWRITE)
                        ++m_closes[file];
                }
                at += qsizetype(sizeof(inotify_event)) + event->len;
            }
        }
        return (mask & IN_OPEN ? m_opens.value(path) : 0) + (mask & IN_ACCESS ? m_reads.value(path) : 0)
               + (mask & IN_CLOSE_NOWRITE ? m_closes.value(path) : 0);
    }

private:
    int m_fd;
    QHash<int, QString> m_folders;
    QHash<QString, int> m_opens;
    QHash<QString, int> m_reads;
    QHash<QString, int> m_closes;
};

// Every file and folder below a folder, with what it holds.
QMap<QString, QString> snapshot(const QString &folder)
{
    QMap<QString, QString> all;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString state = QStringLiteral("%1 bytes, modified %2")
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch());
        QFile file(path);
        if (info.isFile() && file.open(QIODevice::ReadOnly))
            state += QLatin1Char(' ')
                     + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        all.insert(path.mid(folder.size()), state);
    }
    return all;
}

class Intruders : public BusDisplayTest, public ::testing::WithParamInterface<Case>
{
public:
    void SetUp() override
    {
        BusDisplayTest::SetUp();
        ASSERT_TRUE(outside.isValid());
        // Outside: a file, and a folder shaped like each board folder, each with a file worth keeping.
        writeOutside("file", "precious\n");
        for (const char *folder : kFolders) {
            const QString name = QFileInfo(QString::fromLatin1(folder)).fileName();
            writeOutside(name + "/file", "precious\n");
        }
        writeOutside("logs/event_logs/temp.log", "a log of another system\n");
        writeOutside("uploads/a.zip", "an archive of another system");
        writeOutside("images/splash", "a picture of another system");
        for (const char *file : kBoardCopy)
            writeOutside(QStringLiteral("VYR/") + QString::fromLatin1(file), "precious\n");
        if (GetParam().intruder == Intruder::ExchangedLogFolder) {
            writeLogs(outside.filePath("event_logs"));
            writeLogs(root.path("/opt/VYR/www/logs/event_logs"));
        }
        root.writeFile(kTxPackets, "7\n");
        root.writeFile("/sys/class/net/can0/statistics/rx_packets", "5\n");
        root.writeFile("/opt/VYR/www/uploads/a.zip", "PK\x05\x06");
        QDir().mkpath(root.path("/opt/VYR/images"));
        QDir().mkpath(root.path("/opt/VYR/uploads"));
        before = snapshot(outside.path());
    }

    void TearDown() override
    {
        stopExchanges();
        BusDisplayTest::TearDown();
    }

    void writeOutside(const QString &name, const QByteArray &content)
    {
        const QString path = outside.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    static void writeLogs(const QString &folder)
    {
        QDir().mkpath(folder);
        const QDate first(2015, 1, 1);
        for (int day = 0; day < cLogs; ++day) {
            QFile log(folder + first.addDays(day).toString(QStringLiteral("/'event_log_'yyyy_MM_dd'.log'")));
            ASSERT_TRUE(log.open(QIODevice::WriteOnly)) << log.fileName().toStdString();
            log.write("a day's record\n");
        }
    }

    static void clear(const QString &path)
    {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        QDir().mkpath(info.absolutePath());
    }

    // Makes the intruder beside the file and renames it into the file's place in one step: the
    // display may make the file again at any moment while it runs.
    void plantAt(const QString &path, Intruder intruder)
    {
        const QString made = path + QStringLiteral(".intruder");
        const QByteArray name = QFile::encodeName(made);
        clear(made);
        switch (intruder) {
        case Intruder::Fifo: ASSERT_EQ(::mkfifo(name.constData(), 0666), 0) << made.toStdString(); break;
        case Intruder::DeviceNode:
            if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
                ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), made));
            break;
        case Intruder::Folder: {
            // A folder cannot be renamed over a file: the file goes first, as often as it comes back.
            const auto isFolder = [&path] { return QFileInfo(path).isDir() && !QFileInfo(path).isSymLink(); };
            for (int attempt = 0; attempt < 100 && !isFolder(); ++attempt) {
                clear(path);
                QDir().mkpath(path + "/inside");
            }
            ASSERT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
            return;
        }
        case Intruder::LinkToAFile: ASSERT_TRUE(QFile::link(outside.filePath("file"), made)); break;
        case Intruder::LinkToAFolder: ASSERT_TRUE(QFile::link(outside.path(), made)); break;
        case Intruder::SharedFile:
            ASSERT_EQ(::link(QFile::encodeName(outside.filePath("file")).constData(), name.constData()), 0)
                << made.toStdString();
            break;
        case Intruder::Runaway: {
            QFile runaway(made);
            ASSERT_TRUE(runaway.open(QIODevice::WriteOnly) && runaway.resize(cRunaway)) << made.toStdString();
            break;
        }
        case Intruder::RandomBytes: {
            QByteArray bytes(4096, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            QFile random(made);
            ASSERT_TRUE(random.open(QIODevice::WriteOnly) && random.write(bytes) == bytes.size()) << made.toStdString();
            break;
        }
        case Intruder::ExchangedFolders:
        case Intruder::ExchangedLogFolder:
        case Intruder::ExchangedBoardFolder:
        case Intruder::RenamedBoardFolder: return;
        }
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        ASSERT_EQ(std::rename(name.constData(), QFile::encodeName(path).constData()), 0) << path.toStdString();
    }

    // Puts the intruder in place of every board file (those read only at start too, when `atStart`).
    void plant(Intruder intruder, bool atStart)
    {
        for (const BoardFile &file : kFiles) {
            if ((file.startOnly && !atStart) || movesBoard(intruder))
                continue;
            plantAt(root.path(QString::fromLatin1(file.path)), intruder);
            if (HasFatalFailure())
                return;
        }
        // The day's log too, which the display appends to once the clock is set.
        if (intruder == Intruder::SharedFile)
            plantAt(root.path(QStringLiteral("/opt/VYR/www/logs/event_logs/event_log_%1.log")
                                  .arg(QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")))),
                    intruder);
        if (intruder == Intruder::LinkToAFolder) {
            for (const char *folder : kFolders) {
                // Exchanged in one step, then the folder (now beside it) goes.
                const QString path = root.path(QString::fromLatin1(folder));
                const QString made = path + QStringLiteral(".intruder");
                QDir().mkpath(path);
                ASSERT_TRUE(QFile::link(outside.filePath(QFileInfo(path).fileName()), made)) << folder;
                ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(made).constData(), AT_FDCWD,
                                      QFile::encodeName(path).constData(), RENAME_EXCHANGE), 0) << folder;
                QDir(made).removeRecursively();
            }
        }
        if (intruder == Intruder::ExchangedFolders) {
            QStringList folders;
            for (const char *folder : kFolders)
                folders << QString::fromLatin1(folder);
            startExchanges(folders);
        }
        if (intruder == Intruder::ExchangedLogFolder)
            startExchanges({QStringLiteral("/opt/VYR/www/logs/event_logs")});
        if (intruder == Intruder::ExchangedBoardFolder)
            startExchanges({QStringLiteral("/opt/VYR")});
        if (intruder == Intruder::RenamedBoardFolder) {
            // Once away, its settings are a link leading out of it, though not out of the sysroot.
            const QString away = root.workDir() + ".away";
            root.writeFile(kBoardOutside, "precious\n");
            ASSERT_TRUE(QDir().rename(root.workDir(), away));
            QFile::remove(away + "/config.ini");
            ASSERT_TRUE(QFile::link(kBoardOutside, away + "/config.ini"));
        }
    }

    // A thread swaps each folder for a link to its outside twin (of the same name) and back, in one
    // step each time, for as long as the display is used.
    void startExchanges(const QStringList &folders)
    {
        QList<QPair<QByteArray, QByteArray>> pairs;
        for (const QString &folder : folders) {
            const QString path = root.path(folder);
            QDir().mkpath(path);
            const QString swap = path + ".swap";
            ASSERT_TRUE(QFile::link(outside.filePath(QFileInfo(path).fileName()), swap));
            pairs.append({QFile::encodeName(path), QFile::encodeName(swap)});
        }
        exchanger = std::thread([this, pairs] {
            while (!stopExchanging.load()) {
                for (const auto &pair : pairs) {
                    if (::renameat2(AT_FDCWD, pair.first.constData(), AT_FDCWD, pair.second.constData(),
                                    RENAME_EXCHANGE) == 0)
                        ++exchanges;
                }
            }
        });
    }

    void stopExchanges()
    {
        stopExchanging = true;
        if (exchanger.joinable())
            exchanger.join();
    }

    // The reply, which must come within the deadline.
    QByteArray answer(const QString &target)
    {
        EXPECT_TRUE(serving()) << "not listening on its port for " << target.toStdString();
        QElapsedTimer timer;
        timer.start();
        const QByteArray reply = get(target);
        EXPECT_FALSE(reply.isEmpty()) << "no answer to " << target.toStdString();
        EXPECT_LT(timer.elapsed(), cAnswerMs) << target.toStdString();
        return reply;
    }

    qint64 peakKb() const { return peakResidentKb(display.process.processId()); }

    // Waits until the display has opened `path` `times` more times.
    bool opened(AccessWatch &watch, const QString &path, int times, uint32_t mask = IN_OPEN)
    {
        const int from = watch.count(root.path(path), mask);
        return waitUntil([&] { return watch.count(root.path(path), mask) >= from + times; }, 30000);
    }

    // Every use of the board's files a user can make, short of installing firmware.
    void use(bool intruded)
    {
        answer("/?version=1");
        // The network's time: the event log moves to a dated file (temp.log copied into it) and
        // the graph histories are read.
        const qint64 now = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
        EXPECT_TRUE(sendNetworkTimeUntil(now, [&] { return root.exists("/tmp/vyr-system-clock"); }));
        EXPECT_TRUE(answer("/?fieldjson={\"voltage\":{},\"cputemperature\":{},\"runtime\":{}}").contains("\"da\""));
        EXPECT_TRUE(answer("/?page=1").contains("Set display to page number: 1"));
        answer("/?page=0");
        answer("/?reload=user-channels");
        answer("/?resetheadings=1");
        answer("/?logcanbusdata=start");
        answer("/?logcanbusdata=stop");
        answer("/?resetdevice=runtime");
        answer("/?splash=reload");
        answer("/?splash=on");
        answer("/?splash=off");
        answer("/?bootload=1");

        AccessWatch watch;
        for (const char *folder :
             {"/sys/class/hwmon/hwmon0", "/sys/class/net/can0/statistics", "/opt/VYR/www/logs/event_logs"})
            watch.watch(root.path(QString::fromLatin1(folder)));
        // Main Menu > This Display > Statistics: two refreshes read the processor's temperature after the voltage.
        press(cMenu);
        press(cDown, 3);
        press(cMenu);
        press(cDown, 4);
        press(cMenu);
        EXPECT_TRUE(opened(watch, kCpuTemperature, 2)) << "the Statistics page never refreshed";
        press(cPage, 3);
        // Main Menu > System > CAN Statistics: its counters, received frames first.
        press(cMenu);
        press(cDown, 5);
        press(cMenu);
        press(cDown, 2);
        press(cMenu);
        EXPECT_TRUE(opened(watch, kTxPackets, 2)) << "the CAN Statistics page never refreshed";
        press(cPage, 3);
        // Main Menu > Event Logs: temp.log while there is one, else the latest dated log; when it is
        // a regular file it is read to its end.
        const Case &c = GetParam();
        const bool viewed = intruded && (c.intruder == Intruder::Runaway || c.intruder == Intruder::RandomBytes);
        const QString kViewedLog = QFileInfo(root.path(kTempLog)).isFile() ? kTempLog : kLaterLog;
        const int closes = watch.count(root.path(kViewedLog), IN_CLOSE_NOWRITE);
        press(cMenu);
        press(cDown, 4);
        press(cMenu);
        if (viewed) {
            EXPECT_TRUE(opened(watch, kViewedLog, 1, IN_ACCESS)) << "the viewer never read the log";
            const auto finished = [&] { return watch.count(root.path(kViewedLog), IN_CLOSE_NOWRITE) > closes; };
            EXPECT_TRUE(waitUntil(finished, 60000)) << "the viewer never finished its read";
        }
        press(cPage, 2);
        answer("/?version=1");
    }

    // While its folders move: page changes and their log records, the CAN log started, the event
    // log viewer open and polling, the event logs reset.
    void useWhileMoving()
    {
        answer("/?version=1");
        answer("/?logcanbusdata=start");
        press(cMenu);
        press(cDown, 4);
        press(cMenu);
        for (int i = 0; i < cPageChanges; ++i) {
            answer(i % 2 ? "/?page=0" : "/?page=1");
            if (i == cPageChanges / 2)
                answer("/?resetdevice=log");
            if (HasFailure())
                return;
        }
        press(cPage, 2);
        answer("/?version=1");
    }

    // Ends the display by SIGTERM unless it has ended itself; it must end in order either way.
    void end()
    {
        if (display.process.state() != QProcess::NotRunning)
            signal(SIGTERM);
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(waitForEnd(cEndMs)) << "no end within " << cEndMs << " ms";
        EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(display.process.exitCode(), 0);
    }

    // The listing, sizes, times and contents of the outside folder as they were before the display ran.
    void expectOutsideUnchanged()
    {
        const QMap<QString, QString> after = snapshot(outside.path());
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            QFile changed(outside.path() + it.key());
            EXPECT_EQ(it.value(), before.value(it.key(), QStringLiteral("(none)")))
                << "outside, changed: " << it.key().toStdString() << ": "
                << (changed.open(QIODevice::ReadOnly) ? changed.read(200).constData() : "");
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_TRUE(after.contains(it.key())) << "outside, gone: " << it.key().toStdString();
    }

    QTemporaryDir outside;
    QMap<QString, QString> before;
    std::thread exchanger;
    std::atomic<bool> stopExchanging{false};
    std::atomic<int> exchanges{0};
};

TEST_P(Intruders, TheDisplayAnswersStaysSmallAndEndsInOrder)
{
    const Case c = GetParam();
    if (movesBoard(c.intruder)) {
        if (c.when == When::AtStart)
            plant(c.intruder, true);
        start();
        if (c.when == When::WhileRunning)
            plant(c.intruder, false);
        useWhileMoving();
        end();
        stopExchanges();
        EXPECT_TRUE(c.intruder == Intruder::RenamedBoardFolder || exchanges.load() > 0);
        // Nothing made again under the name the board folder had, nothing written beside it.
        if (c.intruder == Intruder::RenamedBoardFolder) {
            EXPECT_FALSE(QFileInfo::exists(root.workDir())) << "made again: " << root.workDir().toStdString();
            EXPECT_EQ(root.readFile(kBoardOutside), "precious\n");
        }
        expectOutsideUnchanged();
        return;
    }
    // What the display holds when all is well and every use has been made.
    start();
    use(false);
    qint64 normalKb = peakKb();
    ASSERT_GT(normalKb, 0);
    if (c.when == When::AtStart) {
        end();
        if (HasFatalFailure())
            return;
        // The next fake makes its serial line before this one would take it away; the clock is
        // set afresh.
        display.stop();
        QFile::remove(root.path("/tmp/vyr-system-clock"));
        plant(c.intruder, true);
        start();
        use(true);
    } else {
        plant(c.intruder, false);
        use(true);
    }
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory aside for a while: there the bound says nothing.
    EXPECT_LE(peakKb(), normalKb + cMemoryAllowanceKb);
#endif
    // The archive request last: an archive that is accepted ends the display, in order.
    const QByteArray firmware = answer("/?firmware=a.zip");
    EXPECT_TRUE(firmware.contains("Failed") || firmware.contains("Firmware file found")) << firmware.constData();
    end();
    stopExchanges();
    if (c.intruder == Intruder::ExchangedFolders)
        EXPECT_GT(exchanges.load(), 0);
    expectOutsideUnchanged();
}

class SecondDisplay : public BusDisplayTest
{
public:
    // A second display on the same board folder, which must end by itself.
    bool runSecond(QProcess &second)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(LiveDisplay::busEnvironment(bus, freePort()));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(VYR_BINARY), {"-platform", "offscreen"});
        return second.waitForFinished(60000);
    }

    // It was refused in one line, with exit code 1, while the first goes on.
    void expectSecondRefused()
    {
        QProcess second;
        ASSERT_TRUE(runSecond(second)) << "a second display ran beside the first";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_EQ(second.readAllStandardError().toStdString(), refusal());
        EXPECT_FALSE(get("/?version=1").isEmpty()) << "the first display stopped answering";
    }

    // The one line a refused display writes while the first runs.
    std::string refusal() const
    {
        return QStringLiteral("vyr: the board folder %1 is in use by another display (process %2)\n")
            .arg(root.workDir())
            .arg(display.process.processId())
            .toStdString();
    }
};

// The display's own lock on its board folder: a second display there is refused in one line with
// exit code 1 while the first goes on; the lock goes with the first however it ends.
TEST_F(SecondDisplay, IsRefusedWhileTheFirstRuns)
{
    start();
    expectSecondRefused();

    // Killed, it holds nothing: the next display starts, and ends in order.
    signal(SIGKILL);
    ASSERT_TRUE(waitForEnd());
    display.fake.reset();
    start();
    EXPECT_FALSE(get("/?version=1").isEmpty());
    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitCode(), 0);
}

// Whatever is at the lock's name when the display starts (a FIFO, a device node, a link leading
// out, in or nowhere, a folder, a file another name shares): the display clears it, says so in its
// log, takes the lock, and a second display is refused as ever; nothing outside, and nothing a
// link there names, is changed.
enum class LockEntry { Fifo, DeviceNode, LinkOut, LinkIn, DanglingLink, Folder, SharedFile };

const char *lockEntryName(LockEntry entry)
{
    switch (entry) {
    case LockEntry::Fifo: return "Fifo";
    case LockEntry::DeviceNode: return "DeviceNode";
    case LockEntry::LinkOut: return "LinkLeadingOut";
    case LockEntry::LinkIn: return "LinkToABoardFile";
    case LockEntry::DanglingLink: return "DanglingLink";
    case LockEntry::Folder: return "Folder";
    case LockEntry::SharedFile: return "FileSharedWithOneOutside";
    }
    return "";
}

void PrintTo(LockEntry entry, std::ostream *os)
{
    *os << lockEntryName(entry);
}

class LockIntruders : public SecondDisplay, public ::testing::WithParamInterface<LockEntry>
{
};

TEST_P(LockIntruders, TheLockIsTakenAndASecondDisplayRefused)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString precious = outside.filePath("precious");
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
    }
    root.writeFile("/opt/VYR/kept", "a board file\n");
    const QString lock = root.path("/tmp/vyr-display.lock");
    QDir().mkpath(QFileInfo(lock).path());
    const QByteArray at = QFile::encodeName(lock);
    QString told;
    switch (GetParam()) {
    case LockEntry::Fifo:
        ASSERT_EQ(::mkfifo(at.constData(), 0666), 0);
        told = "vyr-display.lock was a FIFO: removed";
        break;
    case LockEntry::DeviceNode:
        ASSERT_EQ(::mknod(at.constData(), S_IFCHR | 0666, makedev(1, 5)), 0);
        told = "vyr-display.lock was a device node: removed";
        break;
    case LockEntry::LinkOut:
        ASSERT_TRUE(QFile::link(precious, lock));
        told = "vyr-display.lock was a link: removed";
        break;
    case LockEntry::LinkIn:
        ASSERT_TRUE(QFile::link(root.path("/opt/VYR/kept"), lock));
        told = "vyr-display.lock was a link: removed";
        break;
    case LockEntry::DanglingLink:
        ASSERT_TRUE(QFile::link(root.path("/tmp/nowhere"), lock));
        told = "vyr-display.lock was a link: removed";
        break;
    case LockEntry::Folder:
        ASSERT_TRUE(QDir().mkpath(lock + "/inside"));
        told = "vyr-display.lock was a folder: kept as vyr-display.lock.invalid";
        break;
    case LockEntry::SharedFile:
        ASSERT_EQ(::link(QFile::encodeName(precious).constData(), at.constData()), 0);
        told = "vyr-display.lock was shared with another name: a fresh one is taken";
        break;
    }
    const QMap<QString, QString> before = snapshot(outside.path());

    start();
    expectSecondRefused();
    const QFileInfo taken(lock);
    EXPECT_TRUE(taken.isFile() && !taken.isSymLink());
    EXPECT_EQ(root.readFile("/tmp/vyr-display.lock"), QByteArray::number(display.process.processId()) + '\n');
    // The log's writer puts the warning there a moment after it is told.
    EXPECT_TRUE(waitUntil([&] { return eventLog().contains(" - Warning: " + told.toUtf8() + '\n'); }, 30000))
        << eventLog().constData();
    if (GetParam() == LockEntry::Folder)
        EXPECT_TRUE(QFileInfo::exists(lock + ".invalid/inside"));

    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitCode(), 0);
    EXPECT_EQ(snapshot(outside.path()), before);
    EXPECT_EQ(root.readFile("/opt/VYR/kept"), "a board file\n");
}

INSTANTIATE_TEST_SUITE_P(AtTheLocksName, LockIntruders,
                         ::testing::Values(LockEntry::Fifo, LockEntry::DeviceNode, LockEntry::LinkOut,
                                           LockEntry::LinkIn, LockEntry::DanglingLink, LockEntry::Folder,
                                           LockEntry::SharedFile),
                         [](const ::testing::TestParamInfo<LockEntry> &info) { return lockEntryName(info.param); });

// Two displays started on an intruder at the lock's name, the first held by the lock's test seam
// between its look at the intruder and its removal while the second starts: whichever way their
// steps interleave, the first runs and the second is refused; neither removes the other's lock.
class LockRace : public SecondDisplay, public ::testing::WithParamInterface<LockEntry>
{
};

TEST_P(LockRace, OneDisplayRunsAndTheOtherIsRefused)
{
    const QString lock = root.path("/tmp/vyr-display.lock");
    QDir().mkpath(QFileInfo(lock).path());
    const QByteArray at = QFile::encodeName(lock);
    switch (GetParam()) {
    case LockEntry::Fifo: ASSERT_EQ(::mkfifo(at.constData(), 0666), 0); break;
    case LockEntry::DanglingLink: ASSERT_TRUE(QFile::link(root.path("/tmp/nowhere"), lock)); break;
    case LockEntry::Folder: ASSERT_TRUE(QDir().mkpath(lock + "/inside")); break;
    default: FAIL() << "no race planned for this entry";
    }
    QTemporaryDir steps;
    ASSERT_TRUE(steps.isValid());
    const auto step = [&](const QProcess &process, const char *name) {
        return steps.filePath(QStringLiteral("%1.%2").arg(process.processId()).arg(QLatin1String(name)));
    };
    const auto told = [](const QString &file) { return QFileInfo::exists(file); };
    qputenv("VYR_LOCK_STEPS", QFile::encodeName(steps.path()));
    struct Unset
    {
        ~Unset() { qunsetenv("VYR_LOCK_STEPS"); }
    } unset;

    start(false);
    const QString firstClearing = step(display.process, "clearing");
    ASSERT_TRUE(waitUntil([&] { return told(firstClearing); }, 60000)) << processState(display.process);
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(LiveDisplay::busEnvironment(bus, freePort()));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VYR_BINARY), {"-platform", "offscreen"});
    ASSERT_TRUE(second.waitForStarted(30000));
    const QString secondClearing = step(second, "clearing");
    const QString secondWaiting = step(second, "waiting");
    ASSERT_TRUE(waitUntil([&] { return told(secondClearing) || told(secondWaiting); }, 60000))
        << processState(second);
    if (told(secondClearing)) {
        // The second looked at the intruder too: it goes on first and takes the lock.
        QFile::remove(secondClearing);
        EXPECT_TRUE(waitUntil(
            [&] { return root.readFile("/tmp/vyr-display.lock") == QByteArray::number(second.processId()) + '\n'; },
            60000));
    }
    QFile::remove(firstClearing);

    const bool refused = waitForChildEnd(second, 60000);
    if (!refused)
        stopChild(second);
    ASSERT_TRUE(refused) << "a second display ran beside the first";
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(second.readAllStandardError().toStdString(), refusal());
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000)) << processState(display.process);
    EXPECT_FALSE(get("/?version=1").isEmpty());
    EXPECT_EQ(root.readFile("/tmp/vyr-display.lock"), QByteArray::number(display.process.processId()) + '\n');
    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(AtTheLocksName, LockRace,
                         ::testing::Values(LockEntry::Fifo, LockEntry::DanglingLink, LockEntry::Folder),
                         [](const ::testing::TestParamInfo<LockEntry> &info) { return lockEntryName(info.param); });

// A link named as a later day's log than any real one (leading nowhere, or out of the board folder)
// is no log the viewer can show: it shows the newest dated log it can read, and never opens what
// the link names.
class LaterLogLink : public BusDisplayTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LaterLogLink, TheViewerShowsTheNewestLogItCanRead)
{
    const bool leadsOut = GetParam();
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    {
        QFile file(outside.filePath("precious"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("outside\n");
    }
    const QString folder = QStringLiteral("/opt/VYR/www/logs/event_logs");
    const QString newest = folder + "/event_log_2098_06_01.log";
    root.writeFile(newest, "the newest real log\n");
    root.writeFile(folder + "/event_log_2097_06_01.log", "an older log\n");
    ASSERT_TRUE(QFile::link(leadsOut ? outside.filePath("precious") : root.path(folder + "/nowhere"),
                            root.path(folder + "/event_log_2099_12_31.log")));
    AccessWatch watch;
    watch.watch(root.path(folder));
    watch.watch(outside.path());

    start();
    // Once the clock is set temp.log is gone, and a dated log is what the viewer looks for.
    const qint64 now = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    ASSERT_TRUE(sendNetworkTimeUntil(now, [&] { return !root.exists(folder + "/temp.log"); }));
    // Main Menu > Event Logs.
    press(cMenu);
    press(cDown, 4);
    press(cMenu);
    EXPECT_TRUE(waitUntil([&] { return watch.count(root.path(newest), IN_ACCESS) > 0; }, 30000))
        << "the viewer never read the newest log it can read";
    press(cPage, 2);
    EXPECT_EQ(watch.count(root.path(folder + "/event_log_2097_06_01.log"), IN_ACCESS), 0);
    EXPECT_EQ(watch.count(outside.filePath("precious"), IN_OPEN | IN_ACCESS), 0) << "the link was followed out";
    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Viewer, LaterLogLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "LinkLeadingOut" : "DanglingLink");
                         });

// A folder of the board the display cannot write (a read-only file system here; a folder another
// user owns on the board): the display says so once on stderr, in one line that starts "vyr: "
// with what cannot be kept and the cure, and in the log where it can keep one; it still runs,
// answers, and ends in order.
struct Unwritable : NamedCase<Unwritable>
{
    QString folder; // of the board, mounted read-only for the display alone
    QString line;   // %1: the folder as the board names it; %2: the board folder
    bool logged;    // also in the event log
};

class UnwritableBoard : public BusDisplayTest, public ::testing::WithParamInterface<Unwritable>
{
};

TEST_P(UnwritableBoard, IsToldOnceAndTheDisplayStillRuns)
{
    const Unwritable &c = GetParam();
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"-m", "true"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare -m), so no read-only folder";
    const QString folder = root.path(c.folder);
    QDir().mkpath(folder);
    display.process.setProcessChannelMode(QProcess::SeparateChannels);
    // The folder read-only for the display alone: bound onto itself read-only in a mount namespace
    // of its own, in which the display then runs as the same process.
    ASSERT_TRUE(display.start(QStringLiteral("unshare"),
                              {"-m", "sh", "-c", "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", "sh",
                               folder, VYR_BINARY, "-platform", "offscreen"},
                              LiveDisplay::busEnvironment(bus, httpPort), {"--heartbeat", "0"}));
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000)) << processState(display.process);
    EXPECT_FALSE(get("/?version=1").isEmpty());
    EXPECT_TRUE(get("/?page=1").contains("Set display to page number: 1"));
    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.process.exitCode(), 0);
    const QString line = QString(c.line).arg(folder, root.workDir());
    const QStringList told = QString::fromLocal8Bit(display.process.readAllStandardError())
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                 .filter(QRegularExpression(QStringLiteral("^vyr: ")));
    EXPECT_EQ(told, QStringList{line});
    if (c.logged)
        EXPECT_TRUE(eventLog().contains(" - Warning: " + line.mid(5).toUtf8() + '\n')) << eventLog().constData();
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, UnwritableBoard,
    ::testing::Values(
        Unwritable{"BoardFolder", "/opt/VYR",
                   "vyr: the board folder %1 cannot be written (Read-only file system): its settings, device "
                   "database, graph history, run time and logs will not be kept; make it writable for this user and "
                   "start the display again",
                   false},
        Unwritable{"EventLogFolder", "/opt/VYR/www/logs/event_logs",
                   "vyr: the event log folder %1 cannot be written (Read-only file system): the event log will not "
                   "be kept; make it writable for this user and start the display again",
                   false},
        Unwritable{"LockFolder", "/tmp",
                   "vyr: the display's lock %1/vyr-display.lock cannot be taken (Read-only file system): a second "
                   "display could use the board folder %2 at the same time; make %1 a folder this user can write",
                   true}),
    Unwritable::testName);

// No board folder at start (missing, a link leading out of the board's root, to a file or nowhere,
// a FIFO or a file in its place), and the display started from another folder, as scripts/run
// starts it from where the board folder's name leads: nothing is created, written or removed
// anywhere, not even another program's stale lock file beside a config.ini; the display says so
// once on stderr, with the real cause, runs on its defaults, answers and ends in order.
enum class NoFolder { Missing, LinkLeadingOut, LinkToAFile, DanglingLink, Fifo, File };

struct NoFolderCase : NamedCase<NoFolderCase>
{
    NoFolder entry;
};

class NoBoardFolder : public BusDisplayTest, public ::testing::WithParamInterface<NoFolderCase>
{
};

// Every entry below the folder with its kind, size, time and content.
QStringList stateOf(const QString &folder)
{
    // The folder's own time too: a file made and removed again changes it.
    QStringList state{QString::number(QFileInfo(folder).lastModified().toMSecsSinceEpoch())};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QFile file(info.filePath());
        const QByteArray hash = info.isFile() && file.open(QIODevice::ReadOnly)
                                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                    : QByteArray();
        state << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(info.filePath(), info.isDir() ? QStringLiteral("folder") : QStringLiteral("file"))
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch())
                     .arg(QString::fromLatin1(hash));
    }
    state.sort();
    return state;
}

TEST_P(NoBoardFolder, NothingIsWrittenAnywhereAndItIsToldOnceWithItsCause)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString there = outside.path();
    QDir().mkpath(there + "/www/logs/event_logs");
    // A lock file of a process gone on this host: stale, as a settings object that finds it takes it.
    const QByteArray staleLock = "4194303\nother\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    for (const auto &[name, content] : {std::pair<QString, QByteArray>{"config.ini", "[other]\nkeep=yes\n"},
                                        {"config.ini.lock", staleLock},
                                        {"database.json", "{}\n"},
                                        {"www/logs/event_logs/temp.log", "an outside log\n"}}) {
        QFile file(there + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }
    const QStringList before = stateOf(there);
    const QString board = root.workDir();
    ASSERT_TRUE(QDir(board).removeRecursively());
    QString cause;
    switch (GetParam().entry) {
    case NoFolder::Missing: cause = "it does not exist"; break;
    case NoFolder::LinkLeadingOut:
        ASSERT_TRUE(QFile::link(there, board));
        cause = QStringLiteral("it is a link to %1, outside the board's root %2").arg(there, root.root());
        break;
    case NoFolder::LinkToAFile:
        root.writeFile("/opt/a-file", "a file\n");
        ASSERT_TRUE(QFile::link(root.path("/opt/a-file"), board));
        cause = QStringLiteral("it is a link to %1, which is a file, not a folder").arg(root.path("/opt/a-file"));
        break;
    case NoFolder::DanglingLink:
        ASSERT_TRUE(QFile::link(root.path("/opt/gone"), board));
        cause = QStringLiteral("it is a link to %1, which does not exist").arg(root.path("/opt/gone"));
        break;
    case NoFolder::Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(board).constData(), 0666), 0);
        cause = "it is a FIFO, not a folder";
        break;
    case NoFolder::File:
        root.writeFile("/opt/VYR", "a file\n");
        cause = "it is a file, not a folder";
        break;
    }
    display.process.setWorkingDirectory(there);
    display.process.setProcessChannelMode(QProcess::SeparateChannels);
    ASSERT_TRUE(display.start(VYR_BINARY, {"-platform", "offscreen"}, LiveDisplay::busEnvironment(bus, httpPort),
                              {"--heartbeat", "0"}));
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000)) << processState(display.process);
    // Each asks for a save of the settings; the orderly end makes what is still pending.
    for (int page = 2; page <= 4; ++page)
        EXPECT_TRUE(get(QStringLiteral("/?page=%1").arg(page)).contains("Set display to page number"));
    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.process.exitCode(), 0);
    EXPECT_EQ(stateOf(there), before);
    const QStringList told = QString::fromLocal8Bit(display.process.readAllStandardError())
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                 .filter(QRegularExpression(QStringLiteral("^vyr: ")));
    EXPECT_EQ(told, QStringList{QStringLiteral("vyr: the board folder %1 cannot be used (%2): its settings, device "
                                               "database, graph history, run time and logs are not kept, and the "
                                               "display runs on its defaults; make %1 a folder of this board and "
                                               "start the display again")
                                    .arg(board, cause)});
}

INSTANTIATE_TEST_SUITE_P(AtStart, NoBoardFolder,
                         ::testing::Values(NoFolderCase{"Missing", NoFolder::Missing},
                                           NoFolderCase{"ALinkLeadingOut", NoFolder::LinkLeadingOut},
                                           NoFolderCase{"ALinkToAFile", NoFolder::LinkToAFile},
                                           NoFolderCase{"ADanglingLink", NoFolder::DanglingLink},
                                           NoFolderCase{"AFifo", NoFolder::Fifo},
                                           NoFolderCase{"AFile", NoFolder::File}),
                         NoFolderCase::testName);

// A display that crashes in a test leaves what it takes to find out why: its board folder, with
// the core it wrote in its working directory there, and the backtrace of every thread.
TEST(CrashedDisplay, LeavesItsBoardFolderAndItsBacktrace)
{
    QString kept;
    {
        TempSysroot root;
        kept = root.root();
        LiveDisplay display;
        // Crashes as the display would, in the board folder it works in.
        ASSERT_TRUE(display.start(QStringLiteral("/bin/sh"), {"-c", "cd \"$VYR_SYSROOT/opt/VYR\" && kill -SEGV $$"},
                                  QProcessEnvironment(), {"--heartbeat", "0"}));
        ASSERT_TRUE(display.process.waitForFinished(60000));
        ASSERT_EQ(display.process.exitStatus(), QProcess::CrashExit);
        display.keepEvidenceOfACrash();
        // What the fixture then ends is a program that ends in order.
        display.process.start(QStringLiteral("/bin/true"), QStringList());
        ASSERT_TRUE(display.process.waitForFinished(60000));
    }
    ASSERT_TRUE(QFileInfo::exists(kept + "/opt/VYR")) << "the board folder went with the test";
    const bool cored = QDir(kept + "/opt/VYR").entryList({"core*"}, QDir::Files).size() > 0;
    if (cored && !QStandardPaths::findExecutable("gdb").isEmpty()) {
        QFile backtrace(kept + "/backtrace.txt");
        ASSERT_TRUE(backtrace.open(QIODevice::ReadOnly));
        EXPECT_TRUE(backtrace.readAll().contains("SIGSEGV"));
    }
    QDir(kept).removeRecursively();
    if (!cored)
        GTEST_SKIP() << "this system writes no core file in the working directory";
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const When when : {When::AtStart, When::WhileRunning})
        for (const Intruder intruder : {Intruder::Fifo, Intruder::DeviceNode, Intruder::Folder, Intruder::LinkToAFile,
                                        Intruder::LinkToAFolder, Intruder::ExchangedFolders, Intruder::Runaway,
                                        Intruder::RandomBytes, Intruder::SharedFile})
            all.push_back({intruder, when});
    for (const When when : {When::AtStart, When::WhileRunning})
        for (const Intruder intruder : {Intruder::ExchangedLogFolder, Intruder::ExchangedBoardFolder})
            all.push_back({intruder, when});
    all.push_back({Intruder::RenamedBoardFolder, When::WhileRunning});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Display, Intruders, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return caseName(info.param); });

} // namespace
