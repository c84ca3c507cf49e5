// What other threads raise for the screens: the latest of each kind, one hand-over waiting at most,
// at most once an interval.
#include "EventHandOver.h"
#include "EventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <memory>
#include <thread>

namespace {

// Counts the calls posted to an object as they are delivered: a hand-over is one.
class PostedCalls : public QObject
{
public:
    explicit PostedCalls(QObject *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

// Raises on a thread of its own, and returns once it has.
void raiseElsewhere(const std::function<void()> &raising)
{
    std::thread thread(raising);
    thread.join();
}

} // namespace

// However many events of however many kinds another thread raises while the receiver's thread is
// busy, one call waits there, holding one event of each kind; it delivers the latest of each, in the
// order the kinds were last raised.
TEST(EventHandOver, HoldsTheLatestOfEachKindInOneWaitingCall)
{
    const struct
    {
        const char *name;
        QList<std::pair<int, int>> raised; // kind, value
        QStringList delivered;
    } cases[] = {
        {"one event", {{1, 10}}, {"1:10"}},
        {"a flood of one kind", {{1, 1}, {1, 2}, {1, 3}, {1, 4}}, {"1:4"}},
        {"kinds by turns", {{1, 1}, {2, 1}, {1, 2}, {3, 1}, {2, 2}}, {"1:2", "3:1", "2:2"}},
    };
    for (const auto &c : cases) {
        QObject receiver;
        PostedCalls posted(&receiver);
        EventHandOver handOver(&receiver);
        QStringList delivered;
        raiseElsewhere([&] {
            for (const auto &[kind, value] : c.raised)
                handOver.raise(quint64(kind), [&delivered, kind = kind, value = value] {
                    delivered << QStringLiteral("%1:%2").arg(kind).arg(value);
                });
        });
        EXPECT_EQ(handOver.waiting(), int(c.delivered.size())) << c.name;
        EXPECT_TRUE(waitUntil([&] { return !delivered.isEmpty(); }, 10000)) << c.name;
        EXPECT_EQ(posted.count, 1) << c.name;
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_EQ(handOver.waiting(), 0) << c.name;
    }
}

// A hundred thousand events of four kinds from another thread while the receiver's thread takes
// none: one call and four events wait, whatever the flood.
TEST(EventHandOver, AFloodWaitsAsOneCallOfEachKindsLatest)
{
    QObject receiver;
    PostedCalls posted(&receiver);
    EventHandOver handOver(&receiver);
    int delivered = 0;
    int last = -1;
    raiseElsewhere([&] {
        for (int i = 0; i < 100000; ++i)
            handOver.raise(quint64(i % 4), [&delivered, &last, i] {
                ++delivered;
                last = i;
            });
    });
    EXPECT_EQ(handOver.waiting(), 4);
    EXPECT_TRUE(waitUntil([&] { return delivered == 4; }, 10000));
    EXPECT_EQ(posted.count, 1);
    EXPECT_EQ(last, 99999);
}

// Events raised again as soon as a hand-over has been delivered wait for the interval: the
// receiver's thread takes a hand-over at most once an interval, and the first after a quiet
// interval as soon as it takes the call posted for it.
TEST(EventHandOver, HandsOverAtMostOnceAnInterval)
{
    constexpr int cIntervalMs = 200;
    QObject receiver;
    EventHandOver handOver(&receiver, cIntervalMs);
    QList<qint64> times;
    QElapsedTimer clock;
    clock.start();
    const auto raise = [&] {
        raiseElsewhere([&] { handOver.raise(1, [&] { times << clock.elapsed(); }); });
        QCoreApplication::sendPostedEvents();
    };
    raise();
    EXPECT_EQ(times.size(), 1) << "the first event waited";
    raise();
    EXPECT_EQ(times.size(), 1) << "the second event came within the interval";
    ASSERT_TRUE(waitUntil([&] { return times.size() == 2; }, 10000));
    EXPECT_GE(times[1] - times[0], cIntervalMs - 1);
    // The interval is kept on the real clock: it passes quietly.
    waitUntil([&] { return clock.elapsed() > times[1] + cIntervalMs + 50; });
    raise();
    EXPECT_EQ(times.size(), 3) << "the first event after a quiet interval waited";
}

// On the receiver's own thread an event is delivered before raise returns, and what waited of its
// kind (older) is dropped; what waits when the hand-over goes is never delivered.
TEST(EventHandOver, OnTheReceiversThreadAtOnceAndNothingAfterTheEnd)
{
    QObject receiver;
    QStringList delivered;
    {
        EventHandOver handOver(&receiver);
        raiseElsewhere([&] {
            handOver.raise(1, [&] { delivered << "older"; });
            handOver.raise(2, [&] { delivered << "other kind"; });
        });
        handOver.raise(1, [&] { delivered << "newer"; });
        EXPECT_EQ(delivered, QStringList{"newer"});
        EXPECT_EQ(handOver.waiting(), 1);
    }
    // The call that was posted for it comes, and finds nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, QStringList{"newer"});
}
