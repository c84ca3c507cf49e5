#pragma once

// What the bus took of the frames a player sent.
//
// Qt's virtual CAN bus acknowledges nothing: its hub passes each frame on to the other clients of
// the bus and tells the sender nothing, and a hub that dies drops what it had not yet read, however
// much the kernel had acknowledged. A second connection of the player's own is one of those other
// clients: a frame that comes back through it was taken by the hub, and frames come back in the
// order they were sent. Only those are counted as confirmed.

#include <QCanBusFrame>
#include <QString>

#include <memory>
#include <vector>

class BusLeave;
class QCanBusDevice;

class BusEcho
{
public:
    BusEcho();
    ~BusEcho();

    // Joins the bus of `player` a second time (`plugin`, `interfaceName`) and waits, at most
    // `timeoutMs`, until both connections are on the bus. False, with `error()`, when not.
    bool join(QCanBusDevice *player, BusLeave &leave, const QString &plugin, const QString &interfaceName,
              int timeoutMs);

    // A frame the player has handed to the bus.
    void sent(const QCanBusFrame &frame) { m_sent.push_back(frame); }
    qsizetype sentCount() const { return qsizetype(m_sent.size()); }
    qsizetype confirmed() const { return m_confirmed; }

    // Waits, at most `timeoutMs`, until every frame sent has come back, or a connection is lost
    // (then `error()` says how). True when all came back.
    bool waitForAll(QCanBusDevice *player, int timeoutMs);
    QString error() const { return m_error; }

    // Leaves the bus (nothing of the player's goes through this connection).
    void leave();

private:
    void readEchoes();

    std::unique_ptr<QCanBusDevice> m_device;
    std::vector<QCanBusFrame> m_sent;
    qsizetype m_confirmed = 0;
    QString m_error;
};

namespace BusConnection {

// Keeps, from now on, why the device's connection to the virtual bus closes: the device drops its
// socket as it goes, and says nothing of why.
void watch(QCanBusDevice *device);
// Whether the device's connection to the bus is gone (for the virtual bus: its socket closed).
bool lost(QCanBusDevice *device);
// Why, in words: the socket's error, else the device's.
QString cause(QCanBusDevice *device);

} // namespace BusConnection
