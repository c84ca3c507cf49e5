// Turning the open list or page into the models the menu screens draw.
#include "MenuHandler.h"

#include "Backend.h"
#include "ClockDigits.h"
#include "DataStore.h"

#include <QDebug>
#include <QStringList>
#include <QVariantList>

// Draws the open list with `index` highlighted. A pending redraw runs the populate first and may
// move the highlight, so the index handed in is a wish and the cursor property holds the result.
void MenuHandler::drawMenu(int index)
{
    const QSharedPointer<MenuList> list = openList;
    if (list && redrawPending) {
        // Taken before the populate replaces the entries, since findAgain needs the old ones to
        // follow. With A, B, C shown and the cursor on B at 1, a rebuild to X, A, B, C gives 2.
        const QList<Entry> seen = shownEntries();
        runPopulate(list->populate, list->title);
        redrawPending = false;
        index = findAgain(seen, index);
    }

    QStringList titles;
    if (list) {
        for (const QSharedPointer<MenuItem> &entry : list->menuItems)
            titles.append(entry ? entry->title : QString());
    }
    // A populate may have shortened the list under a saved position.
    if (!titles.isEmpty())
        index = qMin(index, int(titles.size()) - 1);
    // Position 5 saved in a list that now has 3 entries arrives here as 2. With no entries the
    // index passes through unchanged.
    setCursor("menuIndex", index);
    emit backend->menuModelEmitted(list ? list->title : QString(), titles);
}

void MenuHandler::drawEditMenu(int nextIndex)
{
    // Getters and populates may rebuild the lists being drawn: keep the page, index the rows by
    // position and read the count again at every row.
    const QSharedPointer<MenuPage> page = openPage;
    if (!page)
        return;
    // The rebuild comes before any row is read, so the data lines and the rows below are taken
    // from the same, fresh page.
    if (redrawPending) {
        const QList<Entry> seen = shownEntries();
        runPopulate(page->populate, page->title);
        redrawPending = false;
        // Closed when its row is gone; closing draws the page again.
        if (!followEditedRow(page))
            return;
        // With no row open the cursor is on a row.
        if (cursor("openDropdown") < 0)
            nextIndex = findAgain(seen, nextIndex);
    }
    drawDataMenu();

    QList<QVariantMap> rows;
    for (int i = 0; i < rowCount(page); ++i) {
        const QSharedPointer<MenuPageItem> row = page->pageItems->at(i);
        if (row)
            rows.append(rowModel(row));
    }

    // The comparison relies on the order of the MenuPageType values: those from Edit to EventLogs
    // share the edit model. The rest are drawn as colour pages, whose presets are set before the
    // model goes out.
    if (page->pageType >= MenuPageType::Edit && page->pageType <= MenuPageType::EventLogs) {
        emit backend->menuEditModelEmitted(page->title, rows);
    } else {
        backend->setProperty("preset1", store->GetColourPreset(PRESET1));
        backend->setProperty("preset2", store->GetColourPreset(PRESET2));
        backend->setProperty("preset3", store->GetColourPreset(PRESET3));
        emit backend->menuColourModelEmitted(page->title, rows);
    }

    // With the page's own cursor, a saved row past a shortened row list lands on the last row.
    if (cursor("openDropdown") < 0 && cursor("digit") < 0)
        nextIndex = qMin(nextIndex, rowCount(page) - 1);
    // While a dropdown or digit is open, nextIndex is an option, a digit position or a value, not
    // a row, and so is not limited to the row count. On a page without rows the limit gives -1.
    setCursor("menuIndex", nextIndex);
}

QVariantMap MenuHandler::rowModel(const QSharedPointer<MenuPageItem> &row)
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), row->title);
    map.insert(QStringLiteral("active"), rowValue(row));

    switch (row->itemKind) {
    case MenuItemKind::Dropdown: {
        QVariantList labels;
        for (const MenuPageItemOption &option : qSharedPointerCast<MenuPageItemDropdown>(row)->options)
            labels.append(option.label);
        map.insert(QStringLiteral("type"), QStringLiteral("dropdown"));
        map.insert(QStringLiteral("options"), labels);
        break;
    }
    case MenuItemKind::Numeric: {
        const QSharedPointer<MenuPageItemNumeric> numeric = qSharedPointerCast<MenuPageItemNumeric>(row);
        map.insert(QStringLiteral("type"), QStringLiteral("numeric"));
        map.insert(QStringLiteral("tens"), numeric->tens);
        map.insert(QStringLiteral("decimal"), numeric->decimal);
        map.insert(QStringLiteral("unit"), numeric->unit);
        map.insert(QStringLiteral("allownegative"), numeric->allowNegative);
        map.insert(QStringLiteral("time"), numeric->isTime);
        if (numeric->isTime) {
            const int value = map.value(QStringLiteral("active")).toInt();
            // Replaces the plain value inserted at the top. Editing converts back with the
            // matching toValue, so both sides must use the same tens and decimal.
            map.insert(QStringLiteral("active"), ClockDigits::fromValue(value, numeric->tens, numeric->decimal));
        }
        break;
    }
    case MenuItemKind::Page: {
        // A link to another page borrows the dropdown look: its current text is the single option
        // of the list.
        const QSharedPointer<MenuPageItemPage> link = qSharedPointerCast<MenuPageItemPage>(row);
        QString current;
        if (link->Current)
            current = link->Current(store, backend, this);
        else
            qWarning() << "Menu: no current text on row" << row->title;
        map.insert(QStringLiteral("type"), QStringLiteral("dropdown"));
        map.insert(QStringLiteral("options"), QVariantList{current});
        break;
    }
    default:
        break;
    }
    return map;
}

void MenuHandler::drawDataMenu()
{
    const QSharedPointer<MenuPage> page = openPage;
    if (!page) {
        // Without an open page there is nothing to refresh, so the timer is stopped here.
        menuDataTimer.stop();
        return;
    }

    QList<QVariantMap> lines;
    // The list and its size are read again at each turn, because valueText is handed the menu and
    // may change the page. Null lines are left out of the model.
    for (int i = 0; page->dataItems && i < page->dataItems->size(); ++i) {
        const QSharedPointer<MenuPageDataItem> line = page->dataItems->at(i);
        if (!line)
            continue;
        QString text;
        if (line->valueText)
            text = line->valueText(store, this, backend);
        else
            qWarning() << "Menu: no text on line" << line->title;
        QVariantMap map;
        map.insert(QStringLiteral("name"), line->title);
        map.insert(QStringLiteral("data"), text);
        lines.append(map);
    }
    emit backend->menuDataModelEmitted(lines);
}
