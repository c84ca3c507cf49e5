#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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
