// Navigation and environment messages, made by canboatjs, through the node, the device list
// and the handler into the data store.

#include "NamedCase.h"
#include "test_handler_harness.h"

#include <QSignalSpy>

#include <cmath>

namespace {

// What one channel must hold after the last step. Text and value are checked apart because they
// can be in different units: a pressure shows as 1013.0 but is stored as 101300.
struct Expect
{
    int channel;
    const char *text; // nullptr: the channel must not have been written
    double value = 0;
    double tolerance = 0.005;
};

struct NavCase : NamedCase<NavCase>
{
    // Fixture sections in order; "+ms" advances the clock, "true"/"magnetic" sets the bearing mode,
    // "offset=N" stores a time offset.
    QStringList steps;
    // Checked after the last step, so a channel written more than once is judged by its final
    // state.
    QList<Expect> expect;
    QStringList warnings = {};
    QStringList absentWarnings = {};
    // Epoch passed to the data store by the last step, or -1 for none.
    qint64 epoch = -1;
};

// CTest lists each case under this text instead of a dump of its bytes.
constexpr double cNA = -1e9;
// Day 19000 after 1 January 1970 at 12:34:56.789 (45296.789 s), in milliseconds.
const qint64 cEpoch = qint64((19000LL * 86400 + 45296.789) * 1000);

// The expected texts hold degree signs, so they are read as UTF-8.
QString t(const char *s) { return QString::fromUtf8(s); }

const QList<NavCase> &cases()
{
    // Numbers to check a row by: 10° true with 3° variation shows 7° magnetic, and 2° true gives
    // -1, folded to 359. Wind from 315° is shown as -45. Depth 5 m plus offset 0.4 is 5.4 m, times
    // 3.28084 is 17.7. Speed 5 m/s times 1.943784 is 9.7. A position packs into one number:
    // latitude times 1000 plus longitude, so 51° 30.5 N, 0° 7.65 W is 51508.3333 - 0.1275. An
    // offset of 90 minutes moves the text 12:34:56 to 14:04:56 and leaves the value alone.
    static const QList<NavCase> all = {
        {"HeadingErrorLeavesVariation",
         {"claim_A", "magvar_3_A", "heading_error_A"},
         {{73, "----", 0}, {72, "3.0", 3.0, 0.01}},
         {"Invalid CAN heading reference (N2khr_error)!"}},
        {"TrueHeadingShownMagnetic", {"claim_A", "magvar_3_A", "heading_true_10_A"}, {{73, "007°", 7, 0.01}}},
        {"HeadingWithAgedVariation",
         {"claim_A", "magvar_3_A", "+26000", "heading_true_10_A"},
         {{73, "----", 0}},
         {"Failed to convert heading from Magnetic/True: data has aged!"}},
        {"HeadingWithoutVariation",
         {"claim_A", "heading_true_10_A"},
         {{73, "----", 0}},
         {},
         {"Failed to convert heading from Magnetic/True: data has aged!"}},
        {"MagneticHeadingWithDeviation", {"claim_A", "heading_mag_100_dev2_A"}, {{73, "102°", 102, 0.01}}},
        {"HeadingWithoutVariationField", {"claim_A", "heading_var_na_A"}, {{72, "----", 0}}},
        {"NegativeVariationFromHeading", {"claim_A", "heading_var_m3_5_A"}, {{72, "-3.5", -3.5, 0.01}}},
        {"NegativeVariationFromMagVar", {"claim_A", "magvar_m3_5_A"}, {{72, "-3.5", -3.5, 0.01}}},
        {"HeadingBelowZeroFolds", {"claim_A", "heading_true_2_A", "heading_true_2_A"}, {{73, "357°", 357, 0.01}}},
        {"HeadingTrueMode", {"claim_A", "true", "heading_true_2_A"}, {{73, "002°", 2, 0.01}}},
        {"SpeedFromDopplerIgnored", {"claim_A", "speed_doppler_A"}, {{65, nullptr}}},
        {"SpeedNotAvailable", {"claim_A", "speed_na_doppler_A"}, {{65, "----", 0}}},
        {"SpeedFromPaddle", {"claim_A", "speed_paddle_A"}, {{65, "9.7", 5 * 1.943784}}},
        {"DepthWithOffset",
         {"claim_A", "depth_5_offset_0_4_A"},
         {{193, "5.4", 5.4}, {194, "17.7", 5.4 * 3.28084}, {195, "2.95", 5.4 * 0.546807}, {198, nullptr}}},
        {"DepthNotAvailable", {"claim_A", "depth_na_A"}, {{193, "----", cNA}, {194, "----", cNA}, {195, "----", cNA}}},
        {"Logs", {"claim_A", "triplog_A"}, {{205, "540", 540}, {207, "1.0", 1852 * 0.00054}}},
        {"Position", {"claim_A", "pos_london_A"}, {{256, " 51° 30.500 N\n000° 07.650 W", 51508.3333 - 0.1275, 0.001}}},
        {"PositionMinuteCarries",
         {"claim_A", "pos_carry_A"},
         {{256, " 11° 00.000 N\n006° 00.000 E", (10 + 59.9996 / 60) * 1000 + 5 + 59.99996 / 60, 0.001}}},
        {"GnssWithoutFixMethod0", {"claim_A", "gnss_method_0_A"}, {{256, nullptr}}},
        {"GnssWithoutFixMethod14", {"claim_A", "gnss_method_14_A"}, {{256, nullptr}}},
        {"GnssWithoutFixMethod15", {"claim_A", "gnss_method_15_A"}, {{256, nullptr}}},
        {"GnssFix",
         {"claim_A", "gnss_method_1_A"},
         {{256, " 51° 30.500 N\n000° 07.650 W", 51508.3333 - 0.1275, 0.001}},
         {},
         {},
         cEpoch},
        {"GnssDateNotAvailable",
         {"claim_A", "gnss_date_na_A"},
         {{256, " 51° 30.500 N\n000° 07.650 W", 51508.2058, 0.001}}},
        {"SystemTimeWithOffset",
         {"claim_A", "offset=90", "systime_A"},
         {{221, "12:34:56", 45296.789, 0.001}, {220, "14:04:56", 45296.789, 0.001}},
         {},
         {},
         cEpoch},
        {"SystemTimeDateNotAvailable",
         {"claim_A", "systime_date_na_A"},
         {{221, "12:34:56", 45296.789, 0.001}, {220, "12:34:56", 45296.789, 0.001}}},
        {"SystemTimeNotAvailable", {"claim_A", "systime_time_na_A"}, {{221, "----", 0}, {220, "----", 0}}},
        {"ApparentWind",
         {"claim_A", "wind_app_315_A"},
         {{81, "-045 ", -45, 0.01}, {79, "5.0", 5}, {77, "9.7", 5 * 1.943784}}},
        {"TrueWind",
         {"claim_A", "wind_trueboat_30_A"},
         {{89, " 030=", 30, 0.01}, {86, "5.0", 5}, {85, "9.7", 5 * 1.943784}}},
        {"WindDirectionWithoutSpeedChannels",
         {"claim_A", "magvar_3_A", "wind_north_2_A"},
         {{109, "359°", 359, 0.01}, {77, nullptr}, {79, nullptr}, {85, nullptr}, {86, nullptr}}},
        {"MagneticWindDirectionInTrueMode",
         {"claim_A", "true", "magvar_3_A", "wind_magnetic_A"},
         {{109, "103°", 103, 0.01}}},
        {"PressureTooLow", {"claim_A", "env_900pa_A"}, {{135, "----", 0}, {31, "20.0", 20}, {30, "68.0", 68}}},
        {"PressureFromEnvironment", {"claim_A", "env_101300_A"}, {{135, "1013.0", 101300}}},
        {"InsideTemperatureFromEnvironment",
         {"claim_A", "env_inside_A"},
         {{29, "20.0", 20}, {28, "68.0", 68}, {31, nullptr}}},
        {"ActualPressure", {"claim_A", "pressure_101330_A"}, {{135, "1013.3", 101330, 0.01}}},
        {"HydraulicPressureDoesNotTakeBarometer",
         {"claim_H", "claim_A", "pressure_hydraulic_H", "pressure_101330_A"},
         {{135, "1013.3", 101330, 0.01}}},
        {"SeaTemperature", {"claim_A", "temp_sea_A"}, {{31, "20.0", 20}, {30, "68.0", 68}}},
        {"InsideTemperatureIgnored", {"claim_A", "temp_inside_A"}, {{29, nullptr}, {28, nullptr}, {31, nullptr}}},
        {"Rudder", {"claim_A", "rudder_A"}, {{11, "-5.0°", -5, 0.01}}},
        {"Attitude", {"claim_A", "attitude_A"}, {{155, "2.0°", 2, 0.01}, {52, "-10.0°", -10, 0.01}}},
        {"Battery", {"claim_A", "battery_A"}, {{141, "12.6V", 12.6}}},
        {"CrossTrack", {"claim_A", "xte_A"}, {{238, "-1.00", -1852 * 0.00054}}},
        {"CrossTrackTerminated", {"claim_A", "xte_terminated_A"}, {{238, "----", 0}}},
        {"Navigation",
         {"claim_A", "navigation_A"},
         {{231, "10.0", 18520 * 0.00054}, {232, nullptr}, {227, "045°", 45, 0.01}, {236, "3.9", 2 * 1.943784}}},
        {"CourseBelowZeroFolds",
         {"claim_A", "magvar_3_A", "cogsog_true_2_A"},
         {{233, "002°", 2, 0.01}, {234, "359°", 359, 0.01}, {235, "9.7", 5 * 1.943784}}},
        {"DataBeforeClaimRefused", {"speed_paddle_A"}, {{65, nullptr}}},
    };
    // Built on the first call and then shared, so the reference stays valid for the whole run.
    return all;
}

// Has no set-up of its own: each case builds its rig in the test body, and several start without a
// claim or change the clock first.
class NavigationTable : public ::testing::TestWithParam<NavCase>
{
};

TEST_P(NavigationTable, Case)
{
    const NavCase &c = GetParam();
    // A new rig for each case, so no variation, bearing mode or age carries over from the row
    // before.
    HandlerRig rig;
    QSignalSpy epochs(rig.store.get(), &DataStore::TimestampEpochUpdate);
    for (const QString &step : c.steps) {
        if (step.startsWith(QLatin1Char('+'))) {
            // Moves time without sending anything. "+26000" lets a stored variation grow too old
            // to convert a heading with.
            rig.clock.advance(step.mid(1).toLongLong());
        } else if (step == QLatin1String("true") || step == QLatin1String("magnetic")) {
            // The argument is true for magnetic. Rows without a mode step run in the store's
            // initial mode, which the converted headings show to be magnetic.
            rig.store->SetBearingMode(step == QLatin1String("magnetic"));
        } else if (step.startsWith(QLatin1String("offset="))) {
            // Takes what follows "offset=". The events are run so the handler has the new offset
            // before the next message arrives.
            rig.database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset, step.mid(7));
            HandlerRig::processEvents();
        } else {
            // Forgets epochs of earlier sections, so the count below belongs to the last one sent.
            // The other kinds of step do not clear it.
            epochs.clear();
            rig.send(step);
        }
    }
    for (const Expect &e : c.expect) {
        SCOPED_TRACE(e.channel);
        // A null text asks only whether the channel was written; its value is not looked at.
        if (!e.text) {
            EXPECT_FALSE(rig.written(e.channel));
            continue;
        }
        EXPECT_EQ(rig.text(e.channel), padded(t(e.text)));
        EXPECT_NEAR(rig.value(e.channel), e.value, e.tolerance);
    }
    // The rig empties its log at the end of its constructor, so warnings from the start do not
    // count here.
    for (const QString &w : c.warnings)
        EXPECT_TRUE(rig.log.contains(w)) << w.toStdString();
    for (const QString &w : c.absentWarnings)
        EXPECT_FALSE(rig.log.contains(w)) << w.toStdString();
    if (c.epoch < 0) {
        // A time without a date, or a position without a fix, must not set the clock.
        EXPECT_EQ(epochs.count(), 0);
    } else {
        // Asserted, since reading the first entry of an empty spy would be out of range.
        ASSERT_EQ(epochs.count(), 1);
        EXPECT_EQ(epochs.first().first().toLongLong(), c.epoch);
    }
}

INSTANTIATE_TEST_SUITE_P(Receive, NavigationTable, ::testing::ValuesIn(cases()),
                         NavCase::testName);

TEST(NavigationDepth, OffsetStoredOnceForEveryRecordAtTheSender)
{
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    rig.addDeviceRecord(HandlerRig::nameOf(QStringLiteral("A")), 10);
    // A second record at address 10, under another NAME, while B sits at 11. The message names
    // only its source address, so the offset goes to both records at 10 and not to B's.
    rig.addDeviceRecord(777, 10);
    rig.addDeviceRecord(HandlerRig::nameOf(QStringLiteral("B")), 11);
    rig.send(QStringLiteral("depth_5_offset_0_4_A"));
    const auto offsetOf = [&](quint64 name) {
        return rig.database->ReadSectionAndKey(DBSection::cCanbusDevices + QLatin1Char(':') + QString::number(name),
                                               DBKey::cConfigDepthOffset);
    };
    EXPECT_EQ(offsetOf(HandlerRig::nameOf(QStringLiteral("A"))), QStringLiteral("0.4"));
    EXPECT_EQ(offsetOf(777), QStringLiteral("0.4"));
    EXPECT_EQ(offsetOf(HandlerRig::nameOf(QStringLiteral("B"))), QString());

    // The same offset again writes nothing.
    QSignalSpy writes(rig.database.get(), &Database::update);
    // The spy was created after the first message, so it sees only what this repeat writes.
    rig.send(QStringLiteral("depth_5_offset_0_4_A"));
    EXPECT_EQ(writes.count(), 0);
}

TEST(NavigationDepth, TwoTransducersWithTheirOwnOffsetsWriteOnceEach)
{
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    rig.send(QStringLiteral("claim_B"));
    const quint64 a = HandlerRig::nameOf(QStringLiteral("A"));
    const quint64 b = HandlerRig::nameOf(QStringLiteral("B"));
    rig.addDeviceRecord(a, 10);
    rig.addDeviceRecord(b, 11);
    // Bow and stern transducer, each chosen for its kind.
    rig.database->WriteSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("Depth"), QString::number(a));
    rig.database->WriteSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("Aft Depth"), QString::number(b));
    HandlerRig::processEvents();

    // Fields of PGN 128267: sequence id, depth in 0.01 m (500 is 5 m), signed offset in mm, and a
    // range byte left at 0xFF.
    const auto depth = [](unsigned char source, int offsetMm) {
        tN2kMsg msg;
        msg.SetPGN(128267);
        msg.SetPriority(3);
        msg.Source = source;
        msg.AddByte(1);
        msg.Add4ByteUInt(500);
        msg.Add2ByteInt(int16_t(offsetMm));
        msg.AddByte(0xFF);
        return msg;
    };
    QSignalSpy writes(rig.database.get(), &Database::update);
    // The two senders take turns on purpose. An offset remembered once for all senders would look
    // changed at every message and be written 200 times; remembered per sender it is written
    // twice.
    for (int i = 0; i < 100; ++i) {
        rig.sendMessage(depth(10, 400));
        rig.sendMessage(depth(11, -1200));
    }
    EXPECT_EQ(writes.count(), 2);
    const auto offsetOf = [&](quint64 name) {
        return rig.database->ReadSectionAndKey(DBSection::cCanbusDevices + QLatin1Char(':') + QString::number(name),
                                               DBKey::cConfigDepthOffset);
    };
    EXPECT_EQ(offsetOf(a), QStringLiteral("0.4"));
    EXPECT_EQ(offsetOf(b), QStringLiteral("-1.2"));
    // The same 5 m gives 5.4 with the first offset and 3.8 with the second, each in the channel of
    // its own kind.
    EXPECT_EQ(rig.text(193), padded(QStringLiteral("5.4")));
    EXPECT_EQ(rig.text(198), padded(QStringLiteral("3.8")));
}

TEST(NavigationTime, TimeOfDayOfADayOrMoreIsNotAvailable)
{
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    QSignalSpy epochs(rig.store.get(), &DataStore::TimestampEpochUpdate);
    // 0xFFFFFFFE is a sender's error code; 86400 s is past the last second of a day.
    for (const uint32_t raw : {0xFFFFFFFEu, 864000000u}) {
        SCOPED_TRACE(raw);
        tN2kMsg msg;
        msg.SetPGN(126992);
        msg.SetPriority(3);
        msg.Source = 10;
        msg.AddByte(1);
        msg.AddByte(0xF0);
        // The date is valid, so it is the time alone that makes the message unusable.
        msg.Add2ByteUInt(19000);
        msg.Add4ByteUInt(raw);
        rig.sendMessage(msg);
        EXPECT_EQ(rig.text(221), QStringLiteral("----"));
        EXPECT_EQ(rig.text(220), QStringLiteral("----"));
    }
    // With no valid time the date must not be passed on either, or the clock would be set to a
    // made-up moment of that day.
    EXPECT_EQ(epochs.count(), 0);
}

} // namespace
