#pragma once

// Clients that each send a command's request line and a Host line but never end their headers,
// and open a new connection as soon as the server closes one: they hold every place the server
// lets them hold. Plain sockets on a thread of their own, so they keep at it while the caller's
// thread serves. Shared by the server test and the control server benchmark.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

class HalfFinishedClients
{
public:
    HalfFinishedClients(quint16 port, int count)
        : m_port(port)
        , m_count(count)
        , m_request("GET /?page=next HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n")
        , m_thread([this] { run(); })
    {
    }

    ~HalfFinishedClients()
    {
        m_stop = true;
        m_thread.join();
    }

    // Half requests sent so far, over all connections (reopened ones included).
    long long sent() const { return m_sent; }
    // Connections the server closed, each reopened at once.
    long long closed() const { return m_closed; }

private:
    struct Client
    {
        int fd = -1;
        bool sent = false;
    };

    int open() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Whether the connection is still there once what it can read is read.
    bool drain(int fd) const
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    void run()
    {
        std::vector<Client> clients(static_cast<size_t>(m_count));
        std::vector<pollfd> fds(static_cast<size_t>(m_count));
        for (Client &client : clients)
            client.fd = open();
        while (!m_stop) {
            for (size_t i = 0; i < clients.size(); ++i) {
                if (clients[i].fd < 0)
                    clients[i] = Client{open(), false};
                fds[i] = pollfd{clients[i].fd, short(clients[i].sent ? POLLIN : POLLOUT), 0};
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < clients.size(); ++i) {
                const short events = fds[i].revents;
                Client &client = clients[i];
                if (events == 0 || client.fd < 0)
                    continue;
                bool gone = false;
                if (!client.sent && (events & POLLOUT) && !(events & (POLLERR | POLLHUP))) {
                    gone = ::send(client.fd, m_request.constData(), size_t(m_request.size()), MSG_NOSIGNAL) != m_request.size();
                    client.sent = !gone;
                    m_sent += client.sent ? 1 : 0;
                } else {
                    gone = (events & (POLLERR | POLLHUP)) || !drain(client.fd);
                }
                if (gone) {
                    ::close(client.fd);
                    client = Client{open(), false};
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
    const QByteArray m_request;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_sent{0};
    std::atomic<long long> m_closed{0};
    std::thread m_thread;
};
