// The built display under Xvfb showing its newest event log, in the menu ("Event Logs", reached by
// keys from the fake microcontroller) and on the test page (by the control server): lines written
// into the log while it is shown appear, and the view follows the end. Pictures of each step are
// saved in the build tree (eventlog-shots/) to be looked at.
#include "DisplayUiFixture.h"
#include "EventLoop.h"
#include "ProcFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The viewers draw the log in a monospaced font, one line a row 22 pixels apart, a character
// 9.58 pixels wide: the rows at the bottom of a view show the file's last lines when each ends
// where its line's length puts it.
constexpr double cCharWidth = 9.58;
constexpr int cTolerance = 7;

// Where each text row in the area ends, from the leftmost ink of them all, top to bottom.
QList<int> rowEnds(const QImage &image, const QRect &area)
{
    QList<int> ends;
    int left = area.right();
    int end = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        int right = -1;
        if (y <= area.bottom()) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (qGray(image.pixel(x, y)) > 128) {
                    right = x;
                    left = std::min(left, x);
                }
            }
        }
        if (right >= 0) {
            end = std::max(end, right);
        } else if (end >= 0) {
            ends << end;
            end = -1;
        }
    }
    for (int &e : ends)
        e -= left;
    return ends;
}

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

    // The display writes to "temp.log" until its clock is set; the viewer follows that file.
    QString logFile() const { return root.path("/opt/VYR/www/logs/event_logs/temp.log"); }
    QStringList logLines() const
    {
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Lines of lengths that differ from their neighbours', so that a row shows which line it is.
    void appendLines(const QString &tag, int count)
    {
        QFile file(logFile());
        ASSERT_TRUE(file.open(QIODevice::Append));
        for (int i = 1; i <= count; ++i)
            file.write(QStringLiteral("%1 line %2 of %3 written while shown %4\n")
                           .arg(tag)
                           .arg(i)
                           .arg(count)
                           .arg(QString(i % 7 * 2, QLatin1Char('+')))
                           .toUtf8());
    }

    // The view in `area` follows the end of the log: its lowest rows end where the file's last
    // lines do (a line too long for a row wraps onto two; it is passed over).
    PictureCheck followsTheEnd(const QRect &area, const QString &what) const
    {
        return [=](const QImage &image) {
            const QStringList lines = logLines();
            const QList<int> ends = rowEnds(image, area);
            const int perRow = int(area.width() / cCharWidth) - 2;
            int row = int(ends.size()) - 1;
            int checked = 0;
            for (int i = int(lines.size()) - 1; i >= 0 && row >= 0 && checked < 5; --i) {
                const QString line = lines.at(i).trimmed();
                // Near the row's width a line may still fit (the port numbers in it vary in length):
                // one row that runs to the area's edge, or else two.
                if (line.size() > perRow) {
                    row -= ends.at(row) >= area.width() - 2 * cTolerance ? 1 : 2;
                    continue;
                }
                const int expected = int(line.size() * cCharWidth) - 2;
                if (std::abs(ends.at(row) - expected) > cTolerance)
                    return QStringLiteral("%1: row %2 from the bottom ends at %3, not at %4 for \"%5\"")
                        .arg(what)
                        .arg(ends.size() - row)
                        .arg(ends.at(row))
                        .arg(expected)
                        .arg(line);
                --row;
                ++checked;
            }
            return checked >= std::min<qsizetype>(3, lines.size())
                ? QString()
                : QStringLiteral("%1: %2 rows shown").arg(what).arg(ends.size());
        };
    }

    // The lowest rows of the log's view, where the newest lines stand when the view follows the end.
    const QRect bottomBand{0, 360, 740, 110};

    // The menu's view, below its title and beside the key bar; the test page's, right of its log of
    // the serial line and left of the key circles.
    const QRect menuView{0, 62, 740, 414};
    const QRect testPageView{75, 0, 665, 476};
    // The test page's log of the serial line changes with each heartbeat.
    const QList<QRect> serialLog{QRect(0, 0, 75, 480)};
};

TEST_F(EventLogLive, NewLinesAppearAndTheViewFollowsTheEnd)
{
    start();
    // Its first page shown before the keys: a key pressed while start-up still builds the page can
    // wait there past a long press (800 ms) before its release is read, and the menu not open.
    ASSERT_FALSE(shot("eventlog-0-page", Picture::pageZero()).isNull());
    // Main Menu: MOB, Timer, Page, This Display, Event Logs.
    press(cMenu);
    press(cDown, 4);
    press(cMenu);
    // Nothing new, nothing moves: what changes next comes from the lines written. The viewer reads
    // the file every second; a line the display logs meanwhile moves it, and is waited out.
    for (int tries = 0; tries < 10; ++tries) {
        const qsizetype lines = logLines().size();
        ASSERT_FALSE(shot("eventlog-1-menu-startup", followsTheEnd(menuView, "the menu's log at start-up")).isNull());
        // The viewer's reads are in the display, on its real clock: one of them passes.
        QElapsedTimer sinceShot;
        sinceShot.start();
        waitUntil([&] { return sinceShot.elapsed() > 1500; });
        shot("eventlog-2-menu-still", followsTheEnd(menuView, "the menu's log, unchanged"));
        if (logLines().size() == lines)
            break;
    }
    ASSERT_TRUE(picturesAgree("eventlog-2-menu-still", "eventlog-1-menu-startup", bottomBand))
        << "the view moved while the log stayed as it was";

    // More lines than the view holds: the newest stand at the bottom, again after a few more.
    appendLines("MENU", 40);
    shot("eventlog-3-menu-40-lines", followsTheEnd(menuView, "the menu's log after 40 lines"));
    EXPECT_TRUE(picturesDiffer("eventlog-3-menu-40-lines", "eventlog-2-menu-still", bottomBand));
    appendLines("MORE", 3);
    shot("eventlog-4-menu-3-more", followsTheEnd(menuView, "the menu's log after 3 more"));
    EXPECT_TRUE(picturesDiffer("eventlog-4-menu-3-more", "eventlog-3-menu-40-lines", bottomBand));

    // The test page's viewer, white on black, follows the same file. It opens from the pages.
    press(cPage, 2);
    // The display's own server: another program may hold the port a while.
    ASSERT_TRUE(waitUntil([&] { return listensOn(display.process.processId(), httpPort); }, 60000));
    QProcess curl;
    curl.start("curl", {"-s", "-m", "60", QStringLiteral("http://127.0.0.1:%1/?testpage=true").arg(httpPort)});
    ASSERT_TRUE(waitForChildEnd(curl, 90000));
    shot("eventlog-5-testpage",
         Picture::allOf({Picture::testPage(), followsTheEnd(testPageView, "the test page's log")}), serialLog);
    EXPECT_TRUE(picturesDiffer("eventlog-5-testpage", "eventlog-4-menu-3-more"));
    appendLines("TEST", 5);
    shot("eventlog-6-testpage-5-more",
         Picture::allOf({Picture::testPage(), followsTheEnd(testPageView, "the test page's log after 5 more")}),
         serialLog);
    EXPECT_TRUE(picturesDiffer("eventlog-6-testpage-5-more", "eventlog-5-testpage", bottomBand));
}

} // namespace
