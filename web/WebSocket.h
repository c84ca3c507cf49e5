#pragma once

#include <QObject>
#include <QString>

class QTcpServer;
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
    // After running out of descriptors the listener pauses; it tries again this much later.
    int acceptRetryMs = 500;

public slots:
    void HandleNewConnection();
    void HandleRequest();
    void HandleDisconnect();

private:
    QTcpServer *server = nullptr;
    WebRequestHandler *handler = nullptr;
    int port = 0;
};
