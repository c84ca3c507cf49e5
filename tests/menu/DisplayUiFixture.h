#pragma once

// The built display under Xvfb on a fresh board: the fake microcontroller on its serial line and
// a healthy set of sensor files, keys pressed through the fake, and pictures of the screen saved
// in the build tree (ui-shots/) to be looked at. A test opens its peer on the virtual bus first
// (it hosts the bus), then starts the display on that interface.
//
// A picture is taken once the display shows what the step is about: a check on the picture says
// what it lacks, and the screen is grabbed again until the check passes on two grabs that agree.
// The checks know the 800 x 480 landscape screen: list menus have rows 52 pixels apart from y 62,
// the highlighted one a grey bar; the key bar's frame stands at x 760; page grids draw grey lines.

#include "ChildProcess.h"
#include "EventLoop.h"
#include "FakeBin.h"
#include "Keypad.h"
#include "LiveDisplay.h"
#include "PictureCompare.h"
#include "TempSysroot.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>

// What a picture must show: empty when it does, else what it lacks.
// The tests press the keypad's keys by name.
using namespace Keypad;

using PictureCheck = std::function<QString(const QImage &)>;

namespace Picture {

inline QString colourName(QRgb rgb)
{
    return QColor(rgb).name();
}

inline bool near(QRgb a, QRgb b, int tolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The one colour of a picture that has only one.
inline std::optional<QRgb> singleColour(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first)
                return std::nullopt;
    return first;
}

// Light text or lines (grey level above 128) somewhere in the area.
inline bool hasInk(const QImage &image, const QRect &area)
{
    const QRect box = area & image.rect();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (qGray(image.pixel(x, y)) > 128)
                return true;
    return false;
}

inline PictureCheck pixel(int x, int y, QRgb colour, const QString &what)
{
    return [=](const QImage &image) {
        const QRgb found = image.pixel(x, y);
        return near(found, colour) ? QString()
                                   : QStringLiteral("%1: (%2, %3) is %4, not %5")
                                         .arg(what)
                                         .arg(x)
                                         .arg(y)
                                         .arg(colourName(found), colourName(colour));
    };
}

inline PictureCheck ink(const QRect &area, bool present, const QString &what)
{
    return [=](const QImage &image) {
        return hasInk(image, area) == present ? QString()
                                              : QStringLiteral("%1: %2 in (%3, %4, %5 x %6)")
                                                    .arg(what, present ? QStringLiteral("nothing drawn")
                                                                       : QStringLiteral("something drawn"))
                                                    .arg(area.x())
                                                    .arg(area.y())
                                                    .arg(area.width())
                                                    .arg(area.height());
    };
}

// The area as in `reference` (or not).
inline PictureCheck sameAs(const QImage &reference, const QRect &area, bool same, const QString &what)
{
    return [=](const QImage &image) {
        return alike(image, reference, area) == same
                   ? QString()
                   : QStringLiteral("%1: (%2, %3, %4 x %5) %6 the earlier picture")
                         .arg(what)
                         .arg(area.x())
                         .arg(area.y())
                         .arg(area.width())
                         .arg(area.height())
                         .arg(same ? QStringLiteral("differs from") : QStringLiteral("is still as in"));
    };
}

inline PictureCheck allOf(std::initializer_list<PictureCheck> checks)
{
    const QList<PictureCheck> list(checks);
    return [list](const QImage &image) {
        for (const PictureCheck &check : list)
            if (const QString missing = check(image); !missing.isEmpty())
                return missing;
        return QString();
    };
}

constexpr QRgb cGrey = 0x7f7f7f;
constexpr QRgb cFrame = 0x222222;
constexpr QRgb cBlack = 0x000000;
constexpr QRgb cWhite = 0xffffff;

inline int rowCentre(int row)
{
    return 88 + 52 * row;
}

// Two lists side by side (a source and its options, a group and its channels): the boxes' borders
// meet at x 380; the focused list's border is grey.
inline bool twoListsShown(const QImage &image)
{
    for (const int y : {150, 300, 450})
        if (qGray(image.pixel(380, y)) < 20 || qGray(image.pixel(383, y)) < 20)
            return false;
    return true;
}

inline PictureCheck twoLists(bool rightFocused, const QString &what)
{
    return [=](const QImage &image) {
        if (!twoListsShown(image))
            return what + QStringLiteral(": not two lists side by side");
        const bool right = near(image.pixel(383, 300), cGrey);
        const bool left = near(image.pixel(380, 300), cGrey);
        if (right != rightFocused || left == rightFocused)
            return QStringLiteral("%1: the %2 list has the focus").arg(what, left ? "left" : "right");
        return QString();
    };
}

// A list menu (or a page of rows) with `count` rows and the grey bar on `highlighted` (-1: none).
inline PictureCheck rows(int count, int highlighted, const QString &what)
{
    return [=](const QImage &image) {
        if (!near(image.pixel(760, 120), cFrame) || !near(image.pixel(400, 59), cFrame))
            return what + QStringLiteral(": no menu frame");
        if (twoListsShown(image))
            return what + QStringLiteral(": two lists instead of rows");
        for (int row = 0; row < 8; ++row) {
            const bool bar = near(image.pixel(6, rowCentre(row)), cGrey);
            if (bar != (row == highlighted))
                return QStringLiteral("%1: row %2 %3").arg(what).arg(row).arg(bar ? "highlighted" : "not highlighted");
            if (hasInk(image, QRect(10, rowCentre(row) - 20, 290, 40)) != (row < count))
                return QStringLiteral("%1: row %2 %3").arg(what).arg(row).arg(row < count ? "empty" : "shown");
        }
        return QString();
    };
}

// Page 0 of the built-in document: one cell, its title at the top left and "OFF" in the middle.
inline PictureCheck pageZero()
{
    return allOf(
        {pixel(400, 59, cBlack, "page 0 has no menu title"), ink(QRect(5, 10, 330, 40), true, "page 0's title"),
         ink(QRect(265, 200, 40, 150), true, "page 0's OFF"), pixel(200, 240, cBlack, "page 0 has no grid lines")});
}

// Page 1 of the built-in document: a large cell over a grid of four, split by grey lines.
inline PictureCheck pageOne()
{
    return allOf({pixel(200, 240, cGrey, "page 1's line under its top cell"),
                  pixel(400, 300, cGrey, "page 1's middle line"),
                  pixel(200, 360, cGrey, "page 1's line between its lower cells")});
}

// The screensaver: the logo alone in the middle.
inline PictureCheck screensaver()
{
    return allOf({ink(QRect(326, 206, 142, 43), true, "the screensaver's logo"),
                  ink(QRect(0, 0, 320, 200), false, "beside the screensaver's logo"),
                  ink(QRect(0, 290, 300, 190), false, "under the screensaver's logo")});
}

// The test page: the five key circles down the right edge.
inline PictureCheck testPage()
{
    return allOf({pixel(774, 31, cWhite, "the test page's first key circle"), pixel(774, 54, cBlack, "inside it"),
                  pixel(774, 126, cWhite, "the test page's second key circle")});
}

} // namespace Picture

class DisplayUiTest : public ::testing::Test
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
        root.addHealthySensors();
        QDir().mkpath(VYR_SHOTS_DIR);
    }

    // The fake microcontroller, then the display on the bus; returns once the stored
    // configuration has reached the keypad.
    void startDisplay(const QString &interfaceName, const QStringList &fakeArguments = {"--heartbeat", "0"})
    {
        display.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = LiveDisplay::busEnvironment(interfaceName, httpPort);
        // A selected cell stays selected, and a menu open, while a busy machine takes its pictures
        // (5 s and a minute on the board).
        env.insert(QStringLiteral("VYR_CELL_SELECT_MS"), QStringLiteral("600000"));
        env.insert(QStringLiteral("VYR_MENU_TIMEOUT_MS"), QStringLiteral("600000"));
        ASSERT_TRUE(display.start(VYR_BINARY, {"-platform", "xcb"}, env, fakeArguments))
            << processState(display.process);
        fake = display.fake.get();
        ASSERT_TRUE(fake->waitForReceived("KF\n", 60000)) << processState(display.process);
    }

    void press(int keyMask, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(display.press(keyMask));
    }

    // Saves the screen as <name>.png once the display shows what `shows` looks for, the picture is
    // not all one colour and two grabs in a row agree (outside the `moving` areas: a clock, a log
    // of the serial line). When that does not come within a minute the test fails, saying what
    // the last picture lacks and where it is.
    QImage shot(const QString &name, const PictureCheck &shows = {}, const QList<QRect> &moving = {})
    {
        const QString file = QStringLiteral(VYR_SHOTS_DIR "/") + name + QStringLiteral(".png");
        QImage previous;
        QImage image;
        QString lacking = QStringLiteral("the screen could not be grabbed");
        // Grabs 50 ms or more apart, so two that agree saw the screen settled.
        QElapsedTimer sinceGrab;
        const bool settled = waitUntil(
            [&] {
                if (sinceGrab.isValid() && sinceGrab.elapsed() < 50)
                    return false;
                sinceGrab.start();
                previous = image;
                image = LiveDisplay::grabScreen(VYR_GRAB, file) ? QImage(file) : QImage();
                if (image.isNull()) {
                    lacking = QStringLiteral("the screen could not be grabbed");
                } else if (const std::optional<QRgb> colour = Picture::singleColour(image)) {
                    lacking = QStringLiteral("the screen is all one colour (%1) where a page is due")
                                  .arg(Picture::colourName(*colour));
                } else if (shows && !(lacking = shows(image)).isEmpty()) {
                } else if (previous.isNull() || masked(previous, moving) != masked(image, moving)) {
                    lacking = QStringLiteral("the screen was still changing");
                } else {
                    return true;
                }
                return false;
            },
            60000);
        if (settled)
            return image;
        ADD_FAILURE() << name.toStdString() << ": " << lacking.toStdString() << " (last picture: " << file.toStdString()
                      << ")";
        return image;
    }

    // The pictures saved by `shot` as `first` and `second` agree (or differ) in `area` (all of
    // them when empty); a failure names both files and the box where they differ.
    static ::testing::AssertionResult pictures(const QString &first, const QString &second, bool same,
                                               const QRect &area = QRect())
    {
        const QString firstFile = QStringLiteral(VYR_SHOTS_DIR "/") + first + QStringLiteral(".png");
        const QString secondFile = QStringLiteral(VYR_SHOTS_DIR "/") + second + QStringLiteral(".png");
        const QImage a(firstFile);
        const QImage b(secondFile);
        if (a.isNull() || b.isNull() || a.size() != b.size())
            return ::testing::AssertionFailure() << "no pictures of one size in " << firstFile.toStdString() << " and "
                                                 << secondFile.toStdString();
        const QRect box = area.isNull() ? a.rect() : area & a.rect();
        const Picture::Difference difference = Picture::difference(a, b, box);
        if (Picture::alike(difference) == same)
            return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << firstFile.toStdString() << " and " << secondFile.toStdString();
        const QRect &differ = difference.largestBox;
        if (same)
            failure << " differ in " << difference.pixels << " pixels, " << difference.largestCluster
                    << " of them side by side in (" << differ.x() << ", " << differ.y() << ", " << differ.width()
                    << " x " << differ.height() << ")";
        else
            failure << " agree in (" << box.x() << ", " << box.y() << ", " << box.width() << " x " << box.height()
                    << ")";
        return failure;
    }
    static ::testing::AssertionResult picturesDiffer(const QString &first, const QString &second,
                                                     const QRect &area = QRect())
    {
        return pictures(first, second, false, area);
    }
    static ::testing::AssertionResult picturesAgree(const QString &first, const QString &second,
                                                    const QRect &area = QRect())
    {
        return pictures(first, second, true, area);
    }

    // The picture with the areas that may change painted over.
    static QImage masked(QImage image, const QList<QRect> &areas)
    {
        for (const QRect &area : areas)
            for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
                for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
                    image.setPixel(x, y, 0);
        return image;
    }

    TempSysroot root;
    FakeBin bin;
    LiveDisplay display;
    FakeMicrocontroller *fake = nullptr;
    // The control server's, beside other displays of parallel tests.
    const int httpPort = freePort();
};
