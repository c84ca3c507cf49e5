// The downloader against a small HTTP server of the test's own.
#include "EventLoop.h"
#include "FileDownloader.h"
#include "WebClient.h"

#include <QMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Answers each path with a fixed raw response.
class FixedServer : public QTcpServer
{
public:
    // Each connection carries one request: the reply is looked up by path alone, written as it
    // stands, and the connection is then closed. An unlisted path gets an empty 404.
    explicit FixedServer(QMap<QByteArray, QByteArray> responses) : m_responses(std::move(responses))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several reads, so bytes gather until the blank line
                    // that ends the headers. The buffer is shared by all connections, so requests
                    // must come one after another.
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    // "GET /file HTTP/1.1" splits at its spaces into three parts, and part 1 is
                    // "/file".
                    const QByteArray path = m_request.split(' ').value(1);
                    m_request.clear();
                    socket->write(m_responses.value(path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
                    // Qt sends what is still waiting to be written before it closes the socket.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, which `url` reads back through `serverPort()`.
        listen(QHostAddress::LocalHost, 0);
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }

private:
    QMap<QByteArray, QByteArray> m_responses;
    QByteArray m_request;
};

// What one download reported. Lists rather than flags, so a signal sent twice, or a success and an
// error together, fails the comparisons.
struct Outcome
{
    QList<QByteArray> downloads;
    QList<QNetworkReply::NetworkError> errors;
    QByteArray data;
};

Outcome fetch(const QUrl &url)
{
    QObject owner;
    auto *downloader = new FileDownloader(url, &owner);
    QSignalSpy downloaded(downloader, &FileDownloader::downloaded);
    QSignalSpy failed(downloader, &FileDownloader::downloadError);
    // Either signal ends the wait, so a failing download does not use up the 60 seconds.
    EXPECT_TRUE(waitUntil([&] { return downloaded.count() + failed.count() > 0; }, 60000));
    // Nothing further arrives once it has reported: the reply it reported is gone.
    EXPECT_TRUE(waitUntil([&] { return downloader->findChildren<QNetworkReply *>().isEmpty(); }, 30000));
    Outcome outcome;
    for (const auto &args : downloaded)
        outcome.downloads << args.at(0).toByteArray();
    for (const auto &args : failed)
        outcome.errors << args.at(0).value<QNetworkReply::NetworkError>();
    // Read after the reply object has gone, so the tests see what the downloader itself still
    // holds.
    outcome.data = downloader->downloadedData();
    return outcome;
}

TEST(FileDownloader, HandsOverTheBytesOfASuccessfulDownload)
{
    FixedServer server({{"/file", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"},
                        {"/empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}});
    Outcome file = fetch(server.url("/file"));
    EXPECT_EQ(file.downloads, QList<QByteArray>{"hello"});
    EXPECT_TRUE(file.errors.isEmpty());
    EXPECT_EQ(file.data, "hello");

    Outcome empty = fetch(server.url("/empty"));
    // An empty body is still a success: one signal carrying no bytes. The assertion stops the test
    // here if there was none, as `first()` needs an element.
    ASSERT_EQ(empty.downloads.size(), 1);
    EXPECT_TRUE(empty.downloads.first().isEmpty());
    EXPECT_TRUE(empty.errors.isEmpty());
}

TEST(FileDownloader, ReportsTheNetworkError)
{
    // With no responses listed, every path gets the 404, which Qt reports as
    // `ContentNotFoundError`.
    FixedServer server({});
    Outcome missing = fetch(server.url("/missing"));
    EXPECT_TRUE(missing.downloads.isEmpty());
    EXPECT_EQ(missing.errors, QList<QNetworkReply::NetworkError>{QNetworkReply::ContentNotFoundError});
    EXPECT_TRUE(missing.data.isEmpty());

    // Here no HTTP reply exists at all: the connection itself fails, and that error must come
    // through the same signal.
    Outcome refused = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(freePort())));
    EXPECT_TRUE(refused.downloads.isEmpty());
    EXPECT_EQ(refused.errors, QList<QNetworkReply::NetworkError>{QNetworkReply::ConnectionRefusedError});
}

} // namespace
