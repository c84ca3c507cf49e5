#include "PendingSave.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace {

// Raises `value` to at least `level`; returns what it held before.
int raise(std::atomic<int> &value, int level)
{
    int held = value.load();
    while (held < level && !value.compare_exchange_weak(held, level)) {
    }
    return held;
}

} // namespace

PendingSave::PendingSave(std::function<void()> save, QObject *parent)
    : QObject(parent), m_save(std::move(save)), m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PendingSave::run);
    m_clock.start();
}

PendingSave::~PendingSave() = default;

void PendingSave::setDelays(int settleMs, int intervalMs, int lazyMs)
{
    m_settleMs = settleMs;
    m_intervalMs = intervalMs;
    m_lazyMs = lazyMs;
}

void PendingSave::request(Urgency urgency)
{
    if (m_frozen.load())
        return;
    const int level = int(urgency);
    raise(m_requested, level);
    // Only a request more urgent than what the timer is set for needs the owner's thread.
    if (raise(m_armed, level) >= level)
        return;
    if (QThread::currentThread() == thread())
        arm();
    else
        QMetaObject::invokeMethod(this, [this] { arm(); }, Qt::QueuedConnection);
}

void PendingSave::arm()
{
    const int level = m_armed.load();
    if (level == 0 || m_frozen.load())
        return;
    const qint64 now = m_clock.elapsed();
    qint64 due = now + (level == int(Urgency::Soon) ? m_settleMs.load() : m_lazyMs.load());
    if (m_lastSaveMs >= 0)
        due = std::max(due, m_lastSaveMs + m_intervalMs.load());
    if (m_timer.isActive() && m_dueMs <= due)
        return;
    m_dueMs = due;
    m_timer.start(int(std::max<qint64>(0, due - now)));
}

void PendingSave::run()
{
    // Cleared before the save: what is asked for while it runs needs a save of its own.
    m_armed = 0;
    if (m_requested.exchange(0) == 0 || m_frozen.load())
        return;
    m_lastSaveMs = m_clock.elapsed();
    m_save();
}

bool PendingSave::flush()
{
    m_timer.stop();
    const bool was = pending();
    run();
    return was && !m_frozen.load();
}

void PendingSave::cancel(bool freeze)
{
    if (freeze)
        m_frozen = true;
    m_requested = 0;
    m_armed = 0;
    if (QThread::currentThread() == thread())
        m_timer.stop();
}
