#pragma once

// The UI state machine: turns the keys, the network's alarm and MOB signals, the sensor warnings,
// the menu engine's signals and the web server's test request into the display's UI mode, which
// it writes into the Backend properties the screens follow (state, cellIndex, MOB, alarm,
// warning, warningTitle, keylock). It also switches pages by a channel value and wires the menu
// engine, the keypad, the data store and Backend to the CAN service. GUI thread only.

#include "Backend.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSignalTransition>
#include <QStateMachine>
#include <QTimer>

class ButtonReader;
class Canbus;
class DataStore;
class GPIOWriter;
class MenuHandler;
class Statistics;
class WebRequestHandler;

// A signal transition taken only when the signal's first argument, as bool, is the expected value.
class BoolTransition : public QSignalTransition
{
public:
    // `signal` in Qt's string form ("2Alarm(bool)"); the source state adds the transition.
    BoolTransition(const QObject *sender, const char *signal, bool expectedValue);
    ~BoolTransition() override;

protected:
    bool eventTest(QEvent *event) override;

private:
    bool expectedValue;
};

class QMLStateMachine : public QObject
{
    Q_OBJECT

public:
    // Builds the machine and its connections; start-up starts `machine` once the stored
    // configuration has been pushed.
    QMLStateMachine(Backend *backend, DataStore *store, ButtonReader *reader, Statistics *statistics,
                    WebRequestHandler *webRequestHandler, GPIOWriter *gpio, MenuHandler *menuHandler,
                    Canbus *canbus, QObject *parent = nullptr);
    ~QMLStateMachine() override;

signals:
    void enterAlarmState();
    void exitAlarmState();
    void contextCombinatorial_0();
    void contextCombinatorial_0to1();
    void contextCombinatorial_1to0();
    void contextCombinatorial_1();
    void contextCombinatorial_1to2();
    void contextCombinatorial_2to1();
    void contextCombinatorial_2();
    void contextCombinatorial_P();
    // A page came on screen without the cell being selected or edited: the selection ends.
    void selectedCellGone();
    // A MOB raised or cleared by the network, at the pace the MOB page follows the network.
    void networkMobRaised();
    void networkMobCleared();

public slots:
    // Automatic page switching: turns an update of the switching channel into one of the
    // context signals.
    void contextCombinatorial(Backend::CellData d);
    void incrementCellIndex();
    void decrementCellIndex();

private:
    struct Tree;
    void createStates(Tree &t);
    void createTimers(Tree &t);
    void addFlagRegionActions(Tree &t);
    void addDisplayActions(Tree &t);
    void addContextActions(Tree &t);
    void addFlagTransitions(Tree &t);
    void addDisplayTransitions(Tree &t, WebRequestHandler *webRequestHandler);
    void addMenuTransitions(Tree &t);
    void addContextTransitions(Tree &t);
    void connectServices();
    // Emits selectedCellGone when the page now shown lacks the cell being selected, or the page
    // the cell menu edits lacks its cell.
    void checkSelectedCell(const QAbstractState *selectState, const QAbstractState *menuState);
    // A MOB raised or cleared by the network: followed at once unless the page the network swapped
    // last still stands (`pace` runs); then the last word waits for the pace to end.
    void networkMob(bool raised, const QAbstractState *mobOnState, QTimer *pace);
    void followNetworkMob(bool raised, QTimer *pace);
    // The Page key in the data view.
    void pageInDataView(const QAbstractState *mobOnState, QTimer *mobTimer);
    // The cell count of the page on the screen, as the unsigned byte the selection counts in.
    quint8 cellCount();

    Backend *backend;
    DataStore *store;
    ButtonReader *reader;
    MenuHandler *menuHandler;

public:
    QStateMachine machine;

private:
    Statistics *statistics;
    GPIOWriter *gpio;
    Canbus *canbus;
    // The MOB page's return came while the display was not in the data view.
    bool mobReturnPending = false;
    // The page automatic switching settled on last, while it waits for its turn; -1 for none.
    int contextPage = -1;
    // Since automatic switching last changed the page.
    QElapsedTimer contextPageChanged;
    // How long a MOB page the network swapped in or out stands before the network may swap it
    // again: long enough to be seen, and a flood of MOB raised and cleared by turns costs the
    // screens less than data at its rate.
    static constexpr int cNetworkMobPaceMs = 1000;
    // The network's last word on MOB while the page stands: 1 raised, 0 cleared, -1 none.
    int networkMobWord = -1;

public:
    // Runs for 5 s after every Page press in the data view; automatic switching waits for it.
    QTimer holdOffTimer;
};
