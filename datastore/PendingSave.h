#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A save of one file that any thread may ask for, made on a thread of its own, coalesced: the
// asking thread never waits on storage, and the save does not wait for any event loop (the GUI
// thread may be blocked for long stretches). While requests keep coming there is at most one save
// per interval, and a longer one for a large file, so the bytes written a minute stay bounded
// however large the file grows. The first save of an interval leads: a lone change is on storage at
// once (after the lead, nothing by default), and only the changes that follow within the interval
// wait for it. A lazy request waits for the next save anyone asks for, or at most the lazy delay. A
// save that failed is made again after a short back-off; a new change asked for soon does not wait
// it out, only the interval.
class PendingSave
{
public:
    enum class Urgency { Lazy = 1, Soon = 2 };

    // The wait before a save that leads (tests may lengthen it).
    static constexpr int cLeadMs = 0;
    static constexpr int cIntervalMs = 1000;
    static constexpr int cLazyMs = 60000;
    // A file larger than this waits one interval more for each such share of its size.
    static constexpr long long cBytesPerInterval = 32 * 1024;
    // The back-off after failed saves doubles up to this many intervals: once the storage or the lock
    // is free again, what is pending is on file within a few seconds however long it was not.
    static constexpr int cMaxBackOffIntervals = 4;

    // `save` runs on the saving thread, or on the thread that calls flush().
    explicit PendingSave(std::function<void()> save);
    // Ends the saving thread; what is still pending is dropped (flush first to keep it).
    ~PendingSave();
    PendingSave(const PendingSave &) = delete;
    PendingSave &operator=(const PendingSave &) = delete;

    // Any thread; returns at once. Ignored once stopped.
    void request(Urgency urgency = Urgency::Soon);
    // Any thread: waits for a save already running, then makes the save on the calling thread when
    // one is asked for (a failed one included). True when it made one.
    bool flush();
    // Ends the saving thread for good (its owner's members go next); later requests are ignored.
    void stop();
    bool pending() const { return m_requested.load() != 0; }

    // Any thread, also from inside the save: the file's size after a save, which sets the interval
    // to the next one.
    void noteSize(long long bytes);
    // Any thread, also from inside the save: a save failed (or could not be made) and what it was
    // to write is still to be written; it is made again after a back-off that grows with each
    // failure in a row and ends with the next save that succeeds, or with the next request made soon.
    void retry();
    // Inside the save, before it replaces its file: true when a change asked for soon has come since
    // the save began, so that it may leave what it was to write to the next save (due one interval
    // after this one began, or the flush waiting for this one): a file replaced once, not twice, and
    // an end that waits for one save, not two. Never twice in a row, so that changes that keep
    // coming still reach the file. A save that gave way is no failure and ends no back-off.
    bool giveWayToNext();

    // Tests shorten the delays.
    void setDelays(int leadMs, int intervalMs, int lazyMs);
    // Tests change the interval alone, keeping the lead the file was given.
    void setInterval(int intervalMs);

private:
    using Clock = std::chrono::steady_clock;
    void loop();
    // With m_runMutex held: makes the save when one is asked for (and the saver is not stopped); true when it made one.
    bool saveIfRequested();
    // With m_mutex held: the interval the file's size asks for.
    Clock::duration intervalLocked() const;

    std::function<void()> m_save;
    std::atomic<int> m_requested{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_leadMs{cLeadMs};
    // A failed save waits for its back-off: the next request made soon must take the lock to end it.
    std::atomic<bool> m_backingOff{false};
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
    long long m_size = 0;
    // Failed saves in a row, and when the next try is due.
    int m_failures = 0;
    Clock::time_point m_retryAt;
    // Held while a save runs: one at a time, in order.
    std::mutex m_runMutex;
    // With m_runMutex held: whether the running save may still give way, and whether the last one did.
    bool m_mayGiveWay = false;
    bool m_gaveWay = false;
    std::thread m_thread;
};
