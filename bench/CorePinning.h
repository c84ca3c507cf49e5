#pragma once

// The sides of a side-by-side measure each on a core of its own: unpinned, the scheduler moves them
// about and shares their cores with whatever else runs, and their ratio moves with it. Benchmarks
// started at once must not pin to the same cores either: each core taken is held by a lock file
// under /tmp for the life of the benchmark, and another benchmark takes only cores no one holds.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace CorePinning {

// The cores this process may run on, highest first (the low ones take the machine's interrupts).
inline std::vector<int> allowedCores()
{
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cores;
    for (int core = CPU_SETSIZE - 1; core >= 0; --core) {
        if (CPU_ISSET(core, &set))
            cores.push_back(core);
    }
    return cores;
}

// The lock of one core, shared by every benchmark on the machine (and by every user: the file is
// left writable for all); VYR_BENCH_CORE_LOCKS names another folder for them (a test's own).
inline QByteArray lockPath(int core)
{
    const QByteArray folder = qEnvironmentVariableIsEmpty("VYR_BENCH_CORE_LOCKS") ? QByteArray("/tmp")
                                                                                   : qgetenv("VYR_BENCH_CORE_LOCKS");
    return folder + "/vyr-bench-core-" + QByteArray::number(core) + ".lock";
}

// Holds `core` for this process until it ends: the descriptor stays open (and is not inherited, so
// a child left behind does not keep it). -1 when another benchmark holds it or the lock cannot be
// had; `why` then says which.
inline int holdCore(int core, QString *why)
{
    const QByteArray path = lockPath(core);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        *why = error == EWOULDBLOCK ? QStringLiteral("core %1 is held by another benchmark").arg(core)
                                    : QStringLiteral("cannot lock %1: %2")
                                          .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    }
    // The creator's umask took write bits away that other users' benchmarks need to lock it.
    struct stat file;
    if (::fstat(fd, &file) == 0 && file.st_uid == ::geteuid() && (file.st_mode & 0666) != 0666
        && ::fchmod(fd, 0666) != 0)
        std::fprintf(stderr, "cannot let other users lock %s: %s\n", path.constData(), std::strerror(errno));
    return fd;
}

// `count` cores held for this process: those it is told (a "--cores 5,6,7" list, else the
// environment's VYR_BENCH_CORES), else the highest allowed that no other benchmark holds. Empty
// when there are not that many, and nothing is pinned; why is said once on stderr.
inline std::vector<int> chooseCores(const QString &given, size_t count)
{
    const QString told = given.isEmpty() ? qEnvironmentVariable("VYR_BENCH_CORES") : given;
    std::vector<int> cores;
    std::vector<int> held;
    QString why;
    if (!told.isEmpty()) {
        for (const QString &core : told.split(QLatin1Char(','), Qt::SkipEmptyParts))
            cores.push_back(core.toInt());
        // Told cores are taken as told; held where free, so a benchmark started later keeps off them.
        for (int core : cores) {
            QString ignored;
            const int fd = holdCore(core, &ignored);
            if (fd >= 0)
                held.push_back(fd);
        }
        if (cores.size() < count)
            why = QStringLiteral("%1 cores given, %2 needed").arg(cores.size()).arg(count);
    } else {
        for (int core : allowedCores()) {
            if (cores.size() == count)
                break;
            QString busy;
            const int fd = holdCore(core, &busy);
            if (fd < 0) {
                if (why.isEmpty() || !busy.contains(QLatin1String("held by")))
                    why = busy;
                continue;
            }
            held.push_back(fd);
            cores.push_back(core);
        }
        if (cores.size() < count)
            why = QStringLiteral("%1 free cores of %2 needed (%3)").arg(cores.size()).arg(count).arg(why);
    }
    if (cores.size() < count) {
        for (int fd : held)
            ::close(fd);
        std::fprintf(stderr, "not pinned: %s\n", qPrintable(why));
        return {};
    }
    cores.resize(count);
    return cores;
}

inline bool pinThisThread(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Every thread the child ever makes runs on `core`.
inline void pinChild(QProcess &process, int core)
{
    process.setChildProcessModifier([core] { pinThisThread(core); });
}

// Moves every thread of a running process to `core` (a thread made meanwhile by one not yet moved
// is caught by the next pass). False when a thread could not be moved.
inline bool pinProcess(qint64 pid, int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (int pass = 0; pass < 3; ++pass) {
        const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (threads.isEmpty())
            return false;
        bool moved = false;
        for (const QString &thread : threads) {
            const pid_t tid = pid_t(thread.toInt());
            cpu_set_t now;
            CPU_ZERO(&now);
            if (sched_getaffinity(tid, sizeof now, &now) == 0 && CPU_EQUAL(&now, &set))
                continue;
            // A thread that ended meanwhile has nothing left to move.
            if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH)
                return false;
            moved = true;
        }
        if (!moved)
            return true;
    }
    return true;
}

// Which core each side of a side-by-side measure takes in a round: the sides turn round the cores
// from round to round, so that over a whole turn each side has run as long on each core, and a core
// slower than the others (one the host shares, say) weighs on every side alike.
inline int turnedCore(const std::vector<int> &cores, int side, int round)
{
    return cores[size_t(side + round) % cores.size()];
}

inline QString describe(const std::vector<int> &cores)
{
    if (cores.empty())
        return QStringLiteral("not pinned (too few free cores)");
    QStringList names;
    for (int core : cores)
        names << QString::number(core);
    return QStringLiteral("pinned to cores %1").arg(names.join(QLatin1Char(',')));
}

} // namespace CorePinning
