#include "BoardFile.h"

#include "BoardFileSteps.h"
#include "PathWalk.h"

#include <QDebug>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace Platform {

using namespace detail;
using PathWalk::Place;
using PathWalk::Result;

namespace {

// The entry at `path` itself, a link not followed; false with `problem` set when there is none.
bool locateEntry(const QString &path, Place &place, QString *problem)
{
    const Result result = PathWalk::locate(PathWalk::startOf(path), false, false, place);
    if (result != Result::Ok)
        return refusedWalk(result, place.error, nullptr, problem);
    if (!place.found)
        return refused(Refusal::Missing, systemWords(ENOENT), nullptr, problem);
    return true;
}

} // namespace

bool renameAsideAt(int fromFolder, const QByteArray &name, int toFolder, const QString &base, QString *taken,
                   QString *problem)
{
    // Far more names than anyone keeps: beyond them the storage is being filled on purpose.
    constexpr int cNames = 1000;
    for (int n = 0; n < cNames; ++n) {
        const QString candidate = n == 0 ? base : QStringLiteral("%1.%2").arg(base).arg(n);
        const QByteArray target = QFile::encodeName(candidate);
        if (target.contains('/'))
            return refused(Refusal::Failed, systemWords(EINVAL), nullptr, problem);
        int result = ::renameat2(fromFolder, name.constData(), toFolder, target.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: look first, then rename.
            struct stat held {};
            if (::fstatat(toFolder, target.constData(), &held, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
            } else {
                result = ::renameat(fromFolder, name.constData(), toFolder, target.constData());
            }
        }
        if (result == 0) {
            if (taken)
                *taken = candidate;
            // Moved all the same: a power cut may bring the name back, and the next start sees it again.
            QString why;
            if (!syncFolderAt(toFolder, &why) && toldLinks().first(QStringLiteral("aside ") + candidate))
                qWarning().noquote() << QStringLiteral("%1: %2").arg(candidate, why);
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            return refused(Refusal::Failed, systemWords(errno), nullptr, problem);
    }
    return refused(Refusal::Failed, QStringLiteral("every name up to %1.%2 is taken").arg(base).arg(cNames - 1),
                   nullptr, problem);
}

bool renameAside(const QString &path, const QString &base, QString *taken, QString *problem)
{
    Place place;
    if (!locateEntry(path, place, problem))
        return false;
    return renameAsideAt(place.folder.get(), place.name, place.folder.get(), base, taken, problem);
}

} // namespace Platform
