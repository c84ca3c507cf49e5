// The graph history store: averaging, the six histories and the points handed out.
#include "EventLoop.h"
#include "GraphStoreFixture.h"
#include "NamedCase.h"

#include <limits>

namespace {

// Feeds channel values into a GraphDataStore and calls its ticks by hand, then reads the samples
// and graph points that come out. Updates gather in sums until the five-minute tick turns them
// into one sample; each longer tick averages recent samples of the next shorter history, so the
// shorter one must tick first. Histories hold at most 800 samples, and getGraph and checkForGraph
// present them right-aligned, with the newest in slot 799. One last test lets a real timer run.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

struct Update
{
    int channel;
    double value;
    // An ordinary reading by default; cases override it because the text can make the store drop
    // an otherwise valid number.
    const char *text = "  1.0";
};

struct AveragingCase : NamedCase<AveragingCase>
{
    std::vector<Update> updates;
    int channel;
    // A channel that is present but holds NaN cannot be expressed here, so the infinite angle has
    // its own test.
    double expected; // NaN: the channel is absent from the sample
};

class Averaging : public GraphStoreTest, public ::testing::WithParamInterface<AveragingCase>
{
};

TEST_P(Averaging, FiveMinuteSample)
{
    const AveragingCase &c = GetParam();
    for (const Update &u : c.updates)
        feed(u.channel, u.value, QString::fromUtf8(u.text));
    // A quiet neighbour shows that nothing leaks between channels.
    feed(999, 4.0);
    // One tick closes the sums of all updates fed so far into a single sample.
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    const GraphDataStore::Sample sample = graphs->history(GraphPeriod::FIVE_MIN).last();
    EXPECT_EQ(sample.value(999), 4.0);
    if (std::isnan(c.expected)) {
        // Absence is checked with contains, because value() returns 0 for a missing key and would
        // look like a reading.
        EXPECT_FALSE(sample.contains(c.channel));
    } else {
        ASSERT_TRUE(sample.contains(c.channel));
        const double v = sample.value(c.channel);
        // The difference of two equal infinities is NaN, so they need an exact comparison.
        if (std::isinf(c.expected))
            EXPECT_EQ(v, c.expected);
        else
            EXPECT_NEAR(v, c.expected, 1e-9);
    }
}

// Channel 89 folds into -180 up to but not including 180, and channel 73 into 0 to 360; both
// average unit vectors, so 0 and 90 give 45 and opposite headings give 0. Values from 65535 up,
// plus infinity and NaN are dropped, but minus infinity is kept. Two values of -1.7e308 add up
// beyond the range of a double and become minus infinity.
INSTANTIATE_TEST_SUITE_P(
    GraphStore, Averaging,
    ::testing::Values(
        AveragingCase{"twa_170_and_minus170_fold_to_minus180", {{89, 170}, {89, -170}}, 89, -180},
        AveragingCase{"twa_190_reads_minus170", {{89, 190}}, 89, -170},
        AveragingCase{"heading_minus10_reads_350", {{73, -10}}, 73, 350},
        AveragingCase{"heading_0_and_90_read_45", {{73, 0}, {73, 90}}, 73, 45},
        AveragingCase{"heading_90_and_270_cancel_to_0", {{73, 90}, {73, 270}}, 73, 0},
        AveragingCase{"heading_180_stays_180", {{73, 180}}, 73, 180},
        AveragingCase{"plain_mean_of_1_2_6", {{65, 1}, {65, 2}, {65, 6}}, 65, 3},
        AveragingCase{"value_65535_dropped", {{65, 65535}}, 65, NaN},
        AveragingCase{"value_65534_9_kept", {{65, 65534.9}}, 65, 65534.9},
        AveragingCase{"negative_kept", {{65, -5}}, 65, -5},
        AveragingCase{"nan_dropped", {{65, NaN}}, 65, NaN},
        AveragingCase{"plus_inf_dropped", {{65, Inf}}, 65, NaN},
        AveragingCase{"minus_inf_stays_in_its_channel", {{65, -Inf}, {65, 3}}, 65, -Inf},
        AveragingCase{"huge_negatives_stay_in_their_channel", {{65, -1.7e308}, {65, -1.7e308}}, 65, -Inf},
        AveragingCase{"dashes_dropped_with_a_valid_value", {{65, 4, "----"}}, 65, NaN},
        AveragingCase{"padded_dashes_are_a_text_like_any", {{65, 4, " ----"}}, 65, 4},
        AveragingCase{"timer_channel_117_excluded", {{117, 4}}, 117, NaN},
        AveragingCase{"position_256_excluded", {{256, 4}}, 256, NaN},
        AveragingCase{"negative_channel_is_a_key", {{-3, 7}}, -3, 7}),
    AveragingCase::testName);

TEST_F(GraphStoreTest, InfiniteAngleBecomesNotANumberOnlyInItsChannel)
{
    // Minus infinity is accepted as an update, but its sine and cosine are NaN, so the channel
    // stays in the sample with a NaN value.
    feed(81, -Inf);
    feed(82, 10);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    // The longer tick averages the NaN sample again and must neither drop the channel nor spread
    // NaN to its neighbour.
    graphs->handleTimer(GraphPeriod::FIFTEEN_MIN);
    for (GraphPeriod p : {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN}) {
        const GraphDataStore::Sample s = graphs->history(p).last();
        EXPECT_TRUE(std::isnan(s.value(81)));
        EXPECT_NEAR(s.value(82), 10, 1e-9);
    }
}

TEST_F(GraphStoreTest, QuietTickGivesAnEmptySampleShownAsAGap)
{
    // A tick without updates still appends a sample, which keeps slots evenly spaced in time.
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    ASSERT_EQ(graphs->history(GraphPeriod::FIVE_MIN).size(), 1);
    EXPECT_TRUE(graphs->history(GraphPeriod::FIVE_MIN).first().isEmpty());
    const QList<QPointF> points = graphs->getGraph(GraphPeriod::FIVE_MIN, 65);
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0].x(), 799);
    EXPECT_TRUE(std::isnan(points[0].y()));
}

TEST_F(GraphStoreTest, TickClearsTheSums)
{
    feed(65, 10);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    feed(65, 2);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    // With sums left over from the first tick the mean would be 6.
    EXPECT_EQ(graphs->history(GraphPeriod::FIVE_MIN).last().value(65), 2);
}

TEST_F(GraphStoreTest, LongerTicksAverageSourceSamplesOnce)
{
    // Two five-minute samples: 10 updates of 1, then one update of 4; the mean counts samples, not updates.
    for (int i = 0; i < 10; ++i)
        feed(65, 1);
    feed(73, 350);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    feed(65, 4);
    feed(73, 20);
    feed(200, 8);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    graphs->handleTimer(GraphPeriod::FIFTEEN_MIN);
    const GraphDataStore::Sample s = graphs->history(GraphPeriod::FIFTEEN_MIN).last();
    // (1 + 4) / 2 = 2.5; weighting by updates would give 14 / 11, about 1.27.
    EXPECT_NEAR(s.value(65), 2.5, 1e-9);
    EXPECT_NEAR(s.value(73), 5, 1e-9) << "unit vectors of 350 and 20";
    // The first sample lacks channel 200. Counting it as 0 would give 4.
    EXPECT_NEAR(s.value(200), 8, 1e-9) << "only the sample holding the channel counts";

    // Only the last three samples count: three empty ones make an empty sample.
    for (int i = 0; i < 3; ++i)
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
    // The two samples with values now lie before the last three, so they are out of reach.
    graphs->handleTimer(GraphPeriod::FIFTEEN_MIN);
    EXPECT_TRUE(graphs->history(GraphPeriod::FIFTEEN_MIN).last().isEmpty());

    // Each longer history reads the one below it.
    graphs->handleTimer(GraphPeriod::HOUR);
    // The newest fifteen-minute sample is empty, yet the mean stays 2.5 because samples without
    // the channel are not counted.
    EXPECT_NEAR(graphs->history(GraphPeriod::HOUR).last().value(65), 2.5, 1e-9);
    // The order matters from here on: each tick needs the sample that the one before it has just
    // appended.
    graphs->handleTimer(GraphPeriod::HALF_DAY);
    graphs->handleTimer(GraphPeriod::DAY);
    graphs->handleTimer(GraphPeriod::WEEK);
    // The heading went through every level as the mean of a single sample, so it is still 5.
    EXPECT_NEAR(graphs->history(GraphPeriod::WEEK).last().value(73), 5, 1e-9);
    EXPECT_EQ(graphs->history(GraphPeriod::WEEK).size(), 1);
}

TEST_F(GraphStoreTest, LongerTickWithNoSourceAppendsAnEmptySample)
{
    graphs->handleTimer(GraphPeriod::WEEK);
    ASSERT_EQ(graphs->history(GraphPeriod::WEEK).size(), 1);
    EXPECT_TRUE(graphs->history(GraphPeriod::WEEK).first().isEmpty());
}

TEST_F(GraphStoreTest, OtherPeriodsDoNothingAndReadFiveMinutes)
{
    feed(65, 3);
    // An unknown period must leave the gathered sums alone too: the five-minute tick below still
    // finds the 3.
    graphs->handleTimer(GraphPeriod(0));
    graphs->handleTimer(GraphPeriod(1000));
    for (GraphPeriod p : allPeriods)
        EXPECT_TRUE(graphs->history(p).isEmpty());
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    for (int period : {0, 1000}) {
        // Reading is more lenient than ticking: an unknown period falls back to the five-minute
        // history.
        const QList<QPointF> points = graphs->getGraph(GraphPeriod(period), 65);
        ASSERT_EQ(points.size(), 1) << period;
        EXPECT_EQ(points[0].y(), 3);
    }
}

TEST_F(GraphStoreTest, PointsRunUpToSlot799AndHistoriesHold800)
{
    for (int i = 0; i < 3; ++i) {
        feed(65, i);
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
    }
    QList<QPointF> points = graphs->getGraph(GraphPeriod::FIVE_MIN, 65);
    ASSERT_EQ(points.size(), 3);
    // A sample's slot is 800 - size + index, so the first of three lands at 797 and a short
    // history fills from the right.
    EXPECT_EQ(points[0], QPointF(797, 0));
    EXPECT_EQ(points[2], QPointF(799, 2));

    for (int i = 3; i < 800; ++i) {
        feed(65, i);
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
    }
    points = graphs->getGraph(GraphPeriod::FIVE_MIN, 65);
    ASSERT_EQ(points.size(), 800);
    EXPECT_EQ(points.first(), QPointF(0, 0));
    EXPECT_EQ(points.last(), QPointF(799, 799));

    // The 801st sample pushes out the one holding 0, and the rest move down one slot.
    feed(65, 800);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    points = graphs->getGraph(GraphPeriod::FIVE_MIN, 65);
    ASSERT_EQ(points.size(), 800);
    EXPECT_EQ(points.first(), QPointF(0, 1)) << "the oldest sample went";
    EXPECT_EQ(points.last(), QPointF(799, 800));

    // An excluded channel reads all gaps.
    const QList<QPointF> timer = graphs->getGraph(GraphPeriod::FIVE_MIN, 117);
    ASSERT_EQ(timer.size(), 800);
    for (const QPointF &p : timer)
        ASSERT_TRUE(std::isnan(p.y()));
}

TEST_F(GraphStoreTest, GraphCellsGetTheirHistory)
{
    QSignalSpy spy(graphs.get(), &GraphDataStore::dataForGraph);
    graphs->checkForGraph(graphCell(65, GraphPeriod::HOUR));
    ASSERT_EQ(spy.size(), 1) << "an empty history is sent too";
    EXPECT_EQ(spy[0][0].toInt(), 65);
    // The period is sent in seconds.
    EXPECT_EQ(spy[0][1].toInt(), 3600);
    EXPECT_TRUE(spy[0][2].value<QList<QVariantMap>>().isEmpty());

    feed(65, 2.5);
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    // The second tick has no updates, so the history ends in a gap for the type checks below.
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    spy.clear();
    // Period 1000 has no history of its own, so this cell receives five-minute points.
    Backend::Cell odd = graphCell(65, GraphPeriod(1000));
    graphs->checkForGraph(QList<Backend::Cell>{graphCell(65, GraphPeriod::FIVE_MIN, Backend::TEXT), odd,
                                               graphCell(65, GraphPeriod::FIVE_MIN, Backend::BAR)});
    ASSERT_EQ(spy.size(), 1) << "only graph cells are served";
    EXPECT_EQ(spy[0][1].toInt(), 1000) << "the cell's period goes back unchanged";
    const auto points = spy[0][2].value<QList<QVariantMap>>();
    ASSERT_EQ(points.size(), 2);
    // The stored types are part of what is checked: x is a 64-bit integer, a reading is a double
    // and a gap is a float NaN, so code that inspects the variant type can tell them apart.
    EXPECT_EQ(points[0]["x"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(points[0]["x"].toLongLong(), 798);
    EXPECT_EQ(points[0]["y"].typeId(), QMetaType::Double);
    EXPECT_EQ(points[0]["y"].toDouble(), 2.5);
    EXPECT_EQ(points[1]["x"].toLongLong(), 799);
    EXPECT_EQ(points[1]["y"].typeId(), QMetaType::Float);
    EXPECT_TRUE(std::isnan(points[1]["y"].toFloat()));

    // A graph cell without a channel has nothing to show.
    Backend::Cell none = graphCell(65);
    // The cell is still a graph, so the missing channel alone must stop the signal.
    none.channel.clear();
    spy.clear();
    graphs->checkForGraph(none);
    EXPECT_EQ(spy.size(), 0);
}

TEST_F(GraphStoreTest, TimersRunAtTheirIntervals)
{
    GraphDataStore fresh(data.get());
    // Each interval is the period divided by 800 slots, in milliseconds: 300000 / 800 = 375 for
    // five minutes, 604800000 / 800 = 756000 for a week.
    const int expected[6] = {375, 1125, 4500, 54000, 108000, 756000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(fresh.timerInterval(allPeriods[i]), expected[i]);
    // -1 marks a period that has no timer.
    EXPECT_EQ(fresh.timerInterval(GraphPeriod(1)), -1);

    // A shortened five-minute timer samples by itself.
    fresh.setTimerInterval(GraphPeriod::FIVE_MIN, 1);
    // The timer fires only while events are processed, which waitUntil has to do; two samples show
    // that it repeats.
    EXPECT_TRUE(waitUntil([&] { return fresh.history(GraphPeriod::FIVE_MIN).size() >= 2; }, 30000));
}

} // namespace
