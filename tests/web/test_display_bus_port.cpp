// The virtual bus's port held by something other than a bus: the probe tells it from a hub, and
// the built display keeps running and answering, says it cannot join, and joins once a bus is there.
#include "ChildProcess.h"
#include "DisplayProcess.h"
#include "FreePort.h"
#include "VirtualBusProbe.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Something other than a bus's hub on a port: a web server (whatever a client sends, a page comes
// back), a server that never says anything, or one that sends every line back to its sender.
class NotAHub : public QTcpServer
{
public:
    enum class Kind { WebPage, Silent, Echo };

    explicit NotAHub(Kind kind)
    {
        connect(this, &QTcpServer::newConnection, this, [this, kind] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, kind] {
                    const QByteArray bytes = socket->readAll();
                    if (kind == Kind::Echo) {
                        socket->write(bytes);
                    } else if (kind == Kind::WebPage) {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<!DOCTYPE html>\n"
                                      "<html><head><title>Directory listing for /</title></head>\n<body>\n"
                                      "<h1>Directory listing</h1>\n"
                                      "<ul><li><a href=\"can0:1#2#3\">can0:1#2#3</a></li></ul>\n</body></html>\n");
                        socket->disconnectFromHost();
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// The frame tool recording the bus: it hosts the bus's hub on the port.
class Hub
{
public:
    explicit Hub(int port)
        : m_port(port)
    {
        m_process.start(QStringLiteral(VYR_CANPLAY),
                        {QStringLiteral("--plugin"), QStringLiteral("virtualcan"), QStringLiteral("--interface"),
                         QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), QStringLiteral("--record"),
                         m_dir.filePath(QStringLiteral("bus.log")), QStringLiteral("--linger"),
                         QStringLiteral("600000")});
    }
    ~Hub() { stopChild(m_process); }

    // Once the port takes connections.
    bool listening()
    {
        return QTest::qWaitFor([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            return probe.waitForConnected(100);
        }, 60000);
    }

private:
    const int m_port;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// The probe on a thread of its own, while this thread's event loop serves the holders it hosts.
VirtualBusProbe::Holder probeOnAThread(const QString &plugin, int port, int timeoutMs)
{
    std::atomic<bool> done{false};
    VirtualBusProbe::Holder holder = VirtualBusProbe::Holder::Other;
    std::thread probe([&] {
        holder = VirtualBusProbe::holder(plugin, QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), timeoutMs);
        done = true;
    });
    QTest::qWaitFor([&] { return done.load(); }, 120000);
    probe.join();
    return holder;
}

TEST(VirtualBusProbe, TellsAHubFromAnythingElseOnItsPort)
{
    using VirtualBusProbe::Holder;
    const int port = freePort();
    EXPECT_EQ(probeOnAThread(QStringLiteral("socketcan"), port, 500), Holder::NotVirtual);
    EXPECT_EQ(probeOnAThread(QStringLiteral("virtualcan"), port, 500), Holder::Nothing);
    {
        Hub hub(port);
        ASSERT_TRUE(hub.listening());
        // As long as a busy machine may take.
        EXPECT_EQ(probeOnAThread(QStringLiteral("virtualcan"), port, 30000), Holder::Hub);
    }
    const struct
    {
        const char *name;
        NotAHub::Kind kind;
    } holders[] = {{"a web server", NotAHub::Kind::WebPage}, {"a silent server", NotAHub::Kind::Silent},
                   {"a server that echoes", NotAHub::Kind::Echo}};
    for (const auto &h : holders) {
        NotAHub server(h.kind);
        const int other = freePort();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, quint16(other)));
        EXPECT_EQ(probeOnAThread(QStringLiteral("virtualcan"), other, 1000), Holder::Other) << h.name;
    }
}

TEST(DisplayOnABusPort, AWebServerThereIsRefusedAndABusThereLaterJoined)
{
    DisplayProcess display;
    auto web = std::make_unique<NotAHub>(NotAHub::Kind::WebPage);
    ASSERT_TRUE(web->listen(QHostAddress::LocalHost, quint16(display.canPort)));
    ASSERT_TRUE(display.start()) << display.output().toStdString();

    EXPECT_TRUE(
        QTest::qWaitFor([&] { return display.output().contains("CANBus: Cannot join the virtual bus"); }, 60000))
        << display.output().toStdString();
    EXPECT_EQ(display.curl("/?version=1").body, "1.21");
    ASSERT_TRUE(display.running()) << display.output().toStdString();

    // The web server goes and a bus takes its port: the display joins at its next attempt.
    web.reset();
    Hub hub(display.canPort);
    EXPECT_TRUE(QTest::qWaitFor([&] { return display.output().contains("CANBus: Connected to CAN interface"); }, 60000))
        << display.output().toStdString();
    // Frames on the bus reach it.
    ASSERT_TRUE(display.playFrames(candumpLines("tools/demo/demo.log").mid(0, 9)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !display.curl("/?fieldid=79").body.contains("OFF"); }, 60000))
        << display.curl("/?fieldid=79").body.constData();
    EXPECT_TRUE(display.running());
}

} // namespace
