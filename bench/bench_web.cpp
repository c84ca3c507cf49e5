// Control server benchmark: readout requests through the real server over loopback. A client
// thread asks one request per connection, as a browser page polling the display does; the GUI
// thread runs the server. Prints requests per second and the GUI thread's processor time per
// request, against the targets (0.5 ms per field request, 2 ms per full graph).
// Then well-behaved clients beside slow ones that reopen their connections as they are closed:
// first beside clients holding half-finished requests, then beside clients trickling a byte every
// 5 s, with the good clients sending their requests up to 20 ms (--send-after) after connecting
// as busy ones do.
// How many of their requests are answered, closed unanswered, reset or timed out, and how long
// they take (target: every one answered, median under 50 ms beside the half-finished ones).
//
//     bench_web [--held N] [--requests N] [--trickling N] [--good N] [--send-after MS] [--slow-only]
//     (500 held with 200 requests, 2,000 trickling with 1,000 good requests by default)
#include "BenchBoard.h"
#include "LateClient.h"
#include "SlowClients.h"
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
#include <mutex>
#include <random>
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

struct Beside
{
    int answered = 0;
    int wrong = 0;
    int closedUnanswered = 0;
    int reset = 0;
    int timedOut = 0;
    double medianMs = 0;
    double worstMs = 0;
    long long slowSent = 0;
    long long slowOpened = 0;
};

// Well-behaved clients' requests, readouts and commands by turns from `clients` threads at once,
// each sent up to `sendAfterMs` (at random) after its connection is made, while `held` slow
// clients of `kind` hold what they can; the GUI thread serves.
Beside besideSlowClients(quint16 port, SlowClients::Kind kind, int held, int requests, int clients, int sendAfterMs)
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
    std::mutex lock;
    std::atomic<int> next{0};
    std::atomic<int> running{clients};
    QEventLoop loop;
    SlowClients slow(port, held, kind);
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(unsigned(t) + 1);
            // Until every slow client has had its first go.
            while (slow.opened() < held)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (int i = next++; i < requests; i = next++) {
                const auto &ask = asks[i % 2];
                QElapsedTimer timer;
                timer.start();
                const int after = sendAfterMs > 0 ? int(random() % unsigned(sendAfterMs + 1)) : 0;
                const LateClient::Result asked = LateClient::ask(port, {{after, ask.request}}, 30000);
                using LateClient::Outcome;
                const Outcome outcome = asked.outcome;
                const std::lock_guard<std::mutex> guard(lock);
                times.push_back(timer.nsecsElapsed() / 1e6);
                result.answered += outcome == Outcome::Answered && asked.received == ask.reply ? 1 : 0;
                result.wrong += outcome == Outcome::Answered && asked.received != ask.reply ? 1 : 0;
                result.closedUnanswered += outcome == Outcome::ClosedUnanswered ? 1 : 0;
                result.reset += outcome == Outcome::Reset ? 1 : 0;
                result.timedOut += outcome == Outcome::TimedOut ? 1 : 0;
            }
            if (--running == 0)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    }
    loop.exec();
    for (std::thread &thread : threads)
        thread.join();
    result.slowSent = slow.sent();
    result.slowOpened = slow.opened();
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
    int trickling = 2000;
    int good = 1000;
    int sendAfter = 20;
    bool slowOnly = false;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (arguments[i] == QLatin1String("--slow-only"))
            slowOnly = true;
        else if (arguments[i] == QLatin1String("--held"))
            held = value.toInt(), ++i;
        else if (arguments[i] == QLatin1String("--requests"))
            requests = value.toInt(), ++i;
        else if (arguments[i] == QLatin1String("--trickling"))
            trickling = value.toInt(), ++i;
        else if (arguments[i] == QLatin1String("--good"))
            good = value.toInt(), ++i;
        else if (arguments[i] == QLatin1String("--send-after"))
            sendAfter = value.toInt(), ++i;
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
        json += "\"" + QByteArray::number(channel) + "\":{\"id\":" + QByteArray::number(channel) + "}"
            + (channel < 20 ? "," : "}");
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
        if (slowOnly)
            break;
        for (int channel = 1; channel <= 20; ++channel)
            store.SetChannelData(channel, channel * 1.5, QString::number(channel * 1.5, 'f', 1));
        run(port, c.query, 100); // warm-up
        const Result r = run(port, c.query, kRequests);
        const bool ok = r.guiMsPerRequest <= c.targetMs;
        met = met && ok;
        printf("%-24s %8.0f requests/s   GUI thread %.3f ms per request (target %.1f ms) %s   reply %lld bytes\n",
               c.name, r.perSecond, r.guiMsPerRequest, c.targetMs, ok ? "met" : "MISSED",
               static_cast<long long>(r.replyBytes));
    }

    const auto report = [&](const char *what, int count, int asked, const Beside &b, bool fast) {
        const bool served = b.answered == asked && (!fast || b.medianMs < 50);
        met = met && served;
        printf("beside %d %s (%lld connections, %lld sent): %d of %d answered, %d wrongly, %d closed unanswered, "
               "%d reset, %d timed out, median %.1f ms, worst %.1f ms (target all%s) %s\n",
               count, what, b.slowOpened, b.slowSent, b.answered, asked, b.wrong, b.closedUnanswered, b.reset,
               b.timedOut,
               b.medianMs, b.worstMs, fast ? ", median under 50 ms" : "", served ? "met" : "MISSED");
        fflush(stdout);
    };
    if (held > 0)
        report("held half-finished requests", held, requests,
               besideSlowClients(port, SlowClients::Kind::HalfFinished, held, requests, 1, 0), true);
    if (trickling > 0)
        report("trickling clients", trickling, good,
               besideSlowClients(port, SlowClients::Kind::Trickling, trickling, good, 4, sendAfter), false);
    return met ? 0 : 2;
}
