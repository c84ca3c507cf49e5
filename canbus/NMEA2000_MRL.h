#pragma once

// The display's NMEA 2000 node: the stack's frame operations over Qt Serial Bus, the count of
// CAN error frames, and the device instance kept in the device database.

#include <QString>

#include <cstdint>

#include "NMEA2000.h"

class QCanBusDevice;
class Database;

class NMEA2000_MRL : public tNMEA2000
{
public:
    NMEA2000_MRL(QString interfaceName, Database *database);
    ~NMEA2000_MRL() override;

    bool CANSendFrame(unsigned long id, unsigned char length, const unsigned char *data, bool wait) override;
    bool CANOpen() override;
    bool CANGetFrame(unsigned long &id, unsigned char &length, unsigned char *data) override;

    void SetDeviceInformationInstances(uint8_t lower, uint8_t upper, uint8_t system, int device) override;

    // Frames taken from the device so far (data, error and dropped ones): lets the service tell a
    // parse that read nothing from one that did.
    quint64 FramesRead() const { return m_framesRead; }
    // Why the last attempt to join the bus failed, in words; empty once it joined.
    QString JoinError() const { return m_joinError; }

    QString m_interface;
    QCanBusDevice *m_device = nullptr;
    uint32_t m_errorFrames = 0;
    Database *m_database = nullptr;
    // How long one attempt waits for the bus's port to answer as a bus and then to take the device
    // in: the virtual bus joins after connectDevice() returns.
    int m_joinWaitMs = 2000;

protected:
    // The address on file is the one claimed last, so the next start claims it first.
    void AddressClaimed(unsigned char address) override;
    // Makes the bus device; tests put a fake device in here. Null when none can be made.
    virtual QCanBusDevice *createCanDevice();

private:
    bool joined();

    quint64 m_framesRead = 0;
    // The failure to join is logged once until the bus takes the device in.
    bool m_joinFailureLogged = false;
    QString m_joinError;
};
