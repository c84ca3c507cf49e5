// The CAN service on the virtual bus against a peer: address claim, product information both
// ways, source selections, MOB and group-function commands, decoded by canboatjs where it can.

#include "BusPeer.h"
#include "CandumpLine.h"
#include "ChildProcess.h"
#include "DatabaseKeys.h"
#include "HostileFrames.h"
#include "LogCapture.h"
#include "ServiceFixture.h"
#include "StoredFile.h"

#include <QCanBusDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

using Id = BusPeer::Id;

Id decodeId(quint32 id)
{
    return BusPeer::decodeId(id);
}

uint64_t nameOf(const QByteArray &claim)
{
    return BusPeer::nameOf(claim);
}

QString sourceDir()
{
    return qEnvironmentVariable("VYR_TEST_SOURCE_DIR");
}

// The peer device's frames (made with canboatjs), moved to another source address.
QList<QCanBusFrame> peerFrames(unsigned long pgn, int source)
{
    QFile file(sourceDir() + "/tests/canbus/data/peer-device.log");
    QList<QCanBusFrame> frames;
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray &line : file.readAll().split('\n')) {
        auto record = Candump::parseLine(QString::fromLatin1(line));
        if (!record || decodeId(record->frame.frameId()).pgn != pgn)
            continue;
        record->frame.setFrameId((record->frame.frameId() & ~0xFFu) | static_cast<quint32>(source));
        frames.append(record->frame);
    }
    return frames;
}

class BusTest : public ServiceFixture
{
protected:
    void TearDown() override
    {
        ServiceFixture::TearDown();
        peer.close();
    }

    // The peer opens first and so hosts the virtual bus; the display joins it.
    void startDisplay(const QString &serial = QStringLiteral("XX1XXXX2345"))
    {
        openPeer();
        qputenv("VYR_CAN_PLUGIN", "virtualcan");
        qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
        bus = makeService(serial);
        startOnThread(bus);
    }
    // The peer answers requests as a real device would.
    void openPeer()
    {
        interfaceName = processBus();
        ASSERT_TRUE(peer.open(interfaceName));
        peer.answer(peerAddress, 60928, peerFrames(60928, peerAddress));
        if (answerProductRequests)
            peer.answer(peerAddress, 126996, peerFrames(126996, peerAddress));
    }

    void sendFrames(const QList<QCanBusFrame> &list) { peer.send(list); }
    void sendSingle(unsigned long pgn, int destination, const QByteArray &data, int source = -1)
    {
        peer.sendSingle(pgn, source < 0 ? peerAddress : source, destination, data);
    }
    void request(unsigned long pgn, int destination, int source = -1)
    {
        peer.request(pgn, source < 0 ? peerAddress : source, destination);
    }
    QList<QByteArray> messages(int source, unsigned long pgn, bool fast) const
    {
        return peer.messages(source, pgn, fast);
    }
    QStringList candump(int source) const { return peer.candump(source); }
    static QList<QJsonObject> decode(const QStringList &lines) { return BusPeer::decode(lines); }
    static bool haveCanboat() { return BusPeer::haveCanboat(); }

    // Waits for the display's claim, asking for it until the bus has taken both ends in, and then
    // for the claim to settle (until then the node sends nothing else). The requests come from an
    // address of their own, so the peer device stays unknown to the display.
    bool handshake()
    {
        int round = 0;
        const bool claimed = waitFor([&] {
            // A second apart on the display's clock, as it answers one requester once a second;
            // joining the bus takes real time, which the fake budget alone may not cover.
            if (round++ % 25 == 0) {
                clock.advance(1000);
                request(60928, 255, 200);
            }
            return !messages(66, 60928, false).isEmpty();
        });
        return claimed && waitFor([&] { return nodeRunning(); });
    }

    // Asked on the CAN thread, where the node lives.
    bool nodeRunning()
    {
        bool running = false;
        Canbus *service = bus;
        QMetaObject::invokeMethod(
            bus, [service, &running] { running = service->m_node->IsRunning(); }, Qt::BlockingQueuedConnection);
        return running;
    }

    // The address the node holds, asked on the CAN thread; -1 while it cannot claim one.
    int nodeAddress()
    {
        int address = -1;
        Canbus *service = bus;
        QMetaObject::invokeMethod(
            bus,
            [service, &address] {
                address = service->m_node->HasAddress() ? service->m_node->GetN2kSource() : -1;
            },
            Qt::BlockingQueuedConnection);
        return address;
    }

    BusPeer peer;
    QList<QCanBusFrame> &frames = peer.frames;
    QString interfaceName;
    Canbus *bus = nullptr;
    int peerAddress = 35;
    bool answerProductRequests = true;
};

} // namespace

TEST_F(BusTest, ClaimsItsStoredAddressWithTheDisplaysName)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    const QByteArray claim = messages(66, 60928, false).first();
    ASSERT_EQ(claim.size(), 8);
    const uint64_t name = nameOf(claim);
    EXPECT_EQ(name & 0x1FFFFF, 12345u);        // unique number from the serial number
    EXPECT_EQ((name >> 21) & 0x7FF, 2046u);    // manufacturer
    EXPECT_EQ((name >> 40) & 0xFF, 130u);      // function
    EXPECT_EQ((name >> 49) & 0x7F, 120u);      // class
    EXPECT_EQ((name >> 60) & 0x07, 4u);        // industry group
    EXPECT_EQ(bus->m_node->GetN2kSource(), 66);

    // The service runs on its own thread; its handler, compiler and device list stay on the GUI thread.
    QThread *gui = QCoreApplication::instance()->thread();
    EXPECT_NE(bus->thread(), gui);
    EXPECT_EQ(bus->m_deviceList->thread(), gui);
    EXPECT_EQ(bus->m_canHandler->thread(), gui);
    EXPECT_EQ(bus->m_canCompiler->thread(), gui);
    // The virtual bus's device reads on a thread of its own.
    QThread *reads = bus->m_node->m_device->thread();
    EXPECT_NE(reads, bus->thread());
    EXPECT_NE(reads, gui);
    EXPECT_EQ(reads->objectName(), "CAN reads");
}

TEST_F(BusTest, NodeClaimsAndSendsHeartbeatsOnAQuietBus)
{
    startDisplay();
    // Nobody sends anything: only the service's own timer moves the node on.
    EXPECT_TRUE(waitFor([&] { return nodeRunning(); }));
    const int before = messages(66, 126993, false).size();
    clock.advance(60000);
    EXPECT_TRUE(waitFor([&] { return messages(66, 126993, false).size() > before; }));
}

TEST_F(BusTest, PeerProductInformationLandsInTheDatabase)
{
    int redraws = 0;
    startDisplay();
    QObject receiver;
    QObject::connect(bus, &Canbus::RedrawMenu, &receiver, [&] { ++redraws; }, Qt::QueuedConnection);
    ASSERT_TRUE(handshake());

    // The peer's claim and product information, played by the frame tool.
    QProcess tool;
    tool.start(QStringLiteral(VYR_CANPLAY), {"--plugin", "virtualcan", "--interface", interfaceName, "--settle", "200",
                                             "--linger", "0", sourceDir() + "/tests/canbus/data/peer-device.log"});
    const uint64_t name = nameOf(peerFrames(60928, 35).first().payload());
    const QString section = DBSection::cCanbusDevices + ":" + QString::number(name);
    EXPECT_TRUE(waitFor([&] { return database->ReadSectionAndKey(section, DBKey::cDeviceInstance) == "1"; }, 10000));
    EXPECT_TRUE(waitForChildEnd(tool, 60000));
    stopChild(tool);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();

    // The CAN thread's changes reach the file in a save made on this thread.
    const auto file = [&] { return QJsonDocument::fromJson(root.readFile("/opt/VYR/database.json")).object(); };
    EXPECT_TRUE(waitFor([&] { return file().value(section).toObject().value("instance").toString() == "1"; }, 30000));
    const QJsonObject device = file().value(section).toObject();
    EXPECT_EQ(device.value("model").toString(), "Peer Wind");
    EXPECT_EQ(device.value("modelcode").toString(), "PW1");
    EXPECT_EQ(device.value("serialnumber").toString(), "SN-42");
    EXPECT_EQ(device.value("manufacturer").toString(), "17d");
    EXPECT_EQ(device.value("softwareversion").toString(), "2.0.1");
    EXPECT_EQ(device.value("address").toString(), "35");
    EXPECT_EQ(device.value("instance").toString(), "1");
    bool ok = false;
    const qint64 stamp = file().value("candevices").toObject().value(QString::number(name)).toString().toLongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_LT(stamp, 86400000);
    EXPECT_TRUE(waitFor([&] { return redraws > 0; }));
}

TEST_F(BusTest, ProductInformationBeforeTheClaimIsFiledUnderTheRealName)
{
    peerAddress = 36;
    startDisplay();
    ASSERT_TRUE(handshake());
    sendFrames(peerFrames(126996, 36)); // before any claim of 36
    const uint64_t name = nameOf(peerFrames(60928, 36).first().payload());
    const QString section = DBSection::cCanbusDevices + ":" + QString::number(name);
    // The instance is the last of the device's keys written.
    EXPECT_TRUE(waitFor([&] { return database->ReadSectionAndKey(section, DBKey::cDeviceInstance) == "1"; }, 10000));
    EXPECT_EQ(database->ReadSectionAndKey(section, DBKey::cDeviceModel), "Peer Wind");
    EXPECT_EQ(database->ReadSectionAndKey(section, DBKey::cDeviceSource), "36");
    EXPECT_TRUE(database->ReadSection(DBSection::cCanbusDevices + ":0").isEmpty());
    EXPECT_FALSE(database->ReadSection(DBSection::cCanbusDevices).contains("0"));
}

TEST_F(BusTest, ProductInformationRequestGetsTheDisplaysOwnThatCanboatDecodes)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    request(126996, 66);
    ASSERT_TRUE(waitFor([&] { return !messages(66, 126996, true).isEmpty(); }));
    const QByteArray info = messages(66, 126996, true).first();
    ASSERT_EQ(info.size(), 134);
    EXPECT_EQ(info.mid(4, 11), "Korvane VYR");

    if (!haveCanboat())
        GTEST_SKIP() << "canboatjs is not installed (tests/peer)";
    QJsonObject fields;
    for (const QJsonObject &m : decode(candump(66))) {
        if (m.value("pgn").toInt() == 126996)
            fields = m.value("fields").toObject();
    }
    EXPECT_EQ(fields.value("modelId").toString(), "Korvane VYR");
    EXPECT_EQ(fields.value("modelVersion").toString(), "KOVYR");
    EXPECT_EQ(fields.value("modelSerialCode").toString(), "XX1XXXX2345");
    EXPECT_EQ(fields.value("softwareVersionCode").toString(), store->GetSoftwareVersion());
    EXPECT_EQ(fields.value("productCode").toInt(), 0);
    EXPECT_DOUBLE_EQ(fields.value("nmea2000Version").toDouble(), 2.101);
    EXPECT_EQ(fields.value("loadEquivalency").toInt(), 1);
}

TEST_F(BusTest, ReloadSendsTheStoredSourceSelections)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    const uint64_t name = nameOf(peerFrames(60928, 35).first().payload());
    database->WriteSectionAndKey(DBSection::cCanbusRx, "Wind", QString::number(name));
    database->WriteSectionAndKey(DBSection::cCanbusDevices + ":" + QString::number(name), DBKey::cDeviceSource, "35");

    bus->Update(QStringLiteral("can"));
    bus->Update(QStringLiteral("canbus "));
    bus->Update(QStringLiteral("CANBUS"));
    ASSERT_TRUE(waitFor([&] { return messages(66, 130840, true).size() >= 14; }));
    const QList<QByteArray> sent = messages(66, 130840, true);
    ASSERT_EQ(sent.size(), 14);
    // Wind, Position, Navigation, Speed, Depth, Aft Depth, Temp Sea, Temp Air, Barometer, Trip Logs,
    // Vessel, (Time: none), Heading, Variation, MOB.
    const int codes[] = {4, 2, 1, 5, 8, 37, 6, 22, 28, 7, 9, 0, 19, 36};
    for (int i = 0; i < 14; ++i) {
        ASSERT_EQ(sent[i].size(), 17);
        EXPECT_EQ(static_cast<uint8_t>(sent[i][3]), codes[i]) << i;
        EXPECT_EQ(static_cast<uint8_t>(sent[i][7]), 1) << i; // first counter
    }
    EXPECT_EQ(sent[0].toHex(' ').toUpper().left(23), "41 9F FF 04 01 23 FF 01");
    EXPECT_EQ(nameOf(sent[0].mid(8, 8)), name);
    EXPECT_EQ(nameOf(sent[1].mid(8, 8)), 0u);
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusRxCount, "Wind"), "1");
}

TEST_F(BusTest, MOBAndGroupFunctionCommandsDecodeInCanboat)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    // Queued onto the CAN thread, as the menus' signals reach the service.
    Canbus *service = bus;
    QMetaObject::invokeMethod(bus, [service] { service->sendMOB(); }, Qt::QueuedConnection);
    const QMap<quint8, QVariant> fields{{3, QVariant::fromValue<quint8>(5)}, {4, QVariant::fromValue<quint8>(2)}};
    QMetaObject::invokeMethod(
        bus, [service, fields] { service->commandGroupFunction(35, 60928, fields); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] {
        return !messages(66, 127233, true).isEmpty() && !messages(66, 130850, true).isEmpty()
               && !messages(66, 126208, true).isEmpty();
    }));
    EXPECT_EQ(messages(66, 130850, true).first().toHex(' ').toUpper(), "41 5F FF FF 01 FF 6B 00 FF FF FF FF");
    EXPECT_EQ(messages(66, 126208, true).first().toHex(' ').toUpper(), "01 00 EE 00 F8 02 03 05 04 02");

    if (!haveCanboat())
        GTEST_SKIP() << "canboatjs is not installed (tests/peer)";
    QJsonObject mob, command;
    for (const QJsonObject &m : decode(candump(66))) {
        if (m.value("pgn").toInt() == 127233)
            mob = m.value("fields").toObject();
        if (m.value("pgn").toInt() == 126208) {
            command = m.value("fields").toObject();
            EXPECT_EQ(m.value("dst").toInt(), 35);
        }
    }
    EXPECT_EQ(mob.value("manOverboardStatus").toString(), "Manual on-board MOB Button Activation");
    EXPECT_EQ(mob.value("positionSource").toString(), "Position estimated by the vessel");
    EXPECT_EQ(command.value("functionCode").toString(), "Command");
    EXPECT_EQ(command.value("pgn").toInt(), 60928);
    EXPECT_EQ(command.value("numberOfParameters").toInt(), 2);
    const QJsonArray list = command.value("list").toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value("parameter").toInt(), 3);
    EXPECT_EQ(list[0].toObject().value("value").toInt(), 5);
    EXPECT_EQ(list[1].toObject().value("value").toInt(), 2);
}

TEST_F(BusTest, FrameToolPlaysALogAndRecordsTheBus)
{
    openPeer();

    QTemporaryDir dir;
    const QString recorded = dir.filePath("recorded.log");
    QProcess tool;
    tool.start(QStringLiteral(VYR_CANPLAY), {"--plugin", "virtualcan", "--interface", interfaceName, "--settle", "300",
                                             "--linger=-1", "--record", recorded,
                                             sourceDir() + "/tests/canbus/data/peer-device.log"});
    ASSERT_TRUE(tool.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return frames.size() >= 21; }));
    EXPECT_EQ(frames.size(), 21); // the claim and the 20 frames of the product information
    EXPECT_EQ(frames[0].frameId(), 0x18EEFF23u);
    EXPECT_EQ(frames[0].payload().toHex().toUpper(), "D204A02F0182F1C0");

    sendSingle(59904, 255, QByteArray::fromHex("00EE00"));
    EXPECT_TRUE(waitFor([&] { return QFile(recorded).size() > 0; }));
    EXPECT_TRUE(stopChild(tool));
    QFile file(recorded);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains(" can0 18EAFF23#00EE00\n")) << content.constData();
}

namespace {

using HostileFrames::le;
using HostileFrames::productInformation;

// NAMEs of one length, so their text order is their order of arrival.
quint64 deviceName(int k)
{
    return 0x8000000000000000ULL + quint64(k) + 1;
}

} // namespace

// Bursts of device data and settings from the network: each value is readable as soon as its
// message is handled, and the files follow in a few coalesced saves.
TEST_F(BusTest, NetworkBurstsAreReadAtOnceAndSavedInAFewCoalescedSaves)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    constexpr int cIntervalMs = 250;
    database->pendingSave().setDelays(20, cIntervalMs, 60000);
    store->SetPendingSaveDelays(20, cIntervalMs);
    sendFrames(peerFrames(60928, 35));
    const QString device
        = DBSection::cCanbusDevices + ":" + QString::number(nameOf(peerFrames(60928, 35).first().payload()));
    const auto file
        = [&](const QString &name) { return QJsonDocument::fromJson(root.readFile("/opt/VYR/" + name)).object(); };

    struct Burst
    {
        const char *name;
        std::function<void(int)> send;
        std::function<bool()> readable;
        std::function<bool()> saved;
        QStringList files;
    };
    const Burst bursts[] = {
        {"product information",
         [&](int) { sendFrames(peerFrames(126996, 35)); },
         [&] { return database->ReadSectionAndKey(device, DBKey::cDeviceInstance) == "1"; },
         [&] { return file("database.json").value(device).toObject().value("model").toString() == "Peer Wind"; },
         {"database.json"}},
        {"source selections",
         [&](int i) { peer.sendFast(130840, 35, 255, HostileFrames::sourceSelection(4, 35, i % 256, 5000 + i), 3); },
         [&] { return database->ReadSectionAndKey(DBSection::cCanbusRx, "Wind") == "5999"; },
         [&] {
             return file("database.json").value(DBSection::cCanbusRx).toObject().value("Wind").toString() == "5999";
         },
         {"database.json"}},
        {"channel titles",
         [&](int i) {
             peer.sendFast(130833, 35, 255,
                           HostileFrames::userChannelInfo(317 + i % 50, QStringLiteral("Title %1").arg(i), i % 5), 3);
         },
         [&] { return store->GetChannelTitle(366) == "Title 999" && store->GetUserChannelPrecisionPlaces(366) == 4; },
         [&] {
             return file("headings.json").value("channels").toObject().value("366").toString() == "Title 999"
                    && file("user_channel_formats.json").value("366").toObject().value("precision").toInt() == 4;
         },
         {"headings.json", "user_channel_formats.json"}},
    };
    for (const Burst &burst : bursts) {
        SCOPED_TRACE(burst.name);
        QMap<QString, quint64> before;
        for (const QString &name : burst.files)
            before[name] = StoredFile::writeCount(root.path("/opt/VYR/" + name));
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < 1000; ++i)
            burst.send(i);
        ASSERT_TRUE(waitFor(burst.readable, 60000));
        ASSERT_TRUE(waitFor(burst.saved, 30000));
        // One save per interval at most while the burst lasts, then the last one.
        const quint64 allowed = 2 + quint64(elapsed.elapsed() / cIntervalMs);
        for (const QString &name : burst.files)
            EXPECT_LE(StoredFile::writeCount(root.path("/opt/VYR/" + name)) - before[name], allowed)
                << name.toStdString();
    }
}

// A flood of one kind of message, each one changing what it says and most from ever new NAMEs:
// the last values reach the files and the database keeps its bound.
TEST_F(BusTest, FloodsOfOneKindLeaveTheLastValuesOnFileAndTheDatabaseBounded)
{
    using Kind = HostileFrames::Flood::Kind;
    startDisplay();
    ASSERT_TRUE(handshake());
    const struct
    {
        const char *name;
        Kind kind;
        int messages;
    } floods[] = {
        {"source selections, random NAMEs", Kind::RandomSelections, 3000},
        {"source selections, fixed NAMEs", Kind::FixedSelections, 3000},
        {"product information of new devices", Kind::ProductInformation, 1000},
        {"channel titles", Kind::Titles, 2000},
        {"channel precisions", Kind::Formats, 2000},
        {"claims", Kind::Claims, 3000},
        {"requests", Kind::Requests, 3000},
    };
    const QString work = root.path("/opt/VYR");
    for (const auto &c : floods) {
        SCOPED_TRACE(c.name);
        HostileFrames::Flood flood(c.kind, 75, 66);
        QList<QCanBusFrame> all;
        for (int i = 0; i < c.messages; ++i)
            all << flood.next();
        sendFrames(all);
        QStringList missing;
        EXPECT_TRUE(waitFor([&] { return (missing = flood.notOnFile(work)).isEmpty(); }, 60000))
            << missing.join(", ").toStdString();
        int devices = 0;
        for (const QString &section : database->Sections())
            devices += section.startsWith(DBSection::cCanbusDevices + ":") ? 1 : 0;
        EXPECT_LE(devices, tN2kDeviceList_MRL::cMaxDeviceSections);
        // Its bound of devices, a few hundred bytes each, and the rest small.
        EXPECT_LT(QFileInfo(work + "/database.json").size(), 200 * 1024);
    }
    // Still on the bus: the requests and claims left it able to answer.
    const size_t claimsBefore = messages(66, 60928, false).size();
    clock.advance(1000);
    request(60928, 255, 201);
    EXPECT_TRUE(waitFor([&] { return messages(66, 60928, false).size() > claimsBefore; }, 30000));
}

// Every node asks everyone for their claims at power-up, within the same second: each is answered.
TEST_F(BusTest, GlobalClaimRequestsFromSeveralRequestersAreEachAnswered)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    clock.advance(1000);
    const size_t before = messages(66, 60928, false).size();
    for (int requester = 40; requester < 45; ++requester)
        request(60928, 255, requester);
    EXPECT_TRUE(waitFor([&] { return messages(66, 60928, false).size() >= before + 5; }, 30000))
        << messages(66, 60928, false).size() - before << " of 5 answered";
}

TEST_F(BusTest, AFloodOfRequestsIsAnsweredOnceASecond)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    const auto answers = [&] { return messages(66, 126996, true).size(); };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 50; ++i)
            request(126996, 66, 200);
        // Another requester's answer comes after the flood has been handled.
        request(126996, 66, 201);
        ASSERT_TRUE(waitFor([&] { return answers() >= size_t(2 * round); }, 30000));
        EXPECT_EQ(answers(), size_t(2 * round));
        clock.advance(1000);
    }
    EXPECT_GE(bus->GetRequestsDropped(), 2u * 49u);
}

TEST_F(BusTest, TheDatabaseKeepsItsBoundOfDevicesAndTheOnesChosenOrOnTheBus)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    const auto section = [](quint64 name) { return DBSection::cCanbusDevices + ":" + QString::number(name); };
    // A remote display that stays at its address, filed before all the others.
    const quint64 display = deviceName(1000);
    sendSingle(60928, 255, le(display, 8), 120);
    peer.sendFast(126996, 120, 255, productInformation(QStringLiteral("Display")));
    ASSERT_TRUE(
        waitFor([&] { return database->ReadSectionAndKey(section(display), DBKey::cDeviceModel) == "Display"; }));
    database->WriteSectionAndKey(DBSection::cCanbusRx, "Wind", QString::number(deviceName(0)));
    database->WriteSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList,
                                 QString::number(deviceName(1)) + "," + QString::number(display));
    // 300 devices, three to an address, each with its product information.
    constexpr int cDevices = 300;
    for (int k = 0; k < cDevices; ++k) {
        const int address = 10 + k % 100;
        sendSingle(60928, 255, le(deviceName(k), 8), address);
        peer.sendFast(126996, address, 255, productInformation(QStringLiteral("Device %1").arg(k)));
    }
    const auto sections = [&] {
        int count = 0;
        for (const QString &name : database->Sections())
            count += name.startsWith(DBSection::cCanbusDevices + ":") ? 1 : 0;
        return count;
    };
    // The last device is filed first and the oldest dropped right after it, on the CAN thread.
    ASSERT_TRUE(waitFor([&] { return database->ReadSectionAndKey(section(deviceName(cDevices - 1)), DBKey::cDeviceModel)
                                         == "Device 299"
                                     && sections() <= tN2kDeviceList_MRL::cMaxDeviceSections; }, 60000))
        << sections() << " device sections";

    EXPECT_EQ(sections(), tN2kDeviceList_MRL::cMaxDeviceSections);
    EXPECT_FALSE(database->ReadSection(section(deviceName(0))).isEmpty()) << "the chosen wind source stays";
    EXPECT_FALSE(database->ReadSection(section(display)).isEmpty()) << "the display on the bus stays";
    // The display that left goes like any other device, and off the list of displays with it.
    const int dropped = cDevices + 1 - tN2kDeviceList_MRL::cMaxDeviceSections;
    for (int k = 1; k < cDevices; ++k)
        EXPECT_EQ(database->ReadSection(section(deviceName(k))).isEmpty(), k <= dropped) << "device " << k;
    EXPECT_FALSE(database->ReadSection(DBSection::cCanbusDevices).contains(QString::number(deviceName(1))));
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList), QString::number(display));
}

// Devices that keep coming, each answering as a remote display: the list of displays goes with the
// device records and keeps their bound, and the displays still on the bus stay on it.
TEST_F(BusTest, RemoteDisplaysFromEverNewDevicesKeepTheListBoundedWithTheDeviceRecords)
{
    using HostileFrames::remoteDisplayReply;
    startDisplay();
    ASSERT_TRUE(handshake());
    const auto section = [](quint64 name) { return DBSection::cCanbusDevices + ":" + QString::number(name); };
    const quint64 staying[] = {deviceName(5000), deviceName(5001)};
    for (int i = 0; i < 2; ++i) {
        sendSingle(60928, 255, le(staying[i], 8), 120 + i);
        peer.sendFast(126996, 120 + i, 255, productInformation(QStringLiteral("Display %1").arg(i)));
        peer.sendFast(130845, 120 + i, 255, remoteDisplayReply(10 + i));
    }
    constexpr int cDevices = 400;
    for (int k = 0; k < cDevices; ++k) {
        const int address = 130 + k % 60;
        sendSingle(60928, 255, le(deviceName(k), 8), address);
        peer.sendFast(126996, address, 255, productInformation(QStringLiteral("Device %1").arg(k)));
        peer.sendFast(130845, address, 255, remoteDisplayReply(k % 300));
    }
    const auto sections = [&] {
        int count = 0;
        for (const QString &name : database->Sections())
            count += name.startsWith(DBSection::cCanbusDevices + ":") ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(waitFor([&] {
        return database->ReadSectionAndKey(section(deviceName(cDevices - 1)), DBKey::cDeviceChannel)
                   == QString::number((cDevices - 1) % 300)
               && sections() <= tN2kDeviceList_MRL::cMaxDeviceSections;
    }, 60000)) << sections() << " device sections";

    const QStringList displays =
        database->ReadSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList).split(',', Qt::SkipEmptyParts);
    EXPECT_GT(displays.size(), 60);
    EXPECT_LE(displays.size(), tN2kDeviceList_MRL::cMaxDeviceSections);
    for (const QString &name : displays)
        EXPECT_FALSE(database->ReadSection(DBSection::cCanbusDevices + ":" + name).isEmpty()) << name.toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(displays.contains(QString::number(staying[i]))) << i;
        EXPECT_EQ(database->ReadSectionAndKey(section(staying[i]), DBKey::cDeviceChannel), QString::number(10 + i));
    }
}

// Storms of claims from random NAMEs at random addresses, and from NAMEs that win every contest:
// afterwards the display holds an address it may use, answers a request for claims from it, and
// never has the null address on file as the one to start from.
TEST_F(BusTest, AfterAStormOfClaimsItAnswersFromAnAddressItMayUse)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    Canbus *service = bus;
    QMetaObject::invokeMethod(
        bus, [service] { service->m_node->SetClaimRetryInterval(1000); }, Qt::BlockingQueuedConnection);
    const uint64_t own = nameOf(messages(66, 60928, false).first());
    bool nullAddressOnFile = false;
    const auto storedAddress = [&] {
        const QJsonObject me = QJsonDocument::fromJson(root.readFile("/opt/VYR/database.json"))
                                   .object()
                                   .value(DBSection::cCanbusMe)
                                   .toObject();
        const QString stored = me.value(DBKey::cDeviceSource).toString();
        nullAddressOnFile = nullAddressOnFile || stored.toInt() > 251;
        return stored;
    };
    // The addresses the display's claims came from since frame `from`.
    const auto claimsSince = [&](qsizetype from) {
        QList<int> sources;
        for (qsizetype i = from; i < frames.size(); ++i) {
            const Id id = decodeId(frames[i].frameId());
            if (id.pgn == 60928 && nameOf(frames[i].payload()) == own)
                sources << id.source;
        }
        return sources;
    };
    QRandomGenerator rng(11);
    for (const bool winning : {false, true}) {
        SCOPED_TRACE(winning ? "NAMEs that win every contest" : "random NAMEs");
        QList<QCanBusFrame> storm;
        for (int i = 0; i < 6000; ++i)
            storm << HostileFrames::stormClaim(rng, winning);
        sendFrames(storm);
        // A setting sent after the storm tells, once filed, that the display has taken the storm in.
        const int marker = winning ? 2 : 1;
        peer.sendFast(130845, 35, 255,
                      le(0x5F41, 2) + QByteArray(4, char(0xFF)) + le(36871, 2) + char(0) + char(1) + char(marker));
        ASSERT_TRUE(waitFor([&] {
            return database->ReadSectionAndKey(DBSection::cUnits, DBKey::uDist_S) == QString::number(marker);
        }, 30000));
        ASSERT_TRUE(waitFor([&] {
            storedAddress();
            return nodeAddress() >= 0;
        }, 30000));

        clock.advance(1000);
        const qsizetype before = frames.size();
        request(60928, 255, 201);
        // Frames the display sent before the request may still be on their way: its answer is the
        // claim from where it stands.
        const int address = nodeAddress();
        ASSERT_GE(address, 0);
        EXPECT_TRUE(waitFor([&] { return claimsSince(before).contains(address); }, 30000));
        EXPECT_TRUE(waitFor([&] { return storedAddress() == QString::number(nodeAddress()); }, 30000))
            << storedAddress().toStdString();
    }
    EXPECT_FALSE(nullAddressOnFile);
}
