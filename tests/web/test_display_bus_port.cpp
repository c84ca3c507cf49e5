// The virtual bus's port held by something other than a bus: the probe tells it from a hub, and
// the built display keeps running and answering, says it cannot join, and joins once a bus is there.
#include "ChildProcess.h"
#include "DisplayProcess.h"
#include "EventLoop.h"
#include "FreePort.h"
#include "VirtualBusProbe.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

// The ports this process listens on and connects to, as its sockets do (the test's own included).
std::mutex g_socketsMutex;
QList<int> g_listened;
QList<int> g_connected;

namespace {

int inetPort(const sockaddr *address)
{
    return address && address->sa_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port) : -1;
}

} // namespace

extern "C" int listen(int fd, int backlog) __THROW
{
    using Listen = int (*)(int, int);
    static const auto real = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "listen"));
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
        const std::lock_guard<std::mutex> lock(g_socketsMutex);
        g_listened.append(inetPort(reinterpret_cast<const sockaddr *>(&address)));
    }
    return real(fd, backlog);
}

extern "C" int connect(int fd, const sockaddr *address, socklen_t size)
{
    using Connect = int (*)(int, const sockaddr *, socklen_t);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    {
        const std::lock_guard<std::mutex> lock(g_socketsMutex);
        g_connected.append(inetPort(address));
    }
    return real(fd, address, size);
}

namespace {

// Whether something takes connections on the port, waiting for it as long as a busy machine may take.
bool takesConnections(int port)
{
    return waitUntil([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(100);
    }, 60000);
}

// Something other than a bus's hub on a port, in a process of its own as a foreign server is: a web
// server (whatever a client sends, a page comes back), a server that never says anything, or one
// that sends everything back to its sender.
class NotAHub
{
public:
    enum class Kind { WebPage, Silent, Echo };

    NotAHub(Kind kind, int port)
    {
        static const char *const script = R"(
import socket, sys, threading
kind, port = sys.argv[1], int(sys.argv[2])
page = (b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<!DOCTYPE html>\n<html><head><title>Directory '
        b'listing for /</title></head>\n<body>\n<h1>Directory listing</h1>\n'
        b'<ul><li><a href="can0:1#2#3">can0:1#2#3</a></li></ul>\n</body></html>\n')
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(64)
def serve(client):
    try:
        while True:
            data = client.recv(4096)
            if not data:
                break
            if kind == 'echo':
                client.sendall(data)
            elif kind == 'web':
                client.sendall(page)
                break
    except OSError:
        pass
    client.close()
while True:
    client, _ = server.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
)";
        const char *name = kind == Kind::WebPage ? "web" : kind == Kind::Echo ? "echo" : "silent";
        m_process.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script),
                                                    QString::fromLatin1(name), QString::number(port)});
    }
    ~NotAHub() { stopChild(m_process); }

private:
    QProcess m_process;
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
                         QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), QStringLiteral("--host"), QStringLiteral("--record"),
                         m_dir.filePath(QStringLiteral("bus.log")), QStringLiteral("--linger"),
                         QStringLiteral("600000")});
    }
    ~Hub() { stopChild(m_process); }

    bool listening() { return takesConnections(m_port); }

private:
    const int m_port;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Asked for every connection whose peer is not this machine's loopback, and for every bind.
class RecordingProxyFactory : public QNetworkProxyFactory
{
public:
    std::atomic<int> asked{0};
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        ++asked;
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
};

// A connection to the port ended by its listening end, which closed first: that end stays bound
// to the port while it winds down (TIME_WAIT), long after the listener is gone.
bool leaveConnectionsWindingDown(int port)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, quint16(port)))
        return false;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!client.waitForConnected(60000) || !waitUntil([&] { return server.hasPendingConnections(); }, 60000))
        return false;
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    server.close();
    accepted->disconnectFromHost();
    if (accepted->state() != QAbstractSocket::UnconnectedState && !accepted->waitForDisconnected(60000))
        return false;
    if (client.state() != QAbstractSocket::UnconnectedState && !client.waitForDisconnected(60000))
        return false;
    // Still bound: a plain bind there is refused.
    QTcpSocket plain;
    return !plain.bind(QHostAddress::LocalHost, quint16(port), QAbstractSocket::DontShareAddress);
}

// The probe on a thread of its own, while this thread's event loop serves the holders it hosts.
VirtualBusProbe::Holder probeOnAThread(const QString &plugin, int port, int timeoutMs)
{
    std::atomic<bool> done{false};
    VirtualBusProbe::Holder holder = VirtualBusProbe::Holder::Other;
    std::thread probe([&] {
        holder = VirtualBusProbe::holder(plugin, QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), timeoutMs);
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 120000)) << "the probe did not return in 120 s";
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
        const int other = freePort();
        NotAHub server(h.kind, other);
        ASSERT_TRUE(takesConnections(other)) << h.name;
        EXPECT_EQ(probeOnAThread(QStringLiteral("virtualcan"), other, 1000), Holder::Other) << h.name;
    }

    // The end of an outgoing connection holds the port: nothing answers there, and the plugin is
    // left to say it cannot join.
    QTcpSocket end;
    ASSERT_TRUE(end.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    EXPECT_EQ(probeOnAThread(QStringLiteral("virtualcan"), end.localPort(), 1000), Holder::Nothing);

    // The plugin's hub of this very process, on this very thread, which cannot pass a probe frame on
    // while the probe waits for it.
    const int own = freePort();
    const QString interface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(own);
    std::unique_ptr<QCanBusDevice> device(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interface));
    ASSERT_TRUE(device && device->connectDevice());
    ASSERT_TRUE(waitUntil([&] { return device->state() == QCanBusDevice::ConnectedState; }, 60000));
    EXPECT_EQ(VirtualBusProbe::holder(QStringLiteral("virtualcan"), interface, 1000), Holder::Hub);
}

// Telling that nothing holds a port takes no connection there and asks no proxy: whoever looked
// at the port meanwhile (a display or a tool starting on the same bus) would find a hub there that
// is not, and the system's proxy settings are looked up on a thread of their own, tens of
// milliseconds of a starting display. The connections of a bus that just ended, still winding down
// there, leave the port as free as it is to the plugin's hub.
TEST(VirtualBusProbe, FindsAFreePortFreeWithoutTouchingIt)
{
    RecordingProxyFactory *proxies = new RecordingProxyFactory;
    QNetworkProxyFactory::setApplicationProxyFactory(proxies);
    const struct
    {
        const char *name;
        bool windingDown;
    } ports[] = {{"a port never used", false}, {"a port whose connections are winding down", true}};
    for (const auto &p : ports) {
        const int port = freePort();
        if (p.windingDown)
            ASSERT_TRUE(leaveConnectionsWindingDown(port)) << p.name;
        {
            const std::lock_guard<std::mutex> lock(g_socketsMutex);
            g_listened.clear();
            g_connected.clear();
        }
        proxies->asked = 0;
        const QString interface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port);
        EXPECT_EQ(VirtualBusProbe::holder(QStringLiteral("virtualcan"), interface, 1000), VirtualBusProbe::Holder::Nothing)
            << p.name;
        const std::lock_guard<std::mutex> lock(g_socketsMutex);
        EXPECT_FALSE(g_listened.contains(port)) << p.name << ": the check listened on the free port " << port;
        EXPECT_FALSE(g_connected.contains(port)) << p.name << ": the check connected to the free port " << port;
        EXPECT_EQ(proxies->asked.load(), 0) << p.name << ": the check asked for a proxy";
    }
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

TEST(DisplayOnABusPort, AWebServerThereIsRefusedAndABusThereLaterJoined)
{
    DisplayProcess display;
    auto web = std::make_unique<NotAHub>(NotAHub::Kind::WebPage, display.canPort);
    ASSERT_TRUE(takesConnections(display.canPort));
    ASSERT_TRUE(display.start()) << display.output().toStdString();

    EXPECT_TRUE(
        waitUntil([&] { return display.output().contains("CANBus: Cannot join the virtual bus"); }, 60000))
        << display.output().toStdString();
    EXPECT_EQ(display.curl("/?version=1").body, "1.21");
    ASSERT_TRUE(display.running()) << display.output().toStdString();

    // The web server goes and a bus takes its port: the display joins at its next attempt.
    web.reset();
    Hub hub(display.canPort);
    EXPECT_TRUE(waitUntil([&] { return display.output().contains("CANBus: Connected to CAN interface"); }, 60000))
        << display.output().toStdString();
    // Frames on the bus reach it.
    ASSERT_TRUE(display.playFrames(candumpLines("tools/demo/demo.log").mid(0, 9)));
    EXPECT_TRUE(waitUntil([&] { return !display.curl("/?fieldid=79").body.contains("OFF"); }, 60000))
        << display.curl("/?fieldid=79").body.constData();
    EXPECT_TRUE(display.running());
}

} // namespace
