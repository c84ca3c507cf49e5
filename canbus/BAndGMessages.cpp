/*
 * Builds and reads manufacturer-specific NMEA 2000 messages. The setters append fields one after
 * another, so the order of their Add calls is the byte layout, and a parser for the same PGN has
 * to change with it. The parsers check the PGN and the manufacturer code before they take fields,
 * with an index that each Get call moves on. They return false for a message that is not theirs,
 * and some have filled part of their outputs by then, so outputs count only after true.
 */
#include "BAndGMessages.h"

#include <cstring>

namespace {

// Header words as sent: manufacturer code, reserved bits set, industry group.
constexpr uint16_t cHeaderKorvaneGroup2 = 0x5F41;
constexpr uint16_t cHeaderKorvaneGroup4 = 0x9F41;
constexpr uint16_t cHeaderNavico = 0x9913;

// One table serves both directions: looked up by name when sending and by code when reading.
struct ClassCode
{
    int code;
    const char *name;
};

// Sent names first, so a name maps to one code; 30 and 35 are further codes read as "Vessel".
constexpr ClassCode cClassCodes[] = {
    {0, "Heading"},    {1, "Navigation"}, {2, "Position"}, {4, "Wind"},       {5, "Speed"},
    {6, "Temp Sea"},   {7, "Trip Logs"},  {8, "Depth"},    {9, "Vessel"},     {19, "Variation"},
    {22, "Temp Air"},  {28, "Barometer"}, {36, "MOB"},     {37, "Aft Depth"}, {30, "Vessel"},
    {35, "Vessel"},
};

// The numbers in these names are byte offsets in the message. The setter sends these bytes and the
// parser demands them unchanged, so both sides must share the arrays.
constexpr uint8_t c130822Fixed4to11[] = {0x00, 0x0A, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00};
constexpr uint8_t c130822Fixed13to15[] = {0xB9, 0x01, 0x00};

// The low 11 bits of the first word hold the manufacturer code; the mask drops the reserved bits
// and industry group. 0x5F41 and 0x9F41 both leave 0x741, so either group passes the same check.
bool hasManufacturer(const tN2kMsg &msg, uint16_t code)
{
    int index = 0;
    return (msg.Get2ByteUInt(index) & 0x7FF) == code;
}

// Reads the raw data with no check against DataLen, so the caller must first make sure that offset
// + size fits. The length is bounded because a name that fills its field has no terminating zero.
QString textField(const tN2kMsg &msg, int offset, int size)
{
    const char *start = reinterpret_cast<const char *>(msg.Data) + offset;
    return QString::fromUtf8(start, static_cast<int>(strnlen(start, static_cast<size_t>(size))));
}

} // namespace

// Needs an exact match, case included, and gives -1 for an unknown name. The first match wins, so
// "Vessel" is sent as 9, not 30 or 35.
int BAndGSourceClassCode(const QString &name)
{
    for (const ClassCode &c : cClassCodes) {
        if (name == QLatin1String(c.name))
            return c.code;
    }
    return -1;
}

// The upper six bits plus 8 go to bit 3 and up, the inverted lower two bits to bits 1 and 2, so
// the parts never overlap. 0x05 gives 0x48 | 0x04 = 0x4C; for 0xFF the sum runs past a byte and is
// cut to 0x38.
uint8_t BAndGCheckByte130822(uint8_t value)
{
    const unsigned high = ((static_cast<unsigned>(value) >> 2) + 8) << 3;
    const unsigned low = (~static_cast<unsigned>(value) & 3u) << 1;
    return static_cast<uint8_t>((high | low) & 0xFF);
}

bool ParseBAndGPGN65330(const tN2kMsg &msg, uint16_t &channel, uint32_t &value)
{
    if (msg.PGN != 65330 || msg.DataLen < 2 || !hasManufacturer(msg, BAndGManufacturer::cBAndG) || msg.DataLen < 4)
        return false;
    int index = 2;
    const uint8_t low = msg.GetByte(index);
    const uint8_t high = msg.GetByte(index);
    // Twelve bits of channel, then four bits of value size in bytes: 0x34 0x21 means channel 0x134
    // with a 2-byte value. Sizes other than 2 and 4 leave the value at 0.
    channel = static_cast<uint16_t>(low | ((high & 0x0F) << 8));
    const int size = high >> 4;
    value = 0;
    if (size == 2)
        value = msg.Get2ByteUInt(index);
    else if (size == 4)
        value = msg.Get4ByteUInt(index);
    return true;
}

// Walks entries of a two-byte head and a value until fewer than two bytes remain. Entries already
// in the map stay, and a channel that comes again replaces its earlier value.
bool ParseBAndGPGN130824(const tN2kMsg &msg, QMap<uint16_t, uint32_t> &values)
{
    if (msg.PGN != 130824 || msg.DataLen < 2 || !hasManufacturer(msg, BAndGManufacturer::cBAndG))
        return false;
    int index = 2;
    while (msg.DataLen - index >= 2) {
        const uint8_t low = msg.GetByte(index);
        const uint8_t high = msg.GetByte(index);
        const uint16_t channel = static_cast<uint16_t>(low | ((high & 0x0F) << 8));
        const int size = high >> 4;
        uint32_t value = 0;
        if (size == 2 || size == 4) {
            const int start = index;
            value = size == 2 ? msg.Get2ByteUInt(index) : msg.Get4ByteUInt(index);
            // A value cut short reads as "not available" and ends the message: its bytes must
            // not be read again as the next entry.
            if (index == start)
                index = msg.DataLen;
        } else {
            // Steps over a value of another size, which is recorded as 0. A size reaching past the
            // end makes the remaining length negative, which ends the loop.
            index += size;
        }
        values.insert(channel, value);
    }
    return true;
}

// The minimum of 30 bytes is the end of the long name (14 + 16), which is what lets the fields
// below be read straight from the data.
bool ParseBAndGPGN130833(const tN2kMsg &msg, uint16_t &channel, QString &shortName, QString &longName,
                         int &precision)
{
    if (msg.PGN != 130833 || msg.DataLen < 2 || !hasManufacturer(msg, BAndGManufacturer::cBAndG) || msg.DataLen < 30)
        return false;
    int index = 2;
    channel = msg.Get2ByteUInt(index);
    const uint8_t places = msg.Data[5];
    // 0xFE becomes -1, the precision for which ApplyBAndGDataFormat picks the decimals by the
    // value's size.
    precision = places == 0xFE ? -1 : places;
    shortName = textField(msg, 6, 8);
    longName = textField(msg, 14, 16);
    return true;
}

bool ParseN2kPGN130850(const tN2kMsg &msg, uint8_t &eventCode, uint8_t &parameter1, uint8_t &parameter2,
                       uint16_t &value, uint8_t &parameter3)
{
    if (msg.PGN != 130850 || !hasManufacturer(msg, BAndGManufacturer::cKorvane))
        return false;
    // Skips the header word, address, 0xFF, byte4 and byte5 that SetN2kPGN130850 writes first.
    int index = 6;
    eventCode = msg.GetByte(index);
    parameter1 = msg.GetByte(index);
    parameter2 = msg.GetByte(index);
    value = msg.Get2ByteUInt(index);
    parameter3 = msg.GetByte(index);
    return true;
}

// byte4 goes out before byte5, though the parameters come the other way round; both are plain
// bytes, so swapped arguments still compile.
void SetN2kPGN130850(tN2kMsg &msg, uint8_t eventCode, uint8_t parameter1, uint8_t parameter2, uint16_t value,
                     uint8_t parameter3, uint8_t byte5, uint8_t byte4, uint8_t address)
{
    msg.SetPGN(130850);
    msg.Priority = 3;
    msg.Add2ByteUInt(cHeaderKorvaneGroup2);
    msg.AddByte(address);
    msg.AddByte(0xFF);
    msg.AddByte(byte4);
    msg.AddByte(byte5);
    msg.AddByte(eventCode);
    msg.AddByte(parameter1);
    msg.AddByte(parameter2);
    msg.Add2ByteUInt(value);
    msg.AddByte(parameter3);
}

// The value bytes start at offset 10 and are appended as given, so the caller settles their order
// and count.
void SetN2kPGN130845(tN2kMsg &msg, const QByteArray &valueBytes, uint16_t key, uint8_t byte4, uint8_t address,
                     uint8_t byte3, uint8_t command, uint8_t qualifier)
{
    msg.SetPGN(130845);
    msg.Priority = 6;
    msg.Add2ByteUInt(cHeaderKorvaneGroup2);
    msg.AddByte(address);
    msg.AddByte(byte3);
    msg.AddByte(byte4);
    msg.AddByte(qualifier);
    msg.Add2ByteUInt(key);
    msg.AddByte(0);
    msg.AddByte(command);
    for (char b : valueBytes)
        msg.AddByte(static_cast<uint8_t>(b));
}

// The two closing bytes fill the message up to eight; ParseN2kPGN61184 does not look at them.
void SetN2kPGN61184(tN2kMsg &msg, uint8_t destination, uint8_t property, uint8_t propertyParameter,
                    int16_t value)
{
    msg.SetPGN(61184);
    msg.Priority = 6;
    msg.Destination = destination;
    msg.Add2ByteUInt(cHeaderKorvaneGroup2);
    msg.AddByte(property);
    msg.AddByte(propertyParameter);
    msg.Add2ByteInt(value);
    msg.AddByte(0xFF);
    msg.AddByte(0x00);
}

bool ParseN2kPGN61184(const tN2kMsg &msg, uint8_t &destination, uint8_t &property, uint8_t &propertyParameter,
                      int16_t &value)
{
    if (msg.PGN != 61184)
        return false;
    // Set before the manufacturer check, so it is filled for another maker's 61184 too, although
    // the result is false.
    destination = msg.Destination;
    if (!hasManufacturer(msg, BAndGManufacturer::cKorvane))
        return false;
    int index = 2;
    property = msg.GetByte(index);
    propertyParameter = msg.GetByte(index);
    value = msg.Get2ByteInt(index);
    return true;
}

void SetN2kPGN130822(tN2kMsg &msg, uint8_t value, uint8_t type)
{
    msg.SetPGN(130822);
    msg.Priority = 6;
    msg.Add2ByteUInt(cHeaderNavico);
    msg.AddByte(0xFF);
    msg.AddByte(type);
    for (uint8_t b : c130822Fixed4to11)
        msg.AddByte(b);
    // The check byte goes at offset 12, ahead of the value it is made from at offset 16.
    msg.AddByte(BAndGCheckByte130822(value));
    for (uint8_t b : c130822Fixed13to15)
        msg.AddByte(b);
    msg.AddByte(value);
}

bool ParseN2kPGN130822(const tN2kMsg &msg, uint8_t &value, uint8_t &type)
{
    if (msg.PGN != 130822 || !hasManufacturer(msg, BAndGManufacturer::cNavico))
        return false;
    int index = 2;
    if (msg.GetByte(index) != 0xFF)
        return false;
    type = msg.GetByte(index);
    for (uint8_t b : c130822Fixed4to11) {
        if (msg.GetByte(index) != b)
            return false;
    }
    // Kept until the value has been read, since the check can only be worked out from it. On a
    // mismatch type and value are already written.
    const uint8_t check = msg.GetByte(index);
    for (uint8_t b : c130822Fixed13to15) {
        if (msg.GetByte(index) != b)
            return false;
    }
    value = msg.GetByte(index);
    return BAndGCheckByte130822(value) == check;
}

bool ParseBAndGPGN65293(const tN2kMsg &msg, BandG::LoadcellStation &station, double &value)
{
    if (msg.PGN != 65293 || !hasManufacturer(msg, BAndGManufacturer::cLoadcell))
        return false;
    int index = 2;
    station = static_cast<BandG::LoadcellStation>(msg.GetByte(index));
    // Passes over byte 3; the load is an unsigned count of thousandths, so 12500 reads as 12.5.
    index = 4;
    value = msg.Get4ByteUInt(index) / 1000.0;
    return true;
}

// A code that is not in the table leaves sourceName as the caller passed it, and the result is
// still true.
bool ParseBAndGPGN130840(const tN2kMsg &msg, QString &sourceName, uint8_t &byte4, uint8_t &address,
                         uint8_t &counter, uint64_t &name)
{
    if (msg.PGN != 130840 || !hasManufacturer(msg, BAndGManufacturer::cKorvane))
        return false;
    int index = 3;
    const uint8_t code = msg.GetByte(index);
    byte4 = msg.GetByte(index);
    address = msg.GetByte(index);
    // Jumps the filler byte at offset 6 that SetBAndGPGN130840 sends as 0xFF.
    index = 7;
    counter = msg.GetByte(index);
    name = msg.GetUInt64(index);
    for (const ClassCode &c : cClassCodes) {
        if (c.code == code) {
            sourceName = QString::fromLatin1(c.name);
            break;
        }
    }
    return true;
}

void SetBAndGPGN130840(tN2kMsg &msg, const QString &sourceName, uint8_t address, uint8_t counter, uint64_t name,
                       uint8_t byte4)
{
    // Looked up before anything is written: an unknown name leaves msg untouched, PGN included,
    // and the caller gets no other sign of it.
    const int code = BAndGSourceClassCode(sourceName);
    if (code < 0)
        return;
    msg.SetPGN(130840);
    msg.Priority = 3;
    msg.Add2ByteUInt(cHeaderKorvaneGroup4);
    msg.AddByte(0xFF);
    msg.AddByte(static_cast<uint8_t>(code));
    msg.AddByte(byte4);
    msg.AddByte(address);
    msg.AddByte(0xFF);
    msg.AddByte(counter);
    msg.AddUInt64(name);
    msg.AddByte(0xFF);
}
