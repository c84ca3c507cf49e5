#include "BusLeave.h"

#include <QCanBus>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <cstring>

#include <memory>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Bytes written to the socket that its peer has not acknowledged; -1 when that cannot be told.
qint64 unacknowledged(QTcpSocket *socket)
{
    int bytes = 0;
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0 || ::ioctl(int(fd), SIOCOUTQ, &bytes) != 0)
        return -1;
    return bytes;
}

const QByteArray kMarkerTag = QByteArrayLiteral("vyr-canplay: all before this has arrived ");
constexpr quint32 kMarkerId = 0x7FF;
constexpr int kMarkerSize = 64;
// The hub takes in a new client some time after it reports the connection, and drops what the
// client sends before: the marker goes again until it comes back.
constexpr int kMarkerRepeatMs = 200;

} // namespace

BusLeave::BusLeave(QCanBusDevice *device)
    : m_device(device)
{
    m_virtual = socket() != nullptr;
}

QTcpSocket *BusLeave::socket() const
{
    return m_device ? m_device->findChild<QTcpSocket *>() : nullptr;
}

bool BusLeave::write(const QCanBusFrame &frame)
{
    QTcpSocket *s = socket();
    const qint64 before = s ? s->bytesToWrite() : 0;
    if (!m_device->writeFrame(frame))
        return false;
    // The virtual bus hands the frame to its socket at once, before any of it can leave.
    m_sizes.push_back(s ? qMax<qint64>(0, s->bytesToWrite() - before) : 0);
    return true;
}

qsizetype BusLeave::framesWithin(qint64 bytes) const
{
    qsizetype frames = 0;
    for (auto size = m_sizes.crbegin(); size != m_sizes.crend() && bytes > 0; ++size) {
        bytes -= *size;
        ++frames;
    }
    return frames;
}

bool BusLeave::leave(int timeoutMs)
{
    m_lost = 0;
    m_error.clear();
    const QDeadlineTimer deadline(timeoutMs);
    while (m_device->framesToWrite() > 0 && !deadline.hasExpired())
        m_device->waitForFramesWritten(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
    if (m_device->framesToWrite() > 0) {
        m_lost = qsizetype(m_device->framesToWrite());
        m_error = QStringLiteral("the device still held frames to write");
        return false;
    }
    QTcpSocket *s = socket();
    if (!s)
        return true;
    if (s->state() != QAbstractSocket::ConnectedState) {
        m_lost = qsizetype(m_sizes.size());
        m_error = QStringLiteral("not connected to the bus");
        return false;
    }

    // Ended by the hub: its FIN after all it read, or a reset when it went away unread.
    bool reset = false;
    QObject::connect(s, &QAbstractSocket::errorOccurred, s, [&reset](QAbstractSocket::SocketError error) {
        reset = reset || error != QAbstractSocket::RemoteHostClosedError;
    });
    bool halfClosed = false;
    qint64 outstanding = s->bytesToWrite();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (s->state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
            loop.quit();
            return;
        }
        if (!halfClosed && s->bytesToWrite() == 0) {
            halfClosed = ::shutdown(int(s->socketDescriptor()), SHUT_WR) == 0;
            if (!halfClosed) {
                m_error = QString::fromLocal8Bit(strerror(errno));
                loop.quit();
                return;
            }
        }
        if (const qint64 unacked = unacknowledged(s); unacked >= 0)
            outstanding = s->bytesToWrite() + unacked;
    });
    QObject::connect(s, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    tick.start(5);
    loop.exec();

    const bool ended = s->state() != QAbstractSocket::ConnectedState;
    if (halfClosed && ended && !reset)
        return true;
    // What the bus had not acknowledged is lost; what it had may be too when it went away.
    m_lost = framesWithin(outstanding);
    if (m_error.isEmpty()) {
        m_error = !ended       ? QStringLiteral("the bus did not confirm the end in %1 ms").arg(timeoutMs)
                  : halfClosed ? QStringLiteral("the bus went away before it confirmed the end (%1)").arg(s->errorString())
                               : QStringLiteral("the bus went away (%1)").arg(s->errorString());
    }
    return false;
}

bool BusLeave::isMarker(const QCanBusFrame &frame)
{
    const QByteArray payload = frame.payload();
    return frame.frameId() == kMarkerId && payload.size() == kMarkerSize && payload.startsWith(kMarkerTag);
}

bool BusLeave::arrived(const QCanBusFrame &frame)
{
    if (!isMarker(frame))
        return false;
    // Another recorder's marker is not a frame of the bus either.
    if (!m_marker.isEmpty() && frame.payload() == m_marker)
        m_markerSeen = true;
    return true;
}

bool BusLeave::catchUp(const QString &plugin, const QString &interfaceName, int timeoutMs)
{
    m_error.clear();
    const QDeadlineTimer deadline(timeoutMs);
    std::unique_ptr<QCanBusDevice> sender(QCanBus::instance()->createDevice(plugin, interfaceName));
    if (!sender || !socket()) {
        // Not the virtual bus: what arrived is all there is.
        return true;
    }
    sender->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
    if (!sender->connectDevice()) {
        m_error = QStringLiteral("cannot join the bus again to mark the end: %1").arg(sender->errorString());
        return false;
    }
    const bool seen = markThrough(sender.get(), timeoutMs);
    if (sender->state() == QCanBusDevice::ConnectedState)
        BusLeave(sender.get()).leave(int(qMax<qint64>(0, deadline.remainingTime())));
    if (seen)
        return true;
    m_error = QStringLiteral("the bus did not pass the end mark on in %1 ms").arg(timeoutMs);
    return false;
}

bool BusLeave::markThrough(QCanBusDevice *sender, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    m_marker = kMarkerTag;
    while (m_marker.size() < kMarkerSize)
        m_marker.append(char('a' + QRandomGenerator::global()->bounded(26)));
    m_markerSeen = false;
    QCanBusFrame marker(kMarkerId, m_marker);
    marker.setFlexibleDataRateFormat(true);

    QEventLoop loop;
    QTimer tick;
    QElapsedTimer sinceSent;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // Either connection lost: the marker cannot come.
        if (m_markerSeen || deadline.hasExpired() || m_device->state() == QCanBusDevice::UnconnectedState
            || sender->state() == QCanBusDevice::UnconnectedState) {
            loop.quit();
            return;
        }
        if (sender->state() == QCanBusDevice::ConnectedState
            && (!sinceSent.isValid() || sinceSent.hasExpired(kMarkerRepeatMs))) {
            sender->writeFrame(marker);
            sinceSent.start();
        }
    });
    tick.start(5);
    loop.exec();
    return m_markerSeen;
}
