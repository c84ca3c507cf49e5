#include "QuitSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace QuitSignals {
namespace {

constexpr int cSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may run in any thread at any moment: all it does is write the signal's number here
// and hand the stop signals back to the system.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_caught[NSIG] = {};

void onSignal(int number)
{
    const int savedErrno = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    // The orderly end has been asked for; should it hang (a write the microcontroller holds up), the
    // next SIGTERM or Ctrl-C ends the process at once.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int stop : {SIGTERM, SIGINT}) {
        if (g_caught[stop])
            ::sigaction(stop, &fallback, nullptr);
    }
    errno = savedErrno;
}

const char *signalName(int number)
{
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

} // namespace

void install()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : cSignals)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    sigset_t caught;
    sigemptyset(&caught);
    for (const int number : cSignals) {
        struct sigaction inherited {};
        // One ignored at exec (nohup's SIGHUP) was meant to be.
        if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        g_caught[number] = 1;
        ::sigaction(number, &action, nullptr);
        sigaddset(&caught, number);
    }
    // One blocked at exec would never arrive; one already pending arrives now and is handled.
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

void deliverTo(QCoreApplication *app)
{
    if (g_pipe[0] < 0 || !app)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        char bytes[16];
        const ssize_t count = ::read(g_pipe[0], bytes, sizeof bytes);
        if (count <= 0)
            return;
        // One quit is enough; later signals find the loop ending.
        notifier->setEnabled(false);
        qInfo().noquote() << "Quitting on" << signalName(bytes[0]);
        QCoreApplication::quit();
    });
}

} // namespace QuitSignals
