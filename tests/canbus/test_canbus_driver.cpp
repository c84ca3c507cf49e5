// The frame driver over a device in memory, and the device instance kept in the database.

#include "DatabaseKeys.h"
#include "EventLoop.h"
#include "FreePort.h"
#include "Database.h"
#include "FakeCanDevice.h"
#include "LogCapture.h"
#include "NMEA2000_MRL.h"
#include "TempSysroot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTcpSocket>

#include <memory>

namespace {

// Runs the real driver but hands it in-memory devices, through the same factory method the driver
// uses when it opens. A test steers it with connects before CANOpen, then pushes frames into
// fake() and reads what was sent from its written list.
class TestNode : public NMEA2000_MRL
{
public:
    using NMEA2000_MRL::NMEA2000_MRL;

    bool connects = true;
    // A QPointer turns null when its object is deleted, so a test can see when the driver released
    // a device without owning it.
    QList<QPointer<FakeCanDevice>> made;

    // The cast is unchecked: it holds because createCanDevice below makes nothing but
    // FakeCanDevice. Before the first CANOpen there is no device to use.
    FakeCanDevice *fake() const { return static_cast<FakeCanDevice *>(m_device); }

protected:
    // Each call makes a new device and passes on the current value of connects, so made lists the
    // devices in the order of the attempts.
    QCanBusDevice *createCanDevice() override
    {
        auto *device = new FakeCanDevice(connects);
        made.append(device);
        return device;
    }
};

// Ids above 0x7FF don't fit in eleven bits and are marked extended; 0x100 stays standard.
QCanBusFrame dataFrame(quint32 id, const QByteArray &payload)
{
    QCanBusFrame frame(id, payload);
    frame.setExtendedFrameFormat(id > 0x7FF);
    return frame;
}

class DriverTest : public ::testing::Test
{
protected:
    // The working directory is changed before a test can call database(), so the database is
    // created with the temporary tree as its current directory.
    void SetUp() override { QDir::setCurrent(root.workDir()); }

    // Created on first use, so a test that passes a null database to its node never opens one.
    Database &database()
    {
        if (!db)
            db = std::make_unique<Database>();
        return *db;
    }
    void storeInstance(const QString &value)
    {
        database().WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceInstance, value);
    }
    QString storedInstance() { return database().ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceInstance); }

    // Members are destroyed in reverse order, so db goes before root; keep root declared first.
    TempSysroot root;
    std::unique_ptr<Database> db;
};

} // namespace

TEST_F(DriverTest, ReadsDataFramesAndCountsErrorFrames)
{
    TestNode node(QStringLiteral("can0"), nullptr);
    ASSERT_TRUE(node.CANOpen());
    QCanBusFrame error(QCanBusFrame::ErrorFrame);
    error.setError(QCanBusFrame::BusOffError);
    // Twelve bytes are more than a classic frame's eight, and more than the buffer the test passes
    // to CANGetFrame.
    QCanBusFrame fd = dataFrame(0x09F80123, QByteArray(12, '\x11'));
    fd.setFlexibleDataRateFormat(true);
    // The frames are taken in this order, one for each CANGetFrame call. False therefore doesn't
    // mean the queue is empty: the error frame and the long frame each use up a call, with good
    // frames still behind them.
    node.fake()->push({error, dataFrame(0x09F80123, QByteArray::fromHex("0102030405060708")), fd,
                       dataFrame(0x100, QByteArray::fromHex("AA"))});

    unsigned long id = 0;
    unsigned char length = 0;
    unsigned char data[8] = {};
    EXPECT_FALSE(node.CANGetFrame(id, length, data)); // the error frame: counted, not passed on
    EXPECT_EQ(node.m_errorFrames, 1u);

    ASSERT_TRUE(node.CANGetFrame(id, length, data));
    EXPECT_EQ(id, 0x09F80123ul);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(data), 8).toHex(), "0102030405060708");

    EXPECT_FALSE(node.CANGetFrame(id, length, data)); // 12 bytes: dropped
    ASSERT_TRUE(node.CANGetFrame(id, length, data));
    EXPECT_EQ(id, 0x100ul);
    EXPECT_EQ(length, 1);

    EXPECT_FALSE(node.CANGetFrame(id, length, data)); // nothing left
    // The count covers all four frames taken, the error frame and the dropped one included; the
    // last, empty call adds nothing.
    EXPECT_EQ(node.FramesRead(), 4u);
    EXPECT_EQ(node.m_errorFrames, 1u);
}

TEST_F(DriverTest, SendsExtendedFramesAboveTheElevenBitRange)
{
    TestNode node(QStringLiteral("can0"), nullptr);
    // Nine bytes, so that the refused call with length 9 still points at enough data.
    const unsigned char data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(node.CANSendFrame(0x100, 1, data, false)); // no device yet
    ASSERT_TRUE(node.CANOpen());

    EXPECT_TRUE(node.CANSendFrame(0x18EEFF42, 8, data, false));
    EXPECT_TRUE(node.CANSendFrame(0x100, 2, data, true));
    // 0x7FF is the highest standard id, and a length of zero is a valid frame with an empty
    // payload.
    EXPECT_TRUE(node.CANSendFrame(0x7FF, 0, data, false));
    EXPECT_FALSE(node.CANSendFrame(0x18EEFF42, 9, data, false));

    const QList<QCanBusFrame> &sent = node.fake()->written;
    // Neither the call before CANOpen nor the nine-byte one may leave a frame behind, so three
    // remain of five calls.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[0].hasExtendedFrameFormat());
    EXPECT_EQ(sent[0].frameId(), 0x18EEFF42u);
    EXPECT_EQ(sent[0].payload().toHex(), "0102030405060708");
    EXPECT_FALSE(sent[1].hasExtendedFrameFormat());
    EXPECT_EQ(sent[1].payload().toHex(), "0102");
    EXPECT_FALSE(sent[2].hasExtendedFrameFormat());
    EXPECT_TRUE(sent[2].payload().isEmpty());
}

TEST_F(DriverTest, FailedConnectionIsLoggedAndItsDeviceReleasedOnTheNextAttempt)
{
    LogCapture log;
    TestNode node(QStringLiteral("can0"), nullptr);
    node.connects = false;
    EXPECT_FALSE(node.CANOpen());
    EXPECT_TRUE(log.contains("CANBus: Failed to connect to interface."));
    ASSERT_EQ(node.made.size(), 1);
    // The failed device outlives the failed call; it is the next CANOpen that deletes it.
    EXPECT_FALSE(node.made[0].isNull());

    node.connects = true;
    EXPECT_TRUE(node.CANOpen());
    EXPECT_TRUE(node.made[0].isNull()); // not leaked: one device per retry would add up
    EXPECT_EQ(node.m_device, node.made[1].data());
    EXPECT_TRUE(log.contains("CANBus: Connected to CAN interface can0"));
    // The bit rate stays whatever the system gave the interface.
    EXPECT_FALSE(node.m_device->configurationParameter(QCanBusDevice::BitRateKey).isValid());
}

TEST_F(DriverTest, VirtualBusWhosePortIsHeldIsNotJoinedUntilItIsFree)
{
    // An outgoing connection's end can hold a port in the ephemeral range: the bus's hub cannot
    // start there, and nothing answers a connection to it.
    QTcpSocket holder;
    // Port 0 lets the system choose a free port. The socket is bound but never listens, and
    // DontShareAddress keeps others from binding the same port.
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(holder.localPort());
    qputenv("VYR_CAN_PLUGIN", "virtualcan");
    LogCapture log;
    // The plain driver class is used here, since TestNode would replace the virtual bus with a
    // fake device that never touches the port.
    NMEA2000_MRL node(interfaceName, nullptr);
    const unsigned char data[2] = {1, 2};
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(node.CANOpen()) << attempt;
        EXPECT_FALSE(node.CANSendFrame(0x18EEFF42, 2, data, false)) << attempt;
    }
    // Three failed attempts give one log line: a retry that fails like the one before it is not
    // logged again.
    EXPECT_EQ(log.count("CANBus: Failed to connect to interface."), 1);
    EXPECT_FALSE(log.contains("CANBus: Connected"));

    // Closing the socket frees the port, and the same node then opens without being rebuilt.
    holder.close();
    EXPECT_TRUE(node.CANOpen());
    qunsetenv("VYR_CAN_PLUGIN");
    EXPECT_EQ(log.count("CANBus: Connected to CAN interface " + interfaceName), 1);
    EXPECT_EQ(node.m_device->state(), QCanBusDevice::ConnectedState);
    EXPECT_TRUE(node.CANSendFrame(0x18EEFF42, 2, data, false));
}

// The virtual bus's device reads on a thread of its own; the node's thread takes what it read in
// order, woken once for all that came before it looked, and the thread ends with the node.
TEST_F(DriverTest, VirtualBusDeviceReadsOnAThreadOfItsOwn)
{
    qputenv("VYR_CAN_PLUGIN", "virtualcan");
    QObject receiver;
    int wakes = 0;
    // Both pointers are declared outside the block below, so they can be checked after the node in
    // it is destroyed.
    QPointer<QThread> reads;
    QPointer<FakeCanDevice> made;
    {
        TestNode node(QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort()), nullptr);
        node.SetListener(&receiver, [&] { ++wakes; }, {});
        // The result is kept and the variable unset before the assert, because a failing assert
        // returns at once and would leave the plugin choice set for later tests.
        const bool opened = node.CANOpen();
        qunsetenv("VYR_CAN_PLUGIN");
        ASSERT_TRUE(opened);
        FakeCanDevice *device = node.fake();
        made = device;
        reads = device->thread();
        ASSERT_FALSE(reads.isNull());
        EXPECT_NE(reads.data(), QThread::currentThread());
        EXPECT_EQ(reads->objectName(), "CAN reads");
        EXPECT_TRUE(node.DeviceConnected());

        // The push runs on the device's own thread, and the call waits until it is done, so the
        // frames arrive in a known order. A blocking queued call deadlocks if the device lives on
        // the calling thread.
        const auto receive = [device](quint32 id) {
            ASSERT_TRUE(QMetaObject::invokeMethod(
                device, [device, id] { device->push({dataFrame(id, QByteArray("a"))}); }, Qt::BlockingQueuedConnection));
        };
        for (quint32 id : {0x100u, 0x101u, 0x102u})
            receive(id);
        ASSERT_TRUE(waitUntil([&] { return wakes > 0; }));
        // One more round of events gives a surplus wake the chance to arrive before the count is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(wakes, 1);
        EXPECT_TRUE(node.FramesWaiting());

        unsigned long id = 0;
        unsigned char length = 0;
        unsigned char data[8] = {};
        for (unsigned long expected : {0x100ul, 0x101ul, 0x102ul}) {
            ASSERT_TRUE(node.CANGetFrame(id, length, data)) << expected;
            EXPECT_EQ(id, expected);
        }
        EXPECT_FALSE(node.CANGetFrame(id, length, data));
        EXPECT_FALSE(node.FramesWaiting());

        // With the queue drained, the next frame must wake the listener again, taking the count
        // from 1 to 2.
        receive(0x103);
        EXPECT_TRUE(waitUntil([&] { return wakes == 2; }));
        ASSERT_TRUE(node.CANGetFrame(id, length, data));
        EXPECT_EQ(id, 0x103ul);

        const unsigned char sent[2] = {1, 2};
        EXPECT_TRUE(node.CANSendFrame(0x18EEFF42, 2, sent, false));
        // Checked with no wait, so the frame must have reached the device by the time CANSendFrame
        // returns.
        EXPECT_EQ(device->written.size(), 1);
    }
    // No events are processed after the block, so the node's destructor itself must have finished
    // both the device and the thread.
    EXPECT_TRUE(made.isNull());
    EXPECT_TRUE(reads.isNull());
}

TEST_F(DriverTest, MissingPluginFailsTheOpen)
{
    LogCapture log;
    qputenv("VYR_CAN_PLUGIN", "no-such-plugin");
    // TestNode's factory looks up no plugin, so the failure can only be seen with the plain class.
    NMEA2000_MRL node(QStringLiteral("can0"), nullptr);
    EXPECT_FALSE(node.CANOpen());
    qunsetenv("VYR_CAN_PLUGIN");
    EXPECT_EQ(node.m_device, nullptr);
    EXPECT_TRUE(log.contains("CANBus: plugin not found:"));
}

TEST_F(DriverTest, StoredInstanceIsAppliedWithoutWritingItBack)
{
    const struct
    {
        const char *stored;
        int lower;
        // The stored number is one byte: the low three bits are the lower instance, the high five
        // the upper. 77 is 9 * 8 + 5. 300 keeps its low byte, 44, which is 5 * 8 + 4. Text that is
        // no number, or one too big for an int, gives 0 and 0.
        int upper;
    } cases[] = {{"", 0, 0}, {"0", 0, 0}, {"77", 5, 9}, {"300", 4, 5}, {"abc", 0, 0}, {"99999999999", 0, 0}};
    for (const auto &c : cases) {
        storeInstance(QString::fromLatin1(c.stored));
        // The spy starts after storeInstance, so it counts only writes caused by constructing the
        // node.
        QSignalSpy writes(&database(), &Database::update);
        NMEA2000_MRL node(QStringLiteral("can0"), &database());
        EXPECT_EQ(node.GetDeviceInstanceLower(0), c.lower) << c.stored;
        EXPECT_EQ(node.GetDeviceInstanceUpper(0), c.upper) << c.stored;
        EXPECT_EQ(writes.count(), 0) << c.stored;
        EXPECT_EQ(storedInstance(), QString::fromLatin1(c.stored));
    }
}

TEST_F(DriverTest, InstanceChangeIsStoredWithTheFieldsItLeftUnchanged)
{
    storeInstance(QStringLiteral("77"));
    NMEA2000_MRL node(QStringLiteral("can0"), &database());
    // 255 leaves a field as it is: the upper instance stays 9 and the lower becomes 3, so 9 * 8 +
    // 3 = 75 is stored.
    node.SetDeviceInformationInstances(3, 255, 255, 0);
    EXPECT_EQ(storedInstance(), "75");

    storeInstance(QStringLiteral("77"));
    NMEA2000_MRL other(QStringLiteral("can0"), &database());
    // Now the lower instance stays 5 and the upper becomes 2: 2 * 8 + 5 = 21.
    other.SetDeviceInformationInstances(255, 2, 255, 0);
    EXPECT_EQ(storedInstance(), "21");

    // Through the base class, as the stack's group-function handler calls it.
    tNMEA2000 &base = other;
    // 7 and 31 are the largest values of the two fields and fill the byte: 31 * 8 + 7 = 255. The
    // stored 255 is a real value here, not the "unchanged" mark of the arguments.
    base.SetDeviceInformationInstances(7, 31, 255, 0);
    EXPECT_EQ(storedInstance(), "255");
}

namespace {

// The test's clock in milliseconds, at file level because the lambda that returns it captures
// nothing. It moves only when run advances it.
uint32_t g_driverNow = 1000;

// Builds an address claim: the sender's address is the low byte of the id, and the NAME follows as
// eight bytes, lowest first. Address 22 gives id 0x18EEFF16, and NAME 1 gives the bytes 01 00 00
// 00 00 00 00 00.
QCanBusFrame claimOf(int address, quint64 name)
{
    QByteArray payload;
    for (int i = 0; i < 8; ++i)
        payload.append(char((name >> (8 * i)) & 0xFF));
    return dataFrame(0x18EEFF00u | quint32(address), payload);
}

} // namespace

// The address the node holds is on file as soon as its claim goes, with no message after it; the
// null address of a node that cannot claim is no address to start from, and the preferred one it
// starts on is no news.
TEST_F(DriverTest, TheAddressClaimedIsStoredWhenItsClaimGoes)
{
    // Set before the node opens, so its claim timers run on the test's clock and no real time is
    // spent waiting.
    SetN2kMillisSource([] { return g_driverNow; });
    TestNode node(QStringLiteral("can0"), &database());
    node.SetMode(N2km_ListenAndNode, 22);
    node.SetDeviceInformation(12345, 130, 120, 0xFFFF, 4);
    // Moves time in steps of 50 ms and parses after each, so timers expire in turn as they would
    // in a running program; run(500) makes ten passes.
    const auto run = [&](uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 50) {
            g_driverNow += 50;
            node.ParseMessages();
        }
    };
    const auto stored = [&] { return database().ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceSource); };
    ASSERT_TRUE(node.Open());
    run(500);
    ASSERT_TRUE(node.IsRunning());
    EXPECT_EQ(stored(), QString());

    // A lower NAME takes 22: the node claims the next free address.
    node.fake()->push({claimOf(22, 1)});
    node.ParseMessages();
    const int moved = node.GetN2kSource();
    ASSERT_NE(moved, 22);
    EXPECT_EQ(stored(), QString::number(moved));

    // Every address claimed by a NAME that wins: it stands at the null address.
    QList<QCanBusFrame> everyAddress;
    // The NAMEs run from 2 to 253, one for each address, so the claims come from different
    // devices.
    for (int address = 0; address < 252; ++address)
        everyAddress << claimOf(address, quint64(address) + 2);
    node.fake()->push(everyAddress);
    // One ParseMessages call need not empty the queue. The limit of 100 rounds makes a node that
    // stops reading fail the test instead of hanging it.
    for (int i = 0; i < 100 && node.fake()->framesAvailable() > 0; ++i)
        node.ParseMessages();
    ASSERT_FALSE(node.HasAddress());
    // On file: the last address it claimed before it had none.
    bool ok = false;
    // toInt returns 0 for text that is no number, which would pass the comparison, so ok is
    // checked as well.
    EXPECT_LT(stored().toInt(&ok), 252) << stored().toStdString();
    EXPECT_TRUE(ok) << stored().toStdString();

    // Its next try finds the addresses the claimants left.
    run(tNMEA2000::DefaultClaimRetryMs + 2 * tNMEA2000::ClaimWaitMs + 500);
    ASSERT_TRUE(node.HasAddress());
    EXPECT_EQ(stored(), QString::number(node.GetN2kSource()));
    // The clock source is set through a free function and would outlast this node, so it is reset
    // for the tests that follow.
    SetN2kMillisSource(nullptr);
}
