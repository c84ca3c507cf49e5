#pragma once

#include <QDate>
#include <QtGlobal>

// One seam for the three clocks the system reads, so tests can drive time:
// a monotonic millisecond clock (timers, ages), the wall clock in epoch milliseconds, and the
// local date (log file names).
namespace Clock {

class Source
{
public:
    virtual ~Source() = default;
    virtual qint64 monotonicMs() const = 0;
    virtual qint64 epochMs() const = 0;
    virtual QDate localDate() const = 0;
};

qint64 monotonicMs();
qint64 epochMs();
QDate localDate();

// Replaces the system clocks (tests); nullptr restores them. The source must outlive its use.
void setSource(const Source *source);

} // namespace Clock
