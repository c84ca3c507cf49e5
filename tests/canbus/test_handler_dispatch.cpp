// Dispatch, source selection, the receive filter and the device-types lists.

#include "EventLoop.h"
#include "NamedCase.h"
#include "test_handler_harness.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// Labels of the two simulated devices. The NAME of A is lower than that of B, and the selection
// tests depend on that order.
const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");

// Gives the NAME as decimal text, the form it has in the database entries and the source lists.
QString name(const QString &label) { return QString::number(HandlerRig::nameOf(label)); }

double knots(double ms) { return ms * 1.943784; }

// Builds the address claim that ties a NAME to a source address. Data messages carry only the
// address, so a test sends this first to let the handler know whose data follows.
tN2kMsg claimOf(quint64 name, unsigned char source)
{
    tN2kMsg claim;
    claim.SetPGN(60928);
    claim.Priority = 6;
    claim.Source = source;
    claim.Destination = 255;
    claim.AddUInt64(name);
    return claim;
}

TEST(HandlerConstruction, ClearsDeviceSectionsAndWritesStartLists)
{
    // Plants old entries that must be gone or replaced once the handler has been constructed.
    HandlerRig rig([](Database &db) {
        db.WriteSectionAndKey(DBSection::cCanbusDevices, QStringLiteral("1"), QStringLiteral("x"));
        db.WriteSectionAndKey(DBSection::cCanbusSources, QStringLiteral("Wind"), QStringLiteral("5;0"));
        db.WriteSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList, QStringLiteral("5"));
    });
    EXPECT_TRUE(rig.database->ReadSection(DBSection::cCanbusDevices).isEmpty());
    EXPECT_TRUE(rig.database->ReadSection(DBSection::cDisplays).isEmpty());
    EXPECT_EQ(rig.database->ReadSectionAndKey(QStringLiteral("distribution"), QStringLiteral("canrecievelist")),
              QStringLiteral("Speed,Position,Navigation,Heading,Depth,Aft Depth,Wind,Temperature Sea,"
                             "Temperature Air,Vessel,Time,Trip Logs,Variation"));
    // These keys are a different set from the receive list above, which has 13 names: the
    // temperatures are spelled "Temp Sea" here and "Temperature Sea" there, and MOB appears only
    // here.
    const QMap<QString, QString> sources = rig.database->ReadSection(QStringLiteral("cansource"));
    EXPECT_EQ(sources.size(), 15);
    // A lone 0 is the closing entry of a list that has no devices, so the planted "5;0" for Wind
    // must not survive.
    for (auto it = sources.constBegin(); it != sources.constEnd(); ++it)
        EXPECT_EQ(it.value(), QStringLiteral("0")) << it.key().toStdString();
    EXPECT_TRUE(sources.contains(QStringLiteral("Temp Sea")));
    EXPECT_TRUE(sources.contains(QStringLiteral("MOB")));
}

TEST(SourceSelection, LowestNameWinsUntilTheFilterReloads)
{
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    rig.send(QStringLiteral("claim_B"));

    rig.send(QStringLiteral("speed_paddle_B"));
    EXPECT_NEAR(rig.value(65), knots(3), 0.01) << "first sender is taken";
    rig.send(QStringLiteral("speed_paddle_A"));
    EXPECT_NEAR(rig.value(65), knots(5), 0.01) << "lower NAME takes over";
    rig.send(QStringLiteral("speed_paddle_B"));
    EXPECT_NEAR(rig.value(65), knots(5), 0.01) << "higher NAME refused";

    // Any key written reloads the filter and forgets the active sources.
    rig.database->WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), QStringLiteral("1"));
    // Lets the pending events run, so that the reload is done before the next frame arrives.
    HandlerRig::processEvents();
    rig.send(QStringLiteral("speed_paddle_B"));
    // B was refused a moment ago and is accepted now, which is possible only if A is no longer
    // remembered as the active source.
    EXPECT_NEAR(rig.value(65), knots(3), 0.01);
}

// Filled by position in the table below: the case name for the base class, then the members in
// this order.
struct FilterCase : NamedCase<FilterCase>
{
    QString key;
    QString value; // "A"/"B" stand for those NAMEs
    // Whether the frame from A, which is sent first, writes the speed at all.
    bool aAccepted;
    // Whether the later frame from B replaces the value. It is false under automatic choice,
    // because A is already active and has the lower NAME.
    bool bAccepted;
    bool warning;
};

class ReceiveFilter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(ReceiveFilter, DecidesWhoSuppliesSpeed)
{
    const FilterCase &c = GetParam();
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    rig.send(QStringLiteral("claim_B"));
    const QString value = c.value == A || c.value == B ? name(c.value) : c.value;
    rig.database->WriteSectionAndKey(QStringLiteral("canbusreceive"), c.key, value);
    HandlerRig::processEvents();
    EXPECT_EQ(rig.log.contains(QStringLiteral("Error reading CAN RX Filter ( \"%1\" ) from database!").arg(c.key)),
              c.warning);

    rig.send(QStringLiteral("speed_paddle_A"));
    EXPECT_EQ(rig.written(65), c.aAccepted);
    rig.send(QStringLiteral("speed_paddle_B"));
    // That the field was written is not enough, since A may have done it. Only the 3 m/s of B,
    // about 5.83 knots, proves that its frame got through.
    const bool bWritten = rig.written(65) && std::abs(rig.value(65) - knots(3)) < 0.01;
    EXPECT_EQ(bWritten, c.bAccepted);
}

// A chosen NAME shuts out all others, even when no device has it, as with 12345. Zero, unreadable
// text and an unknown kind leave the choice automatic, and only the unreadable text logs a
// warning.
INSTANTIATE_TEST_SUITE_P(
    Receive, ReceiveFilter,
    ::testing::Values(FilterCase{"ChosenDevice", QStringLiteral("Speed"), B, false, true, false},
                      FilterCase{"ChosenNameIgnoresCase", QStringLiteral("speed"), B, false, true, false},
                      FilterCase{"AbsentDevice", QStringLiteral("Speed"), QStringLiteral("12345"), false, false, false},
                      FilterCase{"ZeroIsAutomatic", QStringLiteral("Speed"), QStringLiteral("0"), true, false, false},
                      FilterCase{"LettersWarnAndAreAutomatic", QStringLiteral("Speed"), QStringLiteral("abc"), true,
                                 false, true},
                      FilterCase{"UnknownKindHasNoEffect", QStringLiteral("Speeed"), B, true, false, false}),
    FilterCase::testName);

TEST(SourceSelection, SendersWithoutUsableRecordAreRefused)
{
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    // 254 and 255 can have no device record; address 30 never claimed, so its NAME is 0.
    rig.sendFrames(fromSource(rig.frames.value(QStringLiteral("speed_paddle_A")), 254));
    rig.sendFrames(fromSource(rig.frames.value(QStringLiteral("speed_paddle_A")), 255));
    rig.sendFrames(fromSource(rig.frames.value(QStringLiteral("speed_paddle_A")), 30));
    EXPECT_FALSE(rig.written(65));

    const auto pgns = rig.handler->DevicePGNs();
    // A has sent nothing but its claim, and that alone gives it a record.
    EXPECT_EQ(pgns.keys(), QList<quint64>{HandlerRig::nameOf(A)});
    const auto types = rig.handler->DeviceTypes();
    // Being listed as a supplier does not depend on being accepted: the unclaimed sender is
    // entered for speed under NAME 0 although its value was refused.
    EXPECT_EQ(types.values(eCanType::Speed), QList<quint64>{0});
}

// NAMEs that come and go without end at one address (a bus gone wrong): what is kept per NAME stays
// bounded, and the device on the bus now is always among it.
TEST(Dispatch, NamesThatComeAndGoKeepTheRecordsBounded)
{
    HandlerRig rig;
    const QList<CanFrame> speed = fromSource(rig.frames.value(QStringLiteral("speed_paddle_A")), 10);
    quint64 name = 0;
    // Each claim takes address 10 from the NAME before it. 1500 of them go well past the 512
    // records allowed below, so old ones have to be dropped along the way.
    for (int i = 0; i < 1500; ++i) {
        name = 0x8000000000001000ULL + quint64(i);
        rig.sendMessage(claimOf(name, 10));
        rig.sendFrames(speed);
    }
    // One of them sends every PGN there is.
    for (uint pgn = 0x1F000; pgn < 0x1F000 + 2000; ++pgn) {
        tN2kMsg any;
        any.SetPGN(pgn);
        any.Source = 10;
        any.AddByte(0xFF);
        rig.sendMessage(any);
    }
    rig.sendFrames(speed);
    const auto pgns = rig.handler->DevicePGNs();
    EXPECT_LE(pgns.size(), 512);
    ASSERT_TRUE(pgns.contains(name));
    // Handled PGNs do not use up the limit of 256, so a flood of unknown ones cannot keep them off
    // the list.
    EXPECT_LE(pgns.value(name).size(), 256 + KnownPGNsMap.size()) << "besides those handled";
    EXPECT_TRUE(pgns.value(name).value(128259, false)) << "a handled PGN is listed all the same";
    const QList<quint64> speedNames = rig.handler->DeviceTypes().values(eCanType::Speed);
    EXPECT_LE(speedNames.size(), 65);
    EXPECT_TRUE(speedNames.contains(name));
}

TEST(Dispatch, RecordsPgnsSeenWithTheirHandledFlag)
{
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    rig.send(QStringLiteral("localtime_A"));
    rig.send(QStringLiteral("speed_paddle_A"));
    tN2kMsg unknown;
    unknown.SetPGN(130310);
    unknown.Source = 10;
    for (int i = 0; i < 8; ++i)
        unknown.AddByte(0xFF);
    rig.sendMessage(unknown);

    const QMap<uint, bool> seen = rig.handler->DevicePGNs().value(HandlerRig::nameOf(A));
    EXPECT_TRUE(seen.value(129033, false));
    EXPECT_TRUE(seen.value(128259, false));
    // Has to come before the next check, because value() also returns false for a PGN that is
    // missing.
    ASSERT_TRUE(seen.contains(130310));
    EXPECT_FALSE(seen.value(130310));
    // Whether the claim itself is recorded is left open; if it is, it must not count as handled.
    if (seen.contains(60928))
        EXPECT_FALSE(seen.value(60928));
}

TEST(DeviceTypes, ListsAreWrittenNewestFirstEndingWithZero)
{
    HandlerRig rig;
    QSignalSpy redraw(rig.handler.get(), &CanHandler::RedrawMenu);
    rig.send(QStringLiteral("claim_B"));
    rig.send(QStringLiteral("claim_A"));
    rig.send(QStringLiteral("depth_na_A"));
    rig.send(QStringLiteral("temp_inside_A"));
    rig.send(QStringLiteral("speed_paddle_B"));
    rig.send(QStringLiteral("speed_paddle_A"));

    // Nothing is written before the timer runs out.
    EXPECT_EQ(rig.database->ReadSectionAndKey(QStringLiteral("cansource"), QStringLiteral("Depth")),
              QStringLiteral("0"));
    // Called directly, so the test need not wait for the timer.
    rig.handler->WriteDeviceTypes();
    const auto source = [&](const char *key) {
        return rig.database->ReadSectionAndKey(QStringLiteral("cansource"), QString::fromLatin1(key));
    };
    EXPECT_EQ(source("Depth"), name(A) + QStringLiteral(";0"));
    EXPECT_EQ(source("Aft Depth"), name(A) + QStringLiteral(";0"));
    // 130316 lists its sender under both temperatures, whatever it reported.
    EXPECT_EQ(source("Temp Air"), name(A) + QStringLiteral(";0"));
    EXPECT_EQ(source("Temp Sea"), name(A) + QStringLiteral(";0"));
    // B sent its speed first and A second, so A stands in front.
    EXPECT_EQ(source("Speed"), name(A) + QLatin1Char(';') + name(B) + QStringLiteral(";0"));
    EXPECT_EQ(source("Wind"), QStringLiteral("0"));
    // Five lists have changed, yet the menu is told to redraw only once for the whole pass.
    EXPECT_EQ(redraw.count(), 1);
}

// The device chosen for a kind loses its address, and 70 other NAMEs are seen supplying that kind,
// most of them gone again: it stays on offer, so the menu shows the choice that is in force.
TEST(DeviceTypes, AChosenDeviceStaysOnOfferAmongManyOthersOfItsKind)
{
    HandlerRig rig;
    const quint64 chosen = 0x8000000000002000ULL;
    const QList<CanFrame> speed = rig.frames.value(QStringLiteral("speed_paddle_A"));
    rig.sendMessage(claimOf(chosen, 10));
    rig.sendFrames(fromSource(speed, 10));
    rig.database->WriteSectionAndKey(DBSection::cCanbusRx, QStringLiteral("Speed"), QString::number(chosen));
    HandlerRig::processEvents();
    // Another NAME claims address 10, which leaves the chosen device without one.
    rig.sendMessage(claimOf(chosen + 1, 10));
    quint64 last = 0;
    for (int k = 0; k < 70; ++k) {
        last = 0x8000000000003000ULL + quint64(k);
        // Addresses 20 to 29 are used in turn, seven times each, so at the end only the last ten
        // NAMEs still hold one.
        const uchar address = uchar(20 + k % 10);
        rig.sendMessage(claimOf(last, address));
        rig.sendFrames(fromSource(speed, address));
    }
    rig.handler->WriteDeviceTypes();
    const QStringList offered =
        rig.database->ReadSectionAndKey(QStringLiteral("cansource"), QStringLiteral("Speed")).split(QLatin1Char(';'));
    EXPECT_TRUE(offered.contains(QString::number(chosen)));
    EXPECT_TRUE(offered.contains(QString::number(last)));
    // At most 65 NAMEs, plus the closing 0 that the split also returns.
    EXPECT_LE(offered.size(), 66);
    EXPECT_EQ(rig.database->ReadSectionAndKey(DBSection::cCanbusRx, QStringLiteral("Speed")), QString::number(chosen));
}

TEST(DeviceTypes, EachNewPairRestartsTheTenSecondTimer)
{
    HandlerRig rig;
    rig.send(QStringLiteral("claim_A"));
    rig.send(QStringLiteral("speed_paddle_A"));
    const int first = rig.handler->deviceTypesTimerRemaining();
    // Leaves up to a second for a slow machine between the start of the timer and this reading.
    EXPECT_GT(first, 9000);
    // Lets at least 60 ms pass, enough to tell a running timer from a restarted one. If it began
    // at 10000, it now reads 9940 or less: a known pair must leave it at 9960 or below, and a new
    // pair must lift it by at least 40.
    ASSERT_TRUE(waitUntil([&] { return rig.handler->deviceTypesTimerRemaining() <= first - 60; }, 30000));
    rig.send(QStringLiteral("speed_paddle_A"));
    const int known = rig.handler->deviceTypesTimerRemaining();
    EXPECT_LE(known, first - 40) << "a known pair does not restart it";
    rig.send(QStringLiteral("depth_na_A"));
    EXPECT_GE(rig.handler->deviceTypesTimerRemaining(), known + 40) << "a new pair restarts it";
}

TEST(SourceNames, LookupIgnoresCase)
{
    EXPECT_EQ(CanHandler::GetSourceTypeFromString(QStringLiteral("temp sea")), eCanType::SeaTemp);
    EXPECT_EQ(CanHandler::GetSourceTypeFromString(QStringLiteral("AFT DEPTH")), eCanType::AftDepth);
    // The long spelling belongs to the receive list and is not a source name, so it is as unknown
    // as an empty string.
    EXPECT_EQ(CanHandler::GetSourceTypeFromString(QStringLiteral("Temperature Sea")), eCanType::Unknown);
    EXPECT_EQ(CanHandler::GetSourceTypeFromString(QString()), eCanType::Unknown);
}

} // namespace
