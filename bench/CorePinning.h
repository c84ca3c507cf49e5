#pragma once

// The sides of a side-by-side measure each on a core of its own: unpinned, the scheduler moves them
// about and shares their cores with whatever else runs, and their ratio moves with it.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sched.h>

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

// `count` cores: those of a "--cores 5,6,7" list when given, else the highest allowed; empty when
// there are not that many, and nothing is pinned.
inline std::vector<int> chooseCores(const QString &given, size_t count)
{
    std::vector<int> cores;
    if (!given.isEmpty()) {
        for (const QString &core : given.split(QLatin1Char(','), Qt::SkipEmptyParts))
            cores.push_back(core.toInt());
    } else {
        cores = allowedCores();
    }
    if (cores.size() < count)
        return {};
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

inline QString describe(const std::vector<int> &cores)
{
    if (cores.empty())
        return QStringLiteral("not pinned (too few cores)");
    QStringList names;
    for (int core : cores)
        names << QString::number(core);
    return QStringLiteral("pinned to cores %1").arg(names.join(QLatin1Char(',')));
}

} // namespace CorePinning
