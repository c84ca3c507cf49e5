// The System menu's network pages end to end: keys drive the menu engine, whose requests reach
// the real CAN service on its own thread on the virtual bus (a port per test), and canboatjs-made
// peers answer, send data and read what the display puts on the bus.
#include "NetworkMenuFixture.h"

#include "BusPeer.h"
#include "CanHandler.h"
#include "Canbus.h"
#include "DeviceRecord.h"
#include "NMEA2000_MRL.h"
#include "QMLStateMachine.h"

#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <QThreadPool>

#include <limits>

namespace {

constexpr int kDisplay = 66;

class NetworkBus : public NetworkMenuTest
{
protected:
    void SetUp() override
    {
        NetworkMenuTest::SetUp();
        if (!BusPeer::haveCanboat())
            GTEST_SKIP() << "canboatjs is not installed (tests/peer)";
        const QString interfaceName = processBus();
        qputenv("VYR_CAN_PLUGIN", "virtualcan");
        qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
        // The peer opens first and so hosts the bus.
        ASSERT_TRUE(peer.open(interfaceName));

        bus = new Canbus(store.get(), database.get());
        bus->moveToThread(&canThread);
        QObject::connect(&canThread, &QThread::started, bus, &Canbus::Start);
        canThread.start();
        // A state machine that wires the menu's requests to the real CAN service, and its redraw
        // requests back to the menu, in place of the harness's recording one.
        ui.machine = std::make_unique<QMLStateMachine>(&backend, store.get(), ui.reader.get(), ui.statistics.get(),
                                                       ui.web.get(), ui.gpio.get(), engine.get(), bus);
        ui.machine->machine.start();
        // The menu's time-out runs on real time, not on the fake clock: between two keys these cases
        // wait for the CAN thread and for canboatjs, which on a loaded machine takes longer than the
        // time-out, and the menu would go back and close under them.
        ui.timer("menuTimeoutTimer")->setInterval(std::numeric_limits<int>::max());
        ui.settle();
        ASSERT_TRUE(handshake());
    }

    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        if (bus) {
            ui.machine.reset();
            Canbus *service = bus;
            QMetaObject::invokeMethod(
                bus,
                [service] {
                    for (QTimer *timer : service->findChildren<QTimer *>())
                        timer->stop();
                    delete service;
                },
                Qt::BlockingQueuedConnection);
            canThread.quit();
            canThread.wait();
            QCoreApplication::sendPostedEvents();
            SetN2kMillisSource(nullptr);
        }
        peer.close();
        qunsetenv("VYR_CAN_PLUGIN");
        qunsetenv("VYR_CAN_INTERFACE");
        NetworkMenuTest::TearDown();
    }

    // Runs the event loop until `done` holds, moving the injected clock on as it goes.
    bool waitFor(const std::function<bool()> &done, int fakeMs = 8000) { return clock.runUntil(done, fakeMs); }

    // The display has taken every frame sent to it so far and put on the bus everything it was
    // asked to send: what is still queued for its CAN thread goes first, and then it answers a
    // request for its claim, which reaches it after those frames and leaves after its own.
    bool drained()
    {
        QThreadPool::globalInstance()->waitForDone();
        QMetaObject::invokeMethod(bus, [] {}, Qt::BlockingQueuedConnection);
        const qsizetype claims = peer.messages(kDisplay, 60928, false).size();
        // The display answers a requester's request for one PGN at most once a second.
        clock.advance(1000);
        peer.request(60928, 200, 255);
        return waitFor([&] { return peer.messages(kDisplay, 60928, false).size() > claims; });
    }

    bool handshake()
    {
        int round = 0;
        return waitFor([&] {
            // A second apart on the display's clock, as it answers one requester once a second;
            // joining the bus takes real time, which the fake budget alone may not cover.
            if (round++ % 25 == 0) {
                clock.advance(1000);
                peer.request(60928, 200, 255);
            }
            return !peer.messages(kDisplay, 60928, false).isEmpty();
        }) && waitFor([&] {
            bool running = false;
            Canbus *service = bus;
            QMetaObject::invokeMethod(
                bus, [service, &running] { running = service->m_node->IsRunning(); }, Qt::BlockingQueuedConnection);
            return running;
        });
    }

    // A device's claim and product information, made by canboatjs.
    struct Device
    {
        int address;
        quint64 name;
        QList<QCanBusFrame> claim;
        QList<QCanBusFrame> product;
    };
    Device device(int address, int unique, int manufacturer, int instance, const QString &model,
                  const QString &serial)
    {
        const QJsonObject claim{{"pgn", 60928},
                                {"prio", 6},
                                {"src", address},
                                {"dst", 255},
                                {"fields", QJsonObject{{"uniqueNumber", unique},
                                                       {"manufacturerCode", manufacturer},
                                                       {"deviceInstanceLower", instance & 7},
                                                       {"deviceInstanceUpper", instance >> 3},
                                                       {"deviceFunction", 130},
                                                       {"deviceClass", "Steering and Control surfaces"},
                                                       {"systemInstance", 0},
                                                       {"industryGroup", "Marine"},
                                                       {"arbitraryAddressCapable", "Yes"}}}};
        const QJsonObject product{{"pgn", 126996},
                                  {"prio", 6},
                                  {"src", address},
                                  {"dst", 255},
                                  {"fields", QJsonObject{{"nmea2000Version", 2.1},
                                                         {"productCode", 1234},
                                                         {"modelId", model},
                                                         {"softwareVersionCode", "1.0"},
                                                         {"modelVersion", "A"},
                                                         {"modelSerialCode", serial},
                                                         {"certificationLevel", 1},
                                                         {"loadEquivalency", 1}}}};
        Device d{address, 0, BusPeer::encode(QJsonArray{claim}), BusPeer::encode(QJsonArray{product})};
        d.name = d.claim.isEmpty() ? 0 : BusPeer::nameOf(d.claim.first().payload());
        return d;
    }
    // The device claims and tells its product information; the display files it.
    void join(const Device &d)
    {
        peer.answer(d.address, 60928, d.claim);
        peer.answer(d.address, 126996, d.product);
        peer.send(d.claim);
        peer.send(d.product);
        ASSERT_TRUE(waitFor([&] {
            return !read(deviceSection(QString::number(d.name)), DBKey::cDeviceModel).isEmpty();
        })) << "device at "
            << d.address << " not filed";
    }
    void depth(const Device &d, double metres)
    {
        // canboatjs runs as a program of its own: each message is made once.
        const QString key = QStringLiteral("%1 %2").arg(d.address).arg(metres);
        if (!depthFrames.contains(key)) {
            depthFrames.insert(key, BusPeer::encode(QJsonArray{QJsonObject{
                                        {"pgn", 128267},
                                        {"prio", 3},
                                        {"src", d.address},
                                        {"dst", 255},
                                        {"fields", QJsonObject{{"sid", 1}, {"depth", metres}, {"offset", 0}}}}}));
        }
        peer.send(depthFrames.value(key));
    }
    // Sends the device's depth, again now and then, until `taken` holds.
    bool depthUntil(const Device &d, double metres, const std::function<bool()> &taken)
    {
        int round = 0;
        return waitFor([&] {
            if (round++ % 50 == 0)
                depth(d, metres);
            return taken();
        });
    }
    QMap<QString, QList<QCanBusFrame>> depthFrames;
    // canboatjs' reading of what the display sent.
    QList<QJsonObject> decodedFromDisplay(int pgn)
    {
        QList<QJsonObject> found;
        for (const QJsonObject &m : BusPeer::decode(peer.candump(kDisplay))) {
            if (m.value("pgn").toInt() == pgn)
                found << m;
        }
        return found;
    }

    BusPeer peer;
    Canbus *bus = nullptr;
    QThread canThread;
};

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

TEST_F(NetworkBus, DampingAndUnitChoicesLeaveAsTheTransmittersFrames)
{
    write(DBSection::cDamping, DBKey::Processor, DBProcessorValue::Other);
    write(DBSection::cUnits, DBKey::uDisplay, DBProcessorValue::H5000);
    openSystemEntry("Damping");
    choose("Boat Speed", 3);
    press("PPP");
    openSystemEntry("Units");
    choose("Distance Small", 1);

    ASSERT_TRUE(waitFor([&] { return peer.messages(kDisplay, 130845, true).size() >= 2; }));
    const QList<QByteArray> sent = peer.messages(kDisplay, 130845, true);
    EXPECT_EQ(hex(sent.at(0)), "41 5F FF FF 01 FF 05 05 00 01 21 00 FF FF");
    EXPECT_EQ(hex(sent.at(1)), "41 5F FF FF 01 FF 07 90 00 01 01");
}

TEST_F(NetworkBus, UnitSetFromAPeerShowsOnTheOpenUnitsPage)
{
    write(DBSection::cUnits, DBKey::uDisplay, DBProcessorValue::H5000);
    openSystemEntry("Units");
    const int wind = rowTitles().indexOf("Wind Speed");
    ASSERT_EQ(active(wind), 0);
    // A wind speed unit of m/s from another display: key 0x1403, command 1, code 1.
    peer.sendFast(130845, 40, 255, QByteArray::fromHex("419FFFFFFFFF03140001 01"));
    ASSERT_TRUE(waitFor([&] { return active(wind) == 1; }));
    EXPECT_EQ(read(DBSection::cUnits, DBKey::uSpeed_W), "1");
    EXPECT_EQ(pageTitle(), "Units");
}

TEST_F(NetworkBus, DepthSourceChosenFromTwoPeers)
{
    const Device first = device(40, 1001, 135, 0, "DST800", "A-1");
    const Device second = device(41, 1002, 135, 0, "DST810", "B-2");
    ASSERT_FALSE(first.claim.isEmpty());
    join(first);
    join(second);
    // The automatic choice is the lower NAME; the menu chooses the other one.
    const Device &automatic = first.name < second.name ? first : second;
    const Device &other = first.name < second.name ? second : first;
    const double automaticDepth = &automatic == &first ? 5.0 : 7.0;
    const double otherDepth = &other == &first ? 5.0 : 7.0;
    depth(first, 5.0);
    ASSERT_TRUE(depthUntil(second, 7.0, [&] { return store->GetChannelData(193) == automaticDepth; }));

    // As the handler does 10 s after the last new pair of class and device; on a slow machine the
    // CAN thread may not have taken the second device's frames when the first one's value shows.
    QString listed;
    ASSERT_TRUE(depthUntil(second, 7.0, [&] {
        bus->m_canHandler->WriteDeviceTypes();
        listed = read(DBSection::cCanbusSources, DBKey::Depth);
        return listed.contains(QString::number(first.name)) && listed.contains(QString::number(second.name));
    })) << listed.toStdString();

    openSystemEntry("CAN Source");
    const QStringList labels = options(0);
    ASSERT_EQ(labels.size(), 3);
    const QString otherLabel = &other == &first ? "DST800 (A-1)" : "DST810 (B-2)";
    const int at = labels.indexOf(otherLabel);
    ASSERT_GT(at, 0) << labels.join('|').toStdString();
    choose("Depth", at);
    EXPECT_EQ(read(DBSection::cCanbusRx, DBKey::Depth), QString::number(other.name));

    // The selection goes out as the proprietary source message with the chosen NAME.
    ASSERT_TRUE(waitFor([&] { return !peer.messages(kDisplay, 130840, true).isEmpty(); }));
    const QByteArray selection = peer.messages(kDisplay, 130840, true).last();
    EXPECT_EQ(BusPeer::nameOf(selection.mid(8, 8)), other.name);
    EXPECT_EQ(quint8(selection[5]), quint8(other.address));

    depth(automatic, automaticDepth);
    ASSERT_TRUE(depthUntil(other, otherDepth, [&] { return store->GetChannelData(193) == otherDepth; }));
    depth(automatic, automaticDepth);
    ASSERT_TRUE(drained());
    EXPECT_EQ(store->GetChannelData(193), otherDepth);

    // "Default" hands the class back at once, with no other database write.
    choose("Depth", -at);
    EXPECT_EQ(read(DBSection::cCanbusRx, DBKey::Depth), QString());
    ASSERT_TRUE(depthUntil(automatic, automaticDepth, [&] { return store->GetChannelData(193) == automaticDepth; }));
}

TEST_F(NetworkBus, DeviceIsListedAndConfiguredOverTheNetwork)
{
    Device sounder = device(35, 4242, 381, 0, "Sounder", "S-35");
    join(sounder);
    // The depth shows before the CAN thread files the sounder as a source of depth, and the
    // configuration page offers "Depth Offset" only for a device so filed.
    ASSERT_TRUE(depthUntil(sounder, 3.0, [&] {
        return store->GetChannelData(193) == 3.0
               && bus->m_canHandler->DeviceTypes().contains(eCanType::Depth, sounder.name);
    }));
    bus->m_canHandler->WriteDeviceTypes();

    openSystemEntry("CAN Devices");
    ASSERT_EQ(listEntries(), QStringList{"Sounder (S-35)"});
    press("M");
    EXPECT_EQ(lineText("Manufacturer"), "B&G");
    EXPECT_EQ(lineText("Address"), "35");
    // A B&G device is asked for its offsets: keys 3 and 0, addressed to it.
    ASSERT_TRUE(waitFor([&] { return peer.messages(kDisplay, 130845, true).size() >= 2; }));
    EXPECT_EQ(hex(peer.messages(kDisplay, 130845, true).at(0)), "41 5F 23 FF FF FF 03 00 00 00");

    press("M");
    ASSERT_EQ(rowTitles(), (QStringList{"Instance", "Depth Offset"}));
    CANDepthOffset->valueSetter(store.get(), engine.get(), 125);
    EXPECT_EQ(read(deviceSection(QString::number(sounder.name)), DBKey::cConfigDepthOffset), "1.25");
    ASSERT_TRUE(waitFor([&] { return !peer.messages(kDisplay, 126208, true).isEmpty(); }));
    QList<QJsonObject> commands = decodedFromDisplay(126208);
    ASSERT_EQ(commands.size(), 1);
    QJsonObject fields = commands.first().value("fields").toObject();
    EXPECT_EQ(commands.first().value("dst").toInt(), 35);
    EXPECT_EQ(fields.value("functionCode").toString(), "Command");
    EXPECT_EQ(fields.value("pgn").toInt(), 128267);
    QJsonArray list = fields.value("list").toArray();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value("parameter").toInt(), 3);
    EXPECT_DOUBLE_EQ(list[0].toObject().value("value").toDouble(), 1.25);

    // Instance 10: the device takes it, claims with its new NAME and tells its product information
    // again, while the display waits for it.
    const Device renamed = device(35, 4242, 381, 10, "Sounder", "S-35");
    bool answered = false;
    const QString renamedSection = deviceSection(QString::number(renamed.name));
    canInstanceWait = [&](int ms) {
        if (!answered && waitFor([&] { return peer.messages(kDisplay, 126208, true).size() >= 2; }, ms)) {
            answered = true;
            peer.answer(35, 60928, renamed.claim);
            peer.answer(35, 126996, renamed.product);
            peer.send(renamed.claim);
            peer.send(renamed.product);
        }
        // The display looks for the device under its new NAME after each wait.
        if (answered)
            waitFor([&] { return !read(renamedSection, DBKey::cDeviceInstance).isEmpty(); }, ms);
        else
            clock.pass(ms);
    };
    CANDeviceInstance->valueSetter(store.get(), engine.get(), 10);
    commands = decodedFromDisplay(126208);
    ASSERT_EQ(commands.size(), 2);
    fields = commands.last().value("fields").toObject();
    EXPECT_EQ(fields.value("pgn").toInt(), 60928);
    list = fields.value("list").toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value("parameter").toInt(), 3);
    EXPECT_EQ(list[0].toObject().value("value").toInt(), 2);
    EXPECT_EQ(list[1].toObject().value("parameter").toInt(), 4);
    EXPECT_EQ(list[1].toObject().value("value").toInt(), 1);

    EXPECT_EQ(DeviceIDConfig, QString::number(renamed.name));
    EXPECT_TRUE(database->ReadSection(deviceSection(QString::number(sounder.name))).isEmpty());
    // Still on "Configure": nothing went back while the display waited.
    ASSERT_EQ(pageTitle(), "Configure");
    press("P");
    EXPECT_EQ(pageTitle(), "Sounder [10] (S-35)");
    EXPECT_EQ(lineText("Instance"), "10");
}

TEST_F(NetworkBus, RemoteDisplayAnswersThePollAndIsSet)
{
    write(DBSection::cUnits, DBKey::uDisplay, DBProcessorValue::H5000);
    const Device display = device(45, 777, 381, 0, "Triton2", "T-45");
    join(display);
    openSystemEntry("Remote Displays");
    EXPECT_TRUE(rowTitles().isEmpty());

    // Twenty requests, key 36655, addressed in their data to 0 ... 19.
    ASSERT_TRUE(waitFor([&] { return peer.messages(kDisplay, 130845, true).size() >= 20; }));
    const QList<QByteArray> requests = peer.messages(kDisplay, 130845, true);
    ASSERT_EQ(requests.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(hex(requests.at(i)), QStringLiteral("41 5F %1 FF FF FF 2F 8F 00 00 FF FF FF FF")
                                           .arg(i, 2, 16, QLatin1Char('0'))
                                           .toUpper());

    // The display answers with the channel it shows; the open page lists it without a new poll.
    peer.sendFast(130845, 45, 255, QByteArray::fromHex("419FFFFFFF002F8F00024100"));
    ASSERT_TRUE(waitFor([&] { return rowTitles() == QStringList{"Triton2 (T-45)"}; }));
    EXPECT_EQ(read(deviceSection(QString::number(display.name)), DBKey::cDeviceChannel), "65");
    ASSERT_TRUE(drained());
    EXPECT_EQ(peer.messages(kDisplay, 130845, true).size(), 20);

    press("DM");
    EXPECT_EQ(RemoteDisplayChannel, 65);
    EXPECT_EQ(RemoteDisplayAddress, 45);
    press("P");
    ASSERT_TRUE(waitFor([&] { return peer.messages(kDisplay, 130850, true).size() >= 2; }));
    QList<QByteArray> events = peer.messages(kDisplay, 130850, true);
    EXPECT_EQ(hex(events.at(0)), "41 5F 2D FF FF 1F 69 00 01 00 00 00");
    EXPECT_EQ(hex(events.at(1)), "41 5F 2D FF FF 1F 69 00 00 00 00 00");

    // A channel chosen: Start, the channel little-endian then FF FF, End; the page goes back.
    press("M");
    ASSERT_EQ(pageTitle(), "Select Channel");
    sent.clear();
    press("MM");
    ASSERT_EQ(sent.size(), 2) << sent.join(" | ").toStdString();
    const int channel = sent.at(0).section(' ', 2).toInt();
    EXPECT_EQ(sent.at(0), QStringLiteral("RemoteDisplaySet 45 %1").arg(channel));
    EXPECT_EQ(pageTitle(), "Remote Displays");
    // Setting messages (key 8F2F) that carry a channel, not the poll's requests.
    const auto channelSets = [&] {
        QList<QByteArray> found;
        for (const QByteArray &m : peer.messages(kDisplay, 130845, true)) {
            if (m.mid(6, 4) == QByteArray::fromHex("2f8f0001"))
                found << m;
        }
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return peer.messages(kDisplay, 130850, true).size() >= 4 && !channelSets().isEmpty(); }));
    events = peer.messages(kDisplay, 130850, true);
    EXPECT_EQ(hex(events.at(2)), "41 5F 2D FF FF 1F 69 00 01 00 00 00");
    EXPECT_EQ(hex(events.at(3)), "41 5F 2D FF FF 1F 69 00 00 00 00 00");
    const QList<QByteArray> sets = channelSets();
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(hex(sets.at(0)), QStringLiteral("41 5F 2D FF FF FF 2F 8F 00 01 %1 %2 FF FF")
                                   .arg(channel & 0xFF, 2, 16, QLatin1Char('0'))
                                   .arg(channel >> 8, 2, 16, QLatin1Char('0'))
                                   .toUpper());
}

TEST_F(NetworkBus, MobTimerAndTimeOffsetReachTheNetwork)
{
    // "MOB - Trigger": the standard MOB notification, as canboatjs reads it.
    ASSERT_TRUE(ui.open({"MOB", "MOB - Trigger"})) << qPrintable(ui.failure);
    ASSERT_TRUE(waitFor([&] { return !decodedFromDisplay(127233).isEmpty(); }));
    const QJsonObject mob = decodedFromDisplay(127233).first().value("fields").toObject();
    EXPECT_EQ(mob.value("manOverboardStatus").toString(), "Manual on-board MOB Button Activation");
    EXPECT_TRUE(backend.MOB);

    // "Start" with 7 stored: the value, then the start, as the transmitter's tables have them.
    ASSERT_TRUE(ui.open({"MOB", "Clear"})) << qPrintable(ui.failure);
    ASSERT_TRUE(waitFor([&] { return peer.messages(kDisplay, 130850, true).size() >= 2; }));
    peer.frames.clear();
    store->SetTimerValue(7);
    ASSERT_TRUE(ui.open({"Timer", "Start"})) << qPrintable(ui.failure);
    ASSERT_TRUE(waitFor([&] {
        return !peer.messages(kDisplay, 130845, true).isEmpty() && !peer.messages(kDisplay, 130850, true).isEmpty();
    }));
    QList<unsigned long> order; // the timer's frames from the display by PGN, each once
    for (const QCanBusFrame &f : peer.frames) {
        const BusPeer::Id id = BusPeer::decodeId(f.frameId());
        if (id.source == kDisplay && (id.pgn == 130845 || id.pgn == 130850) && !order.contains(id.pgn))
            order << id.pgn;
    }
    EXPECT_EQ(order, (QList<unsigned long>{130845, 130850}));
    EXPECT_EQ(hex(peer.messages(kDisplay, 130845, true).value(0)), "41 5F FF FF FF FF 07 42 00 01 07 00 00 00 00");
    EXPECT_EQ(hex(peer.messages(kDisplay, 130850, true).value(0)), "41 5F FF FF 01 17 3D 00 FF FF FF FF");
    press("PX");

    // "Time Offset" -90: the next system time message shows local time 1:30 behind UTC.
    const auto systemTime = [&](const char *time) {
        peer.send(BusPeer::encode(QJsonArray{QJsonObject{
            {"pgn", 126992},
            {"prio", 3},
            {"src", 40},
            {"dst", 255},
            {"fields", QJsonObject{{"sid", 1}, {"source", "GPS"}, {"date", "2026.03.14"}, {"time", time}}}}}));
    };
    const auto line = [&](int i) { return dataLines.value(i).value("data").toString(); };
    join(device(40, 1001, 135, 0, "GPS", "G-40"));
    ASSERT_TRUE(ui.open({"System", "System Time"})) << qPrintable(ui.failure);
    systemTime("12:00:00");
    ASSERT_TRUE(waitFor([&] { return line(0) == "12:00:00"; })) << qPrintable(line(0));
    EXPECT_EQ(line(1), "12:00:00");
    ASSERT_TRUE(ui.openRow("Time Offset")) << qPrintable(ui.failure);
    press("UUMDM"); // the hours' units down: -1:00
    press("DMDDM"); // the minutes' tens down twice: -1:30, saved
    ASSERT_EQ(read(DBSection::cCanbusMe, DBKey::cTimeOffset), "-90");
    systemTime("12:00:05");
    ASSERT_TRUE(waitFor([&] { return line(0) == "12:00:05"; })) << qPrintable(line(0));
    EXPECT_EQ(line(1), "10:30:05");
}
