/*
 * A mutex-guarded set holds what was told; first() looks up and inserts under one lock, so of two
 * racing threads one gets true.
 */
#include "TellOnce.h"

#include <QMutexLocker>

namespace Platform {

bool TellOnce::first(const QString &what)
{
    QMutexLocker lock(&m_mutex);
    if (m_told.contains(what))
        return false;
    m_told.insert(what);
    return true;
}

void TellOnce::forget(const QString &what)
{
    QMutexLocker lock(&m_mutex);
    if (!m_told.isEmpty())
        m_told.remove(what);
}

void TellOnce::forgetAll()
{
    QMutexLocker lock(&m_mutex);
    m_told.clear();
}

} // namespace Platform
