// The readouts: version, channel lines, JSON fields, the CAN figures and the device table.
#include "ReadoutFixture.h"

#include "DataFiles.h"
#include "GraphDataStore.h"
#include "NamedCase.h"
#include "Statistics.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Holds the status line as well, because the table replaces the whole reply gathered so far,
// status included. The comparison is exact, down to the space before the first heading cell.
const QString kTableHead = QStringLiteral(
    "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><table width=\"100%\" style=\"font-size:12px;font-family:monospace\">"
    " <th bgcolor=#bcbfc4>Device</th><th bgcolor=#bcbfc4>Data Source</th><th bgcolor=#bcbfc4>PGN's</th>"
    "<th bgcolor=#bcbfc4>Unique ID</th><th bgcolor=#bcbfc4>Serial Number</th><th bgcolor=#bcbfc4>Version</th>"
    "<th bgcolor=#bcbfc4>Can Address</th><th bgcolor=#bcbfc4>Time Since Last Update</th>");
const QString kTableTail = QStringLiteral(
    "</table><i style=\"font-size:12px;font-family:monospace\">Note: PGN's marked with an * are not processed by "
    "the VYR</i></BODY></HTML>");

// The query is the text after the question mark; the reply is what answer() returns, without the
// status line.
struct ReadoutCase : NamedCase<ReadoutCase>
{
    QString query;
    QString reply;
};

// Channels 73 (" 12.5"), 59 ("   7"), 5 ("  55") and 74 ("  45") are fresh; the data store has
// been up for exactly 25 hours; the CAN side counts 3 error frames and its log is closed.
class Readouts : public ReadoutFixture, public ::testing::WithParamInterface<ReadoutCase>
{
protected:
    // The handler is made before the values are set, and the clock is moved before them too, or
    // they would be 25 hours old when read.
    void SetUp() override
    {
        ReadoutFixture::SetUp();
        makeHandler();
        // Moves on by what is missing, since some uptime may already have passed: at 40 ms the
        // step is 89,999,960 ms and the uptime lands on 90,000,000. Field lines show this as
        // 01:00:00, dropping the day; JSON shows 1 days 01:00:00.
        rig->clock.advance(25LL * 3600 * 1000 - store->GetUptime());
        // The text comes back padded on the left, "12.5" as " 12.5", while JSON also carries the
        // number itself under "ra".
        store->SetChannelData(73, 12.5, QStringLiteral("12.5"));
        store->SetChannelData(59, 7, QStringLiteral("7"));
        store->SetChannelData(5, 55, QStringLiteral("55"));
        store->SetChannelData(74, 45, QStringLiteral("45"));
        // JSON has no NaN, so "ra" reads null for this channel while "da" keeps the dashes.
        store->SetChannelData(80, std::nan(""), QStringLiteral("----"));
        canbus->frameErrors = 3;
    }
};

TEST_P(Readouts, AnswerAsSpecified)
{
    EXPECT_EQ(answer(GetParam().query), GetParam().reply);
}

// The prefix of an item picks its base: 0x49 is 73, 073 is 7 * 8 + 3 = 59 and 0b101 is 5, but the
// reply repeats the item as written. 08 is no octal number and 99999999999 does not fit an int, so
// both are skipped, as are 0 and negative numbers. In JSON an "id" of any shape is handed back
// unchanged, keys come out sorted, and a key that names nothing gets an empty "da" instead of
// being dropped. One member that is not an object spoils the whole request.
INSTANTIATE_TEST_SUITE_P(
    Requests, Readouts,
    ::testing::Values(
        ReadoutCase {"Version", "version=x", "1.21"},
        ReadoutCase {"FieldLinesSkipEmptyAndWords", "fieldid=73,uptime,,abc", "73=  12.5\r\nuptime= 01:00:00\r\n"},
        ReadoutCase {"FieldHexKeepsItemAsWritten", "fieldid=0x49", "0x49=  12.5\r\n"},
        ReadoutCase {"FieldOctal", "fieldid=073", "073=    7\r\n"},
        ReadoutCase {"FieldBinaryAsQtReadsIt", "fieldid=0b101", "0b101=   55\r\n"},
        ReadoutCase {"FieldUptimeAnyCase", "fieldid=UpTime", "UpTime= 01:00:00\r\n"},
        ReadoutCase {"FieldNotChannels", "fieldid=0x,08,99999999999,word,-5,0,", ""},
        ReadoutCase {"FieldUnseenChannel", "fieldid=1000", "1000= OFF\r\n"},
        ReadoutCase {"JsonArray", "fieldjson=[1]", "{\"Error\":\"Request not in JSON form\"}"},
        ReadoutCase {"JsonInvalid", "fieldjson={\"73\":", "{\"Error\":\"Request not in JSON form\"}"},
        ReadoutCase {"JsonEmpty", "fieldjson=", "{\"Error\":\"Request not in JSON form\"}"},
        ReadoutCase {"JsonMemberNotObject", "fieldjson={\"1\":{\"id\":1},\"2\":5}",
                     "{\"Error\":\"Invalid FieldJSON Structure\"}"},
        ReadoutCase {"JsonChannels", "fieldjson={\"73\":{\"id\":\"a\"},\"0x4A\":{\"id\":[1,{\"b\":null}]},\"80\":{}}",
                     "{\"0x4A\":{\"da\":\"  45\",\"id\":[1,{\"b\":null}],\"ra\":45},\"73\":{\"da\":\" "
                     "12.5\",\"id\":\"a\",\"ra\":12.5},"
                     "\"80\":{\"da\":\"----\",\"ra\":null}}"},
        ReadoutCase {"JsonUptimeReadsChannelZero", "fieldjson={\"UpTime\":{\"id\":2}}",
                     "{\"UpTime\":{\"da\":\"1 days 01:00:00\\r\\n\",\"id\":2,\"ra\":0}}"},
        ReadoutCase {"JsonCanFigures", "fieldjson={\"canbus_frame_errors\":{},\"CANBUS_LOG_ROW_COUNT\":{}}",
                     "{\"CANBUS_LOG_ROW_COUNT\":{\"da\":\"Log Closed\\n\\r\",\"ra\":0},"
                     "\"canbus_frame_errors\":{\"da\":\"3\\n\\r\",\"ra\":0}}"},
        ReadoutCase {"JsonOtherKey", "fieldjson={\"abc\":{}}", "{\"abc\":{\"da\":\"\",\"ra\":0}}"},
        ReadoutCase {"JsonNegativeChannel", "fieldjson={\"-5\":{}}", "{\"-5\":{\"da\":\"\",\"ra\":0}}"},
        ReadoutCase {"JsonUnseenChannel", "fieldjson={\"1000000\":{}}", "{\"1000000\":{\"da\":\"OFF\",\"ra\":0}}"}),
    ReadoutCase::testName);

// Two different failures: [1] is valid JSON but no object, while {"2":5} is an object with a
// member that is not one. The replies differ, and so do the log lines.
TEST_F(Readouts, JsonFailuresAreLogged)
{
    answer("fieldjson=[1]");
    EXPECT_TRUE(rig->log.contains("Failed to read QJsonDocument (not a valid JSON object)"));
    answer("fieldjson={\"2\":5}");
    EXPECT_TRUE(rig->log.contains("Failed to read QJsonValue (not a valid JSON object)"));
}

TEST_F(Readouts, DeepAndHugeJsonAreAnswered)
{
    // Whether 1001 levels parse depends on the nesting limit of the JSON parser, so both outcomes
    // are accepted. If they do parse, the outer "a" is an object without an id and is answered
    // like any unknown key.
    const QString deep = QString("{\"a\":").repeated(1000) + "{}" + QString("}").repeated(1000);
    const QString reply = answer("fieldjson=" + deep);
    EXPECT_TRUE(reply == "{\"a\":{\"da\":\"\",\"ra\":0}}" || reply == "{\"Error\":\"Request not in JSON form\"}")
        << reply.toStdString();
    // These brackets are not closed, so there is only one right answer at any nesting limit; the
    // point is that the parser returns at all.
    const QString deeper = QString("[").repeated(100000);
    EXPECT_EQ(answer("fieldjson=" + deeper), "{\"Error\":\"Request not in JSON form\"}");

    QJsonObject many;
    for (int channel = 1; channel <= 5000; ++channel)
        many.insert(QString::number(channel), QJsonObject{{"id", channel}});
    const QString huge = answer("fieldjson=" + QString::fromUtf8(QJsonDocument(many).toJson(QJsonDocument::Compact)));
    const QJsonObject parsed = QJsonDocument::fromJson(huge.toUtf8()).object();
    EXPECT_EQ(parsed.size(), 5000);
    // Shows that values still land under their own keys among 5000 members.
    EXPECT_EQ(parsed.value("73").toObject().value("da").toString(), " 12.5");
}

TEST_F(Readouts, CanLogRowCountWhileTheLogIsOpen)
{
    // Sets the handler's fields directly, so the row count is known without opening a log or
    // feeding frames.
    rig->handler->m_logging = true;
    rig->handler->m_logRowCount = 12;
    EXPECT_EQ(answer("fieldjson={\"canbus_log_row_count\":{}}"),
              "{\"canbus_log_row_count\":{\"da\":\"Rows logged: 12\\n\\r\",\"ra\":0}}");
    // No log was opened behind this flag, so it is put back before the rig is taken down.
    rig->handler->m_logging = false;
}

// Reading a channel that has no record creates none: the table and the headings file stay as they were.
TEST_F(Readouts, ReadingUnseenChannelsAddsNoRecords)
{
    // Writes the headings once before any reading, so that the comparison at the end has a base.
    // The flush makes sure a save that is still pending has reached the file.
    store->SaveChannels(DataFiles::cChannels);
    store->FlushPendingSaves();
    const QByteArray before = rig->sysroot.readFile("/opt/VYR/headings.json");
    QStringList many;
    for (int channel = 100001; channel <= 200000; ++channel)
        many << QString::number(channel);
    const QString lines = answer("fieldid=" + many.join(','));
    EXPECT_TRUE(lines.startsWith("100001= OFF\r\n100002= OFF\r\n"));
    EXPECT_EQ(lines.count("= OFF\r\n"), 100000);
    // The JSON path is read too. -5 is no channel and gets an empty text, while an unseen channel
    // reads OFF.
    EXPECT_EQ(answer("fieldjson={\"1000000\":{},\"-5\":{}}"),
              "{\"-5\":{\"da\":\"\",\"ra\":0},\"1000000\":{\"da\":\"OFF\",\"ra\":0}}");

    // A channel without a record still has a title, made from its number; a number below the
    // channels gets the selection prompt.
    EXPECT_EQ(store->GetChannelTitle(150000), "CH150000");
    EXPECT_EQ(store->GetChannelTitle(-5), "Select Channel");
    // Saved again on purpose: without this the file would be the same whatever the reads had done
    // to the table.
    store->SaveChannels(DataFiles::cChannels);
    store->FlushPendingSaves();
    EXPECT_EQ(rig->sysroot.readFile("/opt/VYR/headings.json"), before);
}

class DeviceTable : public ReadoutFixture
{
protected:
    void SetUp() override
    {
        ReadoutFixture::SetUp();
        makeHandler();
    }

    // The rows the CAN handler offers, as the page shows them.
    QString rowsOf(const QList<int> &addresses)
    {
        // The cells come from the CAN handler itself, so a comparison with these rows checks their
        // order, wrapping and shading, not the text of the cells.
        const QMap<uint8_t, QString> rows = rig->handler->GetProductInfoHTML();
        QString text;
        // Shading follows the position in the list, not the address: of 10, 11 and 13 the first
        // and third rows are grey. An address the handler does not know gives a row with an empty
        // cell.
        for (int i = 0; i < addresses.size(); ++i) {
            text += (i % 2 == 0 ? QStringLiteral("<tr bgcolor=#e6e6e6><td align=\"left\">%1</td></tr>")
                                : QStringLiteral("<tr><td align=\"left\">%1</td></tr>"))
                        .arg(rows.value(uint8_t(addresses[i])));
        }
        return text;
    }
};

TEST_F(DeviceTable, NoDevicesGiveTheHeaderAlone)
{
    QString reply = "HTTP/1.0 200 OK\n\n";
    // Calls the handler directly because the table brings its own status line. The expected text
    // holds just one, which shows that the one already in the reply was replaced.
    web->HandleRequest("fieldid=candevices", reply);
    EXPECT_EQ(reply, kTableHead + kTableTail);
}

TEST_F(DeviceTable, RowsAlternateInAddressOrderAndReplaceTheReply)
{
    rig->send("claim_C");
    // The product frames of B are sent again as if from address 13, so that this device has
    // product information too. It goes first, so arrival order and address order differ.
    rig->sendFrames(fromSource(rig->frames.value("product_B"), 13));
    rig->send("claim_B");
    rig->send("product_B");
    rig->send("claim_A");
    rig->send("product_A");
    ASSERT_EQ(rig->handler->GetProductInfoHTML().keys(), (QList<uint8_t>{10, 11, 13}));
    const QString rows = rowsOf({10, 11, 13});
    // Markup characters in a device's text reach the page escaped, so they show as text and do not
    // alter the table.
    EXPECT_TRUE(rows.startsWith("<tr bgcolor=#e6e6e6><td align=\"left\">Wind&lt;b&gt;&amp;</td><td>"));

    QString reply = "HTTP/1.0 200 OK\n\n";
    web->HandleRequest("fieldid=73,candevices,74", reply);
    // The line for 73 is lost because the table replaces what came before it, while 74 is appended
    // after the closing tags. Asking twice below therefore leaves one table, not two.
    EXPECT_EQ(reply, kTableHead + rows + kTableTail + "74= OFF\r\n");

    reply = "HTTP/1.0 200 OK\n\n";
    web->HandleRequest("fieldid=candevices,candevices", reply);
    EXPECT_EQ(reply, kTableHead + rows + kTableTail);
}

TEST_F(DeviceTable, WithoutACanHandlerNothingIsAdded)
{
    // A bus that has no CAN handler to offer; the rest of its behaviour comes from the rig's bus.
    class NoHandler : public RigCanbus
    {
    public:
        using RigCanbus::RigCanbus;
        CanHandler *GetCanHandler() override { return nullptr; }
    } bare(*rig);
    SetN2kMillisSource([] { return uint32_t(Clock::monotonicMs()); });
    makeHandler(nullptr, nullptr, &bare);
    // The table item is passed over and the list goes on with 74. The row count reads the same as
    // with a closed log.
    EXPECT_EQ(answer("fieldid=candevices,74"), "74= OFF\r\n");
    EXPECT_EQ(answer("fieldjson={\"canbus_log_row_count\":{}}"),
              "{\"canbus_log_row_count\":{\"da\":\"Log Closed\\n\\r\",\"ra\":0}}");
    // The web handler was given a pointer to the local bus, so it must go before the bus leaves
    // scope. The fixture's own teardown would come too late.
    web.reset();
}

// Board figures from the board statistics: sensor files under the sysroot, no I2C device (it reads
// 0 % and -45 °C), the run-time counter in minutes.
TEST_F(Readouts, BoardFiguresFromTheStatistics)
{
    // The files are in place before Statistics is constructed, so its first reading can find them.
    // 48250 thousandths of a degree read as 48, and 1505 minutes are 1440 + 65, shown as 1 days
    // 01:05.
    rig->sysroot.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "48250\n");
    rig->sysroot.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "1300\n");
    rig->sysroot.writeFile("/opt/VYR/runtime", "1505");
    Statistics statistics;
    makeHandler(nullptr, &statistics);
    const QString reply = answer("fieldjson={\"temperature\":{},\"CPUTemperature\":{\"id\":1},\"humidity\":{},"
                                 "\"voltage\":{},\"runtime\":{}}");
    // Board figures are given only as text: "ra" stays 0 for each of them.
    EXPECT_EQ(reply, QString::fromUtf8("{\"CPUTemperature\":{\"da\":\"48\u00b0C\",\"id\":1,\"ra\":0},"
                                       "\"humidity\":{\"da\":\"0%\",\"ra\":0},"
                                       "\"runtime\":{\"da\":\"1 days 01:05\\r\\n\",\"ra\":0},"
                                       "\"temperature\":{\"da\":\"-45\u00b0C\",\"ra\":0},"
                                       "\"voltage\":{\"da\":\"12.0V\",\"ra\":0}}"));
    // The degree sign goes out as C2 B0.
    EXPECT_TRUE(reply.toUtf8().contains("48\xC2\xB0""C"));
    // The handler holds a pointer to the local statistics, so it is released first.
    web.reset();
}

// Graph history from the real graph store, fed as the data store's updates and timers feed it.
class GraphReadout : public ReadoutFixture
{
protected:
    void SetUp() override
    {
        ReadoutFixture::SetUp();
        graphs = std::make_unique<GraphDataStore>(store);
        makeHandler(graphs.get());
    }

    // Taken down against the order of construction: the web handler points to the graph store, and
    // the graph store was built on the data store that the base fixture looks after.
    void TearDown() override
    {
        web.reset();
        graphs.reset();
        ReadoutFixture::TearDown();
    }

    // Hands the value straight to the graph store, without the data store's signal. It becomes a
    // point only at the next tick().
    void update(int channel, double value)
    {
        Backend::CellData data;
        data.channel = channel;
        data.dataVal = value;
        data.dataString = QString::number(value);
        graphs->handleData(data);
    }
    // Ends one step of the five-minute history without waiting for a timer; the other periods get
    // no points.
    void tick() { graphs->handleTimer(GraphPeriod::FIVE_MIN); }

    std::unique_ptr<GraphDataStore> graphs;
};

TEST_F(GraphReadout, PointsOfTheChosenHistory)
{
    EXPECT_EQ(answer("graph=5min&channel=5"), "");
    update(5, 12.345678);
    update(0, 7);
    tick();
    tick();
    update(5, -1234567);
    tick();
    // New points enter at slot 799 and push older ones down, so three ticks fill 797 to 799 and
    // the empty slots before them are not sent. The second tick had no new value and gives nan.
    // Numbers keep six significant digits: 12.345678 becomes 12.3457.
    const QString points = "797,12.3457;798,nan;799,-1.23457e+06;";
    EXPECT_EQ(answer("graph=5min&channel=5"), points);
    // Only the exact names pick a period; anything else reads the five-minute history.
    EXPECT_EQ(answer("graph=HOUR&channel=5"), points);
    // The exact names do pick their own histories, which are empty here because only the
    // five-minute one was ticked.
    EXPECT_EQ(answer("graph=hour&channel=5"), "");
    EXPECT_EQ(answer("graph=week&channel=5"), "");
    // The channel is decimal; missing or bad reads channel 0.
    EXPECT_EQ(answer("graph=5min"), "797,7;798,nan;799,nan;");
    // A number that cannot be read becomes 0. 0x5 is among them, as this key takes no prefix,
    // unlike fieldid.
    EXPECT_EQ(answer("graph=5min&channel=abc"), "797,7;798,nan;799,nan;");
    EXPECT_EQ(answer("graph=5min&channel=0x5"), "797,7;798,nan;799,nan;");
    // "channel" alone runs nothing.
    EXPECT_EQ(answer("channel=5"), "Error: Unrecognised VYR HTML Request<hr><br>channel=5");
}

TEST_F(GraphReadout, AFullHistory)
{
    // One tick more than the 800 slots: the values run from 0 to 800, the 0 drops out, and slot 0
    // holds 1.
    for (int i = 0; i < 801; ++i) {
        update(9, i);
        tick();
    }
    // Each point ends with a semicolon, so the split leaves an empty last part that must not be
    // counted.
    const QStringList points = answer("graph=5min&channel=9").split(';', Qt::SkipEmptyParts);
    ASSERT_EQ(points.size(), 800);
    EXPECT_EQ(points.first(), "0,1");
    EXPECT_EQ(points.last(), "799,800");
}

// The CAN log and reload requests reach the CAN side.
class CanRequests : public ReadoutFixture
{
protected:
    void SetUp() override
    {
        ReadoutFixture::SetUp();
        makeHandler();
    }
};

TEST_F(CanRequests, LogStartsStopsAndASecondStartClosesIt)
{
    EXPECT_EQ(answer("logcanbusdata=Start"), "Opened CANbus Log");
    EXPECT_TRUE(rig->handler->m_logging);
    EXPECT_TRUE(rig->sysroot.exists("/opt/VYR/www/logs/canbusdiag.log"));
    EXPECT_TRUE(rig->log.messages(QtInfoMsg).contains("Start CANbus log"));

    // A start while the log runs closes it and reports failure, so the start after this one opens
    // it again. The value is read in any case, as Start and STOP show.
    EXPECT_EQ(answer("logcanbusdata=start"), "Failed to Open CANbus Log or already opened");
    EXPECT_FALSE(rig->handler->m_logging);

    EXPECT_EQ(answer("logcanbusdata=start"), "Opened CANbus Log");
    EXPECT_EQ(answer("logcanbusdata=STOP"), "Log Closed");
    EXPECT_FALSE(rig->handler->m_logging);
    EXPECT_TRUE(rig->log.messages(QtInfoMsg).contains("Stop CANbus log"));
}

TEST_F(CanRequests, ALogThatCannotBeOpenedFails)
{
    // A file in place of the folder makes opening fail even for a user whom file permissions would
    // not stop.
    ASSERT_TRUE(rig->sysroot.replaceFolderWithFile("/opt/VYR/www/logs", "not a folder"));
    EXPECT_EQ(answer("logcanbusdata=start"), "Failed to Open CANbus Log or already opened");
    EXPECT_TRUE(rig->log.contains("Unable to open CANbus log file!"));
}

TEST_F(CanRequests, ALogBehindALinkIsNotOpened)
{
    const QString outside = rig->sysroot.root() + "/outside";
    QDir().mkpath(outside);
    QFile target(outside + "/canbusdiag.log");
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    // Known content, so that truncating, appending or overwriting through the link would show.
    target.write("precious");
    target.close();
    const QString logs = rig->sysroot.path("/opt/VYR/www/logs");
    QDir().mkpath(logs);
    // One way of leading the log path to the file outside: where the link is put and what it
    // points to.
    struct Planted
    {
        const char *name;
        QString link;
        QString target;
    };
    const Planted cases[] = {{"the log", logs + "/canbusdiag.log", target.fileName()}, {"its folder", logs, outside}};
    for (const Planted &c : cases) {
        // Starts each case from an absent logs folder. Only the parent of the link is then made,
        // because the second case needs the name of the folder itself for its link.
        QDir(logs).removeRecursively();
        QDir().mkpath(QFileInfo(c.link).absolutePath());
        ASSERT_TRUE(QFile::link(c.target, c.link)) << c.name;
        EXPECT_EQ(answer("logcanbusdata=start"), "Failed to Open CANbus Log or already opened") << c.name;
        EXPECT_FALSE(rig->handler->m_logging) << c.name;
        // Opened for reading, since WriteOnly would empty the file, and closed again each round
        // because an open QFile cannot be opened a second time.
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), "precious") << c.name;
        target.close();
        // Removes the link and not what it points to, so the file outside is still there for the
        // next round and a real folder can be made below.
        QFile::remove(c.link);
    }
    EXPECT_TRUE(rig->log.contains("a link in the board folder is not followed"));

    // A start with a link put in place of a running log's file stops the log, as a second start does.
    QDir().mkpath(logs);
    ASSERT_EQ(answer("logcanbusdata=start"), "Opened CANbus Log");
    // The running log keeps its open file while the name is freed for the link, so the next start
    // finds the link where its own file was.
    QFile::remove(logs + "/canbusdiag.log");
    ASSERT_TRUE(QFile::link(target.fileName(), logs + "/canbusdiag.log"));
    EXPECT_EQ(answer("logcanbusdata=start"), "Failed to Open CANbus Log or already opened");
    EXPECT_FALSE(rig->handler->m_logging);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "precious");
}

TEST_F(CanRequests, ReloadOfTheCanConfiguration)
{
    EXPECT_EQ(answer("reload=canbus"), "Reloading canbus");
    EXPECT_EQ(answer("reload=CANBUS"), "Reloading CANBUS");
    // Only the exact value reaches the service.
    EXPECT_EQ(canbus->updates, QStringList{"canbus"});
}

} // namespace
