// Settings and commands other nodes send. The proprietary messages canboatjs cannot build are
// built here byte by byte, as the peers send them, and still travel through the node.

#include "test_handler_harness.h"

#include "Platform.h"
#include "StoredFile.h"

#include "DataFiles.h"
#include "NamedCase.h"

#include <QFile>
#include <QSignalSpy>

namespace {

// The address of device A, whose claim the fixture sends. Tests that need a device record tie it
// to this address.
const unsigned char cSender = 10;

// Starts a message with its two header bytes, low byte first; the callers append the rest in wire
// order. The low eleven bits are the manufacturer code: 0x9F41 and 0x5F41 both hold 1857 and
// differ only in the top three bits.
tN2kMsg proprietary(unsigned long pgn, uint16_t header, unsigned char source = cSender, unsigned char priority = 3)
{
    tN2kMsg msg;
    msg.SetPGN(pgn);
    msg.SetPriority(priority);
    msg.Source = source;
    msg.Add2ByteUInt(header);
    return msg;
}

// 130845 as the processor and other displays send it.
tN2kMsg setting(uint16_t key, unsigned char command, const QByteArray &value, unsigned char qualifier = 0xFF,
                unsigned char source = cSender)
{
    // The order of the bytes is the layout: qualifier at index 5, key at 6 and 7, command at 9 and
    // the value from 10 on. No length is sent, so the width of the value shows only in the length
    // of the message.
    tN2kMsg msg = proprietary(130845, 0x9F41, source, 6);
    msg.AddByte(255);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(qualifier);
    msg.Add2ByteUInt(key);
    msg.AddByte(0);
    // Command 0 is a request, 1 sets a value and 2 is a reply. Whether a reply is acted on depends
    // on the key: damping accepts it, lighting does not.
    msg.AddByte(command);
    for (const char b : value)
        msg.AddByte(uchar(b));
    return msg;
}

QByteArray u8(int v) { return QByteArray(1, char(v)); }
// Low byte first. Negative numbers keep their two's complement bits, so -60 becomes C4 FF.
QByteArray u16(int v) { return QByteArray().append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }

// Computes the byte that goes with the damping value in 130822: the upper bits plus 8, shifted up
// by three, joined with the two low bits inverted and shifted up by one. For 7 that is (1 + 8) <<
// 3 with nothing added, 0x48; for 6 it is 0x4A.
uint8_t checkByte(uint8_t v)
{
    return uint8_t((((v >> 2) + 8) << 3) | ((~v & 3) << 1));
}

class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig = std::make_unique<HandlerRig>();
        rig->send(QStringLiteral("claim_A"));
        // Created after the claim, so the counts cover only what the test itself sends.
        redraw = std::make_unique<QSignalSpy>(rig->handler.get(), &CanHandler::RedrawMenu);
    }
    QString db(const QString &section, const QString &key) { return rig->database->ReadSectionAndKey(section, key); }

    std::unique_ptr<HandlerRig> rig;
    // Declared after the rig so that it is destroyed first, while the handler it watches still
    // exists.
    std::unique_ptr<QSignalSpy> redraw;
};

// The string that opens each case goes to the base, which also supplies testName. The fields
// follow in the order of the braces.
struct LightingCase : NamedCase<LightingCase>
{
    bool network;
    int command;
    int value;
    int expected; // level after the message, starting from 3
};

// Empty because each case builds its own rig. No address claim is sent, so the lighting setting is
// taken from a sender that has not claimed.
class BacklightFromNetwork : public ::testing::TestWithParam<LightingCase>
{
};

TEST_P(BacklightFromNetwork, FollowsTheBands)
{
    const LightingCase &c = GetParam();
    HandlerRig rig;
    rig.store->SetNetworkLighting(c.network);
    // Level 3 is not the result of any accepted case, so finding it afterwards means that the
    // message was ignored.
    rig.store->SetLightingLevel(3, QStringLiteral("test"));
    rig.sendMessage(setting(4863, uchar(c.command), u8(c.value)));
    EXPECT_EQ(rig.store->GetLightingLevel(), c.expected);
}

// Values map to levels in bands with gaps between them: 5, 20 and 50 give levels 1, 2 and 4, while
// 40 and 70 fall into gaps and change nothing. 255 gives level 0. The last two cases repeat value
// 50 with one condition broken each, so only that condition can explain the unchanged level.
INSTANTIATE_TEST_SUITE_P(
    Receive, BacklightFromNetwork,
    ::testing::Values(LightingCase {"Value50Level4", true, 1, 50, 4}, LightingCase {"Value5Level1", true, 1, 5, 1},
                      LightingCase {"Value20Level2", true, 1, 20, 2}, LightingCase {"Value40Ignored", true, 1, 40, 3},
                      LightingCase {"Value70Ignored", true, 1, 70, 3}, LightingCase {"Value255Level0", true, 1, 255, 0},
                      LightingCase {"NetworkLightingOff", false, 1, 50, 3},
                      LightingCase {"ReplyIgnored", true, 2, 50, 3}),
    LightingCase::testName);

TEST_F(Settings, SingleLightingPropertySetsTheRawLevel)
{
    // Network lighting is off, yet the level changes: this message does not depend on that switch.
    rig->store->SetNetworkLighting(false);
    rig->store->SetLightingLevel(3, QStringLiteral("test"));
    tN2kMsg msg = proprietary(61184, 0x5F41, cSender, 6);
    // 61184 is an addressed message, unlike the broadcast settings, so it needs a destination.
    msg.Destination = 22;
    msg.AddByte(16);
    msg.AddByte(128);
    // Goes out as 02 then 03. The expected level 2 is the first of these bytes, taken without the
    // bands that 130845 uses.
    msg.Add2ByteInt(0x0302);
    msg.AddByte(0xFF);
    msg.AddByte(0);
    rig->sendMessage(msg);
    EXPECT_EQ(rig->store->GetLightingLevel(), 2);
}

TEST_F(Settings, UnitsBearingModeTimerAndTimeOffset)
{
    rig->sendMessage(setting(5120, 1, u8(1)));
    EXPECT_FALSE(rig->store->GetIsBearingMagnetic());
    rig->sendMessage(setting(5120, 1, u8(0)));
    EXPECT_TRUE(rig->store->GetIsBearingMagnetic());
    // 1 selects true and 0 magnetic bearings. The unknown value 2 keeps the mode but still redraws
    // the menu, hence three redraws.
    rig->sendMessage(setting(5120, 1, u8(2)));
    EXPECT_TRUE(rig->store->GetIsBearingMagnetic());
    EXPECT_EQ(redraw->count(), 3);

    rig->sendMessage(setting(5128, 1, u8(2)));
    EXPECT_EQ(db(QStringLiteral("units"), QStringLiteral("depth")), QStringLiteral("2"));
    rig->sendMessage(setting(36871, 1, u8(1)));
    EXPECT_EQ(db(QStringLiteral("units"), QStringLiteral("dist s")), QStringLiteral("1"));
    // Key 5124 has no unit to store. Comparing the size of the section shows that nothing was
    // added, although the menu is redrawn.
    const int before = rig->database->ReadSection(QStringLiteral("units")).size();
    redraw->clear();
    rig->sendMessage(setting(5124, 1, u8(1)));
    EXPECT_EQ(rig->database->ReadSection(QStringLiteral("units")).size(), before);
    EXPECT_EQ(redraw->count(), 1);

    // The timer goes to the store, the time offset to the database. The offset is read as a signed
    // number, so C4 FF comes back as -60 and not as 65476.
    rig->sendMessage(setting(16903, 1, u16(300)));
    EXPECT_EQ(rig->store->GetTimerValue(), 300);
    rig->sendMessage(setting(41, 1, u16(-60)));
    EXPECT_EQ(db(QStringLiteral("me"), QStringLiteral("timeoffset")), QStringLiteral("-60"));
}

TEST_F(Settings, Damping)
{
    // Tenths with the fraction dropped: 55 is stored as 5, not rounded to 6. Larger values do not
    // follow that plain rule, as 555 gives 5 and 110 gives 0 below.
    rig->sendMessage(setting(1285, 1, u16(55)));
    EXPECT_EQ(db(QStringLiteral("damping"), QStringLiteral("Speed")), QStringLiteral("5"));
    rig->sendMessage(setting(1349, 1, u16(555)));
    EXPECT_EQ(db(QStringLiteral("damping"), QStringLiteral("TrueWindSpeed")), QStringLiteral("5"));
    rig->sendMessage(setting(1284, 1, u16(110)));
    EXPECT_EQ(db(QStringLiteral("damping"), QStringLiteral("TrueWind")), QStringLiteral("0"));
    // A reply is stored like a command here.
    rig->sendMessage(setting(1280, 2, u16(33)));
    EXPECT_EQ(db(QStringLiteral("damping"), QStringLiteral("Heading")), QStringLiteral("3"));
    // A request carries no value: its filler must not become a damping.
    redraw->clear();
    rig->sendMessage(setting(1280, 0, u16(0xFFFF)));
    EXPECT_EQ(db(QStringLiteral("damping"), QStringLiteral("Heading")), QStringLiteral("3"));
    EXPECT_EQ(redraw->count(), 0);

    // 130822: true wind direction damping, unscaled.
    tN2kMsg command = proprietary(130822, 0x9913, cSender, 6);
    command.AddByte(0xFF);
    command.AddByte(3);
    for (const int b : {0x00, 0x0A, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00})
        command.AddByte(uchar(b));
    // The check byte precedes the value it is computed from; both must be made from the same 7.
    command.AddByte(checkByte(7));
    for (const int b : {0xB9, 0x01, 0x00})
        command.AddByte(uchar(b));
    command.AddByte(7);
    rig->sendMessage(command);
    EXPECT_EQ(db(QStringLiteral("damping"), QStringLiteral("TrueWindDirection")), QStringLiteral("7"));
}

TEST_F(Settings, OffsetRepliesGoToTheSendersRecords)
{
    const quint64 name = HandlerRig::nameOf(QStringLiteral("A"));
    // The handler goes from sender address to name to the section "candevices:" plus name, so the
    // record must exist before the reply arrives.
    rig->addDeviceRecord(name, cSender);
    const QString section = QStringLiteral("candevices:") + QString::number(name);
    redraw->clear();
    // Ten-thousandths of a radian: 0.1745 rad is 9.99811 degrees. Key 3 needs qualifier 2 and key
    // 0 needs 255. The offsets are signed.
    rig->sendMessage(setting(3, 2, u16(1745), 2));
    EXPECT_EQ(db(section, QStringLiteral("mhuoffset")), QStringLiteral("9.99811"));
    rig->sendMessage(setting(0, 2, u16(-1745), 255));
    EXPECT_EQ(db(section, QStringLiteral("headingoffset")), QStringLiteral("-9.99811"));
    EXPECT_EQ(redraw->count(), 2);

    // Wrong qualifier: nothing. Unknown sender: nothing written, menu still redrawn.
    rig->sendMessage(setting(3, 2, u16(100), 255));
    EXPECT_EQ(db(section, QStringLiteral("mhuoffset")), QStringLiteral("9.99811"));
    redraw->clear();
    // Address 40 has no record, so there is no section to write to, and A's offset must stay as it
    // was.
    rig->sendMessage(setting(3, 2, u16(100), 2, 40));
    EXPECT_EQ(db(section, QStringLiteral("mhuoffset")), QStringLiteral("9.99811"));
    EXPECT_EQ(redraw->count(), 1);
}

TEST_F(Settings, RemoteDisplayReplyRecordsChannelAndList)
{
    const quint64 name = HandlerRig::nameOf(QStringLiteral("A"));
    rig->addDeviceRecord(name, cSender);
    // The list starts with a trailing comma, so the new name must be appended without a second
    // one.
    rig->database->WriteSectionAndKey(QStringLiteral("displays"), QStringLiteral("displays"), QStringLiteral("5,"));
    redraw->clear();
    rig->sendMessage(setting(36655, 2, u16(65), 0));
    const QString section = QStringLiteral("candevices:") + QString::number(name);
    EXPECT_EQ(db(section, QStringLiteral("channel")), QStringLiteral("65"));
    EXPECT_EQ(db(QStringLiteral("displays"), QStringLiteral("displays")), QStringLiteral("5,") + QString::number(name));
    // The same display answers again with another channel. The channel is overwritten, but the
    // name must not enter the list twice.
    rig->sendMessage(setting(36655, 2, u16(73), 0));
    EXPECT_EQ(db(section, QStringLiteral("channel")), QStringLiteral("73"));
    EXPECT_EQ(db(QStringLiteral("displays"), QStringLiteral("displays")), QStringLiteral("5,") + QString::number(name));
    EXPECT_EQ(redraw->count(), 2);
}

// Builds the choice of a source for one kind of data. The class code picks the kind (4 is Wind, 5
// is Speed), the name says which device, and the counter is stored beside the choice under
// "canbusreceivecount".
tN2kMsg sourceSelection(unsigned char classCode, quint64 name, unsigned char counter)
{
    tN2kMsg msg = proprietary(130840, 0x9F41);
    msg.AddByte(0xFF);
    msg.AddByte(classCode);
    msg.AddByte(1);
    msg.AddByte(11);
    msg.AddByte(0xFF);
    msg.AddByte(counter);
    msg.AddUInt64(name);
    msg.AddByte(0xFF);
    return msg;
}

// Both titles have fixed widths, 8 and 16 bytes, so the long one starts at byte 14 however short
// the other is. The long title is the one the tests read back from the store.
tN2kMsg channelInfo(uint16_t channel, const char *title, unsigned char precision)
{
    tN2kMsg msg = proprietary(130833, 0x997D);
    msg.Add2ByteUInt(channel);
    msg.AddByte(0xFF);
    msg.AddByte(precision);
    msg.AddStr("SHORT", 8, 0);
    msg.AddStr(title, 16, 0);
    return msg;
}

TEST_F(Settings, SourceSelectionFromTheNetwork)
{
    rig->sendMessage(sourceSelection(4, 123456789, 7));
    EXPECT_EQ(db(QStringLiteral("canbusreceive"), QStringLiteral("Wind")), QStringLiteral("123456789"));
    EXPECT_EQ(db(QStringLiteral("canbusreceivecount"), QStringLiteral("Wind")), QStringLiteral("7"));
    EXPECT_EQ(redraw->count(), 1);

    // "No device" from a processor returns the kind to automatic choice.
    rig->sendMessage(sourceSelection(5, ~0ULL, 8));
    EXPECT_EQ(db(QStringLiteral("canbusreceive"), QStringLiteral("Speed")), QStringLiteral("0"));
    // Lets the new choice take effect first. The speed from A being written then shows that no
    // fixed source is in force.
    HandlerRig::processEvents();
    rig->send(QStringLiteral("speed_paddle_A"));
    EXPECT_TRUE(rig->written(65));

    rig->sendMessage(sourceSelection(3, 42, 9));
    EXPECT_EQ(db(QStringLiteral("canbusreceive"), QString()), QStringLiteral("42"));
}

TEST_F(Settings, UserChannelInfoRewritesTitlesAndFormats)
{
    const tN2kMsg msg = channelInfo(317, "Backstay Load", 2);
    // Files left by an earlier test would make the checks for existence pass without any save.
    QFile::remove(QStringLiteral("headings.json"));
    QFile::remove(QStringLiteral("user_channel_formats.json"));
    rig->sendMessage(msg);
    EXPECT_EQ(rig->store->GetChannelTitle(317, false), QStringLiteral("Backstay Load"));
    EXPECT_EQ(rig->store->GetUserChannelPrecisionPlaces(317), 2);
    // Saves are put off, so the files are looked for only after the pending ones are forced out.
    rig->store->FlushPendingSaves();
    EXPECT_TRUE(QFile::exists(QStringLiteral("headings.json")));
    EXPECT_TRUE(QFile::exists(QStringLiteral("user_channel_formats.json")));
}

TEST_F(Settings, RepeatedChannelInfoAndSourceSelectionsWriteNoFile)
{
    rig->sendMessage(channelInfo(317, "Backstay Load", 2));
    rig->sendMessage(sourceSelection(4, 123456789, 7));
    // The first ones' saves are made and synced, on whatever thread, before the counts are taken.
    rig->database->FlushPendingSaves();
    rig->store->FlushPendingSaves();
    const StoredFile::Stamp headings = StoredFile::Stamp::of(QStringLiteral("headings.json"));
    const StoredFile::Stamp formats = StoredFile::Stamp::of(QStringLiteral("user_channel_formats.json"));
    const StoredFile::Stamp database = StoredFile::Stamp::of(QStringLiteral("database.json"));
    // The count covers the whole process, so an open save from before this point would be counted
    // against the loop. That is why both flushes come first.
    const quint64 syncs = Platform::syncCount();

    // A processor repeats its channel information every 100 ms, and a flood repeats a selection.
    for (int i = 0; i < 1000; ++i) {
        // The thousand rounds cover 100 seconds on the rig's clock.
        rig->clock.advance(100);
        rig->sendMessage(channelInfo(317, "Backstay Load", 2));
        rig->sendMessage(sourceSelection(4, 123456789, 7));
    }
    // Flushing again brings out any save the loop has queued, which would otherwise go unnoticed
    // by the comparisons.
    rig->database->FlushPendingSaves();
    rig->store->FlushPendingSaves();
    EXPECT_EQ(Platform::syncCount(), syncs);
    EXPECT_EQ(StoredFile::Stamp::of(QStringLiteral("headings.json")), headings);
    EXPECT_EQ(StoredFile::Stamp::of(QStringLiteral("user_channel_formats.json")), formats);
    EXPECT_EQ(StoredFile::Stamp::of(QStringLiteral("database.json")), database);

    // A changed title saves the titles; a changed precision the formats.
    rig->sendMessage(channelInfo(317, "Backstay", 2));
    // Flushed between the two changes so that each can be traced to its own file. The title must
    // leave the formats file untouched.
    rig->store->FlushPendingSaves();
    EXPECT_NE(StoredFile::Stamp::of(QStringLiteral("headings.json")), headings);
    EXPECT_EQ(StoredFile::Stamp::of(QStringLiteral("user_channel_formats.json")), formats);
    rig->sendMessage(channelInfo(317, "Backstay", 3));
    rig->store->FlushPendingSaves();
    EXPECT_NE(StoredFile::Stamp::of(QStringLiteral("user_channel_formats.json")), formats);
    EXPECT_EQ(rig->store->GetUserChannelPrecisionPlaces(317), 3);
    EXPECT_EQ(rig->store->GetChannelTitle(317, false), QStringLiteral("Backstay"));
}

// Twelve bytes in which only the event code, at index 6, varies; the rest is fixed filler for
// these tests.
tN2kMsg event(unsigned char code)
{
    tN2kMsg msg = proprietary(130850, 0x5F41);
    msg.AddByte(255);
    msg.AddByte(0xFF);
    msg.AddByte(0);
    msg.AddByte(0);
    msg.AddByte(code);
    msg.AddByte(0);
    msg.AddByte(0);
    msg.Add2ByteUInt(0);
    msg.AddByte(0);
    return msg;
}

TEST_F(Settings, ManOverboardRaisedAndCleared)
{
    // The spies must exist before the first event, since they record only what is emitted after
    // they are connected.
    QSignalSpy trigger(rig->handler.get(), &CanHandler::TriggerMOB);
    QSignalSpy clear(rig->handler.get(), &CanHandler::ClearMOB);
    rig->sendMessage(event(107));
    rig->sendMessage(event(108));
    rig->sendMessage(event(61));
    // Three codes give one trigger and one clear, so one of them must do neither.
    EXPECT_EQ(trigger.count(), 1);
    EXPECT_EQ(clear.count(), 1);
    EXPECT_TRUE(rig->log.contains(QStringLiteral("Mob triggered from CAN")));
    EXPECT_TRUE(rig->log.contains(QStringLiteral("Mob cleared from CAN")));

    for (const char *status : {"mob_status_0_A", "mob_status_1_A", "mob_status_3_A", "mob_status_2_A"})
        rig->send(QString::fromLatin1(status));
    // The counts carry on from the events above: the four statuses add two triggers and one clear.
    // The remaining status emits neither signal.
    EXPECT_EQ(trigger.count(), 3);
    EXPECT_EQ(clear.count(), 2);
    EXPECT_TRUE(rig->log.contains(QStringLiteral("Received MOB Test from ID")));
}

// A 126208 command (function code 1) from address 5, setting one field of PGN 60928: field 3 to
// the value 2. The destination is the device whose instance is to change.
tN2kMsg groupCommand(unsigned char destination)
{
    tN2kMsg msg;
    msg.SetPGN(126208);
    msg.SetPriority(3);
    msg.Source = 5;
    msg.Destination = destination;
    msg.AddByte(1);
    msg.Add3ByteUInt(60928);
    msg.AddByte(0xF8);
    msg.AddByte(1);
    msg.AddByte(3);
    msg.AddByte(2);
    return msg;
}

// The answer to groupCommand (function code 2), sent back to address 5. The number of parameters
// is passed apart from their bytes because the codes may be packed two to a byte, so three of them
// can fill two bytes or three.
tN2kMsg groupAck(unsigned char source, const QByteArray &params, int count)
{
    tN2kMsg msg;
    msg.SetPGN(126208);
    msg.SetPriority(3);
    msg.Source = source;
    msg.Destination = 5;
    msg.AddByte(2);
    msg.Add3ByteUInt(60928);
    msg.AddByte(0);
    msg.AddByte(uchar(count));
    for (const char b : params)
        msg.AddByte(uchar(b));
    return msg;
}

TEST_F(Settings, InstanceChangeDropsTheChangedDevicesRecords)
{
    const quint64 name = 987654321;
    const QString key = QString::number(name);
    // True if either the index or the device's own section is left, so a deletion has to clear
    // both.
    const auto hasRecord = [&] {
        return rig->database->ReadSection(QStringLiteral("candevices")).contains(key)
            || !rig->database->ReadSection(QStringLiteral("candevices:") + key).isEmpty();
    };

    // A command to an address without a record remembers nothing.
    rig->addDeviceRecord(name, 11);
    // Only address 11 has a record. The command to 12 therefore leaves nothing for the
    // acknowledgement from 11 to confirm, and the record survives.
    rig->sendMessage(groupCommand(12));
    rig->sendMessage(groupAck(11, QByteArray::fromHex("00f0"), 3));
    EXPECT_TRUE(hasRecord());

    rig->database->WriteSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList, key + QStringLiteral(",5"));
    // The command alone deletes the record and takes the name off the display list, before any
    // acknowledgement.
    rig->sendMessage(groupCommand(11));
    EXPECT_FALSE(hasRecord());
    EXPECT_EQ(rig->database->ReadSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList), QStringLiteral("5"))
        << "it is no remote display either";

    // The device list writes the record again before the acknowledgement arrives.
    const struct
    {
        const char *params;
        int count;
        bool deleted;
    } acks[] = {
        {"01f0", 3, false}, // an error code
        {"00f0", 3, true},  // standard packing, padding nibble ignored
        {"000000", 3, true}, // one zero byte per parameter
    };
    for (const auto &ack : acks) {
        // The record is put back each round because an accepted acknowledgement deletes it. The
        // command is not repeated: the one to address 11 still holds for all three. In 01f0 the
        // first code is 1, an error, so that record stays.
        rig->addDeviceRecord(name, 11);
        rig->sendMessage(groupAck(11, QByteArray::fromHex(ack.params), ack.count));
        EXPECT_EQ(!hasRecord(), ack.deleted) << ack.params;
    }
    rig->addDeviceRecord(name, 11);
    // The command for 11 is still remembered and the codes are all zero, so only the sender's
    // address can keep the record.
    rig->sendMessage(groupAck(12, QByteArray::fromHex("00f0"), 3));
    EXPECT_TRUE(hasRecord()) << "acknowledgement from another address";
}

} // namespace
