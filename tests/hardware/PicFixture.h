#pragma once

#include "EventLoop.h"
#include "FakeMicrocontroller.h"
#include "LogCapture.h"
#include "PICCommunication.h"
#include "TempSysroot.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// A board with the fake microcontroller on its serial line and the link's waits shortened.
class PicTest : public ::testing::Test
{
protected:
    static PICTimings shortTimings()
    {
        PICTimings t;
        t.writeTimeoutMs = 2000;
        t.receiveTimeoutMs = 100;
        t.restartWaitMs = 300;
        t.retryPauseMs = 20;
        t.heartbeatMs = 500;
        return t;
    }

    // Starts the fake (with extra arguments) and then the link.
    void start(const QStringList &fakeArguments = {"--heartbeat", "0"}, const PICTimings &timings = shortTimings())
    {
        fake = std::make_unique<FakeMicrocontroller>(fakeArguments);
        ASSERT_TRUE(fake->ready());
        link = std::make_unique<PICCommunication>(timings);
    }

    // Has the fake run its commands and the link handle what came of them: a line the link
    // ignores, sent after them, shows up in the link's log ("[RX] #syncN"). Sent again now and
    // then, as a line that ends a reply the link drops with the rest of its read.
    void settle()
    {
        const QByteArray line = "#sync" + QByteArray::number(++syncs);
        const QString entry = QStringLiteral("[RX] ") + QString::fromLatin1(line);
        bool read = false;
        for (int round = 0; round < 30 && !read; ++round) {
            fake->command("send " + line + "\\r\\n");
            read = waitUntil([&] { return logEntries().contains(entry); }, 2000);
        }
        ASSERT_TRUE(read) << "the link never read " << line.constData();
    }
    // The link's log entries of what it received, without the lines `settle` sent.
    QStringList receivedEntries(int from = 0) const
    {
        QStringList rx;
        for (const QString &entry : logEntries().mid(from))
            if (entry.startsWith("[RX]") && !entry.startsWith("[RX] #sync"))
                rx << entry;
        return rx;
    }
    // What the fake has received from `from` on, once everything the link sent so far has
    // arrived: a keypad reset sent after it arrives last.
    QByteArray receivedSince(qsizetype from)
    {
        link->KeyboardReset();
        EXPECT_TRUE(fake->waitForReceived("RKBD\n", 30000, from));
        const QByteArray all = fake->received().mid(from);
        return all.left(all.lastIndexOf("RKBD\n"));
    }

    QStringList logEntries() const { return link->getLogText().split('\n'); }
    // The entries of what the link sent (answers may come in between).
    QStringList sentEntries() const { return logEntries().filter(QRegularExpression("^\\[TX\\]")); }
    QString lastSent() const { return sentEntries().value(sentEntries().size() - 1); }

    void TearDown() override
    {
        link.reset();
        fake.reset();
    }

    TempSysroot root;
    LogCapture log;
    std::unique_ptr<FakeMicrocontroller> fake;
    std::unique_ptr<PICCommunication> link;
    int syncs = 0;
};
