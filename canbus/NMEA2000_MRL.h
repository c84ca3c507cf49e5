#pragma once

// The display's NMEA 2000 node: the stack's frame operations over Qt Serial Bus, the count of
// CAN error frames, and the device instance kept in the device database.

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "NMEA2000.h"

class QThread;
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

    // Who hears of the joined device: `framesArrived` once frames wait to be read (once until they
    // are read, for a device on a thread of its own), `errorOccurred` on its errors. Both run on
    // the receiver's thread.
    void SetListener(QObject *receiver, std::function<void()> framesArrived,
                     std::function<void(QCanBusDevice::CanBusError)> errorOccurred);
    // The device's state and last error as its own thread last saw them; safe from the node's thread.
    bool DeviceConnected() const;
    QString DeviceErrorString() const;
    // Whether a frame waits to be read.
    bool FramesWaiting() const;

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
    void listen();
    // Runs `fn` on the device's thread and waits for it; at once where the device has no thread of
    // its own or the caller is on it already.
    void onDeviceThread(const std::function<void()> &fn);
    // On the device's thread: moves what it received to m_taken and wakes the node's thread.
    void takeFrames(QCanBusDevice *device);
    void releaseDevice();
    bool readFrame(const QCanBusFrame &frame, unsigned long &id, unsigned char &length, unsigned char *data);

    quint64 m_framesRead = 0;
    // The failure to join is logged once until the bus takes the device in.
    bool m_joinFailureLogged = false;
    QString m_joinError;

    // The virtual bus's device reads each frame through a line buffer of 16 KB: on a thread of its
    // own those buffers come and go in that thread's heap, where they leave no holes for the
    // node's long-lived allocations to settle in and pin them.
    QThread *m_deviceThread = nullptr;
    QObject *m_deviceHome = nullptr; // lives on m_deviceThread; calls to it run there
    bool m_deviceOnItsThread = false;
    bool m_listening = false;
    std::atomic<bool> m_deviceConnected{false};
    std::atomic<bool> m_readWaiting{false};
    mutable std::mutex m_takenMutex;
    std::deque<QCanBusFrame> m_taken; // guarded by m_takenMutex
    QString m_deviceErrorString;      // guarded by m_takenMutex

    QObject *m_receiver = nullptr; // outlives the node
    std::function<void()> m_framesArrived;
    std::function<void(QCanBusDevice::CanBusError)> m_errorOccurred;
};
