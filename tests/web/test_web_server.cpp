// The control server over loopback sockets: exact reply bytes, one reply per connection, the
// listener's failures, idle connections and long uploads.
#include "EventLoop.h"
#include "LateClient.h"
#include "SlowClients.h"
#include "WebClient.h"
#include "WebFixture.h"
#include "WebSocket.h"

#include <QException>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

using WebClient::exchange;

class WebServer : public WebFixture
{
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        port = freePort();
    }

    void TearDown() override
    {
        watch.stop();
        server.reset();
        WebFixture::TearDown();
    }

    void start(WebRequestHandler *with)
    {
        server = std::make_unique<WebSocket>(with, port);
        ASSERT_TRUE(server->Start());
    }

    QList<QTcpSocket *> connections() const { return server->findChildren<QTcpSocket *>(); }

    // Keeps `peak` at the most connections held open at once from now on.
    void watchPeak()
    {
        QObject::connect(&watch, &QTimer::timeout, [this] {
            int holding = 0;
            for (QTcpSocket *socket : connections())
                holding += socket->state() != QAbstractSocket::UnconnectedState ? 1 : 0;
            peak = qMax(peak, holding);
        });
        watch.start(1);
    }

    quint16 port = 0;
    std::unique_ptr<WebSocket> server;
    QTimer watch;
    int peak = 0;
};

TEST_F(WebServer, RepliesWithTheStatusLineAndTheTextThenCloses)
{
    start(handler.get());
    struct Case
    {
        QByteArray request;
        QByteArray reply;
    };
    const Case cases[] = {
        {"GET /?version=1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK\n\n1.21"},
        {"POST /?version=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 200 OK\n\n1.21"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK\n\nError: Unrecognised VYR HTML Request<hr>"},
        {"GET /?Foo%3D1 HTTP/1.1\r\n\r\n", "HTTP/1.0 200 OK\n\nError: Unrecognised VYR HTML Request<hr><br>foo=1"},
        {"GET /?a=%C2%B0C HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\n\nError: Unrecognised VYR HTML Request<hr><br>a=\xC2\xB0"
         "C"},
        // Answered from the first segment alone.
        {"GET /?version=1", "HTTP/1.0 200 OK\n\n1.21"},
    };
    for (const Case &c : cases) {
        const auto result = exchange(port, c.request);
        EXPECT_EQ(result.received, c.reply) << c.request.constData();
        EXPECT_TRUE(result.closed);
    }
    // Every socket is freed once it has disconnected.
    EXPECT_TRUE(waitUntil([this] { return connections().isEmpty(); }, 30000));
}

TEST_F(WebServer, WithoutAHandlerTheStatusLineAlone)
{
    start(nullptr);
    EXPECT_EQ(exchange(port, "GET /?version=1 HTTP/1.1\r\n\r\n").received, "HTTP/1.0 200 OK\n\n");
}

// Counts the requests it is asked.
class CountingHandler : public WebRequestHandler
{
public:
    using WebRequestHandler::WebRequestHandler;
    int HandleRequest(QString query, QString &reply) override
    {
        queries << query;
        return WebRequestHandler::HandleRequest(query, reply);
    }
    QStringList queries;
};

TEST_F(WebServer, OnlyTheFirstReadOfAConnectionIsAnswered)
{
    CountingHandler counting(store.get(), nullptr, nullptr, nullptr);
    start(&counting);
    const auto result = exchange(port, "GET /?version=1", 3000, [](QTcpSocket &socket) {
        socket.write(" HTTP/1.1\r\nHost: x\r\n\r\nGET /?page=next ");
    });
    EXPECT_TRUE(result.received.startsWith("HTTP/1.0 200 OK\n\n1.21"));
    EXPECT_EQ(counting.queries, QStringList{"version=1"});
}

class Throwing : public WebRequestHandler
{
public:
    using WebRequestHandler::WebRequestHandler;
    int HandleRequest(QString, QString &reply) override
    {
        reply.append("partial");
        throw QException();
    }
};

TEST_F(WebServer, AnExceptionIsLoggedAndThePartialReplySent)
{
    Throwing throwing(store.get(), nullptr, nullptr, nullptr);
    start(&throwing);
    EXPECT_EQ(exchange(port, "GET /?version=1 HTTP/1.1\r\n\r\n").received, "HTTP/1.0 200 OK\n\npartial");
    EXPECT_TRUE(log.contains("WebSocket: Exception thrown when handling request, std::exception"))
        << log.messages().join('\n').toStdString();
}

TEST_F(WebServer, ASecondStartIsReportedAndTheServerRunsOn)
{
    start(handler.get());
    log.clear();
    EXPECT_FALSE(server->Start());
    EXPECT_EQ(log.messages(QtWarningMsg),
              QStringList {QStringLiteral("WebSocket: Could not start TCP server on port %1").arg(port)});
    EXPECT_EQ(exchange(port, "GET /?version=1 ").received, "HTTP/1.0 200 OK\n\n1.21");
}

// Another program on the port (a second display, a web server, the control server of an earlier
// run that has not ended yet): the server says so once, keeps trying, and serves once it is free.
TEST_F(WebServer, APortTakenByAnotherIsTakenOnceItIsFree)
{
    struct Case
    {
        const char *holder;
        std::function<std::unique_ptr<QObject>()> hold;
    };
    const Case cases[] = {
        {"a listener of another program",
         [this] {
             auto other = std::make_unique<QTcpServer>();
             EXPECT_TRUE(other->listen(QHostAddress::LocalHost, port));
             return std::unique_ptr<QObject>(std::move(other));
         }},
        {"another control server",
         [this] {
             auto other = std::make_unique<WebSocket>(nullptr, port);
             EXPECT_TRUE(other->Start());
             return std::unique_ptr<QObject>(std::move(other));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.holder);
        port = freePort();
        std::unique_ptr<QObject> holder = c.hold();
        server = std::make_unique<WebSocket>(handler.get(), port);
        server->bindRetryMs = 20;
        log.clear();
        EXPECT_FALSE(server->Start());
        EXPECT_FALSE(server->listening());
        // Several tries while the port is held (the retry timer fires for each): one warning, with
        // its cause, and no second.
        QTimer *retry = nullptr;
        for (QTimer *t : server->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
            if (t->isActive() && t->interval() == server->bindRetryMs)
                retry = t;
        }
        ASSERT_NE(retry, nullptr) << "no retry under way";
        QSignalSpy tries(retry, &QTimer::timeout);
        EXPECT_TRUE(waitUntil([&] { return tries.count() >= 3; }, 10000)) << tries.count();
        EXPECT_FALSE(server->listening());
        EXPECT_EQ(log.messages(QtWarningMsg),
                  QStringList {QStringLiteral("WebSocket: Could not start TCP server on port %1 (The bound address is "
                                              "already in use): trying again until it is free")
                                   .arg(port)});
        EXPECT_FALSE(server->Start()) << "a second start while trying";

        holder.reset();
        EXPECT_TRUE(waitUntil([&] { return server->listening(); }, 10000));
        EXPECT_EQ(exchange(port, "GET /?version=1 ").received, "HTTP/1.0 200 OK\n\n1.21");
        EXPECT_TRUE(log.contains(QStringLiteral("WebSocket: Started TCP server on port %1 now that it is free").arg(port)))
            << log.messages().join('\n').toStdString();
        EXPECT_EQ(log.messages(QtWarningMsg).size(), 2) << log.messages().join('\n').toStdString();
        server.reset();
    }
}

TEST_F(WebServer, AnIdleConnectionIsClosedAfterItsTimeOut)
{
    start(handler.get());
    server->idleTimeoutMs = 200;
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return connections().size() == 1; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return connections().isEmpty(); }, 30000));

    // A connection that asks in time is answered as usual.
    EXPECT_EQ(exchange(port, "GET /?version=1 ").received, "HTTP/1.0 200 OK\n\n1.21");
}

TEST_F(WebServer, ALongUploadIsAnsweredFromItsFirstReadAndNotKept)
{
    start(handler.get());
    QByteArray request = "GET /?version=1&x=" + QByteArray(4 << 20, 'a') + " HTTP/1.1\r\n\r\n";
    const auto result = exchange(port, request, 10000);
    // The client may see a reset instead of the reply, since the rest is never read.
    EXPECT_TRUE(result.received.isEmpty() || result.received == "HTTP/1.0 200 OK\n\n1.21")
        << result.received.left(100).constData();
    // Closed at once: nothing of the upload stays with the server.
    EXPECT_TRUE(waitUntil([this] { return connections().isEmpty(); }, 30000));
    EXPECT_EQ(exchange(port, "GET /?version=1 ").received, "HTTP/1.0 200 OK\n\n1.21");
}

// Idle clients are held only up to the cap: a new client closes the longest-waiting idle one, so
// a request among many idle clients is answered at once.
TEST_F(WebServer, IdleClientsAreCappedAndNewOnesStillServed)
{
    start(handler.get());
    // Far longer than the clients wait: an answer that waited for a free place would never come.
    server->idleTimeoutMs = 600000;
    server->maxConnections = 5;
    watchPeak();

    // The clients live in another process and connect while this thread runs the server.
    QProcess clients;
    const QString script = QStringLiteral(
        "import socket, sys, threading, time\n"
        "idle = []\n"
        "def hold():\n"
        "    for _ in range(20): idle.append(socket.create_connection(('127.0.0.1', %1), timeout=60))\n"
        "t = threading.Thread(target=hold); t.start()\n"
        "time.sleep(0.2)\n"
        "s = socket.create_connection(('127.0.0.1', %1), timeout=60)\n"
        "s.sendall(b'GET /?version=1 HTTP/1.1\\r\\n\\r\\n')\n"
        "data = b''\n"
        "while True:\n"
        "    chunk = s.recv(4096)\n"
        "    if not chunk: break\n"
        "    data += chunk\n"
        "sys.stdout.write(data.decode())\n"
        "t.join()\n")
                               .arg(port);
    clients.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    ASSERT_TRUE(waitUntil([&] { return clients.state() == QProcess::NotRunning; }, 120000));
    const QByteArray err = clients.readAllStandardError();
    EXPECT_EQ(clients.readAllStandardOutput(), "HTTP/1.0 200 OK\n\n1.21") << err.constData();
    EXPECT_GE(peak, 5);
    EXPECT_LE(peak, 5 + 1);
}

// Clients that never end their headers and reconnect as soon as they are closed fill every place
// the server has; a client that sends its requests whole is answered all the same, every time.
TEST_F(WebServer, HalfFinishedRequestsStarveNoWellBehavedClient)
{
    start(handler.get());
    // Far longer than the clients wait: a good client is answered only if a place is made for it.
    server->headerWaitMs = 600000;
    int pageSteps = 0;
    QObject::connect(handler.get(), &WebRequestHandler::WRH_ChangeToAdjacentPage, [&] { ++pageSteps; });
    watchPeak();

    constexpr int kHeld = 100;
    SlowClients halfFinished(quint16(port), kHeld, SlowClients::Kind::HalfFinished);
    ASSERT_TRUE(waitUntil(
        [&] { return halfFinished.sent() >= kHeld && server->waitingForHeaders() == server->maxConnections; }, 60000));
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(exchange(port, "GET /?version=1 HTTP/1.1\r\n" + host + "\r\n", 30000).received,
                  "HTTP/1.0 200 OK\n\n1.21")
            << "readout " << i;
        const int before = pageSteps;
        EXPECT_EQ(exchange(port, "GET /?page=next HTTP/1.1\r\n" + host + "\r\n", 30000).received,
                  "HTTP/1.0 200 OK\n\nNext page")
            << "command " << i;
        EXPECT_GT(pageSteps, before);
    }
    // The house was full of them from the start: every answer above took a place one of them held,
    // as the server's own count shows (the clients may not have seen their closes yet).
    EXPECT_GT(server->closedForRoom(), 0);
    EXPECT_LE(peak, server->maxConnections + 1);
}

// Slow clients fill every place and come back as soon as they are closed, so the house turns
// over far faster than a client on a busy machine gets its request out. A few more of them than
// places, so a good client is taken before it has sent: its request, coming some time after its
// connection or in two parts, is answered all the same, never closed to make room for a slow one.
TEST_F(WebServer, GoodClientsSendingLateAreNeverClosedToMakeRoom)
{
    start(handler.get());
    // Longer than the good clients take, with room for a busy machine; the default figures are
    // the benchmark's.
    server->closeSilentAfterMs = 1000;
    server->closeStalledAfterMs = 1000;
    server->maxConnections = 8;
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray readout = "GET /?version=1 HTTP/1.1\r\n" + host + "\r\n";
    const QByteArray command = "GET /?page=next HTTP/1.1\r\n" + host;
    struct Case
    {
        const char *name;
        SlowClients::Kind slow;
        QList<LateClient::Piece> request;
        QByteArray reply;
    };
    const Case cases[] = {
        {"a readout 100 ms after connecting, beside trickling clients", SlowClients::Kind::Trickling,
         {{100, readout}}, "HTTP/1.0 200 OK\n\n1.21"},
        {"a command 100 ms after connecting, beside trickling clients", SlowClients::Kind::Trickling,
         {{100, command + "\r\n"}}, "HTTP/1.0 200 OK\n\nNext page"},
        {"a command's headers ended 100 ms late, beside half-finished requests", SlowClients::Kind::HalfFinished,
         {{0, command}, {100, "\r\n"}}, "HTTP/1.0 200 OK\n\nNext page"},
    };
    for (const Case &c : cases) {
        const long long closedBefore = server->closedForRoom();
        SlowClients slow(quint16(port), 12, c.slow);
        ASSERT_TRUE(waitUntil([&] { return server->closedForRoom() >= closedBefore + 8; }, 60000)) << c.name;
        // Four good clients at once, two requests each, on threads of their own while this
        // thread serves; the slow ones are now let go only after a second of silence.
        std::atomic<int> running{4};
        std::vector<LateClient::Result> results(8);
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t) {
            clients.emplace_back([&, t] {
                for (size_t i = size_t(t); i < results.size(); i += 4)
                    results[i] = LateClient::ask(quint16(port), c.request, 60000);
                --running;
            });
        }
        EXPECT_TRUE(waitUntil([&] { return running == 0; }, 300000)) << c.name;
        for (std::thread &client : clients)
            client.join();
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i].received, c.reply) << c.name << ", request " << i;
    }
}

} // namespace
