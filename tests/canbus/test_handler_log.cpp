// The CAN diagnostic log and the device table of the web page.

#include "test_handler_harness.h"

#include "StorageFault.h"

#include <QFile>
#include <QTextStream>

#include <atomic>
#include <thread>

namespace {

// Relative to the working folder the rig sets, so it is only meaningful while a rig is alive.
const QString cLog = QStringLiteral("www/logs/canbusdiag.log");

// The log's lines once its writer has written every row handed to it.
QStringList logLines(CanHandler &handler)
{
    // Rows are handed to a writer and reach the file later; without the flush a test would read a
    // log that is still behind.
    handler.FlushLog();
    QFile file(cLog);
    // A missing file and an empty one give the same empty list.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Every row ends in a newline, so the split leaves an empty piece at the end. Dropping it
    // makes the list size equal the number of rows.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

const QString cHeader = QStringLiteral(
    "Timestamp -- Dir -- Address -- Unique ID            -- Name                             -- Dest -- "
    "Dest Name                        -- PGN    -- Data");

class DiagnosticLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The rig comes first because it changes the working folder in which the log folder is
        // then made. The claim lets the device list know source 10, so its rows can carry a NAME.
        rig = std::make_unique<HandlerRig>();
        QDir().mkpath(QStringLiteral("www/logs"));
        rig->send(QStringLiteral("claim_A"));
    }
    std::unique_ptr<HandlerRig> rig;
};

TEST_F(DiagnosticLog, FirstMessageWritesTheHeaderAndSetsTheTimeBase)
{
    ASSERT_TRUE(rig->handler->LogCANbusData(true));
    EXPECT_TRUE(rig->handler->m_logging);
    rig->send(QStringLiteral("wind_app_315_A"));
    // The first message is used up as the zero point of the clock: it leaves the header and no row
    // of its own.
    EXPECT_EQ(logLines(*rig->handler), QStringList{cHeader});

    rig->clock.advance(5000);
    rig->send(QStringLiteral("wind_app_315_A"));
    // The log pads the NAME with zeros to 20 digits, the most a 64-bit number can have.
    const QString name = QString::number(HandlerRig::nameOf(QStringLiteral("A"))).rightJustified(20, QLatin1Char('0'));
    const QStringList lines = logLines(*rig->handler);
    ASSERT_EQ(lines.size(), 2);
    // The time counts from the first message. The sender's name is UNKNOWN because it has claimed
    // an address but sent no product information. In the data, F4 01 is 500, or 5.00 m/s, and C2
    // D6 is 54978, or 5.4978 rad, the 315° of the fixture.
    EXPECT_EQ(lines[1], QStringLiteral(" 00:00:05 -- Rx  --      10 -- ") + name + QStringLiteral(" -- ")
                            + QStringLiteral(" UNKNOWN").leftJustified(32) + QStringLiteral(" --  255 -- ")
                            + QStringLiteral(" BROADCAST").leftJustified(32)
                            + QStringLiteral(" -- 130306 -- 01 F4 01 C2 D6 FA FF FF "));
    // The header counts as a row.
    EXPECT_EQ(rig->handler->m_logRowCount, 2u);

    // A sender the device list does not know, and a message without data.
    rig->handler->AddMessageToLogFile([] {
        tN2kMsg msg;
        msg.SetPGN(59904);
        msg.Source = 77;
        msg.Destination = 10;
        return msg;
    }(), nullptr);
    const QString last = logLines(*rig->handler).last();
    EXPECT_TRUE(last.contains(QStringLiteral(" --      77 --      Undefined       --  UNKNOWN"))) << last.toStdString();
    EXPECT_TRUE(last.endsWith(QStringLiteral(" -- 059904 -- "))) << last.toStdString();
}

TEST_F(DiagnosticLog, StartWhileRunningStops)
{
    ASSERT_TRUE(rig->handler->LogCANbusData(true));
    rig->send(QStringLiteral("wind_app_315_A"));
    rig->send(QStringLiteral("wind_app_315_A"));
    // A start during a running log acts as a stop: the result is the state after the call, not
    // whether the call worked.
    EXPECT_FALSE(rig->handler->LogCANbusData(true));
    EXPECT_FALSE(rig->handler->m_logging);
    EXPECT_EQ(rig->handler->m_logRowCount, 0u);
    rig->send(QStringLiteral("wind_app_315_A"));
    // Header and one row: of the two messages before the stop the first only set the time base,
    // and the one after it was not logged.
    EXPECT_EQ(logLines(*rig->handler).size(), 2);

    EXPECT_TRUE(rig->handler->LogCANbusData(true));
    // The file is emptied at the start itself; the header comes only with the first message, so
    // here there is nothing in it yet.
    EXPECT_TRUE(logLines(*rig->handler).isEmpty()) << "a new start truncates";
    EXPECT_FALSE(rig->handler->LogCANbusData(false));
    EXPECT_FALSE(rig->handler->LogCANbusData(false)) << "stop while stopped";
}

TEST_F(DiagnosticLog, UnopenableFileWarns)
{
    // Without its folder the file cannot be created, and the log has to stay off instead of
    // counting rows for nothing.
    QDir(QStringLiteral("www/logs")).removeRecursively();
    EXPECT_FALSE(rig->handler->LogCANbusData(true));
    EXPECT_FALSE(rig->handler->m_logging);
    EXPECT_TRUE(rig->log.contains(QStringLiteral("Unable to open CANbus log file!")));
}

// A user reads the log to its end: one that can no longer be written ends with its last whole row
// and says why, once, rather than go on with rows missing; the next start begins a new log.
TEST_F(DiagnosticLog, AWriteThatFailsEndsTheLogAtItsLastWholeRowAndSaysWhy)
{
    // The part in brackets is the system's text for ENOSPC, the error injected below.
    const QString stopped = QStringLiteral("CANbus logging has stopped: canbusdiag.log could not be written (No space left on device)");
    ASSERT_TRUE(rig->handler->LogCANbusData(true));
    rig->send(QStringLiteral("wind_app_315_A"));
    // Besides checking the header this flushes it, so the fault set next hits the following row
    // and not the header.
    ASSERT_EQ(logLines(*rig->handler), QStringList{cHeader});

    // The fault is the log's alone: the store's and the database's saves are on file first.
    ASSERT_TRUE(rig->store->FlushPendingSaves());
    ASSERT_TRUE(rig->database->FlushPendingSaves());
    // Half a row reaches the card, then it is full.
    Platform::StorageFault::inject(Platform::StorageFault::Step::ShortWrite, ENOSPC, 1);
    rig->send(QStringLiteral("wind_app_315_A"));
    // Read before m_logging is looked at: the flush inside logLines() makes the writer attempt the
    // row, and only that attempt can find the card full.
    EXPECT_EQ(logLines(*rig->handler), QStringList{cHeader}) << "no part of a row stays";
    EXPECT_FALSE(rig->handler->m_logging);
    rig->send(QStringLiteral("wind_app_315_A"));
    EXPECT_EQ(logLines(*rig->handler), QStringList{cHeader});
    // Another message has come in since the stop, and it must not repeat the warning.
    EXPECT_EQ(rig->log.count(stopped), 1);
    // Cleared before the restart, so the new log begins on storage that works.
    Platform::StorageFault::clear();

    ASSERT_TRUE(rig->handler->LogCANbusData(true));
    rig->send(QStringLiteral("wind_app_315_A"));
    EXPECT_EQ(logLines(*rig->handler), QStringList{cHeader});
    EXPECT_EQ(rig->log.count(stopped), 1);
}

TEST_F(DiagnosticLog, HoursWrapAfterADay)
{
    ASSERT_TRUE(rig->handler->LogCANbusData(true));
    rig->send(QStringLiteral("wind_app_315_A"));
    // 25 h and 61 s is one day plus 01:01:01. The day is dropped, so the row looks like one from
    // an hour into the log.
    rig->clock.advance(25LL * 3600 * 1000 + 61000);
    rig->send(QStringLiteral("wind_app_315_A"));
    EXPECT_TRUE(logLines(*rig->handler).last().startsWith(QStringLiteral(" 01:01:01 -- Rx  -- ")));
}

TEST_F(DiagnosticLog, StopsItselfAfterTheRowLimit)
{
    ASSERT_TRUE(rig->handler->LogCANbusData(true));
    rig->send(QStringLiteral("wind_app_315_A"));
    // The header is row 1, so 249999 more make 250000 and logging is still on. Rows are written
    // directly, which spares sending that many messages through the node.
    for (int i = 0; i < 249999; ++i)
        rig->handler->WriteLogFile(QStringLiteral("x"));
    EXPECT_TRUE(rig->handler->m_logging);
    // This message meets the limit: logging goes off and the count returns to 0, as with a stop by
    // hand.
    rig->send(QStringLiteral("wind_app_315_A"));
    EXPECT_FALSE(rig->handler->m_logging);
    EXPECT_EQ(rig->handler->m_logRowCount, 0u);
    EXPECT_TRUE(rig->log.contains(
        QStringLiteral("CANbus logging has stopped: CANbus log file reached maximum number of rows!")));
    rig->send(QStringLiteral("wind_app_315_A"));
    // One line more than the 250000 above: the message that met the limit added the last one, the
    // message after the stop none.
    EXPECT_EQ(logLines(*rig->handler).size(), 250001);
}

TEST_F(DiagnosticLog, StartAndStopWhileTheCanThreadLogs)
{
    std::atomic<bool> done{false};
    // Built once and const, so the logging thread and this one can share it without a lock.
    const tN2kMsg msg = [] {
        tN2kMsg m;
        m.SetPGN(130306);
        m.Source = 10;
        for (int i = 0; i < 8; ++i)
            m.AddByte(uchar(i));
        return m;
    }();
    std::thread can([&] {
        while (!done.load()) {
            // The log may be stopped between this check and the call below. That gap is what the
            // test is after: AddMessageToLogFile has to cope with a log that was closed a moment
            // ago.
            if (rig->handler->m_logging.load())
                rig->handler->AddMessageToLogFile(msg, nullptr);
        }
    });
    for (int i = 0; i < 300; ++i) {
        rig->handler->LogCANbusData(true);
        (void)rig->handler->m_logRowCount.load();
        rig->handler->LogCANbusData(false);
    }
    // The thread is joined before the last log is made, so its two messages are the only ones in
    // it.
    done = true;
    can.join();
    // Every line the file holds is whole.
    rig->handler->LogCANbusData(true);
    // The loop ended with a stop, so the start above really started. The first message gives the
    // header, the second the one row that is checked byte for byte.
    rig->handler->AddMessageToLogFile(msg, nullptr);
    rig->handler->AddMessageToLogFile(msg, nullptr);
    rig->handler->LogCANbusData(false);
    const QStringList lines = logLines(*rig->handler);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("00 01 02 03 04 05 06 07 ")));
}

class DeviceTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The claim puts the device in the list and the product information gives it the name and
        // model a row needs. Types and PGNs are then set directly, one PGN as handled and one as
        // not handled. A failed assertion here also skips the test body.
        rig = std::make_unique<HandlerRig>();
        rig->send(QStringLiteral("claim_A"));
        rig->send(QStringLiteral("product_A"));
        device = rig->list->LocalFindDeviceBySource(10);
        ASSERT_NE(device, nullptr);
        rig->handler->UpdateDeviceTypes(eCanType::Wind, device);
        rig->handler->UpdateDeviceTypes(eCanType::Heading, device);
        rig->handler->UpdateDevicePGNList(127250, true, device);
        rig->handler->UpdateDevicePGNList(130310, false, device);
    }
    std::unique_ptr<HandlerRig> rig;
    // Points into the device list, which owns the device; valid while the rig lives.
    const tNMEA2000::tDevice *device = nullptr;
};

TEST_F(DeviceTable, WorkedRow)
{
    // 83 s of silence gives the 00:01:23 in the last cell and is also long enough to turn the row
    // red, which is why the cells are split at the red tag.
    rig->clock.advance(83000);
    const QMap<uint8_t, QString> rows = rig->handler->GetProductInfoHTML();
    ASSERT_EQ(rows.keys(), QList<uint8_t>{10});
    const QString red = QStringLiteral("</td><td bgcolor=\"red\">");
    const QStringList cells = rows.value(10).split(red);
    ASSERT_EQ(cells.size(), 8) << rows.value(10).toStdString();
    // Text from the device is escaped, so a name holding <b> and & is shown as it is and cannot
    // alter the page.
    EXPECT_EQ(cells[0], QStringLiteral("Wind&lt;b&gt;&amp;"));
    EXPECT_EQ(cells[1], QStringLiteral("Wind<BR>Heading<BR>"));
    // The claim and the product information went through the dispatcher as well.
    EXPECT_EQ(cells[2], QStringLiteral("<i>PGN60928 (Unknown PGN)*</i><br><i>PGN126996 (Unknown PGN)*</i><br>"
                                       "PGN127250 (Heading)<br><i>PGN130310 (Unknown PGN)*</i><br>"));
    // Here the NAME is plain decimal, without the leading zeros of the log.
    EXPECT_EQ(cells[3], QString::number(HandlerRig::nameOf(QStringLiteral("A"))));
    EXPECT_EQ(cells[4], QStringLiteral("S&lt;1&gt;"));
    // Class 60, function 130 and manufacturer 381 are read back from the NAME that nameOf() puts
    // together.
    EXPECT_EQ(cells[5], QStringLiteral("1.2&amp;3 Dc60 Df130 Di0 Si0 Mc381"));
    EXPECT_EQ(cells[6], QStringLiteral("10"));
    EXPECT_EQ(cells[7], QStringLiteral("00:01:23"));
}

TEST_F(DeviceTable, SilenceColoursTheRow)
{
    // 4.9 s after the last message the row is plain, and at 5.1 s it is red. Eight cells have
    // seven borders between them, so the count shows that every one is coloured.
    rig->clock.advance(4900);
    QString row = rig->handler->GetProductInfoHTML().value(10);
    EXPECT_FALSE(row.contains(QStringLiteral("red")));
    EXPECT_EQ(row.count(QStringLiteral("</td><td>")), 7);
    rig->clock.advance(200);
    row = rig->handler->GetProductInfoHTML().value(10);
    EXPECT_EQ(row.count(QStringLiteral("</td><td bgcolor=\"red\">")), 7);
    // Takes off the 5100 ms already passed, which makes the silence exactly 25 h. Shown as
    // 01:00:00, since whole days are dropped here too.
    rig->clock.advance(25LL * 3600 * 1000 - 5100);
    EXPECT_TRUE(rig->handler->GetProductInfoHTML().value(10).endsWith(QStringLiteral("01:00:00")));
}

TEST_F(DeviceTable, RowsNeedNameAndModel)
{
    rig->send(QStringLiteral("claim_B"));
    rig->send(QStringLiteral("speed_paddle_B"));
    // Address 30 has sent data without ever claiming, while B has claimed but sent no product
    // information. Neither may appear in the table.
    rig->sendFrames(fromSource(rig->frames.value(QStringLiteral("speed_paddle_A")), 30));
    EXPECT_EQ(rig->handler->GetProductInfoHTML().keys(), QList<uint8_t>{10});
    rig->send(QStringLiteral("product_B"));
    const QMap<uint8_t, QString> rows = rig->handler->GetProductInfoHTML();
    EXPECT_EQ(rows.keys(), (QList<uint8_t>{10, 11}));
    // B's product information leaves serial number and version empty, so both cells read n/a ahead
    // of the address 11.
    EXPECT_TRUE(rows.value(11).contains(QStringLiteral("</td><td>n/a</td><td>n/a</td><td>11</td>")))
        << rows.value(11).toStdString();
}

TEST_F(DeviceTable, ReadDuringLiveTraffic)
{
    std::atomic<bool> done{false};
    std::thread can([&] {
        // The CAN thread keeps handling messages while the web table is read.
        tN2kMsg msg;
        msg.Source = 10;
        msg.AddByte(0);
        // Each message has a new PGN, 61440 upwards, so the device's PGN list keeps growing while
        // the table is read from it. The loop ends early once the reader is done.
        for (uint i = 0; i < 2000 && !done.load(); ++i) {
            msg.SetPGN(61440 + i);
            rig->handler->HandleMsg(msg);
        }
    });
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(rig->handler->GetProductInfoHTML().size(), 1);
    done = true;
    can.join();
}

} // namespace
