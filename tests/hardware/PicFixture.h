#pragma once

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

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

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

    // Has the fake run its commands and the link handle what came of them.
    void settle(int ms = 150)
    {
        ASSERT_TRUE(fake->sync());
        QTest::qWait(ms);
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
};
