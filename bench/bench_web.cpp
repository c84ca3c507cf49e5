// Control server benchmark: readout requests through the real server over loopback. A client
// thread asks one request per connection, as a browser page polling the display does; the GUI
// thread runs the server. Prints requests per second and the GUI thread's processor time per
// request, against the targets (0.5 ms per field request, 2 ms per full graph).
// Then a well-behaved client beside clients that hold half-finished requests and reopen them as
// they are closed: how many of its requests are answered and how long they take (target: all,
// median under 50 ms).
//
//     bench_web [--held N] [--requests N]     (500 held, 200 requests by default)
#include "BenchBoard.h"
#include "HalfFinishedClients.h"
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
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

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

// One request within `timeoutMs` on a connection of its own: what came back before the server
// closed, or an empty text on a reset or when the time ran out.
QByteArray askWithin(quint16 port, const QByteArray &request, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto waitFor = [&](short events) {
        pollfd p{fd, events, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            const int n = poll(&p, 1, int(left.count()));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    };
    QByteArray received;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 || errno == EINPROGRESS;
    int error = 0;
    socklen_t length = sizeof error;
    ok = ok && waitFor(POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    ok = ok && send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    while (ok && waitFor(POLLIN)) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            close(fd);
            return received;
        }
        if (n < 0 && errno != EAGAIN)
            break;
        if (n > 0)
            received.append(buffer, n);
    }
    close(fd);
    return {};
}

struct Beside
{
    int answered = 0;
    double medianMs = 0;
    double worstMs = 0;
    long long halfRequests = 0;
};

// A well-behaved client's requests, a readout and a command by turns, while `held` clients hold
// half-finished requests; the GUI thread serves.
Beside besideHalfFinished(quint16 port, int held, int requests)
{
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const struct
    {
        QByteArray request;
        QByteArray reply;
    } asks[] = {
        {"GET /?version=1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 200 OK\n\n1.21"},
        {"GET /?page=next HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.0 200 OK\n\nNext page"},
    };
    Beside result;
    std::vector<double> times;
    QEventLoop loop;
    HalfFinishedClients halfFinished(port, held);
    std::thread client([&] {
        // Until every half-finished client has had its first go.
        while (halfFinished.sent() < held)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < requests; ++i) {
            const auto &ask = asks[i % 2];
            QElapsedTimer timer;
            timer.start();
            const bool answered = askWithin(port, ask.request, 30000) == ask.reply;
            times.push_back(timer.nsecsElapsed() / 1e6);
            result.answered += answered ? 1 : 0;
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    result.halfRequests = halfFinished.sent();
    std::sort(times.begin(), times.end());
    result.medianMs = times.empty() ? 0 : times[times.size() / 2];
    result.worstMs = times.empty() ? 0 : times.back();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int held = 500;
    int requests = 200;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--held"))
            held = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--requests"))
            requests = arguments[i + 1].toInt();
    }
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

    const Beside b = besideHalfFinished(port, held, requests);
    const bool served = b.answered == requests && b.medianMs < 50;
    met = met && served;
    printf("beside %d held half-finished requests (%lld sent): %d of %d answered, median %.1f ms, worst %.1f ms "
           "(target all, median under 50 ms) %s\n",
           held, b.halfRequests, b.answered, requests, b.medianMs, b.worstMs, served ? "met" : "MISSED");
    return met ? 0 : 2;
}
