/*
 * Turns the colour texts kept in a configuration JSON object into colours, and writes colours or
 * preset names back into it. Reads for painting go through resolveColour, which follows a preset
 * name one step and falls back when nothing usable is stored. GetColour instead lays night and
 * rule values over a cell copy and returns the raw text. Both setters share writeColour, which
 * edits the day cell, a night copy of its differences, or one rule inside either.
 */
#include "ConfigHandler.h"

#include "ConfigDocument.h"

#include <functional>

using namespace ConfigDocument;

// The colour presets, the colours of cells, rules, borders and the screensaver as read and as
// written by the colour menus, and the night-mode differences those writes leave.

QString ConfigDocument::cellColourKey(int role)
{
    // The role is also the index into the cell role table, so table order must match the enum. The
    // empty key for other roles is what sends writeColour on to its border and screensaver
    // branches.
    if (role < HEADING || role > MISC)
        return {};
    return colourRoles<Backend::Cell>().at(role).key;
}

const char *ConfigDocument::presetKey(colourPreset preset)
{
    switch (preset) {
    case PRESET1:
        return "preset1";
    case PRESET2:
        return "preset2";
    case PRESET3:
        return "preset3";
    }
    // A value that is no preset gives null, which callers test before building a key from it.
    return nullptr;
}

QColor ConfigDocument::resolveColour(const QJsonObject &holder, const QString &key, const QJsonObject &config,
                                     const QColor &fallback)
{
    // A missing key or a value that is not a string becomes empty text here, and so ends in the
    // fallback.
    QString text = holder.value(key).toString();
    // One lookup only: "preset2" becomes the text stored under colours.preset2. If that text is
    // itself "preset3", it is not looked up again, fails to parse as a colour and gives the
    // fallback.
    if (text.startsWith(QLatin1String("preset")))
        text = config.value(kColours).toObject().value(text).toString();
    if (text.isEmpty())
        return fallback;
    const QColor colour = QColor::fromString(text);
    return colour.isValid() ? colour : fallback;
}

namespace {

// A shallow merge: a key in the source replaces the target's whole value, so a night rules array
// takes the place of the day array instead of being mixed with it.
void overlay(QJsonObject &target, const QJsonObject &source)
{
    for (auto it = source.constBegin(); it != source.constEnd(); ++it)
        target[it.key()] = it.value();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Presets

QColor ConfigHandler::GetColourPreset(QJsonObject config, colourPreset preset, QColor fallback)
{
    const char *key = presetKey(preset);
    if (!key)
        return fallback;
    // A preset that names another preset is not followed.
    const QString text = config.value(kColours).toObject().value(QLatin1String(key)).toString();
    if (text.isEmpty())
        return fallback;
    const QColor colour = QColor::fromString(text);
    return colour.isValid() ? colour : fallback;
}

// The colour is stored as "#rrggbb", which drops any alpha. The colours object is a copy, so it
// must be put back into config; it is created when config has none.
void ConfigHandler::SetColourPreset(QJsonObject &config, colourPreset preset, QColor colour)
{
    const char *key = presetKey(preset);
    if (!key)
        return;
    QJsonObject colours = config.value(kColours).toObject();
    colours[QLatin1String(key)] = colour.name();
    config[kColours] = colours;
}

// ---------------------------------------------------------------------------------------------
// Colour resolution

QColor ConfigHandler::GetHeadingColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, cellColourKey(HEADING), config, fallback);
}

QColor ConfigHandler::GetFontColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, cellColourKey(FONT), config, fallback);
}

QColor ConfigHandler::GetBackgroundColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, cellColourKey(BACKGROUND), config, fallback);
}

QColor ConfigHandler::GetMiscColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, cellColourKey(MISC), config, fallback);
}

QColor ConfigHandler::GetBorderColour(QJsonObject pageDef, QJsonObject config, QColor fallback)
{
    return resolveColour(pageDef, kBorderColour, config, fallback);
}

QColor ConfigHandler::GetSplashBackgroundColour(QJsonObject config, QColor fallback)
{
    return resolveColour(GetSplashScreen(config), kSplashBackground, config, fallback);
}

// Returns the text as stored, so a colour set from a preset comes back as "preset1" and not as its
// colour. An absent colour gives an empty string. A negative cell is looked up as cell 0, also for
// the border and screensaver roles.
QString ConfigHandler::GetColour(QJsonObject config, int page, int cell, cellColour role, bool night, int rule)
{
    std::optional<CellSlot> slot = findCell(config, page, cell < 0 ? 0 : cell);
    if (!slot)
        return {};
    QJsonObject &cellDef = slot->cellDef;
    QJsonObject &pageDef = slot->pageDef;

    if (night) {
        overlay(cellDef, cellDef.value(kNightMode).toObject());
        overlay(pageDef, pageDef.value(kNightMode).toObject());
    }
    // This must follow the night overlay: the rule number then counts in the night list where the
    // cell has one. A number outside the list leaves the cell's own colours in place.
    if (rule >= 0) {
        const QJsonArray rules = cellDef.value(kRules).toArray();
        if (rule < rules.size() && rules.at(rule).isObject())
            overlay(cellDef, rules.at(rule).toObject());
    }

    switch (role) {
    case HEADING:
    case FONT:
    case BACKGROUND:
    case MISC:
        return cellDef.value(cellColourKey(role)).toString();
    // Read from config directly, so neither night nor rule changes it.
    case SPLASH_BACKGROUND:
        return GetSplashScreen(config).value(kSplashBackground).toString();
    default:
        return pageDef.value(kBorderColour).toString();
    }
}

// ---------------------------------------------------------------------------------------------
// Colour and night-mode editing

namespace {

// Shared by SetColour and SetColourToPreset; they differ only in the text and in how a night
// border is stored, which nightBorder does to the page object.
void writeColour(QJsonObject &config, int page, int cell, int role, const QString &text, bool night, int rule,
                 const std::function<void(QJsonObject &pageDef)> &nightBorder)
{
    editCell(config, page, cell < 0 ? 0 : cell, [&](CellSlot &slot) {
        QJsonObject &cellDef = slot.cellDef;
        QJsonObject nightDef;
        if (night) {
            nightDef = cellDef.value(kNightMode).toObject();
            // The first night edit of a rule starts from the day rules.
            if (rule >= 0 && !nightDef.contains(kRules) && cellDef.value(kRules).isArray())
                nightDef[kRules] = cellDef.value(kRules);
        }
        // Later steps write through this reference, so day and night edits share one path. The
        // night copy reaches the cell only in the last step.
        QJsonObject &holder = night ? nightDef : cellDef;

        QJsonArray rules;
        QJsonObject ruleDef;
        bool inRule = false;
        if (rule >= 0 && holder.value(kRules).isArray()) {
            rules = holder.value(kRules).toArray();
            if (rule < rules.size() && rules.at(rule).isObject()) {
                ruleDef = rules.at(rule).toObject();
                inRule = true;
            }
        }
        // A rule number that names no rule writes the holder's own colour.
        QJsonObject &target = inRule ? ruleDef : holder;

        // An empty key means the role is not a cell colour; the border and the screensaver
        // background live outside the cell.
        const QString key = cellColourKey(role);
        if (!key.isEmpty()) {
            target[key] = text;
        } else if (role == BORDER) {
            if (night)
                nightBorder(slot.pageDef);
            else
                slot.pageDef[kBorderColour] = text;
        } else if (role == SPLASH_BACKGROUND) {
            // Replaces the whole object, which switches power save off.
            config[kSplashScreen] = QJsonObject{ { kSplashBackground, text } };
        }

        // The rule and its list are copies, so both go back into the holder. This has to happen
        // before the night comparison below, which reads the list from nightDef.
        if (inRule) {
            rules.replace(rule, ruleDef);
            holder[kRules] = rules;
        }

        if (night) {
            // Keep only what differs from the day cell.
            QJsonObject differences;
            // With a day font of "#ffffff", a night font of "#ffffff" is dropped, while "#ff0000"
            // is kept. A night list equal to the day list is dropped the same way, which undoes
            // the copy made above if the edit changed nothing.
            for (auto it = nightDef.constBegin(); it != nightDef.constEnd(); ++it) {
                bool keep;
                if (it.key() == kRules) {
                    const QJsonValue dayRules = cellDef.value(kRules);
                    keep = !(dayRules.isArray() && ConfigHandler::jsonEqual(dayRules, it.value()));
                } else {
                    keep = !cellDef.contains(it.key())
                           || !ConfigHandler::jsonEqual(cellDef.value(it.key()), it.value());
                }
                if (keep)
                    differences[it.key()] = it.value();
            }
            // Stored even when no difference is left, so the cell then holds an empty night
            // object.
            cellDef[kNightMode] = differences;
        }
        return true;
    });
}

} // namespace

void ConfigHandler::SetColour(QJsonObject &config, int page, int cell, cellColour role, QColor colour, bool night,
                              int rule)
{
    const QString text = colour.name();
    writeColour(config, page, cell, role, text, night, rule, [&](QJsonObject &pageDef) {
        // A night border equal to the day border needs no entry. A day border that names a preset
        // does not parse as a colour here, so it counts as different and the night colour is
        // stored.
        const QColor dayBorder = QColor::fromString(pageDef.value(kBorderColour).toString());
        if (dayBorder == colour)
            pageDef.remove(kNightMode);
        else
            pageDef[kNightMode] = QJsonObject{ { kBorderColour, text } };
    });
}

void ConfigHandler::SetColourToPreset(QJsonObject &config, int page, int cell, cellColour role, colourPreset preset,
                                      bool night, int rule)
{
    const char *key = presetKey(preset);
    if (!key)
        return;
    // The name is stored, not the colour, so a later SetColourPreset also changes what this entry
    // resolves to.
    const QString text = QLatin1String(key);
    writeColour(config, page, cell, role, text, night, rule, [&](QJsonObject &pageDef) {
        // Stored without comparing it to the day border, even if both name the same preset.
        pageDef[kNightMode] = QJsonObject{ { kBorderColour, text } };
    });
}

// Drops the cell's night colours together with its night rules, so reads return to the day values.
// The page's night border stays.
void ConfigHandler::ClearNightModeCellDefinitions(QJsonObject &config, int page, int cell)
{
    editCell(config, page, cell, [](CellSlot &slot) {
        slot.cellDef.remove(kNightMode);
        return true;
    });
}
