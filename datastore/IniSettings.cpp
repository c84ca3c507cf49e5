#include "IniSettings.h"

#include "BoardFile.h"
#include "Platform.h"
#include "StorageFault.h"
#include "StoredFile.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The settings file holds a dozen short keys; what another program makes near this size is not one.
constexpr qint64 kMaxBytes = 1024 * 1024;

// The display's own folder beside the file: nobody else can name, lock, fill or swap what is in it.
const char kWorkFolder[] = ".vyr-settings";

// Every copy gets a name of its own: the settings object caches what it read per file name for as
// long as the file's size and time (in milliseconds) look the same. The names start with a mark of
// this process: what another run left is removed, what this one is writing is not.
std::atomic<quint64> g_copies{0};

const QString &runMark()
{
    static const QString mark = QStringLiteral("%1-%2")
                                    .arg(::getpid())
                                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return mark;
}

using Platform::systemWords;

IniSettings::Status statusOf(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError: return IniSettings::Status::NoError;
    case QSettings::FormatError: return IniSettings::Status::FormatError;
    default: return IniSettings::Status::AccessError;
    }
}

// A value as the settings object writes it and reads it back: a number set here and the text it is
// read back as are one value, and so are a list of one and its one text.
QString canonical(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QStringList || value.metaType().id() == QMetaType::QVariantList) {
        const QStringList list = value.toStringList();
        return list.size() == 1 ? list.first() : list.join(QChar(0x1f));
    }
    return value.isValid() && value.canConvert<QString>() ? value.toString() : QString();
}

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

QMap<QString, QVariant> keysOf(QSettings &qt)
{
    QMap<QString, QVariant> values;
    for (const QString &key : qt.allKeys()) {
        if (key.isEmpty())
            continue;
        // A key the object lists but cannot find ("/k" under "[]") has no value to give.
        const QVariant value = qt.value(key);
        if (value.isValid())
            values.insert(key, value);
    }
    return values;
}

// The first key of `expected` the settings object reads otherwise from the file (empty when none).
QString firstDifference(const QString &path, const QMap<QString, QVariant> &expected)
{
    QSettings fresh(path, QSettings::IniFormat);
    if (fresh.status() == QSettings::AccessError)
        return QStringLiteral("(unreadable)");
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (canonical(fresh.value(it.key())) != canonical(it.value()))
            return it.key();
    }
    return QString();
}

// Writes and closes, each result checked; `durable` adds the flush to storage.
bool writeChecked(int fd, const QByteArray &content, bool durable, QString &problem)
{
    bool ok = Platform::writeWhole(fd, content);
    if (ok && durable) {
        Platform::StorageFault::delaySync();
        ok = !Platform::StorageFault::fails(Platform::StorageFault::Step::Sync) && ::fsync(fd) == 0;
    }
    int error = ok ? 0 : errno;
    if ((::close(fd) != 0 || Platform::StorageFault::fails(Platform::StorageFault::Step::Close)) && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        problem = systemWords(error);
    return ok;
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

// Whether other processes hold a file open, as far as can be told.
enum class Readers { Gone, StillThere, Unseen };

// Looks through every other process's open files for the file (device and inode). Unseen when none
// holds it but some process's files cannot be looked at (another user's, without the right to).
Readers otherHolders(dev_t device, ino_t inode)
{
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return Readers::Unseen;
    const long self = long(::getpid());
    bool unseen = false;
    bool held = false;
    while (const dirent *entry = ::readdir(processes)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const QByteArray path = "/proc/" + QByteArray::number(qint64(pid)) + "/fd";
        const int files = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (files < 0) {
            // A process that has ended since the listing holds nothing.
            unseen = unseen || errno == EACCES || errno == EPERM;
            continue;
        }
        DIR *listing = ::fdopendir(files);
        if (!listing) {
            ::close(files);
            unseen = true;
            continue;
        }
        while (const dirent *file = ::readdir(listing)) {
            struct stat info {};
            if (file->d_name[0] != '.' && ::fstatat(files, file->d_name, &info, 0) == 0 && info.st_dev == device
                && info.st_ino == inode) {
                held = true;
                break;
            }
        }
        ::closedir(listing);
        if (held)
            break;
    }
    ::closedir(processes);
    return held ? Readers::StillThere : unseen ? Readers::Unseen : Readers::Gone;
}

// Waits, at most `waitMs`, until no one else holds the file open: the kernel grants a write lease only
// then. Should an opener come in the instant the lease is held, the signal telling of it is one that
// nothing acts on. Where no lease can be had (the file is another user's, the file system has none:
// `refusal` then says why), the other processes' open files tell instead, as far as they can be
// looked at; what cannot be is waited for the whole time.
Readers waitUntilOthersClose(int fd, int waitMs, QString &refusal)
{
    ::fcntl(fd, F_SETSIG, SIGURG);
    struct stat replaced {};
    if (::fstat(fd, &replaced) != 0)
        return Readers::Unseen;
    QElapsedTimer waited;
    waited.start();
    bool leases = true;
    for (int pauseMs = 1;; pauseMs = std::min(pauseMs * 2, 20)) {
        Readers readers = Readers::StillThere;
        if (leases) {
            if (!Platform::StorageFault::fails(Platform::StorageFault::Step::Lease)
                && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                return Readers::Gone;
            }
            if (errno != EAGAIN) {
                leases = false;
                refusal = systemWords(errno);
            }
        }
        if (!leases) {
            readers = otherHolders(replaced.st_dev, replaced.st_ino);
            if (readers == Readers::Gone)
                return readers;
        }
        if (waited.hasExpired(waitMs))
            return readers;
        ::usleep(useconds_t(std::min<qint64>(pauseMs, std::max<qint64>(1, waitMs - waited.elapsed())) * 1000));
    }
}

} // namespace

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

bool IniSettings::holdWorkFolder(QString &problem)
{
    if (m_workFolder >= 0) {
        // A folder someone removed whole is made again.
        struct stat held {};
        if (::fstat(m_workFolder, &held) == 0 && held.st_nlink > 0)
            return true;
        ::close(std::exchange(m_workFolder, -1));
    }
    if (m_folder >= 0)
        ::close(std::exchange(m_folder, -1));
    const int folder = Platform::openFolder(QFileInfo(m_path).path(), false, nullptr, &problem);
    if (folder < 0)
        return false;
    int work = -1;
    for (int attempt = 0; attempt < 2 && work < 0; ++attempt) {
        if (::mkdirat(folder, kWorkFolder, 0700) != 0 && errno != EEXIST) {
            problem = QStringLiteral("%1 cannot be made (%2)").arg(QLatin1String(kWorkFolder), systemWords(errno));
            break;
        }
        work = ::openat(folder, kWorkFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        const bool ours = work >= 0 && ::fstat(work, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
        if (ours && (info.st_mode & 077) != 0 && ::fchmod(work, 0700) != 0) {
            problem = QStringLiteral("%1 cannot be made private (%2)").arg(QLatin1String(kWorkFolder), systemWords(errno));
            ::close(std::exchange(work, -1));
            break;
        }
        if (ours)
            break;
        if (work >= 0)
            ::close(std::exchange(work, -1));
        // A link, a file or another's folder in its place: kept aside, then ours is made.
        QString taken;
        if (!Platform::renameAsideAt(folder, kWorkFolder, folder, QLatin1String(kWorkFolder) + QStringLiteral(".invalid"),
                                     &taken, &problem)) {
            problem = QStringLiteral("%1 is not the display's own and cannot be moved (%2)")
                          .arg(QLatin1String(kWorkFolder), problem);
            break;
        }
        qWarning().noquote() << QStringLiteral("%1 was not the display's own folder; kept as %2")
                                    .arg(QLatin1String(kWorkFolder), taken);
    }
    if (work < 0) {
        ::close(folder);
        return false;
    }
    // Copies, their temporary files and locks of an earlier run (a kill, a power cut) go.
    if (DIR *listing = ::fdopendir(::dup(work))) {
        const QByteArray mark = QFile::encodeName(runMark());
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == ".." || name.startsWith(mark + '-'))
                continue;
            ::unlinkat(work, name.constData(), 0);
        }
        ::closedir(listing);
    }
    m_folder = folder;
    m_workFolder = work;
    return true;
}

QString IniSettings::nextCopyName()
{
    return QStringLiteral("%1-%2.ini").arg(runMark()).arg(++g_copies);
}

QString IniSettings::copyPath(const QString &name) const
{
    return QStringLiteral("/proc/self/fd/%1/%2").arg(m_workFolder).arg(name);
}

bool IniSettings::writeCopy(const QString &name, const QByteArray &content, bool durable, QString &problem)
{
    const QByteArray file = QFile::encodeName(name);
    ::unlinkat(m_workFolder, file.constData(), 0);
    const int fd = ::openat(m_workFolder, file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = systemWords(errno);
        return false;
    }
    return writeChecked(fd, content, durable, problem);
}

bool IniSettings::readCopy(const QString &name, QByteArray &content, QString &problem)
{
    content.clear();
    const int fd = ::openat(m_workFolder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        problem = systemWords(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The display's own text: bounded only as every stored file is, and read in pieces no larger
    // than the file said it was (it may still grow while read).
    const qint64 size = std::clamp<qint64>(file.size(), 0, StoredFile::cMaxBytes);
    while (content.size() <= StoredFile::cMaxBytes) {
        const QByteArray piece = file.read(std::min<qint64>(std::max<qint64>(size + 1 - content.size(), 4096),
                                                            StoredFile::cMaxBytes + 1 - content.size()));
        if (piece.isEmpty())
            break;
        content += piece;
    }
    if (file.error() != QFileDevice::NoError || content.size() > StoredFile::cMaxBytes) {
        problem = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the text written is too large");
        content.clear();
        return false;
    }
    return true;
}

void IniSettings::removeCopy(const QString &name)
{
    const QByteArray file = QFile::encodeName(name);
    ::unlinkat(m_workFolder, file.constData(), 0);
    ::unlinkat(m_workFolder, (file + ".lock").constData(), 0);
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

IniSettings::Status IniSettings::throughQSettings(const QByteArray &content, const QMap<QString, QVariant> &changes,
                                                  const QMap<QString, QVariant> &known,
                                                  QMap<QString, QVariant> &values, QByteArray *written,
                                                  QString &problem)
{
    if (!holdWorkFolder(problem))
        return Status::AccessError;
    const QString copy = nextCopyName();
    if (!writeCopy(copy, content, false, problem)) {
        problem = QStringLiteral("its work copy could not be written (%1)").arg(problem);
        removeCopy(copy);
        return Status::AccessError;
    }
    Status status = Status::NoError;
    {
        QSettings qt(copyPath(copy), QSettings::IniFormat);
        // The copy is in our own folder, named once: no one else takes its lock, and the settings
        // object's text is read back below before anything is put in place.
        qt.setAtomicSyncRequired(false);
        qt.allKeys();
        status = statusOf(qt.status());
        if (status == Status::AccessError)
            problem = QStringLiteral("its work copy could not be read");
        if (status != Status::AccessError) {
            // Text the object calls a format error is rewritten whole, with every key it read and,
            // where its lines were lost, the values known here.
            if (status == Status::FormatError && written) {
                for (const QString &key : qt.allKeys()) {
                    const QVariant value = key.isEmpty() ? QVariant() : qt.value(key);
                    if (value.isValid())
                        qt.setValue(key, value);
                }
                for (auto it = known.cbegin(); it != known.cend(); ++it) {
                    if (!qt.contains(it.key()))
                        qt.setValue(it.key(), it.value());
                }
            }
            for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                qt.setValue(it.key(), it.value());
            // What the file must hold: the keys set here with their values, every other key as it was.
            values = keysOf(qt);
            if (written) {
                qt.sync();
                if (qt.status() == QSettings::AccessError) {
                    status = Status::AccessError;
                    problem = QStringLiteral("the settings object could not write its work copy");
                }
            }
        }
    }
    if (written && status != Status::AccessError && Platform::StorageFault::fails(Platform::StorageFault::Step::Flush)) {
        // As a full storage leaves the settings object's buffered write, which it does not report.
        const int fd = ::openat(m_workFolder, QFile::encodeName(copy).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && ::ftruncate(fd, info.st_size / 2) != 0)
            status = Status::AccessError;
        if (fd >= 0)
            ::close(fd);
    }
    if (written && status != Status::AccessError) {
        // The settings object may report a full disk as no error at all: its text is taken only
        // once written again with every step checked and read back by a fresh settings object.
        const QString check = nextCopyName();
        QString missing;
        if (!readCopy(copy, *written, problem) || !writeCopy(check, *written, false, problem)) {
            problem = QStringLiteral("its work copy could not be written (%1)").arg(problem);
            status = Status::AccessError;
        } else if (!(missing = firstDifference(copyPath(check), values)).isEmpty()) {
            problem = QStringLiteral("the text written lacks %1").arg(missing);
            // The settings object does not say why; a storage with less room left than the text
            // and its copies take is the likely one.
            struct statvfs storage {};
            if (::fstatvfs(m_workFolder, &storage) == 0
                && qint64(storage.f_bavail) * qint64(storage.f_frsize) < 4 * (content.size() + qint64(storage.f_frsize)))
                problem += QStringLiteral(" (%1: %2 bytes free)")
                               .arg(systemWords(ENOSPC))
                               .arg(qint64(storage.f_bavail) * qint64(storage.f_frsize));
            status = Status::AccessError;
        }
        removeCopy(check);
    }
    removeCopy(copy);
    return status;
}

IniSettings::Status IniSettings::readInMemory(const QByteArray &content, QMap<QString, QVariant> &values,
                                              QString &problem)
{
    const int fd = ::memfd_create("config.ini", MFD_CLOEXEC);
    if (fd < 0) {
        problem = systemWords(errno);
        return Status::AccessError;
    }
    // Memory, not storage: none of its faults apply.
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, std::size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = systemWords(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return Status::AccessError;
        }
        done += n;
    }
    Status status = Status::AccessError;
    {
        // Read only: the settings object takes no lock and writes nothing.
        QSettings qt(QStringLiteral("/proc/self/fd/%1").arg(fd), QSettings::IniFormat);
        qt.allKeys();
        status = statusOf(qt.status());
        if (status != Status::AccessError)
            values = keysOf(qt);
        else
            problem = QStringLiteral("its copy in memory could not be read");
    }
    ::close(fd);
    return status;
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

bool IniSettings::setValue(const QString &key, const QVariant &value)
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
    if (!m_read)
        m_setUnread.insert(key);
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
            return false;
        }
    }

    QByteArray content;
    QString problem;
    const Found found = readFile(content, problem);
    if (found == Found::CannotKeepAside || found == Found::Unread) {
        tellFailure(problem);
        return false;
    }
    // The keys and values the file holds now, read in memory: nothing is written when it holds
    // every value set here already (a save asked for again meanwhile, a value set again).
    QMap<QString, QVariant> onFile;
    Status fileStatus = Status::NoError;
    if (found == Found::Text) {
        QString why;
        fileStatus = readInMemory(content, onFile, why);
    }
    QSet<QString> changed;
    QMap<QString, QVariant> changes;
    QMap<QString, QVariant> known;
    QStringList keptOnFile;
    bool alreadyOnFile = found == Found::Text && fileStatus == Status::NoError;
    {
        QMutexLocker lock(&m_mutex);
        changed.swap(m_changed);
        // Keys set before the file could ever be read were set without knowing it: where it holds
        // them, its values stay.
        if (!m_read && found == Found::Text && fileStatus != Status::AccessError) {
            for (const QString &key : std::as_const(m_setUnread)) {
                const auto held = onFile.constFind(key);
                if (held == onFile.cend() || !changed.contains(key))
                    continue;
                if (canonical(*held) != canonical(m_values.value(key)))
                    keptOnFile << QStringLiteral("%1 (%2)").arg(key, canonical(*held));
                changed.remove(key);
                m_values.insert(key, *held);
            }
        }
        m_read = true;
        m_setUnread.clear();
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
    if (alreadyOnFile) {
        // Put in place by a save whose folder could not be flushed: saved once the flush holds.
        if (StoredFile::makeDurable(m_path) == StoredFile::Saved::NotDurable) {
            m_failureTold = true;
            QMutexLocker lock(&m_mutex);
            m_changed.unite(changed);
            return false;
        }
        m_failureTold = false;
        return true;
    }
    // The text about to be replaced, held open until the new one is given its time.
    const int replaced = found == Found::Text ? Platform::openRegularFile(m_path, QIODevice::ReadOnly) : -1;
    QMap<QString, QVariant> values;
    QByteArray written;
    const Status status = throughQSettings(content, changes, known, values, &written, problem);
    bool saved = status != Status::AccessError;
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
        return false;
    }
    // Keys set while the file was written keep their new values (and their save).
    for (const QString &key : std::as_const(m_changed))
        values.insert(key, m_values.value(key));
    m_values = values;
    return true;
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

StoredFile::Stamp IniSettings::restampOnceReadersLeave(int replaced, const StoredFile::Stamp &written, int waitMs)
{
    // Another program's settings object reads the file without the lock and takes its size and time
    // only after, the file still open. One caught across the rename pairs the old text with the new
    // file's size and time, and its next write, under the lock, would find the file unchanged and put
    // that text back. Once no one holds the old file open, every such reader has taken the new
    // file's time: the new file is given another, so each of them reads it again before writing.
    // The settings object compares times in whole milliseconds, and a coarse clock gives files written
    // close together one time: the new one is given the millisecond after the times the file had
    // just before (a time far ahead is a clock set back since, and is not followed).
    qint64 latestNs = written.modifiedNs;
    const auto follow = [&](qint64 ns) {
        if (ns > latestNs && ns - written.modifiedNs < 1000000000)
            latestNs = ns;
    };
    if (m_savedStamp.exists)
        follow(m_savedStamp.modifiedNs);
    struct stat info {};
    if (replaced >= 0) {
        if (::fstat(replaced, &info) == 0)
            follow(qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
        QString refusal;
        const Readers readers = waitUntilOthersClose(replaced, waitMs, refusal);
        // Where the lease is refused and other processes' files cannot all be looked at, the whole
        // wait went to a reader that may be there: one held longer could still write the old text.
        if (readers == Readers::Unseen && !std::exchange(m_guardTold, true))
            qWarning().noquote()
                << QStringLiteral("%1: no lease can be had on it (%2) and not every program's open files can be seen: "
                                  "each save waits %3 ms for another program still reading the text it replaces")
                       .arg(QFileInfo(m_path).fileName(), refusal)
                       .arg(waitMs);
    }
    const int fd = Platform::openRegularFile(m_path, QIODevice::ReadOnly);
    if (fd < 0 || ::fstat(fd, &info) != 0 || quint64(info.st_ino) != written.inode
        || quint64(info.st_dev) != written.device) {
        if (fd >= 0)
            ::close(fd);
        return written;
    }
    const qint64 ms = latestNs / 1000000 + 1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    StoredFile::Stamp stamp = written;
    if (::futimens(fd, times) == 0 && ::fstat(fd, &info) == 0)
        stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    ::close(fd);
    return stamp;
}

bool IniSettings::keepTextAside(const QByteArray &content, QString &problem)
{
    const QString name = QFileInfo(m_path).fileName();
    const QString copy = nextCopyName();
    QString aside;
    // Durable before the file it comes from is replaced: it is the only copy of those lines.
    const bool kept = writeCopy(copy, content, true, problem)
                      && Platform::renameAsideAt(m_workFolder, QFile::encodeName(copy), m_folder,
                                                 name + QStringLiteral(".invalid"), &aside, &problem);
    removeCopy(copy);
    if (!kept) {
        problem = QStringLiteral("%1 holds lines that are no INI, and no copy of them could be kept (%2)").arg(name, problem);
        return false;
    }
    qWarning().noquote() << QStringLiteral("%1 holds lines that are no INI; kept a copy as %2").arg(name, aside);
    return true;
}
