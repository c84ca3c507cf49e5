#include "NMEA2000_MRL.h"

#include "DatabaseKeys.h"
#include "Database.h"
#include "Platform.h"
#include "VirtualBusProbe.h"

#include <QAbstractSocket>
#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QDebug>

#include <cstring>

namespace {

// The virtual bus's device says it connects and joins later through a socket of its own; a
// connection that is refused (its port held by something that is not its hub) it never reports,
// and would stay connecting for good. Waiting on that socket sees both outcomes.
bool waitUntilJoined(QCanBusDevice *device, int ms)
{
    if (device->state() == QCanBusDevice::ConnectingState) {
        const QList<QAbstractSocket *> sockets = device->findChildren<QAbstractSocket *>();
        for (QAbstractSocket *socket : sockets)
            socket->waitForConnected(ms);
    }
    return device->state() == QCanBusDevice::ConnectedState;
}

// Why a device did not join: its own error, else its socket's, else the wait.
QString joinFailure(QCanBusDevice *device, int ms)
{
    if (device->error() != QCanBusDevice::NoError && !device->errorString().isEmpty())
        return device->errorString();
    for (const QAbstractSocket *socket : device->findChildren<QAbstractSocket *>()) {
        if (socket->error() != QAbstractSocket::UnknownSocketError)
            return socket->errorString();
    }
    return QStringLiteral("no answer in %1 ms").arg(ms);
}

} // namespace

NMEA2000_MRL::NMEA2000_MRL(QString interfaceName, Database *database)
    : m_interface(std::move(interfaceName)), m_database(database)
{
    const QString stored = m_database ? m_database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceInstance)
                                      : QString();
    if (!stored.isEmpty()) {
        bool ok = false;
        int value = stored.toInt(&ok);
        if (!ok)
            value = 0;
        // The base setter on purpose: restoring the stored value must not write it back.
        tNMEA2000::SetDeviceInformationInstances(static_cast<uint8_t>(value & 7),
                                                 static_cast<uint8_t>((value >> 3) & 31), 255, 0);
    }
}

NMEA2000_MRL::~NMEA2000_MRL()
{
    delete m_device;
}

QCanBusDevice *NMEA2000_MRL::createCanDevice()
{
    const QString plugin = Platform::canPlugin();
    if (!QCanBus::instance()->plugins().contains(plugin)) {
        if (plugin == QLatin1String("socketcan"))
            qWarning() << "CANBus: SocketCAN plugin not found.";
        else
            qWarning() << "CANBus: plugin not found:" << plugin;
        return nullptr;
    }
    QString error;
    QCanBusDevice *device = QCanBus::instance()->createDevice(plugin, m_interface, &error);
    if (!device)
        qWarning() << "CANBus: Could not initialise the CAN device.";
    return device;
}

bool NMEA2000_MRL::CANOpen()
{
    // The device of the last attempt may have joined since it gave up waiting.
    if (m_device && m_device->state() == QCanBusDevice::ConnectedState)
        return joined();
    // A device of an earlier failed attempt is never used again; release it rather than leak
    // one per retry on a display without a bus.
    delete m_device;
    m_device = nullptr;
    // Something other than a bus on the virtual bus's port is a bus that cannot be joined yet.
    const QString plugin = Platform::canPlugin();
    if (!VirtualBusProbe::mayJoin(plugin, m_interface, m_joinWaitMs)) {
        m_joinError = QStringLiteral("what holds its port is not a virtual CAN bus");
        return false;
    }
    m_device = createCanDevice();
    if (!m_device) {
        m_joinError = QCanBus::instance()->plugins().contains(plugin)
                          ? QStringLiteral("the plugin %1 made no device for it").arg(plugin)
                          : QStringLiteral("there is no Qt CAN bus plugin %1; there are %2")
                                .arg(plugin, QCanBus::instance()->plugins().join(QStringLiteral(", ")));
        return false;
    }
    m_device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant());
    if (m_device->connectDevice() && waitUntilJoined(m_device, m_joinWaitMs))
        return joined();
    m_joinError = joinFailure(m_device, m_joinWaitMs);
    if (!m_joinFailureLogged) {
        qWarning().noquote() << QStringLiteral("CANBus: Failed to connect to interface. %1 (%2)").arg(m_interface, m_joinError);
        m_joinFailureLogged = true;
    }
    return false;
}

bool NMEA2000_MRL::joined()
{
    qInfo().noquote() << "CANBus: Connected to CAN interface " + m_interface;
    m_joinFailureLogged = false;
    m_joinError.clear();
    return true;
}

bool NMEA2000_MRL::CANGetFrame(unsigned long &id, unsigned char &length, unsigned char *data)
{
    if (!m_device || m_device->framesAvailable() <= 0)
        return false;
    const QCanBusFrame frame = m_device->readFrame();
    if (!frame.isValid())
        return false;
    ++m_framesRead;
    if (frame.frameType() == QCanBusFrame::ErrorFrame) {
        ++m_errorFrames;
        return false;
    }
    const QByteArray payload = frame.payload();
    if (payload.size() > 8)
        return false;
    id = frame.frameId() & 0x1FFFFFFFu;
    length = static_cast<unsigned char>(payload.size());
    if (!payload.isEmpty())
        std::memcpy(data, payload.constData(), static_cast<size_t>(payload.size()));
    return true;
}

bool NMEA2000_MRL::CANSendFrame(unsigned long id, unsigned char length, const unsigned char *data, bool wait)
{
    Q_UNUSED(wait)
    if (length > 8 || !m_device)
        return false;
    QCanBusFrame frame(static_cast<QCanBusFrame::FrameId>(id),
                       QByteArray(reinterpret_cast<const char *>(data), length));
    frame.setExtendedFrameFormat(id > 0x7FF);
    return m_device->writeFrame(frame);
}

void NMEA2000_MRL::SetDeviceInformationInstances(uint8_t lower, uint8_t upper, uint8_t system, int device)
{
    tNMEA2000::SetDeviceInformationInstances(lower, upper, system, device);
    const int instance = (GetDeviceInstanceLower(0) & 7) + 8 * (GetDeviceInstanceUpper(0) & 31);
    if (m_database)
        m_database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceInstance, QString::number(instance));
}

void NMEA2000_MRL::AddressClaimed(unsigned char address)
{
    if (m_database)
        m_database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceSource, QString::number(address));
}
