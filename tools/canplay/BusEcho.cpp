/*
 * Counts how many of a player's frames come back through a second socket on the same bus. join()
 * opens that socket and returns once the hub is known to read it; readEchoes() then matches
 * incoming lines against m_sent, and waitForAll() runs an event loop until all have matched, time
 * runs out or a connection drops. A frame has to be recorded with sent() before its echo is read,
 * because lines arriving with nothing outstanding are thrown away. The BusConnection functions
 * store the cause of a lost connection on the device itself.
 */
#include "BusEcho.h"

#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace {

// Compares just what parseHubLine() fills in; a timestamp, for instance, is not in a hub line and
// would make equal frames differ.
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
    // The first cause wins: one closure can raise both signals, and the later one must not
    // overwrite the error.
    const auto keep = [device, socket] {
        if (device->property(cCause).toString().isEmpty())
            device->setProperty(cCause, socket->error() != QAbstractSocket::UnknownSocketError
                                            ? socket->errorString()
                                            : QStringLiteral("the connection closed"));
    };
    // With the device as context, both connections end with it, so the lambda cannot run on a
    // deleted device.
    QObject::connect(socket, &QAbstractSocket::errorOccurred, device, keep);
    QObject::connect(socket, &QAbstractSocket::disconnected, device, keep);
}

bool lost(QCanBusDevice *device)
{
    // An unset property reads as a null variant, so a stored cause marks the device lost even
    // while its state still says connected.
    if (!device || device->state() == QCanBusDevice::UnconnectedState || !device->property(cCause).isNull())
        return true;
    // An unconnected socket counts only once the device reports itself connected, since it is
    // normal during connecting. A device without a socket is judged by its state alone.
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

namespace {

// The plugin's own port when the interface names none.
constexpr quint16 cDefaultPort = 35468;
constexpr int cJoinRepeatMs = 200;

// A frame as the hub passes it on: "ID#FLAGS#DATA", the identifier in decimal, the flags letters
// (X extended, F flexible data rate, R remote request), the data in hex.
std::optional<QCanBusFrame> parseHubLine(const QByteArray &line)
{
    // "291#X#0A0B" gives identifier 291, extended format and the bytes 0A 0B. Empty flags still
    // make a part, so "1##00" splits into three.
    const QList<QByteArray> parts = line.split('#');
    if (parts.size() != 3)
        return std::nullopt;
    bool ok = false;
    const quint32 id = parts[0].toUInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    QCanBusFrame frame(id, QByteArray::fromHex(parts[2]));
    frame.setExtendedFrameFormat(parts[1].contains('X'));
    frame.setFlexibleDataRateFormat(parts[1].contains('F'));
    if (parts[1].contains('R'))
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    return frame;
}

} // namespace

bool BusEcho::join(const QString &interfaceName, int timeoutMs)
{
    // One deadline covers both connects and the loop below, so the time limits add up to timeoutMs
    // rather than multiply.
    const QDeadlineTimer deadline(timeoutMs);
    const QUrl url(interfaceName);
    const bool tcp = url.scheme() == QLatin1String("tcp");
    const QHostAddress host = tcp && !url.host().isEmpty() ? QHostAddress(url.host()) : QHostAddress(QHostAddress::LocalHost);
    const quint16 port = tcp ? quint16(url.port(cDefaultPort)) : cDefaultPort;
    const QByteArray bus = (tcp ? url.fileName() : interfaceName).toLatin1();
    // Process id and random number keep the name from colliding with another player's, or with an
    // earlier join of this process.
    const QByteArray own = "vyrcanplay" + QByteArray::number(QCoreApplication::applicationPid()) + "x"
                           + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // Padding keeps the data at 16 hex digits, 8 bytes: 0xab goes out as 00000000000000ab.
    m_joinLine = "1##" + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { readEchoes(); });
    QTcpSocket marker;
    m_socket.connectToHost(host, port);
    marker.connectToHost(host, port);
    for (QTcpSocket *socket : {&m_socket, &marker}) {
        if (!socket->waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            m_error = socket->errorString();
            return false;
        }
    }
    // The hub reads each connection in order: once a line this connection sends after joining
    // reaches a connection that joined a name of its own, the hub has taken this one in. Nothing
    // of it goes to the bus's nodes.
    m_socket.write("connect:" + bus + '\n');
    marker.write("connect:" + own + '\n');
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer sinceSent;
    QByteArray heard;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        heard += marker.readAll();
        // The newline makes sure the whole line has come. An emptied m_joinLine is the sign of
        // success tested below and after the loop.
        if (heard.contains(m_joinLine + '\n'))
            m_joinLine.clear();
        if (m_joinLine.isEmpty() || deadline.hasExpired() || lost() || marker.state() != QAbstractSocket::ConnectedState) {
            loop.quit();
            return;
        }
        // The hub may read this line before the marker's "connect:" and find nobody on that name,
        // so it is repeated.
        if (!sinceSent.isValid() || sinceSent.hasExpired(cJoinRepeatMs)) {
            m_socket.write(own + ':' + m_joinLine + '\n');
            sinceSent.start();
        }
    });
    tick.start(5);
    loop.exec();
    marker.abort();
    if (m_joinLine.isEmpty())
        return true;
    m_error = lost() ? m_socket.errorString()
                     : QStringLiteral("the bus did not pass a frame on between two connections in %1 ms").arg(timeoutMs);
    return false;
}

bool BusEcho::lost() const
{
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

void BusEcho::readEchoes()
{
    m_pending += m_socket.readAll();
    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        const QByteArray line = m_pending.mid(start, end - start).trimmed();
        // Moves on before any test, so skipped lines are consumed too.
        start = end + 1;
        // Other nodes' frames come through as well.
        if (m_confirmed >= qsizetype(m_sent.size()))
            continue;
        // Only the oldest unconfirmed frame is compared. With A, B, C sent, the lines A, X, B
        // leave m_confirmed at 2; were A missing, it would stay at 0.
        if (const auto frame = parseHubLine(line); frame && sameFrame(*frame, m_sent[size_t(m_confirmed)]))
            ++m_confirmed;
    }
    // Keeps an unfinished last line for the next read.
    m_pending.remove(0, start);
}

bool BusEcho::waitForAll(QCanBusDevice *player, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    auto check = [&] {
        readEchoes();
        if (m_confirmed == qsizetype(m_sent.size()) || deadline.hasExpired() || BusConnection::lost(player) || lost())
            loop.quit();
    };
    QObject::connect(&tick, &QTimer::timeout, &loop, check);
    tick.start(5);
    check();
    // A quit() before exec() has no effect, so finished cases must skip the loop here; a lost
    // connection is caught by the first tick instead.
    if (m_confirmed < qsizetype(m_sent.size()) && !deadline.hasExpired())
        loop.exec();
    // Takes in what arrived just before the loop ended. The count is judged before any loss, so a
    // bus that closed after the last echo still gives true.
    readEchoes();
    if (m_confirmed == qsizetype(m_sent.size()))
        return true;
    m_error = BusConnection::lost(player) ? QStringLiteral("the bus went away (%1)").arg(BusConnection::cause(player))
              : lost() ? QStringLiteral("the bus went away (%1)").arg(m_socket.errorString())
                       : QStringLiteral("the bus did not pass them on in %1 ms").arg(timeoutMs);
    return false;
}

void BusEcho::leave()
{
    // Drops the socket without waiting; m_sent and m_confirmed stay, so confirmed() can still be
    // read.
    m_socket.abort();
}
