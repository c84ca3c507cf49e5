#include "ScreenLoss.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <unistd.h>

#if defined(VYR_SCREEN_LOSS_X11)
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#endif

namespace ScreenLoss {
namespace {

// The longest the orderly end may take (a save waits a few seconds for a lock, at most).
constexpr int cEndBoundMs = 30000;
std::function<void()> g_end;
QtMessageHandler g_previousHandler = nullptr;
std::atomic<bool> g_ending{false};
std::once_flag g_endOnce;

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// On the GUI thread: the orderly end, the line, and the process's end. Nothing of Qt's own end
// runs after it: the render thread may be stopped inside the X library for good.
[[noreturn]] void endInOrder()
{
    std::call_once(g_endOnce, [] {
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

#if defined(VYR_SCREEN_LOSS_X11)

xcb_connection_t *g_connection = nullptr;

bool connectionBroken()
{
    return g_connection && xcb_connection_has_error(g_connection) != 0;
}

// Qt warns, on the GUI thread, the moment before it calls exit() on a broken connection: the end
// is taken from there. Any other message passes on as ever.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    if (!g_ending && onGuiThread() && connectionBroken())
        endInOrder();
}

// Said by the X library itself otherwise ("XIO: fatal IO error"); the line above says it once.
int ioErrorHandler(Display *)
{
    return 0;
}

// Called instead of exit() by the X library, on whichever thread noticed. The render thread stops
// here and hands the end to the GUI thread; the GUI thread ends at once. A GUI thread that never
// takes it (held for good by the stopped render thread) is cut short after the end's own bound.
void ioErrorExit(Display *, void *)
{
    if (onGuiThread())
        endInOrder();
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { endInOrder(); }, Qt::QueuedConnection);
    for (int waited = 0; waited < cEndBoundMs; waited += 100)
        ::usleep(100 * 1000);
    if (!g_ending) {
        std::fprintf(stderr, "vyr: the X server of its screen (DISPLAY=%s) went away, and the display could not end in "
                             "order; start that X server and the display again\n",
                     qgetenv("DISPLAY").constData());
        ::_exit(1);
    }
    for (;;)
        ::pause();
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
#else
    Q_UNUSED(app)
    Q_UNUSED(end)
#endif
}

} // namespace ScreenLoss
