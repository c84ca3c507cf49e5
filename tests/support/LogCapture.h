#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

// Collects the messages logged while it lives, from any thread. While two are alive the
// newer one collects; the older one collects again once the newer is gone.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const;
    QStringList messages(QtMsgType type) const;
    // Messages holding `text` anywhere.
    int count(const QString &text) const;
    bool contains(const QString &text) const { return count(text) > 0; }
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message);

    QtMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
    QList<std::pair<QtMsgType, QString>> m_entries;
};
