/*
 * Turns the display's commands into NMEA 2000 messages and puts them on the bus. The slots build a
 * tN2kMsg with the PGN setters and pass it to send, the one place that touches the node. Many
 * settings share PGN 130845 and differ by key and value bytes, while timer, remote display and MOB
 * events share PGN 130850 and differ mainly by event code. Nothing here waits for an answer or
 * repeats a lost message. State that lasts between calls is the SID and the counter per source
 * class that setSource keeps in the database.
 */
#include "CanCompiler.h"

#include "BAndGMessages.h"
#include "Clock.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "Database.h"
#include "GenericMessages.h"
#include "N2kMessages.h"
#include "NMEA2000_MRL.h"

namespace {

// Setting keys of PGN 130845.
constexpr uint16_t cKeyHeadingOffset = 0x0000;
// Used for reading only: setMHUOffset writes through PGN 61184 instead.
constexpr uint16_t cKeyMHUOffsetRequest = 0x0003;
constexpr uint16_t cKeyTimeOffset = 41;
constexpr uint16_t cKeyBacklight = 0x12FF;
constexpr uint16_t cKeyTimerValue = 0x4207;
constexpr uint16_t cKeyRemoteDisplay = 0x8F2F;
// The low byte is added from DampingField: Speed (5) gives key 0x0505.
constexpr uint16_t cKeyDampingBase = 0x0500;

constexpr uint8_t cCommandRequest = 0;
constexpr uint8_t cCommandSet = 1;

// Event codes of PGN 130850.
constexpr uint8_t cEventTimerStart = 61;
constexpr uint8_t cEventTimerStop = 62;
constexpr uint8_t cEventTimerSync = 63;
constexpr uint8_t cEventTimerReset = 64;
constexpr uint8_t cEventRemoteDisplay = 105;
constexpr uint8_t cEventMOBRaised = 107;
constexpr uint8_t cEventMOBCleared = 108;

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
QByteArray u16Bytes(uint16_t v)
{
    QByteArray b;
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>(v >> 8));
    return b;
}

// Pads a value with 0xFF, the usual NMEA 2000 mark for data not available.
QByteArray filler(int count)
{
    return QByteArray(count, static_cast<char>(0xFF));
}

// Fixes byte3 and the qualifier at 0xFF, as every PGN 130845 message sent here has them.
void set130845(tN2kMsg &msg, const QByteArray &value, uint16_t key, uint8_t byte4, uint8_t address, uint8_t command)
{
    SetN2kPGN130845(msg, value, key, byte4, address, 0xFF, command, 0xFF);
}

} // namespace

CanCompiler::CanCompiler(NMEA2000_MRL *node, DataStore *store, QObject *parent)
    : QObject(parent), m_node(node), m_dataStore(store)
{
}

// Index 0 is the node's first device, whose address becomes the sender. Without a node the message
// is dropped.
void CanCompiler::send(const tN2kMsg &msg)
{
    // A refused message (bus closed, start delay, claim running) is simply lost.
    if (m_node)
        m_node->SendMsg(msg, 0);
}

// The counter is static, so all instances share one sequence; it wraps from 255 to 0.
uint8_t CanCompiler::NextSID()
{
    static uint8_t sid = 0;
    return sid++;
}

// An ISO request to all addresses (255) for PGN 60928: devices answer with their address claim,
// which carries their NAME.
void CanCompiler::requestDevices()
{
    tN2kMsg msg;
    SetN2kPGN59904(msg, 255, 60928);
    send(msg);
}

// Timer events differ in the event code alone. The timer's value goes another way, through
// TimerValue and PGN 130845.
void CanCompiler::sendTimerEvent(uint8_t event)
{
    tN2kMsg msg;
    SetN2kPGN130850(msg, event, 0, 255, 0xFFFF, 255, 23, 1, 255);
    send(msg);
}

void CanCompiler::TimerStart()
{
    sendTimerEvent(cEventTimerStart);
}

void CanCompiler::TimerStop()
{
    sendTimerEvent(cEventTimerStop);
}

void CanCompiler::TimerSync()
{
    sendTimerEvent(cEventTimerSync);
}

void CanCompiler::TimerReset()
{
    sendTimerEvent(cEventTimerReset);
}

// The value takes the first two of five bytes and the rest are zero: 300 goes out as 2C 01 00 00
// 00.
void CanCompiler::TimerValue(ushort value)
{
    tN2kMsg msg;
    set130845(msg, u16Bytes(value) + QByteArray(3, '\0'), cKeyTimerValue, 255, 255, cCommandSet);
    send(msg);
}

// The codes do not follow the order of the levels, so they are chosen case by case; levels above 4
// keep the initial 44.
void CanCompiler::sendLighting(uint8_t level)
{
    uint8_t byte = 44;
    if (level == 0)
        byte = 99;
    else if (level == 1)
        byte = 0;
    else if (level == 2)
        byte = 22;
    else if (level <= 4)
        byte = 55;
    tN2kMsg msg;
    set130845(msg, QByteArray(1, static_cast<char>(byte)), cKeyBacklight, 1, 255, cCommandSet);
    send(msg);
}

void CanCompiler::commandGroupFunction(uchar destination, uint commandPGN, QMap<quint8, QVariant> fieldValuePairs)
{
    tN2kMsg msg;
    SetN2kPGN126208(msg, 1, commandPGN, fieldValuePairs, destination, 8);
    send(msg);
}

void CanCompiler::requestBANDGOffset(uchar destination)
{
    tN2kMsg msg;
    set130845(msg, QByteArray(), cKeyMHUOffsetRequest, 255, destination, cCommandRequest);
    send(msg);
    // The same object is used again, so the first request must be cleared out before the second is
    // built.
    msg.Clear();
    set130845(msg, QByteArray(), cKeyHeadingOffset, 255, destination, cCommandRequest);
    send(msg);
}

void CanCompiler::setMHUOffset(uchar destination, short value)
{
    tN2kMsg msg;
    SetN2kPGN61184(msg, destination, 0x31, 0xC0, value);
    send(msg);
}

// The cast keeps the bits of a negative offset: -10 is 0xFFF6 and goes out as F6 FF.
void CanCompiler::setHeadingOffset(uchar destination, short value)
{
    tN2kMsg msg;
    set130845(msg, u16Bytes(static_cast<uint16_t>(value)), cKeyHeadingOffset, 255, destination, cCommandSet);
    send(msg);
}

// The factor depends on the field and on whether a processor is present: 111 for true wind and
// true wind speed with one, 11 otherwise. True wind direction is not scaled and goes out as a
// single byte in PGN 130822.
void CanCompiler::sendDamping(DampingField field, ushort value, bool cpu)
{
    uint32_t scaled = value;
    if (cpu && (field == DampingField::TrueWindSpeed || field == DampingField::TrueWind))
        scaled = static_cast<uint32_t>(value) * 111u;
    else if (field != DampingField::TrueWindDirection)
        scaled = static_cast<uint32_t>(value) * 11u;

    tN2kMsg msg;
    if (field == DampingField::TrueWindDirection) {
        SetN2kPGN130822(msg, static_cast<uint8_t>(scaled & 0xFF), 3);
    } else {
        // With a processor, a true wind speed damping of 4 gives key 0x0545 and 4 * 111 = 444 =
        // 0x01BC, sent as BC 01 FF FF.
        const uint16_t key = static_cast<uint16_t>(cKeyDampingBase + static_cast<quint8>(field));
        set130845(msg, u16Bytes(static_cast<uint16_t>(scaled & 0xFFFF)) + filler(2), key, 1, 255, cCommandSet);
    }
    send(msg);
}

void CanCompiler::setDamping(DampingField field, ushort value, bool cpu)
{
    sendDamping(field, value, cpu);
    // Without a processor true wind has one damping for speed and direction.
    if (!cpu && field == DampingField::TrueWindSpeed)
        sendDamping(DampingField::TrueWind, value, cpu);
}

// Start and end share one event code; parameter2 tells them apart, 1 here and 0 in
// RemoteDisplayEnd.
void CanCompiler::RemoteDisplayStart(uchar to)
{
    tN2kMsg msg;
    SetN2kPGN130850(msg, cEventRemoteDisplay, 0, 1, 0, 0, 31, 255, to);
    send(msg);
}

void CanCompiler::RemoteDisplayEnd(uchar to)
{
    tN2kMsg msg;
    SetN2kPGN130850(msg, cEventRemoteDisplay, 0, 0, 0, 0, 31, 255, to);
    send(msg);
}

void CanCompiler::RemoteDisplayRequest(uchar to)
{
    tN2kMsg msg;
    set130845(msg, filler(4), cKeyRemoteDisplay, 255, to, cCommandRequest);
    send(msg);
}

void CanCompiler::RemoteDisplaySet(uchar to, ushort channel)
{
    tN2kMsg msg;
    set130845(msg, u16Bytes(channel) + filler(2), cKeyRemoteDisplay, 255, to, cCommandSet);
    send(msg);
}

// The enum's value is itself the key, so no table is needed between UnitField and the message.
void CanCompiler::setUnit(UnitField unit, UnitValue value)
{
    tN2kMsg msg;
    set130845(msg, QByteArray(1, static_cast<char>(static_cast<quint8>(value))), static_cast<uint16_t>(unit), 1, 255,
              cCommandSet);
    send(msg);
}

// Negative values keep their bits: -60 is 0xFFC4, sent as C4 FF FF FF with the filler.
void CanCompiler::setTime(short value)
{
    tN2kMsg msg;
    set130845(msg, u16Bytes(static_cast<uint16_t>(value)) + filler(2), cKeyTimeOffset, 2, 255, cCommandSet);
    send(msg);
}

void CanCompiler::sendMOBMessages(bool active)
{
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again: -1 becomes 86399999.
    const qint64 msOfDay = ((Clock::epochMs() % 86400000) + 86400000) % 86400000;
    tN2kMsg msg;
    // Status 1: activated manually on board, 3: not active. Position estimated by the vessel (0), date
    // 0xFFFF, COG reference not available (3), MMSI 0, battery good (0); the rest not available.
    SetN2kPGN127233(msg, NextSID(), 0xFFFFFFFFu, active ? 1 : 3, msOfDay / 1000.0, 0, 0xFFFF, N2kDoubleNA,
                    N2kDoubleNA, N2kDoubleNA, 3, N2kDoubleNA, N2kDoubleNA, 0, 0);
    send(msg);
    msg.Clear();
    // The same change is announced a second time as a proprietary event, after the standard MOB
    // message.
    SetN2kPGN130850(msg, active ? cEventMOBRaised : cEventMOBCleared, 0, 255, 0xFFFF, 255, 255, active ? 1 : 255,
                    255);
    send(msg);
}

void CanCompiler::SendMOB()
{
    sendMOBMessages(true);
}

void CanCompiler::ClearMOB()
{
    sendMOBMessages(false);
}

// The id is the device's NAME: it selects the database section holding the device's address and
// also goes into the message.
void CanCompiler::setSource(qulonglong id, QString sourceClass)
{
    // A name without a class code (the reload passes "Time") sends nothing: falling back to code 0
    // would re-point the processor's heading source.
    if (BAndGSourceClassCode(sourceClass) < 0)
        return;
    Database *database = m_dataStore ? m_dataStore->database : nullptr;
    if (!database)
        return;

    const QString deviceSection = DBSection::cCanbusDevices + QLatin1Char(':') + QString::number(id);
    const uint8_t address =
        static_cast<uint8_t>(database->ReadSectionAndKey(deviceSection, DBKey::cDeviceSource).toULongLong() & 0xFF);

    bool ok = false;
    // A missing or unreadable count starts the class at 1; a stored 253 gives 254, and a stored
    // 254 gives 0.
    int counter = database->ReadSectionAndKey(DBSection::cCanbusRxCount, sourceClass).toInt(&ok);
    // Past 254 the counter starts again at 0 (checked before adding, so int's maximum cannot overflow).
    counter = !ok ? 1 : (counter >= 254 ? 0 : counter + 1);

    tN2kMsg msg;
    SetBAndGPGN130840(msg, sourceClass, address, static_cast<uint8_t>(counter), id, 1);
    send(msg);
    // Stored whether or not the node took the message, so the next call moves on to a new count
    // either way.
    database->WriteSectionAndKey(DBSection::cCanbusRxCount, sourceClass, QString::number(counter));
}
