#include "LogFolder.h"

#include "BoardFile.h"

#include <QRegularExpression>

LogFolder::LogFolder(QObject *parent)
    : QObject(parent)
{
}

void LogFolder::setFolder(const QUrl &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit folderChanged();
    refresh();
}

void LogFolder::setNameFilters(const QStringList &filters)
{
    if (filters == m_nameFilters)
        return;
    m_nameFilters = filters;
    m_filters.clear();
    for (const QString &filter : filters)
        m_filters << QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter));
    emit nameFiltersChanged();
    refresh();
}

void LogFolder::refresh()
{
    QStringList listed;
    if (m_folder.isLocalFile())
        Platform::listFolder(m_folder.toLocalFile(), Platform::Entries::FilesAndLinks, listed);
    QStringList names;
    for (const QString &name : std::as_const(listed)) {
        for (const QRegularExpression &filter : std::as_const(m_filters)) {
            if (filter.match(name).hasMatch()) {
                names << name;
                break;
            }
        }
    }
    if (names == m_names)
        return;
    m_names = names;
    emit namesChanged();
}
