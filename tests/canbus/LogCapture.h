/*
 * Swaps in its own Qt message handler on construction and puts the previous one back on
 * destruction. The handler finds its capture through one static pointer, so captures must not
 * overlap, and the messages it takes are not passed on.
 */
#pragma once

// Collects the messages logged while it lives.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler goes in, so the first message already finds a capture.
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList lines() const
    {
        // Messages may arrive from other threads; callers search a copy, without holding the lock.
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (LogCapture *c = s_current) {
            QMutexLocker lock(&c->m_mutex);
            c->m_lines.append(message);
        }
    }

    inline static LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
