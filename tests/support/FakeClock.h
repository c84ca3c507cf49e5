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
    // Runs the event loop until `done` holds or `timeoutMs` of real time pass, moving this clock on
    // 10 ms per round, so a stack driven by it (the CAN node's claim, heartbeats) keeps going.
    bool runUntil(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            advance(10);
        }
        return true;
    }
    // Sets only the wall clock, as a change of the system time would.
    void setEpochMs(qint64 ms) { m_epoch = ms; }
    void setMonotonicMs(qint64 ms) { m_mono = ms; }

private:
    std::atomic<qint64> m_epoch;
    std::atomic<qint64> m_mono;
};
