#include "LivePictureCheck.h"

#include "LiveBench.h"

#include "EventLoop.h"
#include "PictureCompare.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <cstdio>

namespace LivePictureCheck {
namespace {

using LiveBench::Board;

// Pixels the floor's picture may differ from the display's: a glyph edge drawn a shade apart here and
// there, never a glyph, a frame or a box of another size.
constexpr int cHandfulOfPixels = 8;
// The display is grabbed again this long after it started: its sensor poll warns every 10 s, and
// its warning strip shows 2 s a minute, on a board short of its files.
constexpr int cAfterFirstMinuteMs = 65000;

bool isSpeed(const QCanBusFrame &f)
{
    return ((f.frameId() >> 8) & 0x3FFFF) == 128259;
}

class Drawing
{
public:
    Drawing(Board &board, const QList<QCanBusFrame> &all, const LiveBench::XScreen *screen)
        : m_board(board), m_all(all), m_screen(screen)
    {
        for (const QCanBusFrame &f : all) {
            if (isSpeed(f))
                m_lastSpeed = f;
        }
    }

    // Where a child draws: `screen`, or the environment's.
    QProcessEnvironment onScreen(QProcessEnvironment env) const
    {
        LiveBench::drawAsTheBoard(env, QStringLiteral("xcb"), m_screen);
        return env;
    }

    // The child joins the bus and takes the whole traffic. Empty when it did, else what went wrong.
    QString join(QProcess &child, const std::function<bool()> &joined)
    {
        if (!child.waitForStarted(10000))
            return QStringLiteral("%1 did not start").arg(child.program());
        if (!LiveBench::waitForBus(m_board.bus, joined))
            return QStringLiteral("%1 never joined the bus").arg(child.program());
        for (const QCanBusFrame &f : m_all)
            m_board.bus.send(f);
        m_board.bus.flush();
        return {};
    }

    // Saves the screen to `file` with the grab tool (`grabMode` --page for the display, which shows
    // its start-up view first, --settled for the floor): while the grab waits for a settled picture
    // the traffic's last speed message comes again every half second, so the value shown is that one
    // however long the grab takes. Empty when saved, else what went wrong.
    QString grab(const QProcess &child, const QString &grabMode, const QString &file)
    {
        QFile::remove(file);
        QProcess grab;
        grab.setProcessEnvironment(onScreen(QProcessEnvironment::systemEnvironment()));
        grab.setProcessChannelMode(QProcess::ForwardedChannels);
        grab.start(QStringLiteral(VYR_GRAB), {grabMode, QStringLiteral("60"), file});
        QElapsedTimer resend;
        resend.start();
        const bool grabbed = waitUntil(
            [&] {
                if (resend.elapsed() > 500 && m_lastSpeed.isValid()) {
                    m_board.bus.send(m_lastSpeed);
                    resend.restart();
                }
                return grab.state() == QProcess::NotRunning;
            },
            120000);
        if (!grabbed) {
            grab.kill();
            grab.waitForFinished(5000);
            return QStringLiteral("the grab of %1's screen did not end").arg(child.program());
        }
        if (grab.exitStatus() != QProcess::NormalExit || grab.exitCode() != 0 || !QFileInfo::exists(file))
            return QStringLiteral("%1 showed no settled picture to grab (grab tool exit code %2)")
                .arg(child.program())
                .arg(grab.exitCode());
        return {};
    }

    // Keeps the last speed coming until `done` holds (at most `ms`); whether it held.
    bool keepShowingUntil(const std::function<bool()> &done, int ms)
    {
        return waitUntil(
            [&] {
                if (m_lastSpeed.isValid())
                    m_board.bus.send(m_lastSpeed);
                return done();
            },
            ms);
    }

    // Until the floor has handed its page the last speed: a hand-over taken once the floor has read
    // a speed message sent after the traffic (it reads in order). Before, the floor may show an
    // earlier speed of the traffic, or none, and a settled grab of it would differ from the display's.
    QString untilHandedOver(QProcess &floor)
    {
        m_board.bus.flush();
        // The traffic read: its count holds still while nothing is sent.
        qint64 traffic = -1;
        waitUntil(
            [&] {
                const qint64 before = traffic;
                m_board.bus.idle(250);
                traffic = LiveBench::askCount(floor);
                return traffic >= 0 && traffic == before;
            },
            30000);
        qint64 afterRead = -1;
        const bool handed = keepShowingUntil(
            [&] {
                if (afterRead < 0) {
                    if (LiveBench::askCount(floor) > traffic)
                        afterRead = LiveBench::askHandOvers(floor);
                    return false;
                }
                return LiveBench::askHandOvers(floor) > afterRead;
            },
            60000);
        return handed && traffic >= 0 ? QString() : QStringLiteral("the floor never handed its page the last speed");
    }

private:
    Board &m_board;
    const QList<QCanBusFrame> &m_all;
    const LiveBench::XScreen *m_screen;
    QCanBusFrame m_lastSpeed;
};

// The display's picture against the floor's, with the differing pixels (red over the display's,
// dimmed) saved beside them. True when no more than a handful differ.
bool compare(const QString &displayFile, const QString &floorFile, const QString &markedFile, const char *when)
{
    const QImage shown(displayFile);
    const QImage drawn(floorFile);
    if (shown.isNull() || drawn.isNull() || shown.size() != drawn.size()) {
        std::fprintf(stderr, "picture check: the display's picture %s (%dx%d) and the floor's (%dx%d) do not compare\n",
                     when, shown.width(), shown.height(), drawn.width(), drawn.height());
        return false;
    }
    const Picture::Difference d = Picture::difference(shown, drawn, shown.rect());
    QImage marked = shown.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x) {
            const QRgb p = marked.pixel(x, y);
            marked.setPixel(x, y, Picture::sameShade(p, drawn.pixel(x, y)) ? qRgb(qRed(p) / 3, qGreen(p) / 3, qBlue(p) / 3)
                                                                         : qRgb(255, 0, 0));
        }
    if (!marked.save(markedFile, "PNG"))
        std::fprintf(stderr, "picture check: cannot save %s\n", qPrintable(markedFile));
    const bool same = d.pixels <= cHandfulOfPixels;
    std::printf("picture check: the floor's page against the display's %s, %dx%d: %d pixels differ (at most %d may; "
                "largest patch %d pixels at %d,%d %dx%d): %s; difference in %s\n",
                when, shown.width(), shown.height(), d.pixels, cHandfulOfPixels, d.largestCluster, d.largestBox.x(),
                d.largestBox.y(), d.largestBox.width(), d.largestBox.height(), same ? "alike" : "NOT ALIKE",
                qPrintable(markedFile));
    std::fflush(stdout);
    return same;
}

} // namespace

int run(const QString &program, const QString &folder, const QList<QCanBusFrame> &all, const LiveBench::XScreen *screen)
{
    if (!screen && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "the picture check needs an X screen: run it under tests/support/xvfb-test 800x600x24\n");
        return 2;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make the folder %s for the pictures\n", qPrintable(folder));
        return 1;
    }
    Board board;
    if (!board.ok)
        return 1;
    Drawing drawing(board, all, screen);
    const QString displayFile = folder + QStringLiteral("/display.png");
    const QString laterFile = folder + QStringLiteral("/display-after-a-minute.png");
    const QString floorFile = folder + QStringLiteral("/floor.png");
    const QStringList onX{QStringLiteral("-platform"), QStringLiteral("xcb")};

    QProcess display;
    display.setProcessEnvironment(drawing.onScreen(board.displayEnvironment()));
    display.setStandardOutputFile(QProcess::nullDevice());
    display.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer running;
    running.start();
    display.start(program, onX);
    QString problem = drawing.join(display, [&] { return board.bus.displayAddress >= 0; });
    if (problem.isEmpty())
        problem = drawing.grab(display, QStringLiteral("--page"), displayFile);
    if (problem.isEmpty()) {
        drawing.keepShowingUntil([&] { return running.elapsed() >= cAfterFirstMinuteMs; }, cAfterFirstMinuteMs + 1000);
        problem = drawing.grab(display, QStringLiteral("--page"), laterFile);
    }
    LiveBench::stopChild(display);
    if (problem.isEmpty()) {
        QProcess floor;
        floor.setProcessEnvironment(drawing.onScreen(board.childEnvironment()));
        floor.setStandardErrorFile(folder + QStringLiteral("/floor.log"));
        floor.start(LiveBench::floorProgram(), QStringList{board.interfaceName} + onX);
        problem = drawing.join(floor, [&] { return LiveBench::askCount(floor) > 0; });
        if (problem.isEmpty())
            problem = drawing.untilHandedOver(floor);
        if (problem.isEmpty())
            problem = drawing.grab(floor, QStringLiteral("--settled"), floorFile);
        floor.closeWriteChannel();
        LiveBench::stopChild(floor);
    }
    board.bus.close();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "picture check: %s\n", qPrintable(problem));
        return 1;
    }
    const bool first = compare(displayFile, floorFile, folder + QStringLiteral("/difference.png"), "at first");
    const bool later = compare(laterFile, floorFile, folder + QStringLiteral("/difference-after-a-minute.png"),
                               "after its first minute");
    std::printf("picture check: pictures in %s\n", qPrintable(folder));
    return first && later ? 0 : 1;
}

} // namespace LivePictureCheck
