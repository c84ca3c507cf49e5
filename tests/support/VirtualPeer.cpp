#include "VirtualPeer.h"

#include "BusLeave.h"
#include "EventLoop.h"

#include <QCanBus>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>

VirtualPeer::VirtualPeer(const QString &interfaceName)
    : m_device(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interfaceName))
{
    if (!m_device || !m_device->connectDevice()) {
        m_device.reset();
        return;
    }
    QObject::connect(m_device.get(), &QCanBusDevice::framesReceived, m_device.get(), [this] {
        while (m_device->framesAvailable() > 0) {
            const QCanBusFrame frame = m_device->readFrame();
            if (!frame.isValid())
                continue;
            const int source = int(frame.frameId() & 0xFF);
            // An address claim (PGN 60928), or anything else a node sends once it has claimed.
            if (((frame.frameId() >> 8) & 0x3FF00) == 0x0EE00)
                m_claimedBy = source;
            else
                m_talking.insert(source);
        }
    });
}

VirtualPeer::~VirtualPeer()
{
    // In order: what it sent reaches the bus, though frames for it are still arriving.
    if (m_device && m_device->state() == QCanBusDevice::ConnectedState) {
        BusLeave bus(m_device.get());
        if (!bus.leave(30000))
            qWarning().noquote() << "VirtualPeer: leaving the bus:" << bus.error();
        if (m_device->state() != QCanBusDevice::UnconnectedState)
            m_device->disconnectDevice();
    }
}

bool VirtualPeer::connected() const
{
    return m_device != nullptr;
}

bool VirtualPeer::waitForDisplay(int ms, int address)
{
    if (!m_device)
        return false;
    // The bus reports a client connected before it is registered: asking again until the display
    // answers makes sure both ends are joined. While it claims, the node sends nothing but its
    // claim and takes no messages: its answer to a request for its product information (PGN
    // 126996) shows that the claim has settled.
    QCanBusFrame claims(0x18EAFFC8, QByteArray::fromHex("00EE00"));
    claims.setExtendedFrameFormat(true);
    QCanBusFrame product(0x18EA00C8 | quint32(address) << 8, QByteArray::fromHex("14F001"));
    product.setExtendedFrameFormat(true);
    m_talking.remove(address);
    QDeadlineTimer deadline(ms);
    while (!m_talking.contains(address) && !deadline.hasExpired()) {
        m_device->writeFrame(m_claimedBy == address ? product : claims);
        if (waitUntil([&] { return m_talking.contains(address); }, 100))
            return true;
    }
    return m_talking.contains(address);
}

void VirtualPeer::send(const QList<QCanBusFrame> &frames)
{
    for (const QCanBusFrame &frame : frames)
        m_device->writeFrame(frame);
}

QMap<QString, QList<QCanBusFrame>> VirtualPeer::loadSections(const QString &path)
{
    QMap<QString, QList<QCanBusFrame>> sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    QString name;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            name = QString::fromLatin1(line.mid(1, line.size() - 2));
            continue;
        }
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        QCanBusFrame frame(parts[0].toUInt(nullptr, 16), QByteArray::fromHex(parts[1]));
        frame.setExtendedFrameFormat(true);
        sections[name].append(frame);
    }
    return sections;
}
