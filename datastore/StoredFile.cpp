#include "StoredFile.h"

#include "BoardFile.h"
#include "Platform.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cstdio>

#include <sys/stat.h>

namespace StoredFile {
namespace {

QMutex g_failingMutex;
QSet<QString> g_failing;
QHash<QString, quint64> g_writes;

void reportSaveFailure(const QString &path, const QString &reason)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    {
        QMutexLocker lock(&g_failingMutex);
        if (g_failing.contains(key))
            return;
        g_failing.insert(key);
    }
    qWarning().noquote() << QStringLiteral("Could not save %1: %2").arg(QFileInfo(path).fileName(), reason);
}

void reportSaveSuccess(const QString &path, bool written)
{
    QMutexLocker lock(&g_failingMutex);
    if (!g_failing.isEmpty())
        g_failing.remove(QFileInfo(path).absoluteFilePath());
    if (written)
        ++g_writes[QFileInfo(path).absoluteFilePath()];
}

bool holds(const QString &path, const QByteArray &content)
{
    const Stamp stamp = Stamp::of(path);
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
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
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

Saved save(const QString &path, const QByteArray &content)
{
    if (holds(path, content)) {
        reportSaveSuccess(path, false);
        return Saved::Unchanged;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reportSaveFailure(path, out.errorString());
        return Saved::OpenFailed;
    }
    if (out.write(content) != content.size()) {
        reportSaveFailure(path, out.errorString());
        out.cancelWriting();
        return Saved::WriteFailed;
    }
    // The commit flushes the new file's data before renaming it into place; flushing the folder
    // makes the rename itself durable. That is all a power cut needs, and far less than a sync of
    // every file system.
    const bool committed = out.commit();
    Platform::syncFolder(QFileInfo(path).absolutePath());
    if (!committed) {
        reportSaveFailure(path, out.errorString());
        return Saved::CommitFailed;
    }
    reportSaveSuccess(path, true);
    return Saved::Written;
}

quint64 writeCount(const QString &path)
{
    QMutexLocker lock(&g_failingMutex);
    return g_writes.value(QFileInfo(path).absoluteFilePath());
}

void moveAside(const QString &path, const QString &reason)
{
    const QString name = QFileInfo(path).fileName();
    const QString aside = path + QStringLiteral(".invalid");
    // Renamed, never copied: a copy of a runaway file would fill the storage a second time and hold
    // up everything behind it for as long as the copy takes.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
        Platform::syncFolder(QFileInfo(path).absolutePath());
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2); kept as %3").arg(name, reason, name + QStringLiteral(".invalid"));
    } else {
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2); it could not be kept aside").arg(name, reason);
    }
}

void keepAside(const QString &path, const QString &reason)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    if (!info.isFile() || info.size() == 0) {
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2)").arg(info.fileName(), reason);
        return;
    }
    moveAside(path, reason);
}

int removeStaleTemporaries(const QString &path)
{
    const QFileInfo target(path);
    QDir dir = target.absoluteDir();
    // QSaveFile names its temporary file after the target with six random letters or digits
    // appended. A suffix of lower-case letters only ("backup") may be a name someone chose: keep it.
    const QRegularExpression pattern(QStringLiteral("^%1\\.(?=[a-z]*[A-Z0-9])[A-Za-z0-9]{6}$")
                                         .arg(QRegularExpression::escape(target.fileName())));
    int removed = 0;
    const QStringList candidates =
        dir.entryList({target.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &candidate : candidates) {
        if (!pattern.match(candidate).hasMatch())
            continue;
        if (dir.remove(candidate)) {
            ++removed;
            qInfo().noquote() << QStringLiteral("Removed %1 left by an interrupted save").arg(candidate);
        }
    }
    return removed;
}

} // namespace StoredFile
