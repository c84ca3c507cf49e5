/*
 * Settles on the GUI thread whether a request to quit counts: a call from another thread is queued
 * there, and an accepted one runs the installed handler or QCoreApplication::quit().
 */
#include "QuitRequest.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>

namespace QuitRequest {
namespace {

QMutex g_mutex;
std::function<void()> g_handler;

void run()
{
    std::function<void()> handler;
    {
        QMutexLocker lock(&g_mutex);
        // Copied out so that the handler runs without the mutex and may call setHandler() itself.
        handler = g_handler;
    }
    if (handler)
        handler();
    else
        QCoreApplication::quit();
}

} // namespace

bool request()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() != app->thread()) {
        // The loop level can only be read on the GUI thread itself.
        QMetaObject::invokeMethod(app, [] { request(); }, Qt::QueuedConnection);
        return true;
    }
    if (app->thread()->loopLevel() == 0)
        return false;
    run();
    return true;
}

void setHandler(std::function<void()> handler)
{
    QMutexLocker lock(&g_mutex);
    g_handler = std::move(handler);
}

} // namespace QuitRequest
