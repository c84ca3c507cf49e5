#include "Database.h"

#include "Platform.h"
#include "StoredFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSignalBlocker>
#include <QThread>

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
    FileLock()
    {
        const QByteArray path = QFile::encodeName(Platform::boardPath(kLockFile));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return;
        int rc;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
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

bool parseObject(const QByteArray &data, QJsonObject &into, QString *problem = nullptr)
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
    into = doc.object();
    return true;
}

} // namespace

Database::Database()
{
    QMutexLocker locker(&mutex);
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

Database::~Database() = default;

QMap<QString, QString> Database::ReadSection(const QString &section)
{
    QMutexLocker locker(&mutex);
    QMap<QString, QString> result;
    const QJsonObject object = document.value(section).toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

QString Database::ReadSectionAndKey(const QString &section, const QString &key)
{
    QMutexLocker locker(&mutex);
    return document.value(section).toObject().value(key).toString();
}

void Database::refreshFromDisk()
{
    const StoredFile::Stamp now = StoredFile::Stamp::of(kFileName);
    // Unchanged since we last read or wrote it: what we hold is what it says.
    if (now.exists && now == diskStamp)
        return;
    diskStamp = StoredFile::Stamp();
    if (!now.exists)
        return;
    QByteArray data;
    QString problem;
    QJsonObject parsed;
    if (StoredFile::read(kFileName, data, &problem) == StoredFile::Read::Ok && parseObject(data, parsed, &problem)) {
        document = parsed;
        diskStamp = now;
        return;
    }
    // What we hold stays in use; the next save replaces the file, so keep it first (once per version).
    if (now != refusedStamp) {
        refusedStamp = now;
        StoredFile::keepAside(kFileName, problem);
    }
}

Database::Batch::Batch(Database *database)
    : m_database(database)
{
    if (!m_database)
        return;
    m_database->mutex.lock();
    if (m_database->batchDepth++ == 0) {
        m_database->batchLock = std::make_unique<FileLock>();
        m_database->batchDirty = false;
        if (m_database->batchLock->locked())
            m_database->refreshFromDisk();
    }
}

Database::Batch::~Batch()
{
    if (!m_database)
        return;
    if (--m_database->batchDepth == 0) {
        if (m_database->batchDirty && m_database->batchLock->locked())
            m_database->save();
        m_database->batchLock.reset();
        m_database->batchDirty = false;
    }
    m_database->mutex.unlock();
}

bool Database::changeLocked(const std::function<bool(bool &changed)> &change)
{
    QMutexLocker locker(&mutex);
    if (batchDepth > 0) {
        if (!batchLock->locked())
            return false;
        // Keys another process wrote since our last read must survive the save.
        refreshFromDisk();
        bool changed = false;
        if (!change(changed))
            return false;
        batchDirty = batchDirty || changed || !diskStamp.exists;
        return true;
    }
    FileLock lock;
    if (!lock.locked())
        return false;
    refreshFromDisk();
    bool changed = false;
    if (!change(changed))
        return false;
    // A value the file already holds costs no write and no storage sync: the receive path repeats
    // the same device information and source selections all the time.
    if (!changed && diskStamp.exists)
        return true;
    return save();
}

bool Database::WriteSectionAndKey(const QString &section, const QString &key, const QString &value)
{
    return changeLocked([&](bool &changed) {
        QJsonObject object = document.value(section).toObject();
        const QJsonValue held = object.value(key);
        changed = !(held.isString() && held.toString() == value);
        if (changed) {
            object.insert(key, value);
            document.insert(section, object);
        }
        emit update();
        return true;
    });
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
        document.remove(section);
        return true;
    });
}

bool Database::DeleteSectionAndKey(const QString &section, const QString &key)
{
    return changeExistingSection(section, [&] {
        QJsonObject object = document.value(section).toObject();
        if (!object.contains(key))
            return false;
        object.remove(key);
        document.insert(section, object);
        return true;
    });
}

bool Database::save()
{
    QMutexLocker locker(&mutex);
    bool ok = false;
    {
        // The watcher belongs to its own thread; blocking it from another one would race with it.
        const bool onWatcherThread = QThread::currentThread() == watcher.thread();
        QSignalBlocker blocker(onWatcherThread ? &watcher : nullptr);
        const StoredFile::Saved result =
            StoredFile::save(kFileName, QJsonDocument(document).toJson(QJsonDocument::Compact));
        ok = StoredFile::succeeded(result);
        diskStamp = ok ? StoredFile::Stamp::of(kFileName) : StoredFile::Stamp();
    }
    // Replacing the file drops the watch on it, and the drop can go unnoticed; renew it after every
    // save so outside changes keep being seen (this also watches a recreated file again).
    rewatchOnWatcherThread();
    return ok;
}

void Database::reload()
{
    QMutexLocker locker(&mutex);
    FileLock lock;
    if (!lock.locked())
        return;
    const bool present = QFile::exists(kFileName);
    // Invalid content keeps what we have (and is kept aside before our next save replaces it).
    refreshFromDisk();
    lock.release();
    if (present)
        rewatchOnWatcherThread();
}
void Database::rewatch()
{
    if (QFile::exists(kFileName) && !watcher.files().contains(kFileName))
        watcher.addPath(kFileName);
}

void Database::rewatchOnWatcherThread()
{
    if (QThread::currentThread() == watcher.thread())
        rewatch();
    else
        QMetaObject::invokeMethod(&watcher, [this] { rewatch(); }, Qt::QueuedConnection);
}
