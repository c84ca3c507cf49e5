#pragma once

// Drives the menu engine by key presses the way the UI state machine's menu states do: each key
// calls the slot of the state it leads to, and the engine's signals are handled afterwards, one
// by one in the order emitted, as the state machine handles them after the slot has returned.

#include "Backend.h"
#include "MenuHandler.h"

#include <QList>
#include <QObject>

#include <functional>

class MenuKeys : public QObject
{
public:
    enum State { Data, List, Page, Option, DropdownOpen, DropdownClose, NumericOpen, NumericDigit };

    MenuKeys(MenuHandler *engine, Backend *backend);

    // Menu in the data view, or with a cell selected.
    void menu();
    void menuOnCell();
    void page();
    void up();
    void down();
    // The 60 s menu time-out.
    void timeout();

    State state = Data;

private:
    void on(State from, State to, const std::function<void()> &slot = nullptr);
    void handle(const char *signal);
    void settle();
    bool inMenu() const { return state != Data; }
    bool atPageLevel() const { return state >= Page; }

    MenuHandler *m_engine;
    Backend *m_backend;
    QList<const char *> m_queue;
};
