/*
 * Finds a page or cell in the JSON configuration document, reads or changes its attributes and
 * puts the changed copy back. GetPageDef and GetCellDef walk down; findCell bundles what they
 * found, and editCell runs a callback on that bundle and rebuilds fields, page and document in
 * turn. Several cell getters come in two forms, one reading a cell object and one that has
 * readCell look the cell up by page and number first. Qt's JSON types are values, so a change
 * counts only once it has been stored in the outermost object.
 */
#include "ConfigHandler.h"

#include "ConfigDocument.h"

#include <QDebug>
#include <QJsonDocument>

#include <limits>

using namespace ConfigDocument;

// Addressing, pages, the attributes of one cell and the document's switches. The other groups of
// accessors stand in the ConfigHandler*.cpp files beside this one.

// ---------------------------------------------------------------------------------------------
// The walk to a cell and back

std::optional<CellSlot> ConfigDocument::findCell(QJsonObject config, int page, int cell)
{
    CellSlot slot;
    // A failed walk may already have filled some of the slot's levels, so the slot is handed out
    // only on success.
    if (!ConfigHandler::GetCellDef(config, page, cell, slot.pages, slot.pageDef, slot.fields, slot.cellDef))
        return std::nullopt;
    return slot;
}

// `page` must be one that GetPageDef accepted and `pages` the array it filled, because
// QJsonArray::replace needs an index inside the array. For the MOB page `pages` is not looked at.
void ConfigDocument::storePage(QJsonObject &config, int page, QJsonArray &pages, const QJsonObject &pageDef)
{
    if (page == -1) {
        config[kMobPage] = pageDef;
    } else {
        pages.replace(page, pageDef);
        config[kPageDefinitions] = pages;
    }
}

void ConfigDocument::editCell(QJsonObject &config, int page, int cell, const std::function<bool(CellSlot &slot)> &edit)
{
    std::optional<CellSlot> slot = findCell(config, page, cell);
    // `edit` is not called for an unreachable cell, and when it returns false its changed copies
    // are simply dropped.
    if (!slot || !edit(*slot))
        return;
    // The slot's levels are separate copies, so they are put back from the inside out: cell into
    // fields, fields into page, page into document. In another order an outer level would be
    // stored with the old content. A callback has to change slot.cellDef, as its entry in
    // slot.fields is overwritten here.
    slot->fields.replace(cell, slot->cellDef);
    slot->pageDef[kFieldDefinitions] = slot->fields;
    storePage(config, page, slot->pages, slot->pageDef);
}

namespace {

// Sets one key of a cell and stores the cell back; does nothing for an unreachable cell.
void setCellValue(QJsonObject &config, int page, int cell, const QString &key, const QJsonValue &value)
{
    editCell(config, page, cell, [&](CellSlot &slot) {
        slot.cellDef[key] = value;
        return true;
    });
}

} // namespace

ConfigHandler::ConfigHandler() = default;
ConfigHandler::~ConfigHandler() = default;

// ---------------------------------------------------------------------------------------------
// Addressing

bool ConfigHandler::GetPageDef(QJsonObject &config, int page, QJsonArray &pages, QJsonObject &pageDef,
                               QJsonArray &fields)
{
    // The declared count limits access as well as the array: with a count of 2 and five stored
    // pages, page 3 is unreachable. A document without the count is taken to have one page, so
    // page 0 still works.
    if (page >= config.value(kNumberOfPages).toInt(1))
        return false;

    QJsonValue pageValue;
    // -1 has passed the check above and must be handled before the array lookup, where it would be
    // no valid index.
    if (page == -1) {
        pageValue = config.value(kMobPage);
    } else {
        const QJsonValue pagesValue = config.value(kPageDefinitions);
        if (!pagesValue.isArray())
            return false;
        pages = pagesValue.toArray();
        if (page < 0 || page >= pages.size())
            return false;
        pageValue = pages.at(page);
    }
    // From here on `pages` may be filled although the result is false, so callers must not use the
    // output arguments after a failure.
    if (!pageValue.isObject())
        return false;
    pageDef = pageValue.toObject();

    // A page without a field array counts as unreachable, even if the rest of it is readable.
    const QJsonValue fieldsValue = pageDef.value(kFieldDefinitions);
    if (!fieldsValue.isArray())
        return false;
    fields = fieldsValue.toArray();
    return true;
}

bool ConfigHandler::GetCellDef(QJsonObject &config, int page, int cell, QJsonArray &pages,
                               QJsonObject &pageDef, QJsonArray &fields, QJsonObject &cellDef)
{
    if (!GetPageDef(config, page, pages, pageDef, fields))
        return false;
    // The bound is the size of the array, not the declared number of fields: with a declared 2 and
    // five entries, cell 4 can still be read and edited.
    if (cell < 0 || cell >= fields.size() || !fields.at(cell).isObject())
        return false;
    cellDef = fields.at(cell).toObject();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pages

int ConfigHandler::GetPageCount(QJsonObject config)
{
    // The default of 1 has to agree with the one in GetPageDef, or the count would name pages that
    // the walk refuses.
    return config.value(kNumberOfPages).toInt(1);
}

void ConfigHandler::SetActivePage(int page, QJsonObject &config)
{
    // Stored as given, with no check against the page count.
    config[QStringLiteral("activepage")] = page;
}

int ConfigHandler::GetPageNumber(QJsonObject pageDef)
{
    return pageDef.value(QStringLiteral("pagenumber")).toInt(0);
}

// Appends a page holding one cell and returns its index, or -1 without a page array. With three
// pages stored, the new one gets "pagenumber" 3, the count becomes 4 and 3 is returned.
int ConfigHandler::AddPage(QJsonObject &config, bool dark)
{
    const QJsonValue pagesValue = config.value(kPageDefinitions);
    if (!pagesValue.isArray())
        return -1;
    QJsonArray pages = pagesValue.toArray();

    const QString background = dark ? QStringLiteral("#000000") : QStringLiteral("#ffffff");
    const QString foreground = dark ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
    // The position reads back as x 0, y 0 and a span of 12 both ways. The three foreground roles
    // share one colour that contrasts with the background.
    const QJsonObject cell{
        { kChannelNumber, -1 },
        { QStringLiteral("pos"), QStringLiteral("0 0 12 12") },
        { QStringLiteral("backgroundcolour"), background },
        { QStringLiteral("fontcolour"), foreground },
        { QStringLiteral("headingcolour"), foreground },
        { QStringLiteral("misccolour"), foreground },
    };
    const QJsonObject pageDef{
        { kNumberOfFields, 1 },
        { QStringLiteral("pagenumber"), int(pages.size()) },
        { QStringLiteral("bordercolour"), QStringLiteral("#7f7f7f") },
        { kFieldDefinitions, QJsonArray{ cell } },
    };
    pages.append(pageDef);
    config[kPageDefinitions] = pages;
    // The count must grow with the array, otherwise GetPageDef would refuse the new page.
    config[kNumberOfPages] = int(pages.size());
    return int(pages.size()) - 1;
}

// Later pages move down by one: deleting page 1 of four makes the old page 2 the new page 1 and
// leaves a count of 3. The MOB page lies outside the array and cannot be deleted here.
void ConfigHandler::DeletePage(QJsonObject &config, int page)
{
    const QJsonValue pagesValue = config.value(kPageDefinitions);
    if (!pagesValue.isArray())
        return;
    QJsonArray pages = pagesValue.toArray();
    if (page >= 0 && page < pages.size())
        pages.removeAt(page);
    config[kPageDefinitions] = pages;
    config[kNumberOfPages] = int(pages.size());
}

int ConfigHandler::GetFieldCount(QJsonObject pageDef)
{
    return pageDef.value(kNumberOfFields).toInt(0);
}

// An index past the end is logged and a negative one is not; both give an empty object, whose
// attributes then read as their defaults.
QJsonObject ConfigHandler::GetFieldDefinition(QJsonObject pageDef, int index)
{
    const QJsonValue fieldsValue = pageDef.value(kFieldDefinitions);
    if (!fieldsValue.isArray()) {
        qWarning() << "Property fielddefinitions expects array.";
        return {};
    }
    const QJsonArray fields = fieldsValue.toArray();
    if (index >= fields.size()) {
        qWarning() << "Field definition out of bounds.";
        return {};
    }
    if (index < 0)
        return {};
    return fields.at(index).toObject();
}

// Cuts the array to the declared count: five entries with a count of 2 give the first two. A
// missing count reads as 0 and gives an empty list. The isEmpty test ends the loop for a negative
// count.
QJsonArray ConfigHandler::GetFieldDefinitions(QJsonObject pageDef)
{
    QJsonArray fields = pageDef.value(kFieldDefinitions).toArray();
    const int count = GetFieldCount(pageDef);
    while (!fields.isEmpty() && fields.size() > count)
        fields.removeLast();
    return fields;
}

// ---------------------------------------------------------------------------------------------
// Cells

QJsonArray ConfigHandler::GetChannelNumber(QJsonObject cellDef)
{
    const QJsonValue value = cellDef.value(kChannelNumber);
    if (value.isArray())
        return value.toArray();
    // An absent key reads as a list holding null, which callers take as channel 0.
    return QJsonArray{ value.isUndefined() ? QJsonValue(QJsonValue::Null) : value };
}

// Makes `channel` the cell's single channel, replacing a longer list, and carries it into the day
// rules and the rules among the night differences. A channel list that the night differences hold
// themselves stays as it is.
void ConfigHandler::SetChannel(QJsonObject &config, int page, int cell, int channel)
{
    const QJsonArray channels{ channel };
    // A rule keeps testing the cell's channel when the channel changes.
    const auto retarget = [&channels](QJsonObject &holder) {
        // A holder without a rule array is left without one, so changing the channel adds no
        // "rules" key.
        const QJsonValue rulesValue = holder.value(kRules);
        if (!rulesValue.isArray())
            return;
        QJsonArray rules = rulesValue.toArray();
        for (qsizetype i = 0; i < rules.size(); ++i) {
            if (!rules.at(i).isObject())
                continue;
            QJsonObject rule = rules.at(i).toObject();
            rule[kChannelNumber] = channels;
            rules.replace(i, rule);
        }
        holder[kRules] = rules;
    };
    editCell(config, page, cell, [&](CellSlot &slot) {
        slot.cellDef[kChannelNumber] = channels;
        retarget(slot.cellDef);
        const QJsonValue nightValue = slot.cellDef.value(kNightMode);
        if (nightValue.isObject()) {
            // `night` is a copy, so it has to be stored back into the cell after its rules were
            // changed.
            QJsonObject night = nightValue.toObject();
            retarget(night);
            slot.cellDef[kNightMode] = night;
        }
        return true;
    });
}

// A missing or unknown text reads as TEXT, so callers that must tell "absent" from "text" have to
// test the key first, as ApplyNightmodeDefs does.
Backend::CellType ConfigHandler::GetCellType(QJsonObject cellDef)
{
    const QString type = cellDef.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("analogue"))
        return Backend::ANALOGUE;
    if (type == QLatin1String("graph"))
        return Backend::GRAPH;
    if (type == QLatin1String("bar"))
        return Backend::BAR;
    return Backend::TEXT;
}

Backend::CellType ConfigHandler::GetCellType(QJsonObject config, int page, int cell)
{
    // The function type in readCell's last parameter selects the overload that takes a cell
    // object.
    return readCell(config, page, cell, Backend::TEXT, &GetCellType);
}

void ConfigHandler::SetCellType(QJsonObject &config, int page, int cell, Backend::CellType type)
{
    setCellValue(config, page, cell, QStringLiteral("type"), cellTypeToString.value(type));
}

Backend::AnalogueOverride ConfigHandler::GetAnalogueType(QJsonObject cellDef)
{
    // These codes must match the table in analogueCode in ConfigHandlerCellLists.cpp, which writes
    // them.
    static const QMap<QString, Backend::AnalogueOverride> codes = {
        { QStringLiteral("spd"), Backend::SPEED },   { QStringLiteral("dpt"), Backend::DEPTH },
        { QStringLiteral("hdg"), Backend::HEADING }, { QStringLiteral("awa"), Backend::AWA },
        { QStringLiteral("twa"), Backend::TWA },     { QStringLiteral("clk"), Backend::CLOCK },
        { QStringLiteral("rud"), Backend::RUDDER },  { QStringLiteral("dir"), Backend::DIRECTION },
        { QStringLiteral("prp"), Backend::PROP },    { QStringLiteral("rpm"), Backend::RPM },
    };
    return codes.value(cellDef.value(QStringLiteral("analoguetype")).toString(), Backend::NONE);
}

Backend::AnalogueOverride ConfigHandler::GetAnalogueType(QJsonObject config, int page, int cell)
{
    return readCell(config, page, cell, Backend::NONE, &GetAnalogueType);
}

GraphPeriod ConfigHandler::GetGraphPeriod(QJsonObject cellDef)
{
    const QString text = cellDef.value(QStringLiteral("graphtype")).toString();
    // Searches the writer's own table backwards, so both directions share one set of texts. A text
    // found nowhere gives five minutes.
    for (auto it = graphPeriodToString.cbegin(); it != graphPeriodToString.cend(); ++it) {
        if (it.value() == text)
            return it.key();
    }
    return GraphPeriod::FIVE_MIN;
}

GraphPeriod ConfigHandler::GetGraphPeriod(QJsonObject config, int page, int cell)
{
    return readCell(config, page, cell, GraphPeriod::FIVE_MIN, &GetGraphPeriod);
}

void ConfigHandler::SetGraphPeriod(QJsonObject &config, int page, int cell, GraphPeriod period)
{
    setCellValue(config, page, cell, QStringLiteral("graphtype"), graphPeriodToString.value(period));
}

double ConfigHandler::GetCellMax(QJsonObject cellDef)
{
    // NaN marks a missing limit, which keeps it apart from a real limit of 0.
    return cellDef.value(QStringLiteral("max")).toDouble(std::numeric_limits<double>::quiet_NaN());
}

double ConfigHandler::GetCellMax(QJsonObject config, int page, int cell)
{
    return readCell(config, page, cell, std::numeric_limits<double>::quiet_NaN(), &GetCellMax);
}

double ConfigHandler::GetCellMin(QJsonObject cellDef)
{
    return cellDef.value(QStringLiteral("min")).toDouble(std::numeric_limits<double>::quiet_NaN());
}

double ConfigHandler::GetCellMin(QJsonObject config, int page, int cell)
{
    return readCell(config, page, cell, std::numeric_limits<double>::quiet_NaN(), &GetCellMin);
}

void ConfigHandler::SetCellMax(QJsonObject &config, int page, int cell, double max)
{
    // Qt writes NaN to JSON text as null, which GetCellMax reads as NaN again, so an unset limit
    // survives saving and loading.
    setCellValue(config, page, cell, QStringLiteral("max"), max);
}

void ConfigHandler::SetCellMin(QJsonObject &config, int page, int cell, double min)
{
    setCellValue(config, page, cell, QStringLiteral("min"), min);
}

QString ConfigHandler::GetCellPosition(QJsonObject cellDef)
{
    // The raw text; splitting and checking it is left to the caller.
    return cellDef.value(QStringLiteral("pos")).toString();
}

// ---------------------------------------------------------------------------------------------
// Switches

bool ConfigHandler::GetShowMOB(QJsonObject config)
{
    // toBool converts only a JSON boolean, so a 1 or a "true" in the document also reads as false.
    // The same holds for the two switches below.
    return config.value(QStringLiteral("showmob")).toBool(false);
}

void ConfigHandler::SetShowMOB(QJsonObject &config, bool show)
{
    config[QStringLiteral("showmob")] = show;
}

bool ConfigHandler::GetShowAlarm(QJsonObject config)
{
    return config.value(QStringLiteral("showalarm")).toBool(false);
}

void ConfigHandler::SetShowAlarm(QJsonObject &config, bool show)
{
    config[QStringLiteral("showalarm")] = show;
}

bool ConfigHandler::GetSoundAlarm(QJsonObject config)
{
    return config.value(QStringLiteral("soundalarm")).toBool(false);
}

void ConfigHandler::SetSoundAlarm(QJsonObject &config, bool sound)
{
    config[QStringLiteral("soundalarm")] = sound;
}

quint8 ConfigHandler::GetKeypadSensitivity(QJsonObject config)
{
    // A missing key or a value that is not a whole number reads as 4.
    return quint8(config.value(QStringLiteral("keysens")).toInt(4));
}

void ConfigHandler::SetKeypadSensitivity(QJsonObject &config, quint8 sensitivity)
{
    config[QStringLiteral("keysens")] = int(sensitivity);
}

void ConfigHandler::DebugPrintConfig(QJsonObject config)
{
    // Compact output keeps the document on one line, and noquote stops qInfo from adding quotes
    // and escaping those inside.
    qInfo().noquote() << QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}
