#include "Database.h"

#include "BoardFile.h"
#include "Platform.h"
#include "StoredFile.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFileName = QStringLiteral("database.json");
const QByteArray kLockName = QByteArrayLiteral("vyr-db.lock");
// Anything put in the lock's place is cleared this many times before the lock is given up on.
constexpr int cLockAttempts = 8;

using Platform::systemWords;

using Platform::entryKind;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Clears the lock's name of what is not a lock file: moved first to a name of its own, so that what
// is removed is the intruder itself, never a lock file another program put there since it was looked
// at (that one goes back). A folder stays aside, anything else (a FIFO, a socket, a device node, a
// link, never followed) is removed. False with `problem` set when it stays.
bool clearIntruder(int folder, const struct stat &seen, QString &problem)
{
    const QString kind = entryKind(seen.st_mode);
    QString taken;
    if (!Platform::renameAsideAt(folder, kLockName, folder, QStringLiteral("vyr-db.lock.invalid"), &taken, &problem)) {
        struct stat now {};
        // Gone, or a lock file now: the next look takes it.
        if (::fstatat(folder, kLockName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(now.st_mode))
            return true;
        problem = QStringLiteral("%1 is in its place and cannot be moved: %2").arg(kind, problem);
        return false;
    }
    const QByteArray aside = QFile::encodeName(taken);
    struct stat moved {};
    if (::fstatat(folder, aside.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (S_ISREG(moved.st_mode)) {
        // Another program's lock file, made in the instant between the look and the move.
        if (::renameat2(folder, aside.constData(), folder, kLockName.constData(), RENAME_NOREPLACE) != 0)
            qWarning().noquote() << QStringLiteral("vyr-db.lock of another program was moved to %1 and cannot go back (%2)")
                                        .arg(taken, systemWords(errno));
        return true;
    }
    if (S_ISDIR(moved.st_mode)) {
        qWarning().noquote() << QStringLiteral("vyr-db.lock was %1: kept as %2").arg(entryKind(moved.st_mode), taken);
        return true;
    }
    if (::unlinkat(folder, aside.constData(), 0) != 0 && errno != ENOENT) {
        problem = QStringLiteral("%1 was moved to %2 and cannot be removed: %3").arg(entryKind(moved.st_mode), taken,
                                                                                   systemWords(errno));
        return false;
    }
    qWarning().noquote() << QStringLiteral("vyr-db.lock was %1: removed").arg(entryKind(moved.st_mode));
    return true;
}

// Whether the file cannot be opened for a link loop or a chain of links too long to follow (and not
// for a failure of the storage or another program's lease): it is no file at all.
bool linkTooLong()
{
    Platform::Refusal refusal = Platform::Refusal::None;
    const int fd = Platform::openRegularFile(kFileName, QIODevice::ReadOnly, Platform::Links::Follow, &refusal);
    if (fd >= 0)
        ::close(fd);
    return fd < 0 && refusal == Platform::Refusal::Link;
}

// The file system's clock, as a file's time is stamped with it.
qint64 fileClockNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

// Exclusive flock on the lock file shared by every process that writes the database.
class Database::FileLock
{
public:
    // Another process may keep the lock for as long as it likes: it is waited for a bounded time,
    // so neither a save nor the display's end can hang on it. The lock file is a regular file of
    // the board's tmp, never reached through a link (tmp is everyone's): anything else in its place
    // is cleared first, as at the display's own lock.
    FileLock()
    {
        const int folder = Platform::openFolder(Platform::boardPath(QStringLiteral("/tmp")), true, nullptr, &m_problem);
        if (folder < 0)
            return;
        const QDeadlineTimer deadline(Database::cLockWaitMs);
        for (int attempt = 0; attempt < cLockAttempts; ++attempt) {
            struct stat seen {};
            if (::fstatat(folder, kLockName.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(seen.st_mode)) {
                if (!clearIntruder(folder, seen, m_problem))
                    break;
                continue;
            }
            // Never through a link, never held up by what took the name since it was looked at.
            const int fd = ::openat(folder, kLockName.constData(),
                                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd < 0) {
                const int error = errno;
                m_problem = systemWords(error);
                if (error == ELOOP || error == ENXIO || error == EISDIR || error == ENOENT || error == EEXIST)
                    continue;
                break;
            }
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                continue;
            }
            if (!waitForLock(fd, deadline)) {
                ::close(fd);
                break;
            }
            // A lock is only worth its name: one replaced since the open is taken again.
            struct stat named {};
            if (::fstatat(folder, kLockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, opened)) {
                ::close(fd);
                continue;
            }
            m_fd = fd;
            m_problem.clear();
            break;
        }
        if (m_fd < 0 && m_problem.isEmpty())
            m_problem = QStringLiteral("its place changed again and again while it was taken");
        ::close(folder);
    }
    ~FileLock() { release(); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool locked() const { return m_fd >= 0; }
    // Why it is not.
    QString problem() const { return m_problem; }

    void release()
    {
        if (m_fd < 0)
            return;
        ::flock(m_fd, LOCK_UN);
        ::close(std::exchange(m_fd, -1));
    }

private:
    bool waitForLock(int fd, const QDeadlineTimer &deadline)
    {
        for (int pauseMs = 1;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                m_problem = systemWords(errno);
                return false;
            }
            if (deadline.hasExpired()) {
                m_problem = QStringLiteral("held by another program");
                return false;
            }
            QThread::msleep(ulong(std::min<qint64>(pauseMs, std::max<qint64>(1, deadline.remainingTime()))));
            pauseMs = std::min(pauseMs * 2, 50);
        }
    }

    int m_fd = -1;
    QString m_problem;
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
        // A lease another program holds is broken by the open that failed: its holder lets go at
        // once. Anything else that keeps the file from being read is left to the saving thread.
        const QDeadlineTimer deadline(cLockWaitMs);
        Disk disk = refreshFromDisk();
        for (int pauseMs = 1; disk == Disk::Unread && !deadline.hasExpired(); pauseMs = std::min(pauseMs * 2, 50)) {
            QThread::msleep(ulong(pauseMs));
            disk = refreshFromDisk();
        }
        if (disk == Disk::Unread) {
            QString cause;
            {
                QMutexLocker locker(&mutex);
                cause = unreadCause;
            }
            unreadTold = true;
            qWarning().noquote() << QStringLiteral("%1: it is read again, and until then the display's changes are held in memory")
                                        .arg(cause);
            m_pendingSave.retry();
        }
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

Database::Disk Database::refreshFromDisk()
{
    StoredFile::Stamp known;
    {
        QMutexLocker locker(&mutex);
        known = diskStamp;
    }
    const StoredFile::Stamp now = StoredFile::Stamp::of(kFileName);
    const QFileInfo entry(kFileName);
    const auto readNow = [this](bool read) {
        QMutexLocker locker(&mutex);
        everRead = everRead || read;
        unreadCause.clear();
        return Disk::Known;
    };
    // Unchanged since we last read or wrote it: what we hold is what it says.
    if (now.exists && now == known)
        return readNow(true);
    if (!now.exists && !entry.isSymLink()) {
        {
            QMutexLocker locker(&mutex);
            diskStamp = StoredFile::Stamp();
        }
        return readNow(true);
    }
    // Read without the mutex: the CAN thread's changes go on meanwhile.
    QByteArray data;
    QString problem;
    Tree parsed;
    QJsonObject others;
    const StoredFile::Read read = StoredFile::read(kFileName, data, &problem);
    if (read == StoredFile::Read::Ok && parseTree(data, parsed, others, &problem)) {
        {
            QMutexLocker locker(&mutex);
            mergeFileContent(parsed, now);
            otherMembers = others;
        }
        return readNow(true);
    }
    // A failed open or read (another program's lease, a descriptor limit, a failing card) says
    // nothing of the content: the file stays as it is, and nothing is written over it until it is
    // read. A link loop is no file.
    if (read == StoredFile::Read::Unreadable && !linkTooLong()) {
        QMutexLocker locker(&mutex);
        unreadCause = QStringLiteral("%1 cannot be read (%2)").arg(kFileName, problem);
        return Disk::Unread;
    }
    bool setAside = true;
    {
        QMutexLocker locker(&mutex);
        diskStamp = StoredFile::Stamp();
        // Once per version: what could not be moved is not tried and told again and again.
        setAside = !now.exists || now != refusedStamp;
        refusedStamp = now;
    }
    bool moved = true;
    if (setAside) {
        // What we hold stays in use and the next save replaces the file: content that was read and
        // is wrong (or a runaway size) is kept first, and anything else in its place (a folder, a
        // FIFO, a device node, a link leading nowhere or out of the board folder) is moved unopened.
        if (read == StoredFile::Read::Ok || (read == StoredFile::Read::TooLarge && !entry.isSymLink()))
            moved = StoredFile::keepContentAside(kFileName, problem);
        else
            moved = StoredFile::moveEntryAside(kFileName, read == StoredFile::Read::Missing
                                                              ? QStringLiteral("a link that leads nowhere")
                                                              : problem);
    }
    QMutexLocker locker(&mutex);
    if (!moved) {
        unreadCause = QStringLiteral("%1 cannot be used (%2) and cannot be kept aside").arg(kFileName, problem);
        refusedStamp = StoredFile::Stamp();
        return Disk::Unread;
    }
    // Nothing of another program's there to keep: the next change writes what the display holds
    // whole (not at once: an empty file may be another program's write just begun).
    everRead = true;
    unreadCause.clear();
    return Disk::Known;
}

void Database::mergeFileContent(const Tree &file, const StoredFile::Stamp &stamp)
{
    // Their change is as late as the file; ours as late as it was made. A change of ours made before
    // the file was ever read holds only a default: the file's key, where it has one, wins over it.
    const qint64 theirsNs = stamp.modifiedNs;
    const auto theirsWin = [&](const KeyChange &ours) { return ours.beforeRead || ours.madeNs <= theirsNs; };
    QStringList kept;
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
            if (touched && exists && theirsWin(change.clearing)) {
                change.cleared = false;
                kept << section;
            } else {
                object.clear();
                exists = false;
            }
        }
        for (auto key = change.keys.begin(); key != change.keys.end();) {
            const bool theirChange = touched && (theirs.value(key.key()) != base.value(key.key())
                                                 || (key->beforeRead && theirs.contains(key.key())));
            if (theirChange && theirsWin(*key)) {
                const QJsonValue held = theirs.value(key.key());
                const bool differs = key->value ? !(held.isString() && held.toString() == *key->value) : theirs.contains(key.key());
                if (differs)
                    kept << section + QLatin1Char('/') + key.key();
                key = change.keys.erase(key);
                continue;
            }
            if (key->value) {
                object.insert(key.key(), *key->value);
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
    if (!kept.isEmpty())
        qWarning().noquote() << QStringLiteral("%1: another program's change to %2 is kept over the display's earlier one")
                                    .arg(kFileName, kept.join(QStringLiteral(", ")));
}

Database::KeyChange Database::changeNow(const std::optional<QString> &value) const
{
    return KeyChange{value, fileClockNs(), !everRead};
}

void Database::setKey(const QString &section, const QString &key, const QString &value)
{
    document[section].insert(key, value);
    pending[section].keys.insert(key, changeNow(value));
}

void Database::removeSection(const QString &section)
{
    document.remove(section);
    SectionChange &change = pending[section];
    change.cleared = true;
    change.clearing = changeNow(std::nullopt);
    change.keys.clear();
}

void Database::removeKey(const QString &section, const QString &key)
{
    document[section].remove(key);
    pending[section].keys.insert(key, changeNow(std::nullopt));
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
    const StoredFile::Saved result = StoredFile::save(kFileName, bytes, &written);
    ok = StoredFile::succeeded(result);
    {
        QMutexLocker locker(&mutex);
        // A file put in place whose folder could not be flushed is ours all the same: the retry
        // must not read it back as another program's, only flush its folder, and until then its
        // changes stay pending.
        if (ok || result == StoredFile::Saved::NotDurable) {
            diskDocument = snapshot;
            diskStamp = written;
            // The watcher may have told of our file while its folder was still being synced, before
            // its stamp was known: when the file is still ours there is nothing to read.
            if (outsideChangeSeen && StoredFile::Stamp::of(kFileName) == written)
                outsideChangeSeen = false;
        }
        if (!ok) {
            wholeSaveWanted = true;
            // Still to be saved, beneath whatever came meanwhile.
            for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
                SectionChange &older = saving[it.key()];
                if (it->cleared) {
                    older.cleared = true;
                    older.clearing = it->clearing;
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
    {
        QMutexLocker locker(&mutex);
        const bool readWanted = outsideChangeSeen || flushWanted || !unreadCause.isEmpty();
        if (pending.isEmpty() && !wholeSaveWanted && !readWanted)
            return;
    }
    FileLock lock;
    if (!lock.locked()) {
        {
            QMutexLocker locker(&mutex);
            unreadCause = QStringLiteral("its lock cannot be taken (%1)").arg(lock.problem());
        }
        // Told once until a save goes through: the retries must not fill the log.
        if (!lockRefusalTold.exchange(true))
            qWarning().noquote() << QStringLiteral("Could not save database.json: its lock cannot be taken (%1)")
                                        .arg(lock.problem());
        m_pendingSave.retry();
        return;
    }
    lockRefusalTold = false;
    bool flushing = false;
    {
        QMutexLocker locker(&mutex);
        outsideChangeSeen = false;
        flushing = flushWanted;
    }
    // Invalid content keeps what we have (and is kept aside before our save replaces it); a file
    // that cannot be read is not written over.
    if (refreshFromDisk() == Disk::Unread) {
        QString cause;
        {
            QMutexLocker locker(&mutex);
            cause = unreadCause;
        }
        if (!unreadTold.exchange(true))
            qWarning().noquote() << QStringLiteral("Could not save database.json: %1").arg(cause);
        m_pendingSave.retry();
        return;
    }
    unreadTold = false;
    bool needed = false;
    {
        QMutexLocker locker(&mutex);
        flushWanted = false;
        // The end leaves the document on file, also where another program deleted it.
        if (flushing && !diskStamp.exists && !document.isEmpty())
            wholeSaveWanted = true;
        // Everything pending may have lost to changes made from outside.
        needed = !pending.isEmpty() || wholeSaveWanted;
    }
    if (needed)
        saveNow();
}

bool Database::FlushPendingSaves()
{
    {
        QMutexLocker locker(&mutex);
        flushWanted = true;
    }
    m_pendingSave.request(PendingSave::Urgency::Soon);
    m_pendingSave.flush();
    QStringList sections;
    bool whole = false;
    QString unread;
    {
        QMutexLocker locker(&mutex);
        sections = pending.keys();
        whole = wholeSaveWanted;
        if (flushWanted)
            unread = unreadCause;
        flushWanted = false;
    }
    if (!sections.isEmpty())
        qWarning().noquote() << QStringLiteral("Could not save %1 of %2").arg(sections.join(QStringLiteral(", ")), kFileName);
    else if (whole)
        qWarning().noquote() << QStringLiteral("Could not save %1: the display's document is not on file").arg(kFileName);
    if (!unread.isEmpty())
        qWarning().noquote() << QStringLiteral("Could not read %1 before the end: %2").arg(kFileName, unread);
    return sections.isEmpty() && !whole && unread.isEmpty();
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
