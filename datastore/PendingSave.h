#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

// A save of one file that any thread may ask for and the owner's thread makes, coalesced: the
// asking thread never waits on storage. While requests keep coming there is at most one save per
// interval; the first follows the request that started it after a short settle, so a burst of
// changes goes to storage as one. A lazy request waits for the next save anyone asks for, or at
// most the lazy delay.
class PendingSave : public QObject
{
    Q_OBJECT

public:
    enum class Urgency { Lazy = 1, Soon = 2 };

    static constexpr int cSettleMs = 250;
    static constexpr int cIntervalMs = 1000;
    static constexpr int cLazyMs = 60000;

    // `save` runs on the thread this object belongs to.
    explicit PendingSave(std::function<void()> save, QObject *parent = nullptr);
    ~PendingSave() override;

    // Any thread; returns at once. Ignored once frozen.
    void request(Urgency urgency = Urgency::Soon);
    // Owner's thread: makes the save now when one is pending. True when it did.
    bool flush();
    // Forgets what is pending; when frozen, later requests are ignored for good.
    void cancel(bool freeze);
    bool pending() const { return m_requested.load() != 0; }
    bool frozen() const { return m_frozen.load(); }

    // Tests shorten the delays.
    void setDelays(int settleMs, int intervalMs, int lazyMs);

private:
    void arm();
    void run();

    std::function<void()> m_save;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // Urgency asked for since the last save, and urgency the timer is (about to be) set for.
    std::atomic<int> m_requested{0};
    std::atomic<int> m_armed{0};
    std::atomic<bool> m_frozen{false};
    std::atomic<int> m_settleMs{cSettleMs};
    std::atomic<int> m_intervalMs{cIntervalMs};
    std::atomic<int> m_lazyMs{cLazyMs};
    // Owner's thread only: when the timer fires and when the last save started (ms of m_clock).
    qint64 m_dueMs = 0;
    qint64 m_lastSaveMs = -1;
};
