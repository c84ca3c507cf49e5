#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A loopback port nobody listens on right now: a control server's or a virtual bus's, so tests
// running side by side never meet on one.
inline int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
