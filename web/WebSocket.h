#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QTcpServer;
class QTcpSocket;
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
    bool Start();

    // The text after the first '?' up to the next space.
    static QString GetHTTPQuery(const QString &request);
    static QString GetHTTPStatus(int code);

    // A connection that has sent nothing by then is closed, so idle clients cannot use up the
    // process's file descriptors.
    static constexpr int cIdleTimeoutMs = 30000;
    int idleTimeoutMs = cIdleTimeoutMs;
    // At most this many connections are held open at once; a new client beyond them closes the
    // longest-waiting one that has sent nothing, so clients alone never use up the descriptors
    // the display's own files need.
    static constexpr int cMaxConnections = 64;
    int maxConnections = cMaxConnections;
    // When the process runs out of descriptors anyway, the listener pauses and tries again this
    // much later.
    int acceptRetryMs = 500;

public slots:
    void HandleNewConnection();
    void HandleRequest();
    void HandleDisconnect();

private:
    void answer(QTcpSocket *socket);
    void release(QTcpSocket *socket);

    QTcpServer *server = nullptr;
    WebRequestHandler *handler = nullptr;
    int port = 0;
    // Connections holding a descriptor, and those of them that have not sent anything yet,
    // longest-waiting first.
    QSet<QTcpSocket *> open;
    QList<QTcpSocket *> waiting;
};
