#include "VirtualBusProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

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

// Bound as the plugin's server binds it, its address reuse included (the connections of a bus that
// just ended, winding down there, leave the port free), but never listening: a check that listened
// would take the connections of whoever looked at the port meanwhile (a display or a tool starting on
// the same bus), which would then find a hub there that is not. A port of this machine's own, bound
// directly: asking the system's proxy settings about it would only start their lookup thread.
bool isFree(const Address &address)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    return socket.bind(address.host, address.port, QAbstractSocket::ReuseAddressHint);
}

// Whether this process itself listens on the port: the plugin hosts one hub a process for all its
// devices, maybe on the very thread that would probe it and wait for it in vain. Told from the
// process's own descriptors: the machine's socket tables are read by walking every bucket of the
// kernel's connection table, milliseconds each on a large machine.
bool listensHere(quint16 port)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int fd = entry.toInt(&number);
        struct stat status;
        if (!number || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        sockaddr_storage local{};
        size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0)
            continue;
        if (local.ss_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in &>(local).sin_port) == port)
            return true;
        if (local.ss_family == AF_INET6 && ntohs(reinterpret_cast<const sockaddr_in6 &>(local).sin6_port) == port)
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
