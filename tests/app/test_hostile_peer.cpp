// A hostile peer on the virtual bus plays 1,000 frames a second into the running display: random
// identifiers and lengths, absurd fast-packet and transport sizes, a storm of 250 NAMEs claiming,
// channel-title messages (50 a second: 3,000 a minute) and engine instances above 7. The display
// must survive with its memory within 10 MB of where it started, its event log under 1 MB and its
// own address still claimed.
// Then floods of one kind each, every key random (channel numbers, NAMEs, addresses, values): what
// the display files stays within its bounds, and after an orderly end the last value of each kind
// sent is on file. MOB raised and cleared by turns (the MOB page shown) and engine alarms raised and
// cleared by turns (their status channels shown) cost the GUI thread no more than ordinary data at
// the same rate costs a second display beside it on the same page, leave the display's memory where
// it was, and the display is current again soon after.
// CTest plays a few seconds; the full minute by hand:
//   VYR_HOSTILE_SECONDS=60 build/tests/app/test_hostile_peer
#include "ChildProcess.h"
#include "EventLoop.h"
#include "FreePort.h"
#include "HostileFrames.h"
#include "NamedCase.h"
#include "ProcFile.h"
#include "SerialLocks.h"
#include "TempSysroot.h"

#include <gtest/gtest.h>

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace HostileFrames;

constexpr int cPeer = Storm::cPeer;

qint64 folderBytes(const QString &path)
{
    qint64 total = 0;
    for (const QFileInfo &f : QDir(path).entryInfoList(QDir::Files))
        total += f.size();
    return total;
}

class HostilePeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sys.writeFile(QStringLiteral("/opt/VYR/serial"), "KOVYR000077");
        interface = processBus();
        QString error;
        // This process hosts the bus; the display joins it.
        bus.reset(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interface, &error));
        ASSERT_TRUE(bus) << error.toStdString();
        ASSERT_TRUE(bus->connectDevice());
        QObject::connect(bus.get(), &QCanBusDevice::framesReceived, [this] {
            while (bus->framesAvailable() > 0)
                seen(bus->readFrame());
        });
    }

    void TearDown() override
    {
        if (stopChild(display))
            checkDisplayEnded(display, QString());
        if (bus)
            bus->disconnectDevice();
    }

    void seen(const QCanBusFrame &f)
    {
        const quint32 id = f.frameId();
        // Address claims (PF 0xEE) not sent by the peer.
        if (((id >> 16) & 0xFF) == 0xEE && int(id & 0xFF) != cPeer && f.payload().size() == 8) {
            const QByteArray name = f.payload();
            if (displayName.isEmpty() && !peerNames.contains(name))
                displayName = name;
            if (name == displayName)
                displayAddress = int(id & 0xFF);
        }
        // Product information (a fast packet of PGN 126996) from the display.
        if (((id >> 8) & 0x3FFFF) == 126996 && displayAddress >= 0 && int(id & 0xFF) == displayAddress)
            ++productFrames;
    }

    // Sends the request `request` makes (again every few seconds, made anew each time) until
    // `answered` holds, for at most two minutes.
    bool answers(const std::function<QCanBusFrame()> &request, const std::function<bool()> &answered)
    {
        QDeadlineTimer deadline(120000);
        while (!answered() && !deadline.hasExpired()) {
            send(request());
            waitUntil(answered, 5000);
        }
        return answered();
    }

    void send(const QCanBusFrame &f)
    {
        bus->writeFrame(f);
        ++sent;
    }

    static int floodSeconds(int otherwise)
    {
        const int given = qEnvironmentVariableIntValue("VYR_HOSTILE_SECONDS");
        return given > 0 ? given : otherwise;
    }

    // A request for the display's product information, sent to the address it claimed last: a busy
    // display may still be moving through the addresses a storm took when the request is first sent.
    QCanBusFrame productRequest() const { return frame(canId(6, 59904, cPeer, displayAddress), le(126996, 3)); }

    // Starts the display and waits until its claim is over: it answers a request for its product
    // information, which it does not while it claims.
    void startDisplay()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VYR_SYSROOT"), sys.root());
        env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
        env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interface);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        display.setProcessEnvironment(env);
        display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        display.setStandardOutputFile(QProcess::nullDevice());
        display.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        ASSERT_TRUE(display.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return displayAddress >= 0; }, 60000)) << "the display never claimed an address";
        ASSERT_TRUE(answers([&] { return productRequest(); }, [&] { return productFrames > 0; }))
            << "the display's claim never settled";
    }

    // Ends the display as the board's supervisor does, the bus served meanwhile.
    void endDisplay()
    {
        display.terminate();
        ASSERT_TRUE(waitUntil([&] { return display.state() == QProcess::NotRunning; }, 60000)) << "still running";
        EXPECT_EQ(display.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(display.exitCode(), 0);
    }

    TempSysroot sys;
    QString interface;
    std::unique_ptr<QCanBusDevice> bus;
    QProcess display;
    QByteArray displayName;
    QSet<QByteArray> peerNames;
    int displayAddress = -1;
    int productFrames = 0;
    qint64 sent = 0;
};

TEST_F(HostilePeer, DisplaySurvivesWithItsMemoryLogAndAddress)
{
    const int seconds = floodSeconds(4);
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    // Settled: its memory has stopped growing.
    qint64 startKb = residentKb(display.processId());
    QElapsedTimer sinceSample;
    sinceSample.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (sinceSample.elapsed() < 500)
                return false;
            sinceSample.restart();
            const qint64 previous = startKb;
            startKb = residentKb(display.processId());
            return startKb > 0 && std::abs(startKb - previous) < 256;
        },
        120000))
        << "the display's memory never settled: " << startKb << " kB";

    Storm storm(20240607, displayAddress);
    for (const quint64 name : std::as_const(storm.names))
        peerNames.insert(le(name, 8));
    const QString logs = sys.path(QStringLiteral("/opt/VYR/www/logs/event_logs"));
    QElapsedTimer clock;
    clock.start();
    qint64 due = 0;
    while (clock.elapsed() < seconds * 1000) {
        // 1,000 frames a second, in slices of 10 ms.
        due += 10;
        for (const QCanBusFrame &f : storm.next(10))
            send(f);
        const qint64 wait = due - clock.elapsed();
        QTest::qWait(int(std::max<qint64>(0, wait)));
        ASSERT_EQ(display.state(), QProcess::Running) << "the display ended after " << clock.elapsed() << " ms";
    }
    const double playedSeconds = clock.elapsed() / 1000.0;

    // Still claimed: asked for claims, it answers from an address of its own. The answer comes
    // after every frame of the storm has been worked through, which a busy machine takes a while for.
    displayAddress = -1;
    QElapsedTimer answer;
    answer.start();
    const bool claimed = answers([] { return request(60928, cPeer); },
                                 [&] { return displayAddress >= 0 && displayAddress < 254; });
    const qint64 endKb = residentKb(display.processId());
    const qint64 logBytes = folderBytes(logs) + QFileInfo(sys.path(QStringLiteral("/opt/VYR/critical.log"))).size();

    std::printf("hostile peer: %lld frames in %.1f s (%d titles, %d claims); display memory %lld kB -> %lld kB "
                "(%+lld kB); event log %lld bytes; address %d, %lld ms after the storm\n",
                static_cast<long long>(sent), playedSeconds, storm.titles, storm.claims,
                static_cast<long long>(startKb), static_cast<long long>(endKb), static_cast<long long>(endKb - startKb),
                static_cast<long long>(logBytes), displayAddress, static_cast<long long>(answer.elapsed()));
    EXPECT_EQ(display.state(), QProcess::Running);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory aside for a while: there the bound says nothing.
    EXPECT_LT(endKb - startKb, 10 * 1024);
#endif
    EXPECT_LT(logBytes, 1024 * 1024);
    EXPECT_TRUE(claimed);
}

// What every flood must leave within its bounds: titles and formats only of the channels the
// display holds, the device database small, and the event log a few lines of each kind.
QStringList outOfBounds(const QString &work)
{
    QStringList problems;
    const auto json = [&](const QString &name) {
        QFile file(work + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    const auto heldOnly = [&](const QString &name, const QJsonObject &channels) {
        for (const QString &key : channels.keys()) {
            if (key.toInt() >= Flood::cHeldChannels) {
                problems << QStringLiteral("%1 holds channel %2").arg(name, key);
                return;
            }
        }
    };
    const QJsonObject headings = json(QStringLiteral("headings.json"));
    heldOnly(QStringLiteral("headings.json"), headings.value(QStringLiteral("channels")).toObject());
    heldOnly(QStringLiteral("user_channel_formats.json"), json(QStringLiteral("user_channel_formats.json")));
    const qint64 database = QFileInfo(work + QStringLiteral("/database.json")).size();
    if (database > 200 * 1024)
        problems << QStringLiteral("database.json of %1 bytes").arg(database);
    const qint64 log = folderBytes(work + QStringLiteral("/www/logs/event_logs"))
                       + QFileInfo(work + QStringLiteral("/critical.log")).size();
    if (log > 32 * 1024)
        problems << QStringLiteral("event log of %1 bytes").arg(log);
    return problems;
}

// The page a row's flood changes most: shown on the flooded display and on the one beside it.
enum class Page { Default, Mob, Alarms };

struct FloodCase : NamedCase<FloodCase>
{
    Flood::Kind kind;
    // Played beside a second display played ordinary data at the same rate of frames, both on this
    // page: the flooded display's GUI thread costs no more than the other's, its memory
    // stays where it was and it is current again soon after.
    bool guiAsData = false;
    Page page = Page::Default;
};

// A second display on a bus of its own, played ordinary data beside the flood.
class Beside
{
public:
    ~Beside()
    {
        if (stopChild(display))
            checkDisplayEnded(display, QString());
        if (bus)
            bus->disconnectDevice();
        SerialLocks::removeStale(root.path());
    }

    // Starts it on `document` and waits until it has claimed its address and answers.
    bool start(const QByteArray &document)
    {
        if (!root.isValid())
            return false;
        const auto write = [&](const QString &name, const QByteArray &content) {
            QDir().mkpath(QFileInfo(root.filePath(name)).path());
            QFile file(root.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        if (!write("opt/VYR/serial", "KOVYR000078")
            || (!document.isEmpty() && !write("opt/VYR/config.json", document)))
            return false;
        QDir().mkpath(root.filePath("tmp"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VYR_SYSROOT"), root.path());
        env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
        env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interface);
        env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(freePort()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        display.setProcessEnvironment(env);
        display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        display.setStandardOutputFile(QProcess::nullDevice());
        display.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        // Qt's virtual bus has one hub a process, this one's the flooded display's bus: the display
        // beside hosts its own, which this process then joins.
        if (!display.waitForStarted(10000) || !waitUntil([&] { return listensOn(display.processId(), busPort); }, 60000))
            return false;
        QString error;
        bus.reset(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interface, &error));
        if (!bus || !bus->connectDevice())
            return false;
        QObject::connect(bus.get(), &QCanBusDevice::framesReceived, [this] {
            while (bus->framesAvailable() > 0) {
                const QCanBusFrame f = bus->readFrame();
                if (((f.frameId() >> 16) & 0xFF) == 0xEE && int(f.frameId() & 0xFF) != cPeer)
                    address = int(f.frameId() & 0xFF);
                if (((f.frameId() >> 8) & 0x3FFFF) == 126996 && int(f.frameId() & 0xFF) == address)
                    ++productFrames;
            }
        });
        // Asked for claims until it answers.
        const bool claimed = waitUntil(
            [&] {
                bus->writeFrame(request(60928, cPeer));
                return address >= 0 || display.state() != QProcess::Running;
            },
            60000);
        if (!claimed)
            return false;
        return address >= 0 && answered();
    }

    // It answers a request for its product information, sent after all it was played.
    bool answered()
    {
        const int before = productFrames;
        QDeadlineTimer deadline(120000);
        while (productFrames == before && !deadline.hasExpired()) {
            bus->writeFrame(frame(canId(6, 59904, cPeer, address), le(126996, 3)));
            waitUntil([&] { return productFrames > before; }, 5000);
        }
        return productFrames > before;
    }

    QTemporaryDir root;
    const int busPort = freePort();
    const QString interface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(busPort);
    std::unique_ptr<QCanBusDevice> bus;
    QProcess display;
    int address = -1;
    int productFrames = 0;
};

class FloodOfOneKind : public HostilePeer, public ::testing::WithParamInterface<FloodCase>
{
};

// 1,000 frames a second of one kind for a few seconds (for a row that bounds the GUI thread, with
// ordinary data beside it at the same rate), then SIGTERM.
TEST_P(FloodOfOneKind, StaysWithinItsBoundsAndLeavesTheLastValuesOnFile)
{
    const int seconds = floodSeconds(3);
    const FloodCase &c = GetParam();
    QByteArray document;
    if (c.page == Page::Mob)
        document = mobPageDocument(QStringLiteral(VYR_DEFAULT_DOCUMENT));
    else if (c.page == Page::Alarms)
        document = alarmPageDocument(QStringLiteral(VYR_DEFAULT_DOCUMENT));
    if (c.page != Page::Default) {
        ASSERT_FALSE(document.isEmpty());
        sys.writeFile(QStringLiteral("/opt/VYR/config.json"), document);
    }
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    std::unique_ptr<Beside> beside;
    if (c.guiAsData) {
        beside = std::make_unique<Beside>();
        ASSERT_TRUE(beside->start(document)) << "the display beside never answered: " << processState(beside->display);
    }
    const qint64 pid = display.processId();
    const qint64 besidePid = beside ? beside->display.processId() : 0;
    const qint64 guiBefore = taskCpuMs(pid, pid);
    const qint64 besideBefore = beside ? taskCpuMs(besidePid, besidePid) : 0;
    const qint64 kbBefore = residentKb(pid);
    Flood flood(c.kind, 81, displayAddress);
    Flood data(Flood::Kind::Data, 82, beside ? beside->address : 0);
    QElapsedTimer clock;
    clock.start();
    qint64 due = 0;
    // Frames at the bus's pace, whole messages at a time: what a slice leaves over or takes ahead
    // is paid in the next, so a slice ends on every message of a flood's cycle by turns, as on a bus.
    int floodCredit = 0;
    int dataCredit = 0;
    while (clock.elapsed() < seconds * 1000) {
        due += 10;
        for (floodCredit += 10; floodCredit > 0;) {
            const QList<QCanBusFrame> frames = flood.next();
            for (const QCanBusFrame &f : frames)
                send(f);
            floodCredit -= int(frames.size());
        }
        for (dataCredit += 10; beside && dataCredit > 0;) {
            const QList<QCanBusFrame> frames = data.next();
            for (const QCanBusFrame &f : frames)
                beside->bus->writeFrame(f);
            dataCredit -= int(frames.size());
        }
        QTest::qWait(int(std::max<qint64>(0, due - clock.elapsed())));
        ASSERT_EQ(display.state(), QProcess::Running) << "the display ended after " << clock.elapsed() << " ms";
    }
    // The display takes frames in order: its answer to a request sent last comes once its CAN
    // thread has worked through the flood and handed over all it brought.
    QElapsedTimer current;
    current.start();
    const int answered = productFrames;
    ASSERT_TRUE(answers([&] { return productRequest(); }, [&] { return productFrames > answered; }))
        << "the display never answered after the flood";
    const qint64 currentMs = current.elapsed();
    const qint64 floodGuiMs = taskCpuMs(pid, pid) - guiBefore;
    const qint64 kbAfter = residentKb(pid);
    if (beside) {
        ASSERT_TRUE(beside->answered()) << "the display beside never answered after its data";
        const qint64 dataGuiMs = taskCpuMs(besidePid, besidePid) - besideBefore;
        std::printf("GUI thread: %lld ms of CPU for %d s of the flood, %lld ms beside it for ordinary data; "
                    "memory %+lld kB; current again %lld ms after the flood\n",
                    static_cast<long long>(floodGuiMs), seconds, static_cast<long long>(dataGuiMs),
                    static_cast<long long>(kbAfter - kbBefore), static_cast<long long>(currentMs));
        // No more than the data, give or take a few of the kernel's ticks.
        EXPECT_LE(floodGuiMs, dataGuiMs + 50)
            << "the GUI thread's CPU in the flood against " << dataGuiMs << " ms for ordinary data";
#ifndef __SANITIZE_ADDRESS__
        // What the screens have yet to hear of is held once a kind, however far behind they are.
        EXPECT_LT(kbAfter - kbBefore, 10 * 1024);
#endif
        // Five times the 2 s it must be current within.
        EXPECT_LT(currentMs, 10000);
    }
    ASSERT_NO_FATAL_FAILURE(endDisplay());

    const QString work = sys.path(QStringLiteral("/opt/VYR"));
    const QStringList missing = flood.notOnFile(work);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
    const QStringList problems = outOfBounds(work);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Display, FloodOfOneKind,
    ::testing::Values(FloodCase{"TitlesOverAllChannelNumbers", Flood::Kind::Titles},
                      FloodCase{"FormatsOverAllChannelNumbers", Flood::Kind::Formats},
                      FloodCase{"SourceSelectionsFromRandomNames", Flood::Kind::RandomSelections},
                      FloodCase{"SourceSelectionsFromFixedNames", Flood::Kind::FixedSelections},
                      FloodCase{"ProductInformationOfNewDevices", Flood::Kind::ProductInformation},
                      FloodCase{"RemoteDisplayRepliesFromNewDevices", Flood::Kind::RemoteDisplays},
                      FloodCase{"Settings", Flood::Kind::Settings},
                      FloodCase{"LoggedEvents", Flood::Kind::Events},
                      FloodCase{"ClaimsOfLosingNames", Flood::Kind::Claims},
                      FloodCase{"ClaimsStorm", Flood::Kind::ClaimStorm},
                      FloodCase{"RequestsForClaimsAndProducts", Flood::Kind::Requests},
                      FloodCase{"RequestsForAnyPgnFromNewRequesters", Flood::Kind::RequestPgns},
                      FloodCase{"MobRaisedAndClearedByTurns", Flood::Kind::Mob, true, Page::Mob},
                      FloodCase{"EngineAlarmsRaisedAndClearedByTurns", Flood::Kind::Alarms, true, Page::Alarms}),
    FloodCase::testName);

} // namespace
