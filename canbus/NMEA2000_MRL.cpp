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
#include <QMetaObject>
#include <QThread>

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
    releaseDevice();
    if (m_deviceThread) {
        m_deviceThread->quit();
        m_deviceThread->wait();
        // Its thread has ended: nothing of it runs any more.
        delete m_deviceHome;
        delete m_deviceThread;
    }
}

void NMEA2000_MRL::SetListener(QObject *receiver, std::function<void()> framesArrived,
                               std::function<void(QCanBusDevice::CanBusError)> errorOccurred)
{
    m_receiver = receiver;
    m_framesArrived = std::move(framesArrived);
    m_errorOccurred = std::move(errorOccurred);
}

bool NMEA2000_MRL::DeviceConnected() const
{
    if (!m_device)
        return false;
    if (m_deviceOnItsThread)
        return m_deviceConnected.load();
    return m_device->state() == QCanBusDevice::ConnectedState;
}

QString NMEA2000_MRL::DeviceErrorString() const
{
    if (!m_device)
        return QString();
    if (m_deviceOnItsThread) {
        std::lock_guard<std::mutex> lock(m_takenMutex);
        return m_deviceErrorString;
    }
    return m_device->errorString();
}

bool NMEA2000_MRL::FramesWaiting() const
{
    if (!m_device)
        return false;
    if (m_deviceOnItsThread) {
        std::lock_guard<std::mutex> lock(m_takenMutex);
        return !m_taken.empty();
    }
    return m_device->framesAvailable() > 0;
}

void NMEA2000_MRL::onDeviceThread(const std::function<void()> &fn)
{
    if (!m_deviceOnItsThread || QThread::currentThread() == m_deviceThread) {
        fn();
        return;
    }
    // The thread runs from the device's making until the node ends, so the call always lands.
    if (!QMetaObject::invokeMethod(m_deviceHome, fn, Qt::BlockingQueuedConnection))
        qWarning() << "CANBus: the CAN device's thread took no call";
}

void NMEA2000_MRL::takeFrames(QCanBusDevice *device)
{
    const QList<QCanBusFrame> frames = device->readAllFrames();
    if (frames.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_takenMutex);
        m_taken.insert(m_taken.end(), frames.cbegin(), frames.cend());
    }
    // Once until the node's thread has looked: a flood wakes it once a pass, not once a frame. The
    // flag is cleared before that thread reads, so frames taken while it reads wake it again.
    if (m_receiver && !m_readWaiting.exchange(true)) {
        QMetaObject::invokeMethod(
            m_receiver,
            [this] {
                m_readWaiting.store(false);
                if (m_framesArrived)
                    m_framesArrived();
            },
            Qt::QueuedConnection);
    }
}

void NMEA2000_MRL::releaseDevice()
{
    if (m_device) {
        QCanBusDevice *device = m_device;
        onDeviceThread([device] { delete device; });
        m_device = nullptr;
    }
    m_deviceOnItsThread = false;
    m_listening = false;
    m_deviceConnected.store(false);
    std::lock_guard<std::mutex> lock(m_takenMutex);
    m_taken.clear();
    m_deviceErrorString.clear();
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
    if (DeviceConnected())
        return joined();
    // A device of an earlier failed attempt is never used again; release it rather than leak
    // one per retry on a display without a bus.
    releaseDevice();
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
    // The board's bus is read where the node runs; only the virtual bus's device reads by lines.
    if (plugin == QLatin1String("virtualcan")) {
        if (!m_deviceThread) {
            m_deviceThread = new QThread;
            m_deviceThread->setObjectName(QStringLiteral("CAN reads"));
            m_deviceHome = new QObject;
            m_deviceHome->moveToThread(m_deviceThread);
            m_deviceThread->start();
        }
        // Its socket is its child and moves with it.
        m_device->moveToThread(m_deviceThread);
        m_deviceOnItsThread = true;
        QCanBusDevice *device = m_device;
        QObject::connect(device, &QCanBusDevice::framesReceived, device, [this, device] { takeFrames(device); });
        QObject::connect(device, &QCanBusDevice::stateChanged, device, [this](QCanBusDevice::CanBusDeviceState state) {
            m_deviceConnected.store(state == QCanBusDevice::ConnectedState);
        });
        QObject::connect(device, &QCanBusDevice::errorOccurred, device, [this, device] {
            std::lock_guard<std::mutex> lock(m_takenMutex);
            m_deviceErrorString = device->errorString();
        });
    }
    bool connected = false;
    QString failure;
    onDeviceThread([&] {
        connected = m_device->connectDevice() && waitUntilJoined(m_device, m_joinWaitMs);
        m_deviceConnected.store(m_device->state() == QCanBusDevice::ConnectedState);
        if (!connected)
            failure = joinFailure(m_device, m_joinWaitMs);
    });
    if (connected)
        return joined();
    m_joinError = failure;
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
    listen();
    return true;
}

void NMEA2000_MRL::listen()
{
    if (m_listening || !m_receiver)
        return;
    m_listening = true;
    QObject *receiver = m_receiver;
    if (!m_deviceOnItsThread) {
        QObject::connect(m_device, &QCanBusDevice::framesReceived, receiver, [this] {
            if (m_framesArrived)
                m_framesArrived();
        });
        QObject::connect(m_device, &QCanBusDevice::errorOccurred, receiver, [this](QCanBusDevice::CanBusError error) {
            if (m_errorOccurred)
                m_errorOccurred(error);
        });
        return;
    }
    // Told on the device's thread after its error string is kept (connected first), then handed
    // over to the receiver's.
    QObject::connect(m_device, &QCanBusDevice::errorOccurred, m_device, [this, receiver](QCanBusDevice::CanBusError error) {
        QMetaObject::invokeMethod(
            receiver,
            [this, error] {
                if (m_errorOccurred)
                    m_errorOccurred(error);
            },
            Qt::QueuedConnection);
    });
}

bool NMEA2000_MRL::readFrame(const QCanBusFrame &frame, unsigned long &id, unsigned char &length, unsigned char *data)
{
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

bool NMEA2000_MRL::CANGetFrame(unsigned long &id, unsigned char &length, unsigned char *data)
{
    if (!m_device)
        return false;
    if (m_deviceOnItsThread) {
        QCanBusFrame frame;
        {
            std::lock_guard<std::mutex> lock(m_takenMutex);
            if (m_taken.empty())
                return false;
            frame = std::move(m_taken.front());
            m_taken.pop_front();
        }
        return readFrame(frame, id, length, data);
    }
    if (m_device->framesAvailable() <= 0)
        return false;
    return readFrame(m_device->readFrame(), id, length, data);
}

bool NMEA2000_MRL::CANSendFrame(unsigned long id, unsigned char length, const unsigned char *data, bool wait)
{
    Q_UNUSED(wait)
    if (length > 8 || !m_device)
        return false;
    QCanBusFrame frame(static_cast<QCanBusFrame::FrameId>(id),
                       QByteArray(reinterpret_cast<const char *>(data), length));
    frame.setExtendedFrameFormat(id > 0x7FF);
    bool written = false;
    onDeviceThread([&] { written = m_device->writeFrame(frame); });
    return written;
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
