#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class QTimer;
class WebRequestHandler;

// The control interface's network end: a TCP listener on every IPv4 address that takes whatever
// a connection has sent as one request, answers its query string in HTTP/1.0 and closes.
// Despite its name it speaks neither the WebSocket protocol nor much of HTTP.
class WebSocket : public QObject
{
    Q_OBJECT

public:
    WebSocket(WebRequestHandler *handler, int port);
    ~WebSocket() override;

    // Listens on the port; false (with a warning) when that fails or the server already listens.
    // A port it cannot bind (another program holds it) is tried again every `bindRetryMs` until
    // it binds; the failure is logged and told on stderr once.
    bool Start();
    bool listening() const;

    // The text after the first '?' up to the next space.
    static QString GetHTTPQuery(const QString &request);
    static QString GetHTTPStatus(int code);
    // The values of a header of the request (name in any case), in the order sent.
    static QStringList GetHTTPHeader(const QString &request, const QString &name);
    // Whether a browser marks the request as sent by a page of another site: a Sec-Fetch-Site of
    // "cross-site", an Origin whose host (any port) is not the host the request was sent to, or a
    // Host that does not name the board (an address, "localhost" or its own host name), as a page
    // that rebinds its own name to the board's address sends.
    static bool IsFromAnotherSite(const QString &request);

    // A connection that has sent nothing by then is closed, so idle clients cannot use up the
    // process's file descriptors.
    static constexpr int cIdleTimeoutMs = 30000;
    int idleTimeoutMs = cIdleTimeoutMs;
    // At most this many connections are held open at once; a new client beyond them closes the
    // longest-waiting one that has not finished its request, so clients alone never use up the
    // descriptors the display's own files need.
    static constexpr int cMaxConnections = 64;
    int maxConnections = cMaxConnections;
    // Only a connection whose client has been silent this long may be closed for a new client: one
    // that has sent nothing (a busy client sends its request some milliseconds after it connects,
    // and a flood of connections can bring it to the front sooner than that), and one stuck in its
    // headers, whose rest follows its first bytes.
    static constexpr int cCloseSilentAfterMs = 250;
    int closeSilentAfterMs = cCloseSilentAfterMs;
    static constexpr int cCloseStalledAfterMs = 20;
    int closeStalledAfterMs = cCloseStalledAfterMs;
    // Connections the kernel completes and queues for the listener beyond those held (the
    // system's own limit, somaxconn, may cut it down).
    static constexpr int cListenBacklog = 1024;
    // How often a port that could not be bound is tried again.
    static constexpr int cBindRetryMs = 1000;
    int bindRetryMs = cBindRetryMs;
    // When the process runs out of descriptors anyway, the listener pauses and tries again this
    // much later.
    int acceptRetryMs = 500;
    // A request that would change something is answered once its headers have ended, so a
    // browser's marks are judged whole even when a long address pushes them into later segments;
    // a client that stops short is answered from what it sent after this wait.
    int headerWaitMs = 1000;
    // A request still without the end of its headers at this size is answered from what it sent,
    // its changes refused (no browser sends such headers; a long address can push them out).
    static constexpr int cMaxRequestBytes = 64 * 1024;
    int maxRequestBytes = cMaxRequestBytes;

    // Connections whose request waits for the rest of its headers (read by tests).
    qsizetype waitingForHeaders() const { return partial.size(); }
    // Connections closed unanswered to make room for new clients (read by tests).
    long long closedForRoom() const { return closedToMakeRoom; }

public slots:
    void HandleNewConnection();
    void HandleRequest();
    void HandleDisconnect();

private:
    bool listen();
    void retryBind();
    void receive(QTcpSocket *socket);
    bool awaitsHeaders(const QByteArray &request) const;
    void answer(QTcpSocket *socket);
    // Writes the reply and closes the connection.
    void send(QTcpSocket *socket, const QString &reply);
    void release(QTcpSocket *socket);
    bool closeUnfinished();
    qint64 silentFor(QTcpSocket *socket, qint64 now) const;
    bool hasUnreadBytes(QTcpSocket *socket) const;

    QTcpServer *server = nullptr;
    WebRequestHandler *handler = nullptr;
    int port = 0;
    // Connections holding a descriptor, and those of them that have not sent anything yet,
    // longest-waiting first.
    QSet<QTcpSocket *> open;
    QList<QTcpSocket *> waiting;
    // What each of them has sent so far, while it waits for the rest of its headers, and those
    // connections, longest-waiting first.
    QHash<QTcpSocket *, QByteArray> partial;
    QList<QTcpSocket *> unfinished;
    // When each held connection was taken or last sent something, on `clock`.
    QHash<QTcpSocket *, qint64> heard;
    QElapsedTimer clock;
    QTimer *bindRetry = nullptr;
    // Takes connections left pending once the first held one has been quiet long enough to go.
    QTimer *makeRoom = nullptr;
    long long closedToMakeRoom = 0;
    // Connections taken since the event loop last had a turn.
    static constexpr int cConnectionsInARow = 16;
    int takenInARow = 0;
    bool resumeQueued = false;
};
