#include "StoredFile.h"

#include "BoardFile.h"
#include "Platform.h"
#include "TellOnce.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace StoredFile {
namespace {

Platform::TellOnce g_failing;
QMutex g_writesMutex;
QHash<QString, quint64> g_writes;
// Files whose last save put them in place but could not flush their folder: until a flush of it
// holds, their bytes are not on storage for sure, whatever the file reads now.
QSet<QString> g_undurable;

void reportSaveFailure(const QString &path, const QString &reason)
{
    if (g_failing.first(QFileInfo(path).absoluteFilePath()))
        qWarning().noquote() << QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), reason);
}

void reportSaveSuccess(const QString &path, bool written)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    g_failing.forget(key);
    QMutexLocker lock(&g_writesMutex);
    g_undurable.remove(key);
    if (written)
        ++g_writes[key];
}

void owesFolderSync(const QString &path)
{
    QMutexLocker lock(&g_writesMutex);
    g_undurable.insert(QFileInfo(path).absoluteFilePath());
}

bool folderSyncOwed(const QString &path)
{
    QMutexLocker lock(&g_writesMutex);
    return g_undurable.contains(QFileInfo(path).absoluteFilePath());
}

Stamp stampOf(const struct stat &st)
{
    Stamp s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// The stamp is taken before the bytes are read: a file replaced in between is judged changed later.
bool holds(const QString &path, const QByteArray &content, Stamp &stamp)
{
    stamp = Stamp::of(path);
    if (!stamp.exists || stamp.size != content.size())
        return false;
    QByteArray existing;
    return read(path, existing) == Read::Ok && existing == content;
}

} // namespace

Stamp Stamp::of(const QString &path)
{
    Stamp s;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    return stampOf(st);
}

bool Stamp::operator==(const Stamp &other) const
{
    if (!exists || !other.exists)
        return exists == other.exists;
    return device == other.device && inode == other.inode && size == other.size
           && modifiedNs == other.modifiedNs;
}

Read read(const QString &path, QByteArray &content, QString *problem)
{
    const auto fail = [problem](Read result, const QString &why) {
        if (problem)
            *problem = why;
        return result;
    };
    content.clear();
    QFile file;
    Platform::Refusal refusal = Platform::Refusal::None;
    QString why;
    if (!Platform::openRegularFile(file, path, QIODevice::ReadOnly, Platform::Links::Follow, &refusal, &why)) {
        switch (refusal) {
        case Platform::Refusal::Missing: return fail(Read::Missing, QStringLiteral("missing"));
        case Platform::Refusal::NotRegular: return fail(Read::NotAFile, QStringLiteral("not a regular file"));
        // Not the board's file: set aside like anything else that is not one.
        case Platform::Refusal::OutsideBoard: return fail(Read::NotAFile, why);
        default: return fail(Read::Unreadable, why);
        }
    }
    if (file.size() > cMaxBytes)
        return fail(Read::TooLarge, QStringLiteral("too large (%1 bytes)").arg(file.size()));
    // Read with a bound: the file may have grown since its size was taken.
    content = file.read(cMaxBytes + 1);
    if (content.size() > cMaxBytes) {
        content.clear();
        return fail(Read::TooLarge, QStringLiteral("too large"));
    }
    if (file.error() != QFileDevice::NoError) {
        content.clear();
        return fail(Read::Unreadable, file.errorString());
    }
    return Read::Ok;
}

Saved save(const QString &path, const QByteArray &content, Stamp *stamp)
{
    Stamp held;
    if (stamp)
        *stamp = Stamp();
    if (holds(path, content, held)) {
        // The bytes of a save whose folder could not be flushed: in place, but not yet durable.
        QString problem;
        if (folderSyncOwed(path) && !Platform::syncFolderOf(path, &problem)) {
            reportSaveFailure(path, problem);
            return Saved::CommitFailed;
        }
        if (stamp)
            *stamp = held;
        reportSaveSuccess(path, false);
        return Saved::Unchanged;
    }
    Platform::AtomicFile out(path);
    QString problem;
    if (!out.open(&problem)) {
        reportSaveFailure(path, problem);
        return Saved::OpenFailed;
    }
    struct stat st {};
    if (!Platform::writeWhole(out.handle(), content) || ::fstat(out.handle(), &st) != 0) {
        reportSaveFailure(path, QString::fromLocal8Bit(std::strerror(errno)));
        out.cancel();
        return Saved::WriteFailed;
    }
    // The commit flushes the new file's data before renaming it into place, then flushes the
    // folder, which makes the rename itself durable. That is all a power cut needs, and far less
    // than a sync of every file system. Neither changes what the stamp is made of.
    const Platform::AtomicFile::Committed committed = out.commit(&problem);
    if (committed != Platform::AtomicFile::Committed::Done) {
        if (committed == Platform::AtomicFile::Committed::NotDurable)
            owesFolderSync(path);
        reportSaveFailure(path, problem);
        return Saved::CommitFailed;
    }
    if (stamp)
        *stamp = stampOf(st);
    reportSaveSuccess(path, true);
    return Saved::Written;
}

quint64 writeCount(const QString &path)
{
    QMutexLocker lock(&g_writesMutex);
    return g_writes.value(QFileInfo(path).absoluteFilePath());
}

bool moveEntryAside(const QString &path, const QString &reason)
{
    const QString name = QFileInfo(path).fileName();
    // Renamed, never copied: a copy of a runaway file would fill the storage a second time and hold
    // up everything behind it for as long as the copy takes.
    QString aside;
    QString problem;
    if (Platform::renameAside(path, name + QStringLiteral(".invalid"), &aside, &problem)) {
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2); kept as %3").arg(name, reason, aside);
        return true;
    }
    qWarning().noquote()
        << QStringLiteral("%1 cannot be used (%2); it could not be kept aside (%3)").arg(name, reason, problem);
    return false;
}

bool keepContentAside(const QString &path, const QString &reason)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    if (!info.isFile() || info.size() == 0) {
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2)").arg(info.fileName(), reason);
        return true;
    }
    return moveEntryAside(path, reason);
}

int removeStaleTemporaries(const QString &path)
{
    const QFileInfo target(path);
    // QSaveFile names its temporary file after the target with six random letters or digits
    // appended. A suffix of lower-case letters only ("backup") may be a name someone chose: keep it.
    const QRegularExpression pattern(QStringLiteral("^%1\\.(?=[a-z]*[A-Z0-9])[A-Za-z0-9]{6}$")
                                         .arg(QRegularExpression::escape(target.fileName())));
    // Listed and removed through the walk: a folder swapped for a link leading out is never touched.
    QStringList names;
    if (!Platform::listFolder(target.path(), Platform::Entries::FilesAndLinks, names))
        return 0;
    int removed = 0;
    for (const QString &candidate : std::as_const(names)) {
        if (!pattern.match(candidate).hasMatch())
            continue;
        if (Platform::removeFile(target.path() + QLatin1Char('/') + candidate)) {
            ++removed;
            qInfo().noquote() << QStringLiteral("Removed %1 left by an interrupted save").arg(candidate);
        }
    }
    return removed;
}

} // namespace StoredFile
