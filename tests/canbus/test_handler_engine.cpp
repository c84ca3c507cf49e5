// Engine and transmission messages into the engine channel blocks.

#include "test_handler_harness.h"

#include <QFile>
#include <QSignalSpy>

namespace {

// Each instance owns a block of 32 channels starting at 2560, so ch(1, 0) is 2592 and ch(0, 9) is
// 2569, the literal the alarm test compares with. Instances run from 0 to 7 and offsets from 0 to
// 31; a larger offset would land in the next engine's block.
int ch(int instance, int offset) { return 2560 + 32 * instance + offset; }

class Engines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The claim goes first because the handler refuses data from a source that has not claimed
        // its address. The spies are attached after it, so they count the signals of the test's
        // own messages. They are also declared after the rig and so are destroyed before the
        // handler they watch.
        rig = std::make_unique<HandlerRig>();
        rig->send(QStringLiteral("claim_A"));
        alarm = std::make_unique<QSignalSpy>(rig->handler.get(), &CanHandler::Alarm);
        model = std::make_unique<QSignalSpy>(rig->handler.get(), &CanHandler::AlarmModel);
    }
    std::unique_ptr<HandlerRig> rig;
    std::unique_ptr<QSignalSpy> alarm, model;
};

TEST_F(Engines, RapidUpdateWritesSpeedAndRegistersOnce)
{
    // Removed first, so that a file found after the flush can only come from the message below.
    // The speed is kept in hundreds: 1850 becomes 18.5.
    QFile::remove(QStringLiteral("headings.json"));
    rig->send(QStringLiteral("engine_rapid_1_1850_A"));
    EXPECT_EQ(rig->text(ch(1, 0)), padded(QStringLiteral("18.5")));
    EXPECT_DOUBLE_EQ(rig->value(ch(1, 0)), 18.5);
    EXPECT_TRUE(rig->store->IsChannelInAnyGroup(ch(1, 0)));
    // Saved by the titles' saving thread: what was asked for is on file once its saves are made.
    rig->store->FlushPendingSaves();
    EXPECT_TRUE(QFile::exists(QStringLiteral("headings.json")));

    QFile::remove(QStringLiteral("headings.json"));
    // The other instance registers in between. Its save is flushed before the file is removed
    // again, otherwise a late save could bring the file back and look like a second registration
    // of instance 1.
    rig->send(QStringLiteral("engine_rapid_0_800_A"));
    EXPECT_EQ(rig->text(ch(0, 0)), padded(QStringLiteral("08.0")));
    rig->store->FlushPendingSaves();
    QFile::remove(QStringLiteral("headings.json"));
    rig->send(QStringLiteral("engine_rapid_1_1850_A"));
    rig->store->FlushPendingSaves();
    EXPECT_FALSE(QFile::exists(QStringLiteral("headings.json"))) << "registered once";
}

TEST_F(Engines, InstanceAboveSevenOnlyWarns)
{
    rig->send(QStringLiteral("engine_rapid_8_A"));
    EXPECT_TRUE(rig->log.contains(QStringLiteral("Engine instance exceeds max value (0-7): 8")));
    // Walks all eight valid blocks, 2560 to 2815, so an instance 8 folded or clamped into one of
    // them would be caught.
    for (int channel = 2560; channel < 2560 + 8 * 32; ++channel)
        ASSERT_FALSE(rig->written(channel)) << channel;

    // A sender repeats it with every message: the warning is given once per instance and run.
    for (int i = 0; i < 50; ++i)
        rig->send(QStringLiteral("engine_rapid_8_A"));
    // The log still holds the first warning, so this counts over all 51 messages.
    EXPECT_EQ(rig->log.count(QStringLiteral("Engine instance exceeds max value")), 1);
}

TEST_F(Engines, DynamicValuesStatusAndAlarm)
{
    rig->send(QStringLiteral("engine_dynamic_0_alarm_A"));
    const struct
    {
        // Rows that leave out the tolerance get 0.001. Offset 2 needs more: 90.0 °C is 363.15 K,
        // which steps of 0.1 K can miss by 0.05.
        int offset;
        const char *text;
        double value;
        double tolerance = 0.001;
    } rows[] = {
        // Offset 2 is a temperature, sent in 0.1 K.
        {1, "3.5", 3.5}, {2, "90.0", 90.0, 0.06}, {3, "1.0", 1.0}, {4, "80.0", 80.0}, {7, "3.0", 3.0},
        {8, "2.0", 2.0}, {9, "OVERTEMP", 6}, {10, "50.0", 50}, {11, "14.20", 14.2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.offset);
        EXPECT_EQ(rig->text(ch(0, row.offset)), padded(QString::fromLatin1(row.text)));
        EXPECT_NEAR(rig->value(ch(0, row.offset)), row.value, row.tolerance);
    }
    ASSERT_EQ(model->count(), 1);
    EXPECT_EQ(model->first().at(0).toString(), QStringLiteral("Engine"));
    // 2569 is 2560 + 9, the status channel of instance 0, the same one that shows OVERTEMP above.
    EXPECT_EQ(model->first().at(1).toInt(), 2569);
    ASSERT_EQ(alarm->count(), 1);
    EXPECT_TRUE(alarm->first().at(0).toBool());

    // The same alarm again: the channel is written, no new signals.
    rig->clock.advance(1000);
    rig->send(QStringLiteral("engine_dynamic_0_alarm_A"));
    EXPECT_EQ(alarm->count(), 1);

    // Cleared bits leave the alarm text until it ages, and re-arm the alarm.
    rig->send(QStringLiteral("engine_dynamic_0_ok_A"));
    // No time has passed since the last alarm message, so its text still stands although the bits
    // are clear.
    EXPECT_EQ(rig->text(ch(0, 9)), padded(QStringLiteral("OVERTEMP")));
    rig->send(QStringLiteral("engine_dynamic_0_alarm_A"));
    // The second signal comes although the text never left OVERTEMP: re-arming follows the status
    // bits, not what the channel shows.
    EXPECT_EQ(alarm->count(), 2);

    // Once the alarm text has aged, OK shows again (it would otherwise read OFF for good).
    rig->send(QStringLiteral("engine_dynamic_0_ok_A"));
    // The ageing needs a message after the wait: the advance alone does not rewrite the channel,
    // the next OK message does.
    rig->clock.advance(6000);
    rig->send(QStringLiteral("engine_dynamic_0_ok_A"));
    EXPECT_EQ(rig->text(ch(0, 9)), padded(QStringLiteral("---OK---")));
    EXPECT_EQ(rig->value(ch(0, 9)), 0);
    rig->send(QStringLiteral("engine_dynamic_0_ok_A"));
    EXPECT_EQ(rig->text(ch(0, 9)), padded(QStringLiteral("---OK---")));
}

TEST_F(Engines, LoadNotAvailableKeeps127)
{
    rig->send(QStringLiteral("engine_dynamic_1_load_na_A"));
    EXPECT_EQ(rig->text(ch(1, 10)), padded(QStringLiteral("----")));
    // The text turns to dashes while the number stays 127 instead of dropping to 0, so a reader of
    // the value must not take it for a load.
    EXPECT_EQ(rig->value(ch(1, 10)), 127);
    EXPECT_EQ(rig->text(ch(1, 9)), padded(QStringLiteral("---OK---")));
}

TEST_F(Engines, TransmissionStatusAndGear)
{
    rig->send(QStringLiteral("transmission_0_gear3_A"));
    // Gear value 3 has no letter of its own: the text says ERROR and the number keeps the raw 3.
    EXPECT_EQ(rig->text(ch(0, 13)), padded(QStringLiteral("ERROR")));
    EXPECT_EQ(rig->value(ch(0, 13)), 3);
    EXPECT_EQ(rig->text(ch(0, 5)), padded(QStringLiteral("2.0")));
    EXPECT_EQ(rig->text(ch(0, 6)), padded(QStringLiteral("70.0")));
    EXPECT_EQ(rig->text(ch(0, 12)), padded(QStringLiteral("---OK---")));

    rig->send(QStringLiteral("transmission_0_overtemp_A"));
    EXPECT_EQ(rig->text(ch(0, 12)), padded(QStringLiteral("OVERTEMP")));
    EXPECT_EQ(rig->text(ch(0, 13)), padded(QStringLiteral("D")));
    // The gear message before had an OK status, so the one signal counted here belongs to the
    // overtemperature.
    ASSERT_EQ(model->count(), 1);
    EXPECT_EQ(model->first().at(0).toString(), QStringLiteral("Transmission"));

    // A status bit outside the table.
    tN2kMsg msg;
    // Built by hand to get a status the fixtures lack. The bytes are instance 1, the gear in the
    // low two bits of 0xFD, the oil pressure, the oil temperature in 0.1 K (3431 is 343.1 K), the
    // status byte 32 and a filler.
    msg.SetPGN(127493);
    msg.Source = 10;
    msg.AddByte(1);
    msg.AddByte(0xFD);
    msg.Add2ByteUInt(2000);
    msg.Add2ByteUInt(3431);
    msg.AddByte(32);
    msg.AddByte(0xFF);
    rig->sendMessage(msg);
    EXPECT_EQ(rig->text(ch(1, 12)), padded(QStringLiteral("-UNKOWN-")));
    // An unlisted status still leaves its raw number in the channel, beside the fallback text.
    EXPECT_EQ(rig->value(ch(1, 12)), 32);
}

TEST_F(Engines, ExhaustTemperatureOnlyFromExhaustSource)
{
    // The sea temperature has to come first: once the exhaust message has written the channel,
    // written() could no longer show that the sea one was ignored.
    rig->send(QStringLiteral("exhaust_2_sea_A"));
    EXPECT_FALSE(rig->written(ch(2, 14)));
    rig->send(QStringLiteral("exhaust_2_600K_A"));
    // 600 K - 273.15 is 326.85 °C. The text is rounded to one decimal, the stored value is not.
    EXPECT_EQ(rig->text(ch(2, 14)), padded(QStringLiteral("326.9")));
    EXPECT_NEAR(rig->value(ch(2, 14)), 326.85, 0.001);
}

} // namespace
