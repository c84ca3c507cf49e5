/*
 * Turns a page's field definitions into cell lists and back. Reading starts in GetCellsFromPage,
 * which builds the day cells; ApplyNightmodeDefs then overlays the "nightmode" object of each
 * field and of the page. SetFields goes the other way: it writes the day cells in full and has
 * nightDifferences reduce the night cells to the keys that differ. The two directions must stay in
 * step, because a key that is written but not overlaid, or the reverse, would change a page on its
 * way through an edit.
 */
#include "ConfigHandler.h"

#include "ConfigDocument.h"

using namespace ConfigDocument;

// The cell lists the screens are given, with the night differences laid over them, and a page's
// field definitions written back from a day and a night list.

namespace {

// "pos" is "x y spanX spanY", split at every single space with empty parts kept.
QStringList positionParts(const QJsonObject &holder)
{
    // A missing position gives one empty part and not an empty list, so callers check for the
    // number of parts they need.
    return holder.value(QStringLiteral("pos")).toString().split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

// Needs at least four parts; the caller checks that. A part that is no number reads as 0, so "0  6
// 12 12" with a doubled space gives x 0, y 0, spanX 6 and spanY 12.
void setPosition(Backend::Cell &cell, const QStringList &parts)
{
    cell.x = parts.at(0).toInt();
    cell.y = parts.at(1).toInt();
    cell.spanX = parts.at(2).toInt();
    cell.spanY = parts.at(3).toInt();
}

QString positionText(const Backend::Cell &cell)
{
    // Must keep the order that setPosition reads.
    return QStringLiteral("%1 %2 %3 %4").arg(cell.x).arg(cell.y).arg(cell.spanX).arg(cell.spanY);
}

// The holder's channels, 0 for an entry that is not a whole number; a missing key gives channel 0.
QList<QVariant> channelList(const QJsonObject &holder)
{
    QList<QVariant> channels;
    // The list keeps its length: [5, 2.5, "7"] gives 5, 0, 0, so later channels do not move up.
    for (const QJsonValue &channel : ConfigHandler::GetChannelNumber(holder))
        channels.append(channel.toInt(0));
    return channels;
}

QJsonArray channelsToJson(const QList<QVariant> &channels)
{
    QJsonArray array;
    for (const QVariant &channel : channels)
        array.append(channel.toInt());
    return array;
}

// Order counts: 1, 2 and 2, 1 are different lists.
bool sameChannels(const QList<QVariant> &a, const QList<QVariant> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).toInt() != b.at(i).toInt())
            return false;
    }
    return true;
}

// Each of the four colours from the night differences, keeping the day colour where the night
// text is missing or unusable.
void takeNightColours(Backend::Cell &cell, const QJsonObject &holder, const QJsonObject &config)
{
    // The cell's current colour serves as the fallback, so this must run on a cell that already
    // holds its day colours.
    for (const auto &role : colourRoles<Backend::Cell>())
        cell.*role.member = resolveColour(holder, role.key, config, cell.*role.member);
}

// The four colours of a cell or rule as hex texts under their keys.
template <typename Holder>
void writeColours(QJsonObject &object, const Holder &holder)
{
    // name() gives "#rrggbb", so alpha is not stored. The cell or rule holds resolved colours, so
    // plain hex is written even where a preset was read.
    for (const auto &role : colourRoles<Holder>())
        object[role.key] = (holder.*role.member).name();
}

template <typename Holder>
bool sameColours(const Holder &a, const Holder &b)
{
    for (const auto &role : colourRoles<Holder>()) {
        if (a.*role.member != b.*role.member)
            return false;
    }
    return true;
}

// Compares rule by rule in list order, so the same rules in another order count as a change.
bool sameRules(const QList<Backend::Rule> &a, const QList<Backend::Rule> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const Backend::Rule &l = a.at(i);
        const Backend::Rule &r = b.at(i);
        if (l.channel != r.channel || l.condition != r.condition || l.value != r.value || !sameColours(l, r))
            return false;
    }
    return true;
}

// Writes the whole list, since night rules replace the day rules and are not merged with them.
QJsonArray rulesToJson(const QList<Backend::Rule> &rules)
{
    QJsonArray array;
    for (const Backend::Rule &rule : rules) {
        QJsonObject object{
            { kChannelNumber, rule.channel },
            { QStringLiteral("condition"), conditionToString.value(rule.condition) },
            { QStringLiteral("value"), rule.value },
        };
        writeColours(object, rule);
        array.append(object);
    }
    return array;
}

QString analogueCode(Backend::AnalogueOverride value)
{
    // Indexed by the value of the enum, so the order must follow Backend::AnalogueOverride from
    // NONE at 0 to RPM at 10. The codes must match those in GetAnalogueType.
    static const char *const codes[] = { "", "spd", "dpt", "hdg", "awa", "twa", "clk", "rud", "dir", "prp", "rpm" };
    if (value < Backend::NONE || value > Backend::RPM)
        return {};
    return QLatin1String(codes[value]);
}

// The keys of the night cell that differ from the day cell.
QJsonObject nightDifferences(const Backend::Cell &day, const Backend::Cell &night)
{
    // Stays empty when nothing differs, which lets SetFields leave out the night key. The limits
    // and the border colour are not compared, so a night cell takes them from the day.
    QJsonObject differences;
    if (!sameChannels(day.channel, night.channel))
        differences[kChannelNumber] = channelsToJson(night.channel);
    for (const auto &role : colourRoles<Backend::Cell>()) {
        if (night.*role.member != day.*role.member)
            differences[role.key] = (night.*role.member).name();
    }
    if (night.type != day.type)
        differences[QStringLiteral("type")] = cellTypeToString.value(night.type);
    if (night.x != day.x || night.y != day.y || night.spanX != day.spanX || night.spanY != day.spanY)
        differences[QStringLiteral("pos")] = positionText(night);
    // The period matters only if the night cell is a graph; ApplyNightmodeDefs makes the same test
    // when reading.
    if (night.type == Backend::GRAPH && night.graphPeriod != day.graphPeriod)
        differences[QStringLiteral("graphtype")] = graphPeriodToString.value(night.graphPeriod);
    // An empty code reads back as no dial face, so a night NONE over a day dial survives.
    if (night.analogueOverride != day.analogueOverride)
        differences[QStringLiteral("analoguetype")] = analogueCode(night.analogueOverride);
    if (!sameRules(day.rules, night.rules))
        differences[kRules] = rulesToJson(night.rules);
    return differences;
}

} // namespace

// Builds one cell per field up to the declared count or the end of the array, whichever comes
// first. Fields without a usable position are skipped.
QList<Backend::Cell> ConfigHandler::GetCellsFromPage(QJsonObject pageDef, QJsonObject config)
{
    QList<Backend::Cell> cells;
    const int count = GetFieldCount(pageDef);
    const QColor border = GetBorderColour(pageDef, config, Qt::white);
    const QJsonValue fieldsValue = pageDef.value(kFieldDefinitions);
    const qsizetype available = fieldsValue.isArray() ? fieldsValue.toArray().size() : 0;
    for (int i = 0; i < count; ++i) {
        // Fetched before the bounds test below, so that the first missing index logs its warning.
        const QJsonObject field = GetFieldDefinition(pageDef, i);
        // Every later index is missing too: one warning, not one per index of a huge count.
        if (i >= available)
            break;
        const QStringList pos = positionParts(field);
        // A field that is no object has no position either and is dropped here.
        if (pos.size() < 4)
            continue;

        Backend::Cell cell;
        // The place in the document, kept because skipped fields leave gaps: if field 1 of three
        // has no position, the cells carry 0 and 2.
        cell.index = i;
        cell.channel = channelList(field);
        cell.type = GetCellType(field);
        if (cell.type == Backend::GRAPH)
            cell.graphPeriod = GetGraphPeriod(field);
        cell.analogueOverride = GetAnalogueType(field);
        cell.max = GetCellMax(field);
        cell.min = GetCellMin(field);
        // Here a missing colour gets the fixed fallback of its role, unlike the night overlay,
        // which keeps the day colour.
        for (const auto &role : colourRoles<Backend::Cell>())
            cell.*role.member = resolveColour(field, role.key, config, role.fallback);
        cell.colourBorder = border;
        setPosition(cell, pos);
        cell.rules = GetRules(field, config);
        cells.append(cell);
    }
    return cells;
}

// An unreachable page leaves `pageDef` empty; its field count then reads as 0 and the list comes
// back empty.
QList<Backend::Cell> ConfigHandler::GetCellDefinitions(QJsonObject config, int page)
{
    if (page == -1)
        return GetMOBCellDefinitions(config, false);

    QJsonObject pageDef;
    const QJsonValue pagesValue = config.value(kPageDefinitions);
    if (page >= 0 && page < GetPageCount(config) && pagesValue.isArray()) {
        const QJsonArray pages = pagesValue.toArray();
        if (page < pages.size() && pages.at(page).isObject())
            pageDef = pages.at(page).toObject();
    }
    return GetCellsFromPage(pageDef, config);
}

QList<Backend::Cell> ConfigHandler::GetMOBCellDefinitions(QJsonObject config, bool night)
{
    // Read straight from its own key, so the page count plays no part. A missing MOB page gives an
    // empty object and no cells.
    const QJsonObject mob = config.value(kMobPage).toObject();
    QList<Backend::Cell> cells = GetCellsFromPage(mob, config);
    if (night && mob.value(kFieldDefinitions).isArray())
        ApplyNightmodeDefs(config, cells, mob, mob.value(kFieldDefinitions).toArray());
    return cells;
}

QList<Backend::Cell> ConfigHandler::GetNightModeCellDefinitions(QJsonObject config, int page)
{
    if (page == -1)
        return GetMOBCellDefinitions(config, true);

    QList<Backend::Cell> cells = GetCellDefinitions(config, page);
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    // When the page cannot be reached the list is already empty and there is nothing to overlay.
    if (GetPageDef(config, page, pages, pageDef, fields))
        ApplyNightmodeDefs(config, cells, pageDef, fields);
    return cells;
}

void ConfigHandler::ApplyNightmodeDefs(QJsonObject config, QList<Backend::Cell> &cells, QJsonObject pageDef,
                                       QJsonArray fields)
{
    // Runs over the fields of the document, not over the cells. A field past the declared count or
    // without a usable position has no cell with its index, and its night entry has no effect.
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QJsonValue nightValue = fields.at(i).toObject().value(kNightMode);
        if (!nightValue.isObject())
            continue;
        const QJsonObject night = nightValue.toObject();
        for (Backend::Cell &cell : cells) {
            if (cell.index != i)
                continue;
            takeNightColours(cell, night, config);
            // The type comes before the period and the dial face, whose tests below look at the
            // night type. Without the isString test a missing key would read as TEXT and turn a
            // day graph into text.
            if (night.value(QStringLiteral("type")).isString())
                cell.type = GetCellType(night);
            if (night.value(QStringLiteral("graphtype")).isString() && cell.type == Backend::GRAPH)
                cell.graphPeriod = GetGraphPeriod(night);
            if (night.value(QStringLiteral("analoguetype")).isString() && cell.type == Backend::ANALOGUE)
                cell.analogueOverride = GetAnalogueType(night);
            if (night.value(QStringLiteral("pos")).isString()) {
                const QStringList pos = positionParts(night);
                // Exactly four parts are needed here, while the day position may have more. Any
                // other text keeps the day position.
                if (pos.size() == 4)
                    setPosition(cell, pos);
            }
            // Present at all, it replaces the day channels; an empty list leaves none.
            if (night.contains(kChannelNumber))
                cell.channel = channelList(night);
            // The night list replaces the day rules as a whole; without an array the day rules
            // stay.
            if (night.value(kRules).isArray())
                cell.rules = GetRules(night, config);
        }
    }

    // The border belongs to the page, so its night colour is applied to the cells in a pass of its
    // own.
    const QJsonObject pageNight = pageDef.value(kNightMode).toObject();
    if (pageNight.value(kBorderColour).isString()) {
        for (Backend::Cell &cell : cells)
            cell.colourBorder = GetBorderColour(pageNight, config, cell.colourBorder);
    }
}

void ConfigHandler::SetFields(QJsonObject &config, int page, const QList<Backend::Cell> &day,
                              const QList<Backend::Cell> &night)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray oldFields;
    // The page must exist and have a field array already. `oldFields` is filled but not used: the
    // fields are built anew, so a key not written below does not survive.
    if (!GetPageDef(config, page, pages, pageDef, oldFields))
        return;

    QJsonArray fields;
    for (qsizetype k = 0; k < day.size(); ++k) {
        const Backend::Cell &cell = day.at(k);
        QJsonObject field{
            { kChannelNumber, channelsToJson(cell.channel) },
            { QStringLiteral("type"), cellTypeToString.value(cell.type) },
            { QStringLiteral("pos"), positionText(cell) },
            { kRules, rulesToJson(cell.rules) },
        };
        writeColours(field, cell);
        // The period is stored only for graphs and the limits only for bars.
        if (cell.type == Backend::GRAPH) {
            field[QStringLiteral("graphtype")] = graphPeriodToString.value(cell.graphPeriod);
        } else if (cell.type == Backend::BAR) {
            field[QStringLiteral("max")] = cell.max;
            field[QStringLiteral("min")] = cell.min;
        }
        // Nothing sets the dial face, but a page rewrite must not lose one read from the document.
        if (cell.analogueOverride != Backend::NONE)
            field[QStringLiteral("analoguetype")] = analogueCode(cell.analogueOverride);

        // Pairs by place in the lists, not by Cell::index. A shorter or empty night list is
        // allowed, and surplus night cells are ignored.
        if (k < night.size()) {
            const QJsonObject differences = nightDifferences(cell, night.at(k));
            if (!differences.isEmpty())
                field[kNightMode] = differences;
        }
        fields.append(field);
    }

    // The count must equal the array's size, or the reader would cut cells off. Other keys of the
    // page, its night border among them, stay because `pageDef` is a copy of the stored page.
    pageDef[kNumberOfFields] = int(day.size());
    pageDef[kFieldDefinitions] = fields;
    storePage(config, page, pages, pageDef);
}
