#pragma once

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace FreePortDetail {

// The ports the system hands out as the local end of outgoing connections (Linux's default
// when it cannot be read).
inline std::pair<int, int> ephemeralRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = file.readAll().simplified().split(' ');
        if (bounds.size() == 2 && bounds[0].toInt() > 0 && bounds[1].toInt() >= bounds[0].toInt())
            return {bounds[0].toInt(), bounds[1].toInt()};
    }
    return {32768, 60999};
}

// Claims the port among the suite's processes until this one ends, by an abstract socket name the
// tools' port picker claims too: a probe shows only what is bound, and tests side by side would
// otherwise pick one port in the seconds before either display binds it. False when another
// process holds the claim; true when it could not be made at all, where the probe alone decides.
inline bool claim(int port)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = "vyr-port-" + QByteArray::number(port);
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
        return true; // held open until the process ends
    const bool taken = errno == EADDRINUSE;
    ::close(fd);
    return !taken;
}

} // namespace FreePortDetail

// A loopback port nobody listens on right now and no other test process has picked: a control
// server's or a virtual bus's, so tests running side by side never meet on one. It lies outside the
// ephemeral range, where any program's outgoing connection could take it between now and the moment
// the test binds it.
inline int freePort()
{
    const auto [low, high] = FreePortDetail::ephemeralRange();
    // Below the range from 10000 up, or above it when the range leaves little room below.
    const bool below = low - 10000 >= 1000;
    const int first = below ? 10000 : high + 1;
    const int last = below ? low - 1 : 65535;
    for (int attempt = 0; attempt < 1000 && first <= last; ++attempt) {
        const int port = QRandomGenerator::global()->bounded(first, last + 1);
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, quint16(port)) && FreePortDetail::claim(port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The virtual CAN interface of every test in this process that hosts or joins the bus itself: Qt's
// virtualcan plugin runs one hub a process, on the port first opened, so a later test's fresh port
// would find none.
inline QString processBus()
{
    static const QString bus = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort());
    return bus;
}
