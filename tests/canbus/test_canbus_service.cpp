// The CAN service without a bus: buffer commands, identity, error window, device errors, reload.

#include "DatabaseKeys.h"
#include "FakeCanDevice.h"
#include "LogCapture.h"
#include "ServiceFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>

#include <signal.h>

using CanbusServiceTest = ServiceFixture;

TEST_F(CanbusServiceTest, BufferCommandsRunOnceInOrderWithTheirArguments)
{
    EXPECT_TRUE(Canbus::ConfigureCanBuffers());
    const QStringList run = commandsRun();
    ASSERT_EQ(run.size(), 3);
    EXPECT_EQ(run[0], root.path("/sbin/sysctl") + " -w net.core.rmem_default=1048576");
    EXPECT_EQ(run[1], root.path("/sbin/sysctl") + " -w net.core.rmem_max=1048576");
    EXPECT_EQ(run[2], root.path("/sbin/ip") + " link set can0 txqueuelen 100");
}

TEST_F(CanbusServiceTest, FailedBufferCommandIsLoggedAndTheNextStillRuns)
{
    setCommand("/sbin/sysctl", "echo 'permission denied' >&2\nexit 1");
    LogCapture log;
    EXPECT_FALSE(Canbus::ConfigureCanBuffers());
    EXPECT_EQ(log.count("Command failed:"), 2);
    EXPECT_TRUE(log.contains("permission denied"));
    EXPECT_EQ(commandsRun().size(), 3);
}

TEST_F(CanbusServiceTest, HangingOrMissingCommandTimesOut)
{
    // It would end by itself after ten minutes: killed, not waited for. The time-out leaves a
    // busy machine time to start the shell that writes the pid.
    setCommand("/sbin/ip", "echo $$ > \"" + QFile::encodeName(root.path("/tmp/ip.pid")) + "\"\nexec sleep 600");
    LogCapture log;
    EXPECT_FALSE(Canbus::RunBufferCommand(root.path("/sbin/ip"), {}, 1500));
    bool numeric = false;
    const int pid = root.readFile("/tmp/ip.pid").trimmed().toInt(&numeric);
    ASSERT_TRUE(numeric && pid > 0) << "the command wrote no pid: \"" << root.readFile("/tmp/ip.pid").constData()
                                    << '"';
    EXPECT_NE(::kill(pid, 0), 0) << "the command still runs";
    EXPECT_TRUE(log.contains("Command timed out:"));
    EXPECT_FALSE(Canbus::RunBufferCommand(root.path("/sbin/none"), {}, 200));
    EXPECT_EQ(log.count("Command timed out:"), 2);
}

TEST_F(CanbusServiceTest, ConstructorGivesTheNodeTheDisplaysIdentity)
{
    LogCapture log;
    Canbus *bus = makeService(QStringLiteral("XX1XXXX2345"));
    const tNMEA2000::tDevice &own = bus->m_node->GetOwnDevice();
    EXPECT_EQ(own.GetUniqueNumber(), 12345u);
    EXPECT_EQ(own.GetDeviceFunction(), 130);
    EXPECT_EQ(own.GetDeviceClass(), 120);
    EXPECT_EQ(own.GetManufacturerCode(), 2046);
    EXPECT_EQ(own.GetIndustryGroup(), 4);
    EXPECT_STREQ(own.GetModelID(), "Korvane VYR");
    EXPECT_STREQ(own.GetModelVersion(), "KOVYR");
    EXPECT_STREQ(own.GetModelSerialCode(), "XX1XXXX2345");
    EXPECT_EQ(QString::fromUtf8(own.GetSwCode()), store->GetSoftwareVersion());
    EXPECT_EQ(own.GetProductCode(), 0);
    EXPECT_EQ(own.GetLoadEquivalency(), 1);
    EXPECT_EQ(own.GetN2kVersion(), 2101);
    EXPECT_EQ(own.GetCertificationLevel(), 0);
    EXPECT_STREQ(own.GetManufacturerInformation(), "Korvane, www.korvane.com");
    EXPECT_STREQ(own.GetInstallationDescription1(), "");
    EXPECT_EQ(bus->m_node->GetMode(), N2km_ListenAndNode);
    EXPECT_EQ(bus->m_node->GetForwardMode() & 1u, 0u);
    EXPECT_EQ(bus->m_node->GetPreferredAddress(), 66);

    const QStringList lines = log.messages();
    const int listening = lines.indexOf("Listening on can0");
    const int devices = lines.indexOf("Connected device handler");
    const int handler = lines.indexOf("Connected CAN handler");
    EXPECT_GE(listening, 0);
    EXPECT_GT(devices, listening);
    EXPECT_GT(handler, devices);
    // The buffers are sized by the CAN thread's first start, not while the screens wait.
    EXPECT_EQ(commandsRun(), QStringList());
    EXPECT_NE(bus->GetCanHandler(), nullptr);
}

TEST_F(CanbusServiceTest, ShortSerialNumberFoldsWhatThereIs)
{
    Canbus *bus = makeService(QStringLiteral("AB7C"));
    // "AB7C" -> "7C" -> "7": only the digit counts.
    EXPECT_EQ(bus->m_node->GetOwnDevice().GetUniqueNumber(), 7u);
}

// Nothing on file, or no number, is told apart from a stored 0: a claims chase can end there. Any
// other multiple of 256, and a low byte of 254 (no address) or 255 (everyone), is nothing to claim.
TEST_F(CanbusServiceTest, PreferredAddressIsTheLowByteOfTheStoredValueOr66)
{
    const struct
    {
        const char *stored;
        int address;
    } cases[] = {{nullptr, 66}, {"", 66},    {"abc", 66},  {"4294967296", 66}, {"0", 0},    {"256", 66},
                 {"512", 66},   {"768", 66}, {"-256", 66}, {"-1", 66},         {"254", 66}, {"255", 66},
                 {"510", 66},   {"253", 253}, {"300", 44}, {"35", 35}};
    makeStores();
    for (const auto &c : cases) {
        if (c.stored)
            database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceSource, QString::fromLatin1(c.stored));
        Canbus *bus = makeService();
        EXPECT_EQ(bus->m_node->GetPreferredAddress(), c.address) << (c.stored ? c.stored : "(missing)");
    }
}

TEST_F(CanbusServiceTest, ErrorFramesCountForSixtySeconds)
{
    Canbus *bus = makeService();
    bus->m_diagnosticsTimer->stop();
    bus->m_node->m_errorFrames = 5;
    bus->WriteDiagnostics();
    EXPECT_EQ(bus->m_node->m_errorFrames, 0u);
    EXPECT_EQ(bus->GetFrameErrorsLastMinute(), 5u);
    for (int second = 1; second < 60; ++second)
        bus->WriteDiagnostics();
    EXPECT_EQ(bus->GetFrameErrorsLastMinute(), 5u);
    bus->m_node->m_errorFrames = 2;
    bus->WriteDiagnostics(); // the burst drops out as the new second comes in
    EXPECT_EQ(bus->GetFrameErrorsLastMinute(), 2u);
    for (int second = 0; second < 61; ++second)
        bus->WriteDiagnostics();
    EXPECT_EQ(bus->GetFrameErrorsLastMinute(), 0u);
    EXPECT_EQ(bus->m_errorFrameHistory.size(), 60);
}

TEST_F(CanbusServiceTest, DeviceErrorsOneToFiveAreLogged)
{
    Canbus *bus = makeService();
    auto *device = new FakeCanDevice;
    device->fail(QStringLiteral("socket gone"), QCanBusDevice::ReadError);
    bus->m_node->m_device = device; // released with the node
    const struct
    {
        QCanBusDevice::CanBusError error;
        bool logged;
    } cases[] = {{QCanBusDevice::NoError, false},         {QCanBusDevice::ReadError, true},
                 {QCanBusDevice::WriteError, true},       {QCanBusDevice::ConnectionError, true},
                 {QCanBusDevice::ConfigurationError, true}, {QCanBusDevice::UnknownError, true},
                 {QCanBusDevice::OperationError, false},  {QCanBusDevice::TimeoutError, false}};
    for (const auto &c : cases) {
        LogCapture log;
        bus->DeviceError(c.error);
        EXPECT_EQ(log.contains("CANBus: socket gone"), c.logged) << int(c.error);
        EXPECT_EQ(log.messages().size(), c.logged ? 1 : 0) << int(c.error);
    }
}

TEST_F(CanbusServiceTest, ReloadActsOnlyOnItsKeyAndSkipsNamesWithoutAClassCode)
{
    Canbus *bus = makeService();
    for (const char *key : {"canbus ", "can", ""}) {
        bus->Update(QString::fromLatin1(key));
        EXPECT_TRUE(database->ReadSection(DBSection::cCanbusRxCount).isEmpty()) << key;
    }
    bus->Update(QStringLiteral("CANBUS"));
    const QMap<QString, QString> counters = database->ReadSection(DBSection::cCanbusRxCount);
    EXPECT_EQ(counters.size(), 14);
    EXPECT_FALSE(counters.contains("Time"));
    EXPECT_EQ(counters.value("Wind"), "1");
    EXPECT_EQ(counters.value("Aft Depth"), "1");
    bus->Update(QStringLiteral("CanBus"));
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusRxCount, "MOB"), "2");
}

TEST_F(CanbusServiceTest, ReloadFromAnotherThreadRunsOnTheCanThread)
{
    Canbus *bus = makeService();
    startOnThread(bus);
    bus->Update(QStringLiteral("canbus"));
    EXPECT_TRUE(waitFor([&] { return database->ReadSection(DBSection::cCanbusRxCount).size() == 14; }));
}

TEST_F(CanbusServiceTest, WithoutABusStartKeepsTryingAndGivesTheHandlerItsTimer)
{
    setCommand("/sbin/ip", "echo 'Cannot find device can0' >&2\nexit 1");
    LogCapture log;
    Canbus *bus = makeService();
    startOnThread(bus);
    // The first attempt fails at once; the retry a second later fails again.
    EXPECT_TRUE(waitFor([&] { return log.count("CANBus: plugin not found:") >= 2; }, 4000));
    EXPECT_EQ(bus->m_node->m_device, nullptr);
    // The buffers were sized once, on the CAN thread, before its first attempt to open the bus.
    EXPECT_EQ(commandsRun().size(), 3);
    const QStringList lines = log.messages();
    const auto firstStarting = [&lines](const QString &start) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(start))
                return i;
        return -1;
    };
    EXPECT_EQ(log.count("Command failed:"), 1);
    EXPECT_GE(firstStarting("Command failed:"), 0);
    EXPECT_LT(firstStarting("Command failed:"), firstStarting("CANBus: plugin not found:"));
}

TEST_F(CanbusServiceTest, BusThatCannotBeJoinedIsTriedAgainUntilItJoins)
{
    // The virtual bus's port held by an outgoing connection's end: no hub, no answer.
    QTcpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(holder.localPort());
    qputenv("VYR_CAN_PLUGIN", "virtualcan");
    qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
    LogCapture log;
    Canbus *bus = makeService();
    bus->setRetryInterval(50);
    startOnThread(bus);
    // Every attempt tries to host the bus's hub on the port.
    ASSERT_TRUE(waitFor([&] { return log.count("is already in use") >= 3; }, 60000));
    EXPECT_EQ(log.count("CANBus: Failed to connect to interface."), 1);
    EXPECT_FALSE(log.contains("CANBus: Connected to CAN interface"));

    holder.close();
    ASSERT_TRUE(waitFor([&] { return log.contains("CANBus: Connected to CAN interface " + interfaceName); }, 60000));
    EXPECT_EQ(log.count("CANBus: Failed to connect to interface."), 1);
}

TEST_F(CanbusServiceTest, NewMessageStopsWhenAParseReadsNothing)
{
    Canbus *bus = makeService();
    auto *device = new FakeCanDevice;
    bus->m_node->m_device = device; // released with the node
    ASSERT_TRUE(device->connectDevice());
    device->push({QCanBusFrame(0x100, QByteArray("a")), QCanBusFrame(0x101, QByteArray("b"))});
    // The node is not open, so its parse reads nothing: without the check this would spin.
    bus->NewMessage();
    EXPECT_EQ(device->framesAvailable(), 2);
    // A lost connection leaves frames that can no longer be read.
    device->disconnectDevice();
    bus->NewMessage();
    EXPECT_EQ(device->framesAvailable(), 2);
}

// The receive side raises MOB and clears it hundreds of times in one pass of the CAN thread, asks for
// menu redraws and raises an alarm after: the screens' thread hears of each kind once a hand-over,
// its latest, in the order the kinds were last raised.
TEST_F(CanbusServiceTest, NetworkEventsReachTheScreensThreadAsTheLatestOfEachKind)
{
    Canbus *bus = makeService();
    QStringList received;
    QObject::connect(bus, &Canbus::TriggerMOB, bus->m_canHandler, [&] { received << QStringLiteral("raised"); });
    QObject::connect(bus, &Canbus::ClearMOB, bus->m_canHandler, [&] { received << QStringLiteral("cleared"); });
    QObject::connect(bus, &Canbus::RedrawMenu, bus->m_canHandler, [&] { received << QStringLiteral("redraw"); });
    QObject::connect(bus, &Canbus::Alarm, bus->m_canHandler,
                     [&](bool on) { received << QStringLiteral("alarm %1").arg(on); });
    QObject::connect(bus, &Canbus::AlarmModel, bus->m_canHandler,
                     [&](const QString &title, int channel) { received << title + QString::number(channel); });
    startOnThread(bus);

    const struct
    {
        int mobEvents;
        QStringList told;
    } passes[] = {
        {333, {"redraw", "raised", "Engine2560", "alarm 1"}},
        {334, {"redraw", "cleared", "Engine2561", "alarm 1"}},
    };
    for (int pass = 0; pass < 2; ++pass) {
        received.clear();
        QMetaObject::invokeMethod(
            bus,
            [bus, pass, mobEvents = passes[pass].mobEvents] {
                CanHandler *handler = bus->m_canHandler;
                emit handler->RedrawMenu();
                for (int k = 0; k < mobEvents; ++k) {
                    if (k % 2)
                        emit handler->ClearMOB();
                    else
                        emit handler->TriggerMOB();
                }
                emit handler->AlarmModel(QStringLiteral("Engine"), 2560 + pass);
                emit handler->Alarm(true);
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(waitFor([&] { return received.size() >= passes[pass].told.size(); }))
            << received.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(received, passes[pass].told);
    }
}
