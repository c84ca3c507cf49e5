#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest the thread that makes it went without running its event loop, told by a timer ticking
// on it: a call that blocks the thread delays the next tick.
class GuiStallMeter
{
public:
    GuiStallMeter()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longestMs = std::max(m_longestMs, now - m_lastMs);
            m_lastMs = now;
            ++m_ticks;
        });
        m_clock.start();
        m_timer.start(5);
    }
    qint64 longestMs() const { return m_longestMs; }
    // Ticks so far: a wait for one more takes in the stretch up to now.
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    qint64 m_longestMs = 0;
    int m_ticks = 0;
};
