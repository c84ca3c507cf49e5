#pragma once

// Row shapes that recur among the menu actions.

#include "MenuDefines.h"

// Private-use glyphs of the menu font for a switch's two options.
inline constexpr QChar kOnGlyph{0xE013};
inline constexpr QChar kOffGlyph{0xE014};

// The option action of rows whose work is done in the option's Feedback.
void noAction(DataStore *store, MenuHandler *menu);

// A dropdown of one option that does its work when opened (command, confirm and cancel rows):
// the Feedback runs, the action does nothing, the row reads 0.
QSharedPointer<MenuPageItemDropdown> commandRow(const QString &title, const QString &label,
                                                MenuOptionFeedback feedback);

// A switch shown as the on glyph (option 0) and the off glyph (option 1).
QSharedPointer<MenuPageItemDropdown> onOffRow(const QString &title, std::function<bool(DataStore *)> isOn,
                                              std::function<void(DataStore *, bool)> set);

// A dropdown whose options each save through their own action; reads `current`.
QSharedPointer<MenuPageItemDropdown> choiceRow(const QString &title, MenuValueGetter current,
                                               QList<MenuPageItemOption> options);

// A row that opens `target`.
QSharedPointer<MenuPageItemPage> pageRow(const QString &title, QSharedPointer<MenuPage> target);

// A page of the tree built by the actions; the time-out in force, opening on its first row.
QSharedPointer<MenuPage> actionPage(const QString &title, int type, MenuPageItems *items,
                                    MenuDataItems *data = &EmptyDataEntry);
