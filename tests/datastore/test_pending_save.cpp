// The coalesced save: the first save of an interval leads, the changes behind it wait and go together.
#include "EventLoop.h"
#include "NamedCase.h"
#include "PendingSave.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <vector>

// A lone request is saved without waiting for the interval (here a minute); requests within the
// interval after it wait, and make one save between them.
TEST(PendingSave, TheFirstSaveLeadsAndTheRestCoalesce)
{
    std::atomic<int> saves{0};
    PendingSave pending([&] { ++saves; });
    pending.setDelays(PendingSave::cLeadMs, 60000, 60000);

    pending.request();
    ASSERT_TRUE(waitUntil([&] { return saves.load() == 1; }, 30000)) << "the lone change waited";
    pending.request();
    pending.request();
    EXPECT_TRUE(pending.pending());
    EXPECT_EQ(saves.load(), 1);

    // The interval ends: both requests made behind the first save go in one.
    pending.setDelays(PendingSave::cLeadMs, 0, 60000);
    ASSERT_TRUE(waitUntil([&] { return !pending.pending() && saves.load() >= 2; }, 30000));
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
// many failed before: once they can go through, what is pending is on storage after a short
// back-off, never one grown with the length of the failure. A fresh change asked for soon does not
// even wait for that: only for the interval. To show it, the last failure's back-off is made far
// longer than any wait here (the interval is long when it is reckoned), and the interval short again.
TEST_P(PendingSaveBackOff, ALongFailureHoldsNothingBackOnceItEnds)
{
    constexpr int cIntervalMs = 100;
    constexpr int cFailures = 7;
    const bool fresh = GetParam().freshRequest;
    std::atomic<bool> failing{true};
    // Failures whose retry has been asked for.
    std::atomic<int> failures{0};
    std::atomic<int> saves{0};
    PendingSave *self = nullptr;
    PendingSave pending([&] {
        if (failing.load()) {
            if (failures.load() + 1 == cFailures && fresh)
                self->setInterval(3600 * 1000);
            self->retry();
            ++failures;
        } else {
            ++saves;
        }
    });
    self = &pending;
    pending.setDelays(PendingSave::cLeadMs, cIntervalMs, 60000);
    pending.request();
    // Long enough for a doubling back-off to have grown to 64 intervals.
    ASSERT_TRUE(waitUntil([&] { return failures.load() >= cFailures; }, 60000));
    failing = false;
    QElapsedTimer since;
    since.start();
    if (fresh) {
        pending.setInterval(cIntervalMs);
        pending.request();
        // The back-off left would last hours: only a request that ends it saves within the wait.
        ASSERT_TRUE(waitUntil([&] { return saves.load() >= 1; }, 30000)) << "the change waited out the back-off";
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return saves.load() >= 1; }, 60000));
    // Four intervals at most, with room for a machine five times slower; a doubling back-off waits 64.
    EXPECT_LT(since.elapsed(), 5 * 4 * cIntervalMs);
}

INSTANTIATE_TEST_SUITE_P(Both, PendingSaveBackOff,
                         ::testing::Values(BackOffCase{"Pending", false}, BackOffCase{"FreshRequest", true}),
                         BackOffCase::testName);

// A save overtaken by a change asked for soon may leave its work to the next save, never twice in a
// row (changes that keep coming still reach the file); a change asked for lazily, or none, does not
// let it. Each save here is made by a flush on the test's thread, the saving thread held off by a
// lead of a minute.
TEST(PendingSave, AnOvertakenSaveGivesWayButNeverTwiceInARow)
{
    enum class During { Nothing, Lazy, Soon };
    struct Step
    {
        During during;
        bool givesWay;
    };
    const std::vector<Step> steps{{During::Nothing, false}, {During::Lazy, false}, {During::Soon, true},
                                  {During::Soon, false},    {During::Soon, true},  {During::Nothing, false}};
    std::size_t step = 0;
    std::vector<bool> gaveWay;
    PendingSave *self = nullptr;
    PendingSave pending([&] {
        if (steps[step].during != During::Nothing)
            self->request(steps[step].during == During::Soon ? PendingSave::Urgency::Soon : PendingSave::Urgency::Lazy);
        gaveWay.push_back(self->giveWayToNext());
    });
    self = &pending;
    pending.setDelays(60000, 0, 60000);
    for (step = 0; step < steps.size(); ++step) {
        pending.request(PendingSave::Urgency::Lazy);
        ASSERT_TRUE(pending.flush()) << "step " << step << ": nothing was pending";
        ASSERT_EQ(gaveWay.size(), step + 1);
        EXPECT_EQ(gaveWay[step], steps[step].givesWay) << "step " << step;
    }
    EXPECT_FALSE(pending.pending());
}
