#pragma once

// Clients that hold the control server's places and open a new connection as soon as the server
// closes one, so they hold every place the server lets them hold. Two kinds: half-finished ones
// send a command's request line and a Host line but never end their headers; trickling ones send
// their request one byte per period, the first a period after they connect. Plain sockets on a
// thread of their own, so they keep at it while the caller's thread serves. Shared by the server
// test and the control server benchmark.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

class SlowClients
{
public:
    enum class Kind { HalfFinished, Trickling };

    SlowClients(quint16 port, int count, Kind kind = Kind::HalfFinished, int periodMs = 5000)
        : m_port(port)
        , m_count(count)
        , m_kind(kind)
        , m_period(periodMs)
        , m_request(kind == Kind::HalfFinished
                        ? "GET /?page=next HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
                        : "GET /?page=0 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n")
        , m_thread([this] { run(); })
    {
    }

    ~SlowClients()
    {
        m_stop = true;
        m_thread.join();
    }

    // Connections made so far (reopened ones included).
    long long opened() const { return m_opened; }
    // Half requests (or trickled bytes) sent so far, over all connections.
    long long sent() const { return m_sent; }
    // Connections the server closed, each reopened at once.
    long long closed() const { return m_closed; }

private:
    using Clock = std::chrono::steady_clock;

    struct Client
    {
        int fd = -1;
        bool connected = false;
        qsizetype next = 0; // bytes of the request sent
        Clock::time_point due{};
    };

    Client open()
    {
        Client client;
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client.fd < 0)
            return client;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            ::close(client.fd);
            client.fd = -1;
            return client;
        }
        ++m_opened;
        return client;
    }

    // Whether the connection is still there once what it can read is read.
    static bool drain(int fd)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Sends what is due on a connected client; false when the connection has gone.
    bool write(Client &client, Clock::time_point now)
    {
        if (m_kind == Kind::HalfFinished) {
            if (client.next > 0)
                return true;
            const ssize_t n = ::send(client.fd, m_request.constData(), size_t(m_request.size()), MSG_NOSIGNAL);
            client.next = m_request.size();
            m_sent += n == m_request.size() ? 1 : 0;
            return n == m_request.size();
        }
        if (now < client.due || client.next >= m_request.size())
            return true;
        if (::send(client.fd, m_request.constData() + client.next, 1, MSG_NOSIGNAL) != 1)
            return false;
        ++client.next;
        ++m_sent;
        client.due = now + std::chrono::milliseconds(m_period);
        return true;
    }

    void run()
    {
        std::vector<Client> clients(static_cast<size_t>(m_count));
        std::vector<pollfd> fds(static_cast<size_t>(m_count));
        for (Client &client : clients)
            client = open();
        while (!m_stop) {
            for (size_t i = 0; i < clients.size(); ++i) {
                if (clients[i].fd < 0)
                    clients[i] = open();
                fds[i] = pollfd{clients[i].fd, short(clients[i].connected ? POLLIN : POLLOUT), 0};
            }
            ::poll(fds.data(), fds.size(), 20);
            const Clock::time_point now = Clock::now();
            for (size_t i = 0; i < clients.size(); ++i) {
                const short events = fds[i].revents;
                Client &client = clients[i];
                if (client.fd < 0)
                    continue;
                bool gone = (events & (POLLERR | POLLHUP)) != 0;
                if (!gone && !client.connected && (events & POLLOUT)) {
                    client.connected = true;
                    client.due = now + std::chrono::milliseconds(m_period);
                }
                if (!gone && (events & POLLIN))
                    gone = !drain(client.fd);
                if (!gone && client.connected)
                    gone = !write(client, now);
                if (gone) {
                    ::close(client.fd);
                    client = open();
                    ++m_closed;
                }
            }
        }
        for (const Client &client : clients) {
            if (client.fd >= 0)
                ::close(client.fd);
        }
    }

    const quint16 m_port;
    const int m_count;
    const Kind m_kind;
    const int m_period;
    const QByteArray m_request;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_opened{0};
    std::atomic<long long> m_sent{0};
    std::atomic<long long> m_closed{0};
    std::thread m_thread;
};
