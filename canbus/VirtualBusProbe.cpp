#include "VirtualBusProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QUrl>

#include <unistd.h>

#include <atomic>

namespace VirtualBusProbe {

namespace {

// The plugin's own port when the interface names none.
constexpr quint16 cDefaultPort = 35468;
// More than any hub sends back on a connection of the probe's own: something else is talking.
constexpr qsizetype cMostBytes = 4096;

struct Address
{
    QHostAddress host;
    quint16 port = cDefaultPort;
};

Address addressOf(const QString &interface)
{
    Address address{QHostAddress(QHostAddress::LocalHost), cDefaultPort};
    const QUrl url(interface);
    if (url.scheme() == QLatin1String("tcp")) {
        if (!url.host().isEmpty())
            address.host = QHostAddress(url.host());
        address.port = quint16(url.port(cDefaultPort));
    }
    return address;
}

// Bound as the plugin's server binds it, but never listening: a check that listened would take the
// connections of whoever looked at the port meanwhile (a display or a tool starting on the same bus),
// which would then find a hub there that is not.
bool isFree(const Address &address)
{
    QTcpSocket socket;
    return socket.bind(address.host, address.port, QAbstractSocket::DefaultForPlatform);
}

// Whether this process itself listens on the port: the plugin hosts one hub a process for all its
// devices, maybe on the very thread that would probe it and wait for it in vain.
bool listensHere(quint16 port)
{
    QSet<QByteArray> sockets;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        // Fields: number, local address:port (hex), remote one, state (0A listening), ..., inode.
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A")
                continue;
            bool ok = false;
            if (fields[1].mid(fields[1].lastIndexOf(':') + 1).toUInt(&ok, 16) == port && ok)
                sockets.insert("socket:[" + fields[9] + ']');
        }
    }
    if (sockets.isEmpty())
        return false;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(), target, sizeof target);
        if (n > 0 && sockets.contains(QByteArray(target, int(n))))
            return true;
    }
    return false;
}

// Two connections join an interface no one else uses, and a frame sent on one must come out of
// the other as the hub passes frames on; anything else coming back, or nothing in time, is not a
// hub. The real bus's members never see the frame. A port on which nothing takes connections (one
// end of an outgoing connection holds it) is left to the plugin, which says it cannot join.
Holder probe(const Address &address, int timeoutMs)
{
    static std::atomic<int> probes{0};
    const QByteArray name = "vyrprobe" + QByteArray::number(QCoreApplication::applicationPid()) + "x"
                            + QByteArray::number(++probes);
    const QByteArray payload = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const QByteArray frame = "1##" + payload.rightJustified(16, '0');
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket sender;
    QTcpSocket receiver;
    sender.connectToHost(address.host, address.port);
    receiver.connectToHost(address.host, address.port);
    for (QTcpSocket *socket : {&sender, &receiver}) {
        if (!socket->waitForConnected(int(deadline.remainingTime())))
            return socket->error() == QAbstractSocket::ConnectionRefusedError ? Holder::Nothing : Holder::Other;
    }
    sender.write("connect:" + name + '\n');
    receiver.write("connect:" + name + '\n');
    QByteArray received;
    while (!deadline.hasExpired()) {
        // Again on every round: the hub may read the receiver's joining after the first frame.
        sender.write(name + ':' + frame + '\n');
        sender.waitForBytesWritten(int(qMin<qint64>(deadline.remainingTime(), 100)));
        receiver.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 100)));
        received += receiver.readAll();
        if (sender.bytesAvailable() > 0 || sender.waitForReadyRead(0) || received.size() > cMostBytes)
            return Holder::Other;
        const qsizetype end = received.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = received.left(end).trimmed();
            return line == frame || line == name + ':' + frame ? Holder::Hub : Holder::Other;
        }
        if (sender.state() != QAbstractSocket::ConnectedState || receiver.state() != QAbstractSocket::ConnectedState)
            return Holder::Other;
    }
    return Holder::Other;
}

std::atomic<bool> told{false};

} // namespace

Holder holder(const QString &plugin, const QString &interface, int timeoutMs)
{
    if (plugin != QLatin1String("virtualcan"))
        return Holder::NotVirtual;
    const Address address = addressOf(interface);
    if (isFree(address))
        return Holder::Nothing;
    if (listensHere(address.port))
        return Holder::Hub;
    return probe(address, timeoutMs);
}

bool mayJoin(const QString &plugin, const QString &interface, int timeoutMs)
{
    if (holder(plugin, interface, timeoutMs) != Holder::Other) {
        told = false;
        return true;
    }
    if (!told.exchange(true))
        qWarning().noquote() << QStringLiteral("CANBus: Cannot join the virtual bus at %1: what holds its port is "
                                               "not a virtual CAN bus; trying again")
                                    .arg(interface);
    return false;
}

} // namespace VirtualBusProbe
