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
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace StoredFile {
namespace {

// Marks the display's own temporary files: other programs' files beside ours ("config.json.Backup",
// QSaveFile's "config.json.aB3dEf") are theirs to remove.
constexpr char kTemporaryMark[] = ".vyr-save-";

Platform::TellOnce g_failing;
QMutex g_writesMutex;
QHash<QString, quint64> g_writes;
// Files put in place whose folder could not be flushed since (under g_writesMutex).
QSet<QString> g_notDurable;

QString key(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

bool notDurable(const QString &path)
{
    QMutexLocker lock(&g_writesMutex);
    return g_notDurable.contains(key(path));
}

void noteDurable(const QString &path, bool durable)
{
    QMutexLocker lock(&g_writesMutex);
    if (durable)
        g_notDurable.remove(key(path));
    else
        g_notDurable.insert(key(path));
}

void reportSaveFailure(const QString &path, const QString &reason)
{
    if (g_failing.first(QFileInfo(path).absoluteFilePath()))
        qWarning().noquote() << QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), reason);
}

void reportSaveSuccess(const QString &path, bool written)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    g_failing.forget(key);
    if (written) {
        QMutexLocker lock(&g_writesMutex);
        ++g_writes[key];
    }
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
    const qint64 size = file.size();
    if (size > cMaxBytes)
        return fail(Read::TooLarge, QStringLiteral("too large (%1 bytes)").arg(size));
    // Asked for by its size: the library makes room for all that is asked (the bound would cost
    // 16 MiB for every file). One byte more tells a file that grew since its size was taken; what
    // it grew by is read in steps, never past the bound.
    constexpr qint64 cStep = 64 * 1024;
    content = file.read(size + 1);
    while (content.size() > size && content.size() <= cMaxBytes && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(std::min(cStep, cMaxBytes + 1 - content.size()));
        if (more.isEmpty())
            break;
        content += more;
    }
    if (content.size() > cMaxBytes) {
        content.clear();
        content.squeeze();
        return fail(Read::TooLarge, QStringLiteral("too large"));
    }
    if (file.error() != QFileDevice::NoError) {
        content.clear();
        return fail(Read::Unreadable, file.errorString());
    }
    return Read::Ok;
}

Saved makeDurable(const QString &path)
{
    if (notDurable(path)) {
        if (!Platform::syncFolder(QFileInfo(path).absolutePath())) {
            reportSaveFailure(path, QStringLiteral("its folder could not be flushed to storage (%1)")
                                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return Saved::NotDurable;
        }
        noteDurable(path, true);
    }
    reportSaveSuccess(path, false);
    return Saved::Unchanged;
}

Saved save(const QString &path, const QByteArray &content, Stamp *stamp, const Guard *guard)
{
    Stamp held;
    if (stamp)
        *stamp = Stamp();
    if (holds(path, content, held)) {
        // Ours already, but perhaps not yet durable: nothing more is written.
        if (stamp)
            *stamp = held;
        return makeDurable(path);
    }
    if (guard && held != guard->expected)
        return Saved::ChangedMeanwhile;
    Platform::AtomicFile out(path, temporaryName(path));
    bool changedMeanwhile = false;
    if (guard) {
        out.setBeforeRename([&] {
            changedMeanwhile = Stamp::of(path) != guard->expected;
            return !changedMeanwhile;
        });
    }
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
    if (guard && guard->placing)
        guard->placing(stampOf(st));
    // The commit flushes the new file's data before renaming it into place, then flushes the
    // folder, which makes the rename itself durable. That is all a power cut needs, and far less
    // than a sync of every file system. Neither changes what the stamp is made of.
    switch (out.commit(&problem)) {
    case Platform::AtomicFile::Committed::Done:
        break;
    case Platform::AtomicFile::Committed::NotDurable:
        noteDurable(path, false);
        reportSaveFailure(path, problem);
        if (stamp)
            *stamp = stampOf(st);
        return Saved::NotDurable;
    case Platform::AtomicFile::Committed::NotWritten:
    case Platform::AtomicFile::Committed::NotRenamed:
        if (changedMeanwhile)
            return Saved::ChangedMeanwhile;
        reportSaveFailure(path, problem);
        return Saved::CommitFailed;
    }
    noteDurable(path, true);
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

QString temporaryName(const QString &path)
{
    return QFileInfo(path).fileName() + QLatin1String(kTemporaryMark) + QStringLiteral("XXXXXX");
}

bool isTemporaryOf(const QString &name, const QString &path)
{
    const QString prefix = QFileInfo(path).fileName() + QLatin1String(kTemporaryMark);
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    return std::all_of(name.cbegin() + prefix.size(), name.cend(), [](QChar c) {
        return c.unicode() < 128 && std::isalnum(int(c.unicode()));
    });
}

int removeStaleTemporaries(const QString &path)
{
    const QFileInfo target(path);
    // Listed and removed through the walk: a folder swapped for a link leading out is never touched.
    QStringList names;
    if (!Platform::listFolder(target.path(), Platform::Entries::FilesAndLinks, names))
        return 0;
    int removed = 0;
    for (const QString &candidate : std::as_const(names)) {
        if (!isTemporaryOf(candidate, path))
            continue;
        if (Platform::removeFile(target.path() + QLatin1Char('/') + candidate)) {
            ++removed;
            qInfo().noquote() << QStringLiteral("Removed %1 left by an interrupted save").arg(candidate);
        }
    }
    return removed;
}

} // namespace StoredFile
