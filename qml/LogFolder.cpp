#include "LogFolder.h"

#include "LogFileReader.h"

#include <QCoreApplication>
#include <QDate>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace {

const QString cTempLog = QStringLiteral("temp.log");

// The eight digits of a dated log's name ("event_log_" + "YYYY_MM_DD" + ".log"), or empty.
QString dateKey(const QString &name)
{
    static const QString prefix = QStringLiteral("event_log_");
    static const QString suffix = QStringLiteral(".log");
    if (name.size() != prefix.size() + 10 + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return {};
    const QStringView date = QStringView(name).mid(prefix.size(), 10);
    QString key;
    key.reserve(8);
    for (qsizetype i = 0; i < date.size(); ++i) {
        const QChar c = date.at(i);
        if (i == 4 || i == 7) {
            if (c != QLatin1Char('_'))
                return {};
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return {};
        } else {
            key.append(c);
        }
    }
    // Digits in place are not yet a day: "9999_99_99" names none.
    if (!QDate::fromString(date.toString(), QStringLiteral("yyyy_MM_dd")).isValid())
        return {};
    return key;
}

} // namespace

LogFolder::LogFolder(QObject *parent)
    : QObject(parent)
{
}

void LogFolder::setFolder(const QUrl &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    invalidate();
    emit folderChanged();
}

void LogFolder::setNameFilters(const QStringList &filters)
{
    if (filters == m_nameFilters)
        return;
    m_nameFilters = filters;
    m_filters.clear();
    for (const QString &filter : filters)
        m_filters << QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter));
    invalidate();
    emit nameFiltersChanged();
}

QStringList LogFolder::candidates(const QStringList &names)
{
    QStringList ordered;
    QList<std::pair<QString, QString>> dated;
    for (const QString &name : names) {
        if (name == cTempLog) {
            if (!ordered.contains(name))
                ordered << name;
            continue;
        }
        const QString key = dateKey(name);
        if (!key.isEmpty())
            dated.append({key, name});
    }
    // The latest date first; on equal dates the first listed stays first.
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &entry : std::as_const(dated))
        ordered << entry.second;
    return ordered;
}

bool LogFolder::refresh()
{
    if (m_busy)
        return false;
    // No folder to list: nothing qualifies.
    if (!m_folder.isLocalFile()) {
        if (!m_names.isEmpty()) {
            m_names.clear();
            emit namesChanged();
        }
        if (!m_chosen.isEmpty()) {
            m_chosen.clear();
            emit chosenChanged();
        }
        return true;
    }
    // One look at the folder, through the walk: the names have not changed while its stamp has not,
    // once the stamp is old enough to show every change (a missing folder stays missing).
    const Platform::FolderStamp stamp = Platform::folderStamp(m_folder.toLocalFile());
    if (m_current && stamp == m_stamp && (stamp.settled || !stamp.reached()))
        return true;
    m_busy = true;
    emit busyChanged();
    QtConcurrent::run([folder = m_folder, filters = m_filters, stamp, changes = m_changes] {
        Listing listing = list(folder, filters, stamp);
        listing.changes = changes;
        return listing;
    }).then(QCoreApplication::instance(), [self = QPointer<LogFolder>(this)](const Listing &listing) {
        if (self)
            self->take(listing);
    });
    return false;
}

void LogFolder::invalidate()
{
    m_current = false;
    ++m_changes;
}

LogFolder::Listing LogFolder::list(const QUrl &folder, const QList<QRegularExpression> &filters,
                                   const Platform::FolderStamp &stamp)
{
    Listing listing;
    listing.folder = folder;
    const QString path = folder.toLocalFile();
    QStringList all;
    Platform::Refusal refusal = Platform::Refusal::None;
    // Regular files only: a link is no log to show, whatever it names.
    const bool whole = Platform::listFolder(path, Platform::Entries::Files, all, &refusal);
    for (const QString &name : std::as_const(all)) {
        for (const QRegularExpression &filter : filters) {
            if (filter.match(name).hasMatch()) {
                listing.names << name;
                break;
            }
        }
    }
    // Of the candidates, the first the reader would take: what took a name since the listing, or
    // cannot be opened, is passed over for the next.
    const QString base = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QString &name : candidates(listing.names)) {
        if (LogFileReader::canRead(base + name)) {
            listing.chosen = name;
            break;
        }
    }
    // A listing cut short is taken for what it holds, and made again at the next refresh; a folder
    // that cannot be reached is as good as empty.
    listing.stamp = stamp;
    listing.whole = whole || refusal != Platform::Refusal::Failed;
    return listing;
}

void LogFolder::take(const Listing &listing)
{
    const bool current = listing.folder == m_folder;
    if (current) {
        // A change made while it ran (a file that could not be read, other filters) asks for the
        // next listing still.
        m_current = listing.whole && listing.changes == m_changes;
        m_stamp = listing.stamp;
        if (listing.names != m_names) {
            m_names = listing.names;
            emit namesChanged();
        }
        if (listing.chosen != m_chosen) {
            m_chosen = listing.chosen;
            emit chosenChanged();
        }
    } else {
        m_current = false;
    }
    if (current)
        emit listed();
    if (m_busy) {
        m_busy = false;
        emit busyChanged();
    }
}
