// Benchmarks started at once each pin to cores of their own, or to the cores they are told.
#include "CorePinning.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// The cores' locks in a folder of the test's own: benchmarks running meanwhile hold none of them.
class CorePinningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(locks.isValid());
        qputenv("VYR_BENCH_CORE_LOCKS", QFile::encodeName(locks.path()));
        qunsetenv("VYR_BENCH_CORES");
    }
    void TearDown() override { qunsetenv("VYR_BENCH_CORE_LOCKS"); }

    QTemporaryDir locks;
};

bool shareACore(const std::vector<int> &a, const std::vector<int> &b)
{
    return std::any_of(a.begin(), a.end(), [&](int core) { return std::find(b.begin(), b.end(), core) != b.end(); });
}

} // namespace

TEST_F(CorePinningTest, TwoBenchmarksAtOnceTakeDifferentCores)
{
    if (CorePinning::allowedCores().size() < 4)
        GTEST_SKIP() << "fewer than four cores here";
    const std::vector<int> first = CorePinning::chooseCores({}, 2);
    const std::vector<int> second = CorePinning::chooseCores({}, 2);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_FALSE(shareACore(first, second));
}

TEST_F(CorePinningTest, NoCoresWhenTooFewAreFree)
{
    const size_t all = CorePinning::allowedCores().size();
    EXPECT_TRUE(CorePinning::chooseCores({}, all + 1).empty());
    // Those a failed choice held are let go again.
    EXPECT_EQ(CorePinning::chooseCores({}, 1).size(), 1u);
    // The one held is not free any more, so all of them cannot be had.
    EXPECT_TRUE(CorePinning::chooseCores({}, all).empty());
}

TEST_F(CorePinningTest, ToldCoresAreTakenAsTold)
{
    const std::vector<int> own = CorePinning::allowedCores();
    // The core a benchmark choosing for itself would take first.
    const int core = own.front();
    const QString told = QString::number(core);
    qputenv("VYR_BENCH_CORES", told.toLatin1());
    EXPECT_EQ(CorePinning::chooseCores({}, 1), std::vector<int>{core});
    // Told again, held or not, and a list given beats the environment.
    EXPECT_EQ(CorePinning::chooseCores({}, 1), std::vector<int>{core});
    EXPECT_EQ(CorePinning::chooseCores(QStringLiteral("%1,%1").arg(core), 2), (std::vector<int>{core, core}));
    EXPECT_TRUE(CorePinning::chooseCores({}, 2).empty()) << "one core told, two needed";
    qunsetenv("VYR_BENCH_CORES");
    // A core told to one benchmark is kept off by the next that chooses for itself.
    const std::vector<int> chosen = CorePinning::chooseCores({}, 1);
    EXPECT_TRUE(chosen.empty() || chosen.front() != core);
}

// A side moved to another core between rounds takes every thread it has there, not only its first.
TEST_F(CorePinningTest, EveryThreadOfARunningProcessMoves)
{
    const std::vector<int> allowed = CorePinning::allowedCores();
    if (allowed.size() < 2)
        GTEST_SKIP() << "fewer than two cores here";
    QProcess child;
    child.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import sys, threading\n"
                                                      "for _ in range(3): threading.Thread(target=sys.stdin.read, daemon=True).start()\n"
                                                      "print('up', flush=True)\n"
                                                      "sys.stdin.read()\n")});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_TRUE(child.waitForReadyRead(30000));
    const QString tasks = QStringLiteral("/proc/%1/task").arg(child.processId());
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_GE(threads.size(), 4);
    for (const int core : {allowed.back(), allowed.front()}) {
        ASSERT_TRUE(CorePinning::pinProcess(child.processId(), core));
        for (const QString &thread : threads) {
            cpu_set_t set;
            CPU_ZERO(&set);
            ASSERT_EQ(sched_getaffinity(pid_t(thread.toInt()), sizeof set, &set), 0);
            EXPECT_EQ(CPU_COUNT(&set), 1) << "thread " << thread.toStdString();
            EXPECT_TRUE(CPU_ISSET(core, &set)) << "thread " << thread.toStdString() << " not on core " << core;
        }
    }
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(30000));
}
