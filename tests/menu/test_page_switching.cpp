// Automatic page switching: the decision on each channel update, the context region's table of
// settled and pending states, the pages it sets, and the whole road from a peer's true wind
// frames to the page on screen.
#include "DataStoreFixture.h"
#include "FakeClock.h"
#include "FreePort.h"
#include "GraphDataStore.h"
#include "N2kMsg.h"
#include "NamedCase.h"
#include "Services.h"
#include "UiHarness.h"
#include "VirtualPeer.h"

#include "CanHandler.h"
#include "EventLoop.h"

#include <QTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Which of the context signals the slot emitted: "P", "0", "1", "2" or "" for none.
class Decisions
{
public:
    explicit Decisions(QMLStateMachine *machine)
    {
        const std::pair<void (QMLStateMachine::*)(), const char *> signals_[] = {
            {&QMLStateMachine::contextCombinatorial_P, "P"},
            {&QMLStateMachine::contextCombinatorial_0, "0"},
            {&QMLStateMachine::contextCombinatorial_1, "1"},
            {&QMLStateMachine::contextCombinatorial_2, "2"}};
        for (const auto &[signal, name] : signals_)
            QObject::connect(machine, signal, machine, [this, name = name] { seen += QString::fromLatin1(name); });
    }
    QString take()
    {
        const QString out = seen;
        seen.clear();
        return out;
    }

private:
    QString seen;
};

class PageSwitching : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui.start();
        ui.store->SetContextSwitchingEnabled(true);
        decisions.emplace(ui.machine.get());
    }

    // A value of the channel as the CAN thread stores it, spaced from the one before as a sensor's
    // are: a page settled on within the interval the switching keeps between changes is set when the
    // interval is over. The slot and the screens run queued.
    void update(int channel, double value)
    {
        store(channel, value);
        if (ui.timer("contextPageTimer")->isActive())
            ui.fire("contextPageTimer");
    }

    // The value alone, as it comes in a flood.
    void store(int channel, double value)
    {
        DataStore *store = ui.store.get();
        QMetaObject::invokeMethod(
            ui.canbus, [=] { store->SetChannelData(channel, value, QString::number(value)); },
            Qt::BlockingQueuedConnection);
        ui.settle();
    }

    // The switching's delay runs out, and the page it settles on follows in its turn.
    void delayOver()
    {
        ui.fire("contextTimer");
        if (ui.timer("contextPageTimer")->isActive())
            ui.fire("contextPageTimer");
    }

    int page() const { return ui.store->GetActivePage(false); }
    QTimer *contextTimer() const { return ui.timer("contextTimer"); }

    FakeClock clock;
    UiHarness ui{false};
    std::optional<Decisions> decisions;
};

struct DecisionCase : NamedCase<DecisionCase>
{
    std::function<void(UiHarness &, FakeClock &)> setup;
    int channel;
    double value;
    const char *expected;
};

class Decision : public PageSwitching, public ::testing::WithParamInterface<DecisionCase>
{
};

TEST_P(Decision, OneUpdateGivesAtMostOneSignal)
{
    const DecisionCase &c = GetParam();
    if (c.setup)
        c.setup(ui, clock);
    decisions->take();
    update(c.channel, c.value);
    EXPECT_EQ(decisions->take(), QString::fromLatin1(c.expected));
}

const auto onPage
    = [](int page) { return [page](UiHarness &ui, FakeClock &) { ui.store->SetActivePage(uchar(page)); }; };
const auto timerAt = [](double seconds) {
    return [seconds](UiHarness &ui, FakeClock &) { ui.store->SetChannelData(117, seconds, QStringLiteral("timer")); };
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Decision,
    ::testing::Values(
        DecisionCase {"Disabled", [](UiHarness &ui, FakeClock &clock) { ui.store->SetContextSwitchingEnabled(false); },
                      89, 30, ""},
        DecisionCase {"AnotherChannel", nullptr, 85, 30, ""}, DecisionCase {"Page4", onPage(4), 89, 30, ""},
        DecisionCase {"Page3WithoutPreStart",
                      [](UiHarness &ui, FakeClock &clock) {
                          ui.store->SetContextSwitchingPreStartEnabled(false);
                          ui.store->SetActivePage(3);
                      },
                      89, 30, ""},
        DecisionCase {"Page3WithPreStart", onPage(3), 89, 30, "0"},
        DecisionCase {"HoldOffAfterPage", [](UiHarness &ui, FakeClock &clock) { ui.press("P"); }, 89, 30, ""},
        DecisionCase {"FirstRange", nullptr, 89, 59.9, "0"}, DecisionCase {"AtTheLowerLimit", nullptr, 89, 60, "1"},
        DecisionCase {"AtTheUpperLimit", nullptr, 89, 135, "2"},
        DecisionCase {"TrueWindAngleBySize", nullptr, 89, -150, "2"},
        DecisionCase {"NotANumber", nullptr, 89, std::numeric_limits<double>::quiet_NaN(), "2"},
        DecisionCase {"OtherChannelSigned",
                      [](UiHarness &ui, FakeClock &clock) { ui.store->SetSwitchingVariableChannel(81); }, 81, -150,
                      "0"},
        DecisionCase {"PreStartWindow", timerAt(240), 89, 30, "P"},
        DecisionCase {"PreStartAtItsEdge", timerAt(300), 89, 30, "P"},
        DecisionCase {"PreStartTooEarly", timerAt(301), 89, 30, "0"},
        DecisionCase {"TimerAtZero", timerAt(0), 89, 30, "0"},
        DecisionCase {"TimerCountingUp", timerAt(-240), 89, 30, "0"},
        DecisionCase {"PreStartOff",
                      [](UiHarness &ui, FakeClock &clock) {
                          ui.store->SetContextSwitchingPreStartEnabled(false);
                          ui.store->SetChannelData(117, 240, QStringLiteral("timer"));
                      },
                      89, 30, "0"},
        DecisionCase {"TimerChannelAged",
                      [](UiHarness &ui, FakeClock &clock) {
                          ui.store->SetChannelData(117, 240, QStringLiteral("timer"));
                          clock.advance(5001);
                      },
                      89, 30, "0"}),
    DecisionCase::testName);

TEST_F(PageSwitching, AgedSwitchingChannelIsSkipped)
{
    DataStore *store = ui.store.get();
    QMetaObject::invokeMethod(
        ui.canbus, [store] { store->SetChannelData(89, 30, QStringLiteral("=030 ")); }, Qt::BlockingQueuedConnection);
    clock.advance(5001);
    ui.settle();
    EXPECT_EQ(decisions->take(), "");
}

// The context region's table: for each source the target of the pre-start signal, of the three
// ranges and of the timer's time-out; null where the trigger is ignored.
struct TableRow
{
    const char *source;
    QList<const char *> path; // context signals from the initial state to the source
    const char *targets[5];
};

const TableRow kTable[] = {
    {"contextNoneState", {}, {"contextPreStartState", "context0State", "context1State", "context2State", nullptr}},
    {"contextPreStartState",
     {"P"},
     {"contextPreStartState", "context0State", "context1State", "context2State", nullptr}},
    {"context0State", {"0"}, {"contextPreStartState", "context0State", "context0to1State", "context2State", nullptr}},
    {"context0to1State",
     {"0", "1"},
     {"contextPreStartState", "context0State", nullptr, "context2State", "context1State"}},
    {"context1to0State",
     {"1", "0"},
     {"contextPreStartState", nullptr, "context1State", "context1to2State", "context0State"}},
    {"context1State",
     {"1"},
     {"contextPreStartState", "context1to0State", "context1State", "context1to2State", nullptr}},
    {"context1to2State",
     {"1", "2"},
     {"contextPreStartState", "context1to0State", "context1State", nullptr, "context2State"}},
    {"context2to1State",
     {"2", "1"},
     {"contextPreStartState", "context0State", nullptr, "context2State", "context1State"}},
    {"context2State", {"2"}, {"contextPreStartState", "context0State", "context2to1State", "context2State", nullptr}},
};

const QMap<QString, int> kDelays{{"context0to1State", 1100}, {"context1to0State", 1200},
                                 {"context1to2State", 1300}, {"context2to1State", 1400}};

void sendTrigger(QMLStateMachine *m, const QString &trigger)
{
    if (trigger == "P")
        emit m->contextCombinatorial_P();
    else if (trigger == "0")
        emit m->contextCombinatorial_0();
    else if (trigger == "1")
        emit m->contextCombinatorial_1();
    else if (trigger == "2")
        emit m->contextCombinatorial_2();
    else {
        QTimer *timer = m->findChild<QTimer *>(QStringLiteral("contextTimer"));
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }
}

TEST_F(PageSwitching, EveryStateAndTriggerOfTheTable)
{
    ui.store->SetContextSwitchingTransition0To1(1100);
    ui.store->SetContextSwitchingTransition1To0(1200);
    ui.store->SetContextSwitchingTransition1To2(1300);
    ui.store->SetContextSwitchingTransition2To1(1400);
    const QStringList triggers{"P", "0", "1", "2", "timeout"};
    int transitions = 0;
    int ignored = 0;
    for (const TableRow &row : kTable) {
        for (int column = 0; column < 5; ++column) {
            SCOPED_TRACE(std::string(row.source) + " on " + triggers[column].toStdString());
            // A fresh machine on the same services, shown the test page so that no page changes.
            QMLStateMachine m(&ui.backend, ui.store.get(), ui.reader.get(), ui.statistics.get(), ui.web.get(),
                              ui.gpio.get(), ui.engine.get(), ui.canbus);
            m.machine.start();
            ui.settle();
            emit ui.engine->toggleTestPage(true);
            for (const char *step : row.path)
                sendTrigger(&m, QString::fromLatin1(step));
            const auto *source = m.machine.findChild<QAbstractState *>(QString::fromLatin1(row.source));
            ASSERT_TRUE(source->active());
            QTimer *timer = m.findChild<QTimer *>(QStringLiteral("contextTimer"));
            // A marker interval: a state entered again sets its own.
            const bool wasRunning = timer->isActive();
            if (wasRunning)
                timer->start(123456);

            sendTrigger(&m, triggers[column]);
            const char *target = row.targets[column];
            if (!target) {
                ++ignored;
                EXPECT_TRUE(source->active());
                EXPECT_EQ(timer->isActive(), wasRunning && triggers[column] != "timeout");
                if (wasRunning && triggers[column] != "timeout")
                    EXPECT_EQ(timer->interval(), 123456);
                continue;
            }
            ++transitions;
            const auto *next = m.machine.findChild<QAbstractState *>(QString::fromLatin1(target));
            EXPECT_TRUE(next->active());
            if (kDelays.contains(target)) {
                EXPECT_TRUE(timer->isActive());
                EXPECT_EQ(timer->interval(), kDelays.value(target));
            } else {
                EXPECT_FALSE(timer->isActive());
            }
        }
    }
    EXPECT_EQ(transitions, 36);
    EXPECT_EQ(ignored, 9);
    EXPECT_EQ(page(), 0);
}

TEST_F(PageSwitching, SettledStatesSetTheirPagePendingOnesWait)
{
    // The region's first signal settles at once.
    update(89, -150);
    EXPECT_EQ(page(), 2);
    update(89, 30);
    EXPECT_EQ(page(), 0);

    // Into the second range: page 1 after the 0-to-1 delay, unless the value returns first.
    update(89, 100);
    EXPECT_TRUE(ui.active("context0to1State"));
    EXPECT_EQ(contextTimer()->interval(), 1000);
    EXPECT_EQ(page(), 0);
    update(89, 30);
    EXPECT_TRUE(ui.active("context0State"));
    EXPECT_FALSE(contextTimer()->isActive());
    update(89, 100);
    delayOver();
    EXPECT_EQ(page(), 1);
    update(89, 30);
    EXPECT_TRUE(ui.active("context1to0State"));
    delayOver();
    EXPECT_EQ(page(), 0);

    // From page 0 straight to the third range: at once, also during a pending switch.
    update(89, 100);
    update(89, 140);
    EXPECT_EQ(page(), 2);
    EXPECT_FALSE(contextTimer()->isActive());
    ui.settle();
    EXPECT_EQ(ui.backend.currentPage, 2);
}

// A peer swings the switching channel across both limits with every value: the page changes at
// once, then at most once an interval, to the page settled on last; a Page key press meanwhile
// drops what was due.
TEST_F(PageSwitching, ASwingingChannelChangesThePageAtMostOnceAnInterval)
{
    QSignalSpy changes(ui.store.get(), &DataStore::PageChange);
    for (int i = 0; i < 50; ++i)
        store(89, i % 2 ? 30 : -150);
    EXPECT_EQ(changes.count(), 1) << "the page followed every value";
    EXPECT_EQ(page(), 2);
    QTimer *pace = ui.timer("contextPageTimer");
    ASSERT_TRUE(pace && pace->isActive());
    ui.fire("contextPageTimer");
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(page(), 0);

    store(89, -150);
    ASSERT_TRUE(pace->isActive());
    ui.press("P");
    ui.fire("contextPageTimer");
    EXPECT_EQ(page(), 1) << "the page settled on before the key press came after it";
}

TEST_F(PageSwitching, PageKeyGivesWayAfterItsHoldOff)
{
    update(89, 30);
    ui.press("P");
    EXPECT_EQ(page(), 1);
    update(89, 30);
    EXPECT_EQ(page(), 1);
    ui.fire("holdOffTimer");
    update(89, 30);
    EXPECT_EQ(page(), 0);
}

TEST_F(PageSwitching, MenuKeepsThePageUntilTheNextUpdateAfterIt)
{
    update(89, 30);
    ui.press("M");
    update(89, 100);
    delayOver();
    EXPECT_TRUE(ui.active("context1State"));
    EXPECT_EQ(page(), 0);
    ui.press("P");
    ASSERT_TRUE(ui.active("dataState"));
    EXPECT_EQ(page(), 0);
    update(89, 100);
    EXPECT_EQ(page(), 1);
}

TEST_F(PageSwitching, TargetPageMissingShowsPageZero)
{
    ASSERT_TRUE(ui.store->DeletePage(5));
    ASSERT_TRUE(ui.store->DeletePage(4));
    ASSERT_TRUE(ui.store->DeletePage(3));
    ASSERT_TRUE(ui.store->DeletePage(2));
    ui.store->SetActivePage(1);
    update(89, 150);
    EXPECT_TRUE(ui.active("context2State"));
    EXPECT_EQ(page(), 0);
}

TEST_F(PageSwitching, NegativeDelaySwitchesAtOnce)
{
    update(89, 30);
    ui.store->SetContextSwitchingTransition0To1(-5);
    update(89, 100);
    ui.settle();
    EXPECT_TRUE(ui.active("context1State"));
    EXPECT_EQ(page(), 1);
}

// 130824 as the sailing processor sends it: one 32-bit value of a channel.
tN2kMsg userData(int channel, uint32_t value)
{
    tN2kMsg msg;
    msg.SetPGN(130824);
    msg.SetPriority(3);
    msg.Source = 10;
    msg.Add2ByteUInt(0x997D);
    msg.AddByte(uchar(channel & 0xFF));
    msg.AddByte(uchar(((channel >> 8) & 0x0F) | 0x40));
    msg.Add4ByteUInt(value);
    return msg;
}

TEST_F(PageSwitching, PreStartPageReadsTheRaceTimerInSeconds)
{
    ASSERT_TRUE(ui.store->IsContextSwitchingPreStartEnabled());
    ASSERT_EQ(ui.store->GetContextSwitchingTimeToDisplayTimer(), 5);
    update(89, 30);
    RecordingCanbus *canbus = ui.canbus;
    for (uint32_t ms : {241000u, 240000u}) {
        const tN2kMsg msg = userData(117, ms);
        QMetaObject::invokeMethod(
            canbus, [canbus, msg] { canbus->GetCanHandler()->HandleMsg(msg); }, Qt::BlockingQueuedConnection);
    }
    ui.settle();
    // Counting down from 241 s to 240 s.
    EXPECT_EQ(ui.store->GetChannelData(117), 240);
    EXPECT_EQ(page(), 0);
    update(89, 30);
    EXPECT_TRUE(ui.active("contextPreStartState"));
    EXPECT_EQ(page(), 3);
}

// The display's services on the virtual bus, a peer sending true wind.
class PageSwitchingOnTheBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousDir = QDir::currentPath();
        QDir::setCurrent(root.workDir());
        bin.addBootEnvironmentTools();
        root.addCanBufferCommands();
    }

    void TearDown() override
    {
        stopServices(services);
        g_pDataStore = nullptr;
        delete services.graphStore;
        delete services.dataStore;
        delete services.database;
        qunsetenv("VYR_CAN_PLUGIN");
        qunsetenv("VYR_CAN_INTERFACE");
        QDir::setCurrent(previousDir);
    }

    QString previousDir;
    TempSysroot root;
    FakeBin bin;
    Backend backend;
    Startup::Context context;
    Services services;
};

TEST_F(PageSwitchingOnTheBus, TrueWindAngleChoosesThePage)
{
    QJsonObject config = UiHarness::builtInConfig();
    QJsonObject switching = config["contextswitching"].toObject();
    switching["enable"] = true;
    switching["transition1to2"] = 500;
    config["contextswitching"] = switching;
    root.writeFile("/opt/VYR/config.json", QJsonDocument(config).toJson());
    root.writeFile("/opt/VYR/config.ini", "[General]\nCurrent%20Page=1\n");

    const QString interfaceName = processBus();
    qputenv("VYR_CAN_PLUGIN", "virtualcan");
    qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
    VirtualPeer peer(interfaceName);
    ASSERT_TRUE(peer.connected());
    context.backend = &backend;
    context.serial = QStringLiteral("KOVYR000042");
    services = createServices(context);
    ASSERT_TRUE(peer.waitForDisplay());

    const auto sections =
        VirtualPeer::loadSections(qEnvironmentVariable("VYR_TEST_SOURCE_DIR") + "/tests/menu/data/peer_frames.txt");
    const auto send = [&](const QString &name) { peer.send(sections.value(name)); };
    QList<int> pages;
    QObject::connect(&backend, &Backend::currentPageEmitted, &backend, [&] { pages << backend.currentPage; });
    // The delays: a pending state each, entered on the way to a page that waits, and one timer.
    QStringList delays;
    for (const char *name : {"context0to1State", "context1to0State", "context1to2State", "context2to1State"}) {
        auto *state = services.stateMachine->machine.findChild<QAbstractState *>(QString::fromLatin1(name));
        ASSERT_TRUE(state) << name;
        QObject::connect(state, &QAbstractState::entered, &backend,
                         [&delays, name] { delays << QString::fromLatin1(name); });
    }
    QAbstractState *pending = services.stateMachine->machine.findChild<QAbstractState *>("context0to1State");
    QTimer *delay = services.stateMachine->findChild<QTimer *>("contextTimer");
    ASSERT_TRUE(delay);
    const auto waitForPage = [&](int expected) {
        return waitUntil([&] { return backend.currentPage == expected; }, 30000);
    };
    send("claim");

    // The region's first signal settles at once: no delay on the way.
    send("twa_30");
    ASSERT_TRUE(waitForPage(0));
    EXPECT_TRUE(delays.isEmpty()) << delays.join(' ').toStdString();

    // Into the second range: page 1 only after the 1000 ms delay.
    send("twa_100");
    ASSERT_TRUE(waitUntil([&] { return pending->active(); }, 30000));
    EXPECT_EQ(backend.currentPage, 0);
    EXPECT_TRUE(delay->isActive());
    EXPECT_EQ(delay->interval(), 1000);
    ASSERT_TRUE(waitForPage(1));

    // Into the third: after the document's 500 ms.
    send("twa_150");
    ASSERT_TRUE(waitUntil([&] { return delays.contains("context1to2State"); }, 30000));
    EXPECT_EQ(delay->interval(), 500);
    ASSERT_TRUE(waitForPage(2));

    // Back to the first range at once.
    const QStringList before = delays;
    send("twa_30");
    ASSERT_TRUE(waitForPage(0));
    EXPECT_EQ(delays, before) << "a delay on the way back to the first range";
    EXPECT_EQ(pages, (QList<int>{0, 1, 2, 0}));
}

} // namespace
