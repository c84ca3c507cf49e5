/*
 * Builds the state machine that turns keys, menu signals, network events and channel values into
 * what the display shows. Its parallel regions follow alarm, warning, MOB, sounder, display and
 * automatic page switching independently, and influence each other through signals, state entries
 * and checks of which state is active. Entering a state sets Backend properties or calls a slot of
 * the menu engine, whose signals in turn choose the next state. The constructor creates states and
 * timers first, because the actions and transitions added afterwards point to them. Page changes
 * by the network or by the switching are paced by timers, so that the screens are not rebuilt with
 * every frame.
 */
#include "QMLStateMachine.h"

#include "ButtonReader.h"
#include "Canbus.h"
#include "DataStore.h"
#include "EventHandOver.h"
#include "GPIOWriter.h"
#include "MenuHandler.h"
#include "Platform.h"
#include "Statistics.h"
#include "WebRequestHandler.h"

#include <QState>

#include <cmath>
#include <utility>

namespace {

// The true wind angle: the only channel compared by its size.
constexpr int cTrueWindAngle = 89;

// The parent owns the state. The root is made without one and passes to the machine in addState.
QState *makeState(QState *parent, const char *name, QState::ChildMode mode = QState::ExclusiveStates)
{
    auto *state = new QState(mode, parent);
    state->setObjectName(QString::fromLatin1(name));
    return state;
}

QTimer *makeTimer(QObject *parent, const char *name, int interval, bool singleShot = true)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(interval);
    timer->setSingleShot(singleShot);
    return timer;
}

// The signal is given as text, so it needs the leading "2" that Qt's SIGNAL macro would add, as in
// "2Alarm(bool)". A misspelt signature fails at run time, not at compile time.
void addBoolTransition(QState *from, const QObject *sender, const char *signal, bool value, QAbstractState *to)
{
    auto *transition = new BoolTransition(sender, signal, value);
    transition->setTargetState(to);
    from->addTransition(transition);
}

} // namespace

BoolTransition::BoolTransition(const QObject *sender, const char *signal, bool expectedValue)
    : QSignalTransition(sender, signal), expectedValue(expectedValue)
{
}

BoolTransition::~BoolTransition() = default;

// Lets one signal lead two ways by its first argument: Alarm(true) passes the transition that
// expects true and leaves the one that expects false untaken. The base test comes first, as it
// proves that the event is a SignalEvent from this sender and signal, which the cast relies on. A
// signal without arguments does not match.
bool BoolTransition::eventTest(QEvent *event)
{
    if (!QSignalTransition::eventTest(event))
        return false;
    const QList<QVariant> arguments = static_cast<QStateMachine::SignalEvent *>(event)->arguments();
    return !arguments.isEmpty() && arguments.first().toBool() == expectedValue;
}

// Lives on the constructor's stack, while the states and timers it points to belong to their
// parents and stay. A lambda connected for later must therefore copy the pointers it needs and not
// hold a reference to the tree.
struct QMLStateMachine::Tree
{
    QState *root;
    QState *alarmRegion, *alarmOff, *alarmOn;
    QState *warningRegion, *warningNone, *warningHumidity, *warningTemperature, *warningVoltage;
    QState *mobRegion, *mobOff, *mobOn;
    QState *sounderRegion, *sounderIdle, *sounderAlarm1, *sounderAlarm2, *sounderAlarm3;
    QState *displayRegion, *data, *dataIdle, *dataPage, *alarm, *alarmShown, *alarmAck;
    QState *menu, *navRegion, *navIdle, *navDown, *navUp, *modeRegion;
    QState *mainMenu, *menuEnter, *menuCellEdit, *menuBack, *menuSub;
    QState *editMenu, *colour, *edit, *preview, *subSelect, *eventLogs, *option;
    QState *dropdownOpen, *dropdownSave, *dropdownClose, *numericOpen, *numericDigit, *numericSave;
    QState *select, *selectNext, *selectPrev, *test;
    QState *contextRegion, *contextNone, *context0, *context0to1, *context1to0, *context1, *context1to2,
        *context2to1, *context2, *contextPreStart;
    QTimer *cellSelectTimer, *menuTimeoutTimer, *mobTimer, *mobPaceTimer, *contextTimer, *warningTimer, *testPageTimer;
};

QMLStateMachine::QMLStateMachine(Backend *backend, DataStore *store, ButtonReader *reader, Statistics *statistics,
                                 WebRequestHandler *webRequestHandler, GPIOWriter *gpio, MenuHandler *menuHandler,
                                 Canbus *canbus, QObject *parent)
    : QObject(parent), backend(backend), store(store), reader(reader), menuHandler(menuHandler),
      statistics(statistics), gpio(gpio), canbus(canbus)
{
    machine.setObjectName(QStringLiteral("machine"));
    Tree t{};
    // Keep this order: timers before the actions that capture them, and actions before
    // transitions. testPageTimer is created later, in addDisplayActions.
    createStates(t);
    createTimers(t);

    addFlagRegionActions(t);
    addDisplayActions(t);
    addContextActions(t);

    addFlagTransitions(t);
    addDisplayTransitions(t, webRequestHandler);
    addMenuTransitions(t);
    addContextTransitions(t);

    // The root has to be a child of the machine before it can be its initial state.
    machine.addState(t.root);
    machine.setInitialState(t.root);

    connectServices();
    // Publishes the stored lock once; later changes arrive through lockKeyboard.
    backend->setProperty("keylock", store->IsKeypadLock());
}

QMLStateMachine::~QMLStateMachine() = default;

void QMLStateMachine::createStates(Tree &t)
{
    t.root = makeState(nullptr, "rootState", QState::ParallelStates);

    t.alarmRegion = makeState(t.root, "alarmRegion");
    t.alarmOff = makeState(t.alarmRegion, "alarmOffState");
    t.alarmOn = makeState(t.alarmRegion, "alarmOnState");
    t.alarmRegion->setInitialState(t.alarmOff);

    t.warningRegion = makeState(t.root, "warningRegion");
    t.warningNone = makeState(t.warningRegion, "warningNoneState");
    t.warningHumidity = makeState(t.warningRegion, "warningHumidityState");
    t.warningTemperature = makeState(t.warningRegion, "warningTemperatureState");
    t.warningVoltage = makeState(t.warningRegion, "warningVoltageState");
    t.warningRegion->setInitialState(t.warningNone);

    t.mobRegion = makeState(t.root, "mobRegion");
    t.mobOff = makeState(t.mobRegion, "mobOffState");
    t.mobOn = makeState(t.mobRegion, "mobOnState");
    t.mobRegion->setInitialState(t.mobOff);

    t.sounderRegion = makeState(t.root, "sounderRegion");
    t.sounderIdle = makeState(t.sounderRegion, "sounderIdleState");
    t.sounderAlarm1 = makeState(t.sounderRegion, "sounderAlarmState1");
    t.sounderAlarm2 = makeState(t.sounderRegion, "sounderAlarmState2");
    t.sounderAlarm3 = makeState(t.sounderRegion, "sounderAlarmState3");
    t.sounderRegion->setInitialState(t.sounderIdle);

    t.displayRegion = makeState(t.root, "displayRegion");
    // Page presses have a child state of their own, so that each press enters dataPage again while
    // dataState itself stays active. Its entry actions, such as clearing cellIndex, then do not
    // run for every page turned.
    t.data = makeState(t.displayRegion, "dataState");
    t.dataIdle = makeState(t.data, "dataIdleState");
    t.dataPage = makeState(t.data, "dataPageState");
    t.data->setInitialState(t.dataIdle);
    t.alarm = makeState(t.displayRegion, "alarmState");
    t.alarmShown = makeState(t.alarm, "alarmShownState");
    t.alarmAck = makeState(t.alarm, "alarmAckState");
    t.alarm->setInitialState(t.alarmShown);

    // Parallel, so that Up and Down move the cursor in navRegion while modeRegion keeps its place
    // in the lists, pages and editors. Neither region has to know the state of the other.
    t.menu = makeState(t.displayRegion, "menuState", QState::ParallelStates);
    t.navRegion = makeState(t.menu, "navRegion");
    t.navIdle = makeState(t.navRegion, "navIdleState");
    t.navDown = makeState(t.navRegion, "navDownState");
    t.navUp = makeState(t.navRegion, "navUpState");
    t.navRegion->setInitialState(t.navIdle);
    t.modeRegion = makeState(t.menu, "modeRegion");
    t.mainMenu = makeState(t.modeRegion, "mainMenuState");
    t.menuEnter = makeState(t.mainMenu, "menuEnterState");
    t.menuCellEdit = makeState(t.mainMenu, "menuCellEditState");
    t.menuBack = makeState(t.mainMenu, "menuBackState");
    t.menuSub = makeState(t.mainMenu, "menuSubState");
    // A transition to menuState itself lands here and opens the main menu. One that targets
    // menuCellEditState skips this default.
    t.mainMenu->setInitialState(t.menuEnter);
    t.editMenu = makeState(t.modeRegion, "editMenuState");
    t.colour = makeState(t.editMenu, "colourState");
    t.edit = makeState(t.editMenu, "editState");
    t.preview = makeState(t.editMenu, "previewState");
    t.subSelect = makeState(t.editMenu, "subSelectState");
    t.eventLogs = makeState(t.editMenu, "eventLogsState");
    t.option = makeState(t.editMenu, "optionState");
    t.dropdownOpen = makeState(t.editMenu, "dropdownOpenState");
    t.dropdownSave = makeState(t.editMenu, "dropdownSaveState");
    t.dropdownClose = makeState(t.editMenu, "dropdownCloseState");
    t.numericOpen = makeState(t.editMenu, "numericOpenState");
    t.numericDigit = makeState(t.editMenu, "numericDigitState");
    t.numericSave = makeState(t.editMenu, "numericSaveState");
    // Transitions that name editMenuState end in editState. The other page kinds are targeted
    // directly.
    t.editMenu->setInitialState(t.edit);
    t.modeRegion->setInitialState(t.mainMenu);

    t.select = makeState(t.displayRegion, "selectState");
    t.selectNext = makeState(t.select, "selectNextState");
    t.selectPrev = makeState(t.select, "selectPrevState");
    t.select->setInitialState(t.selectNext);
    t.test = makeState(t.displayRegion, "testState");
    t.displayRegion->setInitialState(t.data);

    // A plain context state is a settled range; one named with "to" waits out a delay before the
    // page changes. Keeping the two apart lets a value that swings back cancel the change.
    t.contextRegion = makeState(t.root, "contextRegion");
    t.contextNone = makeState(t.contextRegion, "contextNoneState");
    t.context0 = makeState(t.contextRegion, "context0State");
    t.context0to1 = makeState(t.contextRegion, "context0to1State");
    t.context1to0 = makeState(t.contextRegion, "context1to0State");
    t.context1 = makeState(t.contextRegion, "context1State");
    t.context1to2 = makeState(t.contextRegion, "context1to2State");
    t.context2to1 = makeState(t.contextRegion, "context2to1State");
    t.context2 = makeState(t.contextRegion, "context2State");
    t.contextPreStart = makeState(t.contextRegion, "contextPreStartState");
    t.contextRegion->setInitialState(t.contextNone);
}

void QMLStateMachine::createTimers(Tree &t)
{
    t.cellSelectTimer = makeTimer(this, "cellSelectTimer", Platform::cellSelectMs());
    t.menuTimeoutTimer = makeTimer(this, "menuTimeoutTimer", Platform::menuTimeoutMs());
    t.mobTimer = makeTimer(this, "mobTimer", 5000);
    t.mobPaceTimer = makeTimer(this, "mobPaceTimer", cNetworkMobPaceMs);
    // Qt's default coarse timers may be off by some percent of the interval; a precise one keeps
    // the pace.
    t.mobPaceTimer->setTimerType(Qt::PreciseTimer);
    // The interval is a placeholder, as each pending context state starts the timer with its own
    // delay from the store.
    t.contextTimer = makeTimer(this, "contextTimer", 0);
    t.warningTimer = makeTimer(this, "warningTimer", 5000);
    holdOffTimer.setObjectName(QStringLiteral("holdOffTimer"));
    holdOffTimer.setInterval(5000);
    holdOffTimer.setSingleShot(true);
}

void QMLStateMachine::addFlagRegionActions(Tree &t)
{
    // Alarm.
    t.alarmOff->assignProperty(backend, "alarm", false);
    connect(t.alarmOff, &QState::entered, this, [this] { emit exitAlarmState(); });
    t.alarmOn->assignProperty(backend, "alarm", true);
    // Raising the alarm and showing it are separate. The signal is followed from the data view
    // alone, so an alarm raised during a menu leaves that menu open and is offered again when the
    // data view returns.
    connect(t.alarmOn, &QState::entered, this, [this] {
        if (backend->property("alarm_Show").toBool())
            emit enterAlarmState();
    });
    connect(canbus, &Canbus::AlarmModel, backend, &Backend::alarmModelEmitted);

    // Warning banner.
    QTimer *warningTimer = t.warningTimer;
    t.warningNone->assignProperty(backend, "warning", false);
    connect(t.warningNone, &QState::entered, warningTimer, &QTimer::stop);
    const std::pair<QState *, const char *> warnings[] = {{t.warningHumidity, "High Humidity"},
                                                           {t.warningTemperature, "High Temperature"},
                                                           {t.warningVoltage, "Low Voltage"}};
    for (const auto &[state, title] : warnings) {
        state->assignProperty(backend, "warning", true);
        state->assignProperty(backend, "warningTitle", QString::fromLatin1(title));
        // Entering restarts the 5 s, also when the same warning repeats, because its transition
        // re-enters the state. A different warning replaces the title at once.
        connect(state, &QState::entered, warningTimer, qOverload<>(&QTimer::start));
    }

    // MOB.
    QTimer *mobTimer = t.mobTimer;
    t.mobOff->assignProperty(backend, "MOB", false);
    // With MOB over, neither a running 5 s wait nor a postponed return may bring its page back.
    connect(t.mobOff, &QState::entered, this, [this, mobTimer] {
        mobTimer->stop();
        mobReturnPending = false;
    });
    t.mobOn->assignProperty(backend, "MOB", true);
    connect(mobTimer, &QTimer::timeout, this, [this, data = t.data] {
        // A cell being selected or edited stays on the page it was chosen on: the MOB page comes
        // back with the data view.
        if (data->active())
            backend->setProperty("MOB", true);
        else
            mobReturnPending = true;
    });
    connect(menuHandler, &MenuHandler::TriggerMOB, canbus, &Canbus::sendMOB);
    connect(menuHandler, &MenuHandler::SilenceMOB, this, [] {});
    connect(menuHandler, &MenuHandler::ClearMOB, canbus, &Canbus::sendClearMOB);
    // A peer raising and clearing MOB by turns would swap the MOB page in and out at every hand-over
    // of the network's events, and each swap builds every cell of the page anew, which costs the
    // screens far more than the data beside it: the page the network swapped in or out stands for a
    // pace, then follows the network's last word. A word after a quiet pace is followed at once.
    QTimer *mobPace = t.mobPaceTimer;
    const QAbstractState *mobOn = t.mobOn;
    connect(canbus, &Canbus::TriggerMOB, this, [this, mobOn, mobPace] { networkMob(true, mobOn, mobPace); });
    connect(canbus, &Canbus::ClearMOB, this, [this, mobOn, mobPace] { networkMob(false, mobOn, mobPace); });
    // The word is cleared before it is used, so it cannot be followed twice. Example: a raise
    // shows the page and starts the pace; a clear during the pace waits as 0 and is followed at
    // the time-out. Had another raise come in between, the word would be back at -1 and the page
    // would stay.
    connect(mobPace, &QTimer::timeout, this, [this, mobOn, mobPace] {
        const int word = std::exchange(networkMobWord, -1);
        if (word >= 0 && (word == 1) != mobOn->active())
            followNetworkMob(word == 1, mobPace);
    });
    // The user's own word comes after whatever the network's waits with.
    for (void (MenuHandler::*signal)() : {&MenuHandler::TriggerMOB, &MenuHandler::ClearMOB})
        connect(menuHandler, signal, this, [this] { networkMobWord = -1; });

    // Sounder: nothing leads to the alarm states.
    connect(t.sounderIdle, &QState::entered, gpio, [this] { gpio->setLow(); });
    for (QState *state : {t.sounderAlarm1, t.sounderAlarm2, t.sounderAlarm3}) {
        connect(state, &QState::entered, gpio, [this] {
            if (store->GetSoundAlarm())
                gpio->setHigh();
        });
    }
}

void QMLStateMachine::addDisplayActions(Tree &t)
{
    const auto showState = [this](QState *state, Backend::State value) {
        state->assignProperty(backend, "state", QVariant::fromValue(value));
    };
    const auto onEntry = [this](QState *state, void (MenuHandler::*slot)()) {
        connect(state, &QState::entered, menuHandler, slot);
    };

    showState(t.data, Backend::DATA);
    t.data->assignProperty(backend, "cellIndex", -1);
    // The postponed MOB page comes first, then the alarm. Both are checked against the state of
    // their region now, since either may have ended while a menu or the test page was open.
    connect(t.data, &QState::entered, this, [this, alarmOn = t.alarmOn, mobOn = t.mobOn] {
        if (mobReturnPending) {
            mobReturnPending = false;
            if (mobOn->active())
                backend->setProperty("MOB", true);
        }
        // An alarm raised while the display was elsewhere shows now.
        if (alarmOn->active() && backend->property("alarm_Show").toBool())
            emit enterAlarmState();
    });
    connect(t.dataPage, &QState::entered, this,
            [this, mobOn = t.mobOn, mobTimer = t.mobTimer] { pageInDataView(mobOn, mobTimer); });
    showState(t.alarm, Backend::ALARM);

    // Menus.
    QTimer *timeout = t.menuTimeoutTimer;
    connect(menuHandler, &MenuHandler::startMenuTimeout, timeout, qOverload<>(&QTimer::start));
    connect(menuHandler, &MenuHandler::stopMenuTimeout, timeout, &QTimer::stop);
    // The Back goes to the menu engine itself, so it needs no key and no state of its own.
    connect(timeout, &QTimer::timeout, menuHandler, &MenuHandler::backMenu);
    // Whatever route left the menu, nothing of it may act later: no time-out Back, no page left open.
    connect(t.menu, &QState::exited, this, [this, timeout] {
        timeout->stop();
        menuHandler->leaveMenu();
    });
    // Each press enters navDown or navUp again, also when that state is already active, so holding
    // the same direction steps once per press signal.
    onEntry(t.navDown, &MenuHandler::incrementMenuIndex);
    onEntry(t.navUp, &MenuHandler::decrementMenuIndex);
    showState(t.mainMenu, Backend::MENU);
    onEntry(t.menuEnter, &MenuHandler::enterMenu);
    onEntry(t.menuCellEdit, &MenuHandler::enterCellEditMenu);
    onEntry(t.menuBack, &MenuHandler::backMenu);
    onEntry(t.menuSub, &MenuHandler::enterSubMenu);
    // The option, dropdown and numeric states set no display state. Since properties are not
    // restored on exit, the screen of the page stays while its rows are being edited.
    showState(t.edit, Backend::MENU_EDIT);
    showState(t.colour, Backend::MENU_COLOUR);
    showState(t.preview, Backend::MENU_CELL_PREVIEW);
    showState(t.subSelect, Backend::MENU_SUBSELECT);
    showState(t.eventLogs, Backend::MENU_EVENTLOGS);
    onEntry(t.option, &MenuHandler::openOption);
    onEntry(t.dropdownSave, &MenuHandler::saveSetting);
    onEntry(t.dropdownClose, &MenuHandler::closeDropDown);
    onEntry(t.numericDigit, &MenuHandler::openDigit);
    onEntry(t.numericSave, &MenuHandler::saveSetting);

    // Cell selection.
    QTimer *selectTimer = t.cellSelectTimer;
    showState(t.select, Backend::SELECT);
    // Set when selection begins, before the child state runs its step. Moving between selectNext
    // and selectPrev does not leave selectState, so the index carries on from key to key.
    t.select->assignProperty(backend, "cellIndex", -1);
    connect(t.select, &QState::exited, selectTimer, &QTimer::stop);
    connect(t.selectNext, &QState::entered, this, [this, selectTimer] {
        incrementCellIndex();
        // Each step starts the time anew, so selection ends after a full interval without a key.
        selectTimer->start();
    });
    connect(t.selectPrev, &QState::entered, this, [this, selectTimer] {
        decrementCellIndex();
        selectTimer->start();
    });
    // Every way a page comes on screen or changes its cells (page key, control server, automatic
    // switching, MOB, a document edited or read again) ends in one of these.
    const auto check = [this, select = t.select, menu = t.menu] { checkSelectedCell(select, menu); };
    connect(backend, &Backend::gridModelEmitted, this, check);
    connect(backend, &Backend::mobModelEmitted, this, check);
    connect(backend, &Backend::mobEmitted, this, check);

    // Test page.
    t.testPageTimer = makeTimer(this, "testPageTimer", 100, false);
    // A repeating timer, running just while the test page is shown: it asks for fresh text every
    // 100 ms. Test mode of the key reader is switched on and off with it.
    QTimer *testTimer = t.testPageTimer;
    showState(t.test, Backend::TEST);
    connect(t.test, &QState::entered, this, [this, testTimer] {
        reader->enableTestMode();
        testTimer->start();
    });
    connect(t.test, &QState::exited, this, [this, testTimer] {
        reader->disableTestMode();
        testTimer->stop();
    });
    connect(testTimer, &QTimer::timeout, backend, &Backend::RequestTestPageText);
}

void QMLStateMachine::addContextActions(Tree &t)
{
    // Queued for updates stored on this thread: the store emits holding its channel lock, and the
    // slot takes the document lock.
    DataStore::connectDataUpdate(store, this, &QMLStateMachine::contextCombinatorial);

    QTimer *timer = t.contextTimer;
    // A switching channel that a peer swings across its limits with every frame would change the
    // page, and the screens would build it anew, for every value: the page follows at most once a
    // hand-over interval of the network's events, to the last page settled on.
    QTimer *pace = makeTimer(this, "contextPageTimer", EventHandOver::cIntervalMs);
    // Takes the page that is due and clears it first, so one decision changes the page once.
    // Outside the data view the page is dropped and not kept for later; a following value of the
    // switching channel settles again and makes it due anew.
    const auto follow = [this, data = t.data] {
        if (contextPage < 0)
            return;
        const uchar page = uchar(std::exchange(contextPage, -1));
        if (data->active())
            store->SetActivePage(page);
        contextPageChanged.start();
    };
    connect(pace, &QTimer::timeout, this, follow);
    const std::pair<QState *, uchar> settled[] = {
        {t.context0, 0}, {t.context1, 1}, {t.context2, 2}, {t.contextPreStart, 3}};
    for (const auto &[state, page] : settled) {
        // The names from the structured binding are copied by init-capture, since before C++20 a
        // lambda cannot capture them directly.
        connect(state, &QState::entered, this, [this, timer, pace, follow, data = t.data, page = page] {
            // Ends the delay of a pending state that this one has overtaken.
            timer->stop();
            if (!data->active())
                return;
            contextPage = page;
            // With no change so far the full interval counts as passed and the page follows at
            // once. If the last change was 40 ms ago, the pace runs for the interval less 40 ms.
            // Pages settled in the meantime just overwrite contextPage, so the last one wins.
            const qint64 since = contextPageChanged.isValid() ? contextPageChanged.elapsed() : EventHandOver::cIntervalMs;
            if (since >= EventHandOver::cIntervalMs)
                follow();
            else if (!pace->isActive())
                pace->start(int(EventHandOver::cIntervalMs - since));
        });
    }
    using Delay = qint64 (DataStore::*)() const;
    const std::pair<QState *, Delay> pending[] = {
        {t.context0to1, &DataStore::GetContextSwitchingTransition0To1},
        {t.context1to0, &DataStore::GetContextSwitchingTransition1To0},
        {t.context1to2, &DataStore::GetContextSwitchingTransition1To2},
        {t.context2to1, &DataStore::GetContextSwitchingTransition2To1}};
    for (const auto &[state, delay] : pending) {
        // The delay is read at each entry, so a changed setting counts from the next pending
        // switch on.
        connect(state, &QState::entered, this, [this, timer, delay = delay] {
            // A negative delay would never start the timer and leave the switch pending for ever.
            timer->start(qMax(0, int((store->*delay)())));
        });
    }
}

void QMLStateMachine::addFlagTransitions(Tree &t)
{
    addBoolTransition(t.alarmOff, canbus, "2Alarm(bool)", true, t.alarmOn);
    addBoolTransition(t.alarmOn, canbus, "2Alarm(bool)", false, t.alarmOff);
    // Leaving the alarm screen by any route, the Menu key included, ends the alarm in this region
    // too. Without it the region would stay on, and returning to the data view would show the same
    // alarm again. A later Alarm(true) raises it afresh.
    t.alarmOn->addTransition(t.alarm, &QState::exited, t.alarmOff);

    const std::pair<void (Statistics::*)(), QState *> warnings[] = {
        {&Statistics::highHumidityWarning, t.warningHumidity},
        {&Statistics::highTemperatureWarning, t.warningTemperature},
        {&Statistics::lowVoltageWarning, t.warningVoltage}};
    // Every state has all three transitions, its own included, so a newer warning takes over at
    // any time and a repeated one extends its banner.
    for (QState *from : {t.warningNone, t.warningHumidity, t.warningTemperature, t.warningVoltage})
        for (const auto &[signal, to] : warnings)
            from->addTransition(statistics, signal, to);
    for (QState *from : {t.warningHumidity, t.warningTemperature, t.warningVoltage})
        from->addTransition(t.warningTimer, &QTimer::timeout, t.warningNone);

    t.mobOff->addTransition(menuHandler, &MenuHandler::TriggerMOB, t.mobOn);
    t.mobOff->addTransition(this, &QMLStateMachine::networkMobRaised, t.mobOn);
    // A clear is accepted in mobOff as well: re-entering it writes the flag and stops the timer
    // again. A trigger has no transition from mobOn, so repeated ones do not pull the MOB page
    // over a page chosen by key.
    for (QState *from : {t.mobOff, t.mobOn}) {
        from->addTransition(menuHandler, &MenuHandler::ClearMOB, t.mobOff);
        from->addTransition(this, &QMLStateMachine::networkMobCleared, t.mobOff);
    }
}

void QMLStateMachine::addDisplayTransitions(Tree &t, WebRequestHandler *webRequestHandler)
{
    t.dataIdle->addTransition(reader, &ButtonReader::pressedPage, t.dataPage);
    t.dataPage->addTransition(reader, &ButtonReader::pressedPage, t.dataPage);
    // From the data view Up begins at the first cell and Down in the middle, as the index starts
    // at -1. Once selecting, Down is the next cell and Up the previous one.
    t.data->addTransition(reader, &ButtonReader::pressedUp, t.selectNext);
    t.data->addTransition(reader, &ButtonReader::pressedDown, t.selectPrev);
    // The target is the parallel state, so both its regions start from their initial states.
    t.data->addTransition(reader, &ButtonReader::pressedMenu, t.menu);
    t.data->addTransition(this, &QMLStateMachine::enterAlarmState, t.alarm);
    addBoolTransition(t.data, webRequestHandler, "2WRH_ToggleTest(bool)", true, t.test);
    addBoolTransition(t.data, menuHandler, "2toggleTestPage(bool)", true, t.test);

    t.alarm->addTransition(this, &QMLStateMachine::exitAlarmState, t.data);
    // alarmAck has one transition without a trigger, taken as soon as it is entered, so the key
    // leads straight on to the data view.
    t.alarm->addTransition(reader, &ButtonReader::pressedMenu, t.alarmAck);
    t.alarm->addTransition(t.alarmOff, &QState::entered, t.data);
    t.alarmAck->addTransition(t.data);

    // The data view is where the MOB page can be seen, so a new MOB ends the selection. The same
    // rule applies to the menu and to selectedCellGone.
    t.select->addTransition(t.mobOn, &QState::entered, t.data);
    t.select->addTransition(t.cellSelectTimer, &QTimer::timeout, t.data);
    // Goes into the menu past its initial state, so enterCellEditMenu runs in place of enterMenu.
    // Nothing on this way resets cellIndex, so the menu finds the chosen cell; the data view
    // clears it afterwards.
    t.select->addTransition(reader, &ButtonReader::pressedMenu, t.menuCellEdit);
    t.select->addTransition(reader, &ButtonReader::pressedPage, t.data);
    t.select->addTransition(this, &QMLStateMachine::selectedCellGone, t.data);
    for (QState *from : {t.selectNext, t.selectPrev}) {
        from->addTransition(reader, &ButtonReader::pressedDown, t.selectNext);
        from->addTransition(reader, &ButtonReader::pressedUp, t.selectPrev);
    }

    addBoolTransition(t.test, webRequestHandler, "2WRH_ToggleTest(bool)", false, t.data);
    addBoolTransition(t.test, menuHandler, "2toggleTestPage(bool)", false, t.data);
    t.test->addTransition(reader, &ButtonReader::exitMenu, t.data);
}

void QMLStateMachine::addMenuTransitions(Tree &t)
{
    // These sit on menuState and so apply at any depth, even with an option or a digit open. What
    // was open is ended by the exit action of menuState.
    t.menu->addTransition(t.mobOn, &QState::entered, t.data);
    t.menu->addTransition(t.menuTimeoutTimer, &QTimer::timeout, t.data);
    t.menu->addTransition(reader, &ButtonReader::exitMenu, t.data);
    t.menu->addTransition(this, &QMLStateMachine::selectedCellGone, t.data);
    for (QState *from : {t.navIdle, t.navDown, t.navUp}) {
        from->addTransition(reader, &ButtonReader::pressedDown, t.navDown);
        from->addTransition(reader, &ButtonReader::pressedUp, t.navUp);
    }

    // The engine announces the kind of every page it opens.
    const auto pageKinds = [this, &t](QState *from, QState *edit) {
        from->addTransition(menuHandler, &MenuHandler::enterEditMenu, edit);
        from->addTransition(menuHandler, &MenuHandler::enterColourMenu, t.colour);
        from->addTransition(menuHandler, &MenuHandler::enterPreviewMenu, t.preview);
        from->addTransition(menuHandler, &MenuHandler::enterSubSelectMenu, t.subSelect);
        from->addTransition(menuHandler, &MenuHandler::enterEventLogs, t.eventLogs);
    };
    t.mainMenu->addTransition(menuHandler, &MenuHandler::exitMenu, t.data);
    pageKinds(t.mainMenu, t.editMenu);
    // Entering menuBack is what calls backMenu, so the engine can ask for a step back by signal
    // and get the same path as the Page key.
    t.mainMenu->addTransition(menuHandler, &MenuHandler::backMenuSignal, t.menuBack);
    for (QState *from : {t.menuEnter, t.menuCellEdit, t.menuBack, t.menuSub}) {
        // The target is entered again on each press, which lets Menu go down several levels of
        // lists without an intermediate state.
        from->addTransition(reader, &ButtonReader::pressedMenu, t.menuSub);
        from->addTransition(reader, &ButtonReader::pressedPage, t.menuBack);
    }

    t.editMenu->addTransition(menuHandler, &MenuHandler::exitMenu, t.data);
    t.editMenu->addTransition(menuHandler, &MenuHandler::backMenuSignal, t.menuBack);
    for (QState *from : {t.edit, t.colour, t.preview, t.subSelect, t.eventLogs}) {
        from->addTransition(reader, &ButtonReader::pressedMenu, t.option);
        from->addTransition(reader, &ButtonReader::pressedPage, t.menuBack);
    }

    // optionState decides nothing itself. Its entry slot runs the engine, and the signal that
    // comes back picks the state: openDropDown emits Dropdown, openNumeric emits Numeric, and a
    // row that opens another page announces that page's kind. Signals raised during the entry are
    // handled after it is complete.
    t.option->addTransition(menuHandler, &MenuHandler::Dropdown, t.dropdownOpen);
    t.option->addTransition(menuHandler, &MenuHandler::Numeric, t.numericOpen);
    t.option->addTransition(menuHandler, &MenuHandler::cancelTransition, t.dropdownClose);
    pageKinds(t.option, t.editMenu);

    t.dropdownOpen->addTransition(menuHandler, &MenuHandler::cancelTransition, t.dropdownClose);
    t.dropdownOpen->addTransition(reader, &ButtonReader::pressedMenu, t.dropdownSave);
    t.dropdownOpen->addTransition(reader, &ButtonReader::pressedPage, t.dropdownClose);
    // Without a trigger: once saveSetting has run, the close follows by itself. Cancelling with
    // Page reaches the same close without the save.
    t.dropdownSave->addTransition(t.dropdownClose);
    // dropdownClose is also the resting state of a page after editing, so it needs the same Menu
    // and Page transitions as the page states.
    t.dropdownClose->addTransition(reader, &ButtonReader::pressedMenu, t.option);
    t.dropdownClose->addTransition(reader, &ButtonReader::pressedPage, t.menuBack);

    t.numericOpen->addTransition(reader, &ButtonReader::pressedMenu, t.numericDigit);
    // The engine closes a numeric row whose row a rebuild has removed.
    t.numericOpen->addTransition(menuHandler, &MenuHandler::cancelTransition, t.dropdownClose);
    t.numericOpen->addTransition(reader, &ButtonReader::pressedPage, t.dropdownClose);
    // Both keys keep the digit: Menu and Page lead to the save, which returns to numericOpen. That
    // state has no entry action, so the cursor stays on the digit where saveSetting put it. A
    // second Page then closes the row.
    t.numericDigit->addTransition(reader, &ButtonReader::pressedMenu, t.numericSave);
    t.numericDigit->addTransition(reader, &ButtonReader::pressedPage, t.numericSave);
    t.numericSave->addTransition(t.numericOpen);
}

void QMLStateMachine::addContextTransitions(Tree &t)
{
    using Signal = void (QMLStateMachine::*)();
    const Signal P = &QMLStateMachine::contextCombinatorial_P;
    const Signal R0 = &QMLStateMachine::contextCombinatorial_0;
    const Signal R1 = &QMLStateMachine::contextCombinatorial_1;
    const Signal R2 = &QMLStateMachine::contextCombinatorial_2;
    // Each row: the source, then the targets for the pre-start signal, the three ranges and the
    // timer's time-out; null where the state ignores the trigger.
    struct Row
    {
        QState *from;
        QState *to[5];
    };
    // Example from range 0: a middle value starts context0to1; a low value cancels it, a high one
    // goes straight to context2, and otherwise the time-out gives context1. Further middle values
    // find null there, so they do not restart the delay. Settled states do list their own range:
    // each value enters them again and makes their page due, which brings it back after a menu or
    // a page chosen by key.
    const Row rows[] = {
        {t.contextNone, {t.contextPreStart, t.context0, t.context1, t.context2, nullptr}},
        {t.contextPreStart, {t.contextPreStart, t.context0, t.context1, t.context2, nullptr}},
        {t.context0, {t.contextPreStart, t.context0, t.context0to1, t.context2, nullptr}},
        {t.context0to1, {t.contextPreStart, t.context0, nullptr, t.context2, t.context1}},
        {t.context1to0, {t.contextPreStart, nullptr, t.context1, t.context1to2, t.context0}},
        {t.context1, {t.contextPreStart, t.context1to0, t.context1, t.context1to2, nullptr}},
        {t.context1to2, {t.contextPreStart, t.context1to0, t.context1, nullptr, t.context2}},
        {t.context2to1, {t.contextPreStart, t.context0, nullptr, t.context2, t.context1}},
        {t.context2, {t.contextPreStart, t.context0, t.context2to1, t.context2, nullptr}},
    };
    // The order must match the first four targets of a row: pre-start, then ranges 0, 1 and 2. The
    // fifth target belongs to the timer and is added separately.
    const Signal triggers[] = {P, R0, R1, R2};
    for (const Row &row : rows) {
        for (int i = 0; i < 4; ++i)
            if (row.to[i])
                row.from->addTransition(this, triggers[i], row.to[i]);
        if (row.to[4])
            row.from->addTransition(t.contextTimer, &QTimer::timeout, row.to[4]);
    }
}

void QMLStateMachine::connectServices()
{
    connect(reader, &ButtonReader::pressedButton, backend, &Backend::buttonPress);
    // The lock state reaches the screens through the property, the same one the constructor fills
    // at the start.
    connect(reader, &ButtonReader::lockKeyboard, backend, [this](bool lock) { backend->setProperty("keylock", lock); });
    connect(reader, &ButtonReader::pressedLighting, store, &DataStore::SetNextLightingLevel);
    connect(store, &DataStore::LightingUpdateForNetwork, canbus, &Canbus::sendLighting);

    // The menu's requests to the network, queued onto the CAN thread.
    connect(menuHandler, &MenuHandler::setTimer, canbus, &Canbus::sendTimerValue);
    connect(menuHandler, &MenuHandler::startTimer, canbus, &Canbus::sendTimerStart);
    connect(menuHandler, &MenuHandler::stopTimer, canbus, &Canbus::sendTimerStop);
    connect(menuHandler, &MenuHandler::syncTimer, canbus, &Canbus::sendTimerSync);
    connect(menuHandler, &MenuHandler::resetTimer, canbus, &Canbus::sendTimerReset);
    connect(menuHandler, &MenuHandler::CommandGroupFunction, canbus, &Canbus::commandGroupFunction);
    connect(menuHandler, &MenuHandler::RequestBANDGOffset, canbus, &Canbus::requestBANDGOffset);
    connect(menuHandler, &MenuHandler::SetMHUOffset, canbus, &Canbus::setMHUOffset);
    connect(menuHandler, &MenuHandler::SetHeadingOffset, canbus, &Canbus::setHeadingOffset);
    connect(menuHandler, &MenuHandler::SetDamping, canbus, &Canbus::setDamping);
    connect(menuHandler, &MenuHandler::RemoteDisplayStart, canbus, &Canbus::RemoteDisplayStart);
    connect(menuHandler, &MenuHandler::RemoteDisplayEnd, canbus, &Canbus::RemoteDisplayEnd);
    connect(menuHandler, &MenuHandler::RemoteDisplayRequest, canbus, &Canbus::RemoteDisplayRequest);
    connect(menuHandler, &MenuHandler::RemoteDisplaySet, canbus, &Canbus::RemoteDisplaySet);
    connect(menuHandler, &MenuHandler::setUnit, canbus, &Canbus::setUnit);
    connect(menuHandler, &MenuHandler::setTime, canbus, &Canbus::setTime);
    connect(menuHandler, &MenuHandler::setSource, canbus, &Canbus::setSource);
    connect(canbus, &Canbus::RedrawMenu, menuHandler, &MenuHandler::redrawNow);

    // After the switching slot's connection: every update reaches the slot first. Of the values a
    // hand-over brings, the screens take those they can show.
    Backend *screens = backend;
    DataStore::connectScreenUpdate(store, screens, &Backend::sendData,
                                   [screens](int channel) { return screens->graphShows(channel); });
}

// Runs once per Page press in the data view. It either wakes the display, leaves the MOB page for
// page 0, or turns to the next page. With MOB on and three pages, pages 1 and 2 each start the 5 s
// wait, and the step back to 0 shows the MOB page instead.
void QMLStateMachine::pageInDataView(const QAbstractState *mobOnState, QTimer *mobTimer)
{
    if (store->IsScreensaverActive()) {
        // The press only wakes the display.
        store->toggleSplash(false);
    } else if (backend->property("MOB").toBool() && store->GetShowMOB()) {
        backend->setProperty("MOB", false);
        store->SetActivePage(0);
        // MOB is still on, so its page is hidden for 5 s and then returns by the timer.
        mobTimer->start();
    } else {
        store->SetNextActivePage();
        if (mobOnState->active() && store->GetShowMOB()) {
            // Past the last page the MOB page comes back at once, else 5 s after this press.
            if (store->GetActivePage(false) != 0)
                mobTimer->start();
            else
                backend->setProperty("MOB", true);
        }
    }
    // A page the switching settled on before the press is no longer due.
    contextPage = -1;
    // Automatic switching stays silent for 5 s after any press handled here, the waking press
    // included, so it cannot replace the page the user has just chosen.
    holdOffTimer.start();
}

// Filters the network's MOB messages. One that matches the present state cancels any waiting word,
// one that arrives during the pace is kept as the latest word, and any other is followed
// immediately.
void QMLStateMachine::networkMob(bool raised, const QAbstractState *mobOnState, QTimer *pace)
{
    if (raised == mobOnState->active()) {
        // Said already: a word that waited is overtaken.
        networkMobWord = -1;
        return;
    }
    if (pace->isActive()) {
        networkMobWord = raised ? 1 : 0;
        return;
    }
    followNetworkMob(raised, pace);
}

void QMLStateMachine::followNetworkMob(bool raised, QTimer *pace)
{
    // Cleared before the signal, so that the time-out of the new pace finds no old word to act on.
    networkMobWord = -1;
    // The page now swapped stands for a pace.
    pace->start();
    if (raised)
        emit networkMobRaised();
    else
        emit networkMobCleared();
}

void QMLStateMachine::checkSelectedCell(const QAbstractState *selectState, const QAbstractState *menuState)
{
    // The selection follows the page shown; the cell menu stays on the page it was opened on.
    const bool gone = selectState->active() ? backend->property("cellIndex").toInt() >= int(cellCount())
                                            : menuState->active() && menuHandler->addressedCellMissing();
    if (gone)
        emit selectedCellGone();
}

quint8 QMLStateMachine::cellCount()
{
    // Counts the cells of the page on screen, so the MOB flag is passed on: selection also works
    // on the MOB page.
    return quint8(store->GetCellCount(store->GetActivePage(backend->property("MOB").toBool())));
}

void QMLStateMachine::incrementCellIndex()
{
    const int index = backend->property("cellIndex").toInt();
    const int count = cellCount();
    // Starting from -1 this gives 0, and the last cell is followed by the first.
    backend->setProperty("cellIndex", index + 1 < count ? index + 1 : 0);
}

void QMLStateMachine::decrementCellIndex()
{
    const int index = backend->property("cellIndex").toInt();
    const int count = cellCount();
    // With four cells, -1 gives 2, the middle; 0 wraps to 3; and 2 gives 1.
    int next = index - 1;
    if (index < 0)
        next = count / 2;
    else if (index == 0)
        next = count - 1;
    backend->setProperty("cellIndex", next);
}

// Sorts a new value of the switching channel into a range and reports it by signal; the states
// decide about delays and pages. It runs on that channel alone, so the pre-start time is looked at
// when a switching value arrives, not when the timer counts.
void QMLStateMachine::contextCombinatorial(Backend::CellData d)
{
    // Every channel update of the system passes here: one cheap test first.
    const int switchingChannel = store->ContextSwitchingChannel();
    // A negative channel number means that no channel is chosen for switching.
    if (switchingChannel < 0 || d.channel != switchingChannel)
        return;
    // Switching leaves alone any page it could not have chosen itself: pages 0 to 2 take part, and
    // page 3 when pre-start is enabled. A user who goes to a higher page stays there.
    const qint8 page = store->GetActivePage(false);
    if (page > 3)
        return;
    const bool preStart = store->IsContextSwitchingPreStartEnabled();
    if (!preStart && page > 2)
        return;
    if (holdOffTimer.isActive())
        return;

    const int timerChannel = store->GetContextSwitchingTimerChannel();
    if (preStart && !store->HasChannelDataAged(timerChannel)) {
        // The race timer is stored in seconds (a countdown positive).
        const double seconds = store->GetChannelData(timerChannel);
        // The setting is in minutes: with 5, a countdown from 300 down to just above 0 selects the
        // pre-start page. At 0 or below the test fails and the ranges decide again. It comes first
        // because pre-start outranks the value itself.
        if (seconds > 0 && seconds <= 60 * store->GetContextSwitchingTimeToDisplayTimer()) {
            emit contextCombinatorial_P();
            return;
        }
    }
    // A value that has already aged gives no signal, so the present context stays as it is.
    if (store->HasChannelDataAged(d.channel))
        return;

    // The sign tells the side, which does not matter for switching: -30 counts as 30.
    const double v = d.channel == cTrueWindAngle ? std::fabs(d.dataVal) : d.dataVal;
    // The lower bound belongs to the range above it. With limits 10 and 20, 9.9 gives range 0, 10
    // gives range 1 and 20 gives range 2.
    if (v < store->GetContextSwitchingMinLimit())
        emit contextCombinatorial_0();
    else if (v < store->GetContextSwitchingMaxLimit())
        emit contextCombinatorial_1();
    else
        emit contextCombinatorial_2();
}
