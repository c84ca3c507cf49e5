/*
 * Makes one request over loopback inside a local event loop, which ends at whichever comes first:
 * the disconnect, a socket error or the timeout. Only the disconnect sets `closed`, so bytes with
 * `closed` false are whatever had arrived by then.
 */
#include "WebClient.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace WebClient {

Exchange exchange(quint16 port, const QByteArray &request, int timeoutMs,
                  const std::function<void(QTcpSocket &)> &afterFirstBytes)
{
    Exchange result;
    QTcpSocket socket;
    QEventLoop loop;
    bool first = true;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        result.received += socket.readAll();
        if (first && afterFirstBytes) {
            first = false;
            afterFirstBytes(socket);
        }
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        result.closed = true;
        loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        // An ordinary close by the server is reported as this error too; the loop is left running
        // so that `disconnected` can still set `closed`.
        if (error != QAbstractSocket::RemoteHostClosedError)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    result.received += socket.readAll();
    return result;
}

} // namespace WebClient
