// The screen tests' picture comparison on pictures drawn here at the board's size: a change a user
// would see, however small on an 800 x 480 screen, is never taken for the same screen, and a lone
// pixel at a glyph's edge, or glyph edges shaded a few levels apart, is.
#include "NamedCase.h"
#include "PictureCompare.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <functional>

namespace {

using Draw = std::function<void(QPainter &)>;

QImage screen(const Draw &draw)
{
    QImage image(800, 480, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

// The digit editor's value, as a menu row shows it.
Draw time(const QString &text)
{
    return [text](QPainter &p) {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(36);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(420, 66, 300, 44), Qt::AlignRight | Qt::AlignVCenter, text);
        p.drawText(QRect(10, 66, 300, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Timer"));
    };
}

// A clock face in a cell, with its minute needle or without.
Draw clock(bool needle)
{
    return [needle](QPainter &p) {
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(QPoint(600, 240), 110, 110);
        if (needle) {
            p.setPen(QPen(Qt::white, 2));
            p.drawLine(QPoint(600, 240), QPoint(600, 140));
        }
    };
}

// A wind-angle dial's band on the port side, in its colour.
Draw band(const QColor &colour)
{
    return [colour](QPainter &p) {
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(QPoint(200, 240), 150, 150);
        p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRect(56, 96, 288, 288), 110 * 16, 20 * 16);
    };
}

// The same screen with a few lone pixels flipped, as a busy renderer may leave at glyph edges.
Draw specks(const Draw &under)
{
    return [under](QPainter &p) {
        under(p);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawPoint(430, 70);
        p.drawPoint(520, 101);
        p.drawPoint(705, 90);
    };
}

struct CompareCase : NamedCase<CompareCase>
{
    Draw first;
    Draw second;
    bool alike;
};

class PictureCompare : public ::testing::TestWithParam<CompareCase>
{};

TEST_P(PictureCompare, TellsAChangeAUserSeesFromTheSameScreen)
{
    const CompareCase &c = GetParam();
    const QImage first = screen(c.first);
    const QImage second = screen(c.second);
    const Picture::Difference difference = Picture::difference(first, second, first.rect());
    EXPECT_EQ(Picture::alike(first, second, first.rect()), c.alike)
        << difference.pixels << " pixels differ, " << difference.largestCluster << " side by side";
    // The limit is the same in a part of the screen.
    EXPECT_EQ(Picture::alike(first, second, QRect(0, 50, 800, 360)), c.alike);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PictureCompare,
    ::testing::Values(CompareCase{"SameTime", time("05:00"), time("05:00"), true},
                      CompareCase{"LonePixelsAtGlyphEdges", time("05:00"), specks(time("05:00")), true},
                      CompareCase{"OneDigitChanged", time("05:00"), time("06:00"), false},
                      CompareCase{"NeedleMissing", clock(true), clock(false), false},
                      CompareCase{"BandInAnotherColour", band(Qt::red), band(Qt::green), false}),
    CompareCase::testName);

TEST(PictureDifference, NamesTheLargestClusterAndItsBox)
{
    const QImage first = screen(clock(true));
    const QImage second = screen(clock(false));
    const Picture::Difference d = Picture::difference(first, second, first.rect());
    EXPECT_GT(d.largestCluster, 100);
    EXPECT_TRUE(QRect(596, 136, 9, 110).contains(d.largestBox)) << d.largestBox.x() << ',' << d.largestBox.y();
    // Pictures of different sizes are never alike.
    EXPECT_FALSE(Picture::alike(first, first.scaled(400, 240), first.rect()));
}

// One title of the statistics page grabbed from the display under Xvfb a minute apart on a busy
// machine: the glyphs' edges came out up to 4 levels apart, three such pixels side by side.
TEST(PictureDifference, GlyphEdgesShadedAFewLevelsApartAreAlike)
{
    const QImage first(QStringLiteral(VYR_TEST_DATA "/title-drawn-twice-a.png"));
    const QImage second(QStringLiteral(VYR_TEST_DATA "/title-drawn-twice-b.png"));
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(first.size(), second.size());
    ASSERT_NE(first, second);
    EXPECT_TRUE(Picture::alike(first, second, first.rect()));
    // The title against another one in its place is still a change.
    QImage other = first.copy();
    QPainter(&other).fillRect(QRect(8, 8, 60, 28), Qt::white);
    EXPECT_FALSE(Picture::alike(first, other, first.rect()));
}

} // namespace
