#pragma once

// The lock files QSerialPort leaves in the system's lock folder for the serial lines of a test's
// board folder ("LCK.." and the line's path with '_' for '/'): a display killed with SIGKILL
// cannot remove its own, and no later display opens a line of that (temporary) folder again to
// take it over.

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QString>
#include <QStringList>

namespace SerialLocks {

// The folders QSerialPort may keep its locks in that are on this machine, each once.
inline QStringList folders()
{
    QStringList found;
    QSet<QString> seen;
    for (const char *folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                               "/var/lock/lockdev", "/run/lock"}) {
        const QString canonical = QFileInfo(QString::fromLatin1(folder)).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir() && !seen.contains(canonical)) {
            seen.insert(canonical);
            found << canonical;
        }
    }
    return found;
}

// The lock files of the lines below `root` (a board folder's root).
inline QStringList of(const QString &root)
{
    QString prefix = QDir::cleanPath(root) + QLatin1Char('/');
    prefix.replace(QLatin1Char('/'), QLatin1Char('_'));
    prefix.prepend(QStringLiteral("LCK.."));
    QStringList locks;
    for (const QString &folder : folders()) {
        for (const QString &name : QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System))
            locks << folder + QLatin1Char('/') + name;
    }
    return locks;
}

// Removes those of them whose owner is gone, as QLockFile judges it (never by their age: a display
// still running keeps its own); answers the ones still held.
inline QStringList removeStale(const QString &root)
{
    QStringList held;
    for (const QString &path : of(root)) {
        QLockFile lock(path);
        lock.setStaleLockTime(0);
        if (lock.tryLock(0))
            lock.unlock();
        else if (QFileInfo::exists(path))
            held << path;
    }
    return held;
}

} // namespace SerialLocks
