// The display's own pages under Xvfb: the built display with the fake microcontroller on its
// serial line, sensor files in the board's file system and a peer on the virtual bus. The keys
// open "Statistics", "About Device" and the hidden service page; "Force Bootload" runs the
// firmware update against the fake, "Test Page" shows the test page. A picture of every step is
// saved in the build tree (ui-shots/device-*.png) to be looked at.
#include "BusPeer.h"
#include "FakeBin.h"
#include "FakeMicrocontroller.h"
#include "TempSysroot.h"
#include "VirtualPeer.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int cPage = 1;
constexpr int cDown = 4;
constexpr int cMenu = 8;

// An Intel HEX image the fake's version (1.23) already runs, so start-up leaves it alone.
const QByteArray cImage = "; LGT dsPIC 1.23\r\n:0400000001020304F2\r\n:00000001FF\r\n";

class DevicePagesUi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        root.writeFile("/opt/VYR/serial", "KOVYR000077");
        bin.addBootEnvironmentTools();
        root.addCanBufferCommands();
        root.writeFile("/opt/VYR/main.hex", cImage);
        root.writeFile("/opt/VYR/runtime", "1501");
        voltage("1328\n"); // 12.3 V
        root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage1_raw", "10\n");
        root.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "45600\n");
        root.writeFile("/sys/class/hwmon/hwmon1/temp1_input", "40000\n");
        QDir().mkpath(VYR_SHOTS_DIR);
    }

    void TearDown() override
    {
        if (display.state() != QProcess::NotRunning) {
            display.terminate();
            if (!display.waitForFinished(5000))
                display.kill();
            display.waitForFinished(2000);
        }
        peer.reset();
        fake.reset();
    }

    void voltage(const QByteArray &raw) { root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", raw); }

    void start()
    {
        fake = std::make_unique<FakeMicrocontroller>(QStringList{"--heartbeat", "0"});
        ASSERT_TRUE(fake->ready());
        const QString interfaceName = BusPeer::interfaceFor(BusPeer::freePort());
        peer = std::make_unique<VirtualPeer>(interfaceName);
        ASSERT_TRUE(peer->connected());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VYR_CAN_PLUGIN", "virtualcan");
        env.insert("VYR_CAN_INTERFACE", interfaceName);
        env.insert("XDG_RUNTIME_DIR", root.path("/tmp"));
        display.setProcessEnvironment(env);
        display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        display.start(VYR_BINARY, {"-platform", "xcb"});
        ASSERT_TRUE(display.waitForStarted(5000));
        ASSERT_TRUE(fake->waitForReceived("KF\n", 30000));
        ASSERT_TRUE(peer->waitForDisplay(15000));
    }

    void press(int keyMask, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            fake->command(QByteArray("press ") + QByteArray::number(keyMask) + " 100");
            ASSERT_TRUE(fake->sync());
        }
    }

    QImage shot(const QString &name)
    {
        QTest::qWait(700);
        const QString file = QStringLiteral(VYR_SHOTS_DIR "/device-") + name + QStringLiteral(".png");
        QProcess grab;
        grab.start(VYR_GRAB, {file, "-platform", "xcb"});
        EXPECT_TRUE(grab.waitForFinished(10000));
        EXPECT_EQ(grab.exitCode(), 0) << name.toStdString();
        return QImage(file);
    }

    TempSysroot root;
    FakeBin bin;
    std::unique_ptr<FakeMicrocontroller> fake;
    std::unique_ptr<VirtualPeer> peer;
    QProcess display;
};

TEST_F(DevicePagesUi, StatisticsAboutAndTheServicePage)
{
    start();
    const QImage page = shot("0-page");
    ASSERT_FALSE(page.isNull());

    // "Main Menu" > "This Display" > "Statistics".
    press(cMenu);
    press(cDown, 3);
    press(cMenu);
    press(cDown, 4);
    press(cMenu);
    const QImage statistics = shot("1-statistics");
    EXPECT_NE(statistics, page);

    // The lines follow the files at the next refresh.
    voltage("1100\n"); // 10.2 V
    QTest::qWait(600);
    EXPECT_NE(shot("2-statistics-later"), statistics);

    // "About Device", then four rows down to the hidden page.
    press(cPage);
    press(cDown);
    press(cMenu);
    const QImage about = shot("3-about");
    EXPECT_NE(about, statistics);
    press(cDown, 4);
    press(cMenu);
    const QImage hidden = shot("4-hidden-menu");
    EXPECT_NE(hidden, about);

    // "Force Bootload": the link's firmware update against the fake's boot loader.
    const qsizetype before = fake->received().size();
    press(cDown, 2);
    press(cMenu);
    ASSERT_TRUE(fake->waitForReceived("BOOT\n", 30000, before));
    EXPECT_TRUE(fake->waitForReceived(":0400000001020304F2\r", 30000, before));
    // The update holds the display until the last record is taken and the fake has restarted.
    ASSERT_TRUE(fake->waitForReceived(":00000001FF\r", 30000, before));
    QTest::qWait(1500);
    const QImage updated = shot("5-after-bootload");
    // The release of Menu came while the update had the line: report no key, as the keypad would
    // once it is let go.
    fake->command("key 0");
    ASSERT_TRUE(fake->sync());

    // "Test Page" leaves the menu for the test page.
    press(cDown);
    press(cMenu);
    const QImage testPage = shot("6-test-page");
    EXPECT_NE(testPage, updated);
    EXPECT_NE(testPage, page);
}

} // namespace
