#pragma once

// Loopback clients for the control server: they run the caller's event loop while they wait, so
// a server on the same thread answers them.

#include "FreePort.h"

#include <QByteArray>
#include <QTcpServer>
#include <QtGlobal>

#include <functional>

namespace WebClient {

struct Exchange
{
    QByteArray received;
    bool closed = false;
};

// Connects, sends `request` and collects what comes back until the server closes or `timeoutMs`
// pass. `afterFirstBytes` runs once the first reply bytes are in (to send more, for example).
Exchange exchange(quint16 port, const QByteArray &request, int timeoutMs = 5000,
                  const std::function<void(class QTcpSocket &)> &afterFirstBytes = {});

} // namespace WebClient
