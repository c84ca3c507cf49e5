#include "ScreenLoss.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickWindow>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

#if defined(VYR_SCREEN_LOSS_X11)
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#endif

namespace ScreenLoss {
namespace {

std::function<void()> g_end;
QtMessageHandler g_previousHandler = nullptr;
// The connection is gone; the end has begun.
std::atomic<bool> g_lost{false};
std::atomic<bool> g_ending{false};
std::atomic<bool> g_handedOver{false};
bool g_exitTaken = false;
std::once_flag g_endOnce;
// How long the GUI thread has to take the end over before the watch takes it: the GUI thread may
// wait for good for a render thread that has stopped. Tests shorten it with VYR_SCREEN_HANDOVER_MS.
int handOverMs()
{
    const int ms = qEnvironmentVariableIntValue("VYR_SCREEN_HANDOVER_MS");
    return ms > 0 ? ms : 2000;
}

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// The orderly end, the line, and the process's end. Nothing of Qt's own end runs after it: the
// render thread has stopped, maybe inside the X library.
[[noreturn]] void endInOrder()
{
    std::call_once(g_endOnce, [] {
        g_lost = true;
        g_ending = true;
        const QByteArray display = qgetenv("DISPLAY");
        std::fprintf(stderr,
                     "vyr: the X server of its screen (DISPLAY=%s) went away: the display has ended in order, its "
                     "settings saved; start that X server and the display again\n",
                     display.constData());
        std::fflush(stderr);
        qWarning("Screen: the X server of DISPLAY=%s went away; ending in order", display.constData());
        if (g_end)
            g_end();
    });
    std::fflush(nullptr);
    ::_exit(1);
}

// Hands the end to the GUI thread's event loop, once.
void handOver()
{
    g_lost = true;
    if (QCoreApplication *app = QCoreApplication::instance(); app && !g_handedOver.exchange(true))
        QMetaObject::invokeMethod(app, [] { endInOrder(); }, Qt::QueuedConnection);
}

// A thread that draws (the render thread, Mesa's) stops here for good once the connection is
// gone: drawing on over a lost connection, Mesa corrupted the heap under the end's saves.
[[noreturn]] void holdForGood()
{
    for (;;)
        ::pause();
}

#if defined(VYR_SCREEN_LOSS_X11)

xcb_connection_t *g_connection = nullptr;

bool connectionBroken()
{
    return g_connection && xcb_connection_has_error(g_connection) != 0;
}

void endOnExit()
{
    endInOrder();
}

// Qt warns, on the GUI thread, the moment before it calls exit() on a broken connection. The end
// cannot run inside a message handler (Qt sends every message of a handler's to stderr instead), so
// it is taken from exit() itself, first of all that exit() runs, and from the event loop should
// exit() not come. Any other message passes on as ever.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    if (!g_exitTaken && onGuiThread() && connectionBroken()) {
        g_exitTaken = true;
        std::atexit(endOnExit);
        handOver();
    }
}

// Said by the X library itself otherwise ("XIO: fatal IO error"); the line above says it once.
int ioErrorHandler(Display *)
{
    return 0;
}

// Called instead of exit() by the X library, on whichever thread noticed: the GUI thread ends at
// once, another stops for good (the watch sees that the end is taken).
void ioErrorExit(Display *, void *)
{
    if (onGuiThread())
        endInOrder();
    handOver();
    holdForGood();
}

// The watch: wakes as the X server closes the connection, before the render thread can draw on,
// and hands the end to the GUI thread; a GUI thread that does not take it in time waits for good
// for the stopped render thread, and the watch ends the display in order itself.
void watch(int fd)
{
    pollfd polled{fd, POLLRDHUP, 0};
    while (::poll(&polled, 1, -1) < 0 && errno == EINTR) {
    }
    if (!(polled.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return;
    handOver();
    const int bound = handOverMs();
    for (int waited = 0; waited < bound && !g_ending; waited += 10)
        ::usleep(10 * 1000);
    if (!g_ending)
        endInOrder();
}

#endif

} // namespace

void arm(QGuiApplication &app, std::function<void()> end)
{
#if defined(VYR_SCREEN_LOSS_X11)
    auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    g_end = std::move(end);
    g_connection = x11->connection();
    g_previousHandler = qInstallMessageHandler(messageHandler);
    XSetIOErrorHandler(ioErrorHandler);
    if (Display *display = x11->display())
        XSetIOErrorExitHandler(display, ioErrorExit, nullptr);
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            QObject::connect(
                quick, &QQuickWindow::beforeFrameBegin, quick,
                [] {
                    if (g_lost)
                        holdForGood();
                },
                Qt::DirectConnection);
    }
    std::thread(watch, xcb_get_file_descriptor(g_connection)).detach();
#else
    Q_UNUSED(app)
    Q_UNUSED(end)
#endif
}

} // namespace ScreenLoss
