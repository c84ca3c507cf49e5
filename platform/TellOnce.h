#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

namespace Platform {

// What is told once: a refusal or failure that a poll, a record or a save meets again and again
// is worth one line in the event log, not one a time. Safe from any thread.
class TellOnce
{
public:
    // True the first time `what` comes up (and again after it was forgotten).
    bool first(const QString &what);
    // `what` is news again the next time it comes up (the failure went away).
    void forget(const QString &what);
    void forgetAll();

private:
    QMutex m_mutex;
    QSet<QString> m_told;
};

} // namespace Platform
