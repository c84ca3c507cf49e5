// Sailing-processor channels, set and drift, and the processor's number formats.

#include "test_handler_harness.h"

#include "BAndGFormating.h"

#include <QFile>

namespace {

// One input and the results expected from it. `value` is the number after folding but before
// rounding, `text` the rounded display form. The text holds a degree sign as UTF-8, so it has to
// be read with fromUtf8.
struct FormatCase
{
    double x;
    int precision;
    UserChannelDataFormat format;
    double value;
    const char *text;
};

TEST(BAndGFormat, AppliesFormatAndPrecision)
{
    // Bearing folds into the full circle (-90 gives 270, 370 gives 10), Angle into the signed half
    // circles (190 gives -170). A precision of -1 leaves the digits to the format: none for
    // Bearing, by size for Number. Ties round away from zero, so -2.5 gives "-3". Colon prints two
    // decimals after the colon rather than minutes: 12.5 gives "12:50", not "12:30".
    const FormatCase cases[] = {
        {-90, 0, UserChannelDataFormat::Bearing, 270, "270°"},
        {370, 0, UserChannelDataFormat::Bearing, 10, "010°"},
        {5.5, -1, UserChannelDataFormat::Bearing, 5.5, "006°"},
        {190, 0, UserChannelDataFormat::Angle, -170, "-170°"},
        {12.34, 1, UserChannelDataFormat::Angle, 12.34, "12.3°"},
        {3.14159, 2, UserChannelDataFormat::Number, 3.14159, "3.14"},
        {3.7, 0, UserChannelDataFormat::Number, 3.7, "4"},
        {-2.5, 0, UserChannelDataFormat::Number, -2.5, "-3"},
        {12.34, -1, UserChannelDataFormat::Number, 12.34, "12.3"},
        {5.25, 0, UserChannelDataFormat::Colon, 5.25, "05:25"},
        {12.5, 0, UserChannelDataFormat::Colon, 12.5, "12:50"},
    };
    for (const FormatCase &c : cases) {
        double value = 0;
        QString text;
        ApplyBAndGDataFormat(c.x, c.precision, c.format, value, text);
        EXPECT_DOUBLE_EQ(value, c.value) << c.x;
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.x;
    }
    // The decimals shrink as the number grows, none at 1234 and three at 0.1234. The sign does not
    // count as a digit.
    EXPECT_EQ(DefaultBAndGDataString(1234.4), QStringLiteral("1234"));
    EXPECT_EQ(DefaultBAndGDataString(12.34), QStringLiteral("12.3"));
    EXPECT_EQ(DefaultBAndGDataString(-1.234), QStringLiteral("-1.23"));
    EXPECT_EQ(DefaultBAndGDataString(0.1234), QStringLiteral("0.123"));
}

// 130824 as the processor sends it: 381 header, then channel, size nibble and value.
class UserData
{
public:
    // Add2ByteUInt puts the low byte first, so Data[0] is 0x7D. The low eleven bits of 0x997D are
    // the 381.
    UserData()
    {
        msg.SetPGN(130824);
        msg.SetPriority(3);
        msg.Source = 10;
        msg.Add2ByteUInt(0x997D);
    }
    // Returns the object so that rows can be chained into one message. The temporary lives until
    // the end of the full expression, so passing its `.msg` straight to sendMessage is valid.
    UserData &u16(int channel, uint16_t value)
    {
        msg.AddByte(uchar(channel & 0xFF));
        // The channel has twelve bits: low byte first, then its top four bits beside the size
        // nibble. Channel 900 (0x384) becomes 0x84, 0x23.
        msg.AddByte(uchar(((channel >> 8) & 0x0F) | 0x20));
        msg.Add2ByteUInt(value);
        return *this;
    }
    UserData &u32(int channel, uint32_t value)
    {
        msg.AddByte(uchar(channel & 0xFF));
        // Size nibble 4 announces four value bytes, so channel 300 (0x12C) becomes 0x2C, 0x41.
        // Negative values come in as their two's complement.
        msg.AddByte(uchar(((channel >> 8) & 0x0F) | 0x40));
        msg.Add4ByteUInt(value);
        return *this;
    }
    tN2kMsg msg;
};

// Carries one channel with a signed value, using the same channel and size packing as UserData.
// Header, channel and value add up to eight bytes, which fit a single CAN frame.
tN2kMsg linear(int channel, int32_t value)
{
    tN2kMsg msg;
    msg.SetPGN(65330);
    msg.SetPriority(3);
    msg.Source = 10;
    msg.Add2ByteUInt(0x997D);
    msg.AddByte(uchar(channel & 0xFF));
    msg.AddByte(uchar(((channel >> 8) & 0x0F) | 0x40));
    msg.Add4ByteUInt(uint32_t(value));
    return msg;
}

class Processor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a new rig. The claims go first so that source address 10 in the messages
        // can be tied to the name of device A.
        rig = std::make_unique<HandlerRig>();
        rig->send(QStringLiteral("claim_A"));
        rig->send(QStringLiteral("claim_B"));
    }
    std::unique_ptr<HandlerRig> rig;
};

TEST_F(Processor, DecodesChannelsByTheirTable)
{
    rig->store->SetBearingMode(false);
    // Seven rows of mixed width share one message, so a wrong step over any value would spoil the
    // rows after it. Angles are in ten-thousandths of a radian: 31416 is 180 degrees. Speed 500 is
    // 5 m/s, shown as 9.7 knots.
    rig->sendMessage(UserData()
                         .u16(124, 853)
                         .u16(154, 31416)
                         .u16(83, 5236)
                         .u16(100, 500)
                         .u32(129, 185200)
                         .u32(265, 1250000)
                         .u32(20, uint32_t(-1234))
                         .msg);
    // The stored value keeps digits that the text drops: 853 is stored as 85.3 but shown as "85".
    const struct
    {
        int channel;
        const char *text;
        double value;
    } rows[] = {
        {124, "85", 85.3},       {154, "180°", 180.0}, {83, "30°", 30.0},
        {100, "9.7", 5 * 1.943784}, {129, "1.0", 1852 * 0.00054}, {265, "02:05", 125},
        {20, "-12.3", -12.34},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.channel);
        EXPECT_EQ(rig->text(row.channel), padded(QString::fromUtf8(row.text)));
        EXPECT_NEAR(rig->value(row.channel), row.value, 0.01);
        EXPECT_TRUE(rig->store->IsChannelInAnyGroup(row.channel));
    }
}

TEST_F(Processor, UserChannelsJoinUserAndAllGroups)
{
    // A channel the built-in titles do not know yet.
    ASSERT_FALSE(rig->store->IsChannelInAnyGroup(900));
    // A single row is enough to register an unknown channel in both groups.
    rig->sendMessage(UserData().u16(900, 1).msg);
    EXPECT_TRUE(rig->store->IsChannelInGroup(275, 900));
    EXPECT_TRUE(rig->store->IsChannelInGroup(4095, 900));
}

TEST_F(Processor, BrokenUserChannelMessage)
{
    UserData other;
    // Replaces the low header byte, turning 0x997D into 0x9941 and the code from 381 into 321. The
    // row added next is well formed, so only the header can cause the refusal.
    other.msg.Data[0] = 0x41; // another manufacturer
    other.u16(124, 853);
    rig->sendMessage(other.msg);
    EXPECT_TRUE(rig->log.contains(QStringLiteral("broken user channel")));
    EXPECT_FALSE(rig->written(124));
}

TEST_F(Processor, MagneticBearingNeedsFreshVariation)
{
    rig->send(QStringLiteral("magvar_3_A"));
    // The variation is 26 seconds old when the bearing arrives, too old to convert with. The
    // channel then gets dashes and the value 0, not an unconverted true bearing.
    rig->clock.advance(26000);
    rig->sendMessage(UserData().u16(154, 31416).msg);
    EXPECT_EQ(rig->text(154), padded(QStringLiteral("----")));
    EXPECT_EQ(rig->value(154), 0);
}

TEST_F(Processor, MobRowsOnlyFromTheMobSource)
{
    // B supplies MOB data once it has been chosen; A's MOB rows are skipped, its other rows kept.
    rig->database->WriteSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("MOB"),
                                      QString::number(HandlerRig::nameOf(QStringLiteral("B"))));
    // Lets the source choice just written to the database take effect before the message is
    // handled.
    HandlerRig::processEvents();
    rig->store->SetBearingMode(false);
    // The MOB row comes first, so this also shows that a skipped row does not stop the parsing of
    // the next one.
    rig->sendMessage(UserData().u16(185, 31416).u16(154, 31416).msg);
    EXPECT_FALSE(rig->written(185));
    EXPECT_TRUE(rig->written(154));

    // Channel 105 records its sender as a MOB device.
    rig->sendMessage(UserData().u16(105, 0).msg);
    EXPECT_TRUE(rig->handler->DeviceTypes().contains(eCanType::MOB, HandlerRig::nameOf(QStringLiteral("A"))));
}

TEST_F(Processor, MobPosition)
{
    // Longitude alone, -0.1275 degrees in steps of 1e-7. Until a latitude is known the text is all
    // placeholders, including the default N and E.
    rig->sendMessage(UserData().u32(300, uint32_t(int32_t(-1275000))).msg);
    EXPECT_EQ(rig->text(300), padded(QString::fromUtf8("__° __.___ N\n___° __.___ E")));
    // The longitude sent before completes the text: 0.1275 degrees are 7.650 minutes west. Each
    // channel still stores its own coordinate as its value.
    rig->sendMessage(UserData().u32(299, 515083333).msg);
    const QString position = QString::fromUtf8(" 51° 30.500 N\n000° 07.650 W");
    EXPECT_EQ(rig->text(299), padded(position));
    EXPECT_NEAR(rig->value(299), 51.5083333, 1e-7);
    // The minute fraction rounds up into the next minute, as on the navigation position.
    rig->sendMessage(UserData().u32(299, int32_t((10 + 59.9996 / 60) * 1e7)).u32(300, 60000000).msg);
    EXPECT_EQ(rig->text(300), padded(QString::fromUtf8(" 11° 00.000 N\n006° 00.000 E")));
    EXPECT_NEAR(rig->value(300), 6.0, 1e-7);
}

TEST_F(Processor, TimerDirectionFromItsPreviousValue)
{
    const struct
    {
        int32_t first, second;
        double v1, v2;
        const char *t2;
    } runs[] = {{65000, 66000, -65, -66, "01:06"}, {66000, 65000, -66, 65, "01:05"}};
    for (const auto &run : runs) {
        // Puts the previous value back to 0, so that the first reading of each run counts as
        // rising whatever the last run left behind.
        rig->store->SetChannelData(117, 0, QStringLiteral("x"), 0, 0);
        rig->sendMessage(UserData().u32(117, uint32_t(run.first)).msg);
        EXPECT_EQ(rig->value(117), run.v1);
        rig->sendMessage(UserData().u32(117, uint32_t(run.second)).msg);
        // Milliseconds become seconds, negative while the timer rises and positive when it falls:
        // 65 then 66 gives -66, 66 then 65 gives 65. The text carries no sign.
        EXPECT_EQ(rig->value(117), run.v2);
        EXPECT_EQ(rig->text(117), QString::fromLatin1(run.t2));
    }
}

TEST_F(Processor, ChannelsWithoutDecodingOnlyAge)
{
    rig->send(QStringLiteral("speed_paddle_A"));
    // The processor's 100 must not replace the paddle speed of 5 m/s. Once that speed is six
    // seconds old, the same message turns it into dashes.
    rig->sendMessage(UserData().u16(65, 100).msg);
    EXPECT_NEAR(rig->value(65), 5 * 1.943784, 0.01) << "fresh value left alone";
    rig->clock.advance(6000);
    rig->sendMessage(UserData().u16(65, 100).msg);
    EXPECT_EQ(rig->text(65), padded(QStringLiteral("----")));
}

TEST_F(Processor, LinearChannels)
{
    rig->sendMessage(linear(20, 1234));
    EXPECT_EQ(rig->text(20), padded(QStringLiteral("12.3")));
    for (int channel : {16, 27, 56, 59, 239, 248}) {
        // Channels that already belong to a group could not show that the message added them.
        if (rig->store->IsChannelInAnyGroup(channel))
            continue;
        rig->sendMessage(linear(channel, 100));
        EXPECT_TRUE(rig->store->IsChannelInGroup(275, channel)) << channel;
    }
    // 1500000 would be 15000 in hundredths. The refused reading leaves a fresh value standing and
    // blanks it only after it has aged.
    rig->sendMessage(linear(20, 1500000));
    EXPECT_EQ(rig->text(20), padded(QStringLiteral("12.3"))) << "out of range while fresh";
    rig->clock.advance(6000);
    rig->sendMessage(linear(20, 1500000));
    EXPECT_EQ(rig->text(20), padded(QStringLiteral("----")));
    // This channel counts in thousandths, where channel 20 counts in hundredths.
    rig->sendMessage(linear(240, -2500));
    EXPECT_EQ(rig->text(240), padded(QStringLiteral("-2.50")));
    // Channel 100 is decoded from 130824 but not from this message.
    rig->sendMessage(linear(100, 5));
    EXPECT_FALSE(rig->written(100));
}

TEST_F(Processor, LoadCells)
{
    // The station's load lands on channel 2821, which must also join a group, and the forestay's
    // on channel 64.
    rig->send(QStringLiteral("loadcell_station5_A"));
    EXPECT_EQ(rig->text(2821), padded(QStringLiteral("12.3")));
    rig->send(QStringLiteral("loadcell_forestay_A"));
    EXPECT_EQ(rig->text(64), padded(QStringLiteral("2.5")));
    EXPECT_TRUE(rig->store->IsChannelInAnyGroup(2821));
}

TEST_F(Processor, SetAndDriftFromAnySender)
{
    rig->send(QStringLiteral("magvar_3_A"));
    // The variation comes from A and the tide from B. A true set of 10 less 3 of variation reads
    // 007 magnetic.
    rig->send(QStringLiteral("tide_true_10_B"));
    EXPECT_EQ(rig->text(132), padded(QString::fromUtf8("007°")));
    EXPECT_EQ(rig->text(131), padded(QStringLiteral("1.9")));
    // Only the set is blanked; the drift still reads 1.9.
    rig->send(QStringLiteral("tide_error_B"));
    EXPECT_EQ(rig->text(132), padded(QStringLiteral("----")));
    EXPECT_EQ(rig->text(131), padded(QStringLiteral("1.9")));
}

} // namespace
