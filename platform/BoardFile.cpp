/*
 * Opens, lists, creates and removes files and folders by walking their paths through PathWalk
 * instead of handing whole paths to the system. File opens meet in openWalked and folder access in
 * walkToFolder. Both look at a name, open it relative to the folder descriptor the walk returned,
 * and walk again when the name changed in between. The small refuse helpers turn a failure into a
 * Refusal, words for the user and the return value that the caller passes straight on. State
 * shared between calls is limited to the record of links already told about and the two counters
 * that make listings fail in tests.
 */
#include "BoardFile.h"

#include "BoardFileSteps.h"
#include "PathWalk.h"
#include "Platform.h"
#include "StorageFault.h"
#include "TellOnce.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

// Callers that must close a descriptor first copy errno into a local, because close may overwrite
// it before it gets here.
QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The link branch is reached only with a mode taken without following links, as from fstatat with
// AT_SYMLINK_NOFOLLOW; a following stat reports the target's kind instead.
QString entryKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISREG(mode))
        return QStringLiteral("a file");
    // What is left after the tests above is a block or character device.
    return QStringLiteral("a device node");
}

namespace detail {

// The result is -1 so that functions returning a descriptor or a count can refuse in a single
// return statement. Either output may be null and is then skipped.
int refuse(Refusal why, const QString &words, Refusal *refusal, QString *problem)
{
    if (refusal)
        *refusal = why;
    if (problem)
        *problem = words;
    return -1;
}

// Maps the walk's result to the Refusal callers act on. Results without a case of their own, a
// NotAFolder among them, become Failed, so openFolder and folderWritable sort that one out before
// they call this.
int refuseWalk(PathWalk::Result result, int error, Refusal *refusal, QString *problem)
{
    using PathWalk::Result;
    switch (result) {
    // Worded by ENOENT, so a path that breaks off on the way reads the same as a file missing from
    // its folder in openWalked.
    case Result::Missing: return refuse(Refusal::Missing, systemWords(ENOENT), refusal, problem);
    case Result::LeadsOut: return refuse(Refusal::OutsideBoard, PathWalk::words(result, error), refusal, problem);
    case Result::TooManyLinks: return refuse(Refusal::Link, PathWalk::words(result, error), refusal, problem);
    default: return refuse(Refusal::Failed, PathWalk::words(result, error), refusal, problem);
    }
}

// The same as refuse for functions that return bool: the -1 is dropped, since as a bool it would
// read as true.
bool refused(Refusal why, const QString &words, Refusal *refusal, QString *problem)
{
    refuse(why, words, refusal, problem);
    return false;
}

bool refusedWalk(PathWalk::Result result, int error, Refusal *refusal, QString *problem)
{
    refuseWalk(result, error, refusal, problem);
    return false;
}

bool syncFolderAt(int folder, QString *problem)
{
    // Opened anew through "." because fsync does not work on an O_PATH descriptor; the new one is
    // readable and refers to the same folder even if that has been renamed.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = syncFolder(fd);
    // Kept before the close below, which may change errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced && problem)
        *problem = QStringLiteral("its folder could not be flushed to storage (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(error)));
    return synced;
}

// One record for the whole process, made on first use. AtomicFile::open asks it so that a link it
// replaces is warned about once for a path and not on every save.
TellOnce &toldLinks()
{
    static TellOnce told;
    return told;
}

} // namespace detail

using namespace detail;

namespace {

using PathWalk::Fd;
using PathWalk::Place;
using PathWalk::Result;
using PathWalk::Scope;

// A name swapped again and again while it is opened is given up on after this many walks.
constexpr int cAttempts = 4;

// Translates Qt's mode for openat. Append alone counts as writing and gives O_WRONLY, O_CREAT and
// O_APPEND; ReadOnly with WriteOnly gives O_RDWR with O_CREAT. WriteOnly by itself does not
// truncate here.
int openFlags(QIODevice::OpenMode mode)
{
    const bool reads = mode.testFlag(QIODevice::ReadOnly);
    const bool writes = mode.testFlag(QIODevice::WriteOnly) || mode.testFlag(QIODevice::Append);
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (writes && !mode.testFlag(QIODevice::ExistingOnly))
        flags |= O_CREAT;
    // Append wins over Truncate: with both set, the content stays and writes go to its end.
    if (mode.testFlag(QIODevice::Append))
        flags |= O_APPEND;
    else if (mode.testFlag(QIODevice::Truncate) && writes)
        flags |= O_TRUNC;
    return flags;
}

QString notRegular()
{
    return QStringLiteral("not a regular file");
}

// An inode number is unique only within its file system, so the device has to match as well.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a file may be: regular, or for the kernel log also the character device it is on the board.
bool usable(const struct stat &info, bool characterDevice)
{
    return S_ISREG(info.st_mode) || (characterDevice && S_ISCHR(info.st_mode));
}

// The way to a descriptor for files and devices alike: walk to the name, judge what is there, open
// it, then check that the opened file is the one that was judged. Returns a descriptor the caller
// must close, or -1 with the refusal filled in.
int openWalked(const QString &path, int flags, Links links, bool characterDevice, Refusal *refusal,
               QString *problem)
{
    const PathWalk::Start start = PathWalk::startOf(path);
    // O_NOFOLLOW makes a link swapped in after the walk fail with ELOOP. O_NONBLOCK keeps the open
    // from hanging on a FIFO without a writer and is taken off again before the descriptor is
    // handed out. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int always = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < cAttempts; ++attempt) {
        Place place;
        const Result walked = PathWalk::locate(start, links == Links::Follow, false, place);
        if (walked != Result::Ok)
            return refuseWalk(walked, place.error, refusal, problem);
        // With Links::Follow the walk has already gone through links, so this mainly answers
        // Links::Refuse.
        if (place.found && S_ISLNK(place.info.st_mode))
            return refuse(Refusal::Link, QStringLiteral("a link"), refusal, problem);
        // Looked at before it is opened: opening some device nodes already does something.
        if (place.found && !usable(place.info, characterDevice))
            return refuse(Refusal::NotRegular, notRegular(), refusal, problem);
        if (!place.found && !(flags & O_CREAT))
            return refuse(Refusal::Missing, systemWords(ENOENT), refusal, problem);
        if (place.found && StorageFault::fails(StorageFault::Step::Open))
            return refuse(Refusal::Failed, systemWords(errno), refusal, problem);
        // A file that was found is opened without O_CREAT: if it vanished meanwhile, ENOENT leads
        // to another walk instead of a new empty file taking its place.
        const int fd = ::openat(place.folder.get(), place.name.constData(),
                                (place.found ? flags & ~O_CREAT : flags) | always, 0666);
        if (fd < 0) {
            // Saved at once, as the tests below and the final words need the error of openat
            // itself.
            const int error = errno;
            // Something took the name since it was looked at: look again.
            if (error == ELOOP || error == ENOENT || error == EEXIST)
                continue;
            // A FIFO without a reader (opened for writing) or a folder (opened for writing).
            if (error == ENXIO || error == EISDIR)
                return refuse(Refusal::NotRegular, notRegular(), refusal, problem);
            return refuse(Refusal::Failed, systemWords(error), refusal, problem);
        }
        // The name may hold something else by now, or may have appeared only after the walk found
        // nothing, so the open file is judged again by its descriptor.
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !usable(info, characterDevice)) {
            ::close(fd);
            return refuse(Refusal::NotRegular, notRegular(), refusal, problem);
        }
        // Another regular file took the name between walk and open. For a file that was not found
        // there is nothing to compare with, and the check above has to do.
        if (place.found && !sameFile(info, place.info)) {
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (refusal)
            *refusal = Refusal::None;
        return fd;
    }
    return refuse(Refusal::Failed, QStringLiteral("it changed while it was opened"), refusal, problem);
}

// Where a descriptor's folder really lies, as the kernel names it.
QString realPath(int fd)
{
    // readlink does not end its result with a zero byte, so the length it returns decides how much
    // of the buffer counts.
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    return QFile::decodeName(QByteArray(target, int(length)));
}

QString joined(const QString &folder, const QByteArray &name)
{
    // A walk that ends at the folder itself names it ".", which must not be appended.
    if (name == ".")
        return folder;
    // The root folder already ends in a slash: "/" and "a" give "/a", while "/x" and "a" give
    // "/x/a".
    return (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + QFile::decodeName(name);
}

// A folder of the walk's root, made when asked; an O_PATH descriptor or an empty one.
Fd walkToFolder(const PathWalk::Start &start, bool make, Result &result, int &error)
{
    // A pass that makes the folder does not open it but goes round again, so a missing folder
    // normally takes two passes: one to make it, one to find and open it.
    for (int attempt = 0; attempt < cAttempts; ++attempt) {
        Place place;
        result = PathWalk::locate(start, true, make, place);
        error = place.error;
        if (result != Result::Ok)
            return {};
        if (!place.found) {
            if (!make) {
                result = Result::Missing;
                return {};
            }
            // EEXIST means someone else made the name first; the next walk finds out whether it is
            // a folder.
            if (::mkdirat(place.folder.get(), place.name.constData(), 0777) != 0 && errno != EEXIST) {
                result = Result::Failed;
                error = errno;
                return {};
            }
            continue;
        }
        if (!S_ISDIR(place.info.st_mode)) {
            result = Result::NotAFolder;
            error = ENOTDIR;
            return {};
        }
        // A failure here is taken as a name that changed since the walk and uses up one attempt;
        // after the last one the caller gets Failed with EAGAIN.
        Fd folder(::openat(place.folder.get(), place.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder)
            return folder;
    }
    result = Result::Failed;
    error = EAGAIN;
    return {};
}

// The added slash keeps neighbours out: for the root "/a/b", "/a/b/c" is inside but "/a/bc" is
// not.
bool insideRoot(const QString &resolved, const QString &root)
{
    return resolved == root || resolved.startsWith(root + QLatin1Char('/'));
}

// Set by failListingsForTests and read by readEntries; a count of 0 leaves listings alone.
std::atomic<int> g_failListingAfter{0};
std::atomic<int> g_failListingError{0};

// Hands every entry of a folder but "." and ".." to `take`; false with the system's words when the
// reading stopped before the end (a failing card, a folder gone under the listing), which readdir
// tells only by errno.
template <typename Take>
bool readEntries(DIR *listing, Take take, QString *problem)
{
    // Read once, so a change made during a listing takes effect with the next one. With a count of
    // 2, two entries are handed to `take` and the third step reports the stored error in place of
    // a read.
    const int failAfter = g_failListingAfter.load(std::memory_order_relaxed);
    for (int read = 0;;) {
        const dirent *entry = nullptr;
        if (failAfter > 0 && read >= failAfter) {
            errno = g_failListingError.load(std::memory_order_relaxed);
        } else {
            // readdir returns null both at the end and on an error and leaves errno alone at the
            // end. It must be cleared before every call, since `take` may have left an old error
            // in it.
            errno = 0;
            entry = ::readdir(listing);
        }
        if (!entry) {
            if (errno == 0)
                return true;
            if (problem)
                *problem = systemWords(errno);
            return false;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // "." and ".." are not counted, so the test count refers to entries that `take` really
        // sees.
        ++read;
        take(entry);
    }
}

// A change of a folder's names is stamped with the file system's clock, which on some file systems
// moves in steps of up to two seconds: a stamp younger than this may not show a change still to come.
constexpr qint64 cStampSettleNs = 3000000000LL;

} // namespace

int openRegularFile(const QString &path, QIODevice::OpenMode mode, Links links, Refusal *refusal, QString *problem)
{
    return openWalked(path, openFlags(mode), links, false, refusal, problem);
}

// Fills a QFile from a checked descriptor. On success the QFile owns the descriptor and closes it;
// on failure it is closed here.
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Links links, Refusal *refusal,
                     QString *problem)
{
    file.setFileName(path);
    // A leading colon marks a Qt resource, which lives in the program and has no descriptor, so
    // QFile opens it by name and the walk is skipped.
    if (path.startsWith(QLatin1Char(':'))) {
        const bool opened = file.open(mode);
        refuse(opened ? Refusal::None : Refusal::Missing, opened ? QString() : file.errorString(), refusal, problem);
        return opened;
    }
    const int fd = openRegularFile(path, mode, links, refusal, problem);
    if (fd < 0)
        return false;
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    refuse(Refusal::Failed, file.errorString(), refusal, problem);
    return false;
}

// Reads at most maxBytes from the start of the file; a shorter file is no error.
bool readFileHead(const QString &path, qint64 maxBytes, QByteArray &head, Links links, Refusal *refusal,
                  QString *problem)
{
    head.clear();
    const int fd = openRegularFile(path, QIODevice::ReadOnly, links, refusal, problem);
    if (fd < 0)
        return false;
    // Sized for the most that may come and cut back at the end: with maxBytes 64 and a file of 10
    // bytes, the first read gives 10, the next 0, and head is truncated to 10.
    head.resize(qsizetype(maxBytes));
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, std::size_t(head.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    head.truncate(got);
    return true;
}

int openDevice(const QString &path, QIODevice::OpenMode mode, Refusal *refusal, QString *problem)
{
    // Without O_CREAT a missing device is refused as Missing, where a write mode would otherwise
    // leave a regular file in its place.
    return openWalked(path, openFlags(mode) & ~O_CREAT, Links::Follow, true, refusal, problem);
}

bool writeKernelLogLine(const QByteArray &line)
{
    const int fd = openWalked(boardPath(QStringLiteral("/dev/kmsg")), O_WRONLY | O_APPEND | O_CREAT, Links::Refuse,
                              true, nullptr, nullptr);
    if (fd < 0)
        return false;
    // A stand-in file that another name shares is not written through to that name.
    struct stat info {};
    // Only a regular file is judged by its link count; the character device is written whatever
    // its count.
    if (::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && info.st_nlink > 1)) {
        ::close(fd);
        return false;
    }
    // The kernel's log never holds a writer; anything else in its place must not either.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The line goes out in one write because the kernel log makes a record of each write; a partly
    // taken line counts as not written.
    const bool written = ::write(fd, line.constData(), std::size_t(line.size())) == line.size();
    ::close(fd);
    return written;
}

QString boardFolder()
{
    const QString held = PathWalk::heldBoardFolderPath();
    if (!held.isEmpty())
        return held;
    // canonicalPath is empty when the folder does not exist, which is why callers test for an
    // empty root before they compare with it.
    return QDir(boardPath(QStringLiteral("/opt/VYR"))).canonicalPath();
}

// Returns the folder's real path if it lies within the board folder, otherwise an empty string;
// leadsOut tells a path that leaves the board from one that merely failed.
QString folderInBoard(const QString &folder, bool *leadsOut)
{
    if (leadsOut)
        *leadsOut = false;
    const QString root = boardFolder();
    if (root.isEmpty())
        return {};
    const PathWalk::Start start = PathWalk::startOf(folder);
    Result result = Result::Ok;
    int error = 0;
    const Fd fd = walkToFolder(start, false, result, error);
    if (result == Result::LeadsOut || (start.scope != Scope::Beneath && result != Result::Missing)) {
        if (leadsOut)
            *leadsOut = true;
        return {};
    }
    // A folder that does not exist has no descriptor to resolve, so its absolute path is returned
    // as written.
    if (result == Result::Missing)
        return QDir(folder).absolutePath();
    // The path comes from the open descriptor, so it names the folder that was walked to, with
    // links on the way resolved. Other failures leave fd empty and give an empty string with
    // leadsOut still false.
    const QString resolved = fd ? realPath(fd.get()) : QString();
    return insideRoot(resolved, root) ? resolved : QString();
}

QString fileInBoard(const QString &path, bool *refused)
{
    if (refused)
        *refused = false;
    const PathWalk::Start start = PathWalk::startOf(path);
    Place place;
    // Links are not followed in the file's own place, so that a link there shows up as one and can
    // be refused below.
    const Result result = PathWalk::locate(start, false, false, place);
    const bool link = result == Result::Ok && place.found && S_ISLNK(place.info.st_mode);
    if (start.scope != Scope::Beneath || result == Result::LeadsOut || result == Result::TooManyLinks || link) {
        if (refused)
            *refused = true;
        return {};
    }
    // Nothing that leads out: the open that follows says why it fails, if it does.
    if (result != Result::Ok)
        return QFileInfo(path).absoluteFilePath();
    // Only the folder is resolved through its descriptor; the name is appended because the file
    // itself need not exist yet.
    const QString folder = realPath(place.folder.get());
    return folder.isEmpty() ? QString() : joined(folder, place.name);
}

QString makeFolderInBoard(const QString &folder, bool *leadsOut)
{
    if (leadsOut)
        *leadsOut = false;
    const QString root = boardFolder();
    if (root.isEmpty())
        return {};
    const PathWalk::Start start = PathWalk::startOf(folder);
    // Checked before the walk, unlike in folderInBoard, because this walk creates folders and must
    // not do so outside the board.
    if (start.scope != Scope::Beneath) {
        if (leadsOut)
            *leadsOut = true;
        return {};
    }
    Result result = Result::Ok;
    int error = 0;
    const Fd fd = walkToFolder(start, true, result, error);
    if (leadsOut)
        *leadsOut = result == Result::LeadsOut;
    if (!fd)
        return {};
    const QString resolved = realPath(fd.get());
    return insideRoot(resolved, root) ? resolved : QString();
}

bool openBoardFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Refusal *refusal, QString *problem)
{
    file.setFileName(path);
    if (PathWalk::startOf(path).scope != Scope::Beneath) {
        refuse(Refusal::OutsideBoard, QStringLiteral("not in the board folder"), refusal, problem);
        return false;
    }
    return openRegularFile(file, path, mode, Links::Refuse, refusal, problem);
}

// Opens a board file for writing without touching other names that share it. A file with several
// hard links is first replaced under this name by a fresh one, and the next pass opens that.
bool openOwnBoardFile(QFile &file, const QString &path, QIODevice::OpenMode mode, bool *replaced, Refusal *refusal,
                      QString *problem)
{
    if (replaced)
        *replaced = false;
    file.setFileName(path);
    if (PathWalk::startOf(path).scope != Scope::Beneath)
        return refused(Refusal::OutsideBoard, QStringLiteral("not in the board folder"), refusal, problem);
    // Truncated by hand once the file is known to be ours: truncating in the open would reach the
    // other names of a shared file before it is looked at.
    const bool truncate = mode.testFlag(QIODevice::Truncate) && !mode.testFlag(QIODevice::Append);
    // Also handed to the QFile below, so neither open truncates; ftruncate does it after the link
    // count is known.
    const QIODevice::OpenMode opening = mode & ~QIODevice::OpenMode(QIODevice::Truncate);
    for (int attempt = 0; attempt < cAttempts; ++attempt) {
        const int fd = openWalked(path, openFlags(opening), Links::Refuse, false, refusal, problem);
        if (fd < 0)
            return false;
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            return refused(Refusal::Failed, systemWords(error), refusal, problem);
        }
        if (info.st_nlink > 1) {
            ::close(fd);
            // A fresh file takes the name; the other names keep the file they share, untouched.
            AtomicFile fresh(path, QString(), Links::Refuse);
            QString why;
            // Opening and committing without a write renames an empty file over the name, which
            // parts it from the shared inode.
            if (!fresh.open(&why) || fresh.commit(&why) != AtomicFile::Committed::Done)
                return refused(Refusal::Failed, QStringLiteral("shared with another name: %1").arg(why), refusal,
                               problem);
            // Tells the caller that the file now starts empty, even if the mode did not ask for
            // truncation. It stays set if a later pass fails.
            if (replaced)
                *replaced = true;
            continue;
        }
        if (truncate && ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            return refused(Refusal::Failed, systemWords(error), refusal, problem);
        }
        if (file.open(fd, opening, QFileDevice::AutoCloseHandle)) {
            if (refusal)
                *refusal = Refusal::None;
            return true;
        }
        ::close(fd);
        return refused(Refusal::Failed, file.errorString(), refusal, problem);
    }
    return refused(Refusal::Failed, QStringLiteral("it changed while it was opened"), refusal, problem);
}

// Returns a readable descriptor the caller must close, or -1; with `make` a missing folder is
// created first.
int openFolder(const QString &folder, bool make, Refusal *refusal, QString *problem)
{
    Result result = Result::Ok;
    int error = 0;
    const Fd fd = walkToFolder(PathWalk::startOf(folder), make, result, error);
    if (!fd)
        return result == Result::NotAFolder
                   ? refuse(Refusal::NotRegular, QStringLiteral("not a folder"), refusal, problem)
                   : refuseWalk(result, error, refusal, problem);
    // The O_PATH descriptor of the walk cannot be read from, so the same folder is opened again
    // through it, without going back to the path.
    const int opened = ::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return refuse(Refusal::Failed, systemWords(errno), refusal, problem);
    if (refusal)
        *refusal = Refusal::None;
    return opened;
}

bool listFolder(const QString &folder, Entries entries, QStringList &names, Refusal *refusal, QString *problem)
{
    names.clear();
    const int fd = openFolder(folder, false, refusal, problem);
    if (fd < 0)
        return false;
    // On success the listing owns fd and closedir closes it; until then fd still serves the
    // fstatat calls in the lambda. Only a failed fdopendir leaves the close to this function.
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return refused(Refusal::Failed, systemWords(errno), refusal, problem);
    }
    const bool whole = readEntries(
        listing,
        [&](const dirent *entry) {
            const char *name = entry->d_name;
            unsigned char type = entry->d_type;
            // Some file systems do not tell the type in the entry, so it is asked for here. With
            // Entries::All it does not matter and the call is spared.
            if (type == DT_UNKNOWN && entries != Entries::All) {
                struct stat info {};
                // An entry removed since it was read is left out of the list and does not fail it.
                if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return;
                type = S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            if (entries == Entries::All || type == DT_REG || (type == DT_LNK && entries == Entries::FilesAndLinks))
                names << QFile::decodeName(name);
        },
        problem);
    ::closedir(listing);
    // readEntries has already written the words to `problem`, so only the refusal is set here.
    // `names` may hold the entries read before the failure.
    if (!whole)
        return refused(Refusal::Failed, problem ? *problem : QString(), refusal, nullptr);
    if (refusal)
        *refusal = Refusal::None;
    return true;
}

// The goal is that the name is gone, so a file that was missing from the start, or that someone
// else removes first, counts as success.
bool removeFile(const QString &path, Refusal *refusal)
{
    Place place;
    // A link is not followed in its own place: the link is removed and its target stays.
    const Result result = PathWalk::locate(PathWalk::startOf(path), false, false, place);
    if (result == Result::Missing || (result == Result::Ok && !place.found)) {
        if (refusal)
            *refusal = Refusal::None;
        return true;
    }
    if (result != Result::Ok)
        return refusedWalk(result, place.error, refusal, nullptr);
    if (S_ISDIR(place.info.st_mode))
        return refused(Refusal::NotRegular, notRegular(), refusal, nullptr);
    if (::unlinkat(place.folder.get(), place.name.constData(), 0) != 0 && errno != ENOENT)
        return refused(Refusal::Failed, systemWords(errno), refusal, nullptr);
    if (refusal)
        *refusal = Refusal::None;
    return true;
}

// Returns how many files and links were removed, or -1. Subfolders stay, and an entry that cannot
// be looked at or removed is skipped without being counted.
int removeFilesIn(const QString &folder, Refusal *refusal, QString *problem)
{
    const int fd = openFolder(folder, false, refusal, problem);
    if (fd < 0)
        return -1;
    DIR *entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return refuse(Refusal::Failed, systemWords(errno), refusal, problem);
    }
    int removed = 0;
    const bool whole = readEntries(
        entries,
        [&](const dirent *entry) {
            // Hidden names are not the display's.
            if (entry->d_name[0] == '.')
                return;
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && ::unlinkat(fd, entry->d_name, 0) == 0)
                ++removed;
        },
        problem);
    ::closedir(entries);
    // A listing that broke off gives -1 even if some files are already gone, so the caller does
    // not take the folder for emptied.
    if (!whole)
        return refuse(Refusal::Failed, problem ? *problem : QString(), refusal, nullptr);
    if (refusal)
        *refusal = Refusal::None;
    return removed;
}

// Identifies a folder and its last change of names, to be compared with a later stamp. If the
// folder cannot be reached, the stamp is returned as constructed.
FolderStamp folderStamp(const QString &folder)
{
    FolderStamp stamp;
    Result result = Result::Ok;
    int error = 0;
    const Fd fd = walkToFolder(PathWalk::startOf(folder), false, result, error);
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        return stamp;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    // A folder's modification time moves when entries are added, removed or renamed, not when a
    // file in it is rewritten. Seconds and nanoseconds become one number: 5 s and 20 ns give
    // 5000000020.
    stamp.changedNs = qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
    // A change 2.5 s ago is not settled, one 3.5 s ago is. If the clock was set back behind the
    // stamp, the difference is negative and the stamp counts as unsettled.
    stamp.settled = nowNs - stamp.changedNs > cStampSettleNs;
    return stamp;
}

bool folderWritable(const QString &folder, QString *problem, Refusal *refusal)
{
    Result result = Result::Ok;
    int error = 0;
    const Fd fd = walkToFolder(PathWalk::startOf(folder), false, result, error);
    if (!fd)
        return result == Result::NotAFolder ? refused(Refusal::NotRegular, QStringLiteral("not a folder"), refusal, problem)
                                            : refusedWalk(result, error, refusal, problem);
    // Making or removing an entry needs both write and search permission on the folder. AT_EACCESS
    // asks for the effective user, whose rights the later file calls use, where access checks go
    // by the real one.
    if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return refused(Refusal::Failed, systemWords(errno), refusal, problem);
    if (refusal)
        *refusal = Refusal::None;
    return true;
}

// Applies to every listing in the process until called again; a count of 0 turns it off. A folder
// with fewer entries than the count is still read to its end.
void failListingsForTests(int entries, int error)
{
    g_failListingError.store(error, std::memory_order_relaxed);
    g_failListingAfter.store(entries, std::memory_order_relaxed);
}

} // namespace Platform
