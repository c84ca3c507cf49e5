#pragma once

// The built display under Xvfb on a fresh board: the fake microcontroller on its serial line and
// a healthy set of sensor files, keys pressed through the fake, and pictures of the screen saved
// in the build tree (ui-shots/) to be looked at. A test opens its peer on the virtual bus first
// (it hosts the bus), then starts the display on that interface.

#include "ChildProcess.h"
#include "FakeBin.h"
#include "FakeMicrocontroller.h"
#include "TempSysroot.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class DisplayUiTest : public ::testing::Test
{
protected:
    static constexpr int cPage = 1;
    static constexpr int cUp = 2;
    static constexpr int cDown = 4;
    static constexpr int cMenu = 8;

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
        stopChild(display);
        fake.reset();
    }

    // The fake microcontroller, then the display on the bus; returns once the stored
    // configuration has reached the keypad.
    void startDisplay(const QString &interfaceName)
    {
        fake = std::make_unique<FakeMicrocontroller>(QStringList{"--heartbeat", "0"});
        ASSERT_TRUE(fake->ready());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VYR_CAN_PLUGIN", "virtualcan");
        env.insert("VYR_CAN_INTERFACE", interfaceName);
        env.insert("XDG_RUNTIME_DIR", root.path("/tmp"));
        display.setProcessEnvironment(env);
        display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        display.start(VYR_BINARY, {"-platform", "xcb"});
        ASSERT_TRUE(display.waitForStarted(5000));
        ASSERT_TRUE(fake->waitForReceived("KF\n", 30000));
    }

    void press(int keyMask, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            fake->command(QByteArray("press ") + QByteArray::number(keyMask) + " 100");
            ASSERT_TRUE(fake->sync());
        }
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

    TempSysroot root;
    FakeBin bin;
    std::unique_ptr<FakeMicrocontroller> fake;
    QProcess display;
};
