#include "BoardFile.h"

#include "BoardFileSteps.h"
#include "PathWalk.h"
#include "StorageFault.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

using namespace detail;
using PathWalk::Place;
using PathWalk::Result;

namespace {

QByteArray randomized(const QByteArray &pattern)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = pattern;
    // All lower case would read as a name someone chose (see removeStaleTemporaries).
    for (bool lowerOnly = true; lowerOnly;) {
        for (qsizetype i = name.size() - 6; i < name.size(); ++i) {
            name[i] = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
            lowerOnly = lowerOnly && name[i] >= 'a' && name[i] <= 'z';
        }
    }
    return name;
}

} // namespace

AtomicFile::AtomicFile(const QString &path, const QString &temporary, Links links)
    : m_path(path), m_temporary(temporary), m_links(links)
{
}

AtomicFile::~AtomicFile()
{
    cancel();
    if (m_folder >= 0)
        ::close(m_folder);
}

bool AtomicFile::open(QString *problem)
{
    cancel();
    const PathWalk::Start start = PathWalk::startOf(m_path);
    Place place;
    Result result = PathWalk::locate(start, m_links == Links::Follow, false, place);
    if (result == Result::LeadsOut && m_links == Links::Follow) {
        // Only a link in the file's own place is replaced; one on the way to it refuses the save.
        Place own;
        if (PathWalk::locate(start, false, false, own) == Result::Ok && own.found && S_ISLNK(own.info.st_mode)) {
            if (toldLinks().first(QFileInfo(m_path).absoluteFilePath()))
                qWarning().noquote()
                    << QStringLiteral("%1 was a link leading out of the board folder: saved in its place")
                           .arg(QFileInfo(m_path).fileName());
            place = std::move(own);
            result = Result::Ok;
        }
    }
    if (result != Result::Ok)
        return refusedWalk(result, place.error, nullptr, problem);
    if (place.name == ".")
        return refused(Refusal::NotRegular, QStringLiteral("a folder"), nullptr, problem);
    const bool replacesFile = place.found && S_ISREG(place.info.st_mode);
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = place.folder.release();
    m_name = place.name;

    const QByteArray pattern = m_temporary.isEmpty() ? m_name + ".XXXXXX" : QFile::encodeName(m_temporary);
    const bool random = pattern.endsWith("XXXXXX");
    if (pattern.contains('/'))
        return refused(Refusal::Failed, systemWords(EINVAL), nullptr, problem);
    // Until it holds the permissions of the file it replaces, no one else may read it.
    const mode_t permissions = replacesFile ? 0600 : 0666;
    for (int attempt = 0; attempt < 100 && m_file < 0; ++attempt) {
        m_temporaryName = random ? randomized(pattern) : pattern;
        if (!random && ::unlinkat(m_folder, m_temporaryName.constData(), 0) != 0 && errno != ENOENT)
            break;
        m_file = ::openat(m_folder, m_temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          permissions);
        if (m_file < 0 && (errno != EEXIST || !random))
            break;
    }
    if (m_file < 0) {
        const int error = errno;
        m_temporaryName.clear();
        return refused(Refusal::Failed, systemWords(error), nullptr, problem);
    }
    // The file it replaces is read with its own permissions; a copy without them is no save.
    if (replacesFile
        && (StorageFault::fails(StorageFault::Step::Chmod) || ::fchmod(m_file, place.info.st_mode & 07777) != 0)) {
        const int error = errno;
        cancel();
        return refused(Refusal::Failed, systemWords(error), nullptr, problem);
    }
    return true;
}

AtomicFile::Committed AtomicFile::commit(QString *problem)
{
    if (m_file < 0) {
        refuse(Refusal::Failed, QStringLiteral("not open"), nullptr, problem);
        return Committed::NotWritten;
    }
    // fsync reports a late write error (a full disk, a failing card) that the writes could not see.
    StorageFault::delaySync();
    // A file that cannot be flushed at all (EINVAL) has nothing to flush; on a read-only file
    // system (EROFS) nothing written is on storage.
    bool written = !StorageFault::fails(StorageFault::Step::Sync) && (::fsync(m_file) == 0 || errno == EINVAL);
    int error = written ? 0 : errno;
    if ((::close(std::exchange(m_file, -1)) != 0 || StorageFault::fails(StorageFault::Step::Close)) && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        refuse(Refusal::Failed, systemWords(error), nullptr, problem);
        cancel();
        return Committed::NotWritten;
    }
    if (m_beforeRename && !m_beforeRename()) {
        refuse(Refusal::Failed, QStringLiteral("its file changed meanwhile"), nullptr, problem);
        cancel();
        return Committed::NotRenamed;
    }
    if (StorageFault::fails(StorageFault::Step::Rename)
        || ::renameat(m_folder, m_temporaryName.constData(), m_folder, m_name.constData()) != 0) {
        refuse(Refusal::Failed, systemWords(errno), nullptr, problem);
        // A temporary file of a fixed name waits for the next save; a random one would pile up.
        if (m_temporary.isEmpty() || m_temporary.endsWith(QLatin1String("XXXXXX")))
            cancel();
        m_temporaryName.clear();
        return Committed::NotRenamed;
    }
    m_temporaryName.clear();
    if (!syncFolderAt(m_folder, problem))
        return Committed::NotDurable;
    return Committed::Done;
}

void AtomicFile::cancel()
{
    if (m_file >= 0)
        ::close(std::exchange(m_file, -1));
    if (!m_temporaryName.isEmpty() && m_folder >= 0)
        ::unlinkat(m_folder, m_temporaryName.constData(), 0);
    m_temporaryName.clear();
}

bool syncFolderOf(const QString &path, QString *problem)
{
    const PathWalk::Start start = PathWalk::startOf(path);
    Place place;
    // Where a save of the path renamed its file: through a link in its place within the root, or
    // the entry itself where the link leads out (the save replaced it).
    Result result = PathWalk::locate(start, true, false, place);
    if (result == Result::LeadsOut)
        result = PathWalk::locate(start, false, false, place);
    if (result != Result::Ok)
        return refusedWalk(result, place.error, nullptr, problem);
    return syncFolderAt(place.folder.get(), problem);
}

bool writeWhole(int fd, const QByteArray &content)
{
    qsizetype done = 0;
    while (done < content.size()) {
        if (StorageFault::fails(StorageFault::Step::Write))
            return false;
        const qsizetype asked = content.size() - done;
        const int shortError = StorageFault::fails(StorageFault::Step::ShortWrite) ? errno : 0;
        const ssize_t n = ::write(fd, content.constData() + done, std::size_t(shortError ? asked / 2 : asked));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0 && asked > 0) {
            // A write that takes nothing and says nothing is a full device.
            errno = shortError ? shortError : ENOSPC;
            return false;
        }
        done += n;
        if (shortError && done < content.size()) {
            errno = shortError;
            return false;
        }
    }
    return true;
}

bool saveFile(const QString &path, const QByteArray &content, QString *problem)
{
    AtomicFile file(path);
    if (!file.open(problem))
        return false;
    if (!writeWhole(file.handle(), content)) {
        refuse(Refusal::Failed, systemWords(errno), nullptr, problem);
        return false;
    }
    return file.commit(problem) == AtomicFile::Committed::Done;
}

} // namespace Platform
