#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A save of one file that any thread may ask for, made on a thread of its own, coalesced: the
// asking thread never waits on storage, and the save does not wait for any event loop (the GUI
// thread may be blocked for long stretches). While requests keep coming there is at most one save
// per interval; the first follows the request that started it after a short settle, so a burst of
// changes goes to storage as one. A lazy request waits for the next save anyone asks for, or at
// most the lazy delay.
class PendingSave
{
public:
    enum class Urgency { Lazy = 1, Soon = 2 };

    static constexpr int cSettleMs = 250;
    static constexpr int cIntervalMs = 1000;
    static constexpr int cLazyMs = 60000;

    // `save` runs on the saving thread, or on the thread that calls flush().
    explicit PendingSave(std::function<void()> save);
    // Ends the saving thread; what is still pending is dropped (flush first to keep it).
    ~PendingSave();
    PendingSave(const PendingSave &) = delete;
    PendingSave &operator=(const PendingSave &) = delete;

    // Any thread; returns at once. Ignored once frozen.
    void request(Urgency urgency = Urgency::Soon);
    // Any thread: makes the save now, on the calling thread, when one is pending (after a save
    // already running). True when it did.
    bool flush();
    // Forgets what is pending; when frozen, later requests are ignored for good, and a save
    // already running has ended when this returns.
    void cancel(bool freeze);
    // Ends the saving thread for good (its owner's members go next); later requests are ignored.
    void stop();
    bool pending() const { return m_requested.load() != 0; }
    bool frozen() const { return m_frozen.load(); }

    // Tests shorten the delays.
    void setDelays(int settleMs, int intervalMs, int lazyMs);

private:
    using Clock = std::chrono::steady_clock;
    void loop();
    // With m_runMutex held: the save when one is asked for.
    bool runLocked();

    std::function<void()> m_save;
    std::atomic<int> m_requested{0};
    std::atomic<bool> m_frozen{false};
    std::atomic<int> m_settleMs{cSettleMs};
    std::atomic<int> m_intervalMs{cIntervalMs};
    std::atomic<int> m_lazyMs{cLazyMs};
    // Guards the fields below; the saving thread waits on m_wake.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Urgency and time of the first request not yet saved.
    int m_level = 0;
    Clock::time_point m_since;
    Clock::time_point m_lastSave;
    bool m_saved = false;
    bool m_stopping = false;
    // Held while a save runs: one at a time, in order.
    std::mutex m_runMutex;
    std::thread m_thread;
};
