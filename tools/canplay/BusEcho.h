#pragma once

// What the bus took of the frames a player sent.
//
// Qt's virtual CAN bus acknowledges nothing: its hub passes each frame on to the other clients of
// the bus and tells the sender nothing, and a hub that dies drops what it had not yet read, however
// much the kernel had acknowledged. A second connection of the player's own is one of those other
// clients: a frame that comes back through it was taken by the hub, and frames come back in the
// order they were sent. Only those are counted as confirmed. The connection speaks the hub's line
// protocol itself ("connect:NAME", then one frame a line), so that it can also send on a name of
// its own, on which a third connection learns, unseen by the bus's nodes, that the hub has taken
// it in.

#include <QByteArray>
#include <QCanBusFrame>
#include <QString>
#include <QTcpSocket>

#include <vector>

class QCanBusDevice;

class BusEcho
{
public:
    // Joins the virtual bus of `interfaceName` (tcp://ADDRESS:PORT/canN or canN) a second time and
    // waits, at most `timeoutMs`, until the hub has taken the connection in. False, with
    // `error()`, when not.
    bool join(const QString &interfaceName, int timeoutMs);

    // A frame the player has handed to the bus.
    void sent(const QCanBusFrame &frame) { m_sent.push_back(frame); }
    qsizetype confirmed() const { return m_confirmed; }

    // Waits, at most `timeoutMs`, until every frame sent has come back, or a connection is lost
    // (then `error()` says how). True when all came back.
    bool waitForAll(QCanBusDevice *player, int timeoutMs);
    QString error() const { return m_error; }

    void leave();

private:
    void readEchoes();
    bool lost() const;

    QTcpSocket m_socket;
    QByteArray m_pending;
    // The line that proves the hub has taken the connection in, until it has come through.
    QByteArray m_joinLine;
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
