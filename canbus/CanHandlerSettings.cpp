// Settings and commands that other nodes send: backlight, units, damping, offsets, source
// selections, channel titles, remote displays, MOB and instance changes.

#include "CanHandler.h"

#include "BAndGMessages.h"
#include "DataFiles.h"
#include "DataStore.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "N2kMessages.h"
#include "tN2kDeviceList_MRL.h"

#include <QDebug>
#include <QMutexLocker>

namespace {
constexpr uint16_t cManufacturerBAndGDisplay = 1857;

// Gives each device its own section, the common prefix and the device name joined by a colon.
QString deviceSection(const QString &name)
{
    return DBSection::cCanbusDevices + QLatin1Char(':') + name;
}

// Backlight byte received under key 4863; -1 for the bands that are ignored.
int lightingLevelFromByte(uint8_t value)
{
    // The tests run upwards and each relies on the ones before it: 11 to 33 gives 2, 34 to 43 is
    // ignored, 44 to 66 gives 4, 67 to 76 is ignored, and everything from 77 up gives 0.
    // Reordering them would change the bands.
    if (value <= 10)
        return 1;
    if (value <= 33)
        return 2;
    if (value <= 43)
        return -1;
    if (value <= 66)
        return 4;
    if (value <= 76)
        return -1;
    return 0;
}

// Maps the low byte of a unit key to the database key that holds that unit. A null result means
// the byte has no stored unit, and the caller then writes nothing.
const QString *unitKeyFor(int lowByte)
{
    switch (lowByte) {
    case 3: return &DBKey::uSpeed_W;
    case 5: return &DBKey::uSpeed;
    case 6: return &DBKey::uTemp;
    case 7: return &DBKey::uDist;
    case 8: return &DBKey::uDepth;
    case 14: return &DBKey::uVol;
    case 43: return &DBKey::uPress;
    case 44: return &DBKey::uBaro;
    default: return nullptr;
    }
}

// One damping setting: the low byte that selects it, the number that scales the received value
// down, and the database key it is stored under.
struct DampingKey
{
    int lowByte;
    int divisor;
    const QString *key;
};

// The table is static, so the returned pointer stays valid after the call. Null means an unlisted
// low byte, which the caller must test for.
const DampingKey *dampingKeyFor(int lowByte)
{
    static const DampingKey keys[] = {
        {0, 11, &DBKey::Heading},  {3, 11, &DBKey::AppWind},        {4, 111, &DBKey::TrueWind},
        {5, 11, &DBKey::Speed},    {49, 11, &DBKey::Trim},          {55, 11, &DBKey::SOG},
        {56, 11, &DBKey::COG},     {57, 11, &DBKey::Heel},          {65, 11, &DBKey::Tide},
        {69, 111, &DBKey::TrueWindSpeed},
    };
    for (const DampingKey &entry : keys) {
        if (entry.lowByte == lowByte)
            return &entry;
    }
    return nullptr;
}
} // namespace

// Decodes a key and value message and stores the setting it names. The manufacturer comes first,
// the qualifier is at byte 5, the key at bytes 6 and 7, the command at byte 9 and the value from
// byte 10. The key picks the branch, and each branch accepts only certain commands, so messages
// with other commands change nothing.
void CanHandler::HandleLighting(const tN2kMsg &msg)
{
    int index = 0;
    // The manufacturer code fills the low 11 bits; the upper five hold reserved bits and the
    // industry group and must be masked off. For example, 0x9F41 masked with 0x7FF gives 0x741,
    // which is 1857.
    if ((msg.Get2ByteUInt(index) & 0x7FF) != cManufacturerBAndGDisplay)
        return;
    index = 5;
    const uint8_t qualifier = msg.GetByte(index);
    // GetByte has moved the index on to 6, so the key is read from the two bytes right after the
    // qualifier.
    const uint16_t key = msg.Get2ByteUInt(index);
    index = 9;
    const uint8_t command = msg.GetByte(index);
    const int valueIndex = 10;
    // The value's width and sign depend on the key, so reading is put off until a branch asks for
    // it. Each reader works on its own copy of the index, because the Get calls advance the index
    // they are given.
    const auto byteValue = [&]() {
        int i = valueIndex;
        return msg.GetByte(i);
    };
    const auto u16Value = [&]() {
        int i = valueIndex;
        return msg.Get2ByteUInt(i);
    };
    const auto s16Value = [&]() {
        int i = valueIndex;
        return msg.Get2ByteInt(i);
    };

    if (key == 4863) {
        if (command == 1 && m_dataStore->UseNetworkLighting()) {
            const int level = lightingLevelFromByte(byteValue());
            // A level of -1 marks an ignored band and must not reach the uchar cast, which would
            // turn it into 255.
            if (level >= 0)
                m_dataStore->SetLightingLevel(uchar(level), QStringLiteral("CAN"));
        }
    } else if (key == 36871) {
        if (command == 1) {
            m_database->WriteSectionAndKey(DBSection::cUnits, DBKey::uDist_S, QString::number(byteValue()));
            redrawMenu();
        }
    } else if ((key >> 8) == 20) {
        if (command == 1) {
            // Keys 5120 to 5375 share the high byte 20, and the low byte chooses the setting: 5125
            // has low byte 5 and sets uSpeed.
            const int low = key & 0xFF;
            const uint8_t value = byteValue();
            // Low byte 0 is the bearing mode, not a unit. Values other than 0 and 1 leave the mode
            // as it is.
            if (low == 0) {
                if (value == 0)
                    m_dataStore->SetBearingMode(true);
                else if (value == 1)
                    m_dataStore->SetBearingMode(false);
            } else if (const QString *unitKey = unitKeyFor(low)) {
                m_database->WriteSectionAndKey(DBSection::cUnits, *unitKey, QString::number(value));
            }
            redrawMenu();
        }
    } else if (key == 16903) {
        if (command == 1) {
            m_dataStore->SetTimerValue(u16Value());
            redrawMenu();
        }
    } else if (key == 3 || key == 0) {
        // Each of the two offsets is accepted only with its own qualifier: 2 for key 3, and 255
        // for key 0.
        if (command == 2 && qualifier == (key == 3 ? 2 : 255)) {
            // The offset is signed, in ten-thousandths of a radian: 873 is 0.0873 rad and is
            // stored as the text 5.00192.
            const double degrees = s16Value() / 10000.0 * 57.29577951308232;
            const QString text = QString::number(degrees, 'g', 6);
            const QString &dbKey = key == 3 ? DBKey::cConfigMHUOffset : DBKey::cConfigHeadingOffset;
            // The message carries only a bus address, so the offset is stored for each device name
            // known at the sender's address.
            for (const QString &name : devicesAtAddress(msg.Source))
                m_database->WriteSectionAndKey(deviceSection(name), dbKey, text);
            redrawMenu();
        }
    } else if ((key >> 8) == 5) {
        // A request (command 0) carries no value; its filler would read as a damping of thousands.
        if (command != 0) {
            // Key 1285 has low byte 5 and so sets the Speed damping. The division is between
            // integers and drops the remainder: with divisor 11, both 55 and 60 are stored as 5.
            // An unlisted low byte writes nothing.
            if (const DampingKey *damping = dampingKeyFor(key & 0xFF))
                m_database->WriteSectionAndKey(DBSection::cDamping, *damping->key,
                                               QString::number(u16Value() / damping->divisor));
            redrawMenu();
        }
    } else if (key == 36655) {
        if (command == 2 && qualifier == 0) {
            const uint16_t channel = u16Value();
            for (const QString &name : devicesAtAddress(msg.Source)) {
                m_database->WriteSectionAndKey(deviceSection(name), DBKey::cDeviceChannel, QString::number(channel));
                // SkipEmptyParts makes an empty stored list yield no entries; otherwise the joined
                // text would begin with a stray comma.
                QStringList displays = m_database->ReadSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList)
                                           .split(QLatin1Char(','), Qt::SkipEmptyParts);
                // The display list holds each name once, so a repeated message updates the channel
                // but does not lengthen the list.
                if (!displays.contains(name)) {
                    displays.append(name);
                    m_database->WriteSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList,
                                                   displays.join(QLatin1Char(',')));
                }
                redrawMenu();
            }
        }
    } else if (key == 41) {
        if (command == 1) {
            // Read as signed, so offsets below zero keep their sign.
            m_database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset, QString::number(s16Value()));
            redrawMenu();
        }
    }
}

void CanHandler::HandleLightingSingleProp(const tN2kMsg &msg)
{
    uint8_t destination, property, parameter;
    int16_t value;
    if (!ParseN2kPGN61184(msg, destination, property, parameter, value))
        return;
    // Only this property and parameter pair concerns the backlight. The low byte is passed on as
    // the level itself, without the bands applied to key 4863.
    if (property == 16 && parameter == 128)
        m_dataStore->SetLightingLevel(uchar(value & 0xFF), QStringLiteral("Canbus"));
}

void CanHandler::HandleBANDGCommand(const tN2kMsg &msg)
{
    uint8_t value, type;
    if (!ParseN2kPGN130822(msg, value, type))
        return;
    // Types 2 and 3 both set the true wind direction damping, and the value is stored unscaled,
    // unlike the divided values in HandleLighting.
    if (type != 2 && type != 3)
        return;
    m_database->WriteSectionAndKey(DBSection::cDamping, DBKey::TrueWindDirection, QString::number(value));
    redrawMenu();
}

void CanHandler::HandleSource(const tN2kMsg &msg)
{
    QString sourceName;
    uint8_t byte4, address, counter;
    uint64_t name;
    if (!ParseBAndGPGN130840(msg, sourceName, byte4, address, counter, name))
        return;
    // A processor that has no device for a kind sends the "not available" NAME: that is a
    // return to automatic choice, not a device to wait for.
    if (name == N2kUInt64NA)
        name = 0;
    // Groups the two writes below, which use the same source name in two sections: the chosen
    // device's NAME and its counter. The batch lasts until the function returns.
    Database::Batch batch(m_database);
    m_database->WriteSectionAndKey(DBSection::cCanbusRx, sourceName, QString::number(name));
    m_database->WriteSectionAndKey(DBSection::cCanbusRxCount, sourceName, QString::number(counter));
    redrawMenu();
}

// Stores the title and precision that a processor sends for a channel. The limit is tested after
// parsing, which fills in channel, and before the number is used to look up a configuration.
void CanHandler::HandleUserChannelInfo(const tN2kMsg &msg)
{
    uint16_t channel;
    QString shortName, longName;
    int precision;
    if (!ParseBAndGPGN130833(msg, channel, shortName, longName, precision) || channel >= cChannelLimit)
        return;
    // Processors repeat these messages all the time: a title and precision already held cost no
    // file write (each save rewrites a whole file and syncs storage on this thread).
    bool titleChanged = true;
    {
        // The lock covers only the comparison. It is released at the end of this block, so the
        // title change and the file save below run without this function holding the channel
        // mutex.
        QMutexLocker lock(&m_dataStore->channelMutex);
        titleChanged = m_dataStore->GetChannelConfig(channel)->title != longName;
    }
    if (titleChanged) {
        m_dataStore->SetChannelTitle(channel, longName);
        m_dataStore->SaveChannels(DataFiles::cChannels);
    }
    // The setter's result decides whether the format file is written, so an unchanged precision
    // costs no save.
    if (m_dataStore->SetUserChannelPrecisionPlaces(channel, precision))
        m_dataStore->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
}

void CanHandler::HandleBandGConfig(const tN2kMsg &msg)
{
    uint8_t event, parameter1, parameter2, parameter3;
    uint16_t value;
    if (!ParseN2kPGN130850(msg, event, parameter1, parameter2, value, parameter3))
        return;
    // Only events 107 and 108 are acted on; the parameters and value are parsed but not used.
    if (event == 107) {
        emit TriggerMOB();
        qWarning() << "Mob triggered from CAN";
    } else if (event == 108) {
        emit ClearMOB();
        qInfo() << "Mob cleared from CAN";
    }
}

void CanHandler::HandleMOB(const tN2kMsg &msg)
{
    unsigned char sid, status, positionSource, cogReference, battery;
    uint32_t emitterId, mmsi;
    double activationTime, positionTime, latitude, longitude, cog, sog;
    uint16_t positionDate;
    if (!ParseN2kPGN127233(msg, sid, emitterId, status, activationTime, positionSource, positionDate, positionTime,
                           latitude, longitude, cogReference, cog, sog, mmsi, battery))
        return;
    // Statuses 0 (emitter activated) and 1 (button on board) both raise the alarm, and 3 (not
    // active) clears it. A test, 2, is only logged, so trying out an emitter sets off nothing.
    switch (int(status)) {
    case 0:
    case 1: emit TriggerMOB(); break;
    case 3: emit ClearMOB(); break;
    case 2: qDebug() << "Received MOB Test from ID " << emitterId << " MMSI " << mmsi; break;
    default: break;
    }
}

// Follows commands and acknowledgements about PGN 60928, the address claim that carries a device's
// NAME. A command records which device is being changed and at which address, and a later
// acknowledgement from that address is matched against this record.
void CanHandler::HandleGroupFunction(const tN2kMsg &msg)
{
    int index = 0;
    const uint8_t function = msg.GetByte(index);
    if (function == 1) {
        const uint32_t pgn = msg.Get3ByteUInt(index);
        msg.GetByte(index);
        const uint8_t pairs = msg.GetByte(index);
        for (int i = 0; i < pairs; ++i) {
            msg.GetByte(index);
            msg.GetByte(index);
        }
        if (pgn != 60928)
            return;
        const QStringList names = devicesAtAddress(msg.Destination);
        for (const QString &name : names) {
            m_deviceUnderConfigID = name;
            m_deviceUnderConfigAddress = msg.Destination;
        }
        // Changing instance fields changes the NAME itself, so what is held under the old names is
        // dropped as soon as the command is seen.
        tN2kDeviceList_MRL::ForgetDevices(m_database, names);
    } else if (function == 2) {
        const uint32_t pgn = msg.Get3ByteUInt(index);
        // This byte holds the error codes for the PGN and for priority; anything but zero means
        // the command was refused.
        if (msg.GetByte(index) != 0)
            return;
        const uint8_t count = msg.GetByte(index);
        // Parameter error codes are 4 bits, two to a byte; a peer that sends one zero byte
        // per parameter reads as zero codes as well.
        uint8_t packed = 0;
        for (int i = 0; i < count; ++i) {
            // A new byte is read for every even parameter, low half first. A byte of 0x10 gives
            // code 0 for parameter 0 and code 1 for parameter 1, and that second code ends the
            // handling as a refusal.
            if (i % 2 == 0)
                packed = msg.GetByte(index);
            const uint8_t code = i % 2 == 0 ? (packed & 0x0F) : (packed >> 4);
            if (code != 0)
                return;
        }
        // Only an acknowledgement from the address recorded with the command counts; one from any
        // other node says nothing about the device being changed.
        if (pgn == 60928 && !m_deviceUnderConfigID.isEmpty() && msg.Source == m_deviceUnderConfigAddress)
            tN2kDeviceList_MRL::ForgetDevices(m_database, {m_deviceUnderConfigID});
    }
}
