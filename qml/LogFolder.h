#pragma once

#include "BoardFile.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The event logs of a folder and the one the event log viewer shows, listed through the board walk
// (a folder swapped for a link leading out of the board folder lists nothing) and only when the
// folder's names may have changed since the last listing, by its stamp: a folder of thousands of
// logs costs the GUI thread a look at the folder a poll, not a listing. A listing runs off the GUI
// thread and ends in listed(). Only regular files whose names pass the filters count; their order
// is the folder's own.
class LogFolder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    Q_PROPERTY(QStringList names READ names NOTIFY namesChanged)
    Q_PROPERTY(int count READ count NOTIFY namesChanged)
    // The file to show: "temp.log" while there is one, else the dated log with the latest date in
    // its name; of those, the first the reader can open. Empty when none qualifies.
    Q_PROPERTY(QString chosen READ chosen NOTIFY chosenChanged)
    // A listing is running.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit LogFolder(QObject *parent = nullptr);

    QUrl folder() const { return m_folder; }
    void setFolder(const QUrl &folder);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList &filters);
    QStringList names() const { return m_names; }
    int count() const { return int(m_names.size()); }
    QString chosen() const { return m_chosen; }
    bool busy() const { return m_busy; }

    // True when `chosen` is current (the folder's names are as last listed); otherwise starts a
    // listing, and listed() tells when `chosen` is. False and nothing started while one runs.
    Q_INVOKABLE bool refresh();
    // The next refresh lists again, whatever the stamp says (the chosen file could not be read).
    Q_INVOKABLE void invalidate();

    // The viewer's rule on names alone, the names it would choose in the order it prefers them:
    // "temp.log" wherever it is listed; then the names "event_log_YYYY_MM_DD.log" (digits only, a
    // day of the calendar), the latest date first, the first listed first on a tie.
    static QStringList candidates(const QStringList &names);

signals:
    void folderChanged();
    void nameFiltersChanged();
    void namesChanged();
    void chosenChanged();
    void busyChanged();
    void listed();

private:
    struct Listing
    {
        QUrl folder;
        QStringList names;
        QString chosen;
        // The stamp taken before the listing.
        Platform::FolderStamp stamp;
        // Every name was read, or there was no folder to read: a listing cut short is made again.
        bool whole = true;
        // The changes made before it started (see m_changes).
        quint64 changes = 0;
    };

    static Listing list(const QUrl &folder, const QList<QRegularExpression> &filters,
                        const Platform::FolderStamp &stamp);
    void take(const Listing &listing);

    QUrl m_folder;
    QStringList m_nameFilters;
    QList<QRegularExpression> m_filters;
    QStringList m_names;
    QString m_chosen;
    bool m_busy = false;
    // The names are those of the folder as stamped.
    bool m_current = false;
    Platform::FolderStamp m_stamp;
    // Counts the changes that ask for a new listing (folder, filters, invalidate): one made while a
    // listing runs leaves the names not current when it is taken.
    quint64 m_changes = 0;
};
