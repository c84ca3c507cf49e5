// The UI state machine: its tree, the keys in each view, alarms, warnings, MOB, menus and the test
// page, and the connections its constructor makes, through the UI harness.
#include "DataStoreFixture.h"
#include "EventLoop.h"
#include "MenuDefines.h"
#include "NamedCase.h"
#include "UiHarness.h"

#include <QAbstractTransition>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace {

// Emits a signal of the CAN service on its own thread, as the network would.
template <typename Emit>
void fromCanThread(RecordingCanbus *canbus, Emit emitIt)
{
    // Blocks the test until the lambda has run on the service's thread, so that thread must be
    // another one and running its event loop; called on its own thread this would deadlock. Only
    // the emission is done on return: slots on the test's thread are still queued, which is why
    // callers go on with ui.settle().
    QMetaObject::invokeMethod(canbus, [canbus, emitIt] { emitIt(canbus); }, Qt::BlockingQueuedConnection);
}

// Each test calls start() or startWith() itself, so that config files, backend flags and a
// replaced menu are in place before the services come up.
class StateMachineTest : public ::testing::Test
{
protected:
    // MenuInterface::mainMenu is static and outlives the fixture, while the replacement's page
    // points into testRows and its callbacks hold this. It has to be put back before the members
    // go, or the next test would open a menu over dead rows.
    void TearDown() override
    {
        if (savedMainMenu)
            MenuInterface::mainMenu = *savedMainMenu;
    }

    // Starts the services on the built-in document with the edit applied.
    void startWith(const std::function<void(QJsonObject &)> &edit)
    {
        // The edit gets this test's own copy of the document. The file has to be written before
        // ui.start(), which brings up the services on it.
        QJsonObject config = UiHarness::builtInConfig();
        edit(config);
        ui.sysroot.writeFile(QStringLiteral("/opt/VYR/config.json"), QJsonDocument(config).toJson());
        ui.start();
    }

    // Every value `state` takes, in order.
    void recordStates()
    {
        // The slot runs inside the emission, so states that pass within one call are recorded too,
        // without the event loop. Recording starts at the call; earlier states are not in the
        // list.
        QObject::connect(&ui.backend, &Backend::stateChange, &ui.backend, [this] { states << ui.state(); });
    }

    // The main menu replaced, for this test, by a list with one page of a dropdown and a numeric row.
    void useTestMenu(const std::function<void(MenuPageItemOption &)> &editFirstOption = {})
    {
        // Kept for TearDown. Call this at most once a test: a second call would save the test's
        // own list here and lose the real menu. The tests call it before ui.start().
        savedMainMenu = MenuInterface::mainMenu;
        auto dropdown = QSharedPointer<MenuPageItemDropdown>::create();
        dropdown->title = QStringLiteral("Choice");
        // The current value stays the first option whatever was saved, so after opening, one Down
        // highlights B.
        dropdown->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };
        for (const char *label : {"A", "B", "C"}) {
            const QString name = QString::fromLatin1(label);
            dropdown->options.append(
                MenuPageItemOption(name, [this, name](DataStore *, MenuHandler *) { calls << "save " + name; }));
        }
        // The default argument is an empty std::function, and calling one throws
        // std::bad_function_call.
        if (editFirstOption)
            editFirstOption(dropdown->options.first());
        auto number = QSharedPointer<MenuPageItemNumeric>::create();
        number->title = QStringLiteral("Number");
        number->tens = 2;
        // Getter and setter share numberValue, so a saved edit is what the row shows next, and
        // calls keeps each value that was set.
        number->valueGetter = [this](DataStore *, MenuHandler *, Backend *) { return numberValue; };
        number->valueSetter = [this](DataStore *, MenuHandler *, int value) {
            calls << QStringLiteral("set %1").arg(value);
            numberValue = value;
        };
        testRows = {dropdown, number};
        auto page = QSharedPointer<MenuPage>::create();
        page->title = QStringLiteral("Settings");
        page->pageType = MenuPageType::Edit;
        // A raw pointer: the rows belong to the fixture, not to the page, and must live as long as
        // the page can be shown.
        page->pageItems = &testRows;
        auto list = QSharedPointer<MenuList>::create();
        list->title = QStringLiteral("Test Menu");
        list->menuItems = {page};
        MenuInterface::mainMenu = list;
    }

    UiHarness ui{false};
    QList<Backend::State> states;
    // What the test menu's callbacks did, in order: "save <option>" from the dropdown and "set
    // <value>" from the numeric row.
    QStringList calls;
    int numberValue = 12;
    MenuPageItems testRows;
    // Empty as long as the test has not replaced the menu, which tells TearDown that there is
    // nothing to put back.
    std::optional<QSharedPointer<MenuList>> savedMainMenu;
};

TEST_F(StateMachineTest, TreeTransitionsAndTimersAsBuilt)
{
    ui.start();
    const QStateMachine &machine = ui.machine->machine;
    // findChildren searches the whole tree, so nested states count as well. A state added or
    // removed anywhere in the machine changes this number.
    EXPECT_EQ(machine.findChildren<QAbstractState *>().size(), 62);

    const auto *context = machine.findChild<QState *>(QStringLiteral("contextRegion"));
    ASSERT_TRUE(context);
    int inContext = 0;
    int boolTransitions = 0;
    const auto transitions = machine.findChildren<QAbstractTransition *>();
    for (const QAbstractTransition *transition : transitions) {
        // Counts the transitions that leave a direct child of the context region. They are counted
        // apart from the rest, so a failure tells which part of the machine changed: 105 outside
        // and 36 inside, 141 together.
        inContext += transition->sourceState()->parentState() == context ? 1 : 0;
        if (dynamic_cast<const BoolTransition *>(transition)) {
            ++boolTransitions;
            // BoolTransition brings no meta-object of its own and reports that of
            // QSignalTransition. Qt's own casts cannot tell the two apart, hence the dynamic_cast
            // above.
            EXPECT_EQ(transition->metaObject(), &QSignalTransition::staticMetaObject);
        }
    }
    // With the engine closing a numeric row that a rebuild removed, and the selection and the
    // cell menu ending when their cell leaves the page.
    EXPECT_EQ(transitions.size() - inContext, 105);
    EXPECT_EQ(inContext, 36);
    EXPECT_EQ(boolTransitions, 4 + 2 /* the web server's test request */);

    // Regions in their order, the colour page before the edit page.
    QStringList regions;
    // children() keeps the order in which the objects were added, and Qt enters sibling regions in
    // that order. A state's transitions are its children too, so the cast picks out the states.
    for (QObject *child : machine.findChild<QState *>(QStringLiteral("rootState"))->children())
        if (qobject_cast<QState *>(child))
            regions << child->objectName();
    EXPECT_EQ(regions, (QStringList{"alarmRegion", "warningRegion", "mobRegion", "sounderRegion", "displayRegion",
                                    "contextRegion"}));
    const auto *editMenu = machine.findChild<QState *>(QStringLiteral("editMenuState"));
    // Being first among the children and being the initial state are separate things: colourState
    // comes first in the order, yet entering editMenuState leads to editState.
    EXPECT_EQ(editMenu->children().first()->objectName(), "colourState");
    EXPECT_EQ(editMenu->initialState()->objectName(), "editState");

    struct TimerCase
    {
        const char *name;
        int interval;
        bool singleShot;
    };
    // Timers are looked up by object name, so a renamed one fails at the ASSERT. The trace gives
    // the name of the case that failed.
    for (const TimerCase &c : {TimerCase{"cellSelectTimer", 5000, true}, TimerCase{"menuTimeoutTimer", 60000, true},
                               TimerCase{"mobTimer", 5000, true}, TimerCase{"contextTimer", 0, true},
                               TimerCase{"warningTimer", 5000, true}, TimerCase{"testPageTimer", 100, false},
                               TimerCase{"holdOffTimer", 5000, true}}) {
        SCOPED_TRACE(c.name);
        QTimer *timer = ui.timer(c.name);
        ASSERT_TRUE(timer);
        EXPECT_EQ(timer->interval(), c.interval);
        EXPECT_EQ(timer->isSingleShot(), c.singleShot);
        // The comparison with a QByteArray compares the text, not the two pointers. The hold-off
        // timer is the one that has no parent; the others are children of the machine.
        EXPECT_EQ(timer->parent(), c.name == QByteArray("holdOffTimer") ? nullptr : ui.machine.get());
        EXPECT_FALSE(timer->isActive());
    }
}

TEST_F(StateMachineTest, StartsInTheDataView)
{
    // The settings file writes a space in a key as %20. The lock set here must show in
    // backend.keylock after the start.
    ui.sysroot.writeFile(QStringLiteral("/opt/VYR/config.ini"), "[General]\nKeypad%20Lock=true\n");
    // The flags and the state start out wrong on purpose. With their defaults, the checks below
    // would pass even if the start reset nothing.
    for (const char *flag : {"MOB", "alarm", "warning"})
        ui.backend.setProperty(flag, true);
    ui.backend.setProperty("state", "MENU");
    ui.start();
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_EQ(ui.cellIndex(), -1);
    EXPECT_FALSE(ui.backend.MOB);
    EXPECT_FALSE(ui.backend.alarm);
    EXPECT_FALSE(ui.backend.warning);
    EXPECT_TRUE(ui.backend.keylock);
    // The whole list is compared, so a second call to the GPIO during the start fails as well.
    EXPECT_EQ(ui.gpio->calls, QStringList{"setLow"});
    for (const char *state : {"alarmOffState", "warningNoneState", "mobOffState", "sounderIdleState", "dataIdleState",
                              "contextNoneState"})
        EXPECT_TRUE(ui.active(state)) << state;
}

// One walk through the cells of a page: the keys are pressed one by one and the index is noted
// after each, so keys and cells have the same length.
struct SelectionCase : NamedCase<SelectionCase>
{
    // The page shown at the start, or -1 for the MOB page, which the test gives no cells.
    int page;
    const char *keys;
    QList<int> cells; // cellIndex after each key
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one StateMachineTest already has.
class CellSelection : public StateMachineTest, public ::testing::WithParamInterface<SelectionCase>
{
};

TEST_P(CellSelection, CountsInTheCellsOfThePageOnScreen)
{
    const SelectionCase &c = GetParam();
    // The MOB case, with page -1, starts on page 0 and gets its page from the trigger further
    // down.
    ui.sysroot.writeFile(QStringLiteral("/opt/VYR/config.ini"),
                         QByteArray("[General]\nCurrent%20Page=") + QByteArray::number(qMax(0, c.page)) + '\n');
    startWith([&](QJsonObject &config) {
        // The MOB page without cells.
        QJsonObject mob = config["mobpage"].toObject();
        mob["numberoffields"] = 0;
        mob["fielddefinitions"] = QJsonArray();
        config["mobpage"] = mob;
        // Without this the trigger would raise MOB but leave the ordinary page on screen. The
        // other cases raise no MOB, so the setting does not touch them.
        config["showmob"] = true;
    });
    if (c.page < 0)
        emit ui.engine->TriggerMOB();
    ui.settle();
    QList<int> seen;
    for (const char *key = c.keys; *key; ++key) {
        // press() takes a string of keys. Handing it one key at a time lets the index be read
        // between two presses.
        const char one[2] = {*key, 0};
        ui.press(one);
        seen << ui.cellIndex();
    }
    EXPECT_EQ(seen, c.cells);
    // Holds after the last key of each case, also for the page without cells: an index of -1 there
    // does not end the selection.
    EXPECT_TRUE(ui.active("selectState"));
    EXPECT_EQ(ui.state(), Backend::SELECT);
    EXPECT_TRUE(ui.timer("cellSelectTimer")->isActive());
}

// The first Up picks cell 0, the first Down the middle one by whole division: 5 / 2 = 2, 3 / 2 =
// 1, 1 / 2 = 0. Later keys step and wrap, so on three cells Up gives 0, 2, 1, 0. With no cells the
// first key gives 0 either way, and a second Up gives -1.
INSTANTIATE_TEST_SUITE_P(
    Keys, CellSelection,
    ::testing::Values(SelectionCase{"UpFirstCellThenDownWraps", 1, "UDDDDD", {0, 1, 2, 3, 4, 0}},
                      SelectionCase{"DownMiddleOfFive", 1, "D", {2}},
                      SelectionCase{"DownMiddleOfThree", 2, "D", {1}},
                      SelectionCase{"UpInsideStepsBackAndWraps", 2, "UUUU", {0, 2, 1, 0}},
                      SelectionCase{"OneCell", 0, "UDUD", {0, 0, 0, 0}},
                      SelectionCase{"NoCellsUp", -1, "UU", {0, -1}},
                      SelectionCase{"NoCellsDown", -1, "DD", {0, 0}}),
    SelectionCase::testName);

TEST_F(StateMachineTest, SelectionEndsByIdlePageMobOrOpensTheCellMenu)
{
    ui.sysroot.writeFile(QStringLiteral("/opt/VYR/config.ini"), "[General]\nCurrent%20Page=1\n");
    ui.start();
    ui.press("D");
    ASSERT_EQ(ui.cellIndex(), 2);
    // Stands for the 5 s without a key, so the test need not wait for them.
    ui.fire("cellSelectTimer");
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_EQ(ui.cellIndex(), -1);

    // Two keys, Up and then Page: the first starts a selection, the second ends it.
    ui.press("UP");
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_EQ(ui.cellIndex(), -1);
    EXPECT_EQ(ui.store->GetActivePage(false), 1) << "Page in the selection only leaves it";
    EXPECT_FALSE(ui.timer("cellSelectTimer")->isActive());

    ui.press("U");
    fromCanThread(ui.canbus, [](Canbus *c) { emit c->TriggerMOB(); });
    ui.settle();
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_TRUE(ui.backend.MOB);

    emit ui.engine->ClearMOB();
    // Up selects cell 0, Down steps to cell 1 and Menu opens the menu for that cell. The index
    // stays at 1 while the menu is open, and the idle timer is off so that it cannot end the
    // selection underneath.
    ui.press("UDM");
    EXPECT_EQ(ui.listTitle, "Edit Cell");
    EXPECT_EQ(ui.state(), Backend::MENU);
    EXPECT_EQ(ui.cellIndex(), 1);
    EXPECT_FALSE(ui.timer("cellSelectTimer")->isActive());
}

TEST_F(StateMachineTest, PageInTheDataView)
{
    ui.start();
    // The screensaver only wakes; switching still pauses.
    ui.store->toggleSplash(true);
    // This press is used up by the waking: the page stays 0, but the hold-off starts as it does
    // for a real page change.
    ui.press("P");
    EXPECT_FALSE(ui.store->IsScreensaverActive());
    EXPECT_EQ(ui.store->GetActivePage(false), 0);
    EXPECT_TRUE(ui.timer("holdOffTimer")->isActive());

    // Stopped by hand, so that finding it active after the next press proves that this press
    // started it again.
    ui.timer("holdOffTimer")->stop();
    ui.press("P");
    EXPECT_EQ(ui.store->GetActivePage(false), 1);
    EXPECT_TRUE(ui.timer("holdOffTimer")->isActive());
    EXPECT_TRUE(ui.active("dataPageState"));
    // The store has the new page at once; backend.currentPage is looked at only after the event
    // loop has run.
    ui.settle();
    EXPECT_EQ(ui.backend.currentPage, 1);
}

TEST_F(StateMachineTest, PageCyclesThroughTheMobPageAndItComesBack)
{
    startWith([](QJsonObject &config) { config["showmob"] = true; });
    emit ui.engine->TriggerMOB();
    ui.settle();
    ASSERT_TRUE(ui.backend.MOB);

    // MOB page, 0, 1, ..., 5, MOB page.
    QList<int> pages;
    // The MOB page lies over page 0 without changing the active page, so the first press uncovers
    // 0 and does not step to 1. Six presses then show the six pages 0 to 5.
    for (int press = 0; press < 6; ++press) {
        ui.press("P");
        EXPECT_FALSE(ui.backend.MOB);
        EXPECT_TRUE(ui.timer("mobTimer")->isActive());
        pages << ui.store->GetActivePage(false);
    }
    EXPECT_EQ(pages, (QList<int>{0, 1, 2, 3, 4, 5}));
    // The seventh press wraps: the active page goes back to 0 and the MOB page covers it again.
    ui.press("P");
    EXPECT_TRUE(ui.backend.MOB);
    EXPECT_EQ(ui.store->GetActivePage(false), 0);

    // 5 s after a press left it, the MOB page returns.
    ui.press("PP");
    // Two presses from the MOB page: the first uncovers page 0, the second steps to page 1.
    EXPECT_EQ(ui.store->GetActivePage(false), 1);
    ui.fire("mobTimer");
    EXPECT_TRUE(ui.backend.MOB);

    // Cleared: the return is off.
    ui.press("P");
    emit ui.engine->ClearMOB();
    ui.settle();
    EXPECT_FALSE(ui.backend.MOB);
    EXPECT_FALSE(ui.timer("mobTimer")->isActive());
}

TEST_F(StateMachineTest, TheMobPageReturnWaitsForTheDataView)
{
    startWith([](QJsonObject &config) { config["showmob"] = true; });
    emit ui.engine->TriggerMOB();
    ui.settle();
    // One way of being outside the data view when the 5 s run out, and the keys that lead back in.
    // The return has to wait in each of them and is dropped if MOB was cleared meanwhile.
    struct Case
    {
        const char *name;
        const char *away;   // keys from page 0 out of the data view
        bool cleared;       // MOB cleared before the data view returns
        const char *back;   // keys back to the data view
        bool mobAfter;
    };
    const Case cases[] = {
        {"selecting a cell", "U", false, "P", true},
        {"in a menu", "M", false, "X", true},
        {"in a cell's menu", "UM", false, "P", true},
        {"cleared meanwhile", "U", true, "P", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emit ui.engine->TriggerMOB();
        ui.settle();
        ASSERT_TRUE(ui.backend.MOB);
        ui.press("P");
        ASSERT_FALSE(ui.backend.MOB);
        ui.press(c.away);
        ASSERT_FALSE(ui.active("dataState"));
        // Noted before the timer fires and compared afterwards: a page swapped underneath must not
        // move or end the selection.
        const int cell = ui.cellIndex();
        ui.fire("mobTimer");
        // The page on screen stays the one the cell and the menu were chosen on.
        EXPECT_FALSE(ui.backend.MOB);
        EXPECT_EQ(ui.cellIndex(), cell);
        if (c.cleared) {
            emit ui.engine->ClearMOB();
            ui.settle();
        }
        // Entering the data view is what carries out the waiting return, so the MOB page shows
        // right after this press and needs no second timeout.
        ui.press(c.back);
        EXPECT_TRUE(ui.active("dataState"));
        EXPECT_EQ(ui.backend.MOB, c.mobAfter);
    }
}

// A peer raising and clearing MOB by turns: a swap of the MOB page builds the page anew, so the
// network swaps it at most once a pace, to its last word; a word after a quiet pace shows at once.
TEST_F(StateMachineTest, TheNetworkSwapsTheMobPageAtMostOnceAPace)
{
    startWith([](QJsonObject &config) { config["showmob"] = true; });
    // A page other than 0, so that the check after the clear can tell the user's page from the
    // default one.
    ui.store->SetActivePage(2);
    ui.settle();
    // Made after the start has settled, so the count begins at zero and covers only the swaps of
    // this test.
    QSignalSpy swaps(&ui.backend, &Backend::mobEmitted);
    // One word from a peer, emitted on the CAN thread. The settle lets it reach the machine before
    // the next one, so the words are not merged merely by waiting in the queue together.
    const auto network = [&](bool raised) {
        fromCanThread(ui.canbus, [raised](Canbus *c) {
            if (raised)
                emit c->TriggerMOB();
            else
                emit c->ClearMOB();
        });
        ui.settle();
    };

    network(true);
    EXPECT_TRUE(ui.backend.MOB) << "a MOB raised on a quiet network is shown at once";
    // Nine words by turns, beginning and ending with a clear: turns 0, 2, 4, 6 and 8 clear, the
    // odd ones raise. Only the swap of the first raise is counted until the pace is up.
    for (int turn = 0; turn < 9; ++turn)
        network(turn % 2 == 1);
    EXPECT_TRUE(ui.backend.MOB);
    EXPECT_EQ(swaps.count(), 1);
    ui.fire("mobPaceTimer");
    EXPECT_FALSE(ui.backend.MOB) << "the last word, a clear, is followed when the pace is up";
    EXPECT_EQ(swaps.count(), 2);
    EXPECT_EQ(ui.store->GetActivePage(false), 2);
    EXPECT_EQ(ui.backend.currentPage, 2) << "the clear shows the page the user had";

    // Raised and cleared within a pace: the page stands, and nothing is left to follow.
    network(true);
    // The swap just made began a new pace, so both words wait. The last one asks for what is
    // already on screen, hence no swap, and the timer is not started again.
    network(false);
    ui.fire("mobPaceTimer");
    EXPECT_FALSE(ui.backend.MOB);
    EXPECT_EQ(swaps.count(), 2);
    EXPECT_FALSE(ui.timer("mobPaceTimer")->isActive());
    network(true);
    EXPECT_TRUE(ui.backend.MOB) << "after a quiet pace";
    EXPECT_EQ(swaps.count(), 3);

    // The user's own word comes after the network's that waits.
    network(false);
    // The clear above is still waiting for the pace. The user's trigger must replace it, or the
    // timer would take down the MOB the user has just raised.
    emit ui.engine->TriggerMOB();
    ui.settle();
    ui.fire("mobPaceTimer");
    EXPECT_TRUE(ui.backend.MOB);
}

TEST_F(StateMachineTest, PageOnlyStepsWithTheMobPageDisabled)
{
    ui.start();
    emit ui.engine->TriggerMOB();
    // With no MOB page to uncover, the presses step straight from page 0 to 1 and 2. MOB stays
    // raised, and as no page was left, no return is timed.
    ui.press("PP");
    EXPECT_EQ(ui.store->GetActivePage(false), 2);
    EXPECT_TRUE(ui.backend.MOB);
    EXPECT_FALSE(ui.timer("mobTimer")->isActive());
}

TEST_F(StateMachineTest, AlarmViewAndItsAcknowledgement)
{
    ui.start();
    QSignalSpy models(&ui.backend, &Backend::alarmModelEmitted);
    fromCanThread(ui.canbus, [](Canbus *c) {
        // The model goes out before the alarm in the same call, and queued signals from one thread
        // arrive in the order they were sent.
        emit c->AlarmModel(QStringLiteral("Engine"), 131);
        emit c->Alarm(true);
    });
    ui.settle();
    EXPECT_TRUE(ui.backend.alarm);
    EXPECT_EQ(ui.state(), Backend::ALARM);
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models[0][0].toString(), "Engine");
    EXPECT_EQ(models[0][1].toInt(), 131);

    // Page, Up and Down change nothing.
    ui.press("PUD");
    EXPECT_EQ(ui.state(), Backend::ALARM);
    EXPECT_EQ(ui.store->GetActivePage(false), 0);
    EXPECT_EQ(ui.cellIndex(), -1);

    // Menu: acknowledged; the data view's entry still sees the alarm on, so the view passes
    // DATA, ALARM, DATA before the event loop runs.
    recordStates();
    // Emitted directly so that the states can be read before the event loop runs; the whole
    // sequence belongs to this one emission.
    emit ui.reader->pressedMenu();
    EXPECT_EQ(states, (QList<Backend::State>{Backend::DATA, Backend::ALARM, Backend::DATA}));
    EXPECT_FALSE(ui.backend.alarm);
    ui.settle();
    EXPECT_EQ(ui.state(), Backend::DATA);

    // Raised again and cleared by the network.
    fromCanThread(ui.canbus, [](Canbus *c) { emit c->Alarm(true); });
    ui.settle();
    EXPECT_EQ(ui.state(), Backend::ALARM);
    fromCanThread(ui.canbus, [](Canbus *c) { emit c->Alarm(false); });
    ui.settle();
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_FALSE(ui.backend.alarm);
}

TEST_F(StateMachineTest, AlarmRaisedInAMenuShowsOnTheNextDataView)
{
    ui.start();
    // showAlarm decides only about the view: backend.alarm goes up in both rounds, but with false
    // the data view stays on screen.
    for (bool show : {true, false}) {
        SCOPED_TRACE(show);
        ui.backend.showAlarm(show);
        ui.press("M");
        // Emitted on the test's own thread, so the connections run directly and the result can be
        // checked without settling.
        emit ui.canbus->Alarm(true);
        EXPECT_TRUE(ui.backend.alarm);
        EXPECT_EQ(ui.state(), Backend::MENU);
        ui.press("P");
        EXPECT_EQ(ui.state(), show ? Backend::ALARM : Backend::DATA);
        emit ui.canbus->Alarm(false);
        EXPECT_EQ(ui.state(), Backend::DATA);
    }
}

TEST_F(StateMachineTest, WarningsShowTheLatestFor5Seconds)
{
    ui.start();
    QTimer *timer = ui.timer("warningTimer");
    emit ui.statistics->highHumidityWarning();
    EXPECT_TRUE(ui.backend.warning);
    EXPECT_EQ(ui.backend.warningTitle, "High Humidity");
    EXPECT_TRUE(timer->isActive());

    // A repeat re-enters its state, which starts the 5 s again.
    timer->stop();
    emit ui.statistics->highHumidityWarning();
    EXPECT_TRUE(timer->isActive());

    // A new warning takes over at once and does not wait for the one on screen to run out.
    emit ui.statistics->highTemperatureWarning();
    EXPECT_EQ(ui.backend.warningTitle, "High Temperature");
    emit ui.statistics->lowVoltageWarning();
    EXPECT_EQ(ui.backend.warningTitle, "Low Voltage");
    EXPECT_TRUE(ui.backend.warning);

    ui.fire("warningTimer");
    EXPECT_FALSE(ui.backend.warning);
    EXPECT_TRUE(ui.active("warningNoneState"));
}

TEST_F(StateMachineTest, MobLeavesMenusOnceAndReachesTheNetworkFromTheMenuOnly)
{
    ui.start();
    ui.press("MDM");
    ASSERT_EQ(ui.state(), Backend::MENU_EDIT);
    emit ui.engine->TriggerMOB();
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_TRUE(ui.backend.MOB);

    // A second trigger, from either side, is dropped: the menu stays open.
    ui.press("M");
    emit ui.engine->TriggerMOB();
    // From the CAN thread, so it also shows that a peer's trigger is not sent back: it adds
    // nothing to the calls checked at the end.
    fromCanThread(ui.canbus, [](Canbus *c) { emit c->TriggerMOB(); });
    ui.settle();
    EXPECT_EQ(ui.state(), Backend::MENU);

    // Cleared from the network (not sent back), then from the menu while already clear.
    fromCanThread(ui.canbus, [](Canbus *c) { emit c->ClearMOB(); });
    ui.settle();
    EXPECT_FALSE(ui.backend.MOB);
    emit ui.engine->ClearMOB();
    EXPECT_FALSE(ui.backend.MOB);
    EXPECT_TRUE(ui.active("mobOffState"));

    // Waits for the CAN thread to work off what was queued to it; the list would otherwise be read
    // too early.
    ui.canbus->sync();
    // Two sendMOB for the engine's two triggers, the dropped one included, and one sendClearMOB
    // for its one clear. What is dropped for the screen still goes out, while the network's own
    // trigger and clear do not.
    EXPECT_EQ(ui.canbus->calls(), (QStringList{"sendMOB", "sendMOB", "sendClearMOB"}));
}

TEST_F(StateMachineTest, EveryUpOrDownCallsTheEngineOnce)
{
    ui.start();
    ui.press("M");
    QSignalSpy index(&ui.backend, &Backend::menuIndexEmitted);
    // The list has six rows and opens on row 0. Seven Downs end on 7 mod 6 = 1, two Ups go over 0
    // to 5, and each key emits the index once, 7 + 2 = 9 times.
    ui.press("DDDDDDD");
    EXPECT_EQ(ui.menuIndex(), 1);
    ui.press("UU");
    EXPECT_EQ(ui.menuIndex(), 5);
    EXPECT_EQ(index.size(), 9);

    // Auto-repeat: one call per repeat, and nothing builds up.
    for (int repeat = 0; repeat < 1001; ++repeat)
        emit ui.reader->pressedDown();
    // From row 5, 1001 steps down end on (5 + 1001) mod 6 = 4, the event logs. One repeat lost or
    // doubled would end on another row.
    EXPECT_EQ(ui.menuIndex(), 4);
    EXPECT_TRUE(ui.active("navDownState"));
    ui.press("M");
    EXPECT_EQ(ui.state(), Backend::MENU_EVENTLOGS);
    ui.press("PP");
    EXPECT_EQ(ui.state(), Backend::DATA);
}

TEST_F(StateMachineTest, StateFollowsThePageKindTheEngineOpens)
{
    ui.start();
    struct Case
    {
        const char *keys;
        Backend::State state;
        const char *back; // keys back to the data view
    };
    // The keys count from row 0 of a freshly opened menu, so each case must lead back to the data
    // view, with one Page for each level it opened. A row added to the main menu or one of these
    // pages can shift them.
    const Case cases[] = {
        {"MDM", Backend::MENU_EDIT, "PP"},                 // Timer
        {"MDDMM", Backend::MENU_CELL_PREVIEW, "PPP"},      // Page, Add Page
        {"MDDMDDDM", Backend::MENU_COLOUR, "PPP"},         // Page, Border Colour - Day
        {"MUMM", Backend::MENU_SUBSELECT, "PPP"},          // System, CAN Source
        {"MUUM", Backend::MENU_EVENTLOGS, "PP"},           // Event Logs
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        ui.press(c.keys);
        EXPECT_EQ(ui.state(), c.state);
        ui.press(c.back);
        EXPECT_EQ(ui.state(), Backend::DATA);
    }
}

TEST_F(StateMachineTest, DropdownAndNumericByKeys)
{
    useTestMenu();
    ui.start();
    // The first Menu opens the test list, the second its only page.
    ui.press("MM");
    ASSERT_EQ(ui.pageTitle, "Settings");
    ASSERT_EQ(ui.state(), Backend::MENU_EDIT);

    // Menu opens the dropdown, Down highlights B, Menu saves and closes.
    ui.press("M");
    EXPECT_TRUE(ui.active("dropdownOpenState"));
    EXPECT_EQ(ui.openDropdown(), 0);
    ui.press("DM");
    EXPECT_TRUE(ui.active("dropdownCloseState"));
    EXPECT_EQ(ui.openDropdown(), -1);
    EXPECT_EQ(calls, QStringList{"save B"});

    // Page closes without saving.
    ui.press("MDP");
    EXPECT_TRUE(ui.active("dropdownCloseState"));
    EXPECT_EQ(calls, QStringList{"save B"});

    // The numeric row: Menu opens it, Menu a digit, Up changes it; Page or Menu on a digit saves.
    ui.press("DM");
    EXPECT_TRUE(ui.active("numericOpenState"));
    EXPECT_EQ(ui.openDropdown(), 1);
    ui.press("M");
    EXPECT_TRUE(ui.active("numericDigitState"));
    EXPECT_GE(ui.digit(), 0);
    // Up and then Page: the digit changes, and Page saves it and goes back to the open row, not
    // out of it.
    ui.press("UP");
    EXPECT_TRUE(ui.active("numericOpenState"));
    ASSERT_EQ(calls.size(), 2);
    // Only checks that the value is no longer the 12 it started with; which digit the key changed
    // is left open.
    EXPECT_NE(calls.last(), "set 12");
    ui.press("MUM");
    EXPECT_TRUE(ui.active("numericOpenState"));
    EXPECT_EQ(calls.size(), 3);

    // Page closes the row, then the page, then the menu.
    ui.press("P");
    EXPECT_TRUE(ui.active("dropdownCloseState"));
    ui.press("P");
    EXPECT_EQ(ui.state(), Backend::MENU);
    EXPECT_EQ(ui.listTitle, "Test Menu");
    ui.press("P");
    EXPECT_EQ(ui.state(), Backend::DATA);
}

TEST_F(StateMachineTest, EngineSignalsInsideACallAreHandledAfterItInOrder)
{
    // A confirmation row: opening it does the work, closes the dropdown and goes back.
    QStringList published;
    useTestMenu([&](MenuPageItemOption &option) {
        // Runs while the machine is still handling the key, before the open state is entered. The
        // two signals emitted in it must wait for that step to end and then be taken in this
        // order, or the close would come before the open.
        option.Feedback = [this](DataStore *, Backend *, MenuHandler *menu) {
            calls << QStringLiteral("feedback, dropdown %1")
                         .arg(ui.active("dropdownOpenState") ? "open" : "not yet open");
            emit menu->cancelTransition();
            emit menu->backMenuSignal();
        };
    });
    ui.start();
    QObject::connect(&ui.backend, &Backend::menuEditModelEmitted, &ui.backend,
                     [&](const QString &title) { published << "page " + title; });
    QObject::connect(&ui.backend, &Backend::menuModelEmitted, &ui.backend,
                     [&](const QString &title) { published << "list " + title; });
    ui.press("MM");
    // Drops what opening the list and the page has published, leaving only what the confirmation
    // row causes.
    published.clear();
    ui.press("M");
    EXPECT_EQ(calls, QStringList{"feedback, dropdown not yet open"});
    // The dropdown closed (page redrawn) before the step back (list drawn).
    EXPECT_EQ(published, (QStringList{"page Settings", "list Test Menu"}));
    EXPECT_TRUE(ui.active("menuBackState"));
    EXPECT_EQ(ui.state(), Backend::MENU);
    EXPECT_EQ(ui.openDropdown(), -1);
    ui.press("P");
    EXPECT_EQ(ui.state(), Backend::DATA);
}

TEST_F(StateMachineTest, ExitMenuInsideACallLeavesAfterTheClose)
{
    useTestMenu([](MenuPageItemOption &option) {
        option.Feedback = [](DataStore *, Backend *, MenuHandler *menu) {
            emit menu->cancelTransition();
            emit menu->exitMenu();
        };
    });
    ui.start();
    // List, page, and then the first option row, whose Feedback asks to close and to leave. Both
    // are done by the time the press returns.
    ui.press("MMM");
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_EQ(ui.openDropdown(), -1);
}

TEST_F(StateMachineTest, TimeoutGoesBackFirstThenLeavesAndTheNextMenuStartsClean)
{
    useTestMenu();
    ui.start();
    QStringList events;
    QObject::connect(&ui.backend, &Backend::menuModelEmitted, &ui.backend,
                     [&](const QString &title) { events << "list " + title; });
    QObject::connect(&ui.backend, &Backend::stateChange, &ui.backend,
                     [&] { events << QStringLiteral("state %1").arg(int(ui.state())); });
    // Goes as deep as the test menu allows: list, page, down to the numeric row, open it, select a
    // digit.
    ui.press("MMDMM");
    ASSERT_TRUE(ui.active("numericDigitState"));
    ASSERT_TRUE(ui.timer("menuTimeoutTimer")->isActive());
    events.clear();
    ui.timeout();
    // The list is drawn first, for the step back from the page, and only then does the state
    // change to 0, the data view.
    EXPECT_EQ(events, (QStringList{"list Test Menu", "state 0"}));
    EXPECT_TRUE(ui.active("dataIdleState"));

    ui.press("M");
    EXPECT_EQ(ui.listTitle, "Test Menu");
    // The timeout cut off an edit on the second row. The index, the open row and the digit must
    // not carry over into the next menu.
    EXPECT_EQ(ui.menuIndex(), 0);
    EXPECT_EQ(ui.openDropdown(), -1);
    EXPECT_EQ(ui.digit(), -1);
    ui.press("M");
    EXPECT_EQ(ui.state(), Backend::MENU_EDIT);
}

TEST_F(StateMachineTest, TestViewOnlyFromTheDataView)
{
    ui.start();
    QSignalSpy requests(&ui.backend, &Backend::RequestTestPageText);

    // Asked from a menu: dropped.
    ui.press("M");
    emit ui.engine->toggleTestPage(true);
    EXPECT_EQ(ui.state(), Backend::MENU);
    ui.press("P");

    // Both spies are made after the menu was opened and left above, so those keys are not counted.
    QSignalSpy keypad(ui.store.get(), &DataStore::ButtonLightingUpdate);
    QSignalSpy menuKeys(ui.reader.get(), &ButtonReader::pressedMenu);

    emit ui.engine->toggleTestPage(true);
    EXPECT_EQ(ui.state(), Backend::TEST);
    QTimer *timer = ui.timer("testPageTimer");
    EXPECT_TRUE(timer->isActive());
    ui.fire("testPageTimer");
    ui.fire("testPageTimer");
    EXPECT_EQ(requests.size(), 2);
    // The keys light the keypad instead.
    ui.reader->handleButtonMessage(QStringLiteral("8"));
    ui.reader->handleButtonMessage(QStringLiteral("0"));
    // The two messages together make one key press: one lighting update here, and one pressedMenu
    // when the same pair is sent from the data view further down.
    EXPECT_EQ(keypad.size(), 1);
    EXPECT_EQ(menuKeys.size(), 0);
    ui.press("MPUD");
    EXPECT_EQ(ui.state(), Backend::TEST);

    // Only the decoder's exitMenu or a false toggle leaves.
    emit ui.engine->toggleTestPage(true);
    ui.press("X");
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_FALSE(timer->isActive());
    menuKeys.clear();
    ui.reader->handleButtonMessage(QStringLiteral("8"));
    ui.reader->handleButtonMessage(QStringLiteral("0"));
    EXPECT_EQ(menuKeys.size(), 1);
    EXPECT_EQ(keypad.size(), 1);
    ui.press("P"); // out of the menu just opened

    emit ui.engine->toggleTestPage(true);
    emit ui.engine->toggleTestPage(false);
    EXPECT_EQ(ui.state(), Backend::DATA);
    EXPECT_FALSE(timer->isActive());

    // The web server's request: the same, also dropped in a menu.
    emit ui.web->WRH_ToggleTest(false);
    EXPECT_EQ(ui.state(), Backend::DATA);
    emit ui.web->WRH_ToggleTest(true);
    EXPECT_EQ(ui.state(), Backend::TEST);
    emit ui.web->WRH_ToggleTest(false);
    EXPECT_EQ(ui.state(), Backend::DATA);
    ui.press("M");
    emit ui.web->WRH_ToggleTest(true);
    EXPECT_EQ(ui.state(), Backend::MENU);
}

TEST_F(StateMachineTest, MenuRequestsReachTheCanServiceOnItsThread)
{
    ui.start();
    MenuHandler *m = ui.engine.get();
    emit m->setTimer(300);
    emit m->startTimer();
    emit m->stopTimer();
    emit m->syncTimer();
    emit m->resetTimer();
    // The recorder writes the map as key=value, so the one pair comes out as "1=4" behind the 12
    // and 126996.
    emit m->CommandGroupFunction(12, 126996, QMap<quint8, QVariant>{{1, QVariant::fromValue<quint8>(4)}});
    emit m->RequestBANDGOffset(13);
    emit m->SetMHUOffset(14, -15);
    emit m->SetHeadingOffset(16, 17);
    // In the recorded text Heading shows as 0 and true as 1, giving "setDamping 0 3 1".
    emit m->SetDamping(DampingField::Heading, 3, true);
    emit m->RemoteDisplayStart(20);
    emit m->RemoteDisplayEnd(21);
    emit m->RemoteDisplayRequest(22);
    emit m->RemoteDisplaySet(23, 89);
    emit m->setUnit(UnitField::Speed, UnitValue(1));
    emit m->setTime(-60);
    // The number does not fit into 32 bits, so a connection that narrowed it on the way would
    // change the recorded text.
    emit m->setSource(1234567890123ULL, QStringLiteral("Wind"));
    // Has no entry in the list below, so a call recorded for it would fail the comparison.
    emit m->SilenceMOB();
    emit ui.store->LightingUpdateForNetwork(2);
    ui.canbus->sync();
    // Comparing the whole list also checks the order and that no signal is connected twice.
    EXPECT_EQ(ui.canbus->calls(),
              (QStringList{"sendTimerValue 300", "sendTimerStart", "sendTimerStop", "sendTimerSync", "sendTimerReset",
                           "commandGroupFunction 12 126996 1=4", "requestBANDGOffset 13", "setMHUOffset 14 -15",
                           "setHeadingOffset 16 17", "setDamping 0 3 1", "RemoteDisplayStart 20",
                           "RemoteDisplayEnd 21", "RemoteDisplayRequest 22", "RemoteDisplaySet 23 89",
                           "setUnit 5125 1", "setTime -60", "setSource 1234567890123 Wind", "sendLighting 2"}));
}

TEST_F(StateMachineTest, KeypadTimeoutAndRedrawConnections)
{
    ui.start();
    QSignalSpy buttons(&ui.backend, &Backend::buttonPress);
    emit ui.reader->pressedButton(3);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0][0].toInt(), 3);

    emit ui.reader->lockKeyboard(true);
    EXPECT_TRUE(ui.backend.keylock);
    emit ui.reader->lockKeyboard(false);
    EXPECT_FALSE(ui.backend.keylock);

    emit ui.reader->pressedLighting();
    EXPECT_EQ(ui.store->GetLightingLevel(), 4);

    QTimer *timeout = ui.timer("menuTimeoutTimer");
    emit ui.engine->startMenuTimeout();
    EXPECT_TRUE(timeout->isActive());
    emit ui.engine->stopMenuTimeout();
    EXPECT_FALSE(timeout->isActive());

    // The network's redraw request draws the open menu again.
    ui.press("M");
    // Made with the menu already open, so the one list counted is the redraw and not the opening.
    QSignalSpy lists(&ui.backend, &Backend::menuModelEmitted);
    fromCanThread(ui.canbus, [](Canbus *c) { emit c->RedrawMenu(); });
    ui.settle();
    EXPECT_EQ(lists.size(), 1);
}

TEST_F(StateMachineTest, ChannelUpdatesReachSwitchingFirstThenTheScreensQueued)
{
    startWith([](QJsonObject &config) {
        QJsonObject switching = config["contextswitching"].toObject();
        switching["enable"] = true;
        config["contextswitching"] = switching;
    });
    // Notes, at the moment the screens are told of a cell, whether switching has already reacted.
    // True means the channel was 89 and context0State had been entered by then.
    QList<bool> switchedFirst;
    QObject::connect(&ui.backend, &Backend::updateCell, &ui.backend,
                     [&](int channel) { switchedFirst << (channel == 89 && ui.active("context0State")); });
    // Stored on this thread, holding the store's channel lock: nothing runs before the event loop.
    ui.store->SetChannelData(89, 30, QStringLiteral("=030 "));
    EXPECT_TRUE(switchedFirst.isEmpty());
    EXPECT_TRUE(ui.active("contextNoneState"));
    ui.settle();
    EXPECT_EQ(switchedFirst, QList<bool>{true});

    // From the CAN thread, one at a time and in batches as the CAN service stores a parse round:
    // every value reaches the switching slot, in order; the screens, which show the last value of a
    // channel, take what a hand-over brings that they can show, each just after its switching.
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one at a time");
        QStringList seen;
        // Both connections write into one list, so the order between a switching decision and a
        // cell update can be read from it. The value is trimmed: "=030 " on channel 89 becomes
        // "89==030".
        const auto cell = QObject::connect(&ui.backend, &Backend::updateCell, &ui.backend,
                                           [&](int channel, const QVariantMap &data) {
                                               seen << QStringLiteral("%1=%2").arg(channel).arg(
                                                   data["dataString"].toString().trimmed());
                                           });
        const auto decision = QObject::connect(ui.machine.get(), &QMLStateMachine::contextCombinatorial_0,
                                               ui.machine.get(), [&] { seen << QStringLiteral("switch"); });
        QStringList stored;
        // What is stored, in the same notation. A third of the 300, i = 0, 3, ... 297, goes to
        // channel 89, which makes 100 switching decisions; the rest is spread over channels 100 to
        // 104.
        for (int i = 0; i < 300; ++i)
            stored << (i % 3 == 0 ? QStringLiteral("89==030") : QStringLiteral("%1=%2").arg(100 + i % 5).arg(i));
        DataStore *store = ui.store.get();
        // The test's thread is blocked until the 300 values are stored, so none of its slots runs
        // in between and the updates pile up for it.
        QMetaObject::invokeMethod(
            ui.canbus,
            [store, batched] {
                // Lives until the end of the lambda, so in the batched round it spans the 300
                // stores.
                std::optional<DataStore::UpdateBatch> batch;
                if (batched)
                    batch.emplace(store);
                for (int i = 0; i < 300; ++i) {
                    if (i % 3 == 0)
                        store->SetChannelData(89, 30, QStringLiteral("=030 "));
                    else
                        store->SetChannelData(100 + i % 5, i, QString::number(i));
                }
            },
            Qt::BlockingQueuedConnection);
        EXPECT_TRUE(waitUntil([&] { return seen.count(QStringLiteral("switch")) == 100; }, 30000));
        // The wait ends at the hundredth decision. Settling lets a surplus one arrive, which the
        // exact count after it would catch.
        ui.settle();
        EXPECT_EQ(seen.count(QStringLiteral("switch")), 100);
        QStringList screens;
        for (qsizetype i = 0; i < seen.size(); ++i) {
            if (seen[i] == QLatin1String("switch"))
                continue;
            screens << seen[i];
            // Skipping the switching entries above leaves the cell updates. value() gives an empty
            // string for index -1, so an update of channel 89 at the very start fails the check
            // instead of reading outside the list.
            if (seen[i].startsWith(QLatin1String("89=")))
                EXPECT_EQ(seen.value(i - 1), QStringLiteral("switch")) << i;
        }
        // In the order stored, and the last value of every channel among them.
        qsizetype from = 0;
        for (const QString &shown : std::as_const(screens)) {
            // The search starts at the last match and not behind it, so the same text may show up
            // twice, but nothing older may follow. Without the ASSERT, a -1 would make the next
            // search start at the list's end.
            from = stored.indexOf(shown, from);
            ASSERT_GE(from, 0) << shown.toStdString();
        }
        // The last i for each channel: 295, 296, 298 and 299 for 100, 101, 103 and 104. For 102 it
        // would be 297, but that is a multiple of 3 and goes to channel 89, which leaves 292.
        for (const char *last : {"89==030", "100=295", "101=296", "102=292", "103=298", "104=299"})
            EXPECT_TRUE(screens.contains(QLatin1String(last))) << last;
        // The lambdas hold seen by reference, and it ends with this round; left connected, they
        // would write into a dead list in the next one.
        QObject::disconnect(cell);
        QObject::disconnect(decision);
    }
}

} // namespace
