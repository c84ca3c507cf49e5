// The menu engine between lists and pages: entering, Menu, Back, Up and Down, the time-out
// requests, the colour-page gate and forced redraws.
#include "EventLoop.h"
#include "MenuFixture.h"

#include <QMetaMethod>
#include <QTest>

namespace {

// Drives the menu engine's slots directly over a small menu tree and checks the mode, the cursor,
// the saved positions, the signals and the tree functions that ran. The cursor lives in the
// backend's menuIndex property; entering a level pushes the old cursor on indexStack, and Back
// pops it. SetUp builds the tree after the engine, so a test that walks it calls enterMenu first,
// which takes up whatever mainMenu then holds. Tests call by hand the slot that follows a signal,
// such as closeDropDown after cancelTransition. Many also alter the tree midway, to show that the
// engine reads it afresh instead of relying on earlier sizes.
class MenuNavigation : public MenuTest
{
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        makeEngine();

        // All plain dropdown rows share zeroOption through its address, so each one shows option
        // 0. The variable is a fixture member so that it outlives the rows pointing at it.
        beta = page("Beta", MenuPageType::Edit,
                    rows({dropdown("b0", &zeroOption, {"x"}), dropdown("b1", &zeroOption, {"x"})}));
        auto link = QSharedPointer<MenuPageItemPage>::create();
        link->title = "to Beta";
        link->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };
        // The row holds its target page directly, so openOption on it opens Beta instead of a list
        // of options.
        link->targetPage = beta;
        // The pointer is kept so that tests can remove rows while Alpha is open; the page works on
        // this same list.
        alphaRows = rows({dropdown("a0", &zeroOption, {"x"}), dropdown("a1", &zeroOption, {"x"}), link});
        alpha = page("Alpha", MenuPageType::Edit, alphaRows);
        pick = page("Pick", MenuPageType::SubSelect,
                    rows({dropdown("p0", &zeroOption, {"x"}), dropdown("p1", &zeroOption, {"x"}),
                          dropdown("p2", &zeroOption, {"x"})}));
        // Pick opens with the cursor on the value found here, 2, and not on row 0.
        pick->indexSource = &pickIndex;
        // Stats has a data line but no rows, so its cursor is -1 on opening while its line still
        // refreshes.
        stats = page("Stats", MenuPageType::Edit, &EmptyEntry, lines({line("Volts", "12.1")}));
        stats->noTimeout = true;
        stats->indexSource = nullptr;

        MenuInterface::mainMenu = list("Main", nullptr, {});
        // The parent is given as the address of the mainMenu variable, not as the list it holds,
        // so Back finds whichever list is there when it is pressed.
        sub = list("Sub List", &MenuInterface::mainMenu, {pick, stats});
        // The main entries are filled in last because they refer to sub. Their order matters: the
        // tests count on Alpha at 0, Sub at 1, the submenu without a list at 2 and Empty at 3.
        MenuInterface::mainMenu->menuItems = {alpha, submenu("Sub", sub), submenu("Nowhere", nullptr),
                                              page("Empty", MenuPageType::Edit, &EmptyEntry)};
    }

    int zeroOption = 0;
    int pickIndex = 2;
    MenuPageItems *alphaRows = nullptr;
    QSharedPointer<MenuPage> alpha, beta, pick, stats;
    QSharedPointer<MenuList> sub;
};

} // namespace

TEST_F(MenuNavigation, StartsIdleOnTheMainMenu)
{
    // 6 is the type reported while no page is open.
    EXPECT_EQ(engine->GetCurrentPageType(), 6);
    EXPECT_FALSE(engine->getCurrentPage());
    EXPECT_FALSE(engine->getParentPage());
    EXPECT_FALSE(engine->isRedraw());
    // Armed is the resting state: only a page with noTimeout turns it off, and going Back from
    // that page turns it on again.
    EXPECT_TRUE(engine->menuTimeoutArmed);
    EXPECT_TRUE(engine->indexStack.isEmpty());
    EXPECT_TRUE(engine->pageStack.isEmpty());
    EXPECT_EQ(engine->menuDataTimer.interval(), 500);
    EXPECT_FALSE(engine->menuDataTimer.isSingleShot());
    EXPECT_FALSE(engine->menuDataTimer.isActive());

    // The engine made before a test's tree starts at the main menu of that moment.
    EXPECT_EQ(TestMenuHandler(&backend, store.get()).openList, MenuInterface::mainMenu);

    backend.setProperty("cellIndex", 4);
    backend.setProperty("MOB", true);
    EXPECT_EQ(engine->GetCurrentCell(), 4);
    EXPECT_TRUE(engine->GetMOB());
    // Neither building an engine nor reading these values may run a populate, getter or exit
    // function of the tree.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(MenuNavigation, InterfaceKeepsItsSignaturesAndOrder)
{
    const QMetaObject &meta = MenuHandler::staticMetaObject;
    const char *signalSignatures[] = {
        "exitMenu()", "backMenuSignal()", "startMenuTimeout()", "stopMenuTimeout()", "forceBootload()",
        "enterEditMenu()", "enterPreviewMenu()", "enterColourMenu()", "enterSubSelectMenu()", "enterEventLogs()",
        "cancelTransition()", "toggleTestPage(bool)", "Dropdown()", "Numeric()", "TriggerMOB()", "SilenceMOB()",
        "ClearMOB()", "setTimer(ushort)", "startTimer()", "stopTimer()", "syncTimer()", "resetTimer()",
        "RemoteDisplayStart(uchar)", "RemoteDisplayRequest(uchar)", "RemoteDisplaySet(uchar,ushort)",
        "RemoteDisplayEnd(uchar)", "CommandGroupFunction(uchar,uint,QMap<quint8,QVariant>)",
        "RequestBANDGOffset(uchar)", "SetMHUOffset(uchar,short)", "SetHeadingOffset(uchar,short)",
        "SetDamping(DampingField,short,bool)", "setUnit(UnitField,UnitValue)", "setTime(short)",
        "setSource(qulonglong,QString)"};
    for (const char *signature : signalSignatures) {
        // The lookup is by text and gives -1 for an unknown name, so a renamed signal or a changed
        // argument type fails here. Only presence is checked for signals; additional ones or
        // another order would pass.
        const int index = meta.indexOfSignal(QMetaObject::normalizedSignature(signature));
        EXPECT_GE(index, 0) << signature;
    }

    // Slots in the order the state machine and the timer know them.
    QStringList slotNames;
    // Starting at methodOffset leaves out the slots inherited from QObject, such as deleteLater.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(meta.method(i).methodSignature());
    }
    // The whole list is compared, so adding, renaming or moving a slot fails the test, unlike the
    // signal check above.
    EXPECT_EQ(slotNames, (QStringList{"enterMenu()", "enterCellEditMenu()", "enterSubMenu()", "backMenu()",
                                      "openOption()", "openDigit()", "closeDropDown()", "saveSetting()",
                                      "incrementMenuIndex()", "decrementMenuIndex()", "redrawNow()",
                                      "drawEditMenu(int)", "drawDataMenu()"}));
}

TEST_F(MenuNavigation, WalksListsAndPagesKeepingTheModes)
{
    // Created before the first step so that the start of the time-out sent by enterMenu is
    // recorded too.
    EngineSignals signalsSeen(engine.get());
    struct Step
    {
        const char *name;
        std::function<void()> act;
        Mode mode;
        QString open; // list title, or page title
        int index;
        // The cursor positions of the levels above, outermost first: {1, 0} means entry 1 of Main,
        // then entry 0 of Sub List.
        Stack stack;
        QStringList emitted;
        QStringList called;
    };
    const QStringList restart{"startMenuTimeout"};
    // The steps form one continuous walk, each starting where the previous one ended, so none can
    // be moved or dropped alone. On Stats the cursor goes from -1 to 0 and back to -1 without
    // startMenuTimeout, since that page has stopped the time-out. The last Back finds no parent,
    // so it emits exitMenu and leaves list, cursor and stack as they were.
    const Step steps[] = {
        {"enter", [&] { engine->enterMenu(); }, Mode::List, "Main", 0, {}, restart, {"populate Main"}},
        {"down", [&] { engine->incrementMenuIndex(); }, Mode::List, "Main", 1, {}, restart, {}},
        {"into the sub-list",
         [&] { engine->enterSubMenu(); },
         Mode::List,
         "Sub List",
         0,
         {1},
         restart,
         {"populate Sub List"}},
        {"selection page opens on its index source",
         [&] { engine->enterSubMenu(); },
         Mode::Page,
         "Pick",
         2,
         {1, 0},
         {"enterSubSelectMenu", "startMenuTimeout", "startMenuTimeout"},
         {"populate Pick", "get p0", "get p1", "get p2"}},
        {"back to the list",
         [&] { engine->backMenu(); },
         Mode::List,
         "Sub List",
         0,
         {1},
         restart,
         {"exit Pick", "populate Sub List"}},
        {"down", [&] { engine->incrementMenuIndex(); }, Mode::List, "Sub List", 1, {1}, restart, {}},
        {"no time-out page",
         [&] { engine->enterSubMenu(); },
         Mode::Page,
         "Stats",
         -1,
         {1, 1},
         {"enterEditMenu", "stopMenuTimeout"},
         {"populate Stats"}},
        {"down on no rows, not restarting",
         [&] { engine->incrementMenuIndex(); },
         Mode::Page,
         "Stats",
         0,
         {1, 1},
         {},
         {}},
        {"up on no rows", [&] { engine->decrementMenuIndex(); }, Mode::Page, "Stats", -1, {1, 1}, {}, {}},
        {"back re-arms",
         [&] { engine->backMenu(); },
         Mode::List,
         "Sub List",
         1,
         {1},
         restart,
         {"exit Stats", "populate Sub List"}},
        {"back to the parent", [&] { engine->backMenu(); }, Mode::List, "Main", 1, {}, restart, {"populate Main"}},
        {"back at the root leaves", [&] { engine->backMenu(); }, Mode::List, "Main", 1, {}, {"exitMenu"}, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Emptied for each step so that step.called holds just the calls of that step; take() does
        // the same for the signals.
        calls.clear();
        step.act();
        expectMode(step.mode);
        // openPage is null at list level, so the title then comes from the open list.
        EXPECT_EQ(engine->openPage ? engine->openPage->title : engine->openList->title, step.open);
        EXPECT_EQ(menuIndex(), step.index);
        EXPECT_EQ(stack(), step.stack);
        EXPECT_EQ(signalsSeen.take(), step.emitted);
        EXPECT_EQ(calls, step.called);
    }
}

TEST_F(MenuNavigation, PageRowOpensAPageAndBackReturnsToTheRow)
{
    EngineSignals signalsSeen(engine.get());
    engine->enterMenu();
    engine->enterSubMenu();
    engine->incrementMenuIndex();
    engine->incrementMenuIndex();
    signalsSeen.take();

    engine->openOption();
    expectMode(Mode::Page);
    EXPECT_EQ(openTitle(), "Beta");
    EXPECT_EQ(engine->getParentPage(), alpha);
    // 0 is Alpha's place in the main menu and 2 is the link's row in Alpha; Back uses them in
    // reverse order.
    EXPECT_EQ(stack(), (Stack{0, 2}));
    EXPECT_EQ(signalsSeen.take(), (QStringList{"enterEditMenu", "startMenuTimeout", "startMenuTimeout"}));

    calls.clear();
    engine->backMenu();
    expectMode(Mode::Page);
    EXPECT_EQ(openTitle(), "Alpha");
    EXPECT_EQ(menuIndex(), 2);
    // The page being left must end before its parent is populated and drawn, or Beta's exit could
    // undo what Alpha has just set up.
    EXPECT_EQ(calls.first(), "exit Beta");
    EXPECT_TRUE(calls.contains("populate Alpha"));
    EXPECT_EQ(stack(), (Stack{0}));
    EXPECT_FALSE(engine->getParentPage());

    // The parent page lost a row meanwhile: Back lands on its last row.
    engine->openOption();
    // Two rows remain, so the saved row 2 is past the end and Back must limit it to 1.
    alphaRows->removeAt(1);
    engine->backMenu();
    EXPECT_EQ(openTitle(), "Alpha");
    EXPECT_EQ(menuIndex(), 1);
}

TEST_F(MenuNavigation, BackAtListLevelReadsTheParentWhenPressed)
{
    auto other = list("Other Parent", nullptr, {page("One", MenuPageType::Edit, &EmptyEntry)});
    QSharedPointer<MenuList> parentVariable;
    // The variable is still null while the sub-list is entered; it only gets its value just before
    // Back.
    sub->parentList = &parentVariable;
    engine->enterMenu();
    engine->incrementMenuIndex();
    engine->enterSubMenu();

    parentVariable = other;
    engine->backMenu();
    EXPECT_EQ(engine->openList, other);
    EXPECT_EQ(backend.menuIndex, 0); // limited to the new parent's one entry
}

TEST_F(MenuNavigation, MenuOnEmptyAndListlessEntries)
{
    EngineSignals signalsSeen(engine.get());
    engine->enterMenu();
    // Two steps down from Alpha reach "Nowhere", the submenu whose list is null.
    engine->incrementMenuIndex();
    engine->incrementMenuIndex();
    signalsSeen.take();
    calls.clear();

    // A submenu without a list only restarts the time-out.
    engine->enterSubMenu();
    expectMode(Mode::List);
    EXPECT_EQ(engine->openList, MenuInterface::mainMenu);
    EXPECT_EQ(signalsSeen.take(), QStringList{"startMenuTimeout"});

    // A page without rows: no row is highlighted, Menu closes again at once.
    engine->incrementMenuIndex();
    engine->enterSubMenu();
    EXPECT_EQ(menuIndex(), -1);
    signalsSeen.take();
    engine->openOption();
    EXPECT_EQ(signalsSeen.take(), QStringList{"cancelTransition"});
    // openOption and closeDropDown work as a pair even when there is no row to open: afterwards
    // the cursor is -1 again and the stack holds only the 3 of the main menu.
    engine->closeDropDown();
    expectMode(Mode::Page);
    EXPECT_EQ(menuIndex(), -1);
    EXPECT_EQ(stack(), (Stack{3}));

    // An empty list: Menu does nothing.
    MenuInterface::mainMenu->menuItems.clear();
    engine->enterMenu();
    signalsSeen.take();
    engine->enterSubMenu();
    // Unlike the submenu without a list, an empty list does not even restart the time-out.
    EXPECT_TRUE(signalsSeen.take().isEmpty());
    expectMode(Mode::List);
}

TEST_F(MenuNavigation, UpAndDownWrapAtBothEnds)
{
    engine->enterMenu();
    // Four entries: Up from 0 gives 3, and Down from 3 gives 0 again.
    engine->decrementMenuIndex();
    EXPECT_EQ(menuIndex(), 3);
    engine->incrementMenuIndex();
    EXPECT_EQ(menuIndex(), 0);

    engine->enterSubMenu(); // Alpha, three rows
    engine->decrementMenuIndex();
    EXPECT_EQ(menuIndex(), 2);
    engine->incrementMenuIndex();
    EXPECT_EQ(menuIndex(), 0);
    EXPECT_TRUE(calls.filter("preview").isEmpty()); // no Feedback at list or page level
}

TEST_F(MenuNavigation, ColourPageRowsOpenOnlyForTheLastFourColours)
{
    // The page's getters read these locals by address, so changing colour between cases changes
    // what the engine sees without opening the page again.
    int colour = 0;
    int level = 0;
    const QStringList colours{"White", "Black", "preset1", "preset2", "preset3", "Custom"};
    auto picker = page("Picker", 2,
                       rows({dropdown("Colour", &colour, colours), dropdown("Hue", &level, {"0"}),
                             dropdown("Saturation", &level, {"0"}), dropdown("Value", &level, {"0"})}));
    MenuInterface::mainMenu->menuItems = {picker};
    engine->enterMenu();
    engine->enterSubMenu();
    ASSERT_EQ(openTitle(), "Picker");

    struct Case
    {
        int colour;
        bool down;
        int expected;
    };
    // Six options: the last four are 2 to 5.
    const Case cases[] = {{0, true, 0}, {1, true, 0}, {1, false, 0}, {2, true, 1}, {5, true, 1}, {2, false, 3}};
    // Each case starts on the colour row. With colour 1, Down and Up both stay at 0; with colour
    // 2, which is among the last four of six, Down gives 1 and Up wraps to 3.
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("colour %1 %2").arg(c.colour).arg(c.down ? "down" : "up").toStdString());
        backend.setProperty("menuIndex", 0);
        colour = c.colour;
        c.down ? engine->incrementMenuIndex() : engine->decrementMenuIndex();
        EXPECT_EQ(menuIndex(), c.expected);
    }

    // Down from the last row wraps to the colour row without asking.
    colour = 0;
    backend.setProperty("menuIndex", 3);
    calls.clear();
    engine->incrementMenuIndex();
    EXPECT_EQ(menuIndex(), 0);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(MenuNavigation, RedrawFlagsAndRedrawNowDrawsAtTheCursor)
{
    QSignalSpy lists(&backend, &Backend::menuModelEmitted);
    QSignalSpy pages(&backend, &Backend::menuEditModelEmitted);
    engine->enterMenu();
    calls.clear();

    // redraw only sets the flag; the drawing and the clearing of the flag are left to redrawNow.
    engine->redraw();
    EXPECT_TRUE(engine->isRedraw());
    EXPECT_TRUE(calls.isEmpty());

    // At list level the list's populate runs before the titles are collected.
    MenuInterface::mainMenu->populate = [this](DataStore *, MenuHandler *, Backend *) {
        calls << "populate Main";
        // Adds an entry on each run, so the new title can only be in the emitted list if populate
        // ran before the titles were read.
        MenuInterface::mainMenu->menuItems.append(page("Late", MenuPageType::Edit, &EmptyEntry));
    };
    engine->redrawNow();
    EXPECT_EQ(calls, QStringList{"populate Main"});
    EXPECT_FALSE(engine->isRedraw());
    EXPECT_EQ(lists.last().at(1).toStringList().last(), "Late");

    // On a page: populate once, then the rows, the cursor where it was.
    engine->enterSubMenu();
    engine->incrementMenuIndex();
    calls.clear();
    // Drops the emission made when Alpha was opened, so that the count of 1 below belongs to
    // redrawNow alone.
    pages.clear();
    engine->redrawNow();
    EXPECT_EQ(calls.count("populate Alpha"), 1);
    EXPECT_EQ(calls.first(), "populate Alpha");
    EXPECT_EQ(pages.count(), 1);
    EXPECT_EQ(menuIndex(), 1);
    expectMode(Mode::Page);
}

TEST_F(MenuNavigation, LineRefreshRunsWhileAPageIsOpen)
{
    QSignalSpy lines(&backend, &Backend::menuDataModelEmitted);
    // Shortened from the normal 500 so that several ticks pass quickly; it must be set before
    // Stats opens and starts the timer.
    engine->menuDataTimer.setInterval(5);
    engine->enterMenu();
    engine->incrementMenuIndex();
    engine->enterSubMenu();
    engine->incrementMenuIndex();
    engine->enterSubMenu(); // Stats
    ASSERT_TRUE(engine->menuDataTimer.isActive());
    ASSERT_TRUE(waitUntil([&] { return lines.count() >= 4; }, 30000));
    EXPECT_EQ(lines.last().at(0).value<QList<QVariantMap>>().first().value("data"), "12.1");

    // Only the lines go out on a tick, not the rows.
    QSignalSpy rowsSpy(&backend, &Backend::menuEditModelEmitted);
    const qsizetype ticks = lines.count();
    ASSERT_TRUE(waitUntil([&] { return lines.count() >= ticks + 2; }, 30000));
    EXPECT_EQ(rowsSpy.count(), 0);

    // Back to a list stops it.
    engine->backMenu();
    EXPECT_FALSE(engine->menuDataTimer.isActive());

    // The state machine leaving the menu on its own events leaves it running.
    engine->enterSubMenu();
    ASSERT_TRUE(engine->menuDataTimer.isActive());
    lines.clear();
    ASSERT_TRUE(waitUntil([&] { return lines.count() >= 2; }, 30000));

    // exitMenu stops it, by its own connection.
    emit engine->exitMenu();
    EXPECT_FALSE(engine->menuDataTimer.isActive());

    // A tick without a page stops it too.
    engine->enterMenu();
    // Started by hand because at list level the engine does not run it; the first tick finds no
    // open page, stops the timer and sends no lines.
    engine->menuDataTimer.start();
    lines.clear();
    ASSERT_TRUE(waitUntil([&] { return !engine->menuDataTimer.isActive(); }, 30000));
    EXPECT_EQ(lines.count(), 0);
}

TEST_F(MenuNavigation, ShortenedListsNeverReadPastTheEnd)
{
    EngineSignals signalsSeen(engine.get());
    engine->enterMenu();
    engine->decrementMenuIndex(); // entry 3
    // Alpha and Sub remain while the cursor still says 3, so each move below has to check the
    // index against the current size.
    MenuInterface::mainMenu->menuItems.resize(2);
    signalsSeen.take();

    // Menu on the stale entry does nothing; Down wraps to the first; Up goes to the last.
    engine->enterSubMenu();
    EXPECT_TRUE(signalsSeen.take().isEmpty());
    expectMode(Mode::List);
    engine->incrementMenuIndex();
    EXPECT_EQ(menuIndex(), 0);
    backend.setProperty("menuIndex", 3);
    // From 3 with two entries, Up must give 1; simply subtracting one would give 2, still past the
    // end.
    engine->decrementMenuIndex();
    EXPECT_EQ(menuIndex(), 1);

    // Drawn, the cursor is limited to the last entry.
    backend.setProperty("menuIndex", 3);
    engine->redrawNow();
    EXPECT_EQ(menuIndex(), 1);

    // On a page: Menu on a stale row closes again; Down wraps.
    backend.setProperty("menuIndex", 0);
    engine->enterSubMenu(); // Alpha
    backend.setProperty("menuIndex", 2);
    // One row is left under a cursor of 2. Closing must not put 2 back as it was but limit it to
    // row 0.
    alphaRows->resize(1);
    signalsSeen.take();
    engine->openOption();
    EXPECT_EQ(signalsSeen.take(), QStringList{"cancelTransition"});
    engine->closeDropDown();
    expectMode(Mode::Page);
    EXPECT_EQ(menuIndex(), 0);
    backend.setProperty("menuIndex", 2);
    engine->incrementMenuIndex();
    EXPECT_EQ(menuIndex(), 0);
}

TEST_F(MenuNavigation, UnpairedStacksAreHarmless)
{
    // The time-out runs Back with a row still open.
    engine->enterMenu();
    engine->enterSubMenu();
    engine->openOption();
    // The first 0 is Alpha's entry in the main menu, the second the row that openOption left when
    // it opened.
    ASSERT_EQ(stack(), (Stack{0, 0}));
    // Back pops only one of the two positions, so a 0 stays behind although the menu is at list
    // level again.
    engine->backMenu();
    EXPECT_FALSE(engine->openPage);
    EXPECT_EQ(stack(), (Stack{0}));

    // Pops of an empty stack give 0; nothing to go back to gives no page.
    engine->indexStack.clear();
    // Sets up by hand a page with nothing saved beneath it, a state the slots must survive without
    // reading an empty stack.
    engine->openPage = alpha;
    engine->closeDropDown();
    EXPECT_EQ(menuIndex(), 0);
    EXPECT_FALSE(engine->getParentPage());
    engine->openSubPage(beta, true);
    EXPECT_EQ(menuIndex(), 0);

    // The next entry starts clean.
    engine->enterMenu();
    expectMode(Mode::List);
    EXPECT_TRUE(engine->indexStack.isEmpty());
    EXPECT_TRUE(engine->pageStack.isEmpty());
    EXPECT_EQ(menuIndex(), 0);
}

TEST_F(MenuNavigation, EmptyFunctionMembersAreLoggedNotCalled)
{
    auto blank = QSharedPointer<MenuPageItemDropdown>::create();
    blank->title = "No Getter";
    // Both functions of the option are null, so choosing or saving it has nothing to call.
    blank->options.append(MenuPageItemOption("only", nullptr, nullptr));
    auto silent = QSharedPointer<MenuPageDataItem>::create();
    silent->title = "No Text";
    auto bare = page("Bare", MenuPageType::Edit, rows({blank}), lines({silent}));
    // Null replaces the functions the helper gave the page, so opening and leaving it both meet an
    // empty member.
    bare->populate = nullptr;
    bare->exit = nullptr;
    MenuInterface::mainMenu->menuItems = {bare};
    MenuInterface::mainMenu->populate = nullptr;

    QSignalSpy pages(&backend, &Backend::menuEditModelEmitted);
    QSignalSpy linesSpy(&backend, &Backend::menuDataModelEmitted);
    engine->enterMenu();
    engine->enterSubMenu();
    ASSERT_EQ(pages.count(), 1);
    // A row without a getter is drawn as if its value were 0, and a line without a text function
    // shows an empty string.
    EXPECT_EQ(pages.last().at(1).value<QList<QVariantMap>>().first().value("active"), 0);
    EXPECT_EQ(linesSpy.last().at(0).value<QList<QVariantMap>>().first().value("data"), "");

    // Opens, saves, closes and leaves in turn, so the option, the row and the page each meet their
    // missing functions.
    engine->openOption();
    engine->saveSetting();
    engine->closeDropDown();
    engine->backMenu();
    // A lower limit, since the getter can be asked for on each drawing or opening of the row; the
    // exact number is not fixed.
    EXPECT_GE(log.count("no value getter"), 2);
    EXPECT_TRUE(log.contains("no populate or exit function"));
    EXPECT_TRUE(log.contains("no text on line"));
    EXPECT_TRUE(log.contains("no action on option"));
}

TEST_F(MenuNavigation, LeavingEndsTheOpenPagesOnceAndNothingActsAfter)
{
    // Alpha > Beta open, then the menu is left by the state machine's own route.
    engine->enterMenu();
    engine->enterSubMenu();
    engine->incrementMenuIndex();
    engine->incrementMenuIndex();
    engine->openOption();
    ASSERT_EQ(openTitle(), "Beta");
    calls.clear();
    bool leavingSeen = false;
    // Replaces the exit function that wrote to the call log, so it has to add its own entry. It
    // also reads isLeaving during the call, because the flag is down again once leaveMenu returns.
    beta->exit = [&](DataStore *, MenuHandler *m, Backend *) {
        calls << "exit Beta";
        leavingSeen = m->isLeaving();
    };
    engine->leaveMenu();
    // The innermost page ends first and each page once. Alpha is not populated in between, as it
    // would be with Back, because it is not shown again.
    EXPECT_EQ(calls, (QStringList{"exit Beta", "exit Alpha"}));
    EXPECT_TRUE(leavingSeen);
    EXPECT_FALSE(engine->isLeaving());
    EXPECT_FALSE(engine->menuDataTimer.isActive());

    // Later redraws and a second leave find nothing.
    calls.clear();
    // With the menu left, redrawNow must not populate or read a page that has already ended.
    engine->redrawNow();
    engine->leaveMenu();
    EXPECT_TRUE(calls.isEmpty());

    // Left by exitMenu, as an action leaves it from a page: no exit runs.
    engine->enterMenu();
    engine->enterSubMenu();
    ASSERT_EQ(openTitle(), "Alpha");
    calls.clear();
    emit engine->exitMenu();
    // exitMenu has already dropped the open page, so leaveMenu finds none to end and Alpha's exit
    // stays out of the log.
    engine->leaveMenu();
    EXPECT_TRUE(calls.isEmpty());
}
