// Every file the display opens by name, replaced by a FIFO, a folder or a device node: none may
// hold the display in an open or a read (a FIFO has no writer, /dev/zero never ends). Each is
// refused and named in the log, and the display starts, serves its control server, reads out
// what was asked and ends in order. The same for links out of the board folder where the logs go.
#include "BusDisplayFixture.h"
#include "EventLoop.h"
#include "NamedCase.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

enum class Kind { Fifo, Folder, DeviceNode };

struct UnusableFile
{
    const char *name;
    // Relative to the board folder, or an absolute board path.
    const char *file;
    // A readout that makes the display open the file ("" for none).
    const char *readout;
    const char *logLine;
    // The records go to internal.log when the event log itself is the file.
    bool eventLogItself = false;
    // A warning at critical level is what makes the display open the file.
    bool lowVoltage = false;
};

struct Case
{
    UnusableFile file;
    Kind kind;
};

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Fifo: return "Fifo";
    case Kind::Folder: return "Folder";
    case Kind::DeviceNode: return "DeviceNode";
    }
    return "";
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.file.name << '_' << kindName(c.kind);
}

const UnusableFile kFiles[] = {
    {"ConfigJson", "config.json", "", "config.json cannot be used"},
    {"ConfigIni", "config.ini", "", "config.ini cannot be used"},
    {"Headings", "headings.json", "", "headings.json cannot be used"},
    {"Database", "database.json", "", "database.json cannot be used"},
    {"Formats", "user_channel_formats.json", "", "user_channel_formats.json cannot be used"},
    {"Override", "user_channel_override.json", "", "user_channel_override.json cannot be used"},
    {"Serial", "serial", "", "Couldn't open serial number file."},
    {"Runtime", "runtime", "runtime", "Failed to open file: \"runtime\""},
    {"FirmwareImage", "main.hex", "", "main.hex cannot be used"},
    {"CriticalLog", "critical.log", "voltage", "critical.log cannot be used", false, true},
    {"EventLog", "www/logs/event_logs/temp.log", "", "temp.log cannot be used", true},
    {"VoltageSensor", "/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "voltage", "in_voltage0_raw cannot be used"},
    {"CpuTemperature", "/sys/class/hwmon/hwmon0/temp1_input", "cputemperature", "temp1_input cannot be used"},
    {"BoardModel", "/proc/device-tree/model", "", "Failed to read hardware version"},
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const UnusableFile &file : kFiles)
        for (const Kind kind : {Kind::Fifo, Kind::Folder, Kind::DeviceNode})
            all.push_back({file, kind});
    return all;
}

class Unusable : public BusDisplayTest, public ::testing::WithParamInterface<Case>
{
public:
    // Puts `kind` where the file was; a device node is /dev/zero's, reached through a link where
    // this user may not make one.
    void plant(const QString &path, Kind kind)
    {
        QFile::remove(path);
        QDir(path).removeRecursively();
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray name = QFile::encodeName(path);
        switch (kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(name.constData(), 0666), 0); break;
        case Kind::Folder: ASSERT_TRUE(QDir().mkpath(path)); break;
        case Kind::DeviceNode:
            if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
                ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        }
    }

    QByteArray log() const
    {
        return GetParam().file.eventLogItself ? root.readFile("/opt/VYR/internal.log") : eventLog();
    }
};

TEST_P(Unusable, IsRefusedAndTheDisplayRunsAndEnds)
{
    const UnusableFile &c = GetParam().file;
    const QString file = QString::fromLatin1(c.file);
    if (c.lowVoltage)
        root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "100\n");
    plant(file.startsWith('/') ? root.path(file) : root.path("/opt/VYR/" + file), GetParam().kind);

    start();
    const QString lock = serialLock();
    EXPECT_TRUE(QFileInfo::exists(lock)) << "no serial lock file while the display runs";
    EXPECT_EQ(get("/?version=1").trimmed().right(4), QByteArray("1.21"));
    if (*c.readout)
        EXPECT_TRUE(get(QStringLiteral("/?fieldjson={\"%1\":{}}").arg(QLatin1String(c.readout))).contains("\"da\""));
    EXPECT_TRUE(waitUntil([&] { return log().contains(c.logLine); }, 30000)) << log().right(3000).constData();

    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Display, Unusable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.file.name) + "_" + kindName(info.param.kind);
                         });

// A link out of the board folder in the event log's way: the records stay in the board folder and
// nothing elsewhere is cut, written or made.
struct LinkedOut : NamedCase<LinkedOut>
{
    const char *link; // board path of the link
    bool toFolder;
};

class LinkOut : public BusDisplayTest, public ::testing::WithParamInterface<LinkedOut>
{
};

TEST_P(LinkOut, IsNotFollowedAndTheDisplayRunsAndEnds)
{
    const LinkedOut c = GetParam();
    QTemporaryDir outside;
    const QString file = outside.filePath(QStringLiteral("kept"));
    {
        // Over the size at which a log is cut.
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        ASSERT_TRUE(kept.resize(11000000));
    }
    const QDateTime modified = QFileInfo(file).lastModified();
    const QString link = root.path(QString::fromLatin1(c.link));
    QDir(link).removeRecursively();
    ASSERT_TRUE(QFile::link(c.toFolder ? outside.path() : file, link));
    // A critical message at start: critical.log is written too.
    root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "100\n");

    start();
    const QString lock = serialLock();
    EXPECT_EQ(get("/?version=1").trimmed().right(4), QByteArray("1.21"));
    EXPECT_TRUE(get("/?fieldjson={\"voltage\":{}}").contains("\"da\""));
    EXPECT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/internal.log").contains("Low voltage warning")
                                             || eventLog().contains("Low voltage warning"); }, 30000));

    signal(SIGTERM);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(display.process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {"kept"});
    EXPECT_EQ(QFileInfo(file).size(), 11000000);
    EXPECT_EQ(QFileInfo(file).lastModified(), modified);
}

INSTANTIATE_TEST_SUITE_P(Display, LinkOut,
                         ::testing::Values(LinkedOut{"EventLog", "/opt/VYR/www/logs/event_logs/temp.log", false},
                                           LinkedOut{"LogsFolder", "/opt/VYR/www/logs", true},
                                           LinkedOut{"EventLogFolder", "/opt/VYR/www/logs/event_logs", true},
                                           LinkedOut{"CriticalLog", "/opt/VYR/critical.log", false}),
                         LinkedOut::testName);

} // namespace
