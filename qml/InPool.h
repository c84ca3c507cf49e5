#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <utility>

// Runs `work` on Qt's thread pool, then `done(owner, result)` on the GUI thread, unless the owner
// was destroyed meanwhile: folder listings and file reads must never hold the GUI thread.
template <typename Owner, typename Work, typename Done>
void runInPool(Owner *owner, Work work, Done done)
{
    const QPointer<Owner> self(owner);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, result = std::move(result)] {
                if (self)
                    done(self.data(), result);
            },
            Qt::QueuedConnection);
    });
}
