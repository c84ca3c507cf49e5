// The built display under Xvfb, with the fake microcontroller on its serial line and a peer on the
// virtual bus: the keys open the main menu, page, select a cell and open its menu, and a peer's
// MOB notification shows the MOB page. A picture of every step is saved in the build tree
// (ui-shots/) to be looked at.
#include "FakeBin.h"
#include "FakeMicrocontroller.h"
#include "TempSysroot.h"
#include "VirtualPeer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString cInterface = QStringLiteral("tcp://127.0.0.1:35797/can0");

class DisplayUi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        root.writeFile("/opt/VYR/serial", "KOVYR000042");
        bin.addBootEnvironmentTools();
        root.addCanBufferCommands();
        // A healthy board: no warning strip over the pictures.
        root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "1300\n");
        root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage1_raw", "10\n");
        root.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "45000\n");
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

    // The built-in document with the MOB page enabled.
    void writeConfig()
    {
        QFile resource(QStringLiteral(VYR_SOURCE_DIR "/resources/config/config.default.json"));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        QJsonObject config = QJsonDocument::fromJson(resource.readAll()).object();
        config["showmob"] = true;
        root.writeFile("/opt/VYR/config.json", QJsonDocument(config).toJson());
    }

    void start()
    {
        fake = std::make_unique<FakeMicrocontroller>(QStringList{"--heartbeat", "0"});
        ASSERT_TRUE(fake->ready());
        peer = std::make_unique<VirtualPeer>(cInterface);
        ASSERT_TRUE(peer->connected());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VYR_CAN_PLUGIN", "virtualcan");
        env.insert("VYR_CAN_INTERFACE", cInterface);
        env.insert("XDG_RUNTIME_DIR", root.path("/tmp"));
        display.setProcessEnvironment(env);
        display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        display.start(VYR_BINARY, {"-platform", "xcb"});
        ASSERT_TRUE(display.waitForStarted(5000));
        // The stored configuration reaches the keypad last.
        ASSERT_TRUE(fake->waitForReceived("KF\n", 30000));
        ASSERT_TRUE(peer->waitForDisplay(15000));
    }

    void press(int keyMask)
    {
        fake->command(QByteArray("press ") + QByteArray::number(keyMask) + " 100");
        ASSERT_TRUE(fake->sync());
    }

    // Saves the screen as ui-shots/<name>.png after the display has drawn.
    QImage shot(const QString &name)
    {
        QTest::qWait(700);
        const QString file = QStringLiteral(VYR_SHOTS_DIR "/") + name + QStringLiteral(".png");
        QProcess grab;
        grab.start(VYR_GRAB, {file, "-platform", "xcb"});
        EXPECT_TRUE(grab.waitForFinished(10000));
        EXPECT_EQ(grab.exitCode(), 0) << name.toStdString();
        return QImage(file);
    }

    QByteArray iniFile() const { return root.readFile("/opt/VYR/config.ini"); }

    TempSysroot root;
    FakeBin bin;
    std::unique_ptr<FakeMicrocontroller> fake;
    std::unique_ptr<VirtualPeer> peer;
    QProcess display;
};

constexpr int cPage = 1;
constexpr int cUp = 2;
constexpr int cMenu = 8;

TEST_F(DisplayUi, KeysMenusAndAPeersMobOnScreen)
{
    writeConfig();
    start();
    const QImage first = shot("ui-1-page0");
    ASSERT_FALSE(first.isNull());

    press(cMenu);
    const QImage menu = shot("ui-2-main-menu");
    EXPECT_NE(menu, first);
    press(cPage);
    EXPECT_NE(shot("ui-3-back"), menu);

    press(cPage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return iniFile().contains("Current%20Page=1"); }, 5000)) << iniFile().data();
    const QImage page1 = shot("ui-4-page1");
    EXPECT_NE(page1, first);

    press(cUp);
    const QImage selected = shot("ui-5-cell0-selected");
    EXPECT_NE(selected, page1);
    press(cMenu);
    const QImage cellMenu = shot("ui-6-cell-menu");
    EXPECT_NE(cellMenu, selected);

    // The peer's MOB notification leaves the menu for the MOB page.
    const auto frames = VirtualPeer::loadSections(QStringLiteral(VYR_SOURCE_DIR "/tests/menu/data/peer_frames.txt"));
    peer->send(frames.value("claim"));
    peer->send(frames.value("mob"));
    const QImage mob = shot("ui-7-mob-page");
    EXPECT_NE(mob, cellMenu);
    EXPECT_NE(mob, page1);
}

} // namespace
