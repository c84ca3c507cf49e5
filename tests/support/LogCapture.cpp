/*
 * Collects Qt's log messages through one static handler shared by the captures. g_current is the
 * newest capture and m_outer the one it displaced, so captures form a stack and must end in
 * reverse order of creation. Messages are stored and not passed on to the previous handler.
 */
#include "LogCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
// Guards the current capture and every capture's entries: the handler runs on any thread.
QMutex g_mutex;
LogCapture *g_current = nullptr;
} // namespace

LogCapture::LogCapture()
{
    {
        QMutexLocker lock(&g_mutex);
        m_outer = g_current;
        g_current = this;
    }
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    // For a nested capture the previous handler is handle() itself, so messages keep coming and go
    // to the outer capture once g_current is put back.
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&g_mutex);
    g_current = m_outer;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_mutex);
    if (g_current)
        g_current->m_entries.append({type, message});
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&g_mutex);
    QStringList all;
    for (const auto &entry : m_entries)
        all.append(entry.second);
    return all;
}

QStringList LogCapture::messages(QtMsgType type) const
{
    QMutexLocker lock(&g_mutex);
    QStringList matching;
    for (const auto &entry : m_entries) {
        if (entry.first == type)
            matching.append(entry.second);
    }
    return matching;
}

int LogCapture::count(const QString &text) const
{
    int n = 0;
    // messages() locks and returns a copy; holding the non-recursive mutex here as well would
    // deadlock. A message with the text twice counts once.
    for (const QString &message : messages())
        n += message.contains(text) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    m_entries.clear();
}
