// The static menu tree: its lists, pages and bindings, and the list functions that reshape it by
// cell type, processor and display system. Driven by key presses where the user would.
#include "DataStoreFixture.h"
#include "MenuActions.h"
#include "UiHarness.h"

#include "DatabaseKeys.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using Fn = void (*)(DataStore *, MenuHandler *, Backend *);

// The free function a member is bound to; null for the do-nothing default.
Fn bound(const MenuFunction &f)
{
    // std::function::target() matches the stored type exactly, so both an empty function and one
    // holding a lambda come back as null here. EmptyFunction bound by name comes back as its own
    // address, so the tables below can tell it from an unset default.
    const Fn *target = f.target<Fn>();
    return target ? *target : nullptr;
}

// What one menu entry should look like. The tables fill it by position, so the order of the fields
// matters. Row and data lists are held as plain addresses because their types differ and only
// their identity is compared.
struct ExpectedEntry
{
    QString title;
    int type;
    const void *items = nullptr;
    const void *data = nullptr;
    Fn populate = nullptr;
    Fn exit = nullptr;
    // Compared by address, not by value: most pages must point at this very variable, whatever it
    // holds at the moment.
    int *indexSource = &zero;
    bool noTimeout = false;
    // Points at the list variable itself and is read only for submenu entries, so it stays null
    // for pages.
    QSharedPointer<MenuList> *sub = nullptr;
};

// Leaves indexSource and noTimeout at their defaults; wrap the result in noTimeout() for a page
// that differs in both.
ExpectedEntry edit(const QString &title, const void *items, const void *data = &EmptyDataEntry, Fn populate = nullptr,
               Fn exit = nullptr)
{
    return {title, MenuPageType::Edit, items, data, populate, exit};
}

// Takes its argument by value, so the caller's entry stays unchanged. The two fields go together:
// a page expected without a timeout is also expected to have no index source.
ExpectedEntry noTimeout(ExpectedEntry expected)
{
    expected.indexSource = nullptr;
    expected.noTimeout = true;
    return expected;
}

// The page fields keep their defaults because expectEntry returns before comparing them for a
// submenu.
ExpectedEntry sub(const QString &title, QSharedPointer<MenuList> &list)
{
    ExpectedEntry expected{title, MenuPageType::Submenu};
    expected.sub = &list;
    return expected;
}

// A failed ASSERT leaves only this function, so expectList still goes on to the next entry; the
// trace names the entry that failed.
void expectEntry(const QSharedPointer<MenuItem> &entry, const ExpectedEntry &expected)
{
    SCOPED_TRACE(expected.title.toStdString());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, expected.title);
    // Has to stop here on a mismatch: qSharedPointerCast does no run-time check, and the casts
    // below rely on this type.
    ASSERT_EQ(entry->pageType, expected.type);
    if (expected.type == MenuPageType::Submenu) {
        EXPECT_EQ(qSharedPointerCast<Submenu>(entry)->subList, *expected.sub);
        return;
    }
    const auto page = qSharedPointerCast<MenuPage>(entry);
    EXPECT_EQ(static_cast<const void *>(page->pageItems), expected.items);
    EXPECT_EQ(static_cast<const void *>(page->dataItems), expected.data);
    EXPECT_EQ(bound(page->populate), expected.populate);
    EXPECT_EQ(bound(page->exit), expected.exit);
    EXPECT_EQ(page->indexSource, expected.indexSource);
    EXPECT_EQ(page->noTimeout, expected.noTimeout);
}

// The parent is compared as the address of the parent's global pointer, not as the list it refers
// to. The entries must match in number and order.
void expectList(const QSharedPointer<MenuList> &list, const QString &title, QSharedPointer<MenuList> *parent,
                Fn populate, const QList<ExpectedEntry> &entries)
{
    SCOPED_TRACE(title.toStdString());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title, title);
    EXPECT_EQ(list->parentList, parent);
    EXPECT_EQ(bound(list->populate), populate);
    // The entries that come and go are checked on their own.
    QList<QSharedPointer<MenuItem>> fixed = list->menuItems;
    // removeAll does nothing when the page is absent, so the same table holds whether or not an
    // earlier populate put these pages in. It works on a copy, leaving the real list alone.
    fixed.removeAll(QSharedPointer<MenuItem>(miscColourPage));
    fixed.removeAll(QSharedPointer<MenuItem>(dampingPage));
    fixed.removeAll(QSharedPointer<MenuItem>(remoteDisplayPage));
    // Guards the at() calls below, which must not run past the shorter list.
    ASSERT_EQ(fixed.size(), entries.size());
    for (int i = 0; i < entries.size(); ++i)
        expectEntry(fixed.at(i), entries.at(i));
}

// Every object reachable from a list: each set where the engine calls it without a default.
void walk(const QSharedPointer<MenuList> &list, QSet<const void *> &seen, int &pages)
{
    // A null list is passed over quietly because the caller has already reported it. The set is
    // keyed by address and shared by lists and pages, so an object reached by two ways is checked
    // and counted once.
    if (!list || seen.contains(list.data()))
        return;
    seen.insert(list.data());
    EXPECT_TRUE(list->populate) << list->title.toStdString();
    for (const QSharedPointer<MenuItem> &entry : list->menuItems) {
        ASSERT_TRUE(entry) << list->title.toStdString();
        if (entry->pageType == MenuPageType::Submenu) {
            const auto submenu = qSharedPointerCast<Submenu>(entry);
            EXPECT_TRUE(submenu->subList) << entry->title.toStdString();
            walk(submenu->subList, seen, pages);
            continue;
        }
        // A std::function rather than a plain lambda, so that the body can call itself by name for
        // pages linked from rows.
        std::function<void(const QSharedPointer<MenuPage> &)> visit = [&](const QSharedPointer<MenuPage> &page) {
            if (seen.contains(page.data()))
                return;
            // Marked before the rows are followed, so that a row leading back to this page ends
            // the recursion instead of repeating it.
            seen.insert(page.data());
            ++pages;
            const std::string where = page->title.toStdString();
            // Inside the lambda a failed ASSERT leaves only this page's visit; the walk goes on
            // with the next entry.
            ASSERT_TRUE(page->pageItems) << where;
            ASSERT_TRUE(page->dataItems) << where;
            EXPECT_TRUE(page->populate) << where;
            EXPECT_TRUE(page->exit) << where;
            for (const QSharedPointer<MenuPageItem> &row : *page->pageItems) {
                ASSERT_TRUE(row) << where;
                EXPECT_TRUE(row->valueGetter) << where << " row " << row->title.toStdString();
                if (row->itemKind == MenuItemKind::Dropdown) {
                    for (const MenuPageItemOption &option : qSharedPointerCast<MenuPageItemDropdown>(row)->options)
                        EXPECT_TRUE(option.action && option.Feedback) << where << " row " << row->title.toStdString();
                } else if (row->itemKind == MenuItemKind::Numeric) {
                    const auto numeric = qSharedPointerCast<MenuPageItemNumeric>(row);
                    EXPECT_TRUE(numeric->valueSetter && numeric->Feedback) << where;
                } else if (row->itemKind == MenuItemKind::Page) {
                    const auto link = qSharedPointerCast<MenuPageItemPage>(row);
                    EXPECT_TRUE(link->Current) << where;
                    ASSERT_TRUE(link->targetPage) << where;
                    // Pages opened from a row are in no list's menuItems, so following the link is
                    // how they get checked and counted.
                    visit(link->targetPage);
                }
            }
            for (const QSharedPointer<MenuPageDataItem> &line : *page->dataItems) {
                ASSERT_TRUE(line) << where;
                EXPECT_TRUE(line->valueText) << where;
            }
        };
        visit(qSharedPointerCast<MenuPage>(entry));
    }
}

// GoogleTest builds the fixture anew for each test, so each gets its own harness. The menu lists
// and flags such as nightmode are globals outside it.
class MenuTree : public ::testing::Test
{
protected:
    void setCellType(int cell, Backend::CellType type)
    {
        // Changes the store only. An open menu keeps its entries until its list is shown again and
        // its populate runs.
        ui.store->SetCellType(ui.store->GetActivePage(false), cell, type);
    }

    UiHarness ui;
};

// The order counts: the key presses below rely on "Processor & System Info" being at index 4 and
// "Units" at index 5. Pages that come and go are appended after these.
const QStringList kSystemFixed{"CAN Source",   "CAN Devices",           "CAN Statistics",
                               "System Time",  "Processor & System Info", "Units"};

} // namespace

TEST_F(MenuTree, ListsHoldTheirPagesAndBindings)
{
    using namespace MenuInterface;
    const void *none = &EmptyDataEntry;
    expectList(mainMenu, "Main Menu", nullptr, populateMainMenu,
               {edit("MOB", &MOBEntries), edit("Timer", &TimerEntries, &TimerDataEntries), sub("Page", pageMenu),
                sub("This Display", displayMenu),
                {"Event Logs", MenuPageType::EventLogs, &EmptyEntry, none},
                sub("System", systemMenu)});

    // Spelled out by position because edit() fixes the type to Edit; this is a Preview page with
    // both a populate and an exit of its own.
    ExpectedEntry addPage{"Add Page", MenuPageType::Preview, &PageAddEntries, none, AddPage, CancelAddPage};
    expectList(pageMenu, "Page", &mainMenu, nullptr,
               {noTimeout(addPage),
                {"Delete Page", MenuPageType::Preview, &DeletePageEntries, none, emitPageLayout, ExitToPage},
                {"Page Layout", MenuPageType::Preview, &CellCountEntries, none, emitPageLayout, ExitToPage},
                {"Border Colour - Day", BORDER, &BorderColourEntries, none, UpdateHSV, ExitHSV},
                {"Border Colour - Night", BORDER, &BorderColourEntries, none, populateNightBorder, exitNightBorder}});

    expectList(
        displayMenu, "This Display", &mainMenu, nullptr,
        {edit("Lighting", &LightingEntries, none, nullptr, ExitLighting), edit("Screensaver", &ScreensaverEntries),
         edit("Context Switching", &ContextEntries, none, populateContext), edit("Theme & Orientation", &MenuEntries),
         noTimeout(edit("Statistics", &EmptyEntry, &StatisticEntries, EmptyFunction, EmptyFunction)),
         noTimeout(edit("About Device", &HiddenEntries, &AboutEntries, EmptyFunction, EmptyFunction)),
         edit("Reset", &ResetEntries)});

    expectList(systemMenu, "System", &mainMenu, populateSystemMenu,
               {{"CAN Source", MenuPageType::SubSelect, &CANChannels, none, populatesCANGroups},
                sub("CAN Devices", canDevices),
                noTimeout(edit("CAN Statistics", &EmptyEntry, &NetworkStatsEntries, EmptyFunction, EmptyFunction)),
                edit("System Time", &TimeEntries, &TimeDataEntries),
                edit("Processor & System Info", &ProcessorEntries), edit("Units", &UnitEntries)});

    // No fixed entries at all: what this list shows comes from its populate function.
    expectList(canDevices, "CAN Devices", &systemMenu, populatesCANDevices, {});

    // The one page in these tables whose index source is activeIndex instead of zero.
    ExpectedEntry dataChannel{"Data Channel", MenuPageType::SubSelect, &GroupChannels, &ChannelEntries,
                          populatesChannelGroups, EmptyFunction};
    dataChannel.indexSource = &activeIndex;
    // The colour role doubles as the page type. The colour pages share their rows and both
    // bindings, so the role and the title are all that tell them apart.
    const auto colour = [&](const QString &title, cellColour role) {
        return ExpectedEntry{title, role, &ColourEntries, none, UpdateHSV, ExitHSV};
    };
    const ExpectedEntry rules = edit("Rules", &RulesEntries, none, populateRules);
    expectList(cellEdit, "Edit Cell", nullptr, populateCellEdit,
               {dataChannel, edit("Type", &TypeEntries, none, PopulateTypeOptions),
                colour("Title Colour", HEADING), colour("Data Colour", FONT), colour("Background Colour", BACKGROUND),
                sub("Night Mode", cellNightEdit), rules});
    expectList(cellNightEdit, "Edit Cell Night Mode", &cellEdit, populateCellNightEdit,
               {colour("Title Colour", HEADING), colour("Data Colour", FONT), colour("Background Colour", BACKGROUND),
                rules, edit("Clear Night Mode", &ClearNightEntries)});

    // The free pages.
    expectEntry(dampingPage, edit("Damping", &DampingEntries, none, populatesDampingEntries));
    expectEntry(remoteDisplayPage, edit("Remote Displays", &RemoteDisplayEntries, none, populatesRemoteDisplays));
    // The title is taken from the page itself, as it follows the type of the last cell that needed
    // it; the other fields are what this checks.
    ExpectedEntry misc = colour(miscColourPage->title, MISC);
    expectEntry(miscColourPage, misc);

    // The two cell lists hold pages of their own.
    for (int i : {2, 3, 4})
        EXPECT_NE(cellEdit->menuItems.at(i), cellNightEdit->menuItems.at(i - 2));
    // "Rules" closes the seven entries of the cell list but comes fourth of five in the night
    // list, before "Clear Night Mode".
    EXPECT_NE(cellEdit->menuItems.last(), cellNightEdit->menuItems.at(3));

    // The units rows, all ten as built, the heading mode sixth.
    EXPECT_EQ(UnitEntries.size(), 10);
    EXPECT_EQ(UnitEntries.at(5), QSharedPointer<MenuPageItem>(headingMode));
}

TEST_F(MenuTree, EveryReachableMemberIsSet)
{
    QSet<const void *> seen;
    // The lists give 3 pages directly under the main menu, 5 under "Page", 7 under "This Display",
    // 5 under "System", 6 for the cell and 5 for its night mode: 31, and 34 with the three loose
    // ones.
    int count = 0;
    walk(MenuInterface::mainMenu, seen, count);
    // Walked separately because no entry of the main menu leads to the cell lists; the night list
    // is reached from here.
    walk(MenuInterface::cellEdit, seen, count);
    // Also the pages that come and go, wherever they are at the moment.
    auto loose = QSharedPointer<MenuList>::create();
    // Any of these already met in a list is skipped through the shared set, so the count doesn't
    // depend on which are shown now. The temporary list passes the populate check too, so a newly
    // created MenuList must carry a callable.
    loose->menuItems = {dampingPage, remoteDisplayPage, miscColourPage};
    walk(loose, seen, count);
    // The tree's 34, the service page behind "About Device" and the pages their rows open:
    // "Button Lighting", "Screensaver Colour", "Select Channel", the transition times, "Factory Reset".
    EXPECT_EQ(count, 40);
}

TEST_F(MenuTree, MainMenuByKeys)
{
    ui.press("M");
    EXPECT_TRUE(ui.active("mainMenuState"));
    EXPECT_EQ(ui.listTitle, "Main Menu");
    EXPECT_EQ(ui.listEntries, (QStringList{"MOB", "Timer", "Page", "This Display", "Event Logs", "System"}));

    // Three steps down from index 0 reach "This Display" at index 3, which is also the row
    // selected again after going back.
    ui.press("DDDM");
    EXPECT_EQ(ui.listTitle, "This Display");
    EXPECT_EQ(ui.listEntries, (QStringList{"Lighting", "Screensaver", "Context Switching", "Theme & Orientation",
                                          "Statistics", "About Device", "Reset"}));
    ui.press("P");
    EXPECT_EQ(ui.listTitle, "Main Menu");
    EXPECT_EQ(ui.menuIndex(), 3);

    ui.press("UM");
    EXPECT_EQ(ui.listTitle, "Page");
    EXPECT_EQ(ui.listEntries, (QStringList{"Add Page", "Delete Page", "Page Layout", "Border Colour - Day",
                                          "Border Colour - Night"}));
    // Back in the main menu at index 2, three steps down reach "System" at index 5.
    ui.press("PDDDM");
    EXPECT_EQ(ui.listTitle, "System");
    ui.press("DM");
    EXPECT_EQ(ui.listTitle, "CAN Devices");
    EXPECT_TRUE(ui.listEntries.isEmpty());

    // The event log page, and out of the menu.
    ui.press("PPUM");
    // The keys went back twice to "System" at index 5, one up to "Event Logs" at index 4, and in.
    EXPECT_EQ(ui.state(), Backend::MENU_EVENTLOGS);
    ui.press("PP");
    EXPECT_TRUE(ui.active("dataState"));
    EXPECT_EQ(ui.state(), Backend::DATA);
}

TEST_F(MenuTree, CellMenusOfferTheMiscColourByCellType)
{
    setCellType(0, Backend::TEXT);
    ui.menuOnCell(0);
    EXPECT_EQ(ui.listTitle, "Edit Cell");
    EXPECT_EQ(ui.listEntries, (QStringList{"Data Channel", "Type", "Title Colour", "Data Colour", "Background Colour",
                                          "Night Mode", "Rules"}));
    // Five down is "Night Mode" at index 5 while no extra colour page is in the list.
    ui.press("DDDDDM");
    EXPECT_EQ(ui.listTitle, "Edit Cell Night Mode");
    EXPECT_EQ(ui.listEntries, (QStringList{"Title Colour", "Data Colour", "Background Colour", "Rules",
                                          "Clear Night Mode"}));
    EXPECT_TRUE(nightmode);

    struct Case
    {
        Backend::CellType type;
        const char *title;
    };
    // Bar comes twice to show that the title changes back after other types, and its title is the
    // one the check after the loop expects to remain.
    const Case cases[] = {{Backend::BAR, "Bar Border Colour"}, {Backend::GRAPH, "Axis Markers Colour"},
                          {Backend::ANALOGUE, "Pointer Colour"}, {Backend::BAR, "Bar Border Colour"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Set while the night list is still open; each pass starts and ends there.
        setCellType(0, c.type);
        ui.press("P"); // back to "Edit Cell", whose populate runs again
        EXPECT_FALSE(nightmode);
        // One more than the seven of a text cell. The extra page sits at index 4, before
        // "Background Colour", and pushes "Night Mode" from 5 to 6.
        EXPECT_EQ(ui.listEntries.size(), 8);
        EXPECT_EQ(ui.listEntries.value(4), c.title);
        // Guards against populate inserting the page again into a list that already holds it.
        EXPECT_EQ(ui.listEntries.count(c.title), 1);
        EXPECT_EQ(ui.listEntries.value(6), "Night Mode");
        // Set directly, so the step doesn't depend on which row was selected on the way back.
        ui.backend.setProperty("menuIndex", 6);
        ui.press("M");
        EXPECT_EQ(ui.listEntries.size(), 6);
        EXPECT_EQ(ui.listEntries.value(2), c.title);
        EXPECT_EQ(ui.listEntries.count(c.title), 1);
    }

    // Back to a text cell: gone again, the title kept for the next time.
    setCellType(0, Backend::TEXT);
    ui.press("P");
    EXPECT_EQ(ui.listEntries.size(), 7);
    EXPECT_EQ(miscColourPage->title, "Bar Border Colour");
}

TEST_F(MenuTree, CellsThatAreNotThereReadAsText)
{
    // Cell 0 is made a bar so that falling back to it would show eight entries instead of seven.
    setCellType(0, Backend::BAR);
    for (int cell : {-1, 99}) {
        SCOPED_TRACE(cell);
        ui.menuOnCell(cell);
        EXPECT_EQ(ui.listEntries.size(), 7);
        // One key is enough to leave: the cell list has no parent list.
        ui.press("P");
        EXPECT_TRUE(ui.active("dataState"));
    }
}

TEST_F(MenuTree, SystemListFollowsProcessorAndDisplaySetting)
{
    struct Case
    {
        const char *name;
        bool damping;
        const char *display; // null: the key is missing
        QStringList extra;
        int units;
    };
    // The first case lacks only the display key; the loop still writes KO as the processor. The
    // display value must match exactly, so a trailing space or lower case gives neither the extra
    // page nor the ten unit rows.
    const Case cases[] = {
        {"nothing set", false, nullptr, {}, 1},
        {"KO", false, "KO", {}, 1},
        {"damping", true, "KO", {"Damping"}, 1},
        {"H5000 display", false, "H5000", {"Remote Displays"}, 10},
        {"both", true, "H5000", {"Damping", "Remote Displays"}, 10},
        {"not exactly H5000", true, "H5000 ", {"Damping"}, 1},
        {"lower case", false, "h5000", {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The database lives through the whole loop, so each case sets or removes both settings to
        // keep the previous one's from showing through.
        ui.database->WriteSectionAndKey(DBSection::cDamping, DBKey::Processor,
                                        c.damping ? DBProcessorValue::Other : DBProcessorValue::KO);
        if (c.display)
            ui.database->WriteSectionAndKey(DBSection::cUnits, DBKey::uDisplay, c.display);
        else
            ui.database->DeleteSection(DBSection::cUnits);

        // Twice: showing the list again never adds a page twice.
        for (int visit = 0; visit < 2; ++visit) {
            ui.press("MDDDDDM");
            ASSERT_EQ(ui.listTitle, "System");
            EXPECT_EQ(ui.listEntries, kSystemFixed + c.extra);
            // Index 5 holds "Units" in every case because the extra pages come after it.
            ui.press("DDDDDM"); // "Units"
            EXPECT_EQ(ui.state(), Backend::MENU_EDIT);
            EXPECT_EQ(ui.pageRows.size(), c.units);
            // From "Units" to "System", to the main menu and out, so that the next visit can start
            // with the same keys.
            ui.press("PPP");
            ASSERT_TRUE(ui.active("dataState"));
        }
    }
}

TEST_F(MenuTree, ProcessorPageBackReevaluatesTheSystemList)
{
    ui.press("MDDDDDM");
    ASSERT_EQ(ui.listEntries, kSystemFixed);
    ui.press("DDDDM");
    ASSERT_EQ(ui.pageTitle, "Processor & System Info");

    // Written behind the open page's back, so the new entry can only appear if going back runs the
    // list's populate again.
    ui.database->WriteSectionAndKey(DBSection::cUnits, DBKey::uDisplay, DBProcessorValue::H5000);
    ui.press("P");
    EXPECT_EQ(ui.listTitle, "System");
    EXPECT_EQ(ui.listEntries, kSystemFixed + QStringList{"Remote Displays"});
    // The new page is appended, so the selected row keeps its place at index 4.
    EXPECT_EQ(ui.menuIndex(), 4);
}

TEST_F(MenuTree, MainMenuAndNightBorderResetTheColourState)
{
    // Dirty values put straight into the globals; opening the main menu has to reset all three.
    nightmode = true;
    currentRule = 2;
    dropdownOveride = 3;
    ui.press("M");
    EXPECT_FALSE(nightmode);
    EXPECT_EQ(currentRule, -1);
    EXPECT_EQ(dropdownOveride, -1);

    ui.press("DDMDDDD");
    ASSERT_EQ(ui.listEntries.value(ui.menuIndex()), "Border Colour - Night");
    ui.press("M");
    EXPECT_EQ(ui.state(), Backend::MENU_COLOUR);
    // The day border page has the same type, so the night flag is what sets this page apart.
    EXPECT_EQ(ui.engine->GetCurrentPageType(), BORDER);
    EXPECT_TRUE(nightmode);

    // Leaving it clears the night flag, saved or not.
    dropdownOveride = 4;
    ui.press("MPP"); // open the colour dropdown, close it unsaved, back
    EXPECT_TRUE(ui.active("mainMenuState"));
    EXPECT_FALSE(nightmode);
    // The 4 was set with the page already open, so the reset must come from these last keys, not
    // from opening the main menu.
    EXPECT_EQ(dropdownOveride, -1);
}
