#pragma once

#include <QtGlobal>

// The system clock set from the first network time. Setting it may mean storage (under a sysroot
// the time is recorded in tmp/vyr-system-clock), so it is done on a thread of its own and the
// caller never waits. Once set, the logs leave temp.log and "System time updated" is logged; a
// clock that cannot be set is told once ("settimeofday") and set again, with the network time as
// it is then, until it is.
namespace NetworkClock {

// Any thread; returns at once. Only the first time of a run counts.
void set(qlonglong epochMs);
// Tests and the end: waits for a setting under way; true when the clock is set.
bool flush();

} // namespace NetworkClock
