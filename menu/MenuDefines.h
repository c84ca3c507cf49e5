#pragma once

// The menus as data: lists, pages, rows, options and read-only lines, the empty fillers, the
// seven menu lists and the state the menu actions keep between two calls.
//
// The structures are plain: no virtual functions, told apart by `pageType` (6 = submenu) and
// `itemKind`. Create every object as its concrete type (QSharedPointer<MenuPage>::create()) so
// the last reference deletes it as that type; never wrap a base-type pointer.
//
// Menu globals have no initialiser beyond a constant, so they are ready before any dynamic
// initialisation, and MenuInterface::buildMenuTree() fills them. A menu global with an
// initialiser of its own in another unit could run after the builder and undo its work.

#include "ConfigTypes.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <climits>
#include <functional>

class Backend;
class DataStore;
class MenuHandler;

struct MenuList;
struct MenuPage;
struct MenuPageItem;
struct MenuPageDataItem;

// Argument orders differ per role and are part of each signature.
using MenuFunction = std::function<void(DataStore *, MenuHandler *, Backend *)>;
using MenuValueGetter = std::function<int(DataStore *, MenuHandler *, Backend *)>;
using MenuTextGetter = std::function<QString(DataStore *, MenuHandler *, Backend *)>;
using MenuOptionAction = std::function<void(DataStore *, MenuHandler *)>;
using MenuOptionFeedback = std::function<void(DataStore *, Backend *, MenuHandler *)>;
using MenuValueSetter = std::function<void(DataStore *, MenuHandler *, int)>;
using MenuNumericFeedback = std::function<void(DataStore *, Backend *, MenuHandler *, int &)>;
using MenuCurrentText = std::function<QString(DataStore *, Backend *, MenuHandler *)>;

using MenuPageItems = QList<QSharedPointer<MenuPageItem>>;
using MenuDataItems = QList<QSharedPointer<MenuPageDataItem>>;

namespace MenuPageType {
// 0 to 5 are colour pages whose type is the colour role they edit.
constexpr int Submenu = 6;
constexpr int Edit = 7;
constexpr int Preview = 8;
constexpr int SubSelect = 9;
constexpr int EventLogs = 10;
} // namespace MenuPageType

// Filler of the row and line lists (declared here because pages point at them by default).
extern MenuPageItems EmptyEntry;
extern MenuDataItems EmptyDataEntry;
// The default index source of pages; stays 0.
extern int zero;

// One entry of a list.
struct MenuItem
{
    QString title;
    int pageType = MenuPageType::Edit;
};

// An entry that opens another list; without a list, Menu on it only restarts the time-out.
struct Submenu : MenuItem
{
    Submenu() { pageType = MenuPageType::Submenu; }

    QSharedPointer<MenuList> subList;
};

// A page of rows and read-only lines. It never owns its lists: several pages may share them.
struct MenuPage : MenuItem
{
    MenuPageItems *pageItems = &EmptyEntry;
    MenuDataItems *dataItems = &EmptyDataEntry;
    MenuFunction populate = [](DataStore *, MenuHandler *, Backend *) {};
    MenuFunction exit = [](DataStore *, MenuHandler *, Backend *) {};
    // Only selection pages read it: the row highlighted when the page opens.
    int *indexSource = &zero;
    // While open, the menu time-out is stopped.
    bool noTimeout = false;
};

// One level of list menu.
struct MenuList
{
    // The variable holding the parent list, read when Back is pressed (the tree is built child
    // first, so the parent's variable is still empty when the child is made). Null for a root.
    QSharedPointer<MenuList> *parentList = nullptr;
    QString title;
    QList<QSharedPointer<MenuItem>> menuItems;
    MenuFunction populate = [](DataStore *, MenuHandler *, Backend *) {};
};

namespace MenuItemKind {
constexpr quint8 Dropdown = 0;
constexpr quint8 Numeric = 1;
constexpr quint8 Page = 2;
} // namespace MenuItemKind

// Base of the rows of a page.
struct MenuPageItem
{
    QString title;
    // Dropdowns: the current option; numeric rows: the value with implied decimals (time rows in
    // minutes or seconds); page links: 0. Every row needs one.
    MenuValueGetter valueGetter;
    quint8 itemKind = MenuItemKind::Dropdown;

protected:
    explicit MenuPageItem(quint8 kind) : itemKind(kind) {}
};

// One option of a dropdown, held by value.
struct MenuPageItemOption
{
    MenuPageItemOption() = default;
    MenuPageItemOption(QVariant optionLabel, MenuOptionAction optionAction,
                       MenuOptionFeedback optionFeedback = [](DataStore *, Backend *, MenuHandler *) {})
        : label(std::move(optionLabel)), action(std::move(optionAction)), Feedback(std::move(optionFeedback))
    {
    }

    QVariant label;
    // Runs when Menu saves this option.
    MenuOptionAction action;
    // Runs when the option becomes highlighted, and when the dropdown opens on it.
    MenuOptionFeedback Feedback = [](DataStore *, Backend *, MenuHandler *) {};
};

struct MenuPageItemDropdown : MenuPageItem
{
    MenuPageItemDropdown() : MenuPageItem(MenuItemKind::Dropdown) {}

    QList<MenuPageItemOption> options;
};

// A number edited digit by digit: `tens` digits before the point, `decimal` after.
struct MenuPageItemNumeric : MenuPageItem
{
    MenuPageItemNumeric() : MenuPageItem(MenuItemKind::Numeric) {}

    MenuValueSetter valueSetter;
    // Time rows: 0 = minutes, above 0 = seconds.
    int decimal = 0;
    // Time rows: above 2 = the leading digits are hours.
    int tens = 1;
    int maxValue = INT_MAX;
    QString unit;
    bool allowNegative = false;
    bool isTime = false;
    // Runs when a digit opens and on every change while it is edited; may change the value.
    MenuNumericFeedback Feedback = [](DataStore *, Backend *, MenuHandler *, int &) {};
};

// A row that opens another page.
struct MenuPageItemPage : MenuPageItem
{
    MenuPageItemPage() : MenuPageItem(MenuItemKind::Page) {}

    QSharedPointer<MenuPage> targetPage;
    // The text shown as the row's one option.
    MenuCurrentText Current = [](DataStore *, Backend *, MenuHandler *) { return QString(); };
};

// One read-only line of a page, re-evaluated on every refresh.
struct MenuPageDataItem
{
    QString title;
    MenuTextGetter valueText;
};

// Fillers.
extern QSharedPointer<MenuPageDataItem> EmptyDataItem;
// A blank row: Menu on it closes it again at once, saving nothing.
extern QSharedPointer<MenuPageItemDropdown> EmptyDropdown;
void EmptyFunction(DataStore *store, MenuHandler *menu, Backend *backend);

// State of the menu actions, kept between two calls.
// The open cell or border menu edits night-mode values.
extern bool nightmode;
// The colour rule whose page is open; -1 for the cell itself.
extern int currentRule;
// While 0 or more, the option the "Colour" dropdown reports, whatever colour is stored.
extern int dropdownOveride;
// The row a channel-selection page opens on.
extern int activeIndex;
// The stored processor is the H5000 type; the damping page is offered.
extern bool h5000CPU;
extern bool damp;
// Current options of "Hue" (degrees / 10), "Saturation" and "Value" (percent) on a colour page.
extern int lastHue;
extern int lastSaturation;
extern int lastValue;
// The page of cells that was active before "Add Page" added one; -1 when there is nothing to undo.
extern int currentPage;
// The lighting level in use and its percent when a percentage row was last read, restored after
// the live preview.
extern int CurrentLightingLevel;
extern int LastLightingPercent;
// The "Variant" option that describes `pageLayout`, the layout text of the addressed page.
extern int ActiveLayout;
extern QString pageLayout;
// While a remote display's channel page is open, the channel selection targets that display.
extern bool RemoteDisplay;
extern int RemoteDisplayChannel;
extern int RemoteDisplayAddress;
// The id of the CAN device whose page is open.
extern QString DeviceIDConfig;

// Counters of the CAN interface and the rates derived from them.
struct CanStats
{
    quint64 rxPackets;
    quint64 txPackets;
    quint64 rxBytes;
    quint64 txBytes;
    quint64 rxErrors;
    quint64 txErrors;
    double rxPacketsPerSec;
    double txPacketsPerSec;
    double rxBytesPerSec;
    double txBytesPerSec;
    qint64 lastSampleMs;
    quint64 lastRxPackets;
    quint64 lastTxPackets;
    quint64 lastRxBytes;
    quint64 lastTxBytes;
};
extern CanStats g_canStats;

// What a cell or colour action edits: the page on screen when the menu was entered (the MOB page
// while it was shown), the selected cell, the role of the open colour page, and the night and rule context.
struct MenuTarget
{
    int page;
    int cell;
    cellColour role;
    bool night;
    int rule;
};
MenuTarget menuTarget(DataStore *store, MenuHandler *menu);

// The misc colour page's title for a cell of that type; empty for a text cell, which has none.
QString miscColourTitle(Backend::CellType type);

// A stored decimal as the integer a numeric row edits (`decimal` digits implied), truncated toward
// zero. Nudged away from zero first, so a saved 0.29 reads back as 29 hundredths and not 28;
// a value that is not a number reads 0, and the result is held to the int range.
int toImpliedDecimals(double value, int decimal);

namespace MenuInterface {

extern QSharedPointer<MenuList> mainMenu;
extern QSharedPointer<MenuList> cellEdit;
extern QSharedPointer<MenuList> cellNightEdit;
extern QSharedPointer<MenuList> pageMenu;
extern QSharedPointer<MenuList> systemMenu;
extern QSharedPointer<MenuList> displayMenu;
extern QSharedPointer<MenuList> canDevices;

// Builds every menu global once, in order: fillers, the action items, the free pages, then the
// lists, each child list before its parent. Runs before start-up; later calls do nothing.
void buildMenuTree();

// The cell lists offer the misc colour page only for cells that are not text cells.
void populateCellNightEdit(DataStore *store, MenuHandler *menu, Backend *backend);
void populateCellEdit(DataStore *store, MenuHandler *menu, Backend *backend);
// "Border Colour - Night".
void populateNightBorder(DataStore *store, MenuHandler *menu, Backend *backend);
void exitNightBorder(DataStore *store, MenuHandler *menu, Backend *backend);
// The System list follows the stored processor type and display system.
void populateSystemMenu(DataStore *store, MenuHandler *menu, Backend *backend);
void populateMainMenu(DataStore *store, MenuHandler *menu, Backend *backend);

} // namespace MenuInterface
