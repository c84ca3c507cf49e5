// The hardware services as start-up creates and wires them, in one process, with the fake
// microcontroller on the serial line.
#include "Services.h"

#include "Backend.h"
#include "ButtonReader.h"
#include "Canbus.h"
#include "DataStore.h"
#include "Database.h"
#include "EventLoop.h"
#include "FakeBin.h"
#include "FakeMicrocontroller.h"
#include "Keypad.h"
#include "GPIOWriter.h"
#include "LogCapture.h"
#include "Logger.h"
#include "PICCommunication.h"
#include "Statistics.h"
#include "TempSysroot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace {

// Builds the services through createServices() in one process and checks the paths between them.
// Key reports from the fake microcontroller pass through the serial link and the button reader to
// the backend and the data store, and settings travel back out as serial commands. SetUp() puts
// the scripts, the work directory and the plugin variable in place before start() creates the
// services. The tests then compare the bytes the fake received, or wait in the event loop for
// signals and log lines.
class HardwareWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(root.workDir());
        bin.addScript("fw_setenv", "exit 0");
        bin.addScript("fw_printenv", "exit 0");
        for (const char *cmd : {"/sbin/sysctl", "/sbin/ip"}) {
            root.writeFile(cmd, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(root.path(cmd), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("VYR_CAN_PLUGIN", "no-such-plugin");
    }

    void TearDown() override
    {
        // The order matters: the services stop first, while the stores they use and the fake at
        // the other end of the serial line still exist. g_pDataStore is cleared before the data
        // store is deleted, so that it is not left dangling.
        stopServices(services);
        g_pDataStore = nullptr;
        delete services.dataStore;
        delete services.database;
        fake.reset();
        qunsetenv("VYR_CAN_PLUGIN");
        // Leaves the temporary root before that member is destroyed, which happens after
        // TearDown().
        QDir::setCurrent(m_previousDir);
    }

    void start(bool withMicrocontroller = true)
    {
        if (withMicrocontroller) {
            // Heartbeat 0 keeps the fake from sending heartbeats, whose "WD" answers would disturb
            // the exact byte comparisons.
            fake = std::make_unique<FakeMicrocontroller>(QStringList{"--heartbeat", "0"});
            ASSERT_TRUE(fake->ready());
        }
        context.backend = &backend;
        context.serial = QStringLiteral("KOVYR000042");
        services = createServices(context);
    }

    // Finds a service's timer by its object name, so that a test can shorten a wait instead of
    // sitting through it. The result is null when the owner has no such child.
    template <typename T>
    QTimer *timer(T *owner, const char *name) const
    {
        return owner->template findChild<QTimer *>(name);
    }

    TempSysroot root;
    FakeBin bin;
    LogCapture log;
    Backend backend;
    Startup::Context context;
    Services services;
    std::unique_ptr<FakeMicrocontroller> fake;

private:
    QString m_previousDir;
};

TEST_F(HardwareWiringTest, LinkStartsAndTakesTheStoredConfiguration)
{
    start();
    ASSERT_NE(services.pic, nullptr);
    EXPECT_EQ(services.pic->parent(), QCoreApplication::instance());
    EXPECT_EQ(services.statistics->parent(), QCoreApplication::instance());
    EXPECT_EQ(services.buttonReader->parent(), QCoreApplication::instance());
    EXPECT_EQ(services.gpioWriter->parent(), QCoreApplication::instance());

    // Start, then the built-in document's key sensitivity, backlight and keypad lighting.
    ASSERT_TRUE(fake->waitForReceived("KF\n"));
    // The part up to R is the link's own start. S4, L2500 (the duty for 100 %) and K0 with KF are
    // the stored settings. KF comes last, so waiting for it means the whole start-up sequence has
    // arrived.
    EXPECT_EQ(fake->received(), QByteArray("\nS3\n\nV\nO\nR\nS4\nL2500\nK0\nKF\n"));
    EXPECT_TRUE(log.contains("Lighting set to 100 % by \"Reload\""));
    EXPECT_TRUE(waitUntil([&] { return services.dataStore->getPICMainVersion() == "1.23\r"; }, 30000));
    fake->command("send BV0.42\\r\\n");
    EXPECT_TRUE(waitUntil([&] { return services.dataStore->getPICBootVersion() == "0.42\r"; }, 30000));

    // The test page asks for the link's traffic and its offset report.
    QSignalSpy page(&backend, &Backend::testPageText);
    emit backend.RequestTestPageText();
    // Counted without waiting: the request is answered inside the emit itself.
    ASSERT_EQ(page.count(), 1);
    EXPECT_EQ(page.at(0).at(0).toString(), services.pic->getLogText());
    EXPECT_TRUE(page.at(0).at(0).toString().startsWith("[TX] S3\n"));
    EXPECT_EQ(page.at(0).at(1).toString(), "OFFSET 0.0 0.0");

    // The run-time counter runs.
    EXPECT_EQ(QCoreApplication::instance()->findChildren<QTimer *>("upTime").size(), 1);
}

TEST_F(HardwareWiringTest, StoreSettingsReachTheMicrocontroller)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("KF\n"));
    DataStore *store = services.dataStore;
    // Marks the end of the start-up traffic; the waits below look only at bytes after it.
    qsizetype from = fake->received().size();

    // A backlight level set on the CAN thread arrives queued on the GUI thread.
    const QString line = QString("Lighting set to %1 % by \"CAN\"").arg(store->GetLightingPercent(1));
    // join() guarantees that the store's call has finished. The GUI thread has not run its event
    // loop since, so the log line must still be absent; waitUntil() then lets the queued call
    // through.
    std::thread([store] { store->SetLightingLevel(1, "CAN"); }).join();
    EXPECT_FALSE(log.contains(line));
    EXPECT_TRUE(waitUntil([&] { return log.contains(line); }, 30000));
    ASSERT_TRUE(fake->waitForReceived("K1\nKW\n", 3000, from));

    from = fake->received().size();
    store->SetKeySensitivty(2);
    store->toggleSplash(true);
    store->toggleSplash(false);
    emit store->resetPIC();
    ASSERT_TRUE(fake->waitForReceived("RPIC\n", 3000, from));
    // Only the order is fixed here: the sensitivity command leads, and RPIC comes somewhere after
    // it.
    EXPECT_TRUE(fake->received().mid(from).startsWith("S2\n"));
}

TEST_F(HardwareWiringTest, KeysDriveTheDisplay)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("KF\n"));
    DataStore *store = services.dataStore;
    QSignalSpy presses(&backend, &Backend::buttonPress);

    // Lighting key pressed and released: the next level, 4, on the backlight and keypad.
    qsizetype from = fake->received().size();
    // Key reports are bit masks: 16 is bit 4, and buttonPress carries that bit number, 4. Mask 0
    // releases the key.
    fake->command("key 16");
    fake->command("wait 50");
    fake->command("key 0");
    ASSERT_TRUE(fake->waitForReceived("KW\n", 3000, from));
    // L0693 is the duty for 70 %; display level 4 goes to the keypad as K3.
    EXPECT_EQ(fake->received().mid(from), QByteArray("L0693\nK3\nKW\n"));
    EXPECT_EQ(store->GetLightingLevel(), 4);
    ASSERT_EQ(presses.count(), 1);
    EXPECT_EQ(presses.at(0).at(0).toInt(), 4);

    // The Lighting key held (its 2 s shortened) turns the screensaver on; the next key wakes the display.
    QSignalSpy splash(&backend, &Backend::toggleSplash);
    fake->command("key 16");
    // The press itself starts this timer, so it can be shortened only once it is running; an
    // earlier start(10) would be overridden when the report arrives.
    ASSERT_TRUE(waitUntil([&] { return timer(services.buttonReader, "longPressTimer4")->isActive(); }, 30000));
    timer(services.buttonReader, "longPressTimer4")->start(10);
    ASSERT_TRUE(waitUntil([&] { return splash.count() == 1; }, 30000));
    EXPECT_TRUE(splash.at(0).at(0).toBool());
    EXPECT_TRUE(store->IsScreensaverActive());
    fake->command("key 0");
    fake->command("key 8");
    ASSERT_TRUE(waitUntil([&] { return splash.count() == 2; }, 30000));
    EXPECT_FALSE(splash.at(1).at(0).toBool());
    fake->command("key 0");
    EXPECT_TRUE(fake->sync());

    // The lock chord, then the keyboard-reset hold (shortened).
    timer(services.buttonReader, "holdTimer")->setInterval(300);
    from = fake->received().size();
    // Mask 6 is bits 1 and 2, two keys down together. They stay down until RKBD arrives, so one
    // hold gives both the lock and the keyboard reset.
    fake->command("key 6");
    ASSERT_TRUE(fake->waitForReceived("RKBD\n", 3000, from));
    EXPECT_TRUE(backend.keylock);
    EXPECT_TRUE(store->IsKeypadLock());
    fake->command("key 0");
    EXPECT_TRUE(fake->sync());
}

TEST_F(HardwareWiringTest, KeyReportsWalkTheMenus)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("KF\n"));
    QString title;
    QStringList entries;
    QObject::connect(&backend, &Backend::menuModelEmitted, &backend, [&](const QString &t, const QStringList &list) {
        title = t;
        entries = list;
    });
    const auto press = [&](int mask) {
        fake->command(QByteArray("press ") + QByteArray::number(mask) + " 50");
        ASSERT_TRUE(fake->sync());
    };

    press(Keypad::cMenu);
    ASSERT_TRUE(waitUntil([&] { return title == "Main Menu"; }, 30000));
    EXPECT_EQ(entries, (QStringList{"MOB", "Timer", "Page", "This Display", "Event Logs", "System"}));
    EXPECT_EQ(backend.state, Backend::MENU);

    // Three steps down from MOB at index 0 lead to "This Display" at index 3.
    for (int i = 0; i < 3; ++i)
        press(Keypad::cDown);
    ASSERT_TRUE(waitUntil([&] { return backend.menuIndex == 3; }, 30000));
    press(Keypad::cMenu);
    ASSERT_TRUE(waitUntil([&] { return title == "This Display"; }, 30000));
    EXPECT_EQ(entries.first(), "Lighting");

    press(Keypad::cPage);
    ASSERT_TRUE(waitUntil([&] { return title == "Main Menu"; }, 30000));
    // Going back restores the entry the submenu was opened from, not the top of the list.
    EXPECT_EQ(backend.menuIndex, 3);
    EXPECT_EQ(backend.state, Backend::MENU);
}

TEST_F(HardwareWiringTest, SensorsPollAndWarnIntoTheCriticalLog)
{
    root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "975\n");
    // Linux reports this in thousandths of a degree, so 45000 is 45 °C; the test expects no
    // temperature warning for it.
    root.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "45000\n");
    Logger::resetForTests();
    // Takes over from the captured log so that messages reach the log files read below; the
    // previous handler has to be put back before the test ends.
    const QtMessageHandler previous = qInstallMessageHandler(VYRInternalLog);
    const QString savedInterface = Statistics::wifiInterface;
    // The loopback interface stands in for a wireless one, so the result does not depend on the
    // machine having Wi-Fi.
    Statistics::wifiInterface = "lo";
    start(false);
    QSignalSpy wifi(&backend, &Backend::wifiEmitted);
    timer(services.statistics, "pollTimer")->start(20);
    // The result is kept rather than asserted here, because a fatal failure would skip restoring
    // the handler and the interface name.
    const bool warned = waitUntil(
        [&] { return root.readFile("/opt/VYR/critical.log").contains("Low voltage warning") && backend.wifi; }, 30000);
    qInstallMessageHandler(previous);
    Statistics::wifiInterface = savedInterface;
    Logger::resetForTests();
    EXPECT_TRUE(warned);
    EXPECT_GE(wifi.count(), 1);
    const QByteArray events = root.readFile("/opt/VYR/www/logs/event_logs/temp.log");
    EXPECT_TRUE(events.contains("Failed to open I2C device:"));
    EXPECT_FALSE(events.contains("High cpu temperature warning"));
}

} // namespace
