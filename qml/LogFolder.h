#pragma once

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The names of the event logs in a folder, for the event log viewer: listed when asked (the viewer
// asks at each poll) through the board walk, so a folder swapped for a link leading out of the
// board folder lists nothing and a folder changing under the listing cannot upset it. Only regular
// files and links whose names pass the filters count; their order is the folder's own.
class LogFolder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    Q_PROPERTY(QStringList names READ names NOTIFY namesChanged)
    Q_PROPERTY(int count READ count NOTIFY namesChanged)

public:
    explicit LogFolder(QObject *parent = nullptr);

    QUrl folder() const { return m_folder; }
    void setFolder(const QUrl &folder);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList &filters);
    QStringList names() const { return m_names; }
    int count() const { return int(m_names.size()); }

    // Lists the folder again; a folder that cannot be reached lists nothing.
    Q_INVOKABLE void refresh();

signals:
    void folderChanged();
    void nameFiltersChanged();
    void namesChanged();

private:
    QUrl m_folder;
    QStringList m_nameFilters;
    QList<QRegularExpression> m_filters;
    QStringList m_names;
};
