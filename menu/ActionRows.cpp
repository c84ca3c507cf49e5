/*
 * Builds the rows and pages of the menu tree and hands each back as a shared pointer. The command
 * row and the switch are dropdowns too: both pass a getter and a list of options to choiceRow,
 * which fills in the row. The getter answers with a position in that list, so the order of the
 * options and the numbers returned have to agree.
 */
#include "ActionRows.h"

void noAction(DataStore *, MenuHandler *) {}

QSharedPointer<MenuPageItemDropdown> commandRow(const QString &title, const QString &label,
                                                MenuOptionFeedback feedback)
{
    return choiceRow(title, [](DataStore *, MenuHandler *, Backend *) { return 0; },
                     {MenuPageItemOption(label, noAction, std::move(feedback))});
}

QSharedPointer<MenuPageItemDropdown> onOffRow(const QString &title, std::function<bool(DataStore *)> isOn,
                                              std::function<void(DataStore *, bool)> set)
{
    // On reads 0 and off reads 1, matching the order of the two options below; changing one
    // without the other would show each state as its opposite.
    return choiceRow(
        title, [isOn](DataStore *store, MenuHandler *, Backend *) { return isOn(store) ? 0 : 1; },
        {MenuPageItemOption(QString(kOnGlyph), [set](DataStore *store, MenuHandler *) { set(store, true); }),
         MenuPageItemOption(QString(kOffGlyph), [set](DataStore *store, MenuHandler *) { set(store, false); })});
}

QSharedPointer<MenuPageItemDropdown> choiceRow(const QString &title, MenuValueGetter current,
                                               QList<MenuPageItemOption> options)
{
    auto row = QSharedPointer<MenuPageItemDropdown>::create();
    row->title = title;
    row->valueGetter = std::move(current);
    row->options = std::move(options);
    return row;
}

QSharedPointer<MenuPageItemPage> pageRow(const QString &title, QSharedPointer<MenuPage> target)
{
    auto row = QSharedPointer<MenuPageItemPage>::create();
    row->title = title;
    row->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };
    row->targetPage = std::move(target);
    return row;
}

QSharedPointer<MenuPage> actionPage(const QString &title, int type, MenuPageItems *items, MenuDataItems *data)
{
    auto page = QSharedPointer<MenuPage>::create();
    page->title = title;
    page->pageType = type;
    // The page keeps the address of the list, not a copy, so the list must outlive the page.
    page->pageItems = items;
    page->dataItems = data;
    return page;
}
