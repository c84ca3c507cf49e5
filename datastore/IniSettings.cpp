#include "IniSettings.h"

#include "BoardFile.h"
#include "IniSettingsText.h"
#include "Platform.h"
#include "StorageFault.h"
#include "StoredFile.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The settings file holds a dozen short keys; what another program makes near this size is not one.
constexpr qint64 kMaxBytes = 1024 * 1024;

using IniText::canonical;
using Platform::systemWords;

// Whether the settings object would write the two values the same way.
bool sameValue(const QVariant &a, const QVariant &b)
{
    const bool aList = a.metaType().id() == QMetaType::QStringList;
    const bool bList = b.metaType().id() == QMetaType::QStringList;
    if (aList != bList)
        return false;
    if (!aList && a.canConvert<QString>() && b.canConvert<QString>() && a.isValid() == b.isValid())
        return a.toString() == b.toString();
    return a == b;
}

// Now, as the file system stamps a file's change: its coarse clock, which may lag the fine one.
qint64 fileClockNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether the file cannot be opened for a link loop or a chain of links too long to follow (and not
// for a failure of the storage or another program's lease): it is no file at all.
bool linkTooLong(const QString &path)
{
    Platform::Refusal refusal = Platform::Refusal::None;
    const int fd = Platform::openRegularFile(path, QIODevice::ReadOnly, Platform::Links::Follow, &refusal);
    if (fd >= 0)
        ::close(fd);
    return fd < 0 && refusal == Platform::Refusal::Link;
}

} // namespace

QString IniText::canonical(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QStringList || value.metaType().id() == QMetaType::QVariantList) {
        const QStringList list = value.toStringList();
        return list.size() == 1 ? list.first() : list.join(QChar(0x1f));
    }
    return value.isValid() && value.canConvert<QString>() ? value.toString() : QString();
}

// config.ini.lock as Qt's lock file makes it, so that another program's settings object honours it
// and clears it when stale, but without the flush to storage Qt's makes: a lock file holds nothing a
// power cut must keep. Its text (the process, its name, the machine and the boot) is what Qt's lock
// file writes for this process, learnt from one it made; until that is known, and while another
// program's lock file is there (held, or left stale), Qt's lock file itself is used.
class IniSettings::LockFile
{
public:
    explicit LockFile(QString path)
        : m_path(std::move(path)), m_name(QFile::encodeName(QFileInfo(m_path).fileName()))
    {
    }
    ~LockFile() { unlock(); }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    enum class Taken { Yes, HeldByAnother, NotMade };

    // `folder`: the file's folder, held (-1 when it could not be had); `text` empty when unknown.
    Taken tryLock(int folder, const QByteArray &text, int waitMs, QString &problem)
    {
        if (folder >= 0 && !text.isEmpty()) {
            m_folder = ::dup(folder);
            const int fd = m_folder < 0 ? -1
                                        : ::openat(m_folder, m_name.constData(),
                                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // The kernel's lock as Qt's takes it: no other program clears it as stale meanwhile.
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeLockText(fd, text)) {
                    m_fd = fd;
                    return Taken::Yes;
                }
                problem = systemWords(errno);
                ::unlinkat(m_folder, m_name.constData(), 0);
                ::close(fd);
                return Taken::NotMade;
            }
            if (errno != EEXIST) {
                problem = systemWords(errno);
                return Taken::NotMade;
            }
        }
        m_qt = std::make_unique<QLockFile>(m_path);
        if (m_qt->tryLock(waitMs))
            return Taken::Yes;
        const QLockFile::LockError error = m_qt->error();
        m_qt.reset();
        if (error == QLockFile::LockFailedError)
            return Taken::HeldByAnother;
        problem = error == QLockFile::PermissionError ? systemWords(EACCES) : QString();
        return Taken::NotMade;
    }

    void unlock()
    {
        m_qt.reset();
        if (m_fd >= 0) {
            // Removed only while it is still ours at the name.
            struct stat held {};
            struct stat named {};
            if (::fstat(m_fd, &held) == 0 && ::fstatat(m_folder, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
                && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                ::unlinkat(m_folder, m_name.constData(), 0);
            ::close(std::exchange(m_fd, -1));
        }
        if (m_folder >= 0)
            ::close(std::exchange(m_folder, -1));
    }

private:
    static bool writeLockText(int fd, const QByteArray &text)
    {
        for (qsizetype done = 0; done < text.size();) {
            const ssize_t n = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            done += n;
        }
        return true;
    }

    QString m_path;
    QByteArray m_name;
    int m_folder = -1;
    int m_fd = -1;
    std::unique_ptr<QLockFile> m_qt;
};

IniSettings::IniSettings(QString path)
    : m_path(std::move(path))
{
}

IniSettings::~IniSettings()
{
    if (m_workFolder >= 0)
        ::close(m_workFolder);
    if (m_folder >= 0)
        ::close(m_folder);
}

void IniSettings::setLockWait(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_lockWaitMs = ms;
}

void IniSettings::tellFailure(const QString &cause)
{
    if (!std::exchange(m_failureTold, true))
        qWarning().noquote() << QStringLiteral("Could not save %1: %2").arg(QFileInfo(m_path).fileName(), cause);
}

void IniSettings::clearLockPath()
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    const QFileInfo info(lockPath);
    if (!info.isSymLink() && (!info.exists() || info.isFile()))
        return;
    if (info.isDir() && !info.isSymLink())
        StoredFile::moveEntryAside(lockPath, QStringLiteral("not a lock file"));
    else
        Platform::removeFile(lockPath);
}

IniSettings::Found IniSettings::readFile(QByteArray &content, QString &problem)
{
    content.clear();
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(m_path);
    // The text the display put there itself may have grown past the bound by its own keys.
    const qint64 bound = stamp.exists && stamp == m_savedStamp ? StoredFile::cMaxBytes : kMaxBytes;
    StoredFile::Read read = StoredFile::Read::TooLarge;
    if (stamp.exists && stamp.size > bound)
        problem = QStringLiteral("too large (%1 bytes)").arg(stamp.size);
    else
        read = StoredFile::read(m_path, content, &problem);
    if (read == StoredFile::Read::Ok && content.size() > bound) {
        read = StoredFile::Read::TooLarge;
        problem = QStringLiteral("too large");
    }
    const QFileInfo info(m_path);
    bool kept = false;
    switch (read) {
    case StoredFile::Read::Ok:
        return Found::Text;
    case StoredFile::Read::Missing:
        if (!info.isSymLink())
            return Found::Missing;
        // A link that leads nowhere would take the next save with it.
        kept = StoredFile::moveEntryAside(m_path, QStringLiteral("a link that leads nowhere"));
        break;
    case StoredFile::Read::NotAFile:
        // A FIFO, a device node, a folder or a link out: renamed unopened.
        kept = StoredFile::moveEntryAside(m_path, problem);
        break;
    case StoredFile::Read::Unreadable:
        // A failed open or read (another program's lease, a descriptor limit, a failing card) says
        // nothing of the content: it stays as it is, and is read again. A link loop or a chain too
        // long to follow is no file: the link itself goes aside.
        if (!linkTooLong(m_path)) {
            problem = QStringLiteral("%1 cannot be read (%2)").arg(info.fileName(), problem);
            return Found::Unread;
        }
        kept = StoredFile::moveEntryAside(m_path, problem);
        break;
    case StoredFile::Read::TooLarge:
        kept = info.isSymLink() ? StoredFile::moveEntryAside(m_path, problem)
                                : StoredFile::keepContentAside(m_path, problem);
        break;
    }
    content.clear();
    if (kept)
        return Found::KeptAside;
    // A link holds no content: what could not be renamed must not refuse every later save the same
    // way. Anything else stays whole, and so does every save, until it can be kept.
    if (QFileInfo(m_path).isSymLink() && Platform::removeFile(m_path))
        return Found::KeptAside;
    problem = QStringLiteral("%1 (%2) could not be kept aside").arg(QFileInfo(m_path).fileName(), problem);
    return Found::CannotKeepAside;
}

bool IniSettings::load()
{
    QMutexLocker file(&m_fileMutex);
    int waitMs = 0;
    {
        QMutexLocker lock(&m_mutex);
        waitMs = m_lockWaitMs;
    }
    QString problem;
    // Made (and emptied of an earlier run's copies) before anything else: a save later finds it.
    bool workFolder = holdWorkFolder(problem);
    removeOldCopies();
    clearLockPath();
    if (workFolder && m_lockText.isEmpty()) {
        // What Qt's lock file holds for this process, from one it makes where no one else looks.
        const QString probe = nextCopyName() + QStringLiteral(".lock");
        QLockFile qt(copyPath(probe));
        QByteArray text;
        QString unread;
        if (qt.tryLock(0) && readCopy(probe, text, unread) && text.endsWith('\n'))
            m_lockText = text;
        qt.unlock();
        removeCopy(probe);
    }
    // Read without the lock when another program keeps it: its writes replace the file whole.
    LockFile lockFile(m_path + QStringLiteral(".lock"));
    QString lockProblem;
    // What an interrupted save left beside the file is removed only under the lock: another
    // program's save may be writing it now.
    if (lockFile.tryLock(m_folder, m_lockText, waitMs, lockProblem) == LockFile::Taken::Yes)
        StoredFile::removeStaleTemporaries(m_path);
    QByteArray content;
    Found found = readFile(content, problem);
    // A lease another program holds is broken by the open that failed: its holder lets go at once.
    QElapsedTimer waited;
    waited.start();
    for (int pauseMs = 1; found == Found::Unread && !waited.hasExpired(waitMs); pauseMs = std::min(pauseMs * 2, 50)) {
        QThread::msleep(ulong(pauseMs));
        found = readFile(content, problem);
    }
    QMap<QString, QVariant> values;
    Status status = Status::AccessError;
    if (found == Found::Unread) {
        if (!std::exchange(m_defaultsTold, true)) {
            const QString line = QStringLiteral("%1: it is read again, and until then the display runs on its default settings")
                                     .arg(problem);
            qWarning().noquote() << line;
            std::fprintf(stderr, "vyr: %s\n", line.toLocal8Bit().constData());
        }
        // The save that reads it again says nothing more until one goes through.
        m_failureTold = true;
        QMutexLocker lock(&m_mutex);
        m_values.clear();
        m_changed.clear();
        m_setUnread.clear();
        m_changedUnreadNs.clear();
        m_unreadStamp = StoredFile::Stamp::of(m_path);
        m_read = false;
        m_status = status;
        return true;
    }
    if (found == Found::Missing || found == Found::Text) {
        status = workFolder ? throughQSettings(content, {}, {}, values, nullptr, problem) : Status::AccessError;
        if (status == Status::AccessError) {
            // A full or read-only storage still lets the settings be read: from a copy in memory.
            QString inMemory;
            status = readInMemory(content, values, inMemory);
            if (status == Status::AccessError && !std::exchange(m_defaultsTold, true)) {
                const QString line = QStringLiteral("%1 could not be read (%2; %3): the display runs on its default settings")
                                         .arg(QFileInfo(m_path).fileName(), problem, inMemory);
                qWarning().noquote() << line;
                std::fprintf(stderr, "vyr: %s\n", line.toLocal8Bit().constData());
            }
        }
    }
    QMutexLocker lock(&m_mutex);
    m_values = values;
    m_changed.clear();
    m_read = true;
    m_status = status;
    return status == Status::FormatError;
}

void IniSettings::removeOldCopies()
{
    // Earlier versions copied the file into the board's tmp, under names any program could take.
    const QString tmp = Platform::boardPath(QStringLiteral("/tmp"));
    static const QRegularExpression pattern(QStringLiteral("^vyr-settings-([0-9]+)-[0-9]+\\.ini(\\.lock)?$"));
    QStringList names;
    if (!Platform::listFolder(tmp, Platform::Entries::FilesAndLinks, names))
        return;
    for (const QString &name : std::as_const(names)) {
        const QRegularExpressionMatch match = pattern.match(name);
        // Only a process that has ended: another display's copy is in use.
        if (match.hasMatch() && ::kill(pid_t(match.captured(1).toLongLong()), 0) != 0 && errno == ESRCH)
            Platform::removeFile(tmp + QLatin1Char('/') + name);
    }
}

IniSettings::Status IniSettings::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

QVariant IniSettings::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key, defaultValue);
}

bool IniSettings::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList IniSettings::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

bool IniSettings::setValue(const QString &key, const QVariant &value, Kind kind)
{
    if (key.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    const auto held = m_values.constFind(key);
    const bool differs = held == m_values.cend() || !sameValue(*held, value);
    m_values.insert(key, value);
    // Written even when it is the value held: another program may have changed the file since.
    m_changed.insert(key);
    m_setHere.insert(key);
    if (!m_read) {
        m_setUnread.insert(key);
        if (kind == Kind::Change)
            m_changedUnreadNs.insert(key, fileClockNs());
        else
            m_changedUnreadNs.remove(key);
    }
    return differs;
}

QStringList IniSettings::unsaved() const
{
    QMutexLocker lock(&m_mutex);
    QStringList keys(m_changed.cbegin(), m_changed.cend());
    keys.sort();
    return keys;
}

bool IniSettings::save()
{
    return save(nullptr) == Outcome::Saved;
}

IniSettings::Outcome IniSettings::save(const std::function<bool()> &giveWay)
{
    QMutexLocker file(&m_fileMutex);
    const QString name = QFileInfo(m_path).fileName();
    int waitMs = 0;
    {
        QMutexLocker lock(&m_mutex);
        waitMs = m_lockWaitMs;
    }
    clearLockPath();
    // The settings object's own lock: another program's read, merge and write is never interleaved
    // with ours.
    LockFile lockFile(m_path + QStringLiteral(".lock"));
    {
        QString problem;
        if (!takeLock(lockFile, waitMs, problem)) {
            tellFailure(problem);
            return Outcome::Failed;
        }
    }

    QByteArray content;
    QString problem;
    const Found found = readFile(content, problem);
    if (found == Found::CannotKeepAside || found == Found::Unread) {
        tellFailure(problem);
        return Outcome::Failed;
    }
    // The keys and values the file holds now, read in memory: nothing is written when it holds
    // every value set here already (a save asked for again meanwhile, a value set again).
    QMap<QString, QVariant> onFile;
    Status fileStatus = Status::NoError;
    if (found == Found::Text) {
        QString why;
        fileStatus = readInMemory(content, onFile, why);
    }
    // Whether the file changed since it was found unreadable at start, and when it last did.
    const StoredFile::Stamp readStamp = found == Found::Text ? StoredFile::Stamp::of(m_path) : StoredFile::Stamp();
    QSet<QString> changed;
    QMap<QString, QVariant> changes;
    QMap<QString, QVariant> known;
    QStringList keptOnFile;
    QStringList changesLost;
    bool alreadyOnFile = found == Found::Text && fileStatus == Status::NoError;
    {
        QMutexLocker lock(&m_mutex);
        changed.swap(m_changed);
        // Keys set before the file could ever be read were set without knowing it: where it holds
        // them, its values stay over the display's defaults, and over a change made before the file
        // last changed. One that was not looked at since start is older than any change made here.
        if (!m_read && found == Found::Text && fileStatus != Status::AccessError) {
            const bool fileChanged = readStamp != m_unreadStamp;
            for (const QString &key : std::as_const(m_setUnread)) {
                const auto held = onFile.constFind(key);
                if (held == onFile.cend() || !changed.contains(key))
                    continue;
                const auto change = m_changedUnreadNs.constFind(key);
                const bool isChange = change != m_changedUnreadNs.cend();
                // A file stamped in the same tick as the change may have followed it.
                if (isChange && !(fileChanged && readStamp.modifiedNs >= *change))
                    continue;
                if (canonical(*held) != canonical(m_values.value(key)))
                    (isChange ? changesLost : keptOnFile) << QStringLiteral("%1 (%2)").arg(key, canonical(*held));
                changed.remove(key);
                m_values.insert(key, *held);
            }
        }
        m_read = true;
        m_setUnread.clear();
        m_changedUnreadNs.clear();
        known = m_values;
        if (found == Found::Text) {
            for (const QString &key : std::as_const(changed)) {
                changes.insert(key, m_values.value(key));
                const auto held = onFile.constFind(key);
                alreadyOnFile = alreadyOnFile && held != onFile.cend() && canonical(*held) == canonical(m_values.value(key));
            }
        } else if (found == Found::Missing) {
            // Deleted by another program: its keys went with it, as they would for the settings
            // object; the display writes its own.
            for (const QString &key : std::as_const(m_setHere))
                changes.insert(key, m_values.value(key));
        } else {
            // Kept aside: every key known here.
            changes = m_values;
        }
        if (alreadyOnFile) {
            // Keys set since are still to be saved.
            for (const QString &key : std::as_const(m_changed))
                onFile.insert(key, m_values.value(key));
            m_values = onFile;
        }
    }
    if (!keptOnFile.isEmpty())
        qWarning().noquote() << QStringLiteral("%1 keeps %2 as it holds them: the display's values were set before it could be read")
                                    .arg(name, keptOnFile.join(QStringLiteral(", ")));
    if (!changesLost.isEmpty())
        qWarning().noquote() << QStringLiteral("%1 keeps %2 as it holds them: another program changed it after the display's change")
                                    .arg(name, changesLost.join(QStringLiteral(", ")));
    if (alreadyOnFile) {
        // Put in place by a save whose folder could not be flushed: saved once the flush holds.
        if (StoredFile::makeDurable(m_path) == StoredFile::Saved::NotDurable) {
            m_failureTold = true;
            QMutexLocker lock(&m_mutex);
            m_changed.unite(changed);
            return Outcome::Failed;
        }
        m_failureTold = false;
        return Outcome::Saved;
    }
    // The text about to be replaced, held open until the new one is given its time.
    const int replaced = found == Found::Text ? Platform::openRegularFile(m_path, QIODevice::ReadOnly) : -1;
    QMap<QString, QVariant> values;
    QByteArray written;
    const Status status = throughQSettings(content, changes, known, values, &written, problem);
    bool saved = status != Status::AccessError;
    // A newer change: its save writes this one's too, and the file is replaced once. What lay in
    // the file's place is gone aside already, and must be written over with every key known here.
    if (saved && found != Found::KeptAside && giveWay && giveWay()) {
        if (replaced >= 0)
            ::close(replaced);
        lockFile.unlock();
        QMutexLocker lock(&m_mutex);
        m_changed.unite(changed);
        return Outcome::LeftToNext;
    }
    // The settings object keeps every key it could read; the lines it could not are kept here, and
    // nothing is replaced until they are.
    if (saved && status == Status::FormatError && !content.isEmpty())
        saved = keepTextAside(content, problem);
    bool told = false;
    if (saved) {
        StoredFile::Stamp stamp;
        const StoredFile::Saved result = StoredFile::save(m_path, written, &stamp);
        saved = StoredFile::succeeded(result);
        if (result == StoredFile::Saved::Written)
            stamp = restampOnceReadersLeave(replaced, stamp, waitMs);
        if (saved)
            m_savedStamp = stamp;
        // The store told it already, once.
        told = !saved;
        m_failureTold = m_failureTold || told;
    }
    if (replaced >= 0)
        ::close(replaced);
    lockFile.unlock();
    if (!saved && !told)
        tellFailure(problem);
    if (saved)
        m_failureTold = false;

    QMutexLocker lock(&m_mutex);
    if (!saved) {
        m_changed.unite(changed);
        return Outcome::Failed;
    }
    // Keys set while the file was written keep their new values (and their save).
    for (const QString &key : std::as_const(m_changed))
        values.insert(key, m_values.value(key));
    m_values = values;
    return Outcome::Saved;
}

bool IniSettings::takeLock(LockFile &lock, int waitMs, QString &problem)
{
    const QString name = QFileInfo(m_path).fileName();
    QString why;
    switch (lock.tryLock(m_folder, m_lockText, waitMs, why)) {
    case LockFile::Taken::Yes:
        return true;
    case LockFile::Taken::HeldByAnother:
        problem = QStringLiteral("%1.lock is held by another program").arg(name);
        return false;
    case LockFile::Taken::NotMade:
        break;
    }
    if (why.isEmpty()) {
        // Qt's lock file does not say why it could not be made: the storage's own words, from a
        // file of ours made the same way beside it.
        if (holdWorkFolder(why)) {
            const QString probe = nextCopyName();
            if (writeCopy(probe, QByteArrayLiteral("0\n"), false, why))
                why = QStringLiteral("unknown error");
            removeCopy(probe);
        }
    }
    problem = QStringLiteral("%1.lock could not be made (%2)").arg(name, why);
    return false;
}
