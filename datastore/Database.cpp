#include "Database.h"

#include "BoardFile.h"
#include "Platform.h"
#include "StoredFile.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kFileName = QStringLiteral("database.json");
const QString kLockFile = QStringLiteral("/tmp/vyr-db.lock");

} // namespace

// Exclusive flock on the lock file shared by every process that writes the database.
class Database::FileLock
{
public:
    // Another process may keep the lock for as long as it likes: it is waited for a bounded time,
    // so neither a save nor the display's end can hang on it.
    FileLock()
    {
        // A regular file only, never through a link: /tmp is everyone's.
        m_fd = Platform::openRegularFile(Platform::boardPath(kLockFile), QIODevice::ReadWrite, Platform::Links::Refuse);
        if (m_fd < 0)
            return;
        const QDeadlineTimer deadline(Database::cLockWaitMs);
        int pauseMs = 1;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || deadline.hasExpired()) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            QThread::msleep(ulong(std::min<qint64>(pauseMs, std::max<qint64>(1, deadline.remainingTime()))));
            pauseMs = std::min(pauseMs * 2, 50);
        }
        m_locked = true;
    }
    ~FileLock() { release(); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool locked() const { return m_locked; }

    void release()
    {
        if (m_fd < 0)
            return;
        if (m_locked)
            ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
        m_locked = false;
    }

private:
    int m_fd = -1;
    bool m_locked = false;
};

namespace {

// Members of the top level that are not sections: kept as read and written back, never used.
using OtherMembers = QJsonObject;

template <typename Tree>
bool parseTree(const QByteArray &data, Tree &into, OtherMembers &others, QString *problem = nullptr)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        if (problem)
            *problem = QStringLiteral("not JSON: ") + error.errorString();
        return false;
    }
    if (!doc.isObject()) {
        if (problem)
            *problem = QStringLiteral("not a JSON object");
        return false;
    }
    into.clear();
    others = QJsonObject();
    const QJsonObject root = doc.object();
    for (auto section = root.constBegin(); section != root.constEnd(); ++section) {
        // Only sections of keys mean anything here; the rest reads as no section, and stays in the
        // file for whoever wrote it (the file and its lock are shared with other programs).
        if (!section.value().isObject()) {
            others.insert(section.key(), section.value());
            continue;
        }
        const QJsonObject object = section.value().toObject();
        auto &keys = into[section.key()];
        for (auto key = object.constBegin(); key != object.constEnd(); ++key)
            keys.insert(key.key(), key.value());
    }
    return true;
}

template <typename Tree>
QByteArray toJson(const Tree &tree, const OtherMembers &others)
{
    QJsonObject root = others;
    for (auto section = tree.constBegin(); section != tree.constEnd(); ++section) {
        QJsonObject object;
        for (auto key = section->constBegin(); key != section->constEnd(); ++key)
            object.insert(key.key(), key.value());
        root.insert(section.key(), object);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

Database::Database()
    : m_pendingSave([this] { savePending(); })
{
    {
        // Other processes save under the lock: only with it held is a temporary file surely stale.
        FileLock lock;
        if (lock.locked())
            StoredFile::removeStaleTemporaries(kFileName);
        refreshFromDisk();
    }
    if (QFile::exists(kFileName))
        watcher.addPath(kFileName);
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &Database::reload, Qt::DirectConnection);
}

Database::~Database()
{
    if (onOwnThread())
        FlushPendingSaves();
    // Its saving thread uses every other member.
    m_pendingSave.stop();
}

bool Database::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

QMap<QString, QString> Database::ReadSection(const QString &section)
{
    QMutexLocker locker(&mutex);
    QMap<QString, QString> result;
    const auto found = document.constFind(section);
    if (found == document.constEnd())
        return result;
    for (auto it = found->constBegin(); it != found->constEnd(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

QString Database::ReadSectionAndKey(const QString &section, const QString &key)
{
    QMutexLocker locker(&mutex);
    const auto found = document.constFind(section);
    return found == document.constEnd() ? QString() : found->value(key).toString();
}

QStringList Database::Sections()
{
    QMutexLocker locker(&mutex);
    return document.keys();
}

void Database::refreshFromDisk()
{
    StoredFile::Stamp known;
    {
        QMutexLocker locker(&mutex);
        known = diskStamp;
    }
    const StoredFile::Stamp now = StoredFile::Stamp::of(kFileName);
    // Unchanged since we last read or wrote it: what we hold is what it says.
    if (now.exists && now == known)
        return;
    if (!now.exists) {
        QMutexLocker locker(&mutex);
        diskStamp = StoredFile::Stamp();
        return;
    }
    // Read without the mutex: the CAN thread's changes go on meanwhile.
    QByteArray data;
    QString problem;
    Tree parsed;
    QJsonObject others;
    const bool usable = StoredFile::read(kFileName, data, &problem) == StoredFile::Read::Ok
                        && parseTree(data, parsed, others, &problem);
    bool keepAside = false;
    {
        QMutexLocker locker(&mutex);
        if (usable) {
            takeInDisk(parsed, now);
            otherMembers = others;
            return;
        }
        diskStamp = StoredFile::Stamp();
        // What we hold stays in use; the next save replaces the file, so keep it first (once per version).
        keepAside = now != refusedStamp;
        refusedStamp = now;
    }
    if (keepAside)
        StoredFile::keepContentAside(kFileName, problem);
}

void Database::takeInDisk(const Tree &file, const StoredFile::Stamp &stamp)
{
    Tree merged = file;
    for (auto it = pending.begin(); it != pending.end();) {
        const QString &section = it.key();
        SectionChange &change = it.value();
        const Section theirs = file.value(section);
        const Section base = diskDocument.value(section);
        const bool touched = file.contains(section) != diskDocument.contains(section) || theirs != base;
        Section object = theirs;
        bool exists = file.contains(section);
        if (change.cleared) {
            // Written from outside since our last read: their section wins over our delete.
            if (touched) {
                change.cleared = false;
            } else {
                object.clear();
                exists = false;
            }
        }
        for (auto key = change.keys.begin(); key != change.keys.end();) {
            if (touched && theirs.value(key.key()) != base.value(key.key())) {
                key = change.keys.erase(key);
                continue;
            }
            if (key.value()) {
                object.insert(key.key(), *key.value());
                exists = true;
            } else {
                object.remove(key.key());
            }
            ++key;
        }
        if (exists)
            merged.insert(section, object);
        else
            merged.remove(section);
        if (!change.cleared && change.keys.isEmpty())
            it = pending.erase(it);
        else
            ++it;
    }
    document = merged;
    diskDocument = file;
    diskStamp = stamp;
}

void Database::setKey(const QString &section, const QString &key, const QString &value)
{
    document[section].insert(key, value);
    pending[section].keys.insert(key, value);
}

void Database::removeSection(const QString &section)
{
    document.remove(section);
    SectionChange &change = pending[section];
    change.cleared = true;
    change.keys.clear();
}

void Database::removeKey(const QString &section, const QString &key)
{
    document[section].remove(key);
    pending[section].keys.insert(key, std::nullopt);
}

Database::Batch::Batch(Database *database)
    : m_database(database)
{
    // The saving thread takes its copy under the mutex too: the file gets all of a batch or none.
    if (m_database)
        m_database->mutex.lock();
}

Database::Batch::~Batch()
{
    if (m_database)
        m_database->mutex.unlock();
}

bool Database::changeLocked(const std::function<bool(bool &changed)> &change)
{
    QMutexLocker locker(&mutex);
    bool changed = false;
    if (!change(changed))
        return false;
    // A value the file already holds costs no write and no storage sync: the receive path repeats
    // the same device information and source selections all the time. A file deleted or refused
    // since is written again whole, as the next change would write it.
    if (!changed && !diskStamp.exists) {
        wholeSaveWanted = true;
        changed = true;
    }
    if (changed)
        m_pendingSave.request(PendingSave::Urgency::Soon);
    return true;
}

bool Database::WriteSectionAndKey(const QString &section, const QString &key, const QString &value)
{
    return changeLocked([&](bool &changed) {
        changed = !holds(section, key, value);
        if (changed)
            setKey(section, key, value);
        emit update();
        return true;
    });
}

void Database::NoteSectionAndKey(const QString &section, const QString &key, const QString &value)
{
    QMutexLocker locker(&mutex);
    if (holds(section, key, value))
        return;
    setKey(section, key, value);
    m_pendingSave.request(PendingSave::Urgency::Lazy);
}

bool Database::holds(const QString &section, const QString &key, const QString &value) const
{
    const auto found = document.constFind(section);
    if (found == document.constEnd())
        return false;
    const auto held = found->constFind(key);
    return held != found->constEnd() && held->isString() && held->toString() == value;
}

bool Database::changeExistingSection(const QString &section, const std::function<bool()> &change)
{
    return changeLocked([&](bool &changed) {
        if (!document.contains(section) || !change())
            return false;
        changed = true;
        return true;
    });
}

bool Database::DeleteSection(const QString &section)
{
    return changeExistingSection(section, [&] {
        removeSection(section);
        return true;
    });
}

bool Database::DeleteSectionAndKey(const QString &section, const QString &key)
{
    return changeExistingSection(section, [&] {
        if (!document.value(section).contains(key))
            return false;
        removeKey(section, key);
        return true;
    });
}

bool Database::saveNow()
{
    Tree snapshot;
    QJsonObject others;
    QMap<QString, SectionChange> saving;
    {
        QMutexLocker locker(&mutex);
        snapshot = document;
        others = otherMembers;
        saving.swap(pending);
        wholeSaveWanted = false;
    }
    if (beforeWrite)
        beforeWrite();
    // A shared copy: the text is made without the mutex, and the next write copies what it changes.
    const QByteArray bytes = toJson(snapshot, others);
    m_pendingSave.noteSize(bytes.size());
    bool ok = false;
    // Another program may replace the file the moment ours is in place, without the lock: its
    // version must not pass for ours, or neither the watcher nor the next save would take it in.
    StoredFile::Stamp written;
    ok = StoredFile::succeeded(StoredFile::save(kFileName, bytes, &written));
    {
        QMutexLocker locker(&mutex);
        if (ok) {
            diskDocument = snapshot;
            diskStamp = written;
            // The watcher may have told of our file while its folder was still being synced, before
            // its stamp was known: when the file is still ours there is nothing to read.
            if (outsideChangeSeen && StoredFile::Stamp::of(kFileName) == written)
                outsideChangeSeen = false;
        } else {
            wholeSaveWanted = true;
            // Still to be saved, beneath whatever came meanwhile.
            for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
                SectionChange &older = saving[it.key()];
                if (it->cleared) {
                    older.cleared = true;
                    older.keys.clear();
                }
                for (auto key = it->keys.cbegin(); key != it->keys.cend(); ++key)
                    older.keys.insert(key.key(), key.value());
            }
            pending.swap(saving);
        }
    }
    // Not asked for again by anything else: the change would wait in memory for the next one.
    if (!ok)
        m_pendingSave.retry();
    // Replacing the file drops the watch on it, and the drop can go unnoticed; renew it after every
    // save so outside changes keep being seen (this also watches a recreated file again).
    rewatchOnWatcherThread();
    return ok;
}

void Database::savePending()
{
    bool readWanted = false;
    {
        QMutexLocker locker(&mutex);
        readWanted = outsideChangeSeen;
        if (pending.isEmpty() && !wholeSaveWanted && !readWanted)
            return;
    }
    FileLock lock;
    if (!lock.locked()) {
        // Told once until a save goes through: the retries must not fill the log.
        if (!lockRefusalTold.exchange(true))
            qWarning() << "Could not save database.json: its lock cannot be taken";
        m_pendingSave.retry();
        return;
    }
    lockRefusalTold = false;
    {
        QMutexLocker locker(&mutex);
        outsideChangeSeen = false;
    }
    // Invalid content keeps what we have (and is kept aside before our save replaces it).
    refreshFromDisk();
    bool needed = false;
    {
        QMutexLocker locker(&mutex);
        // Everything pending may have lost to changes made from outside.
        needed = !pending.isEmpty() || wholeSaveWanted;
    }
    if (needed)
        saveNow();
}

bool Database::FlushPendingSaves()
{
    m_pendingSave.flush();
    QStringList sections;
    {
        QMutexLocker locker(&mutex);
        sections = pending.keys();
    }
    if (!sections.isEmpty())
        qWarning().noquote() << QStringLiteral("Could not save %1 of %2").arg(sections.join(QStringLiteral(", ")), kFileName);
    return sections.isEmpty();
}

bool Database::save()
{
    {
        QMutexLocker locker(&mutex);
        wholeSaveWanted = true;
    }
    m_pendingSave.request(PendingSave::Urgency::Soon);
    return true;
}

void Database::reload()
{
    // Watched before it is read: a replacement that lands after the read is then told by the
    // watcher, where a watch set after the read would sit on it unread.
    rewatchOnWatcherThread();
    const StoredFile::Stamp now = StoredFile::Stamp::of(kFileName);
    {
        // Our own save, told by the watcher or the re-watch after it, needs no read.
        QMutexLocker locker(&mutex);
        if (now.exists && now == diskStamp)
            return;
        outsideChangeSeen = true;
    }
    // Read under the lock by the saving thread: this (the GUI) thread never waits for it.
    m_pendingSave.request(PendingSave::Urgency::Soon);
}

bool Database::rewatch()
{
    if (!QFile::exists(kFileName) || watcher.files().contains(kFileName))
        return false;
    return watcher.addPath(kFileName);
}

void Database::rewatchOnWatcherThread()
{
    if (QThread::currentThread() == watcher.thread()) {
        rewatch();
        return;
    }
    // Whatever came in place of the file before the watch was set is read once it is.
    QMetaObject::invokeMethod(
        &watcher,
        [this] {
            if (rewatch())
                reload();
        },
        Qt::QueuedConnection);
}
