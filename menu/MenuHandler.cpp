/*
 * Moves the user through the menu tree and keeps track of what is open. `openList` and `openPage`
 * say what is shown, `pageStack` holds the pages left open underneath, and `indexStack` holds the
 * cursor to return to: a step in pushes an index and the matching step back pops it. The cursor
 * itself lives in backend properties, where -1 in "openDropdown" or "digit" means that none is
 * open. Lists and pages are populated before they are drawn, and as a populate may reorder or
 * remake entries, the earlier one is looked up again instead of trusting its index.
 */
#include "MenuHandler.h"

#include "Backend.h"
#include "DataStore.h"

#include <QDebug>

// `openList` copies the handle of the main menu, so the menu tree has to be built before a handler
// is constructed.
MenuHandler::MenuHandler(Backend *backend, DataStore *store, QObject *parent)
    : QObject(parent), backend(backend), store(store), openList(MenuInterface::mainMenu)
{
    // These string-based connections are matched by name at run time: renaming drawDataMenu would
    // still compile, but the timer would then drive nothing.
    connect(&menuDataTimer, SIGNAL(timeout()), this, SLOT(drawDataMenu()));
    connect(this, SIGNAL(exitMenu()), &menuDataTimer, SLOT(stop()));
    // exitMenu leaves the menu without running any exit.
    connect(this, &MenuHandler::exitMenu, this, [this] { menuShown = false; });
    // Two ticks a second, from the opening of a page until Back returns to a list or the menu is
    // left.
    menuDataTimer.setInterval(500);
}

int MenuHandler::GetCurrentPageType()
{
    // With only a list open the answer is 6, just outside the colour roles 0 to 5, so it cannot
    // pass for one of them.
    return openPage ? openPage->pageType : MenuPageType::Submenu;
}

int MenuHandler::GetCurrentCell()
{
    return cursor("cellIndex");
}

bool MenuHandler::GetMOB()
{
    // The MOB page may come or go under an open menu; its actions stay on the page they began on.
    return menuShown ? mobAtEntry : backend->property("MOB").toBool();
}

// While the menu is shown this is the page noted on entry or set by addressPage, so an action
// keeps its target even if the active page changes meanwhile.
int MenuHandler::GetAddressedPage()
{
    return menuShown ? address.shown : store->GetActivePage(backend->property("MOB").toBool());
}

int MenuHandler::GetAddressedOrdinaryPage()
{
    // Differs from GetAddressedPage when the MOB page was up on entry: `shown` then comes from
    // GetActivePage(true) and `cells` from GetActivePage(false).
    return menuShown ? address.cells : store->GetActivePage(false);
}

bool MenuHandler::addressedCellMissing()
{
    const int cell = GetCurrentCell();
    // A negative index is not reported as missing. On a page of four cells, index 3 exists and
    // index 4 is missing.
    return cell >= 0 && cell >= store->GetCellCount(GetAddressedPage());
}

void MenuHandler::addressPage(int page)
{
    // Both halves get the same page, which drops the distinction between MOB and ordinary page
    // until addressEntryPage or the next entry restores it.
    address = {page, page};
}

void MenuHandler::addressEntryPage()
{
    address = entryAddress;
}

QSharedPointer<MenuPage> MenuHandler::getCurrentPage()
{
    return openPage;
}

QSharedPointer<MenuPage> MenuHandler::getParentPage()
{
    return pageStack.isEmpty() ? QSharedPointer<MenuPage>() : pageStack.last();
}

void MenuHandler::redraw()
{
    // Only leaves a note: closeDropDown acts on it by populating the page again. redrawNow is the
    // call that draws at once where it can.
    redrawPending = true;
}

bool MenuHandler::isRedraw()
{
    return redrawPending;
}

bool MenuHandler::isLeaving() const
{
    return leaving;
}

void MenuHandler::leaveMenu()
{
    // The flag is remembered and lowered before the exits run. An exit gets this handler and may
    // call back into it; redrawNow then returns at once, and a nested call does not run the exits
    // again. After exitMenu the flag is already down, so the exits are skipped.
    const bool endPages = menuShown;
    menuShown = false;
    redrawPending = false;
    redrawDeferred = false;
    editedRow.reset();
    menuDataTimer.stop();
    if (endPages) {
        leaving = true;
        // A copy, so an exit that changes the stack cannot disturb the loop. `openPage` stays set
        // until the loop is done, and GetCurrentPageType still answers for it.
        QList<QSharedPointer<MenuPage>> pages = pageStack;
        if (openPage)
            pages.append(openPage);
        // The open page first, then each page it was opened from.
        for (auto it = pages.crbegin(); it != pages.crend(); ++it)
            runPopulate((*it)->exit, (*it)->title);
        leaving = false;
    }
    openPage.reset();
    pageStack.clear();
    indexStack.clear();
}

void MenuHandler::enterMenu()
{
    enterRoot(MenuInterface::mainMenu);
}

void MenuHandler::enterCellEditMenu()
{
    // The page on screen may have changed since the cell was chosen: no menu for a cell it lacks.
    if (addressedCellMissing()) {
        qWarning().noquote() << QStringLiteral("Edit Cell: no cell %1 on page %2")
                                    .arg(GetCurrentCell())
                                    .arg(GetAddressedPage());
        emit exitMenu();
        return;
    }
    enterRoot(MenuInterface::cellEdit);
}

void MenuHandler::enterRoot(const QSharedPointer<MenuList> &root)
{
    // This flag and the address come before the populate: the cell lists ask for the addressed
    // page there, and the getter uses the stored address only while the menu is shown.
    menuShown = true;
    mobAtEntry = backend->property("MOB").toBool();
    entryAddress = {store->GetActivePage(mobAtEntry), store->GetActivePage(false)};
    address = entryAddress;
    redrawDeferred = false;
    editedRow.reset();
    indexStack.clear();
    openList = root;
    if (root)
        runPopulate(root->populate, root->title);
    openPage.reset();
    pageStack.clear();
    drawMenu(0);
    setCursor("openDropdown", -1);
    setCursor("digit", -1);
    // Lists run with the time-out; openSubPage disarms it for pages that must stay open, and
    // restartTimeout obeys this flag.
    menuTimeoutArmed = true;
    emit startMenuTimeout();
}

void MenuHandler::enterSubMenu()
{
    // The local handle keeps the list alive even if `openList` is changed by a call made from
    // here.
    const QSharedPointer<MenuList> list = openList;
    const int index = cursor("menuIndex");
    // A populate may have shortened the list under the cursor: Menu on a stale entry does nothing.
    if (!list || index < 0 || index >= list->menuItems.size())
        return;
    const QSharedPointer<MenuItem> entry = list->menuItems.at(index);
    if (!entry)
        return;

    if (entry->pageType == MenuPageType::Submenu) {
        // An unchecked cast that relies on `pageType` alone: an entry of type 6 must have been
        // created as a Submenu, and one of another type as a MenuPage.
        const QSharedPointer<Submenu> submenu = qSharedPointerCast<Submenu>(entry);
        if (submenu->subList) {
            // Pushed only when there is a list to open; an index without a matching step in would
            // be popped by Back at the wrong level.
            indexStack.append(index);
            openList = submenu->subList;
            runPopulate(openList->populate, openList->title);
            drawMenu(0);
        }
    } else {
        openSubPage(qSharedPointerCast<MenuPage>(entry), false);
    }
    restartTimeout();
}

// Opens a page from a list, from a row of another page, or again on the way back. The stacks and
// `openPage` are settled before the populate, which may ask for the open page's type, and drawing
// comes last because it needs the final rows.
void MenuHandler::openSubPage(QSharedPointer<MenuPage> page, bool back)
{
    if (!page)
        return;
    editedRow.reset();
    redrawDeferred = false;
    setCursor("openDropdown", -1);
    setCursor("digit", -1);
    int restore = 0;
    // From a page row, openOption has already pushed the index, so only the page is stacked here.
    // Entering from list entry 2 and then row 4 leaves 2, 4 on the index stack; Back takes 4 for
    // the first page, then 2 for the list.
    if (back)
        restore = popIndex();
    else if (openPage)
        pageStack.append(openPage);
    else
        indexStack.append(cursor("menuIndex"));
    openPage = page;

    switch (page->pageType) {
    case MenuPageType::Edit:
        emit enterEditMenu();
        break;
    case MenuPageType::Preview:
        emit enterPreviewMenu();
        break;
    case MenuPageType::SubSelect:
        emit enterSubSelectMenu();
        break;
    case MenuPageType::EventLogs:
        emit enterEventLogs();
        break;
    default:
        emit enterColourMenu();
        break;
    }

    // Going back, the row the user went in from, wherever the populate puts it.
    const QList<Entry> seen = back ? shownEntries() : QList<Entry>();
    runPopulate(page->populate, page->title);

    int row;
    // Read after the populate, which may have just set the value behind the pointer.
    if (page->pageType == MenuPageType::SubSelect)
        row = page->indexSource ? *page->indexSource : 0;
    else
        row = qMin(back ? findAgain(seen, restore) : restore, rowCount(page) - 1);
    // For other page types the row was held to the last one: a saved 5 with three rows left gives
    // 2, and a page without rows gives -1.
    drawEditMenu(row);

    menuDataTimer.start();
    // Set at each opening, so going back from a page without time-out to an ordinary one starts
    // the time-out again.
    menuTimeoutArmed = !page->noTimeout;
    if (page->noTimeout)
        emit stopMenuTimeout();
    else
        emit startMenuTimeout();
}

void MenuHandler::openOption()
{
    const int index = cursor("menuIndex");
    // Pushed ahead of the checks, so closeDropDown finds an entry to pop even when the row is
    // given up below. For a row that opens a page, the way back pops it instead.
    indexStack.append(index);
    const QSharedPointer<MenuPage> page = openPage;
    // No rows, or a stale cursor past a shortened row list: close the row again at once.
    if (!page || index < 0 || index >= rowCount(page)) {
        emit cancelTransition();
        return;
    }
    setCursor("openDropdown", index);

    const QSharedPointer<MenuPageItem> row = page->pageItems->at(index);
    // 0xFF matches no kind, so a null row falls to the default branch and is closed again.
    switch (row ? row->itemKind : 0xFF) {
    case MenuItemKind::Dropdown:
        editedRow = row;
        openDropDown();
        break;
    case MenuItemKind::Numeric:
        editedRow = row;
        openNumeric();
        break;
    case MenuItemKind::Page:
        if (const QSharedPointer<MenuPage> target = qSharedPointerCast<MenuPageItemPage>(row)->targetPage)
            openSubPage(target, false);
        else
            emit cancelTransition();
        break;
    default:
        emit cancelTransition();
        break;
    }
    restartTimeout();
}

void MenuHandler::closeDropDown()
{
    // Taken before `editedRow` is reset. openRow may also need "openDropdown", which is why that
    // property is cleared only at the end.
    const QSharedPointer<MenuPageItem> closing = openRow();
    editedRow.reset();
    int row = popIndex();
    // A redraw held back while the option list or digit was open becomes due now, and the populate
    // below carries it out.
    if (redrawDeferred) {
        redrawDeferred = false;
        redrawPending = true;
    }
    if (const QSharedPointer<MenuPage> page = openPage) {
        if (redrawPending) {
            runPopulate(page->populate, page->title);
            redrawPending = false;
        }
        // The cursor stays on the row just closed, wherever a rebuild has put it.
        const int at = closing ? indexOfRow(page, closing, row) : -1;
        // If the row is gone, the popped index serves instead, held to the last row.
        row = qMin(at >= 0 ? at : row, rowCount(page) - 1);
    }
    drawEditMenu(row);
    setCursor("openDropdown", -1);
    setCursor("digit", -1);
}

void MenuHandler::backMenu()
{
    if (const QSharedPointer<MenuPage> page = openPage) {
        // Runs while the page is still the open one, so the exit can ask for its type and title.
        runPopulate(page->exit, page->title);
        if (!pageStack.isEmpty()) {
            openSubPage(pageStack.takeLast(), true);
            return;
        }
        openPage.reset();
        menuTimeoutArmed = true;
        menuDataTimer.stop();
    } else {
        QSharedPointer<MenuList> *parent = openList ? openList->parentList : nullptr;
        // A null parent marks a root list, and an empty stack means there is no step to undo;
        // either way Back leaves the menu.
        if (indexStack.isEmpty() || !parent || !*parent) {
            emit exitMenu();
            return;
        }
        openList = *parent;
        menuTimeoutArmed = true;
    }

    // The entry the user went in from, wherever the populate puts it.
    const QList<Entry> seen = shownEntries();
    if (openList)
        runPopulate(openList->populate, openList->title);
    drawMenu(findAgain(seen, popIndex()));
    restartTimeout();
}

void MenuHandler::incrementMenuIndex()
{
    stepCursor(true);
}

void MenuHandler::decrementMenuIndex()
{
    stepCursor(false);
}

void MenuHandler::stepCursor(bool down)
{
    // The innermost thing open takes the step: a digit being edited, then the open row, then the
    // page or list. In a numeric row without an open digit the step moves between digits.
    if (cursor("digit") >= 0) {
        stepDigit(down);
        return;
    }
    if (cursor("openDropdown") >= 0) {
        if (const auto dropdown = openRowAs<MenuPageItemDropdown>(MenuItemKind::Dropdown))
            stepOption(dropdown, down);
        else if (const auto numeric = openRowAs<MenuPageItemNumeric>(MenuItemKind::Numeric))
            stepDigitCursor(numeric, down);
        return;
    }
    stepEntry(down);
}

int MenuHandler::wrapStep(int index, int count, bool down)
{
    // With five entries, 4 steps down to 0 and 0 steps up to 4. A stale cursor is brought back
    // into range too: from 9, down gives 0 and up gives 4. With no entries, stepping up gives -1.
    if (down)
        return index + 1 >= count || index + 1 < 0 ? 0 : index + 1;
    return index - 1 < 0 || index - 1 >= count ? count - 1 : index - 1;
}

void MenuHandler::stepEntry(bool down)
{
    const QSharedPointer<MenuPage> page = openPage;
    const int count = page ? rowCount(page) : (openList ? int(openList->menuItems.size()) : 0);
    const int index = cursor("menuIndex");
    int next = wrapStep(index, count, down);

    const bool colourPage = page && page->pageType >= 0 && page->pageType < MenuPageType::Submenu;
    // True for an ordinary step down and for the wrap from the top row to the bottom. A step up
    // between lower rows is let through, so a cursor already there can climb out.
    const bool reachesLowerRow = next != 0 && (down ? next == index + 1 : index == 0);
    if (colourPage && reachesLowerRow && colourRowsLocked(page))
        next = 0;

    setCursor("menuIndex", next);
    restartTimeout();
}

bool MenuHandler::colourRowsLocked(const QSharedPointer<MenuPage> &page)
{
    if (rowCount(page) == 0)
        return false;
    const QSharedPointer<MenuPageItem> first = page->pageItems->at(0);
    if (!first || first->itemKind != MenuItemKind::Dropdown)
        return false;
    const int optionCount = qSharedPointerCast<MenuPageItemDropdown>(first)->options.size();
    // The rows below open up only while the first row's current option is among its last four:
    // with twelve options, 7 is locked and 8 to 11 are not. With four options or fewer, no value
    // from 0 up is locked.
    return rowValue(first) < optionCount - 4;
}

void MenuHandler::redrawNow()
{
    // Nothing is shown: the next entry populates afresh.
    if (!menuShown)
        return;
    // An open option list or digit keeps the page under it as the user saw it.
    if (openPage && (cursor("digit") >= 0 || openRowAs<MenuPageItemDropdown>(MenuItemKind::Dropdown))) {
        redrawDeferred = true;
        return;
    }
    // Raised before drawing, so isRedraw answers true when the draw begins. A numeric row open
    // between digits does not hold the redraw back.
    redrawPending = true;
    if (openPage)
        drawEditMenu(cursor("menuIndex"));
    else
        drawMenu(cursor("menuIndex"));
}

int MenuHandler::popIndex()
{
    // takeLast must not be called on an empty list; an empty stack stands for the first entry.
    return indexStack.isEmpty() ? 0 : indexStack.takeLast();
}

int MenuHandler::cursor(const char *name) const
{
    // A property that was never set reads as 0, not -1, so enterRoot has to write -1 for the row
    // and the digit. A mistyped name also reads as 0 without any error.
    return backend->property(name).toInt();
}

void MenuHandler::setCursor(const char *name, int value)
{
    backend->setProperty(name, value);
}

void MenuHandler::restartTimeout()
{
    // Key presses on a page that stops the time-out pass through here as well and must not start
    // it again.
    if (menuTimeoutArmed)
        emit startMenuTimeout();
}

void MenuHandler::takeDeferredRedraw()
{
    if (!redrawDeferred)
        return;
    // Lowered before the draw, so the same request is not served twice. A request is deferred only
    // with a page open, so lists need no branch here.
    redrawDeferred = false;
    redrawPending = true;
    if (openPage)
        drawEditMenu(cursor("menuIndex"));
}

int MenuHandler::indexOfRow(const QSharedPointer<MenuPage> &page, const QSharedPointer<MenuPageItem> &row,
                            int seenAt) const
{
    const int count = rowCount(page);
    // The old place is tried first because one object, such as a filler, may stand in several
    // rows; a search from the top would jump to the first of them. `row` must not be null.
    if (seenAt >= 0 && seenAt < count && page->pageItems->at(seenAt) == row)
        return seenAt;
    for (int i = 0; i < count; ++i) {
        if (page->pageItems->at(i) == row)
            return i;
    }
    // A populate that makes its rows afresh: the row of the same title and kind stands for it.
    for (int i = 0; i < count; ++i) {
        const QSharedPointer<MenuPageItem> &other = page->pageItems->at(i);
        if (other && other->itemKind == row->itemKind && other->title == row->title)
            return i;
    }
    return -1;
}

// Keeps an open row attached after its page was populated again. False means that the row has
// vanished and was closed; with nothing being edited the answer is true.
bool MenuHandler::followEditedRow(const QSharedPointer<MenuPage> &page)
{
    const int open = cursor("openDropdown");
    if (!editedRow || open < 0)
        return true;
    // Option lists and digits keep their page until they close: the row here is a numeric row
    // between digits, and its entry tops the index stack.
    const int at = indexOfRow(page, editedRow, open);
    if (at >= 0) {
        // The row may have been remade, so the new object takes over. If it moved from 2 to 3,
        // both the top of the index stack and "openDropdown" become 3, and closing it later
        // returns to the right place.
        editedRow = page->pageItems->at(at);
        if (at != open) {
            if (!indexStack.isEmpty())
                indexStack.last() = at;
            setCursor("openDropdown", at);
        }
        return true;
    }
    // Gone: nothing may be saved into whatever row took its place.
    editedRow.reset();
    setCursor("openDropdown", -1);
    emit cancelTransition();
    return false;
}

QSharedPointer<MenuPageItem> MenuHandler::openRow() const
{
    // The held row wins over the index, which may point at a different row once the page has been
    // rebuilt.
    if (editedRow)
        return editedRow;
    const int row = cursor("openDropdown");
    if (!openPage || row < 0 || row >= rowCount(openPage))
        return {};
    return openPage->pageItems->at(row);
}

int MenuHandler::rowCount(const QSharedPointer<MenuPage> &page) const
{
    return page && page->pageItems ? int(page->pageItems->size()) : 0;
}

void MenuHandler::runPopulate(const MenuFunction &populate, const QString &owner)
{
    // Calling an empty std::function throws, so a list or page without one is logged by its title
    // and skipped. Exit functions come through here too.
    if (!populate) {
        qWarning() << "Menu: no populate or exit function on" << owner;
        return;
    }
    populate(store, this, backend);
}

int MenuHandler::rowValue(const QSharedPointer<MenuPageItem> &row)
{
    if (!row->valueGetter) {
        qWarning() << "Menu: no value getter on row" << row->title;
        return 0;
    }
    return row->valueGetter(store, this, backend);
}

namespace {

using Entries = QList<MenuHandler::Entry>;

bool sameName(const MenuHandler::Entry &a, const MenuHandler::Entry &b)
{
    // The kind is a page type for list entries and an item kind for rows. Those numbers overlap,
    // but shownEntries returns either entries or rows, not a mix.
    return a.kind == b.kind && a.title == b.title;
}

// The entry at `index` of `before` among `after` without looking at its neighbours; -1 when gone.
int locate(const Entries &before, int index, const Entries &after)
{
    const MenuHandler::Entry &seen = before.at(index);
    if (index < after.size() && after.at(index).sameObject(seen))
        return index;
    for (int i = 0; i < after.size(); ++i) {
        if (after.at(i).sameObject(seen))
            return i;
    }
    // Made afresh: two devices may share a title, so the same one of those of its title.
    int earlier = 0;
    for (int i = 0; i < index; ++i)
        earlier += sameName(before.at(i), seen) ? 1 : 0;
    // For titles A, B, B and index 2, `earlier` is 1. Among remade entries B, B, A the first B
    // uses up that count and the second one matches, giving 1. The count drops only on entries of
    // the same name.
    for (int i = 0; i < after.size(); ++i) {
        if (sameName(after.at(i), seen) && earlier-- == 0)
            return i;
    }
    return -1;
}

} // namespace

// A null entry is kept as a blank one, so positions in the result match the cursor.
Entries MenuHandler::shownEntries() const
{
    Entries entries;
    if (const QSharedPointer<MenuPage> page = openPage) {
        for (int i = 0; i < rowCount(page); ++i) {
            const QSharedPointer<MenuPageItem> &row = page->pageItems->at(i);
            entries.append(row ? Entry{{}, row, row->title, row->itemKind} : Entry{});
        }
    } else if (openList) {
        for (const QSharedPointer<MenuItem> &item : openList->menuItems)
            entries.append(item ? Entry{item, {}, item->title, item->pageType} : Entry{});
    }
    return entries;
}

// Looks for the entry itself, then the nearest surviving one after it, then before it. With A, B,
// C, D and the cursor on B, losing B puts the cursor on C; in A, B, C, losing C puts it on B.
int MenuHandler::findAgain(const Entries &before, int index) const
{
    const Entries after = shownEntries();
    // Nothing was shown before, so there is nothing to match: start at the top if there are
    // entries now, else keep the index.
    if (before.isEmpty())
        return after.isEmpty() ? index : 0;
    if (index < 0 || index >= before.size())
        return index;
    const int at = locate(before, index, after);
    if (at >= 0)
        return at;
    for (int i = index + 1; i < before.size(); ++i) {
        if (const int next = locate(before, i, after); next >= 0)
            return next;
    }
    for (int i = index - 1; i >= 0; --i) {
        if (const int previous = locate(before, i, after); previous >= 0)
            return previous;
    }
    return index;
}
