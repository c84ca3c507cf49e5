// The first screens of the display's own start-up, in both mountings: the start-up view (the logo
// and the serial number on black, the number's edges smoothed in gray) is on the screen when the
// services start, that is before the first page, and the screensaver turned on once its logo,
// decoded after the first page, is ready shows the logo in its first frame. The pictures are saved
// in the build tree (first-screens-*.png). The drawing platform is VYR_PROBE_PLATFORM (offscreen
// when unset; xcb under Xvfb draws with OpenGL as the board does and, as the board's, shows a
// window only once the event loop has drawn it: the start-up view is checked there).
#include "ChildProcess.h"
#include "FakeBin.h"
#include "NamedCase.h"
#include "TempSysroot.h"

#include <QColor>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace {

struct Mounting : NamedCase<Mounting>
{
    const char *bootOrientation;
    // Where the scene's bottom edge, with the serial number, lies on the 800 x 480 screen.
    QRect serialStrip;
};

const Mounting cMountings[] = {
    {"landscape", "0", QRect(300, 440, 200, 40)},
    {"portrait", "270", QRect(760, 140, 40, 200)},
};

// Pixels of the box, every second one each way, that `drawn` counts.
int countPixels(const QImage &image, const QRect &box, const std::function<bool(QColor)> &drawn)
{
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); y += 2) {
        for (int x = box.left(); x <= box.right(); x += 2) {
            if (drawn(image.pixelColor(x, y)))
                ++count;
        }
    }
    return count;
}

bool isBlack(QColor c)
{
    return c.red() < 16 && c.green() < 16 && c.blue() < 16;
}

bool isWhite(QColor c)
{
    return c.red() > 180 && c.green() > 180 && c.blue() > 180;
}

// Not a shade of gray, as the edges of white text smoothed by sub-pixels are (red on one side of a
// stroke, blue on the other): the board smooths it in gray.
bool isColoured(QColor c)
{
    return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 32;
}

QString platform()
{
    const QString set = qEnvironmentVariable("VYR_PROBE_PLATFORM");
    return set.isEmpty() ? QStringLiteral("offscreen") : set;
}

class FirstScreens : public testing::TestWithParam<Mounting>
{
};

TEST_P(FirstScreens, StartupViewThenScreensaverWithItsLogo)
{
    const Mounting &m = GetParam();
    TempSysroot root;
    root.writeFile("/opt/VYR/serial", "KOVYR000042");
    FakeBin bin;
    bin.addScript("fw_printenv", QByteArray("echo splash_orientation=") + m.bootOrientation);

    const QString prefix = QStringLiteral(VYR_SHOTS_DIR "/first-screens-%1-%2").arg(platform(), m.name);
    QFile::remove(prefix + "-startup.png");
    QFile::remove(prefix + "-screensaver.png");
    QStringList arguments{prefix, "-platform", platform()};
    if (platform() == QLatin1String("offscreen"))
        arguments.last() += QStringLiteral(":configfile=" VYR_SCREEN_CONFIG);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(FIRST_SCREENS_PROBE, arguments);
    ASSERT_TRUE(waitForChildEnd(probe, 240000)) << "the probe did not end";
    const QString output = QString::fromUtf8(probe.readAll());
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << qPrintable(output);
    ASSERT_EQ(probe.exitCode(), 0) << qPrintable(output);

    const QImage startup(prefix + "-startup.png");
    ASSERT_EQ(startup.size(), QSize(800, 480)) << "nothing drawn before the services started";
    EXPECT_TRUE(isBlack(startup.pixelColor(5, 5)));
    EXPECT_TRUE(isBlack(startup.pixelColor(200, 100)));
    EXPECT_TRUE(isBlack(startup.pixelColor(600, 380)));
    // The logo (173 x 98) in the middle, the serial number in white along the scene's bottom edge.
    EXPECT_GT(countPixels(startup, QRect(314, 191, 173, 98), [](QColor c) { return !isBlack(c); }), 300);
    EXPECT_GT(countPixels(startup, m.serialStrip, isWhite), 10);
    EXPECT_EQ(countPixels(startup, m.serialStrip, isColoured), 0) << "the serial number's edges are fringed in colour";

    const QImage saver(prefix + "-screensaver.png");
    ASSERT_EQ(saver.size(), QSize(800, 480));
    const QColor colour(QStringLiteral("#336633"));
    EXPECT_EQ(saver.pixelColor(100, 100), colour);
    EXPECT_EQ(saver.pixelColor(700, 380), colour);
    // The built-in logo is 200 wide, about 102 high, in the middle of the screen.
    EXPECT_GT(countPixels(saver, QRect(310, 200, 180, 80), [&](QColor c) { return c != colour; }), 300)
        << "the screensaver's first frame has no logo";
}

INSTANTIATE_TEST_SUITE_P(Mountings, FirstScreens, testing::ValuesIn(cMountings),
                         [](const testing::TestParamInfo<Mounting> &info) { return std::string(info.param.name); });

} // namespace
