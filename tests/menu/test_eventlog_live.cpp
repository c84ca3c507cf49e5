// The built display under Xvfb showing its newest event log, in the menu ("Event Logs", reached by
// keys from the fake microcontroller) and on the test page (by the control server): lines written
// into the log while it is shown appear, and the view follows the end. Pictures of each step are
// saved in the build tree (eventlog-shots/) to be looked at.
#include "DisplayUiFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class EventLogLive : public DisplayUiTest
{
protected:
    void SetUp() override
    {
        DisplayUiTest::SetUp();
        if (IsSkipped())
            return;
        // No warnings logged while the view is watched.
        ASSERT_EQ(QProcess::execute(QStringLiteral(VYR_SOURCE_DIR "/tools/vyr-board-files"), {}), 0);
    }

    // The fake's heartbeat keeps the display from logging its absence while the view is watched.
    void start() { startDisplay(QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort()), {}); }

    void press(int keyMask)
    {
        DisplayUiTest::press(keyMask);
        QTest::qWait(300);
    }

    // The display writes to "temp.log" until its clock is set; the viewer follows that file.
    QString logFile() const { return root.path("/opt/VYR/www/logs/event_logs/temp.log"); }

    void appendLines(const QString &tag, int count)
    {
        QFile file(logFile());
        ASSERT_TRUE(file.open(QIODevice::Append));
        for (int i = 1; i <= count; ++i)
            file.write(QStringLiteral("%1 line %2 of %3 written while shown\n").arg(tag).arg(i).arg(count).toUtf8());
    }

    // Saves the screen as eventlog-shots/<name>.png once a poll (1 s) has passed.
    QImage shot(const QString &name)
    {
        QTest::qWait(1600);
        return DisplayUiTest::shot(name);
    }

    // The lowest rows of the log's view, where the newest lines stand when the view follows the end.
    static QImage bottomBand(const QImage &screen) { return screen.copy(0, screen.height() - 120, screen.width() - 60, 110); }
};

TEST_F(EventLogLive, NewLinesAppearAndTheViewFollowsTheEnd)
{
    start();
    // Main Menu: MOB, Timer, Page, This Display, Event Logs.
    press(cMenu);
    for (int i = 0; i < 4; ++i)
        press(cDown);
    press(cMenu);
    const QImage startup = shot("eventlog-1-menu-startup");
    ASSERT_FALSE(startup.isNull());
    // Nothing new, nothing moves: what changes next comes from the lines written.
    const QImage still = shot("eventlog-2-menu-still");
    ASSERT_EQ(bottomBand(still), bottomBand(startup)) << "the display's own log kept growing";

    // More lines than the view holds: the newest stand at the bottom, again after a few more.
    appendLines("MENU", 40);
    const QImage grown = shot("eventlog-3-menu-40-lines");
    EXPECT_NE(bottomBand(grown), bottomBand(still));
    appendLines("MORE", 3);
    const QImage more = shot("eventlog-4-menu-3-more");
    EXPECT_NE(bottomBand(more), bottomBand(grown));

    // The test page's viewer, white on black, follows the same file. It opens from the pages.
    press(cPage);
    press(cPage);
    QProcess curl;
    curl.start("curl", {"-s", "-m", "5", QStringLiteral("http://127.0.0.1:%1/?testpage=true").arg(httpPort)});
    ASSERT_TRUE(curl.waitForFinished(10000));
    const QImage testPage = shot("eventlog-5-testpage");
    EXPECT_NE(testPage, more);
    appendLines("TEST", 5);
    const QImage testPageGrown = shot("eventlog-6-testpage-5-more");
    EXPECT_NE(bottomBand(testPageGrown), bottomBand(testPage));
}

} // namespace
