// The supervisor's signals from the first instant: one that comes before the display can take it
// is handled as soon as it can be (an orderly end, exit code 0); a second SIGTERM or Ctrl-C cuts a
// hung end short; a signal the display was started ignoring (nohup) stays ignored.
#include "BusDisplayFixture.h"

#include <QFile>

#include <csignal>

namespace {

// One signal's bit in a mask of /proc/<pid>/status ("SigCgt:" caught, "SigIgn:" ignored).
bool inSignalMask(qint64 pid, const QByteArray &mask, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(mask))
            return (line.mid(mask.size()).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
    }
    return false;
}

class QuitSignal : public BusDisplayTest
{
public:
    bool caught(int number) const { return inSignalMask(display.process.processId(), "SigCgt:", number); }

    void expectOrderlyEnd(const QString &lock)
    {
        ASSERT_TRUE(waitForEnd()) << "still running";
        EXPECT_EQ(display.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(display.process.exitCode(), 0);
        EXPECT_TRUE(display.fake->received().endsWith("WDOFF\n")) << display.fake->received().right(40).constData();
        EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
    }

    // The display ended by a signal's default action, as it was meant to: it had no chance to
    // release its serial lock, and the fixture, which checks for an orderly end, is handed a
    // process that had one.
    void forgetKilledDisplay(const QString &lock)
    {
        QFile::remove(lock);
        display.process.setChildProcessModifier({});
        display.process.start(QStringLiteral("true"), QStringList());
        ASSERT_TRUE(display.process.waitForFinished(30000));
    }
};

class SignalAtExec : public QuitSignal, public ::testing::WithParamInterface<int>
{
};

// The signal is sent as the display is started and is held blocked across exec: it is pending from
// the first instruction, as one that came while the program was still being loaded.
TEST_P(SignalAtExec, EndsTheDisplayInOrder)
{
    const int number = GetParam();
    display.process.setChildProcessModifier([number] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, number);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    });
    start(false);
    signal(number);

    // Start-up runs to its end first: the keypad lighting is its last word to the microcontroller.
    ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000));
    expectOrderlyEnd(serialLock());
}

INSTANTIATE_TEST_SUITE_P(Display, SignalAtExec, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

struct SecondSignal
{
    const char *name;
    int first;
    int second;
};

void PrintTo(const SecondSignal &c, std::ostream *os)
{
    *os << c.name;
}

class SecondSignalDuringHungEnd : public QuitSignal, public ::testing::WithParamInterface<SecondSignal>
{
};

// The microcontroller holds the line with XOFF, so the end waits on its last write (for half a
// minute). The second signal ends the process at once, by the signal itself.
TEST_P(SecondSignalDuringHungEnd, EndsTheProcessAtOnce)
{
    const SecondSignal c = GetParam();
    start();
    const QString lock = serialLock();
    display.fake->command("xoff");
    ASSERT_TRUE(display.fake->sync());

    signal(c.first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return eventLog().contains("Quitting on"); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !caught(c.second); }, 30000)) << "still caught after the first signal";
    ASSERT_EQ(display.process.state(), QProcess::Running) << "the end did not wait on the held line";

    signal(c.second);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(display.process.exitStatus(), QProcess::CrashExit) << "ended in order, not by the signal";
    forgetKilledDisplay(lock);
}

INSTANTIATE_TEST_SUITE_P(Display, SecondSignalDuringHungEnd,
                         ::testing::Values(SecondSignal{"SIGTERMTwice", SIGTERM, SIGTERM},
                                           SecondSignal{"SIGHUPThenSIGINT", SIGHUP, SIGINT}),
                         [](const ::testing::TestParamInfo<SecondSignal> &info) { return std::string(info.param.name); });

// Started under nohup: hang-ups stay ignored, the supervisor's SIGTERM still ends the display in order.
TEST_F(QuitSignal, HangUpIgnoredAtExecStaysIgnored)
{
    display.process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    start();
    const QString lock = serialLock();
    EXPECT_TRUE(inSignalMask(display.process.processId(), "SigIgn:", SIGHUP));
    EXPECT_TRUE(caught(SIGTERM));

    signal(SIGHUP);
    EXPECT_EQ(get("/?version=1").trimmed().right(4), QByteArray("1.21"));
    signal(SIGTERM);
    expectOrderlyEnd(lock);
    EXPECT_FALSE(eventLog().contains("Quitting on SIGHUP"));
    EXPECT_TRUE(eventLog().contains("Quitting on SIGTERM"));
}

} // namespace
