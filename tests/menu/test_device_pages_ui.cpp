// The display's own pages under Xvfb: the built display with the fake microcontroller on its
// serial line, sensor files in the board's file system and a peer on the virtual bus. The keys
// open "Statistics", "About Device" and the hidden service page; "Force Bootload" runs the
// firmware update against the fake, "Test Page" shows the test page. A picture of every step is
// saved in the build tree (ui-shots/device-*.png) to be looked at.
#include "EventLoop.h"
#include "PeerDisplayUiFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// An Intel HEX image the fake's version (1.23) already runs, so start-up leaves it alone.
const QByteArray cImage = "; LGT dsPIC 1.23\r\n:0400000001020304F2\r\n:00000001FF\r\n";

class DevicePagesUi : public PeerDisplayUiTest
{
protected:
    void SetUp() override
    {
        PeerDisplayUiTest::SetUp();
        if (IsSkipped())
            return;
        root.writeFile("/opt/VYR/serial", "KOVYR000077");
        root.writeFile("/opt/VYR/main.hex", cImage);
        root.writeFile("/opt/VYR/runtime", "1501");
        voltage("1328\n"); // 12.3 V
        root.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "45600\n");
    }

    void counters(int rxPackets, int txPackets)
    {
        const QString dir = QStringLiteral("/sys/class/net/can0/statistics/");
        root.writeFile(dir + "rx_packets", QByteArray::number(rxPackets) + '\n');
        root.writeFile(dir + "tx_packets", QByteArray::number(txPackets) + '\n');
        root.writeFile(dir + "rx_bytes", QByteArray::number(rxPackets * 11) + '\n');
        root.writeFile(dir + "tx_bytes", QByteArray::number(txPackets * 11) + '\n');
        root.writeFile(dir + "rx_errors", "2\n");
        root.writeFile(dir + "tx_errors", "0\n");
    }
    void voltage(const QByteArray &raw) { root.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", raw); }

    QImage shot(const QString &name, const PictureCheck &shows, const QList<QRect> &moving = {})
    {
        return DisplayUiTest::shot(QStringLiteral("device-") + name, shows, moving);
    }
    // The NAMEs the display lists as sources of a kind of data in its device database.
    QString sources(const QString &kind) const
    {
        const QJsonObject database = QJsonDocument::fromJson(root.readFile("/opt/VYR/database.json")).object();
        return database.value("cansource").toObject().value(kind).toString();
    }
};

TEST_F(DevicePagesUi, StatisticsAboutAndTheServicePage)
{
    using namespace Picture;
    start();
    ASSERT_FALSE(shot("0-page", pageZero()).isNull());

    // "Main Menu" > "This Display" > "Statistics": six lines, "Up Time" counting.
    const QList<QRect> upTime{QRect(0, rowCentre(1) - 26, 760, 52)};
    press(cMenu);
    press(cDown, 3);
    press(cMenu);
    press(cDown, 4);
    press(cMenu);
    const QImage statistics = shot("1-statistics", rows(6, -1, "the statistics"), upTime);
    EXPECT_TRUE(picturesDiffer("device-1-statistics", "device-0-page"));

    // The lines follow the files at the next refresh: the voltage changes, its title stays.
    voltage("1100\n"); // 10.2 V
    shot("2-statistics-later",
         allOf({rows(6, -1, "the statistics"),
                sameAs(statistics, QRect(0, rowCentre(0) - 22, 370, 44), true, "the voltage's title"),
                sameAs(statistics, QRect(370, rowCentre(0) - 22, 380, 44), false, "the voltage")}),
         upTime);

    // "About Device", then four rows down to the hidden page.
    press(cPage);
    press(cDown);
    press(cMenu);
    shot("3-about", rows(7, -1, "About Device"));
    EXPECT_TRUE(picturesDiffer("device-3-about", "device-1-statistics"));
    press(cDown, 4);
    press(cMenu);
    shot("4-hidden-menu", rows(4, 0, "the hidden menu"));
    EXPECT_TRUE(picturesDiffer("device-4-hidden-menu", "device-3-about"));

    // "Force Bootload": the link's firmware update against the fake's boot loader.
    const qsizetype before = fake->received().size();
    press(cDown, 2);
    press(cMenu);
    ASSERT_TRUE(fake->waitForReceived("BOOT\n", 60000, before));
    EXPECT_TRUE(fake->waitForReceived(":0400000001020304F2\r", 60000, before));
    // The update holds the display until the last record is taken and the fake has restarted.
    ASSERT_TRUE(fake->waitForReceived(":00000001FF\r", 60000, before));
    shot("5-after-bootload", rows(4, 2, "the hidden menu after the update"));
    // The release of Menu came while the update had the line: report no key, as the keypad would
    // once it is let go.
    fake->command("key 0");
    ASSERT_TRUE(fake->sync());

    // "Test Page" leaves the menu for the test page.
    press(cDown);
    press(cMenu);
    shot("6-test-page", Picture::testPage(), {QRect(0, 0, 75, 480)});
    EXPECT_TRUE(picturesDiffer("device-6-test-page", "device-5-after-bootload"));
    EXPECT_TRUE(picturesDiffer("device-6-test-page", "device-0-page"));
}

TEST_F(DevicePagesUi, NetworkPagesWithADeviceOnTheBus)
{
    using namespace Picture;
    if (!BusPeer::haveCanboat())
        GTEST_SKIP() << "canboatjs is not installed (tests/peer)";
    // A B&G processor and displays: the System list offers "Damping" and "Remote Displays".
    root.writeFile("/opt/VYR/database.json",
                   R"({"damping":{"Processor":"H5000","Heading":"3"},"units":{"display":"H5000","speed w":"1"}})");
    counters(12000, 3000);
    start();
    // A depth sounder claims, tells its product information and sends depth.
    const auto message = [](int pgn, const QJsonObject &fields) {
        return QJsonObject{{"pgn", pgn}, {"prio", 6}, {"src", 35}, {"dst", 255}, {"fields", fields}};
    };
    const QList<QCanBusFrame> claim
        = BusPeer::encode(QJsonArray {message(60928,
                                              {{"uniqueNumber", 4242},
                                               {"manufacturerCode", 381},
                                               {"deviceInstanceLower", 2},
                                               {"deviceInstanceUpper", 0},
                                               {"deviceFunction", 130},
                                               {"deviceClass", "Steering and Control surfaces"},
                                               {"systemInstance", 0},
                                               {"industryGroup", "Marine"},
                                               {"arbitraryAddressCapable", "Yes"}})});
    const QList<QCanBusFrame> product = BusPeer::encode(QJsonArray{message(
        126996, {{"nmea2000Version", 2.1}, {"productCode", 1234}, {"modelId", "DST810 Smart Sensor"},
                 {"softwareVersionCode", "4.2.1"}, {"modelVersion", "Rev B"}, {"modelSerialCode", "S-35"},
                 {"certificationLevel", 1}, {"loadEquivalency", 1}})});
    ASSERT_FALSE(claim.isEmpty());
    peer->answer(35, 60928, claim);
    peer->answer(35, 126996, product);
    peer->send(claim);
    peer->send(product);
    const QList<QCanBusFrame> depth =
        BusPeer::encode(QJsonArray{message(128267, {{"sid", 1}, {"depth", 4.2}, {"offset", 0}})});
    // The CAN side lists the sources of each kind 10 s after it saw a new one; depth goes out now
    // and then until the sounder is listed.
    const QString sounder = QString::number(BusPeer::nameOf(claim.first().payload()));
    int round = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (round++ % 50 == 0)
                peer->send(depth);
            return sources("Depth").contains(sounder);
        },
        60000))
        << root.readFile("/opt/VYR/database.json").constData();

    // "Main Menu" > "System" > "CAN Source", and its "Depth" row opened.
    press(cMenu);
    press(cDown, 5);
    press(cMenu);
    shot("net-1-system", rows(8, 0, "System"));
    press(cMenu);
    shot("net-2-can-source", twoLists(false, "CAN Source"));
    EXPECT_TRUE(picturesDiffer("device-net-2-can-source", "device-net-1-system"));
    press(cMenu);
    shot("net-3-depth-options", twoLists(true, "the depth sources"));
    press(cPage);
    press(cPage);

    // "CAN Devices" and the sounder's page.
    press(cDown);
    press(cMenu);
    shot("net-4-can-devices", rows(1, 0, "CAN Devices"));
    EXPECT_TRUE(picturesDiffer("device-net-4-can-devices", "device-net-1-system"));
    press(cMenu);
    shot("net-5-device", rows(7, 6, "the sounder's page"));
    EXPECT_TRUE(picturesDiffer("device-net-5-device", "device-net-4-can-devices"));
    press(cPage);
    press(cPage);

    // "CAN Statistics", "Processor & System Info" and "Units".
    press(cDown);
    press(cMenu);
    shot("net-6-can-statistics", rows(7, -1, "CAN Statistics"));
    counters(12800, 3200);
    shot("net-6-can-statistics", rows(7, -1, "CAN Statistics"));
    press(cPage);
    press(cDown, 2);
    press(cMenu);
    shot("net-7-processor", rows(2, 0, "Processor & System Info"));
    press(cPage);
    press(cDown);
    press(cMenu);
    shot("net-8-units", rows(8, 0, "Units"));
    EXPECT_TRUE(picturesDiffer("device-net-8-units", "device-net-1-system"));
    press(cPage);
    press(cDown);
    press(cMenu);
    shot("net-9-damping", rows(8, 0, "Damping"));
    press(cPage);
    press(cDown);
    const qsizetype polled = peer->messages(66, 130845, true).size();
    press(cMenu);
    // The device answers the poll as a remote display showing channel 65; the page lists it.
    ASSERT_TRUE(waitUntil([&] { return peer->messages(66, 130845, true).size() > polled; }, 60000));
    peer->sendFast(130845, 35, 255, QByteArray::fromHex("419FFFFFFF002F8F00024100"));
    // The page opened empty: the display that arrives is highlighted, and Menu opens it.
    shot("net-10-remote-displays", rows(1, 0, "Remote Displays"));
    press(cMenu);
    shot("net-11-remote-channel", twoLists(false, "the remote display's channels"));
    EXPECT_TRUE(picturesDiffer("device-net-11-remote-channel", "device-net-10-remote-displays"));
}

} // namespace
