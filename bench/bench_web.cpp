// Control server benchmark: readout requests through the real server over loopback. A client
// thread asks one request per connection, as a browser page polling the display does; the GUI
// thread runs the server. Prints requests per second and the GUI thread's processor time per
// request, against the targets (0.5 ms per field request, 2 ms per full graph).
#include "BenchBoard.h"
#include "DataStore.h"
#include "GraphDataStore.h"
#include "WebRequestHandler.h"
#include "WebSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// One request on a connection of its own; the reply's length, -1 on failure.
qsizetype ask(quint16 port, const QByteArray &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qsizetype received = -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && send(fd, request.constData(), size_t(request.size()), 0) == request.size()) {
        received = 0;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            received += n;
    }
    close(fd);
    return received;
}

struct Result
{
    double perSecond = 0;
    double guiMsPerRequest = 0;
    qsizetype replyBytes = 0;
};

// Runs `count` requests from a client thread while this (the GUI) thread serves them.
Result run(quint16 port, const QByteArray &query, int count)
{
    const QByteArray request = "GET /?" + query + " HTTP/1.1\r\nHost: display\r\n\r\n";
    QEventLoop loop;
    std::atomic<qsizetype> bytes{0};
    const double cpuBefore = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    std::thread client([&] {
        for (int i = 0; i < count; ++i)
            bytes = ask(port, request);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    Result r;
    r.perSecond = count * 1000.0 / double(qMax<qint64>(wall.elapsed(), 1));
    r.guiMsPerRequest = (threadCpuMs() - cpuBefore) / count;
    r.replyBytes = bytes;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BenchBoard board;

    DataStore store;
    GraphDataStore graphs(&store, nullptr);
    // A full five-minute history of channel 5, which its own timer leaves alone while we measure.
    graphs.setTimerInterval(GraphPeriod::FIVE_MIN, std::numeric_limits<int>::max());
    for (int i = 0; i < 800; ++i) {
        Backend::CellData data;
        data.channel = 5;
        data.dataVal = 10 + (i % 37) * 0.123456;
        data.dataString = QString::number(data.dataVal);
        graphs.handleData(data);
        graphs.handleTimer(GraphPeriod::FIVE_MIN);
    }
    WebRequestHandler handler(&store, nullptr, &graphs, nullptr);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    WebSocket server(&handler, port);
    if (!server.Start()) {
        fprintf(stderr, "bench_web: cannot listen on port %u\n", port);
        return 1;
    }

    QByteArray fields = "fieldid=";
    QByteArray json = "fieldjson={";
    for (int channel = 1; channel <= 20; ++channel) {
        fields += QByteArray::number(channel) + (channel < 20 ? "," : "");
        json += "\"" + QByteArray::number(channel) + "\":{\"id\":" + QByteArray::number(channel) + "}" + (channel < 20 ? "," : "}");
    }
    const struct
    {
        const char *name;
        QByteArray query;
        double targetMs;
    } cases[] = {
        {"fieldid, 20 channels", fields, 0.5},
        {"fieldjson, 20 channels", json, 0.5},
        {"graph, 800 samples", "graph=5min&channel=5", 2.0},
    };
    constexpr int kRequests = 2000;
    bool met = true;
    for (const auto &c : cases) {
        for (int channel = 1; channel <= 20; ++channel)
            store.SetChannelData(channel, channel * 1.5, QString::number(channel * 1.5, 'f', 1));
        run(port, c.query, 100); // warm-up
        const Result r = run(port, c.query, kRequests);
        const bool ok = r.guiMsPerRequest <= c.targetMs;
        met = met && ok;
        printf("%-24s %8.0f requests/s   GUI thread %.3f ms per request (target %.1f ms) %s   reply %lld bytes\n", c.name,
               r.perSecond, r.guiMsPerRequest, c.targetMs, ok ? "met" : "MISSED", static_cast<long long>(r.replyBytes));
    }
    return met ? 0 : 2;
}
