/*
 * Holds the state shared by the menu actions and builds the tree of lists and pages once, during
 * static initialisation. The builder makes the fillers and rows first, then the pages that point
 * at them, then the lists from the innermost outwards, because a submenu entry copies the handle
 * of its child list. At run time the populate functions adjust that same tree: they insert or
 * remove pages to suit the addressed cell, the `damp` flag and the stored display system, and they
 * set or clear the night and rule context. A list therefore has to be populated before its entries
 * are drawn.
 */
#include "MenuDefines.h"

#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "MenuActions.h"
#include "MenuHandler.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

// Pages hold a pointer to these two lists, not a copy, so anything appended here would show on
// each page that uses them as a filler.
MenuPageItems EmptyEntry;
MenuDataItems EmptyDataEntry;
int zero;
QSharedPointer<MenuPageDataItem> EmptyDataItem;
QSharedPointer<MenuPageItemDropdown> EmptyDropdown;

void EmptyFunction(DataStore *, MenuHandler *, Backend *) {}

bool nightmode;
int currentRule = -1;
int dropdownOveride = -1;
int activeIndex;
bool h5000CPU;
bool damp;
int lastHue;
int lastSaturation;
int lastValue;
int currentPage = -1;
int CurrentLightingLevel;
int LastLightingPercent;
int ActiveLayout;
QString pageLayout;
bool RemoteDisplay;
int RemoteDisplayChannel;
int RemoteDisplayAddress;
QString DeviceIDConfig;
CanStats g_canStats;

// A snapshot taken at the call. The role is the open page's type cast to a colour role, so it has
// a meaning only while a colour page is open; with just a list open the cast yields 6.
MenuTarget menuTarget(DataStore *, MenuHandler *menu)
{
    return {menu->GetAddressedPage(), menu->GetCurrentCell(),
            static_cast<cellColour>(menu->GetCurrentPageType()), nightmode, currentRule};
}

QString miscColourTitle(Backend::CellType type)
{
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added cell type. A value outside the cases gets the empty title.
    switch (type) {
    case Backend::ANALOGUE:
        return QStringLiteral("Pointer Colour");
    case Backend::GRAPH:
        return QStringLiteral("Axis Markers Colour");
    case Backend::BAR:
        return QStringLiteral("Bar Border Colour");
    case Backend::TEXT:
        break;
    }
    return QString();
}

int toImpliedDecimals(double value, int decimal)
{
    // 1.15 with two decimals scales to 114.99999999999999; the nudge of about 1e-7 lifts it over
    // 115 before the truncation. 1.159 scales to 115.9 and still gives 115, so real fractions are
    // cut, not rounded.
    const double scaled = value * std::pow(10.0, decimal);
    // Tested first because NaN compares false with both limits below and would reach the cast,
    // where its conversion to int is undefined.
    if (std::isnan(scaled))
        return 0;
    // Far below one unit of the last digit, far above the error of the multiplication.
    const double nudged = std::trunc(scaled + std::copysign(1e-9 * std::max(1.0, std::fabs(scaled)), scaled));
    // The limits are applied while the value is still a double, since casting one outside the int
    // range is undefined. Infinity ends up here too.
    if (nudged >= double(INT_MAX))
        return INT_MAX;
    if (nudged <= double(INT_MIN))
        return INT_MIN;
    return int(nudged);
}

namespace MenuInterface {
QSharedPointer<MenuList> mainMenu;
QSharedPointer<MenuList> cellEdit;
QSharedPointer<MenuList> cellNightEdit;
QSharedPointer<MenuList> pageMenu;
QSharedPointer<MenuList> systemMenu;
QSharedPointer<MenuList> displayMenu;
QSharedPointer<MenuList> canDevices;
} // namespace MenuInterface

namespace {

void buildFillers()
{
    // Neither the text getter of a line nor the value getter of a row has a default, and calling
    // an empty std::function throws, so both fillers are given one.
    EmptyDataItem = QSharedPointer<MenuPageDataItem>::create();
    EmptyDataItem->valueText = [](DataStore *, MenuHandler *, Backend *) { return QString(); };

    EmptyDropdown = QSharedPointer<MenuPageItemDropdown>::create();
    EmptyDropdown->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };
    // The feedback runs as soon as the dropdown opens on its option, so the signal has to be
    // emitted there; the action would run only on a save.
    EmptyDropdown->options.append(MenuPageItemOption(
        QString(), [](DataStore *, MenuHandler *) {},
        [](DataStore *, Backend *, MenuHandler *menu) { emit menu->cancelTransition(); }));
}

// A page entry; an empty populate or exit keeps the do-nothing default.
QSharedPointer<MenuPage> makePage(const QString &title, int type, MenuPageItems &items, MenuDataItems &data,
                                  MenuFunction populate = nullptr, MenuFunction exit = nullptr)
{
    auto page = QSharedPointer<MenuPage>::create();
    page->title = title;
    page->pageType = type;
    // Only the addresses are stored, so both lists must outlive the page. It also means that a
    // later assignment to UnitEntries shows on the Units page without rebuilding it.
    page->pageItems = &items;
    page->dataItems = &data;
    if (populate)
        page->populate = std::move(populate);
    if (exit)
        page->exit = std::move(exit);
    return page;
}

// Pages that stop the menu time-out while open; they open on their first row.
QSharedPointer<MenuPage> withoutTimeout(QSharedPointer<MenuPage> page)
{
    page->noTimeout = true;
    // openSubPage reads a null source as row 0.
    page->indexSource = nullptr;
    return page;
}

// Copies the child's handle now: the child list must already be built.
QSharedPointer<MenuItem> makeSubmenu(const QString &title, const QSharedPointer<MenuList> &child)
{
    auto entry = QSharedPointer<Submenu>::create();
    entry->title = title;
    entry->subList = child;
    return entry;
}

// `handle` receives a new list, so a submenu entry made earlier from the same handle would go on
// pointing at the old one. A null `populate` keeps the do-nothing default.
void makeList(QSharedPointer<MenuList> &handle, QSharedPointer<MenuList> *parent, const QString &title,
              MenuFunction populate, std::initializer_list<QSharedPointer<MenuItem>> entries)
{
    handle = QSharedPointer<MenuList>::create();
    handle->parentList = parent;
    handle->title = title;
    if (populate)
        handle->populate = std::move(populate);
    handle->menuItems = entries;
}

// These pages also have handles of their own because populate functions take them out of a list
// and put them back. The removal compares handles, so it must be the same object each time. They
// have to exist before buildLists copies two of them into the System list.
void buildFreePages()
{
    dampingPage = makePage(QStringLiteral("Damping"), MenuPageType::Edit, DampingEntries, EmptyDataEntry,
                           populatesDampingEntries);
    remoteDisplayPage = makePage(QStringLiteral("Remote Displays"), MenuPageType::Edit, RemoteDisplayEntries,
                                 EmptyDataEntry, populatesRemoteDisplays);
    miscColourPage = makePage(QStringLiteral("Misc Colour"), MISC, ColourEntries, EmptyDataEntry, UpdateHSV, ExitHSV);
}

// The colour pages of both cell lists; each list gets page objects of its own.
QSharedPointer<MenuItem> colourPage(const QString &title, cellColour role)
{
    // The role doubles as the page type: openSubPage treats it as a colour page, and menuTarget
    // turns it back into the role. That is how pages sharing ColourEntries edit different colours.
    return makePage(title, role, ColourEntries, EmptyDataEntry, UpdateHSV, ExitHSV);
}

QSharedPointer<MenuItem> rulesPage()
{
    return makePage(QStringLiteral("Rules"), MenuPageType::Edit, RulesEntries, EmptyDataEntry, populateRules);
}

void buildLists()
{
    using namespace MenuInterface;
    const int edit = MenuPageType::Edit;

    makeList(cellNightEdit, &cellEdit, QStringLiteral("Edit Cell Night Mode"), populateCellNightEdit,
             {colourPage(QStringLiteral("Title Colour"), HEADING), colourPage(QStringLiteral("Data Colour"), FONT),
              colourPage(QStringLiteral("Background Colour"), BACKGROUND), rulesPage(),
              makePage(QStringLiteral("Clear Night Mode"), edit, ClearNightEntries, EmptyDataEntry)});

    auto dataChannel = makePage(QStringLiteral("Data Channel"), MenuPageType::SubSelect, GroupChannels,
                                ChannelEntries, populatesChannelGroups, EmptyFunction);
    // With the default source the page would open on row 0 instead of the row kept in activeIndex.
    dataChannel->indexSource = &activeIndex;
    makeList(cellEdit, nullptr, QStringLiteral("Edit Cell"), populateCellEdit,
             {dataChannel, makePage(QStringLiteral("Type"), edit, TypeEntries, EmptyDataEntry, PopulateTypeOptions),
              colourPage(QStringLiteral("Title Colour"), HEADING), colourPage(QStringLiteral("Data Colour"), FONT),
              colourPage(QStringLiteral("Background Colour"), BACKGROUND),
              makeSubmenu(QStringLiteral("Night Mode"), cellNightEdit), rulesPage()});

    const int preview = MenuPageType::Preview;
    // The two border pages share their rows; the night one differs in its populate and exit, which
    // raise and lower `nightmode` around the editing.
    makeList(pageMenu, &mainMenu, QStringLiteral("Page"), nullptr,
             {withoutTimeout(makePage(QStringLiteral("Add Page"), preview, PageAddEntries, EmptyDataEntry, AddPage,
                                      CancelAddPage)),
              makePage(QStringLiteral("Delete Page"), preview, DeletePageEntries, EmptyDataEntry, emitPageLayout,
                       ExitToPage),
              makePage(QStringLiteral("Page Layout"), preview, CellCountEntries, EmptyDataEntry, emitPageLayout,
                       ExitToPage),
              makePage(QStringLiteral("Border Colour - Day"), BORDER, BorderColourEntries, EmptyDataEntry, UpdateHSV,
                       ExitHSV),
              makePage(QStringLiteral("Border Colour - Night"), BORDER, BorderColourEntries, EmptyDataEntry,
                       populateNightBorder, exitNightBorder)});

    // Built without entries: what it offers is up to populatesCANDevices, which runs each time the
    // list is entered or returned to.
    makeList(canDevices, &systemMenu, QStringLiteral("CAN Devices"), populatesCANDevices, {});

    // The two conditional pages come last, damping at index 6 and remote displays at 7.
    // populateSystemMenu relies on that 6, so a page added ahead of them shifts the place it has
    // to use.
    makeList(systemMenu, &mainMenu, QStringLiteral("System"), populateSystemMenu,
             {makePage(QStringLiteral("CAN Source"), MenuPageType::SubSelect, CANChannels, EmptyDataEntry,
                       populatesCANGroups),
              makeSubmenu(QStringLiteral("CAN Devices"), canDevices),
              withoutTimeout(makePage(QStringLiteral("CAN Statistics"), edit, EmptyEntry, NetworkStatsEntries,
                                      EmptyFunction, EmptyFunction)),
              makePage(QStringLiteral("System Time"), edit, TimeEntries, TimeDataEntries),
              makePage(QStringLiteral("Processor & System Info"), edit, ProcessorEntries, EmptyDataEntry),
              makePage(QStringLiteral("Units"), edit, UnitEntries, EmptyDataEntry), dampingPage, remoteDisplayPage});

    makeList(displayMenu, &mainMenu, QStringLiteral("This Display"), nullptr,
             {makePage(QStringLiteral("Lighting"), edit, LightingEntries, EmptyDataEntry, nullptr, ExitLighting),
              makePage(QStringLiteral("Screensaver"), edit, ScreensaverEntries, EmptyDataEntry),
              makePage(QStringLiteral("Context Switching"), edit, ContextEntries, EmptyDataEntry, populateContext),
              makePage(QStringLiteral("Theme & Orientation"), edit, MenuEntries, EmptyDataEntry),
              withoutTimeout(makePage(QStringLiteral("Statistics"), edit, EmptyEntry, StatisticEntries, EmptyFunction,
                                      EmptyFunction)),
              withoutTimeout(makePage(QStringLiteral("About Device"), edit, HiddenEntries, AboutEntries,
                                      EmptyFunction, EmptyFunction)),
              makePage(QStringLiteral("Reset"), edit, ResetEntries, EmptyDataEntry)});

    // Built last: its submenu entries copy the handles of three other lists, and a handle copied
    // while empty would leave an entry that opens nothing.
    makeList(mainMenu, nullptr, QStringLiteral("Main Menu"), populateMainMenu,
             {makePage(QStringLiteral("MOB"), edit, MOBEntries, EmptyDataEntry),
              makePage(QStringLiteral("Timer"), edit, TimerEntries, TimerDataEntries),
              makeSubmenu(QStringLiteral("Page"), pageMenu), makeSubmenu(QStringLiteral("This Display"), displayMenu),
              makePage(QStringLiteral("Event Logs"), MenuPageType::EventLogs, EmptyEntry, EmptyDataEntry),
              makeSubmenu(QStringLiteral("System"), systemMenu)});
}

// Puts the misc colour page into a cell list at `at` when the addressed cell is not a text cell.
void placeMiscColourPage(MenuList *list, int at, DataStore *store, MenuHandler *menu)
{
    if (!list || !miscColourPage)
        return;
    const QSharedPointer<MenuItem> misc = miscColourPage;
    // Removed before the type is known, because the page stays in the list between visits.
    // Otherwise a second visit would add it twice, and a text cell would still offer the page left
    // by an analogue one.
    list->menuItems.removeOne(misc);

    const int page = menu->GetAddressedPage();
    const Backend::CellType type = store->GetCellType(page, menu->GetCurrentCell());
    if (type == Backend::TEXT)
        return;
    misc->title = miscColourTitle(type);
    // Index 4 in the cell list and 2 in the night list both fall between "Data Colour" and
    // "Background Colour". The qMin keeps the index valid should the list be shorter.
    list->menuItems.insert(qMin(at, int(list->menuItems.size())), misc);
}

// Copies the row handles as they stand at the call, so a row not built yet would enter the list as
// a null handle.
MenuPageItems allUnitRows()
{
    return {distanceUnit, DistanceSUnit, SpeedUnit, SpeedWUnit, DepthUnit,
            headingMode,  TempUnit,      VolumeUnit, PressUnit, BaroUnit};
}

// Run by the populate of both root lists, on entry and again when Back returns to them, so night
// or rule context from a submenu does not carry over into the day values.
void resetCellMenuState()
{
    dropdownOveride = -1;
    nightmode = false;
    currentRule = -1;
}

} // namespace

namespace MenuInterface {

void buildMenuTree()
{
    static bool built = false;
    if (built)
        return;
    // Set before the work starts, so a call made from within a builder returns at once instead of
    // building a second tree.
    built = true;

    buildFillers();
    // The item builders of the menu actions, ahead of the pages and lists that bind them.
    buildUnitItems();
    buildColourItems();
    buildRuleItems();
    buildChannelItems();
    buildTypeItems();
    buildPageItems();
    buildLightingItems();
    buildDisplayItems();
    buildMobItems();
    buildTimeItems();
    UnitEntries = allUnitRows();
    buildProcessorItems();
    buildCanSourceItems();
    buildCanConfigItems();
    buildCanDeviceItems();
    buildCanStatsItems();
    buildDeviceInfoItems();
    buildHiddenItems();
    buildFreePages();
    buildLists();
}

void populateCellNightEdit(DataStore *store, MenuHandler *menu, Backend *)
{
    // Stays set while the night list and its pages are open; returning to the cell list clears it
    // through resetCellMenuState.
    nightmode = true;
    placeMiscColourPage(cellNightEdit.data(), 2, store, menu);
}

void populateCellEdit(DataStore *store, MenuHandler *menu, Backend *)
{
    resetCellMenuState();
    placeMiscColourPage(cellEdit.data(), 4, store, menu);
}

void populateNightBorder(DataStore *store, MenuHandler *menu, Backend *backend)
{
    // Raised ahead of UpdateHSV, so the colour page is already in night context when its values
    // are loaded.
    nightmode = true;
    UpdateHSV(store, menu, backend);
}

void exitNightBorder(DataStore *, MenuHandler *, Backend *)
{
    nightmode = false;
    dropdownOveride = -1;
}

void populateSystemMenu(DataStore *store, MenuHandler *menu, Backend *backend)
{
    // Comes before the test of `damp`, which then sees whatever this call leaves in the flag.
    populatesDampingEntries(store, menu, backend);
    if (!systemMenu)
        return;
    QList<QSharedPointer<MenuItem>> &entries = systemMenu->menuItems;

    const QSharedPointer<MenuItem> damping = dampingPage;
    // Safe to repeat on every visit: removing an absent page does nothing, and the insertion
    // checks for the page first. Index 6 is the place right after "Units".
    if (!damp)
        entries.removeAll(damping);
    else if (damping && !entries.contains(damping))
        entries.insert(qMin(6, int(entries.size())), damping);

    // Written by the menus and by the network: anything but exactly "H5000" is another system.
    const QString display =
        store->database ? store->database->ReadSectionAndKey(DBSection::cUnits, DBKey::uDisplay) : QString();
    const QSharedPointer<MenuItem> remote = remoteDisplayPage;
    // Without a database the text is empty, so the list takes the other branch: no remote displays
    // and a single units row.
    if (display == DBProcessorValue::H5000) {
        if (remote && !entries.contains(remote))
            entries.append(remote);
        UnitEntries = allUnitRows();
    } else {
        entries.removeAll(remote);
        UnitEntries = {headingMode};
    }
}

void populateMainMenu(DataStore *, MenuHandler *, Backend *)
{
    resetCellMenuState();
}

} // namespace MenuInterface

namespace {
// The tree exists before start-up runs.
[[maybe_unused]] const bool g_menuTreeBuilt = (MenuInterface::buildMenuTree(), true);
} // namespace
