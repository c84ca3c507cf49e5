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
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(10);
    loop.exec();
    return pred();
}
