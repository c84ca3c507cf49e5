// The guard against another program writing stale settings text back: the new file is given a time
// of its own once no one still reads the text it replaced.
#include "IniSettings.h"

#include "BoardFile.h"
#include "Platform.h"
#include "StorageFault.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Platform::systemWords;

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
