// "Type" of the cell edit menu: text, dial, graph or bar as the cell's channel allows, with the
// rows the chosen type needs ("Graph Period", or "Bar Max" and "Bar Min").
#include "MenuActions.h"

#include "ActionRows.h"
#include "DataStore.h"
#include "MenuHandler.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// The Type row comes first. The rows after it follow the cell's type and are put in again each
// time typeOptionOfCell reads that type.
MenuPageItems TypeEntries;

namespace {

// Created once by buildTypeItems and kept here, so that the list above can drop a limit or period
// row and take the same object back later.
QSharedPointer<MenuPageItemDropdown> SetType;
QSharedPointer<MenuPageItemDropdown> SetGraphPeriod;
QSharedPointer<MenuPageItemNumeric> SetBarMax;
QSharedPointer<MenuPageItemNumeric> SetBarMin;

// Channels that may be shown as a dial (-1: a cell without a channel).
constexpr int AnaloguesInclusion[] = {-1, 81, 89, 11, 109, 73, 233, 234, 85, 86, 77, 79, 65, 193, 194, 195};
// Compared with the channel masked by 0xff1f: the engine speed of every engine instance.
constexpr int AnaloguesInclusionEngine[] = {2560};
// Channels not offered as a graph. A cell that is already a graph keeps the option even on one of
// these.
constexpr int GraphsExclusion[] = {117, 118, 129, 205, 207, 220, 221, 251, 252, 256};
constexpr int BarsExclusion[] = {117, 118, 129, 205, 207, 220, 221, 251, 252, 256};
constexpr int BarSmallAngle[] = {11, 41, 52, 155};
constexpr int BarLargeAngle[] = {53, 81, 82, 89, 90, 157};
constexpr int BarLoadcells[] = {3,  4,  5,  6,  7,  8,  9,  10, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                24, 25, 26, 27, 42, 43, 44, 45, 56, 57, 58, 59, 61, 62, 63, 64, 163};

// N is deduced from the table, so a table can grow without a separate count to keep in step.
template <std::size_t N>
bool listed(const int (&table)[N], int channel)
{
    return std::find(std::begin(table), std::end(table), channel) != std::end(table);
}

struct BarDefaults
{
    double max;
    double min;
};

// First limits for a bar, by channel: 41 gives 50 to -50, 81 gives 180 to -180, 163 gives 1000 to
// 0, and a channel in none of the tables 100 to 0.
BarDefaults barDefaults(int channel)
{
    if (listed(BarSmallAngle, channel))
        return {50.0, -50.0};
    if (listed(BarLargeAngle, channel))
        return {180.0, -180.0};
    if (listed(BarLoadcells, channel))
        return {1000.0, 0.0};
    return {100.0, 0.0};
}

// The label is shown and is also the key by which typeOptionOfCell finds an option, so each type
// needs a label of its own.
const char *typeLabel(Backend::CellType type)
{
    switch (type) {
    case Backend::ANALOGUE:
        return "Analogue";
    case Backend::GRAPH:
        return "Graph";
    case Backend::BAR:
        return "Bar";
    case Backend::TEXT:
        break;
    }
    return "Text";
}

// The action holds the type alone and looks up page and cell when it is chosen, so it acts on the
// cell the menu stands for at that moment.
MenuPageItemOption typeOption(Backend::CellType type)
{
    return MenuPageItemOption(QString::fromLatin1(typeLabel(type)), [type](DataStore *store, MenuHandler *menu) {
        const MenuTarget t = menuTarget(store, menu);
        store->SetCellType(t.page, t.cell, type);
    });
}

// Reads the cell's type, rebuilds the page's rows for it and answers the type's option.
int typeOptionOfCell(DataStore *store, MenuHandler *menu, Backend *)
{
    const MenuTarget t = menuTarget(store, menu);
    const Backend::CellType type = store->GetCellType(t.page, t.cell);
    // Start again from the Type row, or each read would append the period or limit rows once more.
    TypeEntries = {SetType};
    if (type == Backend::GRAPH) {
        TypeEntries << SetGraphPeriod;
    } else if (type == Backend::BAR) {
        TypeEntries << SetBarMax << SetBarMin;
        // Limits never set get both defaults, before any row turns a limit into digits.
        if (std::isnan(store->GetBarMax(t.page, t.cell)) || std::isnan(store->GetBarMin(t.page, t.cell))) {
            // One missing limit replaces both: on channel 41 a maximum of 75 with no minimum
            // becomes 50 and -50, so the pair fits together.
            const BarDefaults defaults = barDefaults(store->GetChannel(t.page, t.cell));
            store->SetBarMax(t.page, t.cell, defaults.max);
            store->SetBarMin(t.page, t.cell, defaults.min);
        }
    }
    // Search by label, because an option's index depends on the channel: Bar is at 3 when every
    // type is offered, but at 1 when only Text comes before it.
    const QString sought = QString::fromLatin1(typeLabel(type));
    for (int i = 0; i < SetType->options.size(); ++i) {
        if (SetType->options.at(i).label.toString() == sought)
            return i;
    }
    // Without a match the row shows the first option, Text.
    return 0;
}

// Read in parallel with the labels below: entry i of one belongs to entry i of the other, so add
// or move periods in both.
constexpr GraphPeriod kPeriods[] = {FIVE_MIN, FIFTEEN_MIN, HOUR, HALF_DAY, DAY, WEEK};
constexpr const char *kPeriodLabels[] = {"5 min", "15 min", "1 hour", "12 hour", "24 hour", "1 week"};

QSharedPointer<MenuPageItemDropdown> graphPeriodRow()
{
    QList<MenuPageItemOption> options;
    for (int i = 0; i < int(std::size(kPeriods)); ++i) {
        const GraphPeriod period = kPeriods[i];
        options.append(MenuPageItemOption(QString::fromLatin1(kPeriodLabels[i]),
                                          [period](DataStore *store, MenuHandler *menu) {
                                              const MenuTarget t = menuTarget(store, menu);
                                              store->SetGraphPeriod(t.page, t.cell, period);
                                          }));
    }
    return choiceRow(
        QStringLiteral("Graph Period"),
        [](DataStore *store, MenuHandler *menu, Backend *) {
            const MenuTarget t = menuTarget(store, menu);
            // The index in kPeriods is also the option's index, so HALF_DAY shows option 3, "12
            // hour". A stored period outside the table shows the first option and is not
            // rewritten.
            const GraphPeriod stored = store->GetGraphPeriod(t.page, t.cell);
            const auto it = std::find(std::begin(kPeriods), std::end(kPeriods), stored);
            return it == std::end(kPeriods) ? 0 : int(it - std::begin(kPeriods));
        },
        std::move(options));
}

// A bar limit edited in tenths.
QSharedPointer<MenuPageItemNumeric> barLimitRow(const QString &title, double (DataStore::*get)(int, int),
                                                void (DataStore::*set)(int, int, double))
{
    // The accessors come in as member pointers, so one body serves both limits. The row works in
    // whole tenths, while the store keeps a double.
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    row->title = title;
    row->tens = 4;
    row->decimal = 1;
    row->allowNegative = true;
    row->valueGetter = [get](DataStore *store, MenuHandler *menu, Backend *) {
        const MenuTarget t = menuTarget(store, menu);
        return toImpliedDecimals((store->*get)(t.page, t.cell), 1);
    };
    // Dividing by 10.0 keeps the tenth: 125 is stored as 12.5, where an integer division would
    // store 12.
    row->valueSetter = [set](DataStore *store, MenuHandler *menu, int value) {
        const MenuTarget t = menuTarget(store, menu);
        (store->*set)(t.page, t.cell, value / 10.0);
    };
    return row;
}

} // namespace

// Type starts with Text alone. PopulateTypeOptions relies on that option being first and adds the
// others for the cell.
void buildTypeItems()
{
    SetType = choiceRow(QStringLiteral("Type"), typeOptionOfCell, {typeOption(Backend::TEXT)});
    SetGraphPeriod = graphPeriodRow();
    SetBarMax = barLimitRow(QStringLiteral("Bar Max"), &DataStore::GetBarMax, &DataStore::SetBarMax);
    SetBarMin = barLimitRow(QStringLiteral("Bar Min"), &DataStore::GetBarMin, &DataStore::SetBarMin);
    TypeEntries = {SetType};
}

// Offers the types the cell's channel allows, in the order Text, Analogue, Graph, Bar. The cell's
// present type is offered even if its channel rules it out, so that typeOptionOfCell can find it.
void PopulateTypeOptions(DataStore *store, MenuHandler *menu, Backend *)
{
    const MenuTarget t = menuTarget(store, menu);
    const int channel = store->GetChannel(t.page, t.cell);
    const Backend::CellType type = store->GetCellType(t.page, t.cell);

    // Keep just Text, so that options from an earlier cell or visit do not pile up.
    SetType->options = SetType->options.mid(0, 1);
    // The mask clears bits 5 to 7: channel 2592 (0xA20) compares as 2560 (0xA00) and may be a
    // dial, while 2561 does not match.
    if (listed(AnaloguesInclusion, channel) || listed(AnaloguesInclusionEngine, channel & 0xff1f) ||
        type == Backend::ANALOGUE)
        SetType->options.append(typeOption(Backend::ANALOGUE));
    // The table names what is refused, so a cell without a channel (-1) is offered a graph, and a
    // bar below.
    if (!listed(GraphsExclusion, channel) || type == Backend::GRAPH)
        SetType->options.append(typeOption(Backend::GRAPH));
    if (!listed(BarsExclusion, channel) || type == Backend::BAR)
        SetType->options.append(typeOption(Backend::BAR));
}
