// The wait tests and benchmarks share: a condition is asked again only once its last asking is over,
// and what it answered when it held is what the wait returns.
#include "EventLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>

TEST(WaitUntil, AConditionThatWaitsItselfIsNotAskedAgainMeanwhile)
{
    int depth = 0;
    int deepest = 0;
    int asked = 0;
    const bool held = waitUntil(
        [&] {
            ++depth;
            deepest = std::max(deepest, depth);
            // Waits for an answer, as a benchmark waits for its child's.
            QElapsedTimer answer;
            answer.start();
            waitUntil([&] { return answer.elapsed() >= 50; }, 5000);
            --depth;
            return ++asked == 3;
        },
        30000);
    EXPECT_TRUE(held);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(asked, 3);
}

TEST(WaitUntil, HeldOnceIsHeldThoughNotAskedAgain)
{
    int asked = 0;
    // Holds on the third asking only: each asking takes something (a line of a child's answer, say).
    EXPECT_TRUE(waitUntil([&] { return ++asked == 3; }, 30000));
    EXPECT_EQ(asked, 3);
}

TEST(WaitUntil, NeverHeldIsFalseOnceTheTimeIsOver)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(waitUntil([] { return false; }, 100));
    EXPECT_GE(clock.elapsed(), 100);
}
