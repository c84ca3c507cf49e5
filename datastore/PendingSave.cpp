/*
 * Coalesces requests for a save in two records: the atomic m_requested says whether something is
 * unsaved, while m_level and m_since, under m_mutex, say when the saving thread is to act.
 * request() and retry() raise both and wake loop(), which sleeps until the due time and then calls
 * saveIfRequested() with m_runMutex held; flush() does the same on the calling thread. m_mutex is
 * free while m_save runs, so the save itself may call noteSize() and retry().
 */
#include "PendingSave.h"

#include <algorithm>
#include <utility>

PendingSave::PendingSave(std::function<void()> save)
    : m_save(std::move(save))
{
    m_thread = std::thread([this] { loop(); });
}

PendingSave::~PendingSave()
{
    stop();
}

void PendingSave::stop()
{
    m_stopped = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // A thread cannot join itself: a stop() made from inside the save only marks the end, and
    // loop() returns once that save is over.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void PendingSave::setDelays(int leadMs, int intervalMs, int lazyMs)
{
    m_leadMs = leadMs;
    m_intervalMs = intervalMs;
    m_lazyMs = lazyMs;
    m_wake.notify_all();
}

void PendingSave::setInterval(int intervalMs)
{
    m_intervalMs = intervalMs;
    m_wake.notify_all();
}

void PendingSave::request(Urgency urgency)
{
    if (m_stopped.load())
        return;
    const int level = int(urgency);
    // The receive path asks with nearly every message: only a rise in urgency needs the lock.
    int held = m_requested.load();
    // After the loop `held` is the level before this call: 1 raised to 2 leaves 1 and goes on, a 2
    // already there returns below.
    while (held < level && !m_requested.compare_exchange_weak(held, level)) {
    }
    // A change asked for soon ends the back-off of a failed save: it waits for the interval alone.
    const bool endsBackOff = urgency == Urgency::Soon && m_backingOff.load();
    if (held >= level && !endsBackOff)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        // Later requests keep the first one's time, so a steady stream cannot push the save back.
        if (m_level == 0)
            m_since = now;
        m_level = std::max(m_level, level);
        if (endsBackOff) {
            m_retryAt = now;
            m_backingOff = false;
        }
    }
    m_wake.notify_all();
}

void PendingSave::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_stopping)
            return;
        if (m_level == 0) {
            m_wake.wait(lock);
            continue;
        }
        const auto wait
            = std::chrono::milliseconds(m_level == int(Urgency::Soon) ? m_leadMs.load() : m_lazyMs.load());
        Clock::time_point due = m_since + wait;
        if (m_saved)
            due = std::max(due, m_lastSave + intervalLocked());
        if (m_failures > 0)
            due = std::max(due, m_retryAt);
        if (Clock::now() < due) {
            // Woken early by a more urgent request, new delays or the end: look again.
            m_wake.wait_until(lock, due);
            continue;
        }
        // Cleared before the unlock, so a request made during the save sets a new level and time.
        m_level = 0;
        m_lastSave = Clock::now();
        m_saved = true;
        lock.unlock();
        {
            std::lock_guard<std::mutex> run(m_runMutex);
            saveIfRequested();
        }
        lock.lock();
    }
}

bool PendingSave::saveIfRequested()
{
    // Cleared before the save: what is asked for while it runs needs a save of its own.
    if (m_requested.exchange(0) == 0 || m_stopped.load())
        return false;
    int failures = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failures = m_failures;
    }
    // A save that follows one that gave way may not give way itself.
    m_mayGiveWay = !std::exchange(m_gaveWay, false);
    m_save();
    m_mayGiveWay = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // No retry asked for and no way given: the save went through.
    if (m_failures == failures && !m_gaveWay) {
        m_failures = 0;
        m_backingOff = false;
    }
    return true;
}

PendingSave::Clock::duration PendingSave::intervalLocked() const
{
    // Whole shares only: 100 KiB / 32 KiB is 3, so the wait is 4 intervals.
    return std::chrono::milliseconds(m_intervalMs.load()) * (1 + m_size / cBytesPerInterval);
}

void PendingSave::noteSize(long long bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_size = std::max(0LL, bytes);
}

void PendingSave::retry()
{
    if (m_stopped.load())
        return;
    int held = m_requested.load();
    while (held < int(Urgency::Soon) && !m_requested.compare_exchange_weak(held, int(Urgency::Soon))) {
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        // Waits of 1, 2, 4 and again 4 intervals; the inner bound of 30 keeps the shift within an
        // int.
        const int intervals = std::min(1 << std::min(m_failures, 30), cMaxBackOffIntervals);
        ++m_failures;
        m_retryAt = now + std::chrono::milliseconds(m_intervalMs.load()) * intervals;
        m_backingOff = true;
        if (m_level == 0)
            m_since = now;
        m_level = int(Urgency::Soon);
    }
    m_wake.notify_all();
}

bool PendingSave::giveWayToNext()
{
    // The save began by clearing m_requested, so a level of Soon here was asked for since.
    if (!m_mayGiveWay || m_requested.load() < int(Urgency::Soon))
        return false;
    m_mayGiveWay = false;
    m_gaveWay = true;
    return true;
}

bool PendingSave::flush()
{
    {
        // Drops only the saving thread's schedule; m_requested still tells whether a save is due.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_level = 0;
    }
    std::lock_guard<std::mutex> run(m_runMutex);
    return saveIfRequested();
}
