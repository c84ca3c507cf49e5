#include "ConfigHandler.h"

#include <QDebug>
#include <QJsonDocument>

#include <cmath>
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
    return quint8(contextSwitching(config).value(QStringLiteral("switchingvarch")).toInt(89));
}

void ConfigHandler::SetSwitchingVariableChannel(QJsonObject &config, quint8 channel)
{
    setContextSwitchingValue(config, QStringLiteral("switchingvarch"), int(channel));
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
