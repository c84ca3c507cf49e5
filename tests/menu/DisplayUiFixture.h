#pragma once

// The built display under Xvfb on a fresh board: the fake microcontroller on its serial line and
// a healthy set of sensor files, keys pressed through the fake, and pictures of the screen saved
// in the build tree (ui-shots/) to be looked at. A test opens its peer on the virtual bus first
// (it hosts the bus), then starts the display on that interface.

#include "FakeBin.h"
#include "LiveDisplay.h"
#include "TempSysroot.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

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

    // The fake microcontroller, then the display on the bus; returns once the stored
    // configuration has reached the keypad.
    void startDisplay(const QString &interfaceName, const QStringList &fakeArguments = {"--heartbeat", "0"})
    {
        QProcessEnvironment env;
        env.insert("VYR_CAN_PLUGIN", "virtualcan");
        env.insert("VYR_CAN_INTERFACE", interfaceName);
        env.insert("VYR_HTTP_PORT", QString::number(httpPort));
        env.insert("XDG_RUNTIME_DIR", root.path("/tmp"));
        display.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ASSERT_TRUE(display.start(VYR_BINARY, {"-platform", "xcb"}, env, fakeArguments));
        fake = display.fake.get();
        ASSERT_TRUE(fake->waitForReceived("KF\n", 30000));
    }

    void press(int keyMask, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(display.press(keyMask));
    }

    // Saves the screen as ui-shots/<name>.png after the display has drawn.
    QImage shot(const QString &name)
    {
        QTest::qWait(700);
        const QString file = QStringLiteral(VYR_SHOTS_DIR "/") + name + QStringLiteral(".png");
        EXPECT_TRUE(LiveDisplay::grabScreen(VYR_GRAB, file)) << name.toStdString();
        return QImage(file);
    }

    TempSysroot root;
    FakeBin bin;
    LiveDisplay display;
    FakeMicrocontroller *fake = nullptr;
    // The control server's, beside other displays of parallel tests.
    const int httpPort = freePort();
};
