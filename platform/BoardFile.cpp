#include "BoardFile.h"

#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

int openFlags(QIODevice::OpenMode mode)
{
    const bool reads = mode.testFlag(QIODevice::ReadOnly);
    const bool writes = mode.testFlag(QIODevice::WriteOnly) || mode.testFlag(QIODevice::Append);
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (writes && !mode.testFlag(QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode.testFlag(QIODevice::Append))
        flags |= O_APPEND;
    else if (mode.testFlag(QIODevice::Truncate) && writes)
        flags |= O_TRUNC;
    return flags;
}

int refuse(Refusal why, const QString &words, Refusal *refusal, QString *problem)
{
    if (refusal)
        *refusal = why;
    if (problem)
        *problem = words;
    return -1;
}

bool insideRoot(const QString &resolved, const QString &root)
{
    return resolved == root || resolved.startsWith(root + QLatin1Char('/'));
}

} // namespace

int openRegularFile(const QString &path, QIODevice::OpenMode mode, Links links, Refusal *refusal, QString *problem)
{
    const QByteArray name = QFile::encodeName(path);
    const QString notRegular = QStringLiteral("not a regular file");
    // Looked at before it is opened: opening some device nodes already does something.
    struct stat info {};
    const int found = links == Links::Refuse ? ::lstat(name.constData(), &info) : ::stat(name.constData(), &info);
    if (found == 0 && S_ISLNK(info.st_mode))
        return refuse(Refusal::Link, QStringLiteral("a link"), refusal, problem);
    if (found == 0 && !S_ISREG(info.st_mode))
        return refuse(Refusal::NotRegular, notRegular, refusal, problem);
    if (found != 0 && errno == ENOENT && !(openFlags(mode) & O_CREAT))
        return refuse(Refusal::Missing, QString::fromLocal8Bit(std::strerror(ENOENT)), refusal, problem);

    // Non-blocking, and checked again once open: something may have taken the name meanwhile.
    int flags = openFlags(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::Refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP && links == Links::Refuse)
            return refuse(Refusal::Link, QStringLiteral("a link"), refusal, problem);
        // A FIFO without a reader (opened for writing) or a folder (opened for writing).
        if (error == ENXIO || error == EISDIR)
            return refuse(Refusal::NotRegular, notRegular, refusal, problem);
        if (error == ENOENT)
            return refuse(Refusal::Missing, QString::fromLocal8Bit(std::strerror(ENOENT)), refusal, problem);
        return refuse(Refusal::Failed, QString::fromLocal8Bit(std::strerror(error)), refusal, problem);
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(Refusal::NotRegular, notRegular, refusal, problem);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (refusal)
        *refusal = Refusal::None;
    return fd;
}

bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Links links, Refusal *refusal,
                     QString *problem)
{
    file.setFileName(path);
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

QString boardFolder()
{
    return QDir(boardPath(QStringLiteral("/opt/VYR"))).canonicalPath();
}

QString folderInBoard(const QString &folder, bool *leadsOut)
{
    if (leadsOut)
        *leadsOut = false;
    const QString root = boardFolder();
    const QString resolved = QDir(folder).canonicalPath();
    if (root.isEmpty())
        return {};
    if (resolved.isEmpty())
        return QDir(folder).absolutePath();
    if (!insideRoot(resolved, root)) {
        if (leadsOut)
            *leadsOut = true;
        return {};
    }
    return resolved;
}

QString fileInBoard(const QString &path, bool *refused)
{
    const QFileInfo file(path);
    bool leadsOut = false;
    const QString folder = folderInBoard(file.absolutePath(), &leadsOut);
    if (refused)
        *refused = leadsOut || (!folder.isEmpty() && file.isSymLink());
    if (folder.isEmpty() || file.isSymLink())
        return {};
    return folder + QLatin1Char('/') + file.fileName();
}

QString makeFolderInBoard(const QString &folder, bool *leadsOut)
{
    if (leadsOut)
        *leadsOut = false;
    const QString root = boardFolder();
    if (root.isEmpty())
        return {};
    // The nearest part that exists decides where the rest would be made.
    QString existing = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo::exists(existing) && existing.contains(QLatin1Char('/')) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    const QString resolved = QDir(existing).canonicalPath();
    if (!resolved.isEmpty() && !insideRoot(resolved, root)) {
        if (leadsOut)
            *leadsOut = true;
        return {};
    }
    if (!QDir().mkpath(folder))
        return {};
    return folderInBoard(folder, leadsOut);
}

bool openBoardFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Refusal *refusal, QString *problem)
{
    bool linked = false;
    const QString resolved = fileInBoard(path, &linked);
    if (resolved.isEmpty()) {
        refuse(linked ? Refusal::OutsideBoard : Refusal::Failed,
               linked ? QStringLiteral("a link") : QStringLiteral("no board folder"), refusal, problem);
        return false;
    }
    return openRegularFile(file, resolved, mode, Links::Refuse, refusal, problem);
}

} // namespace Platform
