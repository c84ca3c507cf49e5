#include "VirtualPeer.h"

#include <QCanBus>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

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
            // An address claim (PGN 60928).
            if (frame.isValid() && ((frame.frameId() >> 8) & 0x3FF00) == 0x0EE00)
                m_claimedBy = int(frame.frameId() & 0xFF);
        }
    });
}

VirtualPeer::~VirtualPeer()
{
    if (m_device)
        m_device->disconnectDevice();
}

bool VirtualPeer::connected() const
{
    return m_device != nullptr;
}

bool VirtualPeer::waitForDisplay(int ms, int address)
{
    if (!m_device)
        return false;
    // The bus reports a client connected before it is registered: asking again until the
    // display answers makes sure both ends are joined.
    QCanBusFrame request(0x18EAFFC8, QByteArray::fromHex("00EE00"));
    request.setExtendedFrameFormat(true);
    QElapsedTimer timer;
    timer.start();
    while (m_claimedBy != address && timer.elapsed() < ms) {
        m_device->writeFrame(request);
        QTest::qWait(100);
    }
    if (m_claimedBy != address)
        return false;
    // The node takes messages once its claim has settled.
    QTest::qWait(400);
    return true;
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
