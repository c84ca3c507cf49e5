#include "WebSocket.h"

#include "WebRequestHandler.h"

#include <QFutureWatcher>

#include <QException>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdio>

namespace {

const QString kStatusLine = QStringLiteral("HTTP/1.0 200 OK\n\n");
const QString kRefused = QStringLiteral("Refused: the display takes no changes from a page of another site.");

bool headersEnded(const QByteArray &request)
{
    return request.contains("\n\n") || request.contains("\n\r\n");
}

// A whole request line that names no HTTP version (a script's): no headers follow it.
bool lineWithoutVersion(const QByteArray &request)
{
    const qsizetype end = request.indexOf('\n');
    return end >= 0 && !request.left(end).simplified().split(' ').constLast().startsWith("HTTP/");
}

// The host of a Host header or an Origin, without port or brackets; empty when there is none.
QString hostOf(const QString &url)
{
    return QUrl(url).host().toLower();
}

// A port after a host: a colon and digits (none is allowed).
bool isPortPart(QStringView text)
{
    if (!text.startsWith(QLatin1Char(':')))
        return false;
    for (const QChar c : text.mid(1)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool isAddress(const QString &text, QAbstractSocket::NetworkLayerProtocol protocol)
{
    const QHostAddress address(text);
    // Only the usual dotted form of an IPv4 address: a browser writes no other.
    return address.protocol() == protocol && (protocol != QAbstractSocket::IPv4Protocol || address.toString() == text);
}

// Whether a Host header names this board: an address literal (IPv6 in brackets), with or without
// a port, "localhost", or the board's own host name (also as its ".local" name). A page that
// rebinds a name of its own to the board's address sends that name instead.
bool namesTheBoard(const QString &header)
{
    QString host = header.toLower();
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype end = host.indexOf(QLatin1Char(']'));
        return end > 0 && isAddress(host.mid(1, end - 1), QAbstractSocket::IPv6Protocol)
               && (end + 1 == host.size() || isPortPart(QStringView(host).mid(end + 1)));
    }
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        if (!isPortPart(QStringView(host).mid(colon)))
            return false;
        host.truncate(colon);
    }
    // A name ending in a dot is the same name, written from the root.
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (host == QLatin1String("localhost") || isAddress(host, QAbstractSocket::IPv4Protocol))
        return true;
    const QString board = QHostInfo::localHostName().toLower();
    return !board.isEmpty() && (host == board || host == board + QStringLiteral(".local"));
}

} // namespace

WebSocket::WebSocket(WebRequestHandler *requestHandler, int listenPort)
    : server(new QTcpServer(this))
    , handler(requestHandler)
    , port(listenPort)
    , bindRetry(new QTimer(this))
    , makeRoom(new QTimer(this))
{
    connect(bindRetry, &QTimer::timeout, this, &WebSocket::retryBind);
    clock.start();
    makeRoom->setSingleShot(true);
    connect(makeRoom, &QTimer::timeout, this, &WebSocket::HandleNewConnection);
    // Qt accepts no further connection while one is left pending, so the cap below holds.
    server->setMaxPendingConnections(1);
    // Connections beyond those held wait in the kernel's queue for their turn; when that queue
    // is full, a new client's connect is dropped and tried again only a second or more later.
    server->setListenBacklogSize(cListenBacklog);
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
    if (!server->isListening() && !bindRetry->isActive()) {
        if (listen())
            return true;
        const QString cause = server->errorString();
        qWarning().noquote() << QStringLiteral("WebSocket: Could not start TCP server on port %1 (%2): trying again "
                                               "until it is free")
                                    .arg(port)
                                    .arg(cause);
        // The event log is not where someone who started the display looks first.
        std::fprintf(stderr,
                     "vyr: the HTTP control server cannot listen on port %d (%s): it keeps trying and serves as soon "
                     "as the port is free; end the program that holds it, or give the display another port with "
                     "VYR_HTTP_PORT=<port>\n",
                     port, qPrintable(cause));
        bindRetry->start(bindRetryMs);
        return false;
    }
    qWarning().noquote() << QStringLiteral("WebSocket: Could not start TCP server on port ") + QString::number(port);
    return false;
}

bool WebSocket::listening() const
{
    return server->isListening();
}

bool WebSocket::listen()
{
    if (!server->listen(QHostAddress::AnyIPv4, quint16(port)))
        return false;
    connect(server, &QTcpServer::newConnection, this, &WebSocket::HandleNewConnection, Qt::UniqueConnection);
    return true;
}

void WebSocket::retryBind()
{
    if (!listen())
        return;
    bindRetry->stop();
    qInfo().noquote() << QStringLiteral("WebSocket: Started TCP server on port %1 now that it is free").arg(port);
    std::fprintf(stderr, "vyr: the HTTP control server now listens on port %d\n", port);
}

void WebSocket::HandleNewConnection()
{
    while (server->hasPendingConnections()) {
        // Clients that reconnect as fast as they are closed would keep Qt's accept loop going
        // for ever: the event loop (the screens, the held connections' reads) gets its turn
        // after every few connections.
        if (takenInARow >= cConnectionsInARow) {
            if (!resumeQueued) {
                resumeQueued = true;
                QTimer::singleShot(0, this, [this] {
                    resumeQueued = false;
                    takenInARow = 0;
                    HandleNewConnection();
                });
            }
            return;
        }
        if (open.size() >= maxConnections && !closeUnfinished())
            return;
        QTcpSocket *socket = server->nextPendingConnection();
        ++takenInARow;
        connect(socket, &QTcpSocket::readyRead, this, &WebSocket::HandleRequest);
        connect(socket, &QTcpSocket::disconnected, this, &WebSocket::HandleDisconnect);
        // A connection that waited for its turn may have gone meanwhile, or sent its request.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            continue;
        }
        open.insert(socket);
        heard.insert(socket, clock.elapsed());
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        // The same timer ends a wait for the rest of the headers.
        connect(idle, &QTimer::timeout, this, [this, socket] {
            if (partial.contains(socket))
                answer(socket);
            else
                socket->abort();
        });
        idle->start(idleTimeoutMs);
        waiting.append(socket);
        // What the client sent with its connection is read now rather than on a later turn of
        // the event loop: a whole request is answered before the next connection is taken, and
        // one that stops short is told from a client that has not written yet.
        if (socket->bytesAvailable() > 0)
            receive(socket);
        else
            socket->waitForReadyRead(0);
    }
}

// With every place taken, the longest-waiting connection that has not finished its request makes
// room, closed unanswered: first one stuck in its headers, else one that has sent nothing. Only
// one whose client has been silent for a while and that has nothing unread goes: a client that
// sends its request within that while is answered, however many connections come after it.
bool WebSocket::closeUnfinished()
{
    const qint64 now = clock.elapsed();
    qint64 soonest = -1;
    for (QList<QTcpSocket *> *from : {&unfinished, &waiting}) {
        const int after = from == &unfinished ? closeStalledAfterMs : closeSilentAfterMs;
        for (QTcpSocket *socket : std::as_const(*from)) {
            // Bytes not read yet reach it on this turn of the event loop: look again after that.
            const qint64 left = hasUnreadBytes(socket) ? 1 : after - silentFor(socket, now);
            if (left > 0) {
                soonest = soonest < 0 ? left : qMin(soonest, left);
                continue;
            }
            from->removeOne(socket);
            waiting.removeOne(socket);
            partial.remove(socket);
            open.remove(socket);
            heard.remove(socket);
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
            ++closedToMakeRoom;
            return true;
        }
    }
    // The connection left pending is taken once the first held one may go.
    if (soonest >= 0 && !makeRoom->isActive())
        makeRoom->start(int(soonest));
    return false;
}

// How long the client has sent nothing: by the kernel's count where it keeps one (from its connect
// or its last bytes, the time its connection waited for its turn included), else since it was
// taken or last read.
qint64 WebSocket::silentFor(QTcpSocket *socket, qint64 now) const
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &length) == 0
        && length >= socklen_t(offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv))
        return info.tcpi_last_data_recv;
    return now - heard.value(socket, now);
}

bool WebSocket::hasUnreadBytes(QTcpSocket *socket) const
{
    int unread = 0;
    return socket->bytesAvailable() > 0
           || (::ioctl(int(socket->socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0);
}

// The socket's descriptor is closed: make room for a connection left pending.
void WebSocket::release(QTcpSocket *socket)
{
    waiting.removeOne(socket);
    unfinished.removeOne(socket);
    partial.remove(socket);
    heard.remove(socket);
    if (open.remove(socket))
        HandleNewConnection();
}

void WebSocket::HandleRequest()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        receive(socket);
}

void WebSocket::receive(QTcpSocket *socket)
{
    const bool wasWaiting = partial.contains(socket);
    heard.insert(socket, clock.elapsed());
    QByteArray request = partial.take(socket) + socket->readAll();
    if (!awaitsHeaders(request)) {
        partial.insert(socket, request);
        answer(socket);
        return;
    }
    waiting.removeOne(socket);
    partial.insert(socket, request);
    // The wait runs from the first bytes: a client that trickles cannot stretch it.
    if (!wasWaiting) {
        unfinished.append(socket);
        for (QTimer *idle : socket->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            idle->start(headerWaitMs);
    }
}

bool WebSocket::awaitsHeaders(const QByteArray &request) const
{
    if (!handler || request.size() >= maxRequestBytes || headersEnded(request) || lineWithoutVersion(request))
        return false;
    return handler->ChangesSomething(GetHTTPQuery(QString::fromUtf8(request)));
}

void WebSocket::answer(QTcpSocket *socket)
{
    // One request per connection: what arrives once the reply is under way is not answered.
    disconnect(socket, &QTcpSocket::readyRead, this, &WebSocket::HandleRequest);
    waiting.removeOne(socket);
    unfinished.removeOne(socket);
    for (QTimer *idle : socket->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        idle->stop();
    const QByteArray bytes = partial.take(socket) + socket->readAll();

    QString reply = kStatusLine;
    if (handler) {
        try {
            const QString request = QString::fromUtf8(bytes);
            const QString query = GetHTTPQuery(request);
            // Headers cut off by the size limit may have held the browser's marks.
            const bool unknownSite = bytes.size() >= maxRequestBytes && !headersEnded(bytes);
            if ((unknownSite || IsFromAnotherSite(request)) && handler->ChangesSomething(query)) {
                reply.append(kRefused);
                qWarning().noquote() << QStringLiteral(
                                            "WebSocket: Refused a change requested by a page of another site: ")
                        + WebRequestHandler::ParseQuery(query).keys().join(QStringLiteral(", "));
            } else {
                handler->HandleRequest(query, reply);
            }
        } catch (const QException &e) {
            qWarning().noquote() << QStringLiteral("WebSocket: Exception thrown when handling request, ")
                                        + QString::fromLocal8Bit(e.what());
        }
        // Work off the GUI thread that the reply waits for: answered once it is done, the event
        // loop running meanwhile.
        if (const std::optional<WebRequestHandler::DeferredReply> deferred = handler->takeDeferredReply()) {
            auto *watcher = new QFutureWatcher<QString>(socket);
            connect(watcher, &QFutureWatcherBase::finished, socket, [this, socket, watcher, reply, deferred] {
                QString whole = reply;
                if (watcher->future().resultCount() > 0)
                    whole.insert(deferred->position, watcher->result());
                send(socket, whole);
            });
            watcher->setFuture(deferred->text);
            return;
        }
    }
    send(socket, reply);
}

void WebSocket::send(QTcpSocket *socket, const QString &reply)
{
    // A client that closed before its headers ended has its request run all the same, as one
    // answered from its first bytes always had; there is no one left to read the reply.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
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
    if (partial.contains(socket))
        answer(socket);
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

QStringList WebSocket::GetHTTPHeader(const QString &request, const QString &name)
{
    QStringList values;
    const QStringList lines = request.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && QStringView(line).left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

bool WebSocket::IsFromAnotherSite(const QString &request)
{
    for (const QString &site : GetHTTPHeader(request, QStringLiteral("Sec-Fetch-Site"))) {
        if (site.compare(QLatin1String("cross-site"), Qt::CaseInsensitive) == 0)
            return true;
    }
    const QStringList hosts = GetHTTPHeader(request, QStringLiteral("Host"));
    for (const QString &host : hosts) {
        if (!namesTheBoard(host))
            return true;
    }
    const QString host = hosts.isEmpty() ? QString() : hostOf(QStringLiteral("http://") + hosts.first());
    // An Origin of "null" (a sandboxed or local page) names no host, so it is another site too.
    for (const QString &origin : GetHTTPHeader(request, QStringLiteral("Origin"))) {
        const QString from = hostOf(origin);
        if (from.isEmpty() || from != host)
            return true;
    }
    return false;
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
