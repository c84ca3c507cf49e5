// The built display, offscreen on a private board, with the fake microcontroller on its serial line.
#include "EventLoop.h"
#include "FakeBin.h"
#include "Keypad.h"
#include "LiveDisplay.h"
#include "TempSysroot.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.writeFile("/opt/VYR/serial", "KOVYR000042");
        bin.addScript("fw_setenv", "exit 0");
        bin.addScript("fw_printenv", "exit 0");
        for (const char *cmd : {"/sbin/sysctl", "/sbin/ip"}) {
            root.writeFile(cmd, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(root.path(cmd), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    void start(const QStringList &fakeArguments = {})
    {
        QProcessEnvironment env;
        env.insert("VYR_CAN_PLUGIN", "no-such-plugin");
        // Its control server on a port of its own, beside other displays of parallel tests.
        env.insert("VYR_HTTP_PORT", QString::number(freePort()));
        live.process.setProcessChannelMode(QProcess::MergedChannels);
        ASSERT_TRUE(live.start(VYR_BINARY, {"-platform", "offscreen"}, env, fakeArguments));
        fake = live.fake.get();
    }

    bool waitForFile(const QString &boardPath, const QByteArray &text, int ms = 60000) const
    {
        return waitUntil([&] { return root.readFile(boardPath).contains(text); }, ms);
    }

    TempSysroot root;
    FakeBin bin;
    LiveDisplay live;
    FakeMicrocontroller *fake = nullptr;
};

const QString cEventLog = "/opt/VYR/www/logs/event_logs/temp.log";

// What the display sent, without its answers to heartbeats.
QByteArray withoutAnswers(const QByteArray &received)
{
    QByteArray kept;
    for (const QByteArray &line : received.split('\n').mid(0, received.count('\n'))) {
        if (line != "WD")
            kept += line + '\n';
    }
    return kept;
}

TEST_F(DisplayTest, StartsTheLinkAnswersHeartbeatsAndLogsResetCauses)
{
    // A matching image: the check runs at full length and leaves the firmware alone.
    root.writeFile("/opt/VYR/main.hex", "; LGT dsPIC 1.23\n:00000001FF\n");
    start({"--heartbeat", "500"});
    ASSERT_TRUE(fake->waitForReceived("KF\n", 60000)) << fake->received().toStdString();
    // Heartbeats are answered ("WD") from the queries on, so answers may stand anywhere after them.
    const QByteArray start = withoutAnswers(fake->received());
    EXPECT_TRUE(start.startsWith("\nS3\n\nV\n")) << start.toStdString();
    EXPECT_TRUE(start.contains("V\nO\nR\nS4\nL2500\nK0\nKF\n")) << start.toStdString();
    EXPECT_FALSE(start.contains("BOOT"));
    ASSERT_TRUE(waitForFile(cEventLog, "Lighting set to 100 % by \"Reload\""));
    EXPECT_TRUE(root.readFile(cEventLog).contains("Hex File found - versions match - no update needed"));

    fake->command("send RC1\\r\\n");
    EXPECT_TRUE(waitForFile("/opt/VYR/critical.log", "PIC power up - Brownout"));

    // Every heartbeat is answered with the watchdog's "WD" once the firmware check (which reads
    // the line itself) is over: after a few, the heartbeat stops and the answers catch up.
    ASSERT_TRUE(waitUntil([&] { return fake->received().count("WD\n") >= 3; }, 60000));
    fake->command("heartbeat 0");
    ASSERT_TRUE(fake->sync());
    const auto sinceQueries = [&] {
        QList<FakeMicrocontroller::Event> events = fake->events();
        while (!events.isEmpty() && !(events.first().kind == "RX" && events.first().bytes.contains("R\n")))
            events.removeFirst();
        return events;
    };
    // Each answer follows its heartbeat; one sent just before the queries may be answered after them.
    int beats = 0;
    int answers = 0;
    bool ahead = false;
    const auto allAnswered = [&] {
        beats = answers = 0;
        ahead = false;
        for (const auto &e : sinceQueries()) {
            if (e.kind == "TX" && e.bytes == "HB\r\n")
                ++beats;
            else if (e.kind == "RX")
                answers += int(e.bytes.count("WD\n"));
            ahead = ahead || answers > beats + 1;
        }
        return answers >= beats;
    };
    EXPECT_TRUE(waitUntil(allAnswered, 60000)) << beats << " heartbeats, " << answers << " answers";
    EXPECT_FALSE(ahead) << "an answer came before its heartbeat";
}

TEST_F(DisplayTest, KeysStepTheLightingAndLockTheKeypad)
{
    start({"--heartbeat", "0"});
    ASSERT_TRUE(fake->waitForReceived("KF\n", 60000));
    qsizetype from = fake->received().size();
    fake->command("press " + QByteArray::number(Keypad::cLighting) + " 100");
    ASSERT_TRUE(fake->waitForReceived("KW\n", 30000, from));
    EXPECT_EQ(fake->received().mid(from), QByteArray("L0693\nK3\nKW\n"));

    // Well past the 200 ms chord, also on a busy machine.
    fake->command("press " + QByteArray::number(Keypad::cUp | Keypad::cDown) + " 1500");
    EXPECT_TRUE(waitForFile("/opt/VYR/config.ini", "Keypad%20Lock=true"));
}

} // namespace
