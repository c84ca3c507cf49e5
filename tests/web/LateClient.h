#pragma once

// A well-behaved client on a plain socket, for a thread of its own: it connects, sends its request
// in pieces, each some time after the one before (as a client on a busy machine does, or one that
// writes its headers in two parts), and reads the reply until the server closes. Shared by the
// server test and the control server benchmark.

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace LateClient {

struct Piece
{
    int afterMs = 0; // after the connection is made, or after the piece before
    QByteArray bytes;
};

enum class Outcome { Answered, ClosedUnanswered, Reset, TimedOut };

struct Result
{
    Outcome outcome = Outcome::TimedOut;
    QByteArray received;
};

inline Result ask(quint16 port, const QList<Piece> &pieces, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto waitFor = [&](short events) {
        pollfd p{fd, events, 0};
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            const int n = ::poll(&p, 1, int(left.count()));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    };
    Result result;
    int error = 0;
    socklen_t length = sizeof error;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 || errno == EINPROGRESS;
    ok = ok && waitFor(POLLOUT) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    for (const Piece &piece : pieces) {
        if (!ok)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(piece.afterMs));
        ok = ::send(fd, piece.bytes.constData(), size_t(piece.bytes.size()), MSG_NOSIGNAL) == piece.bytes.size();
    }
    // Refused, or closed before the request was out; else the time ran out.
    if (!ok && std::chrono::steady_clock::now() < deadline)
        result.outcome = Outcome::Reset;
    while (ok && waitFor(POLLIN)) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            result.received.append(buffer, n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        result.outcome = n < 0                      ? Outcome::Reset
                         : result.received.isEmpty() ? Outcome::ClosedUnanswered
                                                     : Outcome::Answered;
        break;
    }
    ::close(fd);
    return result;
}

} // namespace LateClient
