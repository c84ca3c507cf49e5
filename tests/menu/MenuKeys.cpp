/*
 * Plays the state machine between the keys and the menu engine: each key makes a transition, calls
 * the engine and then settles. Engine signals are only queued while a call runs; settle hands them
 * to handle afterwards, so they act on the state the key left behind.
 */
#include "MenuKeys.h"

#include <cstring>

MenuKeys::MenuKeys(MenuHandler *engine, Backend *backend) : m_engine(engine), m_backend(backend)
{
    // The upper-case names are also the values that handle writes to the backend's state property,
    // so they are more than labels.
    const auto queue = [this](const char *name) { return [this, name] { m_queue.append(name); }; };
    connect(engine, &MenuHandler::exitMenu, this, queue("exitMenu"));
    connect(engine, &MenuHandler::backMenuSignal, this, queue("backMenuSignal"));
    connect(engine, &MenuHandler::enterEditMenu, this, queue("MENU_EDIT"));
    connect(engine, &MenuHandler::enterColourMenu, this, queue("MENU_COLOUR"));
    connect(engine, &MenuHandler::enterPreviewMenu, this, queue("MENU_CELL_PREVIEW"));
    connect(engine, &MenuHandler::enterSubSelectMenu, this, queue("MENU_SUBSELECT"));
    connect(engine, &MenuHandler::enterEventLogs, this, queue("MENU_EVENTLOGS"));
    connect(engine, &MenuHandler::Dropdown, this, queue("Dropdown"));
    connect(engine, &MenuHandler::Numeric, this, queue("Numeric"));
    connect(engine, &MenuHandler::cancelTransition, this, queue("cancelTransition"));
}

// Does nothing unless the machine is in from. The state and the property change before the slot
// runs; targets other than List and Data leave the property alone, so an open dropdown keeps its
// page's value.
void MenuKeys::on(State from, State to, const std::function<void()> &slot)
{
    if (state != from)
        return;
    state = to;
    if (to == List)
        m_backend->setProperty("state", "MENU");
    else if (to == Data)
        m_backend->setProperty("state", "DATA");
    if (slot)
        slot();
}

void MenuKeys::menu()
{
    MenuHandler *e = m_engine;
    switch (state) {
    case Data:
        on(Data, List, [e] { e->enterMenu(); });
        break;
    case List:
        e->enterSubMenu();
        break;
    case Page:
    case DropdownClose:
        // Option is a waiting state: the signal queued by openOption decides in settle whether a
        // dropdown, a number or a page follows.
        on(state, Option, [e] { e->openOption(); });
        break;
    case DropdownOpen:
        // Saving comes before closing, but signals it raises are handled after both, in
        // DropdownClose, where a cancelTransition no longer has any effect.
        e->saveSetting();
        on(DropdownOpen, DropdownClose, [e] { e->closeDropDown(); });
        break;
    case NumericOpen:
        on(NumericOpen, NumericDigit, [e] { e->openDigit(); });
        break;
    case NumericDigit:
        on(NumericDigit, NumericOpen, [e] { e->saveSetting(); });
        break;
    case Option:
        break;
    }
    settle();
}

void MenuKeys::menuOnCell()
{
    MenuHandler *e = m_engine;
    on(Data, List, [e] { e->enterCellEditMenu(); });
    settle();
}

void MenuKeys::page()
{
    MenuHandler *e = m_engine;
    switch (state) {
    case List:
        e->backMenu();
        break;
    case Page:
    case DropdownClose:
        on(state, List, [e] { e->backMenu(); });
        break;
    case DropdownOpen:
    case NumericOpen:
        // Closes without calling saveSetting, unlike the Menu key on an open dropdown.
        on(state, DropdownClose, [e] { e->closeDropDown(); });
        break;
    case NumericDigit:
        on(NumericDigit, NumericOpen, [e] { e->saveSetting(); });
        break;
    case Data:
    case Option:
        break;
    }
    settle();
}

void MenuKeys::up()
{
    if (inMenu())
        m_engine->decrementMenuIndex();
    settle();
}

void MenuKeys::down()
{
    if (inMenu())
        m_engine->incrementMenuIndex();
    settle();
}

void MenuKeys::timeout()
{
    if (!inMenu())
        return;
    // Signals from this call are handled once the state is Data, so a page signal among them is
    // dropped.
    m_engine->backMenu();
    on(state, Data);
    settle();
}

void MenuKeys::handle(const char *signal)
{
    MenuHandler *e = m_engine;
    const auto is = [signal](const char *name) { return std::strcmp(signal, name) == 0; };
    if (is("exitMenu")) {
        if (inMenu())
            on(state, Data);
    } else if (is("backMenuSignal")) {
        if (inMenu())
            on(state, List, [e] { e->backMenu(); });
    } else if (is("Dropdown")) {
        on(Option, DropdownOpen);
    } else if (is("Numeric")) {
        on(Option, NumericOpen);
    } else if (is("cancelTransition")) {
        if (state == Option || state == DropdownOpen)
            on(state, DropdownClose, [e] { e->closeDropDown(); });
    } else if (state == List || state == Option) {
        // A page opened: the scene follows its kind.
        state = Page;
        m_backend->setProperty("state", signal);
    }
}

void MenuKeys::settle()
{
    // Handling a signal can call the engine and queue more, so this runs until the queue is empty,
    // oldest first.
    while (!m_queue.isEmpty())
        handle(m_queue.takeFirst());
}
