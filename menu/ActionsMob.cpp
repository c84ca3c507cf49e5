// "MOB" and "Timer" of the main menu: a man overboard raised and cleared from the display, the MOB
// page in paging, and the race timer of the sailing processor. The rows only emit the menu
// engine's signals; the state machine and the CAN service act on them.
#include "MenuActions.h"

#include "ActionRows.h"
#include "DataStore.h"
#include "MenuHandler.h"

#include <QDebug>

MenuPageItems MOBEntries;
MenuPageItems TimerEntries;
MenuDataItems TimerDataEntries;

namespace {

// The race timer's channel.
constexpr int kTimerChannel = 117;
// The start value has two digits.
constexpr ushort kMaxStartValue = 99;

QSharedPointer<MenuPageItemNumeric> startValueRow()
{
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    row->title = QStringLiteral("Start Value");
    row->tens = 2;
    row->unit = QStringLiteral(":00");
    row->valueGetter = [](DataStore *store, MenuHandler *, Backend *) {
        return int(qMin(store->GetTimerValue(), kMaxStartValue));
    };
    row->valueSetter = [](DataStore *store, MenuHandler *menu, int value) {
        store->SetTimerValue(ushort(value));
        emit menu->setTimer(ushort(value));
    };
    return row;
}

// A timer command: one signal, and the row closes again.
QSharedPointer<MenuPageItemDropdown> timerCommand(const QString &title, void (MenuHandler::*command)())
{
    return commandRow(title, QString(), [command](DataStore *, Backend *, MenuHandler *menu) {
        emit(menu->*command)();
        emit menu->cancelTransition();
    });
}

// Raises or clears MOB and leaves the menu for the data view.
QSharedPointer<MenuPageItemDropdown> mobRow(const QString &title, const char *logLine, void (MenuHandler::*signal)())
{
    return commandRow(title, QString(), [logLine, signal](DataStore *, Backend *, MenuHandler *menu) {
        qWarning().noquote() << logLine;
        emit(menu->*signal)();
        emit menu->cancelTransition();
        emit menu->exitMenu();
    });
}

} // namespace

void buildMobItems()
{
    MOBEntries = {
        mobRow(QStringLiteral("MOB - Trigger"), "Triggered MOB from display", &MenuHandler::TriggerMOB),
        mobRow(QStringLiteral("Clear"), "Cleared MOB from display", &MenuHandler::ClearMOB),
        onOffRow(
            QStringLiteral("Show MOB Page"), [](DataStore *s) { return s->GetShowMOB(); },
            [](DataStore *s, bool show) { s->SetShowMOB(show); }),
    };

    TimerEntries = {
        startValueRow(),
        // The stored start value goes first, then the start.
        commandRow(QStringLiteral("Start"), QString(),
                   [](DataStore *store, Backend *, MenuHandler *menu) {
                       emit menu->setTimer(store->GetTimerValue());
                       emit menu->startTimer();
                       emit menu->cancelTransition();
                   }),
        timerCommand(QStringLiteral("Stop"), &MenuHandler::stopTimer),
        timerCommand(QStringLiteral("Sync"), &MenuHandler::syncTimer),
        timerCommand(QStringLiteral("Reset"), &MenuHandler::resetTimer),
    };

    auto raceTimer = QSharedPointer<MenuPageDataItem>::create();
    raceTimer->title = QStringLiteral("Race Timer");
    raceTimer->valueText = [](DataStore *store, MenuHandler *, Backend *) {
        return store->GetChannelText(kTimerChannel);
    };
    TimerDataEntries = {raceTimer};
}
