/*
 * Reads and writes settings held at the top level of a configuration JSON object or in small
 * objects and arrays beneath it. Getters supply a default when a value is missing or has the wrong
 * type, so a sparse configuration still works. Setters of nested values copy the containing
 * object, change one key and put the copy back, which keeps its other keys. Lighting calls share
 * helpers that find rows by level, and page switching calls share a reader and a writer for one
 * object. No state is kept between calls.
 */
#include "ConfigHandler.h"

#include "ConfigDocument.h"

#include <functional>

using namespace ConfigDocument;

// The display-wide settings: lighting rows, night mode, screensaver, orientation and automatic
// page switching.

namespace {

const QString kLighting = QStringLiteral("lighting");
const QString kContextSwitching = QStringLiteral("contextswitching");

// Level 3 is not valid. Getters answer an invalid level with a fixed value and setters ignore it.
bool isValidLightingLevel(int level)
{
    return level == 0 || level == 1 || level == 2 || level == 4;
}

bool rowMatchesLevel(const QJsonValue &row, int level)
{
    if (!row.isObject())
        return false;
    // The type test matters for level 0: a row with no level would otherwise read as 0 and match
    // it.
    const QJsonValue rowLevel = row.toObject().value(QStringLiteral("level"));
    return rowLevel.isDouble() && rowLevel.toInt(0) == level;
}

// Calls `visit` with `key` of every lighting row of the level, in order.
void visitLightingRows(const QJsonObject &config, int level, const QString &key,
                       const std::function<void(const QJsonValue &value)> &visit)
{
    // A missing or malformed lighting value gives an empty array, so nothing is visited and
    // callers keep their defaults.
    const QJsonArray lighting = config.value(kLighting).toArray();
    for (const QJsonValue &row : lighting) {
        if (rowMatchesLevel(row, level))
            visit(row.toObject().value(key));
    }
}

// Reads an integer key of the matching lighting rows; the last row that gives one wins.
bool readLightingInt(const QJsonObject &config, int level, const QString &key, int &result)
{
    // The result is left untouched unless a number is found. Two rows for level 1 with percent 20
    // and then 30 give 30; if the second holds a string instead, 20 stays.
    bool found = false;
    visitLightingRows(config, level, key, [&](const QJsonValue &value) {
        if (value.isDouble()) {
            result = value.toInt(0);
            found = true;
        }
    });
    return found;
}

// Writes one key into every lighting row of a valid level; rows are never created.
void setLightingValue(QJsonObject &config, int level, const QString &key, const QJsonValue &value)
{
    if (!isValidLightingLevel(level))
        return;
    // Without a lighting array there is no row to change, so the write has no effect and the
    // getters go on giving their defaults.
    const QJsonValue lightingValue = config.value(kLighting);
    if (!lightingValue.isArray())
        return;
    QJsonArray lighting = lightingValue.toArray();
    for (qsizetype i = 0; i < lighting.size(); ++i) {
        if (!rowMatchesLevel(lighting.at(i), level))
            continue;
        QJsonObject row = lighting.at(i).toObject();
        // Duplicate rows of a level all get the value, so the last one, which the readers prefer,
        // agrees with what was written.
        row[key] = value;
        lighting.replace(i, row);
        config[kLighting] = lighting;
    }
}

QJsonValue contextSwitchingValue(const QJsonObject &config, const QString &key)
{
    // A missing object or key gives an undefined value, which lets each getter's own default
    // apply.
    return config.value(kContextSwitching).toObject().value(key);
}

// Creates the object on the first write and leaves its other keys alone.
void setContextSwitchingValue(QJsonObject &config, const QString &key, const QJsonValue &value)
{
    QJsonObject switching = config.value(kContextSwitching).toObject();
    switching[key] = value;
    config[kContextSwitching] = switching;
}

// Read as 32 bits: a time stored beyond that reads as the default.
qint64 transitionTime(const QJsonObject &config, const QString &key)
{
    // The setters store the full 64-bit number, so 2147483647 reads back unchanged while
    // 3000000000 reads back as 1000.
    return contextSwitchingValue(config, key).toInt(1000);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lighting

bool ConfigHandler::NetworkLightingEnabled(QJsonObject config)
{
    // Counts as enabled unless the configuration holds an explicit false.
    return config.value(QStringLiteral("networklighting")).toBool(true);
}

void ConfigHandler::SetNetworkLightingEnabled(QJsonObject &config, bool enabled)
{
    config[QStringLiteral("networklighting")] = enabled;
}

int ConfigHandler::GetLightingPercent(QJsonObject config, int level)
{
    // An invalid level gives 0, not one of the defaults below.
    if (!isValidLightingLevel(level))
        return 0;
    int percent = 0;
    // A stored number is returned as it is, without limiting it to 0 to 100.
    if (readLightingInt(config, level, QStringLiteral("percent"), percent))
        return percent;
    switch (level) {
    case 0:
        return 100;
    case 1:
        return 15;
    case 2:
        return 50;
    // Only level 4 gets here, since other values were turned away above.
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
    // The cast keeps the low 8 bits, so a stored 300 comes back as 44.
    if (readLightingInt(config, level, QStringLiteral("buttonlevel"), buttonLevel))
        return quint8(buttonLevel);
    // Levels 0, 1 and 2 give 5, 4 and 3; level 4 breaks the pattern and gives 2.
    return level == 4 ? 2 : quint8(5 - level);
}

void ConfigHandler::SetButtonLightingLevel(QJsonObject &config, int level, quint8 buttonLevel)
{
    setLightingValue(config, level, QStringLiteral("buttonlevel"), int(buttonLevel));
}

ButtonLighting ConfigHandler::GetButtonLightingColour(QJsonObject config, int level)
{
    // White is the answer both for an invalid level and when no row holds a usable letter.
    ButtonLighting colour = WHITE;
    if (!isValidLightingLevel(level))
        return colour;
    static const QString validLetters = QStringLiteral("BFGPRWY");
    visitLightingRows(config, level, QStringLiteral("buttoncolour"), [&colour](const QJsonValue &value) {
        if (!value.isString())
            return;
        // Only the first letter counts, in either case: "green" and "G" both give G. The cast
        // below relies on the enum values being the character codes of these letters.
        const QString text = value.toString().toUpper();
        // A later row without a usable letter keeps what an earlier row gave.
        if (text.isEmpty() || !validLetters.contains(text.at(0)))
            return;
        colour = ButtonLighting(text.at(0).unicode());
    });
    return colour;
}

void ConfigHandler::SetButtonLightingColour(QJsonObject &config, int level, ButtonLighting colour)
{
    // Writes the enum value as a one-letter string, the form GetButtonLightingColour reads back.
    setLightingValue(config, level, QStringLiteral("buttoncolour"), QString(QChar(int(colour))));
}

// ---------------------------------------------------------------------------------------------
// Night mode

quint8 ConfigHandler::GetNightModeLevel(QJsonObject config)
{
    // A missing level reads as 0 here, whereas IsNightModeEnabled takes a missing level as never.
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
    // Through the signed cast, stored values from 128 to 255 are negative and keep night mode off.
    if (level < 0)
        return false;
    // Level 0 means night mode at every lighting level, including 0.
    if (level == 0)
        return true;
    // With a stored level of 2, lighting levels 1 and 2 are night while 4 is day. Lighting level 0
    // has to be excluded by name, because it would pass the comparison although it is not a dim
    // level in this order.
    return lightingLevel != 0 && lightingLevel <= level;
}

// ---------------------------------------------------------------------------------------------
// Screensaver

QJsonObject ConfigHandler::GetSplashScreen(QJsonObject config)
{
    // A missing screensaver object becomes an empty one, so the getters built on this fall through
    // to their defaults.
    return config.value(kSplashScreen).toObject();
}

bool ConfigHandler::GetPowerSaveEnabled(QJsonObject config)
{
    return GetSplashScreen(config).value(QStringLiteral("powersavemode")).toBool(false);
}

void ConfigHandler::SetPowerSaveEnabled(QJsonObject &config, bool enabled)
{
    // Starts from the stored object so that the background, delay and enabled flag survive the
    // change.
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
// Orientation

Qt::ScreenOrientation ConfigHandler::GetOrientation(QJsonObject config)
{
    // The match is exact and case-sensitive; a missing or different text means portrait.
    if (config.value(QStringLiteral("orientation")).toString() == QLatin1String("landscape"))
        return Qt::LandscapeOrientation;
    return Qt::PortraitOrientation;
}

void ConfigHandler::SetOrientation(QJsonObject &config, Qt::ScreenOrientation orientation)
{
    // Only the plain landscape value is stored as landscape. Others, inverted landscape included,
    // are stored as portrait.
    config[QStringLiteral("orientation")] = orientation == Qt::LandscapeOrientation
                                                ? QStringLiteral("landscape")
                                                : QStringLiteral("portrait");
}

// ---------------------------------------------------------------------------------------------
// Automatic page switching

bool ConfigHandler::IsContextSwitchingEnabled(const QJsonObject &config)
{
    // Switching stays off until the configuration turns it on, and the pre-start flag below has
    // the same default.
    return contextSwitchingValue(config, QStringLiteral("enable")).toBool(false);
}

void ConfigHandler::SetContextSwitchingEnabled(QJsonObject &config, bool enabled)
{
    setContextSwitchingValue(config, QStringLiteral("enable"), enabled);
}

bool ConfigHandler::IsContextSwitchingPreStartEnabled(const QJsonObject &config)
{
    return contextSwitchingValue(config, QStringLiteral("enprestart")).toBool(false);
}

void ConfigHandler::SetContextSwitchingPreStartEnabled(QJsonObject &config, bool enabled)
{
    setContextSwitchingValue(config, QStringLiteral("enprestart"), enabled);
}

int ConfigHandler::GetContextSwitchingTimerChannel(const QJsonObject &config)
{
    return contextSwitchingValue(config, QStringLiteral("timerch")).toInt(117);
}

int ConfigHandler::GetContextSwitchingTimeToDisplayTimer(const QJsonObject &config)
{
    return contextSwitchingValue(config, QStringLiteral("timetodisplaytimer")).toInt(5);
}

void ConfigHandler::SetContextSwitchingTimeToDisplayTimer(QJsonObject &config, int minutes)
{
    setContextSwitchingValue(config, QStringLiteral("timetodisplaytimer"), minutes);
}

int ConfigHandler::GetSwitchingVariableChannel(const QJsonObject &config)
{
    // The whole channel number: engine channels lie above 255.
    return contextSwitchingValue(config, QStringLiteral("switchingvarch")).toInt(89);
}

void ConfigHandler::SetSwitchingVariableChannel(QJsonObject &config, int channel)
{
    setContextSwitchingValue(config, QStringLiteral("switchingvarch"), channel);
}

double ConfigHandler::GetContextSwitchingMinLimit(const QJsonObject &config)
{
    // The limits default to 60 and 135. Each is stored under its own key, and neither setter
    // compares it with the other.
    return contextSwitchingValue(config, QStringLiteral("minlimit")).toDouble(60);
}

void ConfigHandler::SetContextSwitchingMinLimit(QJsonObject &config, double limit)
{
    setContextSwitchingValue(config, QStringLiteral("minlimit"), limit);
}

double ConfigHandler::GetContextSwitchingMaxLimit(const QJsonObject &config)
{
    return contextSwitchingValue(config, QStringLiteral("maxlimit")).toDouble(135);
}

void ConfigHandler::SetContextSwitchingMaxLimit(QJsonObject &config, double limit)
{
    setContextSwitchingValue(config, QStringLiteral("maxlimit"), limit);
}

// Each of the four transitions has its own key, so setting 0 to 1 leaves 1 to 0 as it was. They
// share the reader and therefore its default of 1000 ms.
qint64 ConfigHandler::GetContextSwitchingTransition0To1(const QJsonObject &config)
{
    return transitionTime(config, QStringLiteral("transition0to1"));
}

void ConfigHandler::SetContextSwitchingTransition0To1(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition0to1"), ms);
}

qint64 ConfigHandler::GetContextSwitchingTransition1To0(const QJsonObject &config)
{
    return transitionTime(config, QStringLiteral("transition1to0"));
}

void ConfigHandler::SetContextSwitchingTransition1To0(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition1to0"), ms);
}

qint64 ConfigHandler::GetContextSwitchingTransition1To2(const QJsonObject &config)
{
    return transitionTime(config, QStringLiteral("transition1to2"));
}

void ConfigHandler::SetContextSwitchingTransition1To2(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition1to2"), ms);
}

qint64 ConfigHandler::GetContextSwitchingTransition2To1(const QJsonObject &config)
{
    return transitionTime(config, QStringLiteral("transition2to1"));
}

void ConfigHandler::SetContextSwitchingTransition2To1(QJsonObject &config, qint64 ms)
{
    setContextSwitchingValue(config, QStringLiteral("transition2to1"), ms);
}
