#pragma once

// Leaving Qt's virtual CAN bus without dropping what was sent.
//
// A frame the bus device reports written lies in its socket, on its way to the bus's hub. Closing a
// connection whose receive buffer still holds frames from the other nodes resets it, and the kernel
// then drops whatever the hub had not yet taken. So a client leaves in order: it closes its sending
// half once everything is handed to the kernel, goes on reading what arrives, and waits for the
// hub to close its end, which the hub does only once it has read everything before that half-close.
//
// A recorder catches up before it leaves: what other nodes sent before that moment may still wait
// in the hub on its way to the recorder. A marker sent through a second connection comes after all
// of it; the marker is a CAN FD frame of 64 bytes, which no NMEA 2000 node takes as a message.

#include <QCanBusDevice>
#include <QByteArray>
#include <QCanBusFrame>
#include <QString>

#include <vector>

class QTcpSocket;

class BusLeave
{
public:
    explicit BusLeave(QCanBusDevice *device);

    // Writes a frame as QCanBusDevice::writeFrame does, noting its size on the wire, so that
    // frames the bus never took can be counted.
    bool write(const QCanBusFrame &frame);

    // Leaves the bus: waits, at most `timeoutMs`, until every frame written has left and the bus
    // has taken it, reading what arrives meanwhile as usual (framesReceived goes on). True when the
    // bus confirmed it; else `error()` says why and `framesLost()` counts the frames written by
    // `write` that it had not taken (a lower bound when the bus went away). A device on another
    // bus (SocketCAN) only has its queue written out.
    bool leave(int timeoutMs);

    // Waits, at most `timeoutMs`, until every frame the bus carried before this call has arrived
    // (reading as usual meanwhile); the plugin and interface are the device's. False, with
    // `error()`, when that cannot be told. The receiver hands every frame it reads to `arrived`
    // first and keeps only those for which it returns false.
    bool catchUp(const QString &plugin, const QString &interfaceName, int timeoutMs);
    bool arrived(const QCanBusFrame &frame);
    // Sends a marker through `sender`, another connection to the same bus, until it arrives here
    // (at most `timeoutMs`): then every frame either connection sent before has been taken by
    // the bus's hub, and both are on the bus. The sender takes CAN FD frames.
    bool markThrough(QCanBusDevice *sender, int timeoutMs);
    // Whether a frame is a marker (this end's or another's), not a frame of the bus.
    static bool isMarker(const QCanBusFrame &frame);

    // Whether the device is on Qt's virtual bus, whose hub a second connection can hear.
    bool onVirtualBus() const { return m_virtual; }

    qsizetype framesLost() const { return m_lost; }
    QString error() const { return m_error; }

private:
    QTcpSocket *socket() const;
    qsizetype framesWithin(qint64 bytes) const;

    QCanBusDevice *m_device;
    bool m_virtual = false;
    // The wire size of each frame written, in order.
    std::vector<qint64> m_sizes;
    qsizetype m_lost = 0;
    QString m_error;
    // The payload of the marker this end waits for, and whether it came.
    QByteArray m_marker;
    bool m_markerSeen = false;
};
