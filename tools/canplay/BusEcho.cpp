#include "BusEcho.h"

#include "BusLeave.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QVariant>

namespace {

bool sameFrame(const QCanBusFrame &a, const QCanBusFrame &b)
{
    return a.frameId() == b.frameId() && a.hasExtendedFrameFormat() == b.hasExtendedFrameFormat()
           && a.hasFlexibleDataRateFormat() == b.hasFlexibleDataRateFormat() && a.frameType() == b.frameType()
           && a.payload() == b.payload();
}

} // namespace

namespace BusConnection {

const char *const cCause = "vyrLostCause";

void watch(QCanBusDevice *device)
{
    QTcpSocket *socket = device->findChild<QTcpSocket *>();
    if (!socket)
        return;
    const auto keep = [device, socket] {
        if (device->property(cCause).toString().isEmpty())
            device->setProperty(cCause, socket->error() != QAbstractSocket::UnknownSocketError
                                            ? socket->errorString()
                                            : QStringLiteral("the connection closed"));
    };
    QObject::connect(socket, &QAbstractSocket::errorOccurred, device, keep);
    QObject::connect(socket, &QAbstractSocket::disconnected, device, keep);
}

bool lost(QCanBusDevice *device)
{
    if (!device || device->state() == QCanBusDevice::UnconnectedState || !device->property(cCause).isNull())
        return true;
    const QTcpSocket *socket = device->findChild<QTcpSocket *>();
    return device->state() == QCanBusDevice::ConnectedState && socket
           && socket->state() == QAbstractSocket::UnconnectedState;
}

QString cause(QCanBusDevice *device)
{
    if (!device)
        return QStringLiteral("no device");
    if (const QString kept = device->property(cCause).toString(); !kept.isEmpty())
        return kept;
    const QTcpSocket *socket = device->findChild<QTcpSocket *>();
    if (socket && socket->error() != QAbstractSocket::UnknownSocketError)
        return socket->errorString();
    return device->errorString().isEmpty() ? QStringLiteral("the connection closed") : device->errorString();
}

} // namespace BusConnection

BusEcho::BusEcho() = default;

BusEcho::~BusEcho()
{
    leave();
}

bool BusEcho::join(QCanBusDevice *player, BusLeave &leave, const QString &plugin, const QString &interfaceName,
                   int timeoutMs)
{
    m_device.reset(QCanBus::instance()->createDevice(plugin, interfaceName));
    if (!m_device) {
        m_error = QStringLiteral("cannot join the bus a second time to see what it takes");
        return false;
    }
    // The markers that tell both connections are on the bus are CAN FD frames.
    m_device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
    QObject::connect(m_device.get(), &QCanBusDevice::framesReceived, m_device.get(), [this] { readEchoes(); });
    const bool started = m_device->connectDevice();
    BusConnection::watch(m_device.get());
    if (!started || !leave.markThrough(m_device.get(), timeoutMs)) {
        m_error = BusConnection::lost(player) ? BusConnection::cause(player)
                  : BusConnection::lost(m_device.get())
                      ? BusConnection::cause(m_device.get())
                      : QStringLiteral("the bus did not pass a frame on between two connections in %1 ms").arg(timeoutMs);
        return false;
    }
    return true;
}

void BusEcho::readEchoes()
{
    while (m_device && m_device->framesAvailable() > 0) {
        const QCanBusFrame frame = m_device->readFrame();
        // Other nodes' frames come through as well.
        if (m_confirmed < qsizetype(m_sent.size()) && !BusLeave::isMarker(frame)
            && sameFrame(frame, m_sent[size_t(m_confirmed)]))
            ++m_confirmed;
    }
}

bool BusEcho::waitForAll(QCanBusDevice *player, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    auto check = [&] {
        readEchoes();
        if (m_confirmed == qsizetype(m_sent.size()) || deadline.hasExpired() || BusConnection::lost(player)
            || BusConnection::lost(m_device.get()))
            loop.quit();
    };
    QObject::connect(&tick, &QTimer::timeout, &loop, check);
    tick.start(5);
    check();
    if (m_confirmed < qsizetype(m_sent.size()) && !deadline.hasExpired())
        loop.exec();
    readEchoes();
    if (m_confirmed == qsizetype(m_sent.size()))
        return true;
    m_error = BusConnection::lost(player) ? QStringLiteral("the bus went away (%1)").arg(BusConnection::cause(player))
              : BusConnection::lost(m_device.get())
                  ? QStringLiteral("the bus went away (%1)").arg(BusConnection::cause(m_device.get()))
                  : QStringLiteral("the bus did not pass them on in %1 ms").arg(timeoutMs);
    return false;
}

void BusEcho::leave()
{
    if (!m_device)
        return;
    if (m_device->state() != QCanBusDevice::UnconnectedState)
        m_device->disconnectDevice();
    m_device.reset();
}
