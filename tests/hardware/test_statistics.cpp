// Board sensors, their warnings, the Wi-Fi state and the run-time counter.
#include "EventLoop.h"
#include "FakeI2c.h"
#include "LogCapture.h"
#include "NamedCase.h"
#include "Statistics.h"
#include "StorageFault.h"
#include "TempSysroot.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString cCpu = "/sys/class/hwmon/hwmon0/temp1_input";
const QString cPmic = "/sys/class/hwmon/hwmon1/temp1_input";
const QString cVoltage = "/sys/bus/iio/devices/iio:device0/in_voltage0_raw";
const QString cStrap = "/sys/bus/iio/devices/iio:device0/in_voltage1_raw";

// The sensor's answer as a raw measurement, without the bus.
class RawStatistics : public Statistics
{
public:
    // Replaces the one call that touches the bus, so a test can feed any word into the unchanged
    // conversions. The upper 16 bits carry humidity and the lower 16 bits temperature.
    quint32 readI2C() override { return raw; }
    quint32 raw = 0;
};

class StatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process, so the old one is kept for TearDown.
        // It is read before the move into the temporary tree.
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(root.workDir());
    }
    // Runs before the fixture's members are destroyed, so the process leaves the work directory
    // while root still exists.
    void TearDown() override { QDir::setCurrent(m_previousDir); }

    TempSysroot root;
    LogCapture log;

private:
    QString m_previousDir;
};

TEST(StatisticsMeasurement, AssemblesHumidityAboveTemperature)
{
    // Bytes 0 and 1 (6A 5B) become the low half, bytes 3 and 4 (C3 D4) the high half, and bytes 2
    // and 5 are left out of the result. Five bytes still hold all four that are used, yet an
    // answer shorter than six gives 0.
    const QByteArray answer = QByteArray::fromHex("6A5B00C3D4FF");
    EXPECT_EQ(Statistics::assembleMeasurement(answer), 0xC3D46A5Bu);
    EXPECT_EQ(Statistics::assembleMeasurement(answer.left(5)), 0u);
}

TEST_F(StatisticsTest, MeasurementOverTheBus)
{
    // While this object stands in for the bus, no device file is needed. It records the path,
    // address, command byte and number of closes, which are checked after the read.
    FakeI2c bus;
    bus.answer = QByteArray::fromHex("80001199994D");
    Statistics statistics;
    EXPECT_EQ(statistics.readI2C(), 0x99998000u);
    EXPECT_EQ(bus.openedPath, "/dev/i2c-1");
    EXPECT_EQ(bus.address, 0x44);
    EXPECT_EQ(bus.written, QByteArray::fromHex("FD"));
    // One close for the one open: a read must not leave its descriptor behind.
    EXPECT_EQ(bus.closes, 1);
    EXPECT_TRUE(log.messages().isEmpty());
}

struct BusFailure
{
    const char *step;
    const char *warning;
};

TEST_F(StatisticsTest, EachFailingBusStepIsReportedOnceAndGivesNothing)
{
    // Each entry makes one step fail after the open has succeeded. The warning names the step and
    // carries the system's error text.
    const QList<BusFailure> failures{{"address", "Failed to set I2C address: Remote I/O error"},
                                     {"write", "Failed to write I2C command: Remote I/O error"},
                                     {"read", "Failed to read I2C response: Remote I/O error"}};
    for (const BusFailure &f : failures) {
        FakeI2c bus;
        bus.answer = QByteArray::fromHex("80001199994D");
        bus.failAt = f.step;
        // The log outlives each pass of the loop, so it is emptied to keep the exact comparison
        // below to this step's warning.
        log.clear();
        Statistics statistics;
        EXPECT_EQ(statistics.readI2C(), 0u) << f.step;
        EXPECT_EQ(log.messages(QtWarningMsg), QStringList{f.warning}) << f.step;
        // The descriptor has to be closed on the failing paths too, not just after a good read.
        EXPECT_EQ(bus.closes, 1) << f.step;
    }
    // Here no step fails, but two bytes arrive where six are needed. That counts as a failed read:
    // the result is 0, with one warning. Just the start of the warning is matched, so the error
    // text after it is left open.
    FakeI2c shortAnswer;
    shortAnswer.answer = QByteArray::fromHex("8000");
    log.clear();
    Statistics statistics;
    EXPECT_EQ(statistics.readI2C(), 0u);
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Failed to read I2C response:").size(), 1);
}

TEST_F(StatisticsTest, DeviceThatThisMachineCannotSimulateIsNotWarnedOf)
{
    // Lists one device path per line. The read still gives 0 for a listed device, but the failure
    // stays out of the warnings.
    root.writeFile("/etc/vyr-not-simulated", "/dev/gpiochip0\n/dev/i2c-1\n");
    Statistics statistics;
    EXPECT_EQ(statistics.readI2C(), 0u);
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty()) << log.messages(QtWarningMsg).join('\n').toStdString();
}

TEST_F(StatisticsTest, DeviceThatIsMissingOrNoBusOnThisMachine)
{
    // No FakeI2c exists in this test, so the read goes to the temporary tree, which has no
    // /dev/i2c-1 yet.
    Statistics statistics;
    EXPECT_EQ(statistics.readI2C(), 0u);
    EXPECT_EQ(log.messages(QtWarningMsg), QStringList{"Failed to open I2C device: No such file or directory"});
    // A plain empty file can be opened but refuses the bus ioctl, so the failure moves from the
    // open to the address step.
    root.writeFile("/dev/i2c-1", "");
    log.clear();
    EXPECT_EQ(statistics.readI2C(), 0u);
    EXPECT_EQ(log.messages(QtWarningMsg), QStringList{"Failed to set I2C address: Inappropriate ioctl for device"});
    // Failed measurements read as the fallbacks, without sensor warnings.
    log.clear();
    // A failed read gives the word 0. Humidity would then be 0 * 125 / 65535 - 6 = -6 and is
    // raised to 0, while temperature is 0 * 175 / 65535 - 45 = -45. Neither passes a limit, so
    // nothing critical may be logged.
    EXPECT_EQ(statistics.getHumidity(), 0.0);
    EXPECT_EQ(statistics.getInternalTemperature(), -45.0);
    EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty());
}

// One reading with everything it may set off. The raw word matters to the two I2C getters and the
// file to the three sysfs getters; a case leaves the other at 0 or null.
struct Reading : NamedCase<Reading>
{
    const char *getter;   // "humidity", "internal", "cpu", "pmic", "voltage"
    quint32 raw;          // I2C readings
    QByteArray file;      // sysfs readings; null for a missing file
    double value;
    const char *critical; // the critical line, or ""
    const char *signal;   // "humidity", "temperature", "voltage" or ""
};

class SensorReadings : public StatisticsTest, public ::testing::WithParamInterface<Reading>
{
};

TEST_P(SensorReadings, ConvertAndWarnPastTheirLimits)
{
    const Reading &r = GetParam();
    const QString getter = r.getter;
    // Null and empty differ here: a null array writes no file, while "" creates an empty one.
    // CpuFileMissing and PmicFileEmpty rely on this.
    if (!r.file.isNull())
        root.writeFile(getter == "cpu" ? cCpu : getter == "pmic" ? cPmic : cVoltage, r.file);
    RawStatistics statistics;
    statistics.raw = r.raw;
    // The spies must be attached before the getter runs, because the warnings are emitted during
    // the read itself.
    QSignalSpy humidity(&statistics, &Statistics::highHumidityWarning);
    QSignalSpy temperature(&statistics, &Statistics::highTemperatureWarning);
    QSignalSpy voltage(&statistics, &Statistics::lowVoltageWarning);

    double value = 0;
    if (getter == "humidity")
        value = statistics.getHumidity();
    else if (getter == "internal")
        value = statistics.getInternalTemperature();
    else if (getter == "cpu")
        value = statistics.getCPUTemperature();
    else if (getter == "pmic")
        value = statistics.getPMICTemperature();
    else
        value = statistics.getVoltage();

    EXPECT_NEAR(value, r.value, 1e-9);
    const QStringList critical = log.messages(QtCriticalMsg);
    // Comparing the whole list also catches a second critical line or one from another sensor.
    EXPECT_EQ(critical, QString(r.critical).isEmpty() ? QStringList() : QStringList{r.critical});
    EXPECT_EQ(humidity.count(), QString(r.signal) == "humidity" ? 1 : 0);
    EXPECT_EQ(temperature.count(), QString(r.signal) == "temperature" ? 1 : 0);
    EXPECT_EQ(voltage.count(), QString(r.signal) == "voltage" ? 1 : 0);
    // A missing or unreadable sysfs file must fall back to 0 without a warning, unlike a failed
    // bus step.
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());
}

// The cases sit on both sides of each limit. Humidity 39845 gives 69.9995 and stays quiet, 39846
// gives 70.0014 and warns; 65535 gives 119 and is capped to 100. CPU files hold thousandths of a
// degree, so 104000 is exactly 104 and does not warn, while 104001 does. Voltage 976 gives 9.0092;
// 975 gives 8.99999999925, just under 9, and warns. A missing voltage file reads 0 and so warns as
// well, whereas a missing CPU file reads a harmless 0 degrees.
INSTANTIATE_TEST_SUITE_P(
    Board, SensorReadings,
    ::testing::Values(
        Reading {"HumidityAboveTheScaleIsCappedAndWarns",
                 "humidity",
                 0xFFFF0000u,
                 {},
                 100,
                 "High humidity warning",
                 "humidity"},
        Reading {"HumidityZeroWord", "humidity", 0x0000FFFFu, {}, 0, "", ""},
        Reading {"HumidityJustAtSeventy", "humidity", 39845u << 16, {}, 39845 * 125.0 / 65535 - 6, "", ""},
        Reading {"HumidityJustAboveSeventy",
                 "humidity",
                 39846u << 16,
                 {},
                 39846 * 125.0 / 65535 - 6,
                 "High humidity warning",
                 "humidity"},
        Reading {"InternalTemperatureTop",
                 "internal",
                 0x0000FFFFu,
                 {},
                 130,
                 "High internal temperature warning",
                 "temperature"},
        Reading {"InternalTemperatureMiddle", "internal", 0xFFFF8000u, {}, 0x8000 * 175.0 / 65535 - 45, "", ""},
        Reading {"CpuAtItsLimit", "cpu", 0, "104000\n", 104, "", ""},
        Reading {"CpuPastItsLimit", "cpu", 0, "104001\n", 104.001, "High cpu temperature warning", "temperature"},
        Reading {"CpuFileMissing", "cpu", 0, QByteArray(), 0, "", ""},
        Reading {"CpuFileNotANumber", "cpu", 0, "hot\n", 0, "", ""},
        Reading {"PmicPastItsLimitOnlyLogs", "pmic", 0, "100001", 100.001, "High PMIC temperature warning", ""},
        Reading {"PmicFileEmpty", "pmic", 0, "", 0, "", ""},
        Reading {"VoltageJustAboveNine", "voltage", 0, "976\n", 976 * 0.00923076923, "", ""},
        Reading {"VoltageJustBelowNine", "voltage", 0, "975\n", 975 * 0.00923076923, "Low voltage warning", "voltage"},
        Reading {"VoltageFileMissingReadsZeroAndWarns", "voltage", 0, QByteArray(), 0, "Low voltage warning",
                 "voltage"}),
    Reading::testName);

TEST_F(StatisticsTest, HardwareVersionFromItsStrap)
{
    // One instance serves all four checks, so the strap has to be read again on each call and not
    // remembered from the first. A missing file and one without a number both give the same
    // version as 20; 21 gives the exact text compared below.
    Statistics statistics;
    EXPECT_EQ(statistics.getHardwareVersion(), "1.00");
    root.writeFile(cStrap, "21\n");
    EXPECT_EQ(statistics.getHardwareVersion(), "Unkown");
    root.writeFile(cStrap, "20\n");
    EXPECT_EQ(statistics.getHardwareVersion(), "1.00");
    root.writeFile(cStrap, "strap\n");
    EXPECT_EQ(statistics.getHardwareVersion(), "1.00");
}

TEST_F(StatisticsTest, WarningsRepeatOnEveryRead)
{
    RawStatistics statistics;
    // Sets both halves to their maximum, so humidity is capped at 100 and lies past its limit on
    // each of the two reads. The second must warn again although nothing has changed since the
    // first.
    statistics.raw = 0xFFFFFFFFu;
    statistics.getHumidity();
    statistics.getHumidity();
    EXPECT_EQ(log.count("High humidity warning"), 2);
}

// Records the order in which the poll calls the getters.
class PollOrder : public Statistics
{
public:
    // The overrides replace the real readings, so no files, bus or warnings are involved. PMIC and
    // version are recorded too, so a poll that called them would show up in the list.
    double getHumidity() override { return note("humidity"); }
    double getInternalTemperature() override { return note("internal"); }
    double getCPUTemperature() override { return note("cpu"); }
    double getPMICTemperature() override { return note("pmic"); }
    double getVoltage() override { return note("voltage"); }
    QString getHardwareVersion() override { return QString::number(note("version")); }
    bool getWifiStatus() override { return note("wifi") > 0; }
    // Returns 1 so that one helper can serve getters of different types: a number, a text and,
    // through the comparison with 0, a true Wi-Fi state.
    double note(const QString &name)
    {
        calls << name;
        return 1;
    }
    QStringList calls;
};

TEST_F(StatisticsTest, PollReadsTheSensorsEveryTenSecondsInOrder)
{
    PollOrder statistics;
    auto *poll = statistics.findChild<QTimer *>("pollTimer");
    // An assertion that ends the test, because the pointer is used right below.
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(poll->interval(), 10000);
    EXPECT_TRUE(poll->isActive());
    EXPECT_FALSE(poll->isSingleShot());
    // The real interval has been checked above; 5 ms lets two full rounds pass quickly. Two rounds
    // show that the order repeats and where one ends.
    poll->start(5);
    ASSERT_TRUE(waitUntil([&] { return statistics.calls.size() >= 10; }, 30000));
    // More rounds may have run by the time the wait ends, so just the first ten calls are
    // compared. Each round has five: neither PMIC nor version is polled.
    EXPECT_EQ(statistics.calls.mid(0, 10),
              QStringList({"humidity", "internal", "cpu", "voltage", "wifi", "humidity", "internal", "cpu", "voltage",
                           "wifi"}));
}

TEST_F(StatisticsTest, WifiStateIsSentOnEveryCheck)
{
    Statistics statistics;
    QSignalSpy wifi(&statistics, &Statistics::wifiStatus);
    EXPECT_FALSE(statistics.getWifiStatus()) << "this machine has no wlp1s0";
    // The interface name is static and would carry over into later tests. The checks before it is
    // put back are EXPECTs, which do not leave the function, so the restore is reached even if one
    // fails.
    const QString saved = Statistics::wifiInterface;
    Statistics::wifiInterface = "lo"; // up, running, 127.0.0.1
    EXPECT_TRUE(statistics.getWifiStatus());
    EXPECT_TRUE(statistics.getWifiStatus());
    Statistics::wifiInterface = saved;
    // Must hold before the entries are indexed. The third signal repeats the second's value, so
    // the state is sent on each check and not just when it changes.
    ASSERT_EQ(wifi.count(), 3);
    EXPECT_EQ(wifi.at(0).at(0).toBool(), false);
    EXPECT_EQ(wifi.at(1).at(0).toBool(), true);
    EXPECT_EQ(wifi.at(2).at(0).toBool(), true);
}

TEST_F(StatisticsTest, RuntimeFileCounting)
{
    Statistics statistics;
    // Without a file the readout is 0, and asking for it logs a warning. Counting a minute,
    // further down, starts from the same missing file without one.
    EXPECT_EQ(statistics.getRuntime(), 0);
    EXPECT_EQ(
        log.messages(QtWarningMsg),
        QStringList {"Failed to open file: \"runtime\" | Error: \"missing\" | String: \"No such file or directory\""});

    log.clear();
    Statistics::UpdateRunningTime();
    // The minute is saved on another thread, so the file is compared only after this call, which
    // reports whether the count is on file.
    EXPECT_TRUE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "1");
    EXPECT_TRUE(log.messages().isEmpty()) << "counting reads the file silently";
    // Changing the file between two minutes shows that a minute is added to what is on file, 1439
    // + 1, and not to a number remembered from the save before.
    root.writeFile("/opt/VYR/runtime", "1439");
    Statistics::UpdateRunningTime();
    EXPECT_TRUE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "1440");
    EXPECT_EQ(statistics.getRuntime(), 1440);
    // Text that is no number counts as 0, so the next minute makes it 1.
    root.writeFile("/opt/VYR/runtime", "lots");
    Statistics::UpdateRunningTime();
    EXPECT_TRUE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "1");
}

// The minute is saved on a thread of its own. A save that fails (the board full), or a count that
// cannot be read just now, loses nothing: the minutes wait, the readouts count them, the failure is
// told once and the save is made again until it lands; a reset waits the same way. What is still
// not on file at the end is named.
TEST_F(StatisticsTest, MinutesThatCannotBeSavedWaitForTheirSave)
{
    root.writeFile("/opt/VYR/runtime", "100");
    Statistics statistics;
    // The fault stays in force until clear(), so the retries fail as well.
    Platform::StorageFault::inject(Platform::StorageFault::Step::Write, ENOSPC);
    for (int i = 0; i < 3; ++i)
        Statistics::UpdateRunningTime();
    EXPECT_FALSE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "100") << "the count on file stays whole";
    // The readout adds the waiting minutes to the file: 100 + 3.
    EXPECT_EQ(statistics.getRuntime(), 103);
    EXPECT_FALSE(Statistics::FlushRunningTime());
    // Two flushes and their retries give a single failure warning, while the summary of unsaved
    // minutes comes once for each flush.
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Could not save runtime: No space left on device").size(), 1);
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Could not save 3 minutes of runtime").size(), 2);
    Platform::StorageFault::clear();
    // No further minute is counted and no flush is called here: the save has to be repeated by
    // itself.
    EXPECT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/runtime") == "103"; }, 30000))
        << "saved again once the board has room";

    // Another program's lease on the file: its count cannot be read, and is not taken for 0.
    const int held = ::open(QFile::encodeName(root.path("/opt/VYR/runtime")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The kernel tells a lease holder of a conflicting open with SIGIO, whose default action ends
    // the process. It must be ignored before the lease is taken.
    const auto previous = std::signal(SIGIO, SIG_IGN);
    // A write lease conflicts with opens for reading too, so the count itself cannot be read while
    // it is held.
    ASSERT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0);
    Statistics::UpdateRunningTime();
    EXPECT_FALSE(Statistics::FlushRunningTime());
    ::fcntl(held, F_SETLEASE, F_UNLCK);
    ::close(held);
    // Put back only after the lease is gone, when no more lease signals can come.
    std::signal(SIGIO, previous);
    // 103 + 1. Had the unreadable count been taken for 0, the file would hold 1.
    EXPECT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/runtime") == "104"; }, 30000));

    // A reset while the board is full waits too; minutes after it count from 0.
    Platform::StorageFault::inject(Platform::StorageFault::Step::Rename, EIO);
    // The order matters: the reset drops the 104 still on file, and the minute after it is kept,
    // so the readout below is 0 + 1.
    Statistics::ResetRunningTime();
    Statistics::UpdateRunningTime();
    EXPECT_FALSE(Statistics::FlushRunningTime());
    EXPECT_EQ(statistics.getRuntime(), 1);
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Could not save the reset of runtime").size(), 1);
    Platform::StorageFault::clear();
    EXPECT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/runtime") == "1"; }, 30000));
    // The waiting minutes belong to no instance, so they would outlive this test. This confirms
    // that nothing is left for the next one.
    EXPECT_TRUE(Statistics::FlushRunningTime());
}

// A count put in place whose folder could not be flushed is on file, but may not survive a power
// cut: its minutes are not counted a second time, the retry flushes the folder alone, and until that
// holds the end says the count is not on file for sure.
TEST_F(StatisticsTest, ACountWhoseFolderCouldNotBeFlushedIsNeitherCountedTwiceNorTakenAsSaved)
{
    root.writeFile("/opt/VYR/runtime", "100");
    Statistics statistics;
    // Fails after the new file is already in its place, which is why the file reads 101 below
    // although both flushes return false.
    Platform::StorageFault::inject(Platform::StorageFault::Step::FolderSync, EIO);
    Statistics::UpdateRunningTime();
    EXPECT_FALSE(Statistics::FlushRunningTime());
    EXPECT_FALSE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "101") << "its minute is on file once";
    EXPECT_EQ(statistics.getRuntime(), 101);
    EXPECT_EQ(log.messages(QtWarningMsg)
                  .filter("Could not save runtime: its folder could not be flushed to storage (Input/output error)")
                  .size(),
              1);
    // Not on storage for sure: named at each end as the minute it is.
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Could not save 1 minute of runtime").size(), 2);
    Platform::StorageFault::clear();
    // With the fault gone this flush succeeds, and the file must still read 101: a retry that
    // added the minute again would make it 102.
    EXPECT_TRUE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "101");
    // An ordinary minute afterwards counts once, so no trace of the earlier failure is left in the
    // sum.
    Statistics::UpdateRunningTime();
    EXPECT_TRUE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "102");
}

TEST_F(StatisticsTest, OneRunTimeCounterPerProcess)
{
    // The second call must not add a timer, or each minute would be counted twice.
    Statistics::StartUpTimer();
    Statistics::StartUpTimer();
    // The timer is searched for under the application object, not under a Statistics instance, so
    // counting does not depend on one being alive.
    const QList<QTimer *> timers = QCoreApplication::instance()->findChildren<QTimer *>("upTime");
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers.first()->interval(), 60000);
    EXPECT_TRUE(timers.first()->isActive());
    EXPECT_FALSE(timers.first()->isSingleShot());
    // Sets off the timer's signal directly instead of waiting a minute, which also proves that it
    // is connected to the counting.
    QMetaObject::invokeMethod(timers.first(), "timeout");
    EXPECT_TRUE(Statistics::FlushRunningTime());
    EXPECT_EQ(root.readFile("/opt/VYR/runtime"), "1");
}

TEST_F(StatisticsTest, ShortLivedInstance)
{
    // Deleted before an event loop has run, while its poll timer is still armed. The test passes
    // if destruction at that moment does no harm.
    auto *statistics = new Statistics;
    EXPECT_EQ(statistics->getHardwareVersion(), "1.00");
    delete statistics;
}

} // namespace
