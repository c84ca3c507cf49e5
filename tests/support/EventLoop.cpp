#include "EventLoop.h"

#include <QEventLoop>
#include <QTimer>

void runInEventLoop(const std::function<void()> &fn)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        fn();
        loop.quit();
    });
    loop.exec();
}

bool waitUntil(const std::function<bool()> &pred, int ms)
{
    if (pred())
        return true;
    bool held = false;
    QEventLoop loop;
    QTimer poll;
    poll.setSingleShot(true);
    // Polled again only once the last poll is over: a condition that itself waits (for a child's
    // answer, say) runs an event loop in which the poll would come again and take its answer.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) {
            held = true;
            loop.quit();
        } else {
            poll.start();
        }
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(10);
    loop.exec();
    return held || pred();
}
