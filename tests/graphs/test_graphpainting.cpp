// How a graph is painted: mapping, runs, the automatic range and the labelled value lines, drawn
// with the raster painter into an image (painter row 0 is the bottom of the item on screen).
#include "CustomGraph.h"
#include "GraphPainting.h"
#include "NamedCase.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// NaN plays two parts here: as a point's value it marks a gap in the drawn line, and as a default
// limit it means there is no fixed step for that end of the range.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
using State = CustomGraph::State;

// Sets only the limits and the orientation. Wrap mode, centre, colours and defaults keep whatever
// State starts with, so a test must set those it depends on.
State range(qint64 min, qint64 max, bool vertical = false, bool polar = false)
{
    State s;
    s.min = min;
    s.max = max;
    s.vertical = vertical;
    s.polar = polar;
    return s;
}

TEST(GraphPainting, MapsPointsForEveryOrientation)
{
    EXPECT_EQ(GraphPainting::mapXY(range(0, 100), {40, 25}, 200, 100), QPointF(40, 25));
    EXPECT_EQ(GraphPainting::mapXY(range(0, 100, true), {40, 25}, 200, 100), QPointF(50, 40));
    // With min equal to max there is no span to divide by. A horizontal graph then puts the value
    // at 0, a vertical one at half the width in whole pixels: 201 / 2 gives 100.
    EXPECT_EQ(GraphPainting::mapXY(range(0, 0), {40, 25}, 200, 100), QPointF(40, 0));
    EXPECT_EQ(GraphPainting::mapXY(range(0, 0, true), {40, 25}, 201, 100), QPointF(100, 40));
    // A NaN value on a vertical graph lands on the same middle column as an empty range.
    EXPECT_EQ(GraphPainting::mapXY(range(0, 100, true), {40, NaN}, 201, 100), QPointF(100, 40));
    // Polar mapping goes through sine and cosine, which leave tiny remainders at 90 degrees, so
    // these points are compared by distance.
    auto near = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-9; };
    // In polar mode a point's x is the radius and its y the angle in degrees, around the centre
    // (100, 50). Radius 50 at angle 0 gives (100 + 50, 50).
    EXPECT_TRUE(near(GraphPainting::mapXY(range(0, 0, false, true), {50, 0}, 200, 100), {150, 50}));
    EXPECT_TRUE(near(GraphPainting::mapXY(range(0, 0, false, true), {50, 90}, 200, 100), {100, 0}));
    // Vertical polar graphs start at the largest painter row, which is the top on screen, and 90
    // degrees points right, as on a compass.
    EXPECT_TRUE(near(GraphPainting::mapXY(range(0, 0, true, true), {50, 0}, 200, 100), {100, 100}));
    EXPECT_TRUE(near(GraphPainting::mapXY(range(0, 0, true, true), {50, 90}, 200, 100), {150, 50}));
}

// An aggregate whose base comes first, so the leading string in each case initialises NamedCase
// and the other values follow in field order. Adding or reordering fields shifts every case below.
struct SplitCase : NamedCase<SplitCase>
{
    CustomGraph::WrapMode mode;
    bool polar;
    QList<QPointF> points;
    // Expected runs. One or two NaN points are left out and the line joins across them; three in a
    // row end the run. At a wrap break the old run ends on one edge and the next starts on the
    // opposite one at the same x: 175 to -178 adds (3, 180) and (3, -180). In polar mode the
    // turning point belongs to both runs.
    QList<QList<QPointF>> runs;
};
class Split : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(Split, IntoRuns)
{
    State s;
    s.wrapMode = GetParam().mode;
    s.polar = GetParam().polar;
    s.points = GetParam().points;
    // The runs must hold no NaN, since NaN never equals itself and the comparison would fail.
    EXPECT_EQ(GraphPainting::splitValidPointGroups(s), GetParam().runs);
}

// The minimum length depends on how a run ends. Two points before a gap are kept, but at a wrap
// break one real point plus its added edge point is dropped. The last run may still consist of
// just an edge point and one real point, as in {3, -180}, {3, -178}.
INSTANTIATE_TEST_SUITE_P(
    GraphPainting, Split,
    ::testing::Values(
        SplitCase{"two_gaps_are_bridged", CustomGraph::NoWrap, false,
                  {{9, 4}, {10, 5}, {11, NaN}, {12, NaN}, {13, 7}},
                  {{{9, 4}, {10, 5}, {13, 7}}}},
        SplitCase{"three_gaps_close_the_run", CustomGraph::NoWrap, false,
                  {{9, 4}, {10, 5}, {11, NaN}, {12, NaN}, {13, NaN}, {14, 7}, {15, 8}},
                  {{{9, 4}, {10, 5}}, {{14, 7}, {15, 8}}}},
        SplitCase{"a_lone_point_is_not_drawn", CustomGraph::NoWrap, false,
                  {{1, NaN}, {2, NaN}, {3, NaN}, {4, 1}, {5, NaN}, {6, NaN}, {7, NaN}},
                  {}},
        SplitCase{"continuous180_breaks_at_the_top", CustomGraph::WrapContinuous180, false,
                  {{1, 170}, {2, 175}, {3, -178}},
                  {{{1, 170}, {2, 175}, {3, 180}}, {{3, -180}, {3, -178}}}},
        SplitCase{"two_point_run_dropped_at_a_break", CustomGraph::WrapContinuous180, false,
                  {{2, 175}, {3, -178}},
                  {{{3, -180}, {3, -178}}}},
        SplitCase{"wrap180_down_through_the_bottom", CustomGraph::Wrap180, false,
                  {{1, -170}, {2, -175}, {3, 178}, {4, 170}},
                  {{{1, -170}, {2, -175}, {3, -180}}, {{3, 180}, {3, 178}, {4, 170}}}},
        SplitCase{"wrap360_uses_its_own_edges", CustomGraph::Wrap360, false,
                  {{1, 350}, {2, 355}, {3, 5}},
                  {{{1, 350}, {2, 355}, {3, 360}}, {{3, 0}, {3, 5}}}},
        SplitCase{"nowrap_never_breaks", CustomGraph::NoWrap, false,
                  {{1, 170}, {2, 175}, {3, -178}},
                  {{{1, 170}, {2, 175}, {3, -178}}}},
        SplitCase{"polar_breaks_where_the_angle_turns", CustomGraph::NoWrap, true,
                  {{1, 10}, {2, 20}, {3, 30}, {4, 25}, {5, 20}},
                  {{{1, 10}, {2, 20}, {3, 30}}, {{3, 30}, {4, 25}, {5, 20}}}}),
    SplitCase::testName);

struct RangeCase : NamedCase<RangeCase>
{
    // A number is the step by which that limit moves; NaN selects rounded limits near the values
    // instead. The NaN cases fit going 20 past the value and rounding to tens: 7.2 + 20 = 27.2
    // gives 30, and 1013 gives 990 and 1030.
    double defaultMin, defaultMax;
    qint64 min, max;
    CustomGraph::WrapMode mode;
    // The highest and lowest drawn values, high first. With nothing drawn they arrive as -INFINITY
    // and INFINITY, and the range must stay as it is.
    double high, low;
    bool changed;
    qint64 newMin, newMax;
};
class Range : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(Range, FollowsTheDrawnValues)
{
    const RangeCase &c = GetParam();
    State s;
    s.defaultMin = c.defaultMin;
    s.defaultMax = c.defaultMax;
    s.min = c.min;
    s.max = c.max;
    s.wrapMode = c.mode;
    // checkResize edits the state in place. The flag and the limits are checked separately because
    // they can differ: continuous_clamp_stays moves min from -200 to -180 and still returns false.
    EXPECT_EQ(GraphPainting::checkResize(s, c.high, c.low), c.changed);
    EXPECT_EQ(s.min, c.newMin);
    EXPECT_EQ(s.max, c.newMax);
}

// Limits are 64-bit integers while values are doubles, so 1e300 must end at these bounds;
// converting such a double directly is undefined.
constexpr qint64 I64Max = std::numeric_limits<qint64>::max();
constexpr qint64 I64Min = std::numeric_limits<qint64>::min();

INSTANTIATE_TEST_SUITE_P(
    GraphPainting, Range,
    ::testing::Values(
        RangeCase {"speed_0_to_30", 0, NaN, 0, 0, CustomGraph::NoWrap, 7.2, 0.5, true, 0, 30},
        RangeCase {"barometer_990_to_1030", NaN, NaN, 0, 0, CustomGraph::NoWrap, 1013, 1013, true, 990, 1030},
        RangeCase {"barometer_settled", NaN, NaN, 990, 1030, CustomGraph::NoWrap, 1013, 1013, false, 990, 1030},
        RangeCase {"depth_80_steps_to_100", 0, 50, 0, 50, CustomGraph::NoWrap, 80, 10, true, 0, 100},
        RangeCase {"depth_44_returns_to_50", 0, 50, 0, 100, CustomGraph::NoWrap, 44, 10, true, 0, 50},
        RangeCase {"depth_46_keeps_100", 0, 50, 0, 100, CustomGraph::NoWrap, 46, 10, false, 0, 100},
        RangeCase {"depth_far_beyond_in_one_pass", 0, 50, 0, 50, CustomGraph::NoWrap, 1e12, 10, true, 0, 1000000000000},
        RangeCase {"depth_beyond_64_bits_clamps", 0, 50, 0, 50, CustomGraph::NoWrap, 1e300, 10, true, 0, I64Max},
        RangeCase {"nan_default_beyond_64_bits", NaN, NaN, 0, 0, CustomGraph::NoWrap, 1e300, -1e300, true, I64Min,
                   I64Max},
        RangeCase {"fraction_steps_truncate", 0, 45.7, 0, 45, CustomGraph::NoWrap, 100, 0, true, 0, 135},
        RangeCase {"negative_max_steps_by_ceil", 0, 45.5, 0, -100, CustomGraph::NoWrap, 10, 0, true, 0, 37},
        RangeCase {"min_steps_down", -45, NaN, -45, 0, CustomGraph::NoWrap, -10, -100, true, -135, 0},
        RangeCase {"default_below_one_holds", 0.5, 0.5, 0, 0, CustomGraph::NoWrap, 100, -100, false, 0, 0},
        RangeCase {"continuous_clamp_stays", 0, 0, -200, 170, CustomGraph::WrapContinuous180, 10, -10, false, -180,
                   170},
        RangeCase {"continuous_max_change_undoes_the_clamp", 0, NaN, -200, 170, CustomGraph::WrapContinuous180, 190, 0,
                   true, -200, 210},
        RangeCase {"nothing_drawn", NaN, NaN, 0, 0, CustomGraph::NoWrap, -INFINITY, INFINITY, false, 0, 0},
        RangeCase {"infinite_values_change_nothing", NaN, NaN, 0, 0, CustomGraph::NoWrap, INFINITY, 0, false, 0, 0}),
    RangeCase::testName);

TEST(GraphPainting, FixedRangeStays)
{
    State s;
    s.resizable = false;
    EXPECT_FALSE(GraphPainting::checkResize(s, 100, -100));
    // Relies on a new State having max 0; a high of 100 would otherwise have widened it.
    EXPECT_EQ(s.max, 0);
}

TEST(GraphPainting, LabelTexts)
{
    State s = range(-45, 45);
    s.wrapMode = CustomGraph::Wrap180;
    // Wrap180 and WrapContinuous180 fold the value into one turn and drop the sign: 370 becomes
    // 10, and 270 becomes -90, shown as 90. The 360 modes count upward instead, so -90 reads 270,
    // and NoWrap keeps the minus sign.
    EXPECT_EQ(GraphPainting::valueLabel(s, -45, {}, 100, 100), "45");
    EXPECT_EQ(GraphPainting::valueLabel(s, 370, {}, 100, 100), "10");
    s.wrapMode = CustomGraph::WrapContinuous180;
    EXPECT_EQ(GraphPainting::valueLabel(s, -180, {}, 100, 100), "180");
    EXPECT_EQ(GraphPainting::valueLabel(s, -90, {}, 100, 100), "90");
    EXPECT_EQ(GraphPainting::valueLabel(s, 270, {}, 100, 100), "90");
    EXPECT_EQ(GraphPainting::valueLabel(s, 0, {}, 100, 100), "0");
    s.wrapMode = CustomGraph::WrapContinuous360;
    EXPECT_EQ(GraphPainting::valueLabel(s, -90, {}, 100, 100), "270");
    s.vertical = true;
    // On a vertical continuous 360 graph the north line carries both readings, one for each side.
    // Near the right edge only 360 is left, near the left edge only 0.
    EXPECT_EQ(GraphPainting::valueLabel(s, 360, {50, 100}, 100, 100), "360 0  ");
    EXPECT_EQ(GraphPainting::valueLabel(s, 360, {95, 100}, 100, 100), "360");
    EXPECT_EQ(GraphPainting::valueLabel(s, 0, {5, 100}, 100, 100), "0");
    s.vertical = false;
    EXPECT_EQ(GraphPainting::valueLabel(s, 360, {100, 50}, 100, 100), "0");
    s.wrapMode = CustomGraph::NoWrap;
    EXPECT_EQ(GraphPainting::valueLabel(s, -45, {}, 100, 100), "-45");
}

// The fill is needed because a new QImage holds uninitialised pixels, and later checks read alpha
// 0 as nothing drawn.
QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(GraphPainting, ValueLinesAndTheirLabels)
{
    // Wrap180 from -45 to 45: the zero line first, then min and max; the labels do not overlap.
    QImage image = picture(400, 200);
    State s = range(-45, 45);
    s.wrapMode = CustomGraph::Wrap180;
    s.color = Qt::white;
    s.colorText = Qt::yellow;
    {
        QPainter p(&image);
        GraphPainting::paintAxis(s, &p);
        // Stops the test here on a wrong count, since the lines below index all three rectangles.
        ASSERT_EQ(s.labelRects.size(), 3);
        const double th = QFontMetricsF(p.font()).height();
        EXPECT_EQ(p.font().pointSize(), 10);
        EXPECT_NEAR(s.labelRects[0].center().y(), 100, 1e-9) << "centred on the zero line";
        // Centred on its line at row 0, half of this label would fall outside the image, so it is
        // shifted in. The max label is shifted the same way at row 200.
        EXPECT_EQ(s.labelRects[1].y(), 0) << "the min label is held inside at the bottom";
        EXPECT_NEAR(s.labelRects[2].y(), 200 - th, 1e-9) << "the max label inside at the top";
        EXPECT_EQ(s.labelRects[0].x(), 2);
    }
    // A label that would overlap an earlier one is left out; its line is still drawn.
    State tight = range(-1, 1);
    // At 16 rows the font drops from 10 to 7 points, yet the zero label still leaves no room for
    // the other two.
    QImage small = picture(200, 16);
    QPainter p(&small);
    GraphPainting::paintAxis(tight, &p);
    EXPECT_EQ(tight.labelRects.size(), 1);
    EXPECT_EQ(p.font().pointSize(), 7);

    // Continuous 360 with a small range tries every 30 degrees; only lines inside are drawn.
    State heading = range(-45, 45);
    heading.wrapMode = CustomGraph::WrapContinuous360;
    heading.centre = 100;
    QImage h = picture(400, 200);
    QPainter hp(&h);
    GraphPainting::paintAxis(heading, &hp);
    EXPECT_EQ(heading.labelRects.size(), 3) << "60, 90 and 120 lie within 45 of the centre 100";
}

TEST(GraphPainting, VerticalZeroLabelShedsItsSpacesNearTheEdge)
{
    State s = range(-180, 180, true);
    s.wrapMode = CustomGraph::WrapContinuous360;
    QImage image = picture(400, 300);
    QPainter p(&image);
    QFont font = p.font();
    font.setPointSize(10);
    // drawValueLine is called directly here, so the font is set by hand; it must be the one the
    // metrics measure.
    p.setFont(font);
    const QFontMetricsF metrics(font);
    // The 0/360 line in the middle reads "360 0  ".
    s.centre = 0;
    GraphPainting::drawValueLine(s, &p, 360, 400, 300);
    ASSERT_EQ(s.labelRects.size(), 1);
    EXPECT_NEAR(s.labelRects[0].width(), metrics.horizontalAdvance(QStringLiteral("360 0  ")), 1e-9);
    EXPECT_EQ(s.labelRects[0].y(), 0) << "vertical labels sit on the bottom edge";
    // Close to the right edge it reads "360 0" and ends 2 pixels before the edge.
    s.labelRects.clear();
    const double tw = metrics.horizontalAdvance(QStringLiteral("360 0"));
    // The line's x is (r + 180) / 360 * 400 with r = 360 - centre, folded: put it 10.5 px from the edge.
    const double lineX = 400 - 10.5;
    // Gives a centre of -170.55. Then 360 + 170.55 = 530.55 folds to 170.55, and (170.55 + 180) /
    // 360 * 400 = 389.5.
    s.centre = -(lineX / 400 * 360 - 180);
    GraphPainting::drawValueLine(s, &p, 360, 400, 300);
    ASSERT_EQ(s.labelRects.size(), 1);
    EXPECT_NEAR(s.labelRects[0].width(), tw, 1e-9);
    EXPECT_NEAR(s.labelRects[0].right(), 400 - 2, 1e-9);
}

TEST(GraphPainting, RangeChangeRepaintsWithinTheFrame)
{
    // A depth graph: 80 m widens the range to 0..100 before anything is shown.
    State s = range(0, 50);
    s.defaultMin = 0;
    s.defaultMax = 50;
    s.drawMode = CustomGraph::LineFill;
    s.colorBorder = Qt::green;
    s.color = QColor(0, 255, 0, 77);
    for (int x = 0; x < 200; ++x)
        s.points.append(QPointF(x, 80));
    QImage image = picture(200, 100);
    {
        // The painter lives in its own block so that it has finished with the image before pixels
        // are read.
        QPainter p(&image);
        GraphPainting::paint(s, &p);
    }
    EXPECT_EQ(s.max, 100);
    // On screen (the image flipped) the line at 80 of 0..100 lies 20 rows below the top.
    const QImage screen = image.mirrored(false, true);
    EXPECT_GT(qGreen(screen.pixel(110, 20)), 200);
    EXPECT_EQ(qAlpha(screen.pixel(110, 5)), 0) << "nothing above the line";
    const QRgb fill = screen.pixel(110, 70);
    // The bounds bracket the fill colour's alpha of 77.
    EXPECT_GT(qAlpha(fill), 40);
    EXPECT_LT(qAlpha(fill), 120) << "the fill is translucent";
    // save does not create missing folders. The picture is stored in painter orientation, so it
    // appears upside down compared with the screen.
    QDir().mkpath(QStringLiteral(VYR_GRAPH_SHOTS_DIR));
    image.save(QStringLiteral(VYR_GRAPH_SHOTS_DIR "/graph-raster-depth.png"));
}

TEST(GraphPainting, ExtremePointsDoNotHang)
{
    State s = range(0, 50);
    s.defaultMax = 50;
    s.defaultMin = 0;
    s.colorBorder = Qt::white;
    s.drawMode = CustomGraph::LineFill;
    // Mixes infinities, which have no finite limit to step to, with values far beyond 64 bits,
    // where stepping by 50 would practically never end.
    s.points = {{0, 1}, {1, INFINITY}, {2, -INFINITY}, {3, 1e300}, {4, -1e300}, {5, 3}};
    QImage image = picture(100, 50);
    QPainter p(&image);
    GraphPainting::paint(s, &p);
    s.wrapMode = CustomGraph::WrapContinuous180;
    s.polar = true;
    // The second pass reuses the state, including any range the first one left, and sends the same
    // points through wrap breaks and polar mapping.
    GraphPainting::paint(s, &p);
    // Returning at all is the result; no pixels are checked.
    SUCCEED();
}

} // namespace
