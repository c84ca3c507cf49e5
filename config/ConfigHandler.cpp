#include "ConfigHandler.h"

#include <QDebug>
#include <QJsonDocument>

#include <cmath>
#include <functional>
#include <limits>

namespace {

const QString kFieldDefinitions = QStringLiteral("fielddefinitions");
const QString kPageDefinitions = QStringLiteral("pagedefinitions");
const QString kMobPage = QStringLiteral("mobpage");
const QString kNumberOfPages = QStringLiteral("numberofpages");
const QString kNumberOfFields = QStringLiteral("numberoffields");
const QString kChannelNumber = QStringLiteral("channelnumber");
const QString kLighting = QStringLiteral("lighting");
const QString kSplashScreen = QStringLiteral("splashscreen");
const QString kContextSwitching = QStringLiteral("contextswitching");
const QString kColours = QStringLiteral("colours");

// Stores a changed page object back where GetPageDef found it.
void storePage(QJsonObject &config, int page, QJsonArray &pages, const QJsonObject &pageDef)
{
    if (page == -1) {
        config[kMobPage] = pageDef;
    } else {
        pages.replace(page, pageDef);
        config[kPageDefinitions] = pages;
    }
}

// Stores a changed cell object back through its field array and page.
void storeCell(QJsonObject &config, int page, int cell, QJsonArray &pages, QJsonObject &pageDef,
               QJsonArray &fields, const QJsonObject &cellDef)
{
    fields.replace(cell, cellDef);
    pageDef[kFieldDefinitions] = fields;
    storePage(config, page, pages, pageDef);
}

// Sets one key of a cell and stores the cell back; does nothing for an unreachable cell.
void setCellValue(QJsonObject &config, int page, int cell, const QString &key, const QJsonValue &value)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!ConfigHandler::GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return;
    cellDef[key] = value;
    storeCell(config, page, cell, pages, pageDef, fields, cellDef);
}

bool isValidLightingLevel(int level)
{
    return level == 0 || level == 1 || level == 2 || level == 4;
}

bool rowMatchesLevel(const QJsonValue &row, int level)
{
    if (!row.isObject())
        return false;
    const QJsonValue rowLevel = row.toObject().value(QStringLiteral("level"));
    return rowLevel.isDouble() && rowLevel.toInt(0) == level;
}

// Writes one key into every lighting row of a valid level; rows are never created.
void setLightingValue(QJsonObject &config, int level, const QString &key, const QJsonValue &value)
{
    if (!isValidLightingLevel(level))
        return;
    const QJsonValue lightingValue = config.value(kLighting);
    if (!lightingValue.isArray())
        return;
    QJsonArray lighting = lightingValue.toArray();
    for (qsizetype i = 0; i < lighting.size(); ++i) {
        if (!rowMatchesLevel(lighting.at(i), level))
            continue;
        QJsonObject row = lighting.at(i).toObject();
        row[key] = value;
        lighting.replace(i, row);
        config[kLighting] = lighting;
    }
}

// Reads an integer key of the matching lighting rows; the last row that gives one wins.
bool readLightingInt(const QJsonObject &config, int level, const QString &key, int &result)
{
    bool found = false;
    const QJsonArray lighting = config.value(kLighting).toArray();
    for (const QJsonValue &row : lighting) {
        if (!rowMatchesLevel(row, level))
            continue;
        const QJsonValue value = row.toObject().value(key);
        if (value.isDouble()) {
            result = value.toInt(0);
            found = true;
        }
    }
    return found;
}

QJsonObject contextSwitching(const QJsonObject &config)
{
    return config.value(kContextSwitching).toObject();
}

void setContextSwitchingValue(QJsonObject &config, const QString &key, const QJsonValue &value)
{
    QJsonObject switching = contextSwitching(config);
    switching[key] = value;
    config[kContextSwitching] = switching;
}

const char *presetKey(colourPreset preset)
{
    switch (preset) {
    case PRESET1:
        return "preset1";
    case PRESET2:
        return "preset2";
    case PRESET3:
        return "preset3";
    }
    return nullptr;
}

} // namespace

ConfigHandler::ConfigHandler() = default;
ConfigHandler::~ConfigHandler() = default;

// ---------------------------------------------------------------------------------------------
// Addressing

bool ConfigHandler::GetPageDef(QJsonObject &config, int page, QJsonArray &pages, QJsonObject &pageDef,
                               QJsonArray &fields)
{
    if (page >= config.value(kNumberOfPages).toInt(1))
        return false;

    QJsonValue pageValue;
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
    if (!pageValue.isObject())
        return false;
    pageDef = pageValue.toObject();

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
    if (cell < 0 || cell >= fields.size() || !fields.at(cell).isObject())
        return false;
    cellDef = fields.at(cell).toObject();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pages

int ConfigHandler::GetPageCount(QJsonObject config)
{
    return config.value(kNumberOfPages).toInt(1);
}

void ConfigHandler::SetActivePage(int page, QJsonObject &config)
{
    config[QStringLiteral("activepage")] = page;
}

int ConfigHandler::GetPageNumber(QJsonObject pageDef)
{
    return pageDef.value(QStringLiteral("pagenumber")).toInt(0);
}

int ConfigHandler::AddPage(QJsonObject &config, bool dark)
{
    const QJsonValue pagesValue = config.value(kPageDefinitions);
    if (!pagesValue.isArray())
        return -1;
    QJsonArray pages = pagesValue.toArray();

    const QString background = dark ? QStringLiteral("#000000") : QStringLiteral("#ffffff");
    const QString foreground = dark ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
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
    config[kNumberOfPages] = int(pages.size());
    return int(pages.size()) - 1;
}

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

void ConfigHandler::SetChannel(QJsonObject &config, int page, int cell, int channel)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return;

    const QJsonArray channels{ channel };
    cellDef[kChannelNumber] = channels;

    // A rule keeps testing the cell's channel when the channel changes.
    const auto retarget = [&channels](QJsonObject &holder) {
        const QJsonValue rulesValue = holder.value(QStringLiteral("rules"));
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
        holder[QStringLiteral("rules")] = rules;
    };
    retarget(cellDef);

    const QJsonValue nightValue = cellDef.value(QStringLiteral("nightmode"));
    if (nightValue.isObject()) {
        QJsonObject night = nightValue.toObject();
        retarget(night);
        cellDef[QStringLiteral("nightmode")] = night;
    }
    storeCell(config, page, cell, pages, pageDef, fields, cellDef);
}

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
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return Backend::TEXT;
    return GetCellType(cellDef);
}

void ConfigHandler::SetCellType(QJsonObject &config, int page, int cell, Backend::CellType type)
{
    setCellValue(config, page, cell, QStringLiteral("type"), cellTypeToString.value(type));
}

Backend::AnalogueOverride ConfigHandler::GetAnalogueType(QJsonObject cellDef)
{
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
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return Backend::NONE;
    return GetAnalogueType(cellDef);
}

GraphPeriod ConfigHandler::GetGraphPeriod(QJsonObject cellDef)
{
    const QString text = cellDef.value(QStringLiteral("graphtype")).toString();
    for (auto it = graphPeriodToString.cbegin(); it != graphPeriodToString.cend(); ++it) {
        if (it.value() == text)
            return it.key();
    }
    return GraphPeriod::FIVE_MIN;
}

GraphPeriod ConfigHandler::GetGraphPeriod(QJsonObject config, int page, int cell)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return GraphPeriod::FIVE_MIN;
    return GetGraphPeriod(cellDef);
}

void ConfigHandler::SetGraphPeriod(QJsonObject &config, int page, int cell, GraphPeriod period)
{
    setCellValue(config, page, cell, QStringLiteral("graphtype"), graphPeriodToString.value(period));
}

double ConfigHandler::GetCellMax(QJsonObject cellDef)
{
    return cellDef.value(QStringLiteral("max")).toDouble(std::numeric_limits<double>::quiet_NaN());
}

double ConfigHandler::GetCellMax(QJsonObject config, int page, int cell)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return std::numeric_limits<double>::quiet_NaN();
    return GetCellMax(cellDef);
}

double ConfigHandler::GetCellMin(QJsonObject cellDef)
{
    return cellDef.value(QStringLiteral("min")).toDouble(std::numeric_limits<double>::quiet_NaN());
}

double ConfigHandler::GetCellMin(QJsonObject config, int page, int cell)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return std::numeric_limits<double>::quiet_NaN();
    return GetCellMin(cellDef);
}

void ConfigHandler::SetCellMax(QJsonObject &config, int page, int cell, double max)
{
    setCellValue(config, page, cell, QStringLiteral("max"), max);
}

void ConfigHandler::SetCellMin(QJsonObject &config, int page, int cell, double min)
{
    setCellValue(config, page, cell, QStringLiteral("min"), min);
}

QString ConfigHandler::GetCellPosition(QJsonObject cellDef)
{
    return cellDef.value(QStringLiteral("pos")).toString();
}

// ---------------------------------------------------------------------------------------------
// Switches

bool ConfigHandler::GetShowMOB(QJsonObject config)
{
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
    return quint8(config.value(QStringLiteral("keysens")).toInt(4));
}

void ConfigHandler::SetKeypadSensitivity(QJsonObject &config, quint8 sensitivity)
{
    config[QStringLiteral("keysens")] = int(sensitivity);
}

void ConfigHandler::DebugPrintConfig(QJsonObject config)
{
    qInfo().noquote() << QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

// ---------------------------------------------------------------------------------------------
// Lighting

bool ConfigHandler::NetworkLightingEnabled(QJsonObject config)
{
    return config.value(QStringLiteral("networklighting")).toBool(true);
}

void ConfigHandler::SetNetworkLightingEnabled(QJsonObject &config, bool enabled)
{
    config[QStringLiteral("networklighting")] = enabled;
}

int ConfigHandler::GetLightingPercent(QJsonObject config, int level)
{
    if (!isValidLightingLevel(level))
        return 0;
    int percent = 0;
    if (readLightingInt(config, level, QStringLiteral("percent"), percent))
        return percent;
    switch (level) {
    case 0:
        return 100;
    case 1:
        return 15;
    case 2:
        return 50;
    default:
        return 80;
    }
}

void ConfigHandler::SetLightingPercent(QJsonObject &config, int level, int percent)
{
    setLightingValue(config, level, QStringLiteral("percent"), percent);
}

quint8 ConfigHandler::GetButtonLightingLevel(QJsonObject config, int level)
{
    if (!isValidLightingLevel(level))
        return 0;
    int buttonLevel = 0;
    if (readLightingInt(config, level, QStringLiteral("buttonlevel"), buttonLevel))
        return quint8(buttonLevel);
    return level == 4 ? 2 : quint8(5 - level);
}

void ConfigHandler::SetButtonLightingLevel(QJsonObject &config, int level, quint8 buttonLevel)
{
    setLightingValue(config, level, QStringLiteral("buttonlevel"), int(buttonLevel));
}

ButtonLighting ConfigHandler::GetButtonLightingColour(QJsonObject config, int level)
{
    ButtonLighting colour = WHITE;
    if (!isValidLightingLevel(level))
        return colour;
    static const QString validLetters = QStringLiteral("BFGPRWY");
    const QJsonArray lighting = config.value(kLighting).toArray();
    for (const QJsonValue &row : lighting) {
        if (!rowMatchesLevel(row, level))
            continue;
        const QJsonValue value = row.toObject().value(QStringLiteral("buttoncolour"));
        if (!value.isString())
            continue;
        const QString text = value.toString().toUpper();
        if (text.isEmpty() || !validLetters.contains(text.at(0)))
            continue;
        colour = ButtonLighting(text.at(0).unicode());
    }
    return colour;
}

void ConfigHandler::SetButtonLightingColour(QJsonObject &config, int level, ButtonLighting colour)
{
    setLightingValue(config, level, QStringLiteral("buttoncolour"), QString(QChar(int(colour))));
}

// ---------------------------------------------------------------------------------------------
// Night mode

quint8 ConfigHandler::GetNightModeLevel(QJsonObject config)
{
    return quint8(config.value(Config::cNightModeLevel).toInt(0));
}

void ConfigHandler::SetNightModeLevel(QJsonObject &config, quint8 level)
{
    config[Config::cNightModeLevel] = int(level);
}

bool ConfigHandler::IsNightModeEnabled(QJsonObject config, quint8 lightingLevel)
{
    // Stored as 8 bits: 255 and -1 both mean never.
    const qint8 level = qint8(quint8(config.value(Config::cNightModeLevel).toInt(-1)));
    if (level < 0)
        return false;
    if (level == 0)
        return true;
    return lightingLevel != 0 && lightingLevel <= level;
}

// ---------------------------------------------------------------------------------------------
// Screensaver

QJsonObject ConfigHandler::GetSplashScreen(QJsonObject config)
{
    return config.value(kSplashScreen).toObject();
}

bool ConfigHandler::GetPowerSaveEnabled(QJsonObject config)
{
    return GetSplashScreen(config).value(QStringLiteral("powersavemode")).toBool(false);
}

void ConfigHandler::SetPowerSaveEnabled(QJsonObject &config, bool enabled)
{
    QJsonObject splash = GetSplashScreen(config);
    splash[QStringLiteral("powersavemode")] = enabled;
    config[kSplashScreen] = splash;
}

bool ConfigHandler::GetSplashEnabled(QJsonObject config)
{
    return GetSplashScreen(config).value(QStringLiteral("enabled")).toBool(false);
}

int ConfigHandler::GetSplashDelay(QJsonObject config)
{
    return GetSplashScreen(config).value(QStringLiteral("delay")).toInt(30000);
}

// ---------------------------------------------------------------------------------------------
// Orientation and presets

Qt::ScreenOrientation ConfigHandler::GetOrientation(QJsonObject config)
{
    if (config.value(QStringLiteral("orientation")).toString() == QLatin1String("landscape"))
        return Qt::LandscapeOrientation;
    return Qt::PortraitOrientation;
}

void ConfigHandler::SetOrientation(QJsonObject &config, Qt::ScreenOrientation orientation)
{
    config[QStringLiteral("orientation")] = orientation == Qt::LandscapeOrientation
                                                ? QStringLiteral("landscape")
                                                : QStringLiteral("portrait");
}

QColor ConfigHandler::GetColourPreset(QJsonObject config, colourPreset preset, QColor fallback)
{
    const char *key = presetKey(preset);
    if (!key)
        return fallback;
    const QString text = config.value(kColours).toObject().value(QLatin1String(key)).toString();
    if (text.isEmpty())
        return fallback;
    const QColor colour = QColor::fromString(text);
    return colour.isValid() ? colour : fallback;
}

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
// Automatic page switching

bool ConfigHandler::IsContextSwitchingEnabled(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("enable")).toBool(false);
}

void ConfigHandler::SetContextSwitchingEnabled(QJsonObject &config, bool enabled)
{
    setContextSwitchingValue(config, QStringLiteral("enable"), enabled);
}

bool ConfigHandler::IsContextSwitchingPreStartEnabled(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("enprestart")).toBool(false);
}

void ConfigHandler::SetContextSwitchingPreStartEnabled(QJsonObject &config, bool enabled)
{
    setContextSwitchingValue(config, QStringLiteral("enprestart"), enabled);
}

int ConfigHandler::GetContextSwitchingTimerChannel(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("timerch")).toInt(117);
}

int ConfigHandler::GetContextSwitchingTimeToDisplayTimer(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("timetodisplaytimer")).toInt(5);
}

void ConfigHandler::SetContextSwitchingTimeToDisplayTimer(QJsonObject &config, int minutes)
{
    setContextSwitchingValue(config, QStringLiteral("timetodisplaytimer"), minutes);
}

int ConfigHandler::GetSwitchingVariableChannel(const QJsonObject &config)
{
    // The whole channel number: engine channels lie above 255.
    return contextSwitching(config).value(QStringLiteral("switchingvarch")).toInt(89);
}

void ConfigHandler::SetSwitchingVariableChannel(QJsonObject &config, int channel)
{
    setContextSwitchingValue(config, QStringLiteral("switchingvarch"), channel);
}

double ConfigHandler::GetContextSwitchingMinLimit(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("minlimit")).toDouble(60);
}

void ConfigHandler::SetContextSwitchingMinLimit(QJsonObject &config, double limit)
{
    setContextSwitchingValue(config, QStringLiteral("minlimit"), limit);
}

double ConfigHandler::GetContextSwitchingMaxLimit(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("maxlimit")).toDouble(135);
}

void ConfigHandler::SetContextSwitchingMaxLimit(QJsonObject &config, double limit)
{
    setContextSwitchingValue(config, QStringLiteral("maxlimit"), limit);
}

qint64 ConfigHandler::GetContextSwitchingTransition0To1(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("transition0to1")).toInt(1000);
}

void ConfigHandler::SetContextSwitchingTransition0To1(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition0to1"), ms);
}

qint64 ConfigHandler::GetContextSwitchingTransition1To0(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("transition1to0")).toInt(1000);
}

void ConfigHandler::SetContextSwitchingTransition1To0(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition1to0"), ms);
}

qint64 ConfigHandler::GetContextSwitchingTransition1To2(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("transition1to2")).toInt(1000);
}

void ConfigHandler::SetContextSwitchingTransition1To2(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition1to2"), ms);
}

qint64 ConfigHandler::GetContextSwitchingTransition2To1(const QJsonObject &config)
{
    return contextSwitching(config).value(QStringLiteral("transition2to1")).toInt(1000);
}

void ConfigHandler::SetContextSwitchingTransition2To1(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition2to1"), ms);
}

// ---------------------------------------------------------------------------------------------
// Validation and equality

bool ConfigHandler::IsValidConfig(QJsonObject &config)
{
    if (!config.contains(QStringLiteral("orientation")))
        config[QStringLiteral("orientation")] = QStringLiteral("landscape");

    static const QStringList required = { QStringLiteral("orientation"), kNumberOfPages,
                                          kPageDefinitions,             QStringLiteral("showalarm"),
                                          QStringLiteral("showmob"),    kMobPage };
    for (const QString &key : required) {
        if (!config.contains(key)) {
            qWarning() << "Config must contain property: " << key;
            return false;
        }
    }
    if (!config.value(kPageDefinitions).isArray()) {
        qWarning() << "Config expects array for property: pagedefinitions.";
        return false;
    }
    const QJsonArray pages = config.value(kPageDefinitions).toArray();
    const int pageCount = config.value(kNumberOfPages).toInt(0);
    if (pages.size() < pageCount) {
        qWarning() << "Config must have at least (" << pageCount << ") page definitions.";
        return false;
    }
    for (const QJsonValue &page : pages) {
        if (!page.isObject()) {
            qWarning() << "Each page definition must be a Json object.";
            return false;
        }
        QJsonObject pageDef = page.toObject();
        if (!IsValidPage(pageDef))
            return false;
    }
    return true;
}

bool ConfigHandler::IsValidPage(QJsonObject &pageDef)
{
    static const QStringList required = { QStringLiteral("pagenumber"), kNumberOfFields, kFieldDefinitions };
    for (const QString &key : required) {
        if (!pageDef.contains(key)) {
            qWarning() << "Each page definition must contain property: " << key;
            return false;
        }
    }
    if (!pageDef.value(kFieldDefinitions).isArray()) {
        qWarning() << "Config expects array for property: fielddefinitions.";
        return false;
    }
    const QJsonArray fields = pageDef.value(kFieldDefinitions).toArray();
    const int fieldCount = pageDef.value(kNumberOfFields).toInt(0);
    if (fields.size() < fieldCount) {
        qWarning() << "Page must have at least (" << fieldCount << ") field definitions.";
        return false;
    }
    for (const QJsonValue &field : fields) {
        if (!field.isObject()) {
            qWarning() << "Each field definition must be a Json object.";
            return false;
        }
        QJsonObject cellDef = field.toObject();
        if (!IsValidField(cellDef))
            return false;
    }
    return true;
}

bool ConfigHandler::IsValidField(QJsonObject &cellDef)
{
    static const QStringList required = { kChannelNumber, QStringLiteral("pos") };
    for (const QString &key : required) {
        if (!cellDef.contains(key)) {
            qWarning() << "Each field definition must contain property: " << key;
            return false;
        }
    }
    return true;
}

bool ConfigHandler::jsonEqual(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    if (a.isArray()) {
        const QJsonArray left = a.toArray();
        const QJsonArray right = b.toArray();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!jsonEqual(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    if (a.isObject()) {
        const QJsonObject left = a.toObject();
        const QJsonObject right = b.toObject();
        const QStringList leftKeys = left.keys();
        if (leftKeys != right.keys())
            return false;
        for (const QString &key : leftKeys) {
            if (!jsonEqual(left.value(key), right.value(key)))
                return false;
        }
        return true;
    }
    return a == b;
}

// ---------------------------------------------------------------------------------------------
// Colour resolution

namespace {

const QString kNightMode = QStringLiteral("nightmode");
const QString kRules = QStringLiteral("rules");

// The key a colour role is stored under in a cell or rule object; empty for the other roles.
QString cellColourKey(int role)
{
    switch (role) {
    case HEADING:
        return QStringLiteral("headingcolour");
    case FONT:
        return QStringLiteral("fontcolour");
    case BACKGROUND:
        return QStringLiteral("backgroundcolour");
    case MISC:
        return QStringLiteral("misccolour");
    default:
        return {};
    }
}

// One level of preset lookup, then Qt's colour parser.
QColor resolveColour(const QJsonObject &holder, const QString &key, const QJsonObject &config,
                     const QColor &fallback)
{
    QString text = holder.value(key).toString();
    if (text.startsWith(QLatin1String("preset")))
        text = config.value(kColours).toObject().value(text).toString();
    if (text.isEmpty())
        return fallback;
    const QColor colour = QColor::fromString(text);
    return colour.isValid() ? colour : fallback;
}

void overlay(QJsonObject &target, const QJsonObject &source)
{
    for (auto it = source.constBegin(); it != source.constEnd(); ++it)
        target[it.key()] = it.value();
}

} // namespace

QColor ConfigHandler::GetHeadingColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, QStringLiteral("headingcolour"), config, fallback);
}

QColor ConfigHandler::GetFontColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, QStringLiteral("fontcolour"), config, fallback);
}

QColor ConfigHandler::GetBackgroundColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, QStringLiteral("backgroundcolour"), config, fallback);
}

QColor ConfigHandler::GetMiscColour(QJsonObject holder, QJsonObject config, QColor fallback)
{
    return resolveColour(holder, QStringLiteral("misccolour"), config, fallback);
}

QColor ConfigHandler::GetBorderColour(QJsonObject pageDef, QJsonObject config, QColor fallback)
{
    return resolveColour(pageDef, QStringLiteral("bordercolour"), config, fallback);
}

QColor ConfigHandler::GetSplashBackgroundColour(QJsonObject config, QColor fallback)
{
    return resolveColour(GetSplashScreen(config), QStringLiteral("splashbackground"), config, fallback);
}

QString ConfigHandler::GetColour(QJsonObject config, int page, int cell, cellColour role, bool night, int rule)
{
    if (cell < 0)
        cell = 0;
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return {};

    if (night) {
        overlay(cellDef, cellDef.value(kNightMode).toObject());
        overlay(pageDef, pageDef.value(kNightMode).toObject());
    }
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
    case SPLASH_BACKGROUND:
        return GetSplashScreen(config).value(QStringLiteral("splashbackground")).toString();
    default:
        return pageDef.value(QStringLiteral("bordercolour")).toString();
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
    if (cell < 0)
        cell = 0;
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!ConfigHandler::GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return;

    QJsonObject nightDef;
    if (night) {
        nightDef = cellDef.value(kNightMode).toObject();
        // The first night edit of a rule starts from the day rules.
        if (rule >= 0 && !nightDef.contains(kRules) && cellDef.value(kRules).isArray())
            nightDef[kRules] = cellDef.value(kRules);
    }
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

    const QString key = cellColourKey(role);
    if (!key.isEmpty()) {
        target[key] = text;
    } else if (role == BORDER) {
        if (night)
            nightBorder(pageDef);
        else
            pageDef[QStringLiteral("bordercolour")] = text;
    } else if (role == SPLASH_BACKGROUND) {
        // Replaces the whole object, which switches power save off.
        config[kSplashScreen] = QJsonObject{ { QStringLiteral("splashbackground"), text } };
    }

    if (inRule) {
        rules.replace(rule, ruleDef);
        holder[kRules] = rules;
    }

    if (night) {
        // Keep only what differs from the day cell.
        QJsonObject differences;
        for (auto it = nightDef.constBegin(); it != nightDef.constEnd(); ++it) {
            bool keep;
            if (it.key() == kRules) {
                const QJsonValue dayRules = cellDef.value(kRules);
                keep = !(dayRules.isArray() && ConfigHandler::jsonEqual(dayRules, it.value()));
            } else {
                keep = !cellDef.contains(it.key()) || !ConfigHandler::jsonEqual(cellDef.value(it.key()), it.value());
            }
            if (keep)
                differences[it.key()] = it.value();
        }
        cellDef[kNightMode] = differences;
    }

    storeCell(config, page, cell, pages, pageDef, fields, cellDef);
}

} // namespace

void ConfigHandler::SetColour(QJsonObject &config, int page, int cell, cellColour role, QColor colour, bool night,
                              int rule)
{
    const QString text = colour.name();
    writeColour(config, page, cell, role, text, night, rule, [&](QJsonObject &pageDef) {
        const QColor dayBorder = QColor::fromString(pageDef.value(QStringLiteral("bordercolour")).toString());
        if (dayBorder == colour)
            pageDef.remove(kNightMode);
        else
            pageDef[kNightMode] = QJsonObject{ { QStringLiteral("bordercolour"), text } };
    });
}

void ConfigHandler::SetColourToPreset(QJsonObject &config, int page, int cell, cellColour role, colourPreset preset,
                                      bool night, int rule)
{
    const char *key = presetKey(preset);
    if (!key)
        return;
    const QString text = QLatin1String(key);
    writeColour(config, page, cell, role, text, night, rule, [&](QJsonObject &pageDef) {
        pageDef[kNightMode] = QJsonObject{ { QStringLiteral("bordercolour"), text } };
    });
}

void ConfigHandler::ClearNightModeCellDefinitions(QJsonObject &config, int page, int cell)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return;
    cellDef.remove(kNightMode);
    storeCell(config, page, cell, pages, pageDef, fields, cellDef);
}

// ---------------------------------------------------------------------------------------------
// Colour rules

QList<Backend::Rule> ConfigHandler::GetRules(QJsonObject holder, QJsonObject config)
{
    QList<Backend::Rule> result;
    const QJsonValue rulesValue = holder.value(kRules);
    if (!rulesValue.isArray())
        return result;

    const int holderChannel = GetChannelNumber(holder).at(0).toInt(0);
    // A colour key the rule lacks comes from the holder; a present but unusable one gives the fallback.
    const auto colour = [&](const QJsonObject &rule, const QString &key, const QColor &fallback) {
        return resolveColour(rule.contains(key) ? rule : holder, key, config, fallback);
    };

    for (const QJsonValue &value : rulesValue.toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject rule = value.toObject();
        Backend::Rule r;
        r.channel = rule.contains(kChannelNumber) ? GetChannelNumber(rule).at(0).toInt(0) : holderChannel;
        const QString condition = rule.value(QStringLiteral("condition")).toString();
        r.condition = condition == QLatin1String("lt")   ? Backend::LESS_THAN
                      : condition == QLatin1String("gt") ? Backend::GREATER_THAN
                                                         : Backend::EQUAL;
        r.value = rule.value(QStringLiteral("value")).toDouble(0);
        r.colourHeading = colour(rule, QStringLiteral("headingcolour"), Qt::white);
        r.colourData = colour(rule, QStringLiteral("fontcolour"), Qt::white);
        r.colourBackground = colour(rule, QStringLiteral("backgroundcolour"), Qt::black);
        r.colourMisc = colour(rule, QStringLiteral("misccolour"), Qt::white);
        result.append(r);
    }
    return result;
}

QList<Backend::Rule> ConfigHandler::GetRules(QJsonObject config, int page, int cell, bool night)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return {};
    if (night) {
        const QJsonValue nightValue = cellDef.value(kNightMode);
        if (nightValue.isObject() && nightValue.toObject().value(kRules).isArray())
            return GetRules(nightValue.toObject(), config);
    }
    return GetRules(cellDef, config);
}

namespace {

// Runs one edit on the cell's day rules, or on its night rules (a copy of the day rules until
// they differ). The edit returns false when it changes nothing, and then nothing is stored.
void editRules(QJsonObject &config, int page, int cell, bool night,
               const std::function<bool(const QJsonObject &cellDef, QJsonArray &rules)> &edit)
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
    if (!ConfigHandler::GetCellDef(config, page, cell, pages, pageDef, fields, cellDef))
        return;

    QJsonArray rules = cellDef.value(kRules).toArray();
    QJsonObject nightDef;
    if (night) {
        nightDef = cellDef.value(kNightMode).toObject();
        if (nightDef.value(kRules).isArray())
            rules = nightDef.value(kRules).toArray();
    }

    if (!edit(cellDef, rules))
        return;

    if (night) {
        if (ConfigHandler::jsonEqual(rules, cellDef.value(kRules)))
            nightDef.remove(kRules);
        else
            nightDef[kRules] = rules;
        cellDef[kNightMode] = nightDef;
    } else {
        cellDef[kRules] = rules;
    }
    storeCell(config, page, cell, pages, pageDef, fields, cellDef);
}

} // namespace

void ConfigHandler::AddRule(QJsonObject &config, int page, int cell, bool night)
{
    editRules(config, page, cell, night, [](const QJsonObject &cellDef, QJsonArray &rules) {
        // Night rules too start from the day cell's colours.
        rules.append(QJsonObject{
            { kChannelNumber, GetChannelNumber(cellDef).at(0).toInt(0) },
            { QStringLiteral("condition"), QStringLiteral("eq") },
            { QStringLiteral("value"), 0 },
            { QStringLiteral("headingcolour"), cellDef.value(QStringLiteral("headingcolour")).toString() },
            { QStringLiteral("fontcolour"), cellDef.value(QStringLiteral("fontcolour")).toString() },
            { QStringLiteral("backgroundcolour"), cellDef.value(QStringLiteral("backgroundcolour")).toString() },
            { QStringLiteral("misccolour"), cellDef.value(QStringLiteral("misccolour")).toString() },
        });
        return true;
    });
}

void ConfigHandler::RemoveRule(QJsonObject &config, int page, int cell, int rule, bool night)
{
    editRules(config, page, cell, night, [rule](const QJsonObject &, QJsonArray &rules) {
        if (rule < 0 || rule >= rules.size())
            return false;
        rules.removeAt(rule);
        return true;
    });
}

void ConfigHandler::SetRuleCondition(QJsonObject &config, int page, int cell, int rule,
                                     Backend::Condition condition, bool night)
{
    if (!conditionToString.contains(condition))
        return;
    editRules(config, page, cell, night, [rule, condition](const QJsonObject &, QJsonArray &rules) {
        if (rule < 0 || rule >= rules.size())
            return false;
        QJsonObject ruleDef = rules.at(rule).toObject();
        ruleDef[QStringLiteral("condition")] = conditionToString.value(condition);
        rules.replace(rule, ruleDef);
        return true;
    });
}

void ConfigHandler::SetRuleValue(QJsonObject &config, int page, int cell, int rule, double value, bool night)
{
    editRules(config, page, cell, night, [rule, value](const QJsonObject &, QJsonArray &rules) {
        if (rule < 0 || rule >= rules.size())
            return false;
        QJsonObject ruleDef = rules.at(rule).toObject();
        ruleDef[QStringLiteral("value")] = value;
        rules.replace(rule, ruleDef);
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Cell lists

namespace {

// "pos" is "x y spanX spanY", split at every single space with empty parts kept.
QStringList positionParts(const QJsonObject &holder)
{
    return holder.value(QStringLiteral("pos")).toString().split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

void setPosition(Backend::Cell &cell, const QStringList &parts)
{
    cell.x = parts.at(0).toInt();
    cell.y = parts.at(1).toInt();
    cell.spanX = parts.at(2).toInt();
    cell.spanY = parts.at(3).toInt();
}

QJsonArray channelsToJson(const QList<QVariant> &channels)
{
    QJsonArray array;
    for (const QVariant &channel : channels)
        array.append(channel.toInt());
    return array;
}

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

bool sameRules(const QList<Backend::Rule> &a, const QList<Backend::Rule> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const Backend::Rule &l = a.at(i);
        const Backend::Rule &r = b.at(i);
        if (l.channel != r.channel || l.condition != r.condition || l.value != r.value
            || l.colourBackground != r.colourBackground || l.colourHeading != r.colourHeading
            || l.colourData != r.colourData || l.colourMisc != r.colourMisc)
            return false;
    }
    return true;
}

QJsonArray rulesToJson(const QList<Backend::Rule> &rules)
{
    QJsonArray array;
    for (const Backend::Rule &rule : rules) {
        array.append(QJsonObject{
            { kChannelNumber, rule.channel },
            { QStringLiteral("condition"), conditionToString.value(rule.condition) },
            { QStringLiteral("value"), rule.value },
            { QStringLiteral("backgroundcolour"), rule.colourBackground.name() },
            { QStringLiteral("headingcolour"), rule.colourHeading.name() },
            { QStringLiteral("fontcolour"), rule.colourData.name() },
            { QStringLiteral("misccolour"), rule.colourMisc.name() },
        });
    }
    return array;
}

QString analogueCode(Backend::AnalogueOverride value)
{
    static const char *const codes[] = { "", "spd", "dpt", "hdg", "awa", "twa", "clk", "rud", "dir", "prp", "rpm" };
    if (value < Backend::NONE || value > Backend::RPM)
        return {};
    return QLatin1String(codes[value]);
}

} // namespace

QList<Backend::Cell> ConfigHandler::GetCellsFromPage(QJsonObject pageDef, QJsonObject config)
{
    QList<Backend::Cell> cells;
    const int count = GetFieldCount(pageDef);
    const QColor border = GetBorderColour(pageDef, config, Qt::white);
    const QJsonValue fieldsValue = pageDef.value(kFieldDefinitions);
    const qsizetype available = fieldsValue.isArray() ? fieldsValue.toArray().size() : 0;
    for (int i = 0; i < count; ++i) {
        const QJsonObject field = GetFieldDefinition(pageDef, i);
        // Every later index is missing too: one warning, not one per index of a huge count.
        if (i >= available)
            break;
        const QStringList pos = positionParts(field);
        if (pos.size() < 4)
            continue;

        Backend::Cell cell;
        cell.index = i;
        for (const QJsonValue &channel : GetChannelNumber(field))
            cell.channel.append(channel.toInt(0));
        cell.type = GetCellType(field);
        if (cell.type == Backend::GRAPH)
            cell.graphPeriod = GetGraphPeriod(field);
        cell.analogueOverride = GetAnalogueType(field);
        cell.max = GetCellMax(field);
        cell.min = GetCellMin(field);
        cell.colourHeading = GetHeadingColour(field, config, Qt::white);
        cell.colourData = GetFontColour(field, config, Qt::white);
        cell.colourBackground = GetBackgroundColour(field, config, Qt::black);
        cell.colourMisc = GetMiscColour(field, config, Qt::white);
        cell.colourBorder = border;
        setPosition(cell, pos);
        cell.rules = GetRules(field, config);
        cells.append(cell);
    }
    return cells;
}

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
    if (GetPageDef(config, page, pages, pageDef, fields))
        ApplyNightmodeDefs(config, cells, pageDef, fields);
    return cells;
}

void ConfigHandler::ApplyNightmodeDefs(QJsonObject config, QList<Backend::Cell> &cells, QJsonObject pageDef,
                                       QJsonArray fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QJsonValue nightValue = fields.at(i).toObject().value(kNightMode);
        if (!nightValue.isObject())
            continue;
        const QJsonObject night = nightValue.toObject();
        for (Backend::Cell &cell : cells) {
            if (cell.index != i)
                continue;
            cell.colourHeading = GetHeadingColour(night, config, cell.colourHeading);
            cell.colourData = GetFontColour(night, config, cell.colourData);
            cell.colourBackground = GetBackgroundColour(night, config, cell.colourBackground);
            cell.colourMisc = GetMiscColour(night, config, cell.colourMisc);
            if (night.value(QStringLiteral("type")).isString())
                cell.type = GetCellType(night);
            if (night.value(QStringLiteral("graphtype")).isString() && cell.type == Backend::GRAPH)
                cell.graphPeriod = GetGraphPeriod(night);
            if (night.value(QStringLiteral("analoguetype")).isString() && cell.type == Backend::ANALOGUE)
                cell.analogueOverride = GetAnalogueType(night);
            if (night.value(QStringLiteral("pos")).isString()) {
                const QStringList pos = positionParts(night);
                if (pos.size() == 4)
                    setPosition(cell, pos);
            }
            if (night.contains(kChannelNumber)) {
                cell.channel.clear();
                const QJsonValue channels = night.value(kChannelNumber);
                if (channels.isArray()) {
                    for (const QJsonValue &channel : channels.toArray())
                        cell.channel.append(channel.toInt(0));
                } else {
                    cell.channel.append(channels.toInt(0));
                }
            }
            if (night.value(kRules).isArray())
                cell.rules = GetRules(night, config);
        }
    }

    const QJsonObject pageNight = pageDef.value(kNightMode).toObject();
    if (pageNight.value(QStringLiteral("bordercolour")).isString()) {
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
    if (!GetPageDef(config, page, pages, pageDef, oldFields))
        return;

    const auto position = [](const Backend::Cell &cell) {
        return QStringLiteral("%1 %2 %3 %4").arg(cell.x).arg(cell.y).arg(cell.spanX).arg(cell.spanY);
    };

    QJsonArray fields;
    for (qsizetype k = 0; k < day.size(); ++k) {
        const Backend::Cell &cell = day.at(k);
        QJsonObject field{
            { kChannelNumber, channelsToJson(cell.channel) },
            { QStringLiteral("fontcolour"), cell.colourData.name() },
            { QStringLiteral("headingcolour"), cell.colourHeading.name() },
            { QStringLiteral("backgroundcolour"), cell.colourBackground.name() },
            { QStringLiteral("misccolour"), cell.colourMisc.name() },
            { QStringLiteral("type"), cellTypeToString.value(cell.type) },
            { QStringLiteral("pos"), position(cell) },
            { kRules, rulesToJson(cell.rules) },
        };
        if (cell.type == Backend::GRAPH) {
            field[QStringLiteral("graphtype")] = graphPeriodToString.value(cell.graphPeriod);
        } else if (cell.type == Backend::BAR) {
            field[QStringLiteral("max")] = cell.max;
            field[QStringLiteral("min")] = cell.min;
        }
        // Nothing sets the dial face, but a page rewrite must not lose one read from the document.
        if (cell.analogueOverride != Backend::NONE)
            field[QStringLiteral("analoguetype")] = analogueCode(cell.analogueOverride);

        if (k < night.size()) {
            const Backend::Cell &n = night.at(k);
            QJsonObject differences;
            if (!sameChannels(cell.channel, n.channel))
                differences[kChannelNumber] = channelsToJson(n.channel);
            if (n.colourData != cell.colourData)
                differences[QStringLiteral("fontcolour")] = n.colourData.name();
            if (n.colourHeading != cell.colourHeading)
                differences[QStringLiteral("headingcolour")] = n.colourHeading.name();
            if (n.colourBackground != cell.colourBackground)
                differences[QStringLiteral("backgroundcolour")] = n.colourBackground.name();
            if (n.colourMisc != cell.colourMisc)
                differences[QStringLiteral("misccolour")] = n.colourMisc.name();
            if (n.type != cell.type)
                differences[QStringLiteral("type")] = cellTypeToString.value(n.type);
            if (n.x != cell.x || n.y != cell.y || n.spanX != cell.spanX || n.spanY != cell.spanY)
                differences[QStringLiteral("pos")] = position(n);
            if (n.type == Backend::GRAPH && n.graphPeriod != cell.graphPeriod)
                differences[QStringLiteral("graphtype")] = graphPeriodToString.value(n.graphPeriod);
            // An empty code reads back as no dial face, so a night NONE over a day dial survives.
            if (n.analogueOverride != cell.analogueOverride)
                differences[QStringLiteral("analoguetype")] = analogueCode(n.analogueOverride);
            if (!sameRules(cell.rules, n.rules))
                differences[kRules] = rulesToJson(n.rules);
            if (!differences.isEmpty())
                field[kNightMode] = differences;
        }
        fields.append(field);
    }

    pageDef[kNumberOfFields] = int(day.size());
    pageDef[kFieldDefinitions] = fields;
    storePage(config, page, pages, pageDef);
}
