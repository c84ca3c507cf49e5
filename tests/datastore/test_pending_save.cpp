// The coalesced save: the first save of an interval leads, the changes behind it wait and go together.
#include "NamedCase.h"
#include "PendingSave.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <atomic>

// A lone request is saved without waiting for the interval (here a minute); requests within the
// interval after it wait, and make one save between them.
TEST(PendingSave, TheFirstSaveLeadsAndTheRestCoalesce)
{
    std::atomic<int> saves{0};
    PendingSave pending([&] { ++saves; });
    pending.setDelays(PendingSave::cLeadMs, 60000, 60000);

    pending.request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves.load() == 1; }, 30000)) << "the lone change waited";
    pending.request();
    pending.request();
    EXPECT_TRUE(pending.pending());
    EXPECT_EQ(saves.load(), 1);

    // The interval ends: both requests made behind the first save go in one.
    pending.setDelays(PendingSave::cLeadMs, 0, 60000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pending.pending() && saves.load() >= 2; }, 30000));
    EXPECT_EQ(saves.load(), 2);
}

namespace {

struct BackOffCase : NamedCase<BackOffCase>
{
    // A change asked for once the storage works again, or only what was pending.
    bool freshRequest;
};

class PendingSaveBackOff : public ::testing::TestWithParam<BackOffCase>
{
};

} // namespace

// Saves that fail for long (a lock held, a full storage) are retried within a few intervals however
// many failed before: once they can go through, what is pending and a fresh change are on storage
// after a short back-off, never one grown with the length of the failure.
TEST_P(PendingSaveBackOff, ALongFailureHoldsNothingBackOnceItEnds)
{
    constexpr int cIntervalMs = 100;
    std::atomic<bool> failing{true};
    std::atomic<int> failures{0};
    std::atomic<int> saves{0};
    PendingSave *self = nullptr;
    PendingSave pending([&] {
        if (failing.load()) {
            ++failures;
            self->retry();
        } else {
            ++saves;
        }
    });
    self = &pending;
    pending.setDelays(PendingSave::cLeadMs, cIntervalMs, 60000);
    pending.request();
    // Long enough for a doubling back-off to have grown to 64 intervals.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.load() >= 7; }, 60000));
    failing = false;
    QElapsedTimer since;
    since.start();
    if (GetParam().freshRequest)
        pending.request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves.load() >= 1; }, 60000));
    // Four intervals at most, with room for a machine five times slower; a doubling back-off waits 64.
    EXPECT_LT(since.elapsed(), 5 * 4 * cIntervalMs);
}

INSTANTIATE_TEST_SUITE_P(Both, PendingSaveBackOff,
                         ::testing::Values(BackOffCase{"Pending", false}, BackOffCase{"FreshRequest", true}),
                         BackOffCase::testName);
