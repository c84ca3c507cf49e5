// Opening, stepping and saving dropdowns and numbers.
#include "MenuHandler.h"

#include "Backend.h"
#include "ClockDigits.h"

#include <QDebug>

#include <cmath>

namespace {

int digitCount(const MenuPageItemNumeric &row)
{
    return row.tens + row.decimal;
}

int shownValue(const MenuPageItemNumeric &row, int value)
{
    return row.isTime ? ClockDigits::fromValue(value, row.tens, row.decimal) : value;
}

int storedValue(const MenuPageItemNumeric &row, int shown)
{
    return row.isTime ? ClockDigits::toValue(shown, row.tens, row.decimal) : shown;
}

// The magnitude limit: the digits alone, or `maxValue` when smaller.
qint64 magnitudeLimit(const MenuPageItemNumeric &row)
{
    const double digitsLimit = std::pow(10.0, digitCount(row)) - 1;
    return qint64(qMin(digitsLimit, double(row.maxValue)));
}

void runOptionFeedback(const MenuPageItemOption &option, DataStore *store, Backend *backend, MenuHandler *menu)
{
    if (option.Feedback)
        option.Feedback(store, backend, menu);
    else
        qWarning() << "Menu: no feedback on option" << option.label.toString();
}

void runNumericFeedback(const MenuPageItemNumeric &row, DataStore *store, Backend *backend, MenuHandler *menu,
                        int &value)
{
    if (row.Feedback)
        row.Feedback(store, backend, menu, value);
    else
        qWarning() << "Menu: no feedback on row" << row.title;
}

} // namespace

void MenuHandler::openDropDown()
{
    emit Dropdown();
    const auto row = openRowAs<MenuPageItemDropdown>(MenuItemKind::Dropdown);
    if (!row)
        return;

    const int current = rowValue(row);
    // The Feedback may rebuild the row's options: it runs on a copy.
    const QList<MenuPageItemOption> options = row->options;
    // Getters read codes from the network and from hand-edited files: a code that names no option
    // previews nothing and leaves the cursor on the nearest option.
    if (current < 0 || current >= options.size()) {
        setCursor("menuIndex", options.isEmpty() ? -1 : qBound(0, current, int(options.size()) - 1));
        return;
    }
    setCursor("menuIndex", current);
    runOptionFeedback(options.at(current), store, backend, this);
}

void MenuHandler::stepOption(const QSharedPointer<MenuPageItemDropdown> &row, bool down)
{
    const QList<MenuPageItemOption> options = row->options;
    if (options.isEmpty())
        return;
    const int next = wrapStep(cursor("menuIndex"), options.size(), down);
    // Runs before the cursor moves: a Feedback reading menuIndex still sees the previous option.
    runOptionFeedback(options.at(next), store, backend, this);
    setCursor("menuIndex", next);
    restartTimeout();
}

void MenuHandler::openNumeric()
{
    emit Numeric();
    const auto row = openRowAs<MenuPageItemNumeric>(MenuItemKind::Numeric);
    if (!row)
        return;
    setCursor("menuIndex", row->tens - 1);
    editValue = rowValue(row);
}

void MenuHandler::stepDigitCursor(const QSharedPointer<MenuPageItemNumeric> &row, bool down)
{
    const int count = digitCount(*row);
    if (count <= 0)
        return;
    setCursor("menuIndex", wrapStep(cursor("menuIndex"), count, down));
    restartTimeout();
}

void MenuHandler::openDigit()
{
    const int position = cursor("menuIndex");
    indexStack.append(position);
    setCursor("digit", position);

    const auto row = openRowAs<MenuPageItemNumeric>(MenuItemKind::Numeric);
    if (!row)
        return;
    setCursor("menuIndex", shownValue(*row, editValue));
    // Already published: what this Feedback does to the value is not shown and is replaced at saving.
    runNumericFeedback(*row, store, backend, this, editValue);
}

void MenuHandler::stepDigit(bool down)
{
    const auto row = openRowAs<MenuPageItemNumeric>(MenuItemKind::Numeric);
    if (!row)
        return;

    double value = storedValue(*row, cursor("menuIndex"));
    const int position = indexStack.isEmpty() ? cursor("digit") : indexStack.last();
    const int exponent = digitCount(*row) - 1 - position;
    double step = std::pow(10.0, exponent);
    if (row->isTime) {
        // Clock digits: HHMM steps 1, 10, 60, 600 minutes; HHMMSS 1 s, 10 s, 1 min, 10 min, 1 h, 10 h.
        if (exponent > 3)
            step *= 0.36;
        else if (exponent >= 2)
            step *= 0.6;
    }

    const double limit = double(magnitudeLimit(*row));
    // A step across zero flips the sign first, so the digits below the stepped one stay.
    if (down) {
        if (value > 0 && step > value)
            value = -value;
        value = std::trunc(value - step);
        const double lower = row->allowNegative ? -limit : 0;
        if (value < lower)
            value = lower;
    } else {
        if (value < 0 && step > -value)
            value = -value;
        value = std::trunc(value + step);
        if (value > limit)
            value = limit;
    }

    int next = int(value);
    runNumericFeedback(*row, store, backend, this, next);
    setCursor("menuIndex", shownValue(*row, next));
    restartTimeout();
}

void MenuHandler::saveSetting()
{
    if (cursor("digit") >= 0) {
        if (const auto row = openRowAs<MenuPageItemNumeric>(MenuItemKind::Numeric)) {
            editValue = storedValue(*row, cursor("menuIndex"));
            if (row->valueSetter)
                row->valueSetter(store, this, editValue);
            else
                qWarning() << "Menu: no value setter on row" << row->title;
        }
        // The row stays open on the digit just edited.
        setCursor("digit", -1);
        setCursor("menuIndex", popIndex());
        takeDeferredRedraw();
        return;
    }

    const auto row = openRowAs<MenuPageItemDropdown>(MenuItemKind::Dropdown);
    if (!row)
        return;
    const QList<MenuPageItemOption> options = row->options;
    const int index = cursor("menuIndex");
    if (index < 0 || index >= options.size())
        return;
    const MenuPageItemOption &option = options.at(index);
    if (option.action)
        option.action(store, this);
    else
        qWarning() << "Menu: no action on option" << option.label.toString();
}
