/*
 * Passes callbacks from other threads to the receiver's thread, keeping the latest of each kind
 * and spacing deliveries by an interval. raise stores a callback and posts schedule, which works
 * out the remaining wait, and deliver empties the store and runs what was in it. They share one
 * State, guarded by its mutex and kept alive by the posted lambdas even after the EventHandOver is
 * gone.
 */
#include "EventHandOver.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

qint64 nowMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

} // namespace

struct EventHandOver::State
{
    struct Waiting
    {
        quint64 order = 0;
        std::function<void()> deliver;
    };

    mutable QMutex mutex;
    QPointer<QObject> receiver;
    int intervalMs = cIntervalMs;
    QHash<quint64, Waiting> waiting;
    quint64 raised = 0;
    // A hand-over is posted to the receiver's thread, or its timer runs there.
    bool scheduled = false;
    bool closed = false;
    // Far enough in the past that the first delivery is due at once; halved because subtracting
    // the clock from the minimum itself would overflow.
    qint64 lastDeliveryMs = std::numeric_limits<qint64>::min() / 2;
};

EventHandOver::EventHandOver(QObject *receiver, int intervalMs)
    : m_state(std::make_shared<State>())
{
    m_state->receiver = receiver;
    m_state->intervalMs = intervalMs;
}

EventHandOver::~EventHandOver()
{
    const QMutexLocker lock(&m_state->mutex);
    m_state->closed = true;
    m_state->waiting.clear();
}

void EventHandOver::raise(quint64 kind, std::function<void()> deliver)
{
    const std::shared_ptr<State> &s = m_state;
    QMutexLocker lock(&s->mutex);
    if (s->closed || !s->receiver)
        return;
    if (QThread::currentThread() == s->receiver->thread()) {
        // What waits of this kind is older than this.
        s->waiting.remove(kind);
        // The callback may call raise again, which would deadlock on this non-recursive mutex.
        lock.unlock();
        deliver();
        return;
    }
    // Raising kinds 1, 2, 1 leaves orders 2 and 3, so kind 2 is delivered before kind 1.
    s->waiting.insert(kind, {++s->raised, std::move(deliver)});
    if (s->scheduled)
        return;
    s->scheduled = true;
    QMetaObject::invokeMethod(s->receiver, [s] { schedule(s); }, Qt::QueuedConnection);
}

int EventHandOver::waiting() const
{
    const QMutexLocker lock(&m_state->mutex);
    return int(m_state->waiting.size());
}

void EventHandOver::schedule(const std::shared_ptr<State> &state)
{
    qint64 remaining = 0;
    {
        const QMutexLocker lock(&state->mutex);
        // With the last delivery at 1000, an interval of 250 and the clock at 1100, 150 ms remain.
        remaining = state->lastDeliveryMs + state->intervalMs - nowMs();
    }
    if (remaining <= 0 || !state->receiver) {
        deliver(state);
        return;
    }
    QTimer::singleShot(std::chrono::milliseconds(remaining), Qt::PreciseTimer, state->receiver,
                       [state] { deliver(state); });
}

void EventHandOver::deliver(const std::shared_ptr<State> &state)
{
    std::vector<State::Waiting> due;
    {
        const QMutexLocker lock(&state->mutex);
        // Cleared before the callbacks run, so an event raised meanwhile from another thread posts
        // a hand-over of its own.
        state->scheduled = false;
        state->lastDeliveryMs = nowMs();
        if (state->closed)
            return;
        due.reserve(std::size_t(state->waiting.size()));
        for (State::Waiting &waiting : state->waiting)
            due.push_back(std::move(waiting));
        state->waiting.clear();
    }
    // QHash keeps no order, so the order of raising is restored here.
    std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a.order < b.order; });
    for (const State::Waiting &waiting : due)
        waiting.deliver();
}
