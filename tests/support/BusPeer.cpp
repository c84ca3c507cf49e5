/*
 * Acts as one device on Qt's virtual CAN bus: the framesReceived signal drives read(), which
 * appends each valid frame to `frames` and writes stored answers back to matching requests. That
 * record, which grows only while an event loop runs, is what messages(), candump() and
 * waitForDisplay() look at. Messages the peer builds itself get their id from encodeId(), while
 * encode() and decode() pass text through a Node script and need no bus. open() must have
 * succeeded before anything is sent, because the sending methods use the device directly.
 */
#include "BusPeer.h"

#include "BusLeave.h"
#include "CandumpLine.h"
#include "EventLoop.h"

#include <QCanBus>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

namespace {

QString peerModules()
{
    return QStringLiteral(VYR_SOURCE_ROOT "/tests/peer/node_modules");
}

QByteArray runPeerScript(const char *mode, const QByteArray &input)
{
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), peerModules());
    node.setProcessEnvironment(env);
    node.start(QStringLiteral("node"),
               {QStringLiteral(VYR_SOURCE_ROOT "/tests/canbus/peer.js"), QString::fromLatin1(mode)});
    node.write(input);
    node.closeWriteChannel();
    // Blocks without running this thread's event loop, so read() records nothing meanwhile. A node
    // that cannot start or runs past 30 seconds is not reported: the caller gets whatever was
    // printed, possibly nothing.
    node.waitForFinished(30000);
    return node.readAllStandardOutput();
}

} // namespace

BusPeer::Id BusPeer::decodeId(quint32 id)
{
    // Splits the 29-bit id: 0x18EAFFC8, for example, gives priority 6, PGN 59904 (0xEA00),
    // destination 255 and source 200.
    const unsigned pf = (id >> 16) & 0xFF;
    const unsigned ps = (id >> 8) & 0xFF;
    const unsigned long page = (id >> 24) & 0x03;
    Id r;
    r.source = int(id & 0xFF);
    r.priority = int((id >> 26) & 7);
    if (pf < 240) {
        r.pgn = (page << 16) | (pf << 8);
        r.destination = int(ps);
    } else {
        // From 240 up the low byte belongs to the PGN and the message goes to all: 126996 is
        // 0x1F014, so page 1, pf 240 and ps 0x14.
        r.pgn = (page << 16) | (pf << 8) | ps;
        r.destination = 255;
    }
    return r;
}

quint32 BusPeer::encodeId(int priority, unsigned long pgn, int source, int destination)
{
    const unsigned pf = (pgn >> 8) & 0xFF;
    quint32 id = (quint32(priority) << 26) | (quint32(pgn & 0x30000) << 8) | (pf << 16);
    // Below 240 the destination takes the place of the PGN's low byte; otherwise `destination` is
    // ignored, and decodeId() reports 255.
    id |= (pf < 240 ? quint32(destination) : quint32(pgn & 0xFF)) << 8;
    return id | quint32(source);
}

uint64_t BusPeer::nameOf(const QByteArray &claim)
{
    uint64_t name = 0;
    // The NAME is sent low byte first, so byte 7 ends up on top; the claim must hold at least 8
    // bytes.
    for (int i = 7; i >= 0; --i)
        name = (name << 8) | quint8(claim[i]);
    return name;
}

BusPeer::~BusPeer()
{
    close();
}

bool BusPeer::open(const QString &interfaceName)
{
    m_interface = interfaceName;
    m_device.reset(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interfaceName));
    if (!m_device || !m_device->connectDevice())
        return false;
    QObject::connect(m_device.get(), &QCanBusDevice::framesReceived, m_device.get(), [this] { read(); });
    return true;
}

void BusPeer::close()
{
    // In order: what it sent reaches the bus, though frames for it are still arriving.
    if (m_device && m_device->state() == QCanBusDevice::ConnectedState) {
        BusLeave bus(m_device.get());
        if (!bus.leave(30000))
            qWarning().noquote() << "BusPeer: leaving the bus:" << bus.error();
        if (m_device->state() != QCanBusDevice::UnconnectedState)
            m_device->disconnectDevice();
    }
    m_device.reset();
}

void BusPeer::answer(int address, unsigned long pgn, const QList<QCanBusFrame> &list)
{
    m_answers.insert({address, pgn}, list);
}

void BusPeer::read()
{
    while (m_device && m_device->framesAvailable() > 0) {
        const QCanBusFrame frame = m_device->readFrame();
        if (!frame.isValid())
            return;
        frames.append(frame);
        const Id id = decodeId(frame.frameId());
        const QByteArray p = frame.payload();
        if (id.pgn != 59904 || p.size() < 3)
            continue;
        const unsigned long requested
            = quint8(p[0]) | (quint8(p[1]) << 8) | (static_cast<unsigned long>(quint8(p[2])) << 16);
        // A request to 255 draws the answers of all addresses stored for that PGN. They are sent
        // unchanged, so their ids must already carry the right source.
        for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it) {
            if (it.key().second == requested && (id.destination == it.key().first || id.destination == 255))
                send(it.value());
        }
    }
}

void BusPeer::send(const QList<QCanBusFrame> &list)
{
    for (const QCanBusFrame &f : list)
        m_device->writeFrame(f);
}

void BusPeer::sendSingle(unsigned long pgn, int source, int destination, const QByteArray &data, int priority)
{
    QCanBusFrame frame(encodeId(priority, pgn, source, destination), data);
    frame.setExtendedFrameFormat(true);
    m_device->writeFrame(frame);
}

void BusPeer::sendFast(unsigned long pgn, int source, int destination, const QByteArray &data, int priority)
{
    // Three sequence bits on top tell successive messages apart: 0x00, 0x20 and so on to 0xE0,
    // then 0x00 again. The low five bits are left for the frame index.
    const quint8 sequence = quint8((m_sequence++ & 7) << 5);
    QByteArray first;
    first.append(char(sequence));
    first.append(char(data.size()));
    first.append(data.left(6));
    QList<QByteArray> payloads{first};
    // The first frame holds 6 data bytes and later ones 7, so 20 bytes take three frames (6, 7,
    // 7). The index must stay within 31, which limits data to 223 bytes.
    for (int at = 6, index = 1; at < data.size(); at += 7, ++index) {
        QByteArray next;
        next.append(char(sequence | index));
        next.append(data.mid(at, 7));
        payloads.append(next);
    }
    for (QByteArray payload : payloads) {
        while (payload.size() < 8)
            payload.append(char(0xFF));
        sendSingle(pgn, source, destination, payload, priority);
    }
}

void BusPeer::request(unsigned long pgn, int source, int destination)
{
    QByteArray data;
    data.append(char(pgn & 0xFF));
    data.append(char((pgn >> 8) & 0xFF));
    data.append(char((pgn >> 16) & 0xFF));
    sendSingle(59904, source, destination, data);
}

bool BusPeer::waitForDisplay(int ms, int address)
{
    int round = 0;
    return waitUntil(
        [&] {
            // Polls come about 10 ms apart, so a request goes out at once and then roughly every
            // 200 ms.
            if (round++ % 20 == 0) {
                const bool claimed = !messages(address, 60928, false).isEmpty();
                claimed ? request(126996, 200, address) : request(60928, 200, 255);
            }
            return !messages(address, 126996, true).isEmpty();
        },
        ms);
}

QList<QByteArray> BusPeer::messages(int source, unsigned long pgn, bool fast) const
{
    QList<QByteArray> done;
    QByteArray partial;
    int expected = -1;
    for (const QCanBusFrame &f : frames) {
        const Id id = decodeId(f.frameId());
        if (id.source != source || id.pgn != pgn)
            continue;
        const QByteArray p = f.payload();
        if (!fast) {
            done.append(p);
            continue;
        }
        // Index 0 starts a message and drops an unfinished one; later frames seen before any start
        // are skipped.
        if ((p[0] & 0x1F) == 0) {
            expected = quint8(p[1]);
            partial = p.mid(2);
        } else if (expected >= 0) {
            partial += p.mid(1);
        }
        if (expected >= 0 && partial.size() >= expected) {
            // Cuts off the padding: an 8-byte message arrives as 6 + 7 bytes, of which the last
            // five go.
            done.append(partial.left(expected));
            expected = -1;
        }
    }
    return done;
}

QStringList BusPeer::candump(int source) const
{
    QStringList lines;
    for (const QCanBusFrame &f : frames) {
        if (decodeId(f.frameId()).source == source)
            lines << Candump::formatLine(1.0, m_interface, f);
    }
    return lines;
}

bool BusPeer::haveCanboat()
{
    return QFileInfo::exists(peerModules() + QStringLiteral("/@canboat/canboatjs"));
}

QList<QCanBusFrame> BusPeer::encode(const QJsonArray &messages)
{
    QList<QCanBusFrame> list;
    if (!haveCanboat())
        return list;
    const QByteArray out = runPeerScript("encode", QJsonDocument(messages).toJson(QJsonDocument::Compact));
    for (const QByteArray &line : out.split('\n')) {
        if (const auto record = Candump::parseLine(QString::fromLatin1(line)))
            list.append(record->frame);
    }
    return list;
}

QList<QJsonObject> BusPeer::decode(const QStringList &lines)
{
    QList<QJsonObject> decoded;
    if (!haveCanboat())
        return decoded;
    const QByteArray out = runPeerScript("decode", lines.join('\n').toLatin1() + '\n');
    for (const QByteArray &line : out.split('\n')) {
        // split() leaves an empty piece after the final newline. A line that is not a JSON object
        // still adds an empty object.
        if (!line.trimmed().isEmpty())
            decoded.append(QJsonDocument::fromJson(line).object());
    }
    return decoded;
}
