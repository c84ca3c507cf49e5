#include "WebSocket.h"

#include "WebRequestHandler.h"

#include <QException>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QString kStatusLine = QStringLiteral("HTTP/1.0 200 OK\n\n");

} // namespace

WebSocket::WebSocket(WebRequestHandler *requestHandler, int listenPort)
    : server(new QTcpServer(this))
    , handler(requestHandler)
    , port(listenPort)
{
    // Qt accepts no further connection while one is left pending, so the cap below holds.
    server->setMaxPendingConnections(1);
    // Out of file descriptors, Qt may pause the listener for good; connections closing (or a
    // save finishing) free some again, so keep trying.
    connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        QTimer::singleShot(acceptRetryMs, server, [this] { server->resumeAccepting(); });
    });
}

WebSocket::~WebSocket()
{
    server->close();
    server->deleteLater();
}

bool WebSocket::Start()
{
    if (!server->isListening() && server->listen(QHostAddress::AnyIPv4, quint16(port))) {
        connect(server, &QTcpServer::newConnection, this, &WebSocket::HandleNewConnection);
        return true;
    }
    qWarning().noquote() << QStringLiteral("WebSocket: Could not start TCP server on port ") + QString::number(port);
    return false;
}

void WebSocket::HandleNewConnection()
{
    while (server->hasPendingConnections()) {
        if (open.size() >= maxConnections) {
            if (waiting.isEmpty())
                return;
            QTcpSocket *oldest = waiting.first();
            oldest->abort();
            release(oldest);
            continue;
        }
        QTcpSocket *socket = server->nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, this, &WebSocket::HandleRequest);
        connect(socket, &QTcpSocket::disconnected, this, &WebSocket::HandleDisconnect);
        // A connection that waited for its turn may have gone meanwhile, or sent its request.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            continue;
        }
        open.insert(socket);
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        idle->start(idleTimeoutMs);
        if (socket->bytesAvailable() > 0)
            answer(socket);
        else
            waiting.append(socket);
    }
}

// The socket's descriptor is closed: make room for a connection left pending.
void WebSocket::release(QTcpSocket *socket)
{
    waiting.removeOne(socket);
    if (open.remove(socket))
        HandleNewConnection();
}

void WebSocket::HandleRequest()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        answer(socket);
}

void WebSocket::answer(QTcpSocket *socket)
{
    // One request per connection: what arrives once the reply is under way is not answered.
    disconnect(socket, &QTcpSocket::readyRead, this, &WebSocket::HandleRequest);
    waiting.removeOne(socket);
    for (QTimer *idle : socket->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        idle->stop();

    QString reply = kStatusLine;
    if (handler) {
        try {
            const QString request = QString::fromUtf8(socket->readAll());
            handler->HandleRequest(GetHTTPQuery(request), reply);
        } catch (const QException &e) {
            qWarning().noquote() << QStringLiteral("WebSocket: Exception thrown when handling request, ")
                                        + QString::fromLocal8Bit(e.what());
        }
    }
    // The rest of a long upload stays in the kernel and is dropped with the connection.
    socket->setReadBufferSize(1);
    socket->write(reply.toUtf8());
    // Out before any delayed action the request started (a quit among them) can run.
    socket->flush();
    socket->disconnectFromHost();
}

void WebSocket::HandleDisconnect()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    socket->deleteLater();
    release(socket);
}

QString WebSocket::GetHTTPQuery(const QString &request)
{
    QString query;
    bool inQuery = false;
    for (const QChar c : request) {
        if (c == QLatin1Char(' ')) {
            if (inQuery)
                break;
            continue;
        }
        if (inQuery)
            query.append(c);
        if (c == QLatin1Char('?'))
            inQuery = true;
    }
    return query;
}

QString WebSocket::GetHTTPStatus(int code)
{
    if (code >= 200 && code <= 205)
        return QStringLiteral("OK");
    switch (code) {
    case 401:
        return QStringLiteral("Unauthorized");
    case 404:
        return QStringLiteral("Not Found");
    case 418:
        return QStringLiteral("I'm a teapot");
    default:
        return QStringLiteral("Bad Request");
    }
}
