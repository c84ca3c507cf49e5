#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>

#include <unistd.h>

// The number after `key` in the process's /proc/<pid>/<file> ("status", "io"); -1 when the
// process or the key is not there.
inline qint64 procValue(qint64 pid, const char *file, const QByteArray &key)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : proc.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The resident memory of process `pid` now, and the most it has held, in kB (-1: not there).
inline qint64 residentKb(qint64 pid)
{
    return procValue(pid, "status", "VmRSS:");
}

inline qint64 peakResidentKb(qint64 pid)
{
    return procValue(pid, "status", "VmHWM:");
}

// CPU time (user and system, ms) one thread of a process has used so far; -1 when it is not there.
// The process's first thread, its id the process's, is the GUI thread.
inline qint64 taskCpuMs(qint64 pid, qint64 tid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the name, which may hold spaces, in parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 12)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// Whether process `pid` itself listens on IPv4 TCP port `port`: a display's control server, told
// from another program that took the port first (a port freePort() chose was only probed, and
// another test may hold it a while before the display, which keeps trying, gets it).
inline bool listensOn(qint64 pid, int port)
{
    QFile table(QStringLiteral("/proc/%1/net/tcp").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QSet<QByteArray> listening;
    // Fields: number, local address, remote address, state (0A: listening), ..., inode tenth.
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1].endsWith(local) && fields[3] == "0A")
            listening.insert("socket:[" + fields[9] + ']');
    }
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds + QLatin1Char('/') + fd);
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && listening.contains(QByteArray(target)))
            return true;
    }
    return false;
}
