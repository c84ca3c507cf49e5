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
