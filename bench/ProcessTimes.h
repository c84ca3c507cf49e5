#pragma once

// What the live benchmarks read of a child from /proc: each thread's run time (schedstat, in ns)
// and wake-ups (voluntary context switches), by thread id.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace ProcessTimes {

struct ThreadTimes
{
    qint64 runNs = 0;
    qint64 switches = 0;
};

using Threads = QMap<QString, ThreadTimes>;

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// Run time and wake-ups of every thread of `pid`, by thread id, with its name.
inline Threads threadTimes(qint64 pid, QMap<QString, QString> *names = nullptr)
{
    Threads times;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = tasks + QLatin1Char('/') + tid;
        ThreadTimes t;
        t.runNs = readText(task + QStringLiteral("/schedstat")).section(QLatin1Char(' '), 0, 0).toLongLong();
        for (const QString &line : readText(task + QStringLiteral("/status")).split(QLatin1Char('\n'))) {
            // A thread preempted (its core shared) was not woken.
            if (line.startsWith(QLatin1String("voluntary_ctxt_switches:")))
                t.switches += line.section(QLatin1Char(':'), 1).trimmed().toLongLong();
        }
        times.insert(tid, t);
        if (names)
            names->insert(tid, readText(task + QStringLiteral("/comm")).trimmed());
    }
    return times;
}

// The run time of the threads of `after` since `before`; with `only`, of those threads alone.
inline qint64 totalNs(const Threads &before, const Threads &after, const QStringList *only = nullptr)
{
    qint64 sum = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!only || only->contains(it.key()))
            sum += it.value().runNs - before.value(it.key()).runNs;
    }
    return sum;
}

} // namespace ProcessTimes
