#pragma once

// The transmit side of the NMEA 2000 interface: every message the display sends of its own
// accord (commands and settings for the sailing processor and other devices).

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>

class tNMEA2000;
class tN2kMsg;
class NMEA2000_MRL;
class DataStore;

// The damped quantities; the value is the low byte of the damping key sent.
enum class DampingField : quint8 {
    Heading = 0,
    AppWind = 3,
    TrueWind = 4,
    Speed = 5,
    Trim = 49,
    SOG = 55,
    COG = 56,
    Heel = 57,
    Tide = 65,
    TrueWindSpeed = 69,
    TrueWindDirection = 255, // sent as a one-byte setting of its own
};

// The unit settings; the value is the setting's key.
enum class UnitField : quint16 {
    Bearing = 0x1400,
    Speed_W = 0x1403,
    Speed = 0x1405,
    Temp = 0x1406,
    Dist = 0x1407,
    Depth = 0x1408,
    Vol = 0x140E,
    Press = 0x142B,
    Baro = 0x142C,
    Dist_S = 0x9007,
};

// The one-byte code of a unit; what a code means depends on its UnitField.
enum class UnitValue : quint8 {};

Q_DECLARE_METATYPE(DampingField)
Q_DECLARE_METATYPE(UnitField)
Q_DECLARE_METATYPE(UnitValue)

class CanCompiler : public QObject
{
    Q_OBJECT

public:
    CanCompiler(NMEA2000_MRL *node, DataStore *store, QObject *parent = nullptr);

    void requestDevices();
    uint8_t NextSID();

public slots:
    void SendMOB();
    void ClearMOB();
    void TimerValue(ushort value);
    void TimerStart();
    void TimerStop();
    void TimerSync();
    void TimerReset();
    void sendLighting(uint8_t level);
    void commandGroupFunction(uchar destination, uint commandPGN, QMap<quint8, QVariant> fieldValuePairs);
    void requestBANDGOffset(uchar destination);
    void setMHUOffset(uchar destination, short value);
    void setHeadingOffset(uchar destination, short value);
    void setDamping(DampingField field, ushort value, bool cpu);
    void RemoteDisplayStart(uchar to);
    void RemoteDisplayRequest(uchar to);
    void RemoteDisplaySet(uchar to, ushort channel);
    void RemoteDisplayEnd(uchar to);
    void setUnit(UnitField unit, UnitValue value);
    void setTime(short value);
    void setSource(qulonglong id, QString sourceClass);

protected:
    // Hands a message to the node; tests capture what would go out here.
    virtual void send(const tN2kMsg &msg);

private:
    void sendTimerEvent(uint8_t event);
    void sendMOBMessages(bool active);
    void sendDamping(DampingField field, ushort value, bool cpu);

    tNMEA2000 *m_node;
    DataStore *m_dataStore;
};
