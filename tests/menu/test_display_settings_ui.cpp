// "This Display"'s settings on the built display under Xvfb, driven by keys from the fake
// microcontroller: the screensaver shown from the menu (pictures in ui-shots/settings-*.png),
// the portrait orientation written to the boot environment, the lighting level on the serial
// line, and the restart that resets the microcontroller. Each quit ends the process with 0.
#include "DisplayUiFixture.h"

#include <QFile>

namespace {

class DisplaySettingsUi : public DisplayUiTest
{
protected:
    void SetUp() override
    {
        DisplayUiTest::SetUp();
        if (IsSkipped())
            return;
        bin.addScript("fw_setenv", "echo \"$*\" >> '" + QFile::encodeName(root.path("/tmp/fw_setenv.log")) + "'");
    }

    void start() { startDisplay(QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort())); }
    // Main Menu: MOB, Timer, Page, This Display.
    void openThisDisplay()
    {
        press(cMenu);
        press(cDown, 3);
        press(cMenu);
    }
    // The process's end as "exit N" or "crash"; "running" while it goes on.
    QString ending()
    {
        if (!waitForChildEnd(display.process, 60000))
            return QStringLiteral("running");
        if (display.process.exitStatus() != QProcess::NormalExit)
            return QStringLiteral("crash");
        return QStringLiteral("exit %1").arg(display.process.exitCode());
    }
    QImage shot(const QString &name, const PictureCheck &shows)
    {
        return DisplayUiTest::shot(QStringLiteral("settings-") + name, shows);
    }
};

TEST_F(DisplaySettingsUi, ScreensaverRestartLightingAndOrientation)
{
    start();
    const QImage page = shot("0-page", Picture::pageZero());
    ASSERT_FALSE(page.isNull());

    // This Display > Screensaver > "Screensaver" (its first row) shows it and leaves the menu.
    openThisDisplay();
    press(cDown);
    press(cMenu);
    press(cMenu);
    shot("1-screensaver", Picture::screensaver());
    EXPECT_TRUE(picturesDiffer("settings-1-screensaver", "settings-0-page"));
    press(cPage); // only wakes the display: the same page, with the key bar
    const QRect beside(0, 0, 740, 480);
    shot("2-woken", Picture::sameAs(page, beside, true, "the page under the screensaver"));
    EXPECT_TRUE(picturesAgree("settings-2-woken", "settings-0-page", beside));

    // This Display > Reset > "Display Restart".
    qsizetype before = fake->received().size();
    openThisDisplay();
    press(cDown, 6);
    press(cMenu);
    press(cMenu);
    EXPECT_TRUE(fake->waitForReceived("RPIC\n", 60000, before));
    ASSERT_EQ(ending().toStdString(), "exit 0");

    // Started again: This Display > Lighting > "Lighting Level": High, one Down wraps to "Low".
    display.stop();
    start();
    openThisDisplay();
    press(cMenu);
    press(cDown);
    press(cMenu);
    before = fake->received().size();
    press(cDown);
    press(cMenu);
    // "Low": 1 % and keypad level 1 in white.
    EXPECT_TRUE(fake->waitForReceived("L0001\nK1\nKW\n", 60000, before)) << fake->received().mid(before).constData();

    // Back to This Display > Theme & Orientation > "Orientation": Landscape, one Down to "Portrait".
    // Every start writes the boot value it runs with (landscape here); the change writes portrait.
    press(cPage);
    press(cDown, 3);
    press(cMenu);
    press(cDown);
    press(cMenu);
    press(cDown);
    press(cMenu);
    ASSERT_EQ(ending().toStdString(), "exit 0");
    const QStringList written = QString::fromUtf8(root.readFile("/tmp/fw_setenv.log")).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(written.filter("270").size(), 1) << written.join(" | ").toStdString();
    EXPECT_EQ(written.value(written.size() - 1), "splash_orientation 270");
}

} // namespace
