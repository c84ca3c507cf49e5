#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

// Hands what other threads raise (the CAN thread's MOB, alarms, titles, lighting) over to the thread
// of a receiver (the screens'), keeping of each kind only the latest: an event of a kind that still
// waits is replaced, never queued behind. At most one hand-over waits on the receiver's thread at a
// time, and one leaves there at most once an interval (the first after a quiet interval at once),
// with its events in the order their kinds were last raised. A peer that floods the network with
// any kind of event so costs the screens one delivery of each kind an interval, and the memory of
// one event of each kind, however slow their thread is. On the receiver's own thread an event is
// delivered at once. What waits when the hand-over goes, or its receiver does, is dropped.
class EventHandOver
{
public:
    // Four times a second: an event that rebuilds a screen (the MOB page swapped in or out) costs
    // the GUI thread about as much as drawing a page anew, and a flood of them must cost no more
    // than a flood of data does. A display shows the last state of every kind within this interval.
    static constexpr int cIntervalMs = 250;

    explicit EventHandOver(QObject *receiver, int intervalMs = cIntervalMs);
    ~EventHandOver();
    EventHandOver(const EventHandOver &) = delete;
    EventHandOver &operator=(const EventHandOver &) = delete;

    // `deliver` runs on the receiver's thread, unless an event of the same `kind` replaces it first.
    void raise(quint64 kind, std::function<void()> deliver);
    // The events waiting for the next hand-over.
    int waiting() const;

private:
    struct State;
    static void schedule(const std::shared_ptr<State> &state);
    static void deliver(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};
