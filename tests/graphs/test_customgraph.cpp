// The graph item's points: timer interval, ticks, averaging, re-centring, spreading a history,
// and the spline helper it drives.
#include "CustomGraph.h"
#include "NamedCase.h"
#include "SplineHelper.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Drives a CustomGraph by hand, with no window or running clock: the tests set sizes, queue values
// with append, call handleTimer and read back the points, centre, interval and spline groups. A
// tick moves the stored points one pixel left and turns the queued values into one new point at
// the right edge, while setData replaces all points with a history of 800 slots spread over the
// axis. The axis needs a length first, so the point tests set the width before they feed values.
// The last tests call SplineHelper directly with small lists whose results can be worked out on
// paper.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Here x is a history slot from 0 to 799, not a pixel; setData scales it to the axis.
QJsonArray history(std::initializer_list<std::pair<double, double>> points)
{
    QJsonArray array;
    for (const auto &[x, y] : points)
        array.append(QJsonObject{{"x", x}, {"y", y}});
    return array;
}

// The period is in seconds and the interval in milliseconds: period * 1000 / axis length, where
// the axis is the width, or the height of a vertical graph.
struct IntervalCase : NamedCase<IntervalCase>
{
    quint32 period;
    double width;
    double height;
    bool vertical;
    // 2147483647, the largest int, is expected both for an axis without length and for an interval
    // too long to fit.
    int expected;
};
class Interval : public ::testing::TestWithParam<IntervalCase>
{
};

TEST_P(Interval, FollowsPeriodAndAxis)
{
    const IntervalCase &c = GetParam();
    CustomGraph g;
    g.setVertical(c.vertical);
    g.setPeriod(c.period);
    g.setHeight(c.height);
    // The width comes last, so the earlier setters run at width 0 and this call has to bring the
    // interval to its final value.
    g.setWidth(c.width);
    EXPECT_EQ(g.tickInterval(), c.expected);
}

// 300 * 1000 / 400 gives 750. 2 * 1000 / 400 gives 5, which is raised to 10. 4294967295 * 1000 /
// 400 is about 10.7 billion, beyond an int, so it is held at the maximum. Half a pixel divides as
// it is: 300000 / 0.5 = 600000.
INSTANTIATE_TEST_SUITE_P(
    Graph, Interval,
    ::testing::Values(IntervalCase{"s300_on_400px", 300, 400, 100, false, 750},
                      IntervalCase{"s2_on_400px_floor_10ms", 2, 400, 100, false, 10},
                      IntervalCase{"period_at_width_0_holds_still", 300, 0, 0, false, 2147483647},
                      IntervalCase{"vertical_follows_height", 300, 400, 250, true, 1200},
                      IntervalCase{"huge_period", 4294967295u, 400, 100, false, 2147483647},
                      IntervalCase{"axis_under_a_pixel", 300, 0.5, 100, false, 600000},
                      IntervalCase{"short_period", 30, 600, 100, false, 50}),
    IntervalCase::testName);

TEST(Graph, NewItemAndSizeHandlers)
{
    CustomGraph g;
    EXPECT_TRUE(g.resizable());
    EXPECT_EQ(g.min(), 0);
    EXPECT_EQ(g.max(), 0);
    EXPECT_TRUE(std::isnan(g.defaultMin()));
    EXPECT_TRUE(std::isnan(g.defaultMax()));
    EXPECT_EQ(g.pointCount(), 0);
    EXPECT_TRUE(g.ticking());
    // Still 0 because no setter has run; an axis found to be empty reads 2147483647 instead.
    EXPECT_EQ(g.tickInterval(), 0);

    // A vertical graph whose width is still 0 ignores its height.
    g.setPeriod(300);
    g.setVertical(true);
    g.setHeight(250);
    EXPECT_EQ(g.tickInterval(), 2147483647);
    g.setWidth(400);
    EXPECT_EQ(g.tickInterval(), 1200);
    g.setHeight(500);
    EXPECT_EQ(g.tickInterval(), 600);
}

TEST(Graph, TurningVerticalRecomputesTheInterval)
{
    CustomGraph g;
    g.setWidth(400);
    g.setHeight(250);
    g.setPeriod(300);
    EXPECT_EQ(g.tickInterval(), 750);
    // No size changes here, so the switch itself must recompute: 300000 / 400 becomes 300000 /
    // 250.
    g.setVertical(true);
    EXPECT_EQ(g.tickInterval(), 1200);
    // Polar doubles the interval, as if half the height were the axis: 300000 / 125 = 2400.
    g.setPolar(true);
    EXPECT_EQ(g.tickInterval(), 2400);
}

TEST(Graph, SettersNotifyOnlyOnChange)
{
    CustomGraph g;
    QSignalSpy max(&g, &CustomGraph::maxChanged), defaultMax(&g, &CustomGraph::defaultMaxChanged);
    QSignalSpy min(&g, &CustomGraph::minChanged);
    // A default is also taken over as the current limit, cut toward zero to a whole number (45.7
    // to 45, -45.7 to -45), without the limit's own change signal.
    g.setDefaultMax(45.7);
    g.setDefaultMin(-45.7);
    EXPECT_EQ(g.max(), 45);
    EXPECT_EQ(g.min(), -45);
    EXPECT_EQ(max.size(), 0);
    EXPECT_EQ(min.size(), 0);
    g.setDefaultMax(45.7);
    EXPECT_EQ(defaultMax.size(), 1);
    g.setDefaultMax(NaN);
    // NaN compares unequal even to itself, so a check for change lets the second call through as
    // well: one signal for 45.7 plus two here.
    g.setDefaultMax(NaN);
    EXPECT_EQ(defaultMax.size(), 3) << "not-a-number always goes through";
    EXPECT_EQ(g.max(), 0);
    g.setMax(7);
    g.setMax(7);
    EXPECT_EQ(max.size(), 1);
    // Converting a double outside the range of qint64 is undefined in C++, so the value has to be
    // limited before the cast.
    g.setDefaultMax(1e300);
    EXPECT_EQ(g.max(), std::numeric_limits<qint64>::max());
}

struct AverageCase : NamedCase<AverageCase>
{
    CustomGraph::WrapMode mode;
    std::vector<double> values;
    // NaN means the tick should leave a gap.
    double expected;
};
class Average : public ::testing::TestWithParam<AverageCase>
{
};

TEST_P(Average, OfTheQueuedValues)
{
    const AverageCase &c = GetParam();
    CustomGraph g;
    g.setWidth(400);
    g.setWrapMode(c.mode);
    for (double v : c.values)
        g.append(v);
    EXPECT_EQ(g.pendingCount(), int(c.values.size()));
    g.handleTimer();
    EXPECT_EQ(g.pendingCount(), 0);
    const QPointF last = g.currentPoints().last();
    // The newest point sits in the last pixel column, width - 1.
    EXPECT_EQ(last.x(), 399);
    // NaN equals nothing, and the difference of two infinities is NaN, so neither can go through
    // EXPECT_NEAR.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(last.y())) << last.y();
    else if (std::isinf(c.expected))
        EXPECT_EQ(last.y(), c.expected);
    else
        EXPECT_NEAR(last.y(), c.expected, 1e-9);
}

// Wrapping modes average unit vectors: 170 and -170 meet at 180, where a plain mean would give 0.
// Opposite angles cancel and leave no direction, which reads 0. An infinite angle has no sine or
// cosine, hence the gap, while the plain mean keeps the infinity.
INSTANTIATE_TEST_SUITE_P(
    Graph, Average,
    ::testing::Values(AverageCase{"plain_1_2_6", CustomGraph::NoWrap, {1, 2, 6}, 3},
                      AverageCase{"nothing_queued_is_a_gap", CustomGraph::NoWrap, {}, NaN},
                      AverageCase{"nan_makes_a_gap", CustomGraph::NoWrap, {1, NaN}, NaN},
                      AverageCase{"infinite_plain", CustomGraph::NoWrap, {1, INFINITY}, INFINITY},
                      AverageCase{"infinite_angle_is_a_gap", CustomGraph::Wrap180, {INFINITY}, NaN},
                      AverageCase{"wrap180_170_minus170", CustomGraph::Wrap180, {170, -170}, 180},
                      AverageCase{"wrap360_350_10", CustomGraph::Wrap360, {350, 10}, 0},
                      AverageCase{"cancelling_90_minus90", CustomGraph::Wrap180, {90, -90}, 0},
                      AverageCase{"cancelling_0_180", CustomGraph::Wrap360, {0, 180}, 0}),
    AverageCase::testName);

TEST(Graph, AngleFoldsAndWrapTests)
{
    CustomGraph g;
    EXPECT_EQ(g.angleDiff(190, 0), -170);
    EXPECT_EQ(g.angleDiff(180, 0), 180);
    EXPECT_EQ(g.angleDiff(-180, 0), -180);
    // 0 - 540 leaves -180 after whole turns are removed, and the sign stays: both -180 and 180 are
    // valid results.
    EXPECT_EQ(g.angleDiff(0, 540), -180);
    // 1e9 leaves 280 after whole turns, which folds to -80.
    EXPECT_EQ(g.angleDiff(1e9, 0), std::fmod(1e9, 360) > 180 ? std::fmod(1e9, 360) - 360 : std::fmod(1e9, 360));
    EXPECT_TRUE(std::isnan(g.angleDiff(INFINITY, 0)));
    EXPECT_FALSE(g.checkWrap(170, -170));
    g.setWrapMode(CustomGraph::Wrap180);
    EXPECT_TRUE(g.checkWrap(170, -170));
    EXPECT_TRUE(g.checkWrap(-91, 91));
    // A wrap needs both angles beyond 90 on opposite sides of zero; exactly 90 is not beyond,
    // although the two differ by 260.
    EXPECT_FALSE(g.checkWrap(90, -170));
    g.setWrapMode(CustomGraph::Wrap360);
    // In the 0 to 360 range, one angle must lie above 270 and the other below 90.
    EXPECT_TRUE(g.checkWrap(271, 89));
    EXPECT_FALSE(g.checkWrap(270, 89));
    g.setWrapMode(CustomGraph::WrapContinuous180);
    EXPECT_TRUE(g.checkWrap(175, -178));
    EXPECT_FALSE(g.checkWrap(NaN, -178));
}

TEST(Graph, TicksKeepAtMostTwoPointsLeftOfTheAxis)
{
    CustomGraph g;
    g.setWidth(400);
    // Far more ticks than columns, so old points must be dropped: x from -2 to 399 makes 402
    // points.
    for (int i = 0; i < 1000; ++i)
        g.handleTimer();
    // This has to refer to the graph's live list, since the checks after setData and the next tick
    // read through it again.
    const auto &points = g.currentPoints();
    ASSERT_EQ(points.size(), 402);
    EXPECT_EQ(points.first().x(), -2);
    EXPECT_EQ(points.last().x(), 399);

    // After a history, the newest column and the first ticked point share x 399 for a while.
    QJsonArray full;
    for (int x = 0; x < 800; ++x)
        full.append(QJsonObject{{"x", x}, {"y", double(x)}});
    // Slot x goes to column round(x * 400 / 800). Slots 1 and 2 give 0.5 and 1, both column 1, so
    // their mean is 1.5; slot 799 gives 399.5, which is column 400.
    g.setData(full);
    EXPECT_EQ(g.pointCount(), 401);
    EXPECT_EQ(points[0], QPointF(0, 0));
    EXPECT_NEAR(points[400].y(), 799, 1e-9) << "slot 799 lands in column 400";
    EXPECT_EQ(points[1].y(), 1.5) << "slots 1 and 2: 0.5 rounds away from zero";
    g.append(5);
    g.handleTimer();
    EXPECT_EQ(g.pointCount(), 402);
    // The history reaches column 400, one past the ticked position, so the shift brings its last
    // point to 399 beside the new one.
    EXPECT_EQ(points[400].x(), 399);
    EXPECT_EQ(points[401], QPointF(399, 5));
}

TEST(Graph, HistorySpreadingSkipsBadElements)
{
    CustomGraph g;
    g.setWidth(400);
    // Slot 900 is clamped to the right end. The NaN x is skipped rather than read as 0, or it
    // would change the mean checked in column 0.
    QJsonArray h = history({{900, 5}, {-3, 7}, {400, NaN}, {NaN, 3}});
    h.append(QJsonObject{{"y", 5}});
    h.append(QJsonObject{{"x", 100}});
    h.append(42);
    h.append(QStringLiteral("x"));
    h.append(QJsonObject{{"x", "text"}, {"y", 9}}); // non-numeric x reads 0
    g.setData(h);
    const auto &points = g.currentPoints();
    ASSERT_EQ(points.size(), 401);
    EXPECT_EQ(points[400].y(), 5);
    // The mean of 7 and 9. The objects without x, the NaN x and the bare values must add nothing
    // here.
    EXPECT_EQ(points[0].y(), 8) << "-3 clamps to column 0, with the text x";
    EXPECT_TRUE(std::isnan(points[200].y()));

    // An 800-pixel axis puts slot k in column k and leaves column 800 empty.
    g.setWidth(800);
    g.setData(history({{0, 1}, {799, 2}}));
    ASSERT_EQ(points.size(), 801);
    EXPECT_EQ(points[799].y(), 2);
    EXPECT_TRUE(std::isnan(points[800].y()));

    // Nothing to spread: the points just empty.
    g.setData(QJsonArray());
    EXPECT_EQ(g.pointCount(), 0);
    // An axis shorter than one pixel has no column to fill, so even a valid history gives no
    // points.
    g.setWidth(0.5);
    g.setData(history({{1, 1}}));
    EXPECT_EQ(g.pointCount(), 0);

    // A long history stays bounded by the axis.
    g.setWidth(300);
    QJsonArray big;
    for (int i = 0; i < 100000; ++i)
        big.append(QJsonObject{{"x", i % 800}, {"y", 1.0}});
    g.setData(big);
    EXPECT_EQ(g.pointCount(), 301);
}

TEST(Graph, ContinuousModeFollowsTheCentre)
{
    CustomGraph g;
    g.setWidth(400);
    // In this mode points are stored relative to a moving centre: the real value is y plus
    // centre().
    g.setWrapMode(CustomGraph::WrapContinuous360);
    QJsonArray h;
    for (int x = 0; x < 800; ++x)
        h.append(QJsonObject{{"x", x}, {"y", 198.0 + (x % 5)}});
    g.setData(h);
    EXPECT_NEAR(g.centre(), 200, 5);
    for (const QPointF &p : g.currentPoints()) {
        // Columns without values hold NaN, which would fail any comparison.
        if (!std::isnan(p.y()))
            ASSERT_LT(std::fabs(p.y()), 5);
    }
    const double centre = g.centre();
    g.append(215);
    g.handleTimer();
    EXPECT_NEAR(g.currentPoints().last().y(), 215 - centre, 1e-9) << "the window's mean stayed put";

    // Values far off move the centre and shift every stored point with it.
    for (int i = 0; i < 30; ++i) {
        g.append(300);
        g.handleTimer();
    }
    EXPECT_LT(std::fabs(g.centre() - 300), 10);
    // The sum must still give the fed value, whatever the centre has moved to.
    EXPECT_NEAR(g.currentPoints().last().y() + g.centre(), 300, 1e-9);

    // An empty window pulls the centre back to 0.
    for (int i = 0; i < 30; ++i)
        g.handleTimer();
    // Thirty quiet ticks are enough to leave no value in the averaging window.
    EXPECT_EQ(g.centre(), 0);
}

TEST(Graph, SplineHelperFollowsTheDrawMode)
{
    CustomGraph g;
    g.setWidth(100);
    EXPECT_EQ(g.spline(), nullptr);
    g.setDrawMode(CustomGraph::LineSpline);
    // Kept to show that ticks and setData go on using the same helper.
    const SplineHelper *first = g.spline();
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 5; ++i) {
        g.append(i);
        g.handleTimer();
    }
    ASSERT_EQ(first->allGroups().size(), 1);
    // The mean of 0 to 4 is 2, placed in the newest column of a 100-pixel axis.
    EXPECT_EQ(first->allGroups()[0].control.last(), QPointF(99, 2)) << "mean of recent, moved by the tick";
    // The slots land in columns 0, 50 and 100. The lone first point joins the second, and the
    // third starts its own group.
    g.setData(history({{0, 1}, {400, 2}, {799, 3}}));
    EXPECT_EQ(first->allGroups().size(), 2) << "the whole list, split at its gaps";

    QPointer<QObject> released(const_cast<SplineHelper *>(first));
    g.setDrawMode(CustomGraph::Line);
    EXPECT_EQ(g.spline(), nullptr);
    // The helper is released by deferred deletion, which needs this explicit delivery because no
    // event loop runs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(released.isNull());
    g.setDrawMode(CustomGraph::LineSpline);
    ASSERT_NE(g.spline(), nullptr);
    // A new helper starts empty; the points already in the graph are not handed to it.
    EXPECT_TRUE(g.spline()->allGroups().isEmpty());
}

TEST(Spline, MovingMeans)
{
    SplineHelper s(20);
    QList<QPointF> points;
    for (int i = 0; i < 25; ++i)
        points.append(QPointF(i, i));
    // Control points stand every 10 points, half the span, and at the end. Each takes the mean of
    // up to 10 neighbours either side: 0 to 10 gives 5, 10 to 24 gives 17. The end point averages
    // the last 20 values, 5 to 24, giving 14.5.
    const QList<QPointF> control = s.averagePoints(points);
    ASSERT_EQ(control.size(), 4);
    EXPECT_EQ(control[0], QPointF(0, 5));
    EXPECT_EQ(control[1], QPointF(10, 10));
    EXPECT_EQ(control[2], QPointF(20, 17));
    EXPECT_EQ(control[3], QPointF(24, 14.5));
    // With 21 points the regular control at 20 is already the end, so it must not be added twice.
    EXPECT_EQ(s.averagePoints(points.mid(0, 21)).size(), 3);
    EXPECT_EQ(s.averagePoints(points.mid(0, 1)), points.mid(0, 1));
}

TEST(Spline, HermiteTurnsFlatAtAPeak)
{
    SplineHelper s(20);
    // Each interval yields 11 points, both ends included, so two give 22. The slopes 1 and -1
    // change sign, which makes the tangent at the peak 0 and prevents overshoot.
    const QList<QPointF> peak = s.buildMonotoneHermite({{0, 0}, {10, 10}, {20, 0}});
    ASSERT_EQ(peak.size(), 22);
    double top = 0;
    for (const QPointF &p : peak)
        top = std::max(top, p.y());
    EXPECT_EQ(top, 10) << "the curve peaks at the control point";
    // The tangent 1.5 at (10, 10): one step in, the curve stands above the chord of the second interval.
    const QList<QPointF> rising = s.buildMonotoneHermite({{0, 0}, {10, 10}, {20, 30}});
    const double s1 = 0.1;
    // The cubic Hermite formula over an interval 10 wide, with tangent 1.5 (the mean of slopes 1
    // and 2) at the start and 2 at the end. It comes to 11.595. Index 12 is one step into the
    // second run of 11 points.
    const double expected = (2 * s1 * s1 * s1 - 3 * s1 * s1 + 1) * 10 + (s1 * s1 * s1 - 2 * s1 * s1 + s1) * 10 * 1.5
                            + (-2 * s1 * s1 * s1 + 3 * s1 * s1) * 30 + (s1 * s1 * s1 - s1 * s1) * 10 * 2;
    EXPECT_NEAR(rising[12].y(), expected, 1e-9);
}

TEST(Spline, GroupsAcrossGapsAndTheTick)
{
    SplineHelper s(20);
    QList<QPointF> points;
    for (int x = 0; x < 100; ++x)
        points.append(QPointF(x, x >= 40 && x <= 70 ? NaN : 1.0));
    s.setData(points);
    EXPECT_EQ(s.allGroups().size(), 2);
    s.setData({{0, 1}, {50, 2}, {51, 3}});
    ASSERT_EQ(s.allGroups().size(), 1) << "a single point before a gap joins the next group";
    EXPECT_EQ(s.allGroups()[0].control.first().x(), 0);

    SplineHelper a(20);
    a.append({100, 1});
    ASSERT_EQ(a.allGroups().size(), 1);
    // The first value makes both a fixed start and a moving end at the same place, so there is no
    // length to draw yet.
    EXPECT_EQ(a.allGroups()[0].control, (QList<QPointF>{{100, 1}, {100, 1}}));
    EXPECT_TRUE(a.allGroups()[0].curve.isEmpty());
    int fixedAt = -1;
    // Stops at the first growth, so a control point fixed too early would show as a smaller
    // number.
    for (int i = 1; i <= 20 && fixedAt < 0; ++i) {
        a.handleTimer();
        a.append({100, 1});
        if (a.allGroups()[0].control.size() == 3)
            fixedAt = i;
    }
    EXPECT_EQ(fixedAt, 20) << "a fixed control point once recent spans 20";

    SplineHelper t(20);
    t.setData({{-2, 1}, {0, 2}, {6, 3}});
    t.handleTimer();
    ASSERT_EQ(t.allGroups().size(), 1);
    EXPECT_EQ(t.allGroups()[0].control.size(), 2);
    SplineHelper u(20);
    // Its end moves from 1 to 0, which still counts as on the axis, and then to -1, which removes
    // the group.
    u.setData({{-5, 1}, {1, 1}});
    u.handleTimer();
    EXPECT_EQ(u.allGroups().size(), 1);
    u.handleTimer();
    EXPECT_TRUE(u.allGroups().isEmpty()) << "its last control point left the axis";
}

} // namespace
