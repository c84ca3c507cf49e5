/*
 * Translates between raw message bytes and plain values, one stateless function per PGN. Each
 * parser checks the PGN before touching its outputs, so they keep their old values on false; there
 * is no length check, and a short message still returns true. The getters advance the index they
 * are given, so it is set anew before each field, and gaps between positions are bytes the caller
 * does not get. The number passed to a scaled getter is the size of one raw step, and the U in its
 * name marks an unsigned field. The one builder, for 127233, must keep the same byte layout as its
 * parser.
 */
#include "N2kMessages.h"

// Each field is read at its own wire position, so a field missing from a short message never shifts the
// fields after it; a missing field gives the getter's default.

namespace {
// Bits of a byte read with the getters' default (all ones) when the byte is missing.
unsigned char bits(unsigned char byte, int shift, int count) { return (byte >> shift) & ((1 << count) - 1); }
} // namespace

bool ParseN2kPGN126992(const tN2kMsg& msg, uint16_t& systemDate, double& systemTime)
{
    if (msg.PGN != 126992)
        return false;
    int i = 2;
    systemDate = msg.Get2ByteUInt(i);
    i = 4;
    // Steps of 0.1 ms: noon, 43200 s, is raw 432000000, well beyond two bytes.
    systemTime = msg.Get4ByteUDouble(0.0001, i);
    return true;
}

void SetN2kPGN127233(tN2kMsg &msg, unsigned char sid, uint32_t mobEmitterId, unsigned char mobStatus,
                     double activationTime, unsigned char positionSource, uint16_t positionDate, double positionTime,
                     double latitude, double longitude, unsigned char cogReference, double cog, double sog,
                     uint32_t mmsi, unsigned char batteryStatus)
{
    // The order of the Add calls is the wire layout: 1+4+1+4+1+2+4+4+4+1+2+2+4+1 = 35 bytes.
    // Adding, dropping or moving one shifts what follows and breaks the fixed positions in
    // ParseN2kPGN127233.
    msg.SetPGN(127233);
    msg.SetPriority(3);
    msg.AddByte(sid);
    msg.Add4ByteUInt(mobEmitterId);
    // The status takes the low three bits and the unused five are sent as ones. Status 1 becomes
    // 0xF9, and the parser's mask gives 1 back; a value above 7 loses its upper bits.
    msg.AddByte(uint8_t((mobStatus & 0x07) | 0xF8));
    msg.Add4ByteUDouble(activationTime, 0.0001);
    msg.AddByte(uint8_t((positionSource & 0x07) | 0xF8));
    msg.Add2ByteUInt(positionDate);
    msg.Add4ByteUDouble(positionTime, 0.0001);
    // Degrees in steps of 1e-7: 60.5 is sent as 605000000. Even 180 degrees, 1800000000, fits a
    // signed 32-bit number.
    msg.Add4ByteDouble(latitude, 1e-7);
    msg.Add4ByteDouble(longitude, 1e-7);
    // Just two bits here, so six are filled with ones: 1 becomes 0xFD.
    msg.AddByte(uint8_t((cogReference & 0x03) | 0xFC));
    // A full circle, about 6.2832 rad, is raw 62832 and fits two bytes; the angle must already be
    // in the range 0 to 2 pi.
    msg.Add2ByteUDouble(cog, 0.0001);
    msg.Add2ByteUDouble(sog, 0.01);
    msg.Add4ByteUInt(mmsi);
    msg.AddByte(uint8_t((batteryStatus & 0x07) | 0xF8));
}

bool ParseN2kPGN127233(const tN2kMsg &msg, unsigned char &sid, uint32_t &mobEmitterId, unsigned char &mobStatus,
                       double &activationTime, unsigned char &positionSource, uint16_t &positionDate,
                       double &positionTime, double &latitude, double &longitude, unsigned char &cogReference,
                       double &cog, double &sog, uint32_t &mmsi, unsigned char &batteryStatus)
{
    if (msg.PGN != 127233)
        return false;
    int i = 0;
    sid = msg.GetByte(i);
    i = 1;
    mobEmitterId = msg.Get4ByteUInt(i);
    i = 5;
    // A missing byte reads as 0xFF, so the three-bit fields give 7 and the two-bit one below gives
    // 3.
    mobStatus = bits(msg.GetByte(i), 0, 3);
    i = 6;
    activationTime = msg.Get4ByteUDouble(0.0001, i);
    i = 10;
    positionSource = bits(msg.GetByte(i), 0, 3);
    i = 11;
    positionDate = msg.Get2ByteUInt(i);
    i = 13;
    positionTime = msg.Get4ByteUDouble(0.0001, i);
    i = 17;
    latitude = msg.Get4ByteDouble(1e-7, i);
    i = 21;
    longitude = msg.Get4ByteDouble(1e-7, i);
    i = 25;
    cogReference = bits(msg.GetByte(i), 0, 2);
    i = 26;
    cog = msg.Get2ByteUDouble(0.0001, i);
    i = 28;
    sog = msg.Get2ByteUDouble(0.01, i);
    i = 30;
    mmsi = msg.Get4ByteUInt(i);
    i = 34;
    batteryStatus = bits(msg.GetByte(i), 0, 3);
    return true;
}

bool ParseN2kPGN127245(const tN2kMsg& msg, double& rudderPosition)
{
    if (msg.PGN != 127245)
        return false;
    int i = 4;
    // Signed, so the rudder can stand to either side: raw -1745 is -0.1745 rad, about 10 degrees.
    rudderPosition = msg.Get2ByteDouble(0.0001, i);
    return true;
}

bool ParseN2kPGN127250(const tN2kMsg &msg, double &heading, double &deviation, double &variation,
                       unsigned char &reference)
{
    if (msg.PGN != 127250)
        return false;
    int i = 1;
    // Heading is unsigned, while deviation and variation are signed. The three are returned as
    // sent; applying the corrections is left to the caller, guided by reference.
    heading = msg.Get2ByteUDouble(0.0001, i);
    i = 3;
    deviation = msg.Get2ByteDouble(0.0001, i);
    i = 5;
    variation = msg.Get2ByteDouble(0.0001, i);
    i = 7;
    reference = bits(msg.GetByte(i), 0, 2);
    return true;
}

bool ParseN2kPGN127257(const tN2kMsg& msg, double& pitch, double& roll)
{
    if (msg.PGN != 127257)
        return false;
    // Bytes 1 and 2 hold yaw, which is not returned.
    int i = 3;
    pitch = msg.Get2ByteDouble(0.0001, i);
    i = 5;
    roll = msg.Get2ByteDouble(0.0001, i);
    return true;
}

bool ParseN2kPGN127258(const tN2kMsg& msg, double& variation)
{
    if (msg.PGN != 127258)
        return false;
    // Skips the sequence id, the variation source and the two-byte date.
    int i = 4;
    variation = msg.Get2ByteDouble(0.0001, i);
    return true;
}

bool ParseN2kPGN127488(const tN2kMsg& msg, unsigned char& engineInstance, double& engineSpeed)
{
    if (msg.PGN != 127488)
        return false;
    int i = 0;
    engineInstance = msg.GetByte(i);
    i = 1;
    // Quarter revolutions: raw 3200 is 800 rpm.
    engineSpeed = msg.Get2ByteUDouble(0.25, i);
    return true;
}

bool ParseN2kPGN127489(const tN2kMsg &msg, unsigned char &engineInstance, double &oilPressure, double &oilTemperature,
                       double &coolantTemperature, double &alternatorVoltage, double &engineHours,
                       double &coolantPressure, double &fuelPressure, uint16_t &discreteStatus1, int8_t &engineLoad)
{
    if (msg.PGN != 127489)
        return false;
    int i = 0;
    engineInstance = msg.GetByte(i);
    i = 1;
    // Steps of 100 Pa: raw 4000 is 400000 Pa, or 4 bar.
    oilPressure = msg.Get2ByteUDouble(100, i);
    i = 3;
    oilTemperature = msg.Get2ByteUDouble(0.1, i);
    i = 5;
    // Coolant temperature has a finer step than oil temperature: raw 35815 is 358.15 K here, while
    // raw 3582 is 358.2 K for oil. Swapping the scales would give results wrong by a factor of
    // ten.
    coolantTemperature = msg.Get2ByteUDouble(0.01, i);
    i = 7;
    alternatorVoltage = msg.Get2ByteDouble(0.01, i);
    // Passes over the fuel rate in bytes 9 and 10.
    i = 11;
    engineHours = msg.Get4ByteUDouble(1, i);
    i = 15;
    coolantPressure = msg.Get2ByteUDouble(100, i);
    i = 17;
    // Fuel pressure is in steps of 1000 Pa, ten times coarser than the coolant pressure before it.
    fuelPressure = msg.Get2ByteUDouble(1000, i);
    i = 20;
    discreteStatus1 = msg.Get2ByteUInt(i);
    i = 24;
    // The load is signed, so its missing value is 0x7F, or 127. The usual 0xFF default would turn
    // into -1 and look like a real load.
    engineLoad = int8_t(msg.GetByte(i, 0x7F));
    return true;
}

bool ParseN2kPGN127493(const tN2kMsg& msg, unsigned char& engineInstance, unsigned char& gear, double& oilPressure,
                       double& oilTemperature, unsigned char& discreteStatus1)
{
    if (msg.PGN != 127493)
        return false;
    int i = 0;
    engineInstance = msg.GetByte(i);
    i = 1;
    gear = bits(msg.GetByte(i), 0, 2);
    i = 2;
    oilPressure = msg.Get2ByteUDouble(100, i);
    i = 4;
    oilTemperature = msg.Get2ByteUDouble(0.1, i);
    i = 6;
    // One byte of status here, against two in 127489.
    discreteStatus1 = msg.GetByte(i);
    return true;
}

bool ParseN2kPGN127508(const tN2kMsg& msg, double& voltage)
{
    if (msg.PGN != 127508)
        return false;
    // Byte 0 is the battery instance and is not returned. The voltage is signed: raw 1276 is 12.76
    // V.
    int i = 1;
    voltage = msg.Get2ByteDouble(0.01, i);
    return true;
}

bool ParseN2kPGN128259(const tN2kMsg& msg, double& waterReferenced, unsigned char& waterReferenceType)
{
    if (msg.PGN != 128259)
        return false;
    int i = 1;
    waterReferenced = msg.Get2ByteUDouble(0.01, i);
    // Skips the ground-referenced speed in bytes 3 and 4.
    i = 5;
    waterReferenceType = msg.GetByte(i);
    return true;
}

bool ParseN2kPGN128267(const tN2kMsg& msg, double& depthBelowTransducer, double& offset)
{
    if (msg.PGN != 128267)
        return false;
    int i = 1;
    depthBelowTransducer = msg.Get4ByteUDouble(0.01, i);
    i = 5;
    // The offset is signed and is not added to the depth here. Raw 1234 and -500 give 12.34 m and
    // -0.5 m; a caller wanting the depth below the keel adds them to get 11.84 m.
    offset = msg.Get2ByteDouble(0.001, i);
    return true;
}

bool ParseN2kPGN128275(const tN2kMsg& msg, uint32_t& log, uint32_t& tripLog)
{
    if (msg.PGN != 128275)
        return false;
    // The date and time of the log fill bytes 0 to 5.
    int i = 6;
    log = msg.Get4ByteUInt(i);
    i = 10;
    tripLog = msg.Get4ByteUInt(i);
    return true;
}

bool ParseN2kPGN129025(const tN2kMsg& msg, double& latitude, double& longitude)
{
    if (msg.PGN != 129025)
        return false;
    // This message has no sequence id, so the position starts at byte 0 and fills all eight bytes.
    int i = 0;
    latitude = msg.Get4ByteDouble(1e-7, i);
    i = 4;
    longitude = msg.Get4ByteDouble(1e-7, i);
    return true;
}

bool ParseN2kPGN129026(const tN2kMsg& msg, unsigned char& reference, double& cog, double& sog)
{
    if (msg.PGN != 129026)
        return false;
    int i = 1;
    reference = bits(msg.GetByte(i), 0, 2);
    i = 2;
    cog = msg.Get2ByteUDouble(0.0001, i);
    i = 4;
    sog = msg.Get2ByteUDouble(0.01, i);
    return true;
}

bool ParseN2kPGN129029(const tN2kMsg& msg, uint16_t& daysSince1970, double& secondsSinceMidnight, double& latitude,
                       double& longitude, unsigned char& gnssMethod)
{
    if (msg.PGN != 129029)
        return false;
    int i = 1;
    daysSince1970 = msg.Get2ByteUInt(i);
    i = 3;
    secondsSinceMidnight = msg.Get4ByteUDouble(0.0001, i);
    i = 7;
    // Eight bytes allow steps of 1e-16 degree: 60 degrees is raw 6e17, and 180 degrees still fits
    // a signed 64-bit number.
    latitude = msg.Get8ByteDouble(1e-16, i);
    i = 15;
    longitude = msg.Get8ByteDouble(1e-16, i);
    // The eight-byte altitude from byte 23 is skipped.
    i = 31;
    // The method is in the upper four bits: 0x14 gives 1. The lower four, the kind of satellite
    // system, are dropped.
    gnssMethod = bits(msg.GetByte(i), 4, 4);
    return true;
}

bool ParseN2kPGN129283(const tN2kMsg& msg, unsigned char& navigationTerminated, double& xte)
{
    if (msg.PGN != 129283)
        return false;
    int i = 1;
    // The flag is the top two bits: 0x40 gives 1, and a missing byte gives 3.
    navigationTerminated = bits(msg.GetByte(i), 6, 2);
    i = 2;
    xte = msg.Get4ByteDouble(0.01, i);
    return true;
}

bool ParseN2kPGN129284(const tN2kMsg &msg, double &distanceToWaypoint, unsigned char &bearingReference,
                       unsigned char &calculationType, double &bearingPositionToDestination,
                       double &waypointClosingVelocity)
{
    if (msg.PGN != 129284)
        return false;
    int i = 1;
    distanceToWaypoint = msg.Get4ByteUDouble(0.01, i);
    i = 5;
    // Read once and kept, because two fields share the byte and a second GetByte would take the
    // next one. 0x41 gives bearing reference 1 and calculation type 1; bits 2 to 5 are ignored.
    const unsigned char flags = msg.GetByte(i);
    bearingReference = bits(flags, 0, 2);
    calculationType = bits(flags, 6, 2);
    // Skips the arrival time and date and the bearing from origin to destination, which is easily
    // mistaken for the bearing from the present position read here.
    i = 14;
    bearingPositionToDestination = msg.Get2ByteUDouble(0.0001, i);
    i = 32;
    // Signed: a negative velocity means the distance to the waypoint is growing.
    waypointClosingVelocity = msg.Get2ByteDouble(0.01, i);
    return true;
}

bool ParseN2kPGN129291(const tN2kMsg& msg, unsigned char& bearingReference, double& set, double& drift)
{
    if (msg.PGN != 129291)
        return false;
    int i = 1;
    bearingReference = bits(msg.GetByte(i), 0, 2);
    i = 2;
    set = msg.Get2ByteUDouble(0.0001, i);
    i = 4;
    drift = msg.Get2ByteUDouble(0.01, i);
    return true;
}

bool ParseN2kPGN130306(const tN2kMsg& msg, double& windSpeed, double& windAngle, unsigned char& reference)
{
    if (msg.PGN != 130306)
        return false;
    int i = 1;
    windSpeed = msg.Get2ByteUDouble(0.01, i);
    i = 3;
    // Unsigned, so wind from port is an angle above pi, not a negative one: 270 degrees is raw
    // 47124, or 4.7124 rad.
    windAngle = msg.Get2ByteUDouble(0.0001, i);
    i = 5;
    reference = bits(msg.GetByte(i), 0, 3);
    return true;
}

bool ParseN2kPGN130311(const tN2kMsg &msg, unsigned char &temperatureSource, double &temperature,
                       double &atmosphericPressure)
{
    if (msg.PGN != 130311)
        return false;
    int i = 1;
    // The top two bits name the humidity source and are masked off; left in, they would change the
    // temperature source. A missing byte gives 63.
    temperatureSource = bits(msg.GetByte(i), 0, 6);
    i = 2;
    temperature = msg.Get2ByteUDouble(0.01, i);
    i = 6;
    // Steps of 100 Pa: raw 1013 is 101300 Pa. The humidity in bytes 4 and 5 is skipped.
    atmosphericPressure = msg.Get2ByteUDouble(100, i);
    return true;
}

bool ParseN2kPGN130312(const tN2kMsg& msg, unsigned char& temperatureInstance, unsigned char& temperatureSource,
                       double& actualTemperature)
{
    if (msg.PGN != 130312)
        return false;
    int i = 1;
    temperatureInstance = msg.GetByte(i);
    i = 2;
    temperatureSource = msg.GetByte(i);
    i = 3;
    // Steps of 0.01 K: raw 29315 is 293.15 K. The set temperature that follows is not read.
    actualTemperature = msg.Get2ByteUDouble(0.01, i);
    return true;
}

bool ParseN2kPGN130314(const tN2kMsg& msg, unsigned char& pressureSource, double& pressure)
{
    if (msg.PGN != 130314)
        return false;
    int i = 2;
    pressureSource = msg.GetByte(i);
    i = 3;
    // Steps of 0.1 Pa in four signed bytes: raw 1013250 is 101325 Pa.
    pressure = msg.Get4ByteDouble(0.1, i);
    return true;
}

bool ParseN2kPGN130316(const tN2kMsg& msg, unsigned char& temperatureSource, double& actualTemperature)
{
    if (msg.PGN != 130316)
        return false;
    int i = 2;
    temperatureSource = msg.GetByte(i);
    i = 3;
    // A step of 0.001 K needs three bytes: 293.15 K is raw 293150, beyond the 65535 of two. The
    // scale is ten times finer than in 130312, so the two can't share a reader.
    actualTemperature = msg.Get3ByteUDouble(0.001, i);
    return true;
}
