// The System menu's network pages end to end: keys drive the menu engine, whose requests reach
// the real CAN service on its own thread on the virtual bus (a port per test), and canboatjs-made
// peers answer, send data and read what the display puts on the bus.
#include "NetworkMenuFixture.h"

#include "BusPeer.h"
#include "CanHandler.h"
#include "Canbus.h"
#include "DeviceRecord.h"
#include "NMEA2000_MRL.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <QThreadPool>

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
        for (const char *command : {"/sbin/sysctl", "/sbin/ip"}) {
            sysroot.writeFile(QString::fromLatin1(command), "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(sysroot.path(QString::fromLatin1(command)),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        bin.addScript(QStringLiteral("fw_printenv"), "exit 0");
        const QString interfaceName = BusPeer::interfaceFor(BusPeer::freePort());
        qputenv("VYR_CAN_PLUGIN", "virtualcan");
        qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
        // The peer opens first and so hosts the bus.
        ASSERT_TRUE(peer.open(interfaceName));

        bus = new Canbus(store.get(), database.get());
        bus->moveToThread(&canThread);
        QObject::connect(&canThread, &QThread::started, bus, &Canbus::Start);
        canThread.start();
        wire();
        ASSERT_TRUE(handshake());
    }

    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        if (bus) {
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
            g_pDataStore = nullptr;
            SetN2kMillisSource(nullptr);
        }
        peer.close();
        qunsetenv("VYR_CAN_PLUGIN");
        qunsetenv("VYR_CAN_INTERFACE");
        NetworkMenuTest::TearDown();
    }

    // The menu's requests to the CAN service and its redraw requests back, as the state machine
    // connects them.
    void wire()
    {
        MenuHandler *e = engine.get();
        QObject::connect(e, &MenuHandler::SetDamping, bus, &Canbus::setDamping);
        QObject::connect(e, &MenuHandler::setUnit, bus, &Canbus::setUnit);
        QObject::connect(e, &MenuHandler::setSource, bus, &Canbus::setSource);
        QObject::connect(e, &MenuHandler::CommandGroupFunction, bus, &Canbus::commandGroupFunction);
        QObject::connect(e, &MenuHandler::RequestBANDGOffset, bus, &Canbus::requestBANDGOffset);
        QObject::connect(e, &MenuHandler::SetMHUOffset, bus, &Canbus::setMHUOffset);
        QObject::connect(e, &MenuHandler::SetHeadingOffset, bus, &Canbus::setHeadingOffset);
        QObject::connect(e, &MenuHandler::RemoteDisplayStart, bus, &Canbus::RemoteDisplayStart);
        QObject::connect(e, &MenuHandler::RemoteDisplayRequest, bus, &Canbus::RemoteDisplayRequest);
        QObject::connect(e, &MenuHandler::RemoteDisplaySet, bus, &Canbus::RemoteDisplaySet);
        QObject::connect(e, &MenuHandler::RemoteDisplayEnd, bus, &Canbus::RemoteDisplayEnd);
        QObject::connect(bus, &Canbus::RedrawMenu, e, &MenuHandler::redrawNow);
    }

    // Runs the event loop until `done` holds, moving the injected clock on as it goes.
    bool waitFor(const std::function<bool()> &done, int timeoutMs = 8000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            clock.advance(10);
        }
        return true;
    }

    bool handshake()
    {
        int round = 0;
        return waitFor([&] {
            if (round++ % 25 == 0)
                peer.request(60928, 200, 255);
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
    Device device(int address, int unique, const QString &manufacturer, int instance, const QString &model,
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
        ASSERT_TRUE(waitFor([&] { return !read(deviceSection(QString::number(d.name)), DBKey::cDeviceModel).isEmpty(); }))
            << "device at " << d.address << " not filed";
    }
    void depth(const Device &d, double metres)
    {
        peer.send(BusPeer::encode(QJsonArray{QJsonObject{
            {"pgn", 128267},
            {"prio", 3},
            {"src", d.address},
            {"dst", 255},
            {"fields", QJsonObject{{"sid", 1}, {"depth", metres}, {"offset", 0}}}}}));
    }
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
