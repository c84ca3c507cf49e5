// The coalesced save: the first save of an interval leads, the changes behind it wait and go together.
#include "PendingSave.h"

#include <gtest/gtest.h>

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
