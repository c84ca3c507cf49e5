#include "NetworkClock.h"

#include "Clock.h"
#include "Logger.h"
#include "PendingSave.h"
#include "Platform.h"

#include <QDebug>

#include <mutex>

namespace {

class Setter
{
public:
    void set(qlonglong epochMs)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_received)
                return;
            m_received = true;
            m_epochMs = epochMs;
            m_receivedAtMs = Clock::monotonicMs();
        }
        m_save.request();
    }

    bool flush()
    {
        m_save.flush();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_set;
    }

private:
    void setClock()
    {
        qint64 now = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_received || m_set)
                return;
            // A second try sets the time the network would show by then.
            now = m_told ? m_epochMs + (Clock::monotonicMs() - m_receivedAtMs) : m_epochMs;
        }
        if (!Platform::setSystemClock(now)) {
            if (!std::exchange(m_told, true))
                qWarning("settimeofday");
            m_save.retry();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_set = true;
        }
        SetTimeValid(true);
        qInfo("System time updated");
    }

    std::mutex m_mutex;
    bool m_received = false;
    bool m_set = false;
    bool m_told = false;
    qint64 m_epochMs = 0;
    qint64 m_receivedAtMs = 0;
    // Last: its thread ends before the rest goes.
    PendingSave m_save{[this] { setClock(); }};
};

// Never destroyed: its thread may still be setting the clock when the process's globals go.
Setter &setter()
{
    static Setter *const instance = new Setter;
    return *instance;
}

} // namespace

namespace NetworkClock {

void set(qlonglong epochMs)
{
    setter().set(epochMs);
}

bool flush()
{
    return setter().flush();
}

} // namespace NetworkClock
