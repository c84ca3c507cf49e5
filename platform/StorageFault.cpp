/*
 * Keeps one fault slot per step plus a sync delay in process-wide atomics, which tests set and the
 * storage code queries through fails() and delaySync(). Both return at once while g_any is false.
 */
#include "StorageFault.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace Platform::StorageFault {
namespace {

constexpr int kSteps = int(Step::Count);

struct Fault
{
    std::atomic<int> error{0};
    // Occurrences still to fail; negative for every one.
    std::atomic<int> times{0};
};

Fault g_faults[kSteps];
std::atomic<int> g_syncDelayMs{0};
// Skips the table entirely on healthy storage: a save asks at every step.
std::atomic<bool> g_any{false};

} // namespace

void inject(Step step, int error, int times)
{
    Fault &fault = g_faults[int(step)];
    fault.error.store(error);
    fault.times.store(times);
    g_any.store(true);
}

void setSyncDelay(int ms)
{
    g_syncDelayMs.store(ms);
    // A delay of 0 leaves g_any alone, as injected faults may still need it.
    if (ms > 0)
        g_any.store(true);
}

void clear()
{
    for (Fault &fault : g_faults)
        fault.times.store(0);
    g_syncDelayMs.store(0);
    g_any.store(false);
}

bool fails(Step step)
{
    if (!g_any.load(std::memory_order_relaxed))
        return false;
    Fault &fault = g_faults[int(step)];
    int left = fault.times.load();
    // Each failure claims one count by compare-exchange, which reloads left when another thread
    // got in first. With times 2, two calls return true and the third false; a negative count is
    // never lowered.
    while (left != 0) {
        if (left < 0 || fault.times.compare_exchange_weak(left, left - 1)) {
            errno = fault.error.load();
            return true;
        }
    }
    return false;
}

void delaySync()
{
    if (!g_any.load(std::memory_order_relaxed))
        return;
    const int ms = g_syncDelayMs.load();
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace Platform::StorageFault
