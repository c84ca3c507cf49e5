// How stored values cross to the store's thread: one hand-over per pass of the storing thread's
// event loop at most, paced to once an interval, every value in order for the receivers that take
// every value, and what the screens can show for the screens.
#include "DataStoreFixture.h"
#include "HandOverCounter.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Value = std::pair<int, QString>;

// The receivers of a display: one that takes every value, and the screens.
struct Receivers : QObject
{
    Receivers(DataStore *store, QSet<int> graphChannels = {})
        : graphs(std::move(graphChannels))
    {
        DataStore::connectDataUpdate(store, this, &Receivers::every);
        DataStore::connectScreenUpdate(store, this, &Receivers::screen,
                                       [this](int channel) { return graphs.contains(channel); });
    }
    void every(Backend::CellData d) { everyValue.push_back({d.channel, d.dataString.trimmed()}); }
    void screen(Backend::CellData d) { screens.push_back({d.channel, d.dataString.trimmed()}); }

    QSet<int> graphs;
    std::vector<Value> everyValue;
    std::vector<Value> screens;
};

// A thread standing in for the CAN thread: its own event loop, with the pacing made on it.
class PacedThread
{
public:
    PacedThread(DataStore *store, int intervalMs)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([this, store, intervalMs] {
            m_pacing = std::make_unique<DataStore::HandOverPacing>(store, &m_context, intervalMs);
        });
    }
    ~PacedThread()
    {
        run([this] { m_pacing.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    // One pass of the thread's event loop.
    void run(const std::function<void()> &fn)
    {
        QMetaObject::invokeMethod(&m_context, fn, Qt::BlockingQueuedConnection);
    }
    void endPacing()
    {
        run([this] { m_pacing.reset(); });
    }
    QObject *context() { return &m_context; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<DataStore::HandOverPacing> m_pacing;
};

} // namespace

TEST_F(DataStoreTest, AHandOverGivesEveryValueToItsReceiversAndTheScreensWhatTheyCanShow)
{
    auto store = makeStore();
    struct Case
    {
        const char *name;
        std::vector<Value> stored;
        QSet<int> graphs;
        std::vector<Value> screens;
    };
    const Case cases[] = {
        {"a later text hides an earlier one", {{65, "1"}, {65, "2"}, {65, "3"}}, {}, {{65, "3"}}},
        {"the last value with a digit stays beside a later text without", {{65, "12.0"}, {65, "----"}}, {},
         {{65, "12.0"}, {65, "----"}}},
        {"a later digit hides both", {{65, "1"}, {65, "----"}, {65, "2"}}, {}, {{65, "2"}}},
        {"channels keep their order", {{65, "1"}, {66, "5"}, {65, "2"}}, {}, {{66, "5"}, {65, "2"}}},
        {"graph cells take every value", {{65, "1"}, {66, "5"}, {65, "2"}, {66, "6"}}, {65},
         {{65, "1"}, {65, "2"}, {66, "6"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Receivers receivers(store.get(), c.graphs);
        {
            // On the store's own thread a batch leaves as it ends: one hand-over, here and now.
            DataStore::UpdateBatch batch(store.get());
            for (const auto &[channel, text] : c.stored)
                store->SetChannelData(channel, text.toDouble(), text);
        }
        EXPECT_EQ(receivers.everyValue, c.stored);
        EXPECT_EQ(receivers.screens, c.screens);
    }
}

TEST_F(DataStoreTest, ValuesStoredOneAtATimeOnAnotherThreadLeaveOnceAnInterval)
{
    auto store = makeStore();
    Receivers receivers(store.get());
    HandOverCounter handOvers(store.get());
    constexpr int cInterval = 15;
    constexpr int cValues = 300;
    PacedThread can(store.get(), cInterval);

    // A value a millisecond, each in a pass of its own, as frames arrive one at a time.
    std::atomic<qint64> elapsedMs{-1};
    can.run([&] {
        auto *timer = new QTimer(can.context());
        timer->setTimerType(Qt::PreciseTimer);
        auto *clock = new QElapsedTimer;
        auto stored = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [&, timer, clock, stored] {
            if (*stored == 0)
                clock->start();
            DataStore::UpdateBatch batch(store.get());
            const int i = (*stored)++;
            store->SetChannelData(65 + i % 3, i, QString::number(i));
            if (*stored == cValues) {
                elapsedMs = clock->elapsed();
                timer->stop();
                delete clock;
            }
        });
        timer->start(1);
    });
    ASSERT_TRUE(waitUntil([&] { return receivers.everyValue.size() == size_t(cValues); }));

    // Every value, in order, for the receivers that take every value.
    for (int i = 0; i < cValues; ++i)
        ASSERT_EQ(receivers.everyValue[size_t(i)], Value(65 + i % 3, QString::number(i)));
    // At most one hand-over an interval (and one more for the first value, which leaves at once).
    EXPECT_LE(handOvers.count, elapsedMs / cInterval + 2) << elapsedMs << " ms";
    // The screens: the last value of every channel arrives, and nothing comes out of order.
    ASSERT_GE(receivers.screens.size(), 3u);
    const std::vector<Value> last(receivers.screens.end() - 3, receivers.screens.end());
    EXPECT_EQ(last, (std::vector<Value>{{65, "297"}, {66, "298"}, {67, "299"}}));
    for (size_t i = 1; i < receivers.screens.size(); ++i)
        EXPECT_LT(receivers.screens[i - 1].second.toInt(), receivers.screens[i].second.toInt());
}

// Frames a little further apart than half the interval, as a slow bus brings them: each hand-over
// leaves with a frame once the interval is over, and the pacing's timer wakes the storing thread
// only once the frames stop, not for every second frame.
TEST_F(DataStoreTest, FramesThatKeepComingSendTheWaitingValuesWithoutThePacingTimer)
{
    constexpr int cInterval = 500;
    constexpr int cApartMs = 150;
    constexpr int cValues = 12;
    auto store = makeStore();
    Receivers receivers(store.get());
    HandOverCounter handOvers(store.get());
    PacedThread can(store.get(), cInterval);
    std::atomic<int> timerWakes{0};
    can.run([&] {
        QTimer *pacing = can.context()->findChild<QTimer *>();
        ASSERT_NE(pacing, nullptr);
        QObject::connect(pacing, &QTimer::timeout, [&] { ++timerWakes; });
        auto *frames = new QTimer(can.context());
        frames->setTimerType(Qt::PreciseTimer);
        auto stored = std::make_shared<int>(0);
        QObject::connect(frames, &QTimer::timeout, [&, frames, stored] {
            DataStore::UpdateBatch batch(store.get());
            const int i = (*stored)++;
            store->SetChannelData(65, i, QString::number(i));
            if (*stored == cValues)
                frames->stop();
        });
        frames->start(cApartMs);
    });
    ASSERT_TRUE(waitUntil([&] { return receivers.everyValue.size() == size_t(cValues); }, 60000));
    for (int i = 0; i < cValues; ++i)
        ASSERT_EQ(receivers.everyValue[size_t(i)], Value(65, QString::number(i)));
    // The values after the last hand-over leave by the timer: once, when the frames have stopped.
    EXPECT_LE(timerWakes.load(), 1);
    EXPECT_GE(handOvers.count, cValues / 4) << "a hand-over about every fourth frame";
}

TEST_F(DataStoreTest, ValuesThatWaitForTheirHandOverLeaveWithoutAnotherValue)
{
    auto store = makeStore();
    Receivers receivers(store.get());
    HandOverCounter handOvers(store.get());
    {
        PacedThread can(store.get(), 100);
        // The first leaves at once; the second, within the interval, waits for the pacing's timer.
        can.run([&] {
            DataStore::UpdateBatch batch(store.get());
            store->SetChannelData(65, 1, QStringLiteral("1"));
        });
        can.run([&] {
            DataStore::UpdateBatch batch(store.get());
            store->SetChannelData(65, 2, QStringLiteral("2"));
        });
        ASSERT_TRUE(waitUntil([&] { return receivers.everyValue.size() == 2; }));
        EXPECT_EQ(handOvers.count, 2);
        EXPECT_EQ(receivers.screens, (std::vector<Value>{{65, "1"}, {65, "2"}}));
    }

    // Values stored outside a batch wait alike; ending the pacing sends them.
    PacedThread can(store.get(), 3600000);
    can.run([&] { store->SetChannelData(66, 3, QStringLiteral("3")); });
    can.run([&] { store->SetChannelData(66, 4, QStringLiteral("4")); });
    ASSERT_TRUE(waitUntil([&] { return receivers.everyValue.size() == 3; }));
    processEvents();
    EXPECT_EQ(receivers.everyValue.size(), 3u) << "the fourth waits for the interval";
    EXPECT_EQ(store->GetChannelData(66), 4) << "stored at once all the same";
    can.endPacing();
    ASSERT_TRUE(waitUntil([&] { return receivers.everyValue.size() == 4; }));
    EXPECT_EQ(receivers.everyValue.back(), Value(66, "4"));

    // On the store's own thread values leave at once, pacing or not.
    DataStore::HandOverPacing own(store.get(), nullptr, 3600000);
    store->SetChannelData(67, 5, QStringLiteral("5"));
    store->SetChannelData(67, 6, QStringLiteral("6"));
    processEvents();
    EXPECT_EQ(receivers.everyValue.back(), Value(67, "6"));
    EXPECT_EQ(receivers.everyValue.size(), 6u);
}
