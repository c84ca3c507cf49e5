#pragma once

// The GUI thread's longest blocked stretch, seen from outside: the display's control server answers
// from its GUI thread, so the longest time a readout waits for its answer is the longest stretch
// the GUI thread could not take it.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Asks `?fieldid=uptime` on loopback in a thread of its own, one request after another, and keeps
// the longest time to the whole answer. Plain sockets: nothing here waits on this process's event
// loop, which hosts the bus.
class ReadoutProbe
{
public:
    ~ReadoutProbe() { stop(); }

    void start(int port)
    {
        stop();
        m_running = true;
        m_longestMs = 0;
        m_answered = 0;
        m_thread = std::thread([this, port] {
            while (m_running) {
                const auto begin = std::chrono::steady_clock::now();
                const bool answered = ask(port);
                const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - begin)
                                      .count();
                if (answered)
                    ++m_answered;
                qint64 longest = m_longestMs;
                while (ms > longest && !m_longestMs.compare_exchange_weak(longest, ms)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 longestMs() const { return m_longestMs; }
    int answered() const { return m_answered; }

private:
    // One request; true when the answer came whole (the server closes after it).
    static bool ask(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool whole = false;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            static const char request[] = "GET /?fieldid=uptime HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1)) {
                char buffer[4096];
                ssize_t n = 0;
                qint64 total = 0;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    total += n;
                whole = n == 0 && total > 0;
            }
        }
        ::close(fd);
        return whole;
    }

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_longestMs{0};
    std::atomic<int> m_answered{0};
};

