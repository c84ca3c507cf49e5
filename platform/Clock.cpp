/*
 * Answers each time query from the installed source if there is one, otherwise from the system;
 * one atomic pointer, not owned here, makes the choice on every call.
 */
#include "Clock.h"

#include <QDateTime>

#include <atomic>
#include <time.h>

namespace Clock {
namespace {

std::atomic<const Source *> g_source{nullptr};

} // namespace

qint64 monotonicMs()
{
    if (const Source *s = g_source.load(std::memory_order_acquire))
        return s->monotonicMs();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounds down to whole milliseconds: 2 s and 1999999 ns give 2001.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

qint64 epochMs()
{
    if (const Source *s = g_source.load(std::memory_order_acquire))
        return s->epochMs();
    return QDateTime::currentMSecsSinceEpoch();
}

QDate localDate()
{
    if (const Source *s = g_source.load(std::memory_order_acquire))
        return s->localDate();
    return QDate::currentDate();
}

void setSource(const Source *source)
{
    // Pairs with the acquire loads, so a thread that sees the pointer also sees the finished
    // source.
    g_source.store(source, std::memory_order_release);
}

} // namespace Clock
