#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>

// The menus redraw from the device database, which holds every change: a burst of changes made on
// the CAN thread asks for one redraw, and the first change after the GUI thread has taken that
// request up asks again. On the owner's own thread every request goes out.
class RedrawRequest
{
public:
    template <typename Emit>
    void request(QObject *owner, Emit emitRedraw)
    {
        if (QThread::currentThread() == owner->thread()) {
            emitRedraw();
            return;
        }
        if (m_pending.exchange(true))
            return;
        // Queued ahead of the redraw itself, so a change made while it runs asks again.
        QMetaObject::invokeMethod(owner, [this] { m_pending = false; }, Qt::QueuedConnection);
        emitRedraw();
    }

private:
    std::atomic<bool> m_pending{false};
};
