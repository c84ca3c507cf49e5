// The proprietary codec and the 126208 builder, byte for byte.

#include "BAndGMessages.h"
#include "GenericMessages.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

namespace {

// Builds a received message from hex text. QByteArray::fromHex skips the spaces, so they only
// group the bytes for the reader. The default destination, 255, addresses everyone.
tN2kMsg message(unsigned long pgn, const char *hex, unsigned char destination = 255)
{
    tN2kMsg msg;
    msg.SetPGN(pgn);
    msg.Destination = destination;
    const QByteArray bytes = QByteArray::fromHex(hex);
    for (char b : bytes)
        msg.AddByte(static_cast<unsigned char>(b));
    return msg;
}

// The payload as upper-case hex with single spaces, so byte n starts at character 3 * n. Priority,
// PGN and destination are not part of it and need checks of their own.
QByteArray data(const tN2kMsg &msg)
{
    return QByteArray(reinterpret_cast<const char *>(msg.Data), msg.DataLen).toHex(' ').toUpper();
}

} // namespace

TEST(BAndGCheckByte, MatchesTheKnownValues)
{
    // The value 10 gives 0x52, the check byte that the 130822 messages below carry at byte 12.
    // Both ends of the byte range, 0 and 255, are covered.
    const struct
    {
        uint8_t value;
        uint8_t check;
    } cases[]
        = {{0, 0x46}, {1, 0x44}, {2, 0x42}, {3, 0x40}, {4, 0x4E}, {10, 0x52}, {30, 0x7A}, {100, 0x0E}, {255, 0x38}};
    for (const auto &c : cases)
        EXPECT_EQ(BAndGCheckByte130822(c.value), c.check) << int(c.value);
}

TEST(BAndG130822, BuildsAndParsesItsOwnLayout)
{
    tN2kMsg msg;
    SetN2kPGN130822(msg, 10, 3);
    EXPECT_EQ(msg.PGN, 130822u);
    EXPECT_EQ(msg.Priority, 6);
    // Byte 3 holds the type, 3, byte 5 the value, 10, and byte 12 the check byte computed from
    // that value.
    EXPECT_EQ(data(msg), "13 99 FF 03 00 0A 01 00 18 00 00 00 52 B9 01 00 0A");
    uint8_t value = 0, type = 0;
    EXPECT_TRUE(ParseN2kPGN130822(msg, value, type));
    EXPECT_EQ(value, 10);
    EXPECT_EQ(type, 3);
}

TEST(BAndG130822, WrongCheckByteIsFalseWithOutputsWritten)
{
    // Differs from a good message in byte 12 alone: 0x53 where the value 10 needs 0x52. The check
    // comes last in parsing, so the outputs are already written and a caller must look at the
    // result before using them.
    tN2kMsg msg = message(130822, "1399FF0200 0A01001800000053 B90100 0A");
    uint8_t value = 0, type = 0;
    EXPECT_FALSE(ParseN2kPGN130822(msg, value, type));
    EXPECT_EQ(value, 10);
    EXPECT_EQ(type, 2);
}

TEST(BAndG130822, FixedByteMismatchStopsBeforeTheValue)
{
    // Byte 8 is 0x19 instead of 0x18. Together with the test above this pins the parsing order:
    // type, fixed bytes, value, check byte. The 77 shows that the value was never reached.
    tN2kMsg msg = message(130822, "1399FF0200 0A01001900000052 B90100 0A");
    uint8_t value = 77, type = 0;
    EXPECT_FALSE(ParseN2kPGN130822(msg, value, type));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(value, 77);
    // Another manufacturer or PGN leaves both untouched.
    type = 9;
    EXPECT_FALSE(ParseN2kPGN130822(message(130822, "4199FF02"), value, type));
    EXPECT_FALSE(ParseN2kPGN130822(message(130823, "1399FF02"), value, type));
    EXPECT_EQ(type, 9);
}

TEST(BAndG65330, ReadsChannelAndSizedValue)
{
    uint16_t channel = 0;
    uint32_t value = 99;
    // 381 with reserved bits and industry group 4 set: 0x997D.
    ASSERT_TRUE(ParseBAndGPGN65330(message(65330, "7D99 34 25 3412"), channel, value));
    // The second byte, 0x25, is split: its low nibble 5 goes above 0x34 to make channel 0x534 =
    // 1332, and its high nibble 2 is the value's size in bytes. The value follows low byte first.
    EXPECT_EQ(channel, 1332);
    EXPECT_EQ(value, 0x1234u);
    ASSERT_TRUE(ParseBAndGPGN65330(message(65330, "7D99 01 40 78563412"), channel, value));
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(value, 0x12345678u);
    // Size 3 is no size: value 0.
    value = 99;
    ASSERT_TRUE(ParseBAndGPGN65330(message(65330, "7D99 01 30 FFFFFF"), channel, value));
    EXPECT_EQ(value, 0u);
}

TEST(BAndG65330, RefusesShortWrongMakerAndWrongPGN)
{
    // Start values that none of the messages contain, so a write before a refusal would show at
    // the end.
    uint16_t channel = 5;
    uint32_t value = 6;
    EXPECT_FALSE(ParseBAndGPGN65330(message(65330, "7D9901"), channel, value));
    EXPECT_FALSE(ParseBAndGPGN65330(message(65330, "7E99012012"), channel, value));
    EXPECT_FALSE(ParseBAndGPGN65330(message(65331, "7D99012012"), channel, value));
    EXPECT_FALSE(ParseBAndGPGN65330(message(65330, "7D"), channel, value));
    EXPECT_EQ(channel, 5);
    EXPECT_EQ(value, 6u);
}

TEST(BAndG130824, ReadsEntriesOfEverySize)
{
    // The map starts with an entry of its own because the parser adds to what the caller passes
    // and must not clear it.
    QMap<uint16_t, uint32_t> values{{7, 7}};
    // Sizes 2, 4 and 1 (its one byte skipped), then a size-2 entry cut short.
    ASSERT_TRUE(ParseBAndGPGN130824(message(130824, "7D99 3425 3412 0140 78563412 0210 AA 0320 01"), values));
    EXPECT_EQ(values.value(1332), 0x1234u);
    EXPECT_EQ(values.value(1), 0x12345678u);
    // Asked separately, as value() also returns 0 for a missing key and could not tell a stored
    // zero from no entry.
    ASSERT_TRUE(values.contains(2));
    EXPECT_EQ(values.value(2), 0u);
    // One byte is too few for a size-2 value, so it reads as 0xFFFF, the not-available value of 16
    // bits, instead of a half-read number.
    EXPECT_EQ(values.value(3), 0xFFFFu);
    EXPECT_EQ(values.value(7), 7u); // earlier entries stay
    EXPECT_EQ(values.size(), 5);
}

TEST(BAndG130824, ValueCutShortEndsTheEntries)
{
    // A size-4 value with only 2 or 3 bytes left reads as not available; its bytes are no entry.
    for (const char *hex : {"7D99 0540 AABBCC", "7D99 0540 AABB"}) {
        QMap<uint16_t, uint32_t> values;
        ASSERT_TRUE(ParseBAndGPGN130824(message(130824, hex), values)) << hex;
        // If the parser went on with the leftover bytes, AA BB would pass for the header of
        // another entry, channel 0xBAA, and the size would be 2.
        EXPECT_EQ(values.size(), 1) << hex;
        EXPECT_EQ(values.value(5), 0xFFFFFFFFu) << hex;
    }
}

TEST(BAndG130824, HeaderOnlyIsTrueAndWrongMakerFalse)
{
    QMap<uint16_t, uint32_t> values;
    // True means that the PGN and maker fit, not that entries were found; a caller has to look at
    // the map for that.
    EXPECT_TRUE(ParseBAndGPGN130824(message(130824, "7D99"), values));
    EXPECT_TRUE(values.isEmpty());
    EXPECT_FALSE(ParseBAndGPGN130824(message(130824, "419F 0120 0100"), values));
    EXPECT_FALSE(ParseBAndGPGN130824(message(130824, "7D"), values));
    EXPECT_TRUE(values.isEmpty());
}

TEST(BAndG130833, ReadsNamesAndPrecision)
{
    // Channel 0x0123, precision 0xFE, short name "AWA" then zeros, long name of 16 characters.
    const char *hex = "7D99 2301 00 FE 41574100 00000000 4170706172656E742057696E64416E67";
    uint16_t channel = 0;
    QString shortName, longName;
    int precision = 0;
    ASSERT_TRUE(ParseBAndGPGN130833(message(130833, hex), channel, shortName, longName, precision));
    EXPECT_EQ(channel, 0x0123);
    // 0xFE is the one precision here that is translated, to -1; the next test shows 2 coming
    // through as it is.
    EXPECT_EQ(precision, -1);
    EXPECT_EQ(shortName, "AWA");
    EXPECT_EQ(longName, "Apparent WindAng");
    QByteArray shorter = QByteArray(hex).replace(" ", "");
    // Two hex digits are one byte, which leaves 29 of the 30. That is refused outright, and the
    // precision keeps its 3.
    shorter.chop(2);
    precision = 3;
    EXPECT_FALSE(ParseBAndGPGN130833(message(130833, shorter.constData()), channel, shortName, longName, precision));
    EXPECT_EQ(precision, 3);
}

TEST(BAndG130833, PrecisionOtherThanNoneIsItsValue)
{
    uint16_t channel = 0;
    QString shortName, longName;
    int precision = 0;
    // The 48 zeros are 24 bytes, just enough for both name fields, so the length passes and the
    // names come out empty.
    const QByteArray hex = "7D990500 0002" + QByteArray(48, '0');
    ASSERT_TRUE(ParseBAndGPGN130833(message(130833, hex.constData()), channel, shortName, longName, precision));
    EXPECT_EQ(precision, 2);
    EXPECT_TRUE(shortName.isEmpty());
}

TEST(BAndG130850, BuildsItsLayout)
{
    tN2kMsg msg;
    SetN2kPGN130850(msg, 105, 0, 1, 0x0203, 4, 31, 255, 7);
    EXPECT_EQ(msg.PGN, 130850u);
    EXPECT_EQ(msg.Priority, 3);
    // Bytes 6 to 11 are the event 105 (0x69), then 0, 1, 0x0203 low byte first, and 4. The last
    // argument, 7, goes to byte 2, and 31 (0x1F) to byte 5.
    EXPECT_EQ(data(msg), "41 5F 07 FF FF 1F 69 00 01 03 02 04");
    uint8_t event = 0, p1 = 0, p2 = 0, p3 = 0;
    uint16_t value = 0;
    ASSERT_TRUE(ParseN2kPGN130850(msg, event, p1, p2, value, p3));
    EXPECT_EQ(event, 105);
    EXPECT_EQ(p2, 1);
    EXPECT_EQ(value, 0x0203);
    EXPECT_EQ(p3, 4);
}

TEST(BAndG130850, ShortMessageGivesNotAvailableAndWrongMakerIsFalse)
{
    uint8_t event = 1, p1 = 1, p2 = 1, p3 = 1;
    uint16_t value = 1;
    // The message ends right after the event, 0x6B = 107. It starts with 41 9F where the builder
    // writes 41 5F; the low 11 bits, which hold the maker code, are 0x741 in both, so both are
    // accepted.
    ASSERT_TRUE(ParseN2kPGN130850(message(130850, "419F FF FF 01 17 6B"), event, p1, p2, value, p3));
    EXPECT_EQ(event, 107);
    EXPECT_EQ(p1, 255);
    EXPECT_EQ(value, 0xFFFF);
    EXPECT_EQ(p3, 255);
    event = 1;
    EXPECT_FALSE(ParseN2kPGN130850(message(130850, "7D99 FF FF 01 17 6B"), event, p1, p2, value, p3));
    EXPECT_FALSE(ParseN2kPGN130850(message(130850, ""), event, p1, p2, value, p3));
    EXPECT_EQ(event, 1);
}

TEST(BAndG130845, BuildsHeaderKeyCommandAndValueBytes)
{
    tN2kMsg msg;
    SetN2kPGN130845(msg, QByteArray::fromHex("2100FFFF"), 0x0505, 1, 255, 0xFF, 1, 0xFF);
    EXPECT_EQ(msg.PGN, 130845u);
    EXPECT_EQ(msg.Priority, 6);
    // The key 0x0505 is at bytes 6 and 7, the command at byte 9, and the value bytes follow
    // unchanged.
    EXPECT_EQ(data(msg), "41 5F FF FF 01 FF 05 05 00 01 21 00 FF FF");
    tN2kMsg request;
    SetN2kPGN130845(request, QByteArray(), 3, 255, 12, 0xFF, 0, 0xFF);
    // With no value bytes the message stops after the command, at 10 bytes. The 12 lands in byte 2
    // and the key 3 in byte 6.
    EXPECT_EQ(data(request), "41 5F 0C FF FF FF 03 00 00 00");
}

TEST(BAndG61184, BuildsAndParses)
{
    tN2kMsg msg;
    SetN2kPGN61184(msg, 12, 0x31, 0xC0, -2);
    EXPECT_EQ(msg.PGN, 61184u);
    EXPECT_EQ(msg.Destination, 12);
    EXPECT_EQ(msg.Priority, 6);
    // The value -2 travels in two's complement, low byte first, as FE FF. The last two bytes fill
    // the message up to the 8 of a single frame.
    EXPECT_EQ(data(msg), "41 5F 31 C0 FE FF FF 00");
    uint8_t destination = 0, property = 0, parameter = 0;
    int16_t value = 0;
    ASSERT_TRUE(ParseN2kPGN61184(msg, destination, property, parameter, value));
    // The destination is read back from the message's header; no payload byte holds it.
    EXPECT_EQ(destination, 12);
    EXPECT_EQ(property, 0x31);
    EXPECT_EQ(parameter, 0xC0);
    EXPECT_EQ(value, -2);
}

TEST(BAndG61184, WrongMakerWritesOnlyTheDestinationAndMissingValueIsNotAvailable)
{
    uint8_t destination = 0, property = 9, parameter = 9;
    int16_t value = 9;
    EXPECT_FALSE(ParseN2kPGN61184(message(61184, "7D993100", 33), destination, property, parameter, value));
    // The destination is written before the maker is checked, so it changes even when the result
    // is false.
    EXPECT_EQ(destination, 33);
    EXPECT_EQ(property, 9);
    ASSERT_TRUE(ParseN2kPGN61184(message(61184, "415F3100", 34), destination, property, parameter, value));
    // The payload ends after the parameter. 0x7FFF is the not-available value of a signed 16-bit
    // field, so a caller must not take it for a reading.
    EXPECT_EQ(value, 0x7FFF);
}

TEST(BAndG65293, ReadsStationAndLoad)
{
    BandG::LoadcellStation station{};
    double value = 0;
    ASSERT_TRUE(ParseBAndGPGN65293(message(65293, "8182 0D FF 39300000"), station, value));
    EXPECT_EQ(static_cast<int>(station), 13);
    // 39 30 00 00 is 0x3039 = 12345, low byte first, and is divided by 1000.
    EXPECT_DOUBLE_EQ(value, 12.345);
    ASSERT_TRUE(ParseBAndGPGN65293(message(65293, "8182 4A"), station, value));
    EXPECT_EQ(static_cast<int>(station), 74);
    // A missing load is still scaled, so not available appears as 4294967.295 with a true result.
    // A caller has to compare with that number.
    EXPECT_DOUBLE_EQ(value, 0xFFFFFFFFu / 1000.0);
    EXPECT_FALSE(ParseBAndGPGN65293(message(65293, "7D99 01"), station, value));
}

TEST(BAndG130840, RoundTripsEverySentName)
{
    const char *names[] = {"Heading", "Navigation", "Position", "Wind", "Speed", "Temp Sea", "Trip Logs",
                           "Depth", "Vessel", "Variation", "Temp Air", "Barometer", "MOB", "Aft Depth"};
    for (const char *name : names) {
        tN2kMsg msg;
        SetBAndGPGN130840(msg, QString::fromLatin1(name), 35, 7, 0x0123456789ABCDEFull, 1);
        // Stops the test here, since a name without a class code would leave the message empty and
        // make the checks below meaningless.
        ASSERT_EQ(msg.DataLen, 17) << name;
        EXPECT_EQ(msg.Priority, 3);
        QString parsedName;
        uint8_t byte4 = 0, address = 0, counter = 0;
        uint64_t nameValue = 0;
        ASSERT_TRUE(ParseBAndGPGN130840(msg, parsedName, byte4, address, counter, nameValue));
        EXPECT_EQ(parsedName, QString::fromLatin1(name));
        EXPECT_EQ(byte4, 1);
        EXPECT_EQ(address, 35);
        EXPECT_EQ(counter, 7);
        EXPECT_EQ(nameValue, 0x0123456789ABCDEFull);
    }
    tN2kMsg wind;
    SetBAndGPGN130840(wind, QStringLiteral("Wind"), 35, 7, 0x0123456789ABCDEFull, 1);
    // Byte 3 is the class code, 4 for Wind, byte 5 the address 35 (0x23), byte 7 the counter, and
    // bytes 8 to 15 the NAME, low byte first.
    EXPECT_EQ(data(wind), "41 9F FF 04 01 23 FF 07 EF CD AB 89 67 45 23 01 FF");
}

TEST(BAndG130840, ExtraVesselCodesAndUnknownCode)
{
    // Parsing maps several codes to one name, but building does not: "Vessel" is sent with code 9,
    // so these two codes do not survive a round trip.
    for (const char *code : {"1E", "23"}) {
        QString name = QStringLiteral("before");
        uint8_t byte4 = 0, address = 0, counter = 0;
        uint64_t nameValue = 0;
        const QByteArray hex = QByteArray("419FFF") + code + "0105FF02" + "0100000000000000FF";
        ASSERT_TRUE(ParseBAndGPGN130840(message(130840, hex.constData()), name, byte4, address, counter, nameValue));
        EXPECT_EQ(name, "Vessel");
    }
    QString name = QStringLiteral("before");
    uint8_t byte4 = 0, address = 0, counter = 0;
    uint64_t nameValue = 0;
    ASSERT_TRUE(ParseBAndGPGN130840(message(130840, "419FFF030105FF02"), name, byte4, address, counter, nameValue));
    // An unknown class code, here 3, is no failure: the name stays as the caller set it and the
    // other fields are still read. Set the name beforehand to notice this.
    EXPECT_EQ(name, "before");
    EXPECT_EQ(address, 5);
    EXPECT_EQ(counter, 2);
    // The message ends before the NAME, which then reads as all ones.
    EXPECT_EQ(nameValue, ~0ull);
    EXPECT_FALSE(ParseBAndGPGN130840(message(130840, "7D99FF030105FF02"), name, byte4, address, counter, nameValue));
}

TEST(BAndG130840, NameWithoutClassCodeBuildsNothing)
{
    tN2kMsg msg;
    SetBAndGPGN130840(msg, QStringLiteral("Time"), 35, 7, 1, 1);
    EXPECT_EQ(msg.DataLen, 0);
    // The message is left as constructed and nothing reports the failure, so a sender must check
    // it or ask for the class code first.
    EXPECT_EQ(msg.PGN, 0u);
    SetBAndGPGN130840(msg, QStringLiteral("wind"), 35, 7, 1, 1); // names are case-sensitive
    EXPECT_EQ(msg.DataLen, 0);
    EXPECT_EQ(BAndGSourceClassCode(QStringLiteral("Time")), -1);
    EXPECT_EQ(BAndGSourceClassCode(QStringLiteral("Vessel")), 9);
}

TEST(GroupFunction126208, WritesTheCommandHeaderAndPairs)
{
    tN2kMsg msg;
    SetN2kPGN126208(msg, 1, 60928,
                    {{3, QVariant::fromValue<quint8>(5)}, {4, QVariant::fromValue<quint8>(2)}}, 42, 8);
    EXPECT_EQ(msg.PGN, 126208u);
    EXPECT_EQ(msg.Priority, 3);
    EXPECT_EQ(msg.Destination, 42);
    // After the command code 01 comes the PGN in three bytes, low first: 60928 is 0x00EE00. F8
    // holds the priority argument 8 in its low nibble with the high nibble set, and 02 counts the
    // pairs.
    EXPECT_EQ(data(msg), "01 00 EE 00 F8 02 03 05 04 02");
}

TEST(GroupFunction126208, EachTypeHasItsWidth)
{
    // The type held by the QVariant decides how many bytes are written, so callers wrap values
    // with fromValue<quint8> and the like; a bare 5 is an int and would send no value.
    const struct
    {
        QVariant value;
        const char *bytes;
    } cases[] = {
        {QVariant::fromValue<quint32>(0x01020304), "01 04 03 02 01"},
        {QVariant::fromValue<quint64>(0x0102030405060708ull), "01 08 07 06 05 04 03 02 01"},
        {QVariant::fromValue<qint16>(-2), "01 FE FF"},
        {QVariant::fromValue<char16_t>(u'A'), "01 41 00"},
        {QVariant::fromValue<char>('\x81'), "01 81"},
        {QVariant::fromValue<quint16>(0x0102), "01 02 01"},
        {QVariant::fromValue<quint8>(0xAB), "01 AB"},
        // No width: the field number alone, so a receiver reads on from the next byte.
        {QVariant::fromValue<int>(5), "01"},
        {QVariant(true), "01"},
        {QVariant(1.5), "01"},
        {QVariant(), "01"},
    };
    for (const auto &c : cases) {
        tN2kMsg msg;
        SetN2kPGN126208(msg, 1, 126998, {{1, c.value}}, 3, 8);
        // The six header bytes take 18 characters, so the comparison starts at the field number.
        EXPECT_EQ(data(msg).mid(18), QByteArray(c.bytes)) << c.value.typeName();
    }
}
