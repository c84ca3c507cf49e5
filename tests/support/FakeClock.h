#pragma once

#include "Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>

// A clock the test moves by hand; installed for its lifetime.
class FakeClock : public Clock::Source
{
public:
    explicit FakeClock(qint64 epochMs = 1700000000000LL, qint64 monotonicMs = 1000000)
        : m_epoch(epochMs), m_mono(monotonicMs)
    {
        Clock::setSource(this);
    }
    ~FakeClock() override { Clock::setSource(nullptr); }

    qint64 monotonicMs() const override { return m_mono.load(); }
    qint64 epochMs() const override { return m_epoch.load(); }
    QDate localDate() const override { return QDateTime::fromMSecsSinceEpoch(m_epoch.load()).date(); }

    // Moves both clocks forward.
    void advance(qint64 ms)
    {
        m_mono += ms;
        m_epoch += ms;
    }
    // Runs the event loop until `done` holds, moving this clock on 10 ms a round for `fakeMs` in
    // all, so a stack driven by it (the CAN node's claim, heartbeats) keeps going. Every machine
    // gets the same fake time, however slow; real time only bounds the wait for other threads and
    // programs (`realMs`). False when `done` never held.
    bool runUntil(const std::function<bool()> &done, qint64 fakeMs, int realMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        qint64 moved = 0;
        while (!done()) {
            if (timer.elapsed() > realMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            if (moved < fakeMs) {
                advance(10);
                moved += 10;
            }
        }
        return true;
    }
    // Lets `ms` of this clock pass, 10 ms a round, with the event loop running.
    void pass(qint64 ms)
    {
        for (qint64 moved = 0; moved < ms; moved += 10) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            advance(10);
        }
    }
    // Sets only the wall clock, as a change of the system time would.
    void setEpochMs(qint64 ms) { m_epoch = ms; }
    void setMonotonicMs(qint64 ms) { m_mono = ms; }

private:
    std::atomic<qint64> m_epoch;
    std::atomic<qint64> m_mono;
};
