// The settings file's work folder (".vyr-settings"): the private copies the settings object reads
// and writes in the file's place, each written and read back with every step checked.
#include "IniSettings.h"

#include "BoardFile.h"
#include "IniSettingsText.h"
#include "Platform.h"
#include "StorageFault.h"
#include "StoredFile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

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

using IniText::canonical;
using Platform::systemWords;

IniSettings::Status statusOf(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError: return IniSettings::Status::NoError;
    case QSettings::FormatError: return IniSettings::Status::FormatError;
    default: return IniSettings::Status::AccessError;
    }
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

// Gives a copy the settings object is about to read a time no earlier copy had: it caches what it
// read per file name for as long as the size and time (in milliseconds) look the same, and a name
// through a descriptor's link is used again once the descriptor's number is.
bool giveOwnTime(int fd, QString &problem)
{
    static std::atomic<qint64> lastMs{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 ms = lastMs.load();
    while (!lastMs.compare_exchange_weak(ms, std::max(now, ms + 1))) {
    }
    ms = std::max(now, ms + 1);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    if (::futimens(fd, times) == 0)
        return true;
    problem = systemWords(errno);
    return false;
}
} // namespace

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
    // The settings object is given the copy through its descriptor's link: the lock file it would
    // make beside it (and flush to storage) cannot be made there, and none is needed in a folder no
    // one else writes; it writes the file the link leads to, and flushes that once. Its text is read
    // back below before anything is put in place.
    const int held = ::openat(m_workFolder, QFile::encodeName(copy).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 || !giveOwnTime(held, problem)) {
        if (held < 0)
            problem = systemWords(errno);
        else
            ::close(held);
        problem = QStringLiteral("its work copy could not be read (%1)").arg(problem);
        removeCopy(copy);
        return Status::AccessError;
    }
    const auto throughPath = [&](const QString &path) {
        Status status = Status::NoError;
        QSettings qt(path, QSettings::IniFormat);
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
        return status;
    };
    Status status = throughPath(QStringLiteral("/proc/self/fd/%1").arg(held));
    // A settings object that will not write without its lock file beside the copy is given the
    // copy by its name in the work folder instead, and costs one flush more.
    if (status == Status::AccessError)
        status = throughPath(copyPath(copy));
    ::close(held);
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
    if (!giveOwnTime(fd, problem)) {
        ::close(fd);
        return Status::AccessError;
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
