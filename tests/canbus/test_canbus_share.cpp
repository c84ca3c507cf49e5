// The CAN service on the virtual bus against floods that bring new NAMEs or change the display's
// instance: what the display sends (its answers, claims, requests and acknowledgements) stays
// within its share of the bus in every second, and every device still on the bus is asked what it
// is and filed in the end. A chase of claims ends with the address the display holds on file, and
// a restart claims it first, address 0 included. A flood of one kind of log record tells how many
// were left out once its minute is over, with nothing after it.

#include "BusPeer.h"
#include "DatabaseKeys.h"
#include "HostileFrames.h"
#include "Logger.h"
#include "NamedCase.h"
#include "ServiceFixture.h"

#include <QRandomGenerator>

#include <algorithm>
#include <functional>

namespace {

using namespace HostileFrames;
using Id = BusPeer::Id;

constexpr int cDisplay = 66;
// The devices of a flood take these addresses, so that all of them can be asked in a few seconds.
constexpr int cFirstAddress = 10;
constexpr int cAddresses = 12;
// Frames a second the peer plays, on the display's clock.
constexpr int cFloodRate = 1000;
constexpr int cFloodMs = 2000;

enum class FloodKind { Claims, ProductInformation, RemoteDisplays, TransportSessions, Requests, InstanceCommands };

struct ShareCase : NamedCase<ShareCase>
{
    FloodKind kind;
};

// The devices on the bus as the peer plays them: who holds each address, and what it answers.
class Devices
{
public:
    explicit Devices(BusPeer &peer) : m_peer(peer) {}

    // A device of a new NAME takes the address; the one before it is gone.
    void take(int address, quint64 name, const QString &model)
    {
        names.insert(address, name);
        models.insert(address, model);
        m_peer.answer(address, 60928, {frame(canId(6, 60928, address), le(name, 8))});
        m_peer.answer(address, 126996, fastPacket(126996, address, productInformation(model), m_sequence++));
    }

    QMap<int, quint64> names;
    QMap<int, QString> models;

private:
    BusPeer &m_peer;
    int m_sequence = 0;
};

class ShareTest : public ServiceFixture
{
protected:
    void TearDown() override
    {
        ServiceFixture::TearDown();
        peer.close();
    }

    void startDisplay()
    {
        interfaceName = processBus();
        ASSERT_TRUE(peer.open(interfaceName));
        qputenv("VYR_CAN_PLUGIN", "virtualcan");
        qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
        bus = makeService(QStringLiteral("XX1XXXX2345"));
        startOnThread(bus);
    }

    template <typename F>
    auto onCanThread(F f)
    {
        decltype(f(bus)) result{};
        Canbus *service = bus;
        QMetaObject::invokeMethod(bus, [&] { result = f(service); }, Qt::BlockingQueuedConnection);
        return result;
    }

    // Waits for the display's claim (asking for it until the bus has both ends) and for it to settle.
    bool handshake(int address = cDisplay)
    {
        int round = 0;
        const bool claimed = waitFor([&] {
            if (round++ % 25 == 0) {
                clock.advance(1000);
                peer.request(60928, 200, 255);
            }
            return !peer.messages(address, 60928, false).isEmpty();
        });
        return claimed && waitFor([&] { return onCanThread([](Canbus *s) { return s->m_node->IsRunning(); }); });
    }

    // Frames the display sent, by second of its clock, counted as the peer takes them in; the
    // heartbeat, its periodic data, aside.
    void countSent()
    {
        for (; m_counted < peer.frames.size(); ++m_counted) {
            const Id id = BusPeer::decodeId(peer.frames[m_counted].frameId());
            if (id.pgn == 126993)
                continue;
            ++perSecond[clock.monotonicMs() / 1000];
            if (id.pgn == 59904 && id.destination != 255)
                ++requestsPerSecond[clock.monotonicMs() / 1000];
        }
    }
    static int largest(const QMap<qint64, int> &seconds)
    {
        int most = 0;
        for (const int n : seconds)
            most = std::max(most, n);
        return most;
    }
    int largestSecond() const { return largest(perSecond); }

    // The devices still on the bus that the database does not hold with their product information.
    QStringList notFiled(const Devices &devices)
    {
        QStringList missing;
        for (auto it = devices.names.cbegin(); it != devices.names.cend(); ++it) {
            const QString section = DBSection::cCanbusDevices + QLatin1Char(':') + QString::number(it.value());
            if (database->ReadSectionAndKey(section, DBKey::cDeviceModel) != devices.models.value(it.key()))
                missing << QStringLiteral("%1 at %2").arg(it.value()).arg(it.key());
        }
        return missing;
    }

    // Ends the display and starts it again on the database file as it was left: the address of
    // its first claim then, -1 when none came.
    int firstClaimAfterRestart(quint64 own)
    {
        database->FlushPendingSaves();
        ServiceFixture::TearDown();
        makeStores(QStringLiteral("XX1XXXX2345"));
        const qsizetype before = peer.frames.size();
        qputenv("VYR_CAN_PLUGIN", "virtualcan");
        qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
        bus = makeService();
        startOnThread(bus);
        int first = -1;
        waitFor([&] {
            for (qsizetype i = before; first < 0 && i < peer.frames.size(); ++i) {
                const Id id = BusPeer::decodeId(peer.frames[i].frameId());
                if (id.pgn == 60928 && BusPeer::nameOf(peer.frames[i].payload()) == own)
                    first = id.source;
            }
            if (first < 0 && clock.monotonicMs() % 1000 == 0)
                peer.request(60928, 200, 255);
            return first >= 0;
        }, 30000);
        return first;
    }

    BusPeer peer;
    QString interfaceName;
    Canbus *bus = nullptr;
    QMap<qint64, int> perSecond;
    // The display's requests to the devices, by second.
    QMap<qint64, int> requestsPerSecond;
    qsizetype m_counted = 0;
};

class ShareOfTheBus : public ShareTest, public ::testing::WithParamInterface<ShareCase>
{
};

// A group-function command to the display setting its lower device instance and system instance.
QByteArray instanceCommand(int lower, int system)
{
    return QByteArray(1, char(1)) + le(60928, 3) + char(0xF8) + char(2) + char(3) + char(lower) + char(8)
           + char(system);
}

TEST_P(ShareOfTheBus, WithinItsShareInEverySecondAndEveryDeviceFiledInTheEnd)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    Devices devices(peer);
    QRandomGenerator rng(89);
    const auto newName = [&] { return losingName(rng); };
    // Requesters come from more addresses: each is new to the display.
    const int addresses = GetParam().kind == FloodKind::Requests ? 3 * cAddresses : cAddresses;
    const auto address = [&] { return cFirstAddress + int(rng.bounded(addresses)); };
    int k = 0;
    int lastLower = -1, lastSystem = -1;
    // The peer's own device, sending the instance commands.
    if (GetParam().kind == FloodKind::InstanceCommands)
        devices.take(30, newName(), QStringLiteral("Commander"));

    const auto next = [&]() -> QList<QCanBusFrame> {
        ++k;
        switch (GetParam().kind) {
        case FloodKind::Claims: {
            const int a = address();
            const quint64 name = newName();
            devices.take(a, name, QStringLiteral("Claimed %1").arg(k));
            return {frame(canId(6, 60928, a), le(name, 8))};
        }
        case FloodKind::ProductInformation: {
            const int a = address();
            const quint64 name = newName();
            const QString model = QStringLiteral("Told %1").arg(k);
            devices.take(a, name, model);
            return QList<QCanBusFrame>{frame(canId(6, 60928, a), le(name, 8))}
                   + fastPacket(126996, a, productInformation(model), k);
        }
        case FloodKind::RemoteDisplays: {
            const int a = address();
            const quint64 name = newName();
            const QString model = QStringLiteral("Display %1").arg(k);
            devices.take(a, name, model);
            return QList<QCanBusFrame>{frame(canId(6, 60928, a), le(name, 8))}
                   + fastPacket(126996, a, productInformation(model), k)
                   + fastPacket(130845, a, remoteDisplayReply(k % 256), k + 1);
        }
        case FloodKind::TransportSessions: {
            // A new device opens a session to the display, which answers it, and one to everyone.
            const int a = address();
            const quint64 name = newName();
            devices.take(a, name, QStringLiteral("Session %1").arg(k));
            const bool toDisplay = k % 2;
            const int to = toDisplay ? cDisplay : 255;
            QList<QCanBusFrame> frames{frame(canId(6, 60928, a), le(name, 8)),
                                       frame(canId(7, 60416, a, to), QByteArray(1, char(toDisplay ? 16 : 32))
                                                                         + le(20, 2) + char(3) + char(0xFF)
                                                                         + le(130900, 3))};
            for (int p = 1; p <= 3; ++p)
                frames << frame(canId(7, 60160, a, to), QByteArray(1, char(p)) + QByteArray(7, char(p)));
            return frames;
        }
        case FloodKind::Requests: {
            // Requesters the display does not know yet, each a device of its own.
            const int a = address();
            if (!devices.names.contains(a))
                devices.take(a, newName(), QStringLiteral("Requester %1").arg(a));
            return {request(k % 2 ? 126996 : 60928, a, k % 3 ? cDisplay : 255)};
        }
        case FloodKind::InstanceCommands:
            lastLower = k % 8;
            lastSystem = k % 16;
            return fastPacket(126208, 30, instanceCommand(lastLower, lastSystem), k);
        }
        return {};
    };
    // Instance commands go to the display: the fast packet's destination is its address.
    const auto addressed = [&](QList<QCanBusFrame> frames) {
        if (GetParam().kind == FloodKind::InstanceCommands) {
            for (QCanBusFrame &f : frames)
                f.setFrameId((f.frameId() & ~0xFF00u) | (quint32(cDisplay) << 8));
        }
        return frames;
    };

    m_counted = peer.frames.size();
    const qint64 start = clock.monotonicMs();
    while (clock.monotonicMs() - start < cFloodMs) {
        for (int budget = cFloodRate / 100; budget > 0;) {
            const QList<QCanBusFrame> frames = addressed(next());
            peer.send(frames);
            budget -= int(frames.size());
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
        countSent();
        clock.advance(10);
    }
    // Every device still on the bus is asked and filed, at a few requests a second.
    QStringList missing;
    EXPECT_TRUE(waitFor([&] {
        countSent();
        return (missing = notFiled(devices)).isEmpty();
    }, 120000)) << missing.join(", ").toStdString();
    if (GetParam().kind == FloodKind::InstanceCommands) {
        // The last command's instances are the display's once it has worked through the flood,
        // claimed and on file.
        const auto displayName = [&] {
            return onCanThread([](Canbus *s) { return quint64(s->m_node->GetDeviceName()); });
        };
        quint64 name = 0;
        EXPECT_TRUE(waitFor([&] {
            countSent();
            name = displayName();
            return ((name >> 32) & 7) == quint64(lastLower) && ((name >> 56) & 15) == quint64(lastSystem);
        })) << "lower instance " << ((name >> 32) & 7) << ", system instance " << ((name >> 56) & 15);
        EXPECT_TRUE(waitFor([&] {
            countSent();
            const QList<QByteArray> claims = peer.messages(cDisplay, 60928, false);
            return !claims.isEmpty() && BusPeer::nameOf(claims.last()) == name;
        })) << "the last NAME was never claimed";
        EXPECT_TRUE(waitFor([&] {
            return database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceInstance)
                   == QString::number(lastLower);
        }));
    }
    countSent();
    // Frames are counted by the second the peer takes them in, which may be a few rounds of the
    // clock after the display sent them: a second may count what its neighbour sent in its last
    // tenth.
    EXPECT_LE(largestSecond(), int(tNMEA2000::SendShareFrames + tNMEA2000::SendFramesPerSecond / 10))
        << "frames in the display's busiest second";
    EXPECT_GT(largestSecond(), 0);
    EXPECT_LE(largest(requestsPerSecond), int(tN2kDeviceList::RequestsPerSecond + tN2kDeviceList::RequestBurst + 1))
        << "requests to the devices in the display's busiest second";
    RecordProperty("busiestSecond", largestSecond());
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ShareOfTheBus,
    ::testing::Values(ShareCase{"ClaimsOfNewNames", FloodKind::Claims},
                      ShareCase{"ProductInformationOfNewDevices", FloodKind::ProductInformation},
                      ShareCase{"RemoteDisplaysFromNewDevices", FloodKind::RemoteDisplays},
                      ShareCase{"TransportSessionsFromNewDevices", FloodKind::TransportSessions},
                      ShareCase{"RequestsFromNewRequesters", FloodKind::Requests},
                      ShareCase{"InstanceCommands", FloodKind::InstanceCommands}),
    ShareCase::testName);

// Lower NAMEs take the display's address, then every address there is; after the chase it claims
// an address again, which is on file at once, and a restart claims that address first.
TEST_F(ShareTest, AfterAClaimsChaseARestartClaimsTheAddressLastHeld)
{
    startDisplay();
    ASSERT_TRUE(handshake());
    onCanThread([](Canbus *s) {
        s->m_node->SetClaimRetryInterval(1000);
        return true;
    });
    const quint64 own = BusPeer::nameOf(peer.messages(cDisplay, 60928, false).first());
    const auto stored = [&] { return database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceSource); };
    // A lower NAME takes 66: the display moves on, and has its new address on file.
    peer.sendSingle(60928, cDisplay, 255, le(1, 8));
    int held = -1;
    ASSERT_TRUE(waitFor([&] {
        held = onCanThread([](Canbus *s) { return s->m_node->HasAddress() ? int(s->m_node->GetN2kSource()) : -1; });
        return held >= 0 && held != cDisplay;
    }));
    ASSERT_TRUE(waitFor([&] { return stored() == QString::number(held); })) << stored().toStdString();
    // Lower NAMEs at every address: no address is left to it. They leave without a word.
    QList<QCanBusFrame> chase;
    for (int a = 0; a < 252; ++a)
        chase << frame(canId(6, 60928, a), le(quint64(2 + a), 8));
    peer.send(chase);
    ASSERT_TRUE(waitFor([&] {
        return onCanThread([](Canbus *s) { return !s->m_node->HasAddress(); });
    }, 30000)) << "the chase never took its address";
    // It asks for claims again, nobody answers, and it claims an address: that one is on file at
    // once, with no message after it.
    ASSERT_TRUE(waitFor([&] {
        held = onCanThread([](Canbus *s) { return s->m_node->HasAddress() ? int(s->m_node->GetN2kSource()) : -1; });
        return held >= 0;
    }, 30000));
    EXPECT_TRUE(waitFor([&] { return stored() == QString::number(held); })) << stored().toStdString();
    EXPECT_EQ(firstClaimAfterRestart(own), held);
}

// A chase that ends at address 0 files "0", and a restart claims 0 first: a stored 0 is an
// address, not "nothing stored".
TEST_F(ShareTest, AfterAChaseToAddressZeroARestartClaimsZero)
{
    makeStores();
    database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceSource, QStringLiteral("251"));
    startDisplay();
    ASSERT_TRUE(handshake(251));
    const quint64 own = BusPeer::nameOf(peer.messages(251, 60928, false).first());
    // A lower NAME takes 251, the last address there is: the display's search goes on from 0.
    peer.sendSingle(60928, 251, 255, le(1, 8));
    const auto stored = [&] { return database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceSource); };
    ASSERT_TRUE(waitFor([&] {
        return onCanThread([](Canbus *s) { return s->m_node->IsRunning() && s->m_node->GetN2kSource() == 0; });
    })) << "the display moved to " << onCanThread([](Canbus *s) { return int(s->m_node->GetN2kSource()); });
    ASSERT_TRUE(waitFor([&] { return stored() == QStringLiteral("0"); })) << stored().toStdString();
    EXPECT_EQ(firstClaimAfterRestart(own), 0);
}

// The display logs each MOB test heard; a flood of them from new emitters writes ten records and,
// once their minute is over and nothing else comes, one line telling how many were left out.
TEST_F(ShareTest, AFloodOfOneKindOfRecordIsToldOnceItsMinuteIsOverWithNothingAfterIt)
{
    Logger::resetForTests();
    // A minute of five seconds: the clock that the test drives carries it by.
    Logger::setKindBudget(10, 5000);
    const QtMessageHandler previous = qInstallMessageHandler(VYRInternalLog);
    startDisplay();
    ASSERT_TRUE(handshake());
    for (int k = 0; k < 50; ++k)
        peer.send(fastPacket(127233, 35, mobNotification(quint32(1000 + k), 2, quint32(200000000 + k)), k));
    const QString log = QStringLiteral("/opt/VYR/www/logs/event_logs/temp.log");
    const auto records = [&] { return QString::fromUtf8(root.readFile(log)).count("Received MOB Test from ID"); };
    ASSERT_TRUE(waitFor([&] { return records() >= 10; }, 10000));
    // Nothing more comes: the minute passes on the clock alone.
    const bool told = waitFor([&] {
        return QString::fromUtf8(root.readFile(log))
            .contains(QStringLiteral("Repeated 40 more times within a minute: Received MOB Test from ID"));
    }, 20000);
    qInstallMessageHandler(previous);
    Logger::resetForTests();
    EXPECT_TRUE(told) << root.readFile(log).toStdString();
}

} // namespace
