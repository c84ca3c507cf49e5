// Sunrise and sunset from the position the display holds and the network date.
#include "DataStoreFixture.h"
#include "NamedCase.h"
#include "ReceiveFormat.h"
#include "ZenithTime.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

// calcTime answers with an infinity when there is no such event: negative when the sun does not
// set, positive when it does not rise.
constexpr double cInf = std::numeric_limits<double>::infinity();

struct SunCase : NamedCase<SunCase>
{
    double day;
    double latitude;
    double longitude;
    double rise; // hours UT, or an infinity
    double set;
};

class SunTimes : public ::testing::TestWithParam<SunCase>
{
};

TEST_P(SunTimes, FollowTheAlmanac)
{
    const SunCase &c = GetParam();
    const double rise = ZenithTime::calcTime(c.day, c.latitude, c.longitude, true);
    const double set = ZenithTime::calcTime(c.day, c.latitude, c.longitude, false);
    // Infinities need an exact comparison, since the difference of two equal ones is not a number
    // and EXPECT_NEAR would fail. The tolerance of 0.005 hours is 18 seconds.
    if (std::isinf(c.rise))
        EXPECT_EQ(rise, c.rise);
    else
        EXPECT_NEAR(rise, c.rise, 0.005);
    if (std::isinf(c.set))
        EXPECT_EQ(set, c.set);
    else
        EXPECT_NEAR(set, c.set, 0.005);
}

// Times are decimal hours: 4.0066 is about 04:00:24 and 20.1862 about 20:11:10. Rise and set are
// computed apart, so one can be finite while the other is infinite, as on day 175 at 66.6 degrees;
// a caller has to look at both.
INSTANTIATE_TEST_SUITE_P(
    Almanac, SunTimes,
    ::testing::Values(SunCase{"EquatorAtTheEquinox", 80, 0, 0, 6.1185, 18.1210},
                      SunCase{"MidLatitudeSummer", 172, 50.2, -1, 4.0066, 20.1862},
                      SunCase{"PolarSummerSunDoesNotSet", 172, 70, 0, -cInf, -cInf},
                      SunCase{"PolarWinterSunDoesNotRise", 355, 70, 0, cInf, cInf},
                      SunCase{"OnlyTheSettingTimeIsPolar", 175, 66.6, 0, 0.0781, -cInf}),
    SunCase::testName);

class ZenithTimeTest : public DataStoreTest
{
protected:
    void SetUp() override
    {
        // The time zone is process-wide, so it is saved, and tzset makes the C library take up the
        // change. UTC is set before the store is made and keeps local hours equal to the UT hours
        // expected here.
        m_previousTz = qgetenv("TZ");
        qputenv("TZ", "UTC");
        ::tzset();
        DataStoreTest::SetUp();
        store = makeStore();
    }
    void TearDown() override
    {
        // zenith was given a plain pointer to the store, so it has to go first.
        zenith.reset();
        store.reset();
        DataStoreTest::TearDown();
        qputenv("TZ", m_previousTz);
        ::tzset();
    }

    // The position as the CAN side writes it, and the network time.
    void setBoat(double latitude, double longitude, const char *utc)
    {
        store->SetChannelData(256, 0, ReceiveFormat::PositionText(latitude, longitude));
        store->UpdateTimestampEpoch(QDateTime::fromString(utc, Qt::ISODate).toMSecsSinceEpoch());
    }

    void makeZenith()
    {
        // Call this after the store has its position and time. The spies are attached once the
        // object exists, so signals sent during construction would not be counted.
        zenith = std::make_unique<ZenithTime>(store.get());
        rises = std::make_unique<QSignalSpy>(zenith.get(), &ZenithTime::sunrise);
        sets = std::make_unique<QSignalSpy>(zenith.get(), &ZenithTime::sunset);
    }

    // Looks the timer up by object name, which lets the tests read its interval or set off its
    // timeout without waiting hours.
    QTimer *timer(const char *name) const { return zenith->findChild<QTimer *>(name); }

    std::unique_ptr<InspectableStore> store;
    std::unique_ptr<ZenithTime> zenith;
    std::unique_ptr<QSignalSpy> rises;
    std::unique_ptr<QSignalSpy> sets;

private:
    QByteArray m_previousTz;
};

// Milliseconds as int are enough: the longest interval used, 22 h 11 min, is 79860000.
constexpr int cHour = 3600 * 1000;
constexpr int cMinute = 60 * 1000;

TEST_F(ZenithTimeTest, WaitsForTheClockAndAPosition)
{
    // The position is good and fresh, so the missing validTime call alone keeps the calculation
    // waiting, with a new try after 10 seconds.
    setBoat(50.2, -1, "2024-06-20T12:00:00Z");
    makeZenith();
    // The clock has not been declared valid yet.
    EXPECT_EQ(timer("recalcTimer")->interval(), 10000);
    EXPECT_TRUE(timer("recalcTimer")->isActive());
    EXPECT_EQ(rises->count() + sets->count(), 0);

    zenith->validTime(0);
    // None of these has the shape of a position: the word OFF, a latitude without a longitude, and
    // a second space after the degree sign that upsets the split into fields. Each must leave the
    // timers in the waiting state.
    for (const QString &text : {QString("OFF"), QString(" 50° 12.000 N"), QString(" 50°  12.000 N\n001° 00.000 W")}) {
        store->SetChannelData(256, 0, text);
        zenith->calcZenithTime();
        EXPECT_EQ(timer("recalcTimer")->interval(), 10000) << text.toStdString();
        EXPECT_EQ(rises->count() + sets->count(), 0) << text.toStdString();
        EXPECT_FALSE(timer("sunriseTimer")->isActive());
    }
    // A stale position reads "OFF".
    setBoat(50.2, -1, "2024-06-20T12:00:00Z");
    // Six seconds without a new position are enough to make the stored one stale.
    clock.advance(6000);
    zenith->calcZenithTime();
    EXPECT_EQ(rises->count() + sets->count(), 0);
}

struct DayCase : NamedCase<DayCase>
{
    const char *utc;
    bool day;         // sunrise at once, else sunset
    int untilRiseMs;  // the event timers' intervals
    int untilSetMs;
};

class DayOrNight : public ZenithTimeTest, public ::testing::WithParamInterface<DayCase>
{
};

// 50.2 N 1 W on 20 June 2024 (day 172): sunrise 04:00 UT, sunset 20:11 UT.
TEST_P(DayOrNight, TellsAtOnceAndArmsBothEvents)
{
    const DayCase &c = GetParam();
    setBoat(50.2, -1, c.utc);
    makeZenith();
    zenith->validTime(0);
    // Goes through the timer's signal and not a direct call, so its connection to the calculation
    // is tested too. A single signal after both steps also means that validTime sends none of its
    // own.
    QMetaObject::invokeMethod(timer("recalcTimer"), "timeout");
    EXPECT_EQ(rises->count(), c.day ? 1 : 0);
    EXPECT_EQ(sets->count(), c.day ? 0 : 1);
    EXPECT_EQ(timer("sunriseTimer")->interval(), c.untilRiseMs);
    EXPECT_EQ(timer("sunsetTimer")->interval(), c.untilSetMs);
    EXPECT_TRUE(timer("sunriseTimer")->isActive());
    EXPECT_FALSE(timer("sunsetTimer")->isSingleShot());
    // A successful calculation replaces the 10 second retry with a new calculation every four
    // hours.
    EXPECT_EQ(timer("recalcTimer")->interval(), 4 * cHour);

    // Each event timer says its event when it runs out.
    rises->clear();
    sets->clear();
    QMetaObject::invokeMethod(timer("sunsetTimer"), "timeout");
    EXPECT_EQ(sets->count(), 1);
    EXPECT_EQ(rises->count(), 0);
}

// The events are taken in whole minutes, 04:00 and 20:11. From 12:00 it is 16 h to the next
// sunrise and 8 h 11 min to sunset. At 22:00 today's sunset has passed, so the same clock time
// tomorrow is used: 22 h 11 min. At 02:00 both events are still ahead today, yet it is night, so
// sunset is signalled.
INSTANTIATE_TEST_SUITE_P(
    Today, DayOrNight,
    ::testing::Values(DayCase{"Noon", "2024-06-20T12:00:00Z", true, 16 * cHour, 8 * cHour + 11 * cMinute},
                      DayCase{"LateEveningArmsTomorrowsSunset", "2024-06-20T22:00:00Z", false, 6 * cHour,
                              22 * cHour + 11 * cMinute},
                      DayCase{"BeforeSunrise", "2024-06-20T02:00:00Z", false, 2 * cHour, 18 * cHour + 11 * cMinute}),
    DayCase::testName);

struct PolarCase : NamedCase<PolarCase>
{
    double latitude;
    const char *utc;
    bool sunrise;
};

class PolarDays : public ZenithTimeTest, public ::testing::WithParamInterface<PolarCase>
{
};

TEST_P(PolarDays, SayTheDayAtOnceAndArmNoEvent)
{
    const PolarCase &c = GetParam();
    // An ordinary day comes first so that both event timers are running. Otherwise the checks
    // below could not tell stopped timers from timers never started.
    setBoat(50.2, -1, "2024-06-20T12:00:00Z");
    makeZenith();
    zenith->validTime(0);
    zenith->calcZenithTime();
    ASSERT_TRUE(timer("sunsetTimer")->isActive());
    rises->clear();
    sets->clear();

    setBoat(c.latitude, 0, c.utc);
    zenith->calcZenithTime();
    EXPECT_EQ(rises->count(), c.sunrise ? 1 : 0);
    EXPECT_EQ(sets->count(), c.sunrise ? 0 : 1);
    EXPECT_FALSE(timer("sunriseTimer")->isActive());
    EXPECT_FALSE(timer("sunsetTimer")->isActive());
    EXPECT_EQ(timer("recalcTimer")->interval(), 4 * cHour);
}

// Latitude -70 in June is the southern winter, hence the sunset signal. The last case is day 175,
// where rise is finite and just the set time is infinite; that alone makes it a day without
// events.
INSTANTIATE_TEST_SUITE_P(
    Polar, PolarDays,
    ::testing::Values(PolarCase{"MidnightSun", 70, "2024-06-20T12:00:00Z", true},
                      PolarCase{"PolarNight", -70, "2024-06-20T12:00:00Z", false},
                      PolarCase{"SunStopsSettingOnlyTonight", 66.6, "2024-06-23T12:00:00Z", true}),
    PolarCase::testName);

TEST_F(ZenithTimeTest, UnreadableFieldsReadZero)
{
    store->UpdateTimestampEpoch(QDateTime::fromString("2024-03-20T12:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
    makeZenith();
    zenith->validTime(0);
    // Both texts have enough fields to pass as a position, so the calculation goes ahead with 0
    // for what cannot be read.
    for (const QString &text : {QString(" xx° yy.zzz N\nabc° 00.000 W"), QString(" 50° 12.000 N x y")}) {
        rises->clear();
        sets->clear();
        store->SetChannelData(256, 0, text);
        zenith->calcZenithTime();
        // Which signal comes is left open. One signal and the four hour interval show that the
        // text was not sent back to the 10 second retry.
        EXPECT_EQ(rises->count() + sets->count(), 1) << text.toStdString();
        EXPECT_EQ(timer("recalcTimer")->interval(), 4 * cHour);
    }
}

} // namespace
