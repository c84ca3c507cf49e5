/*
 * Checks settings kept in the configuration document: lighting, night mode, screensaver,
 * orientation, colour presets and context switching. The tests read empty, complete and odd
 * documents to pin defaults and fallbacks, then write and either compare the document or read it
 * again. Compact JSON text lists object keys in sorted order, so the expected strings are
 * alphabetical whatever the order of the writes. Each test builds its own documents, so none
 * depends on another having run.
 */
#include "ConfigHandler.h"
#include "ConfigTestSupport.h"

#include <QJsonArray>

// Rows are matched by a numeric "level", and a later matching row overrides an earlier one key by
// key. Text where a number belongs leaves the default for that level.
TEST(Lighting, RowsOfALevel)
{
    const QJsonObject doc = parseJson(R"({"lighting": [
        {"level": 2, "percent": 40, "buttonlevel": 260, "buttoncolour": "red"},
        {"level": 2, "percent": 60, "buttoncolour": "x"},
        {"level": 2.0, "buttoncolour": ""},
        {"level": "1", "percent": 7, "buttonlevel": 1, "buttoncolour": "g"},
        {"level": 4, "percent": "90", "buttonlevel": 1.5, "buttoncolour": "b"},
        {"level": 4, "buttoncolour": "Yellow"},
        {"level": 0.5, "percent": 33, "buttoncolour": 5},
        {"level": 3, "percent": 12, "buttonlevel": 1, "buttoncolour": "g"},
        "row"]})");
    // Has no "lighting" at all, so the cases that use it list the built-in defaults of each level.
    const QJsonObject none;
    // Level 2 shows the merging: percent 40 and then 60 gives 60; button level 260 keeps its low
    // eight bits, 260 - 256 = 4; "red" gives RED, and the later "x" and "" do not undo it. Colours
    // go by their first letter in either case, so "Yellow" after "b" makes level 4 YELLOW.
    struct Case
    {
        const char *name;
        QJsonObject doc;
        // Level 3 gives 0, 0 and WHITE although the document has a row for it, so a row with that
        // level is not used.
        int level;
        // Level 4 keeps its default of 80 because "90" is text. Level 0 takes 33 from the row
        // whose level is 0.5.
        int percent;
        int buttonLevel;
        ButtonLighting colour;
    } cases[] = {
        { "last row wins, invalid letter keeps earlier", doc, 2, 60, 4, RED },
        { "text level never matches", doc, 1, 15, 4, WHITE },
        { "non-integral values read as 0", doc, 4, 80, 0, YELLOW },
        { "fractional level counts as 0", doc, 0, 33, 5, WHITE },
        { "invalid level", doc, 3, 0, 0, WHITE },
        { "negative level", doc, -1, 0, 0, WHITE },
        { "no lighting: 0", none, 0, 100, 5, WHITE },
        { "no lighting: 1", none, 1, 15, 4, WHITE },
        { "no lighting: 2", none, 2, 50, 3, WHITE },
        { "no lighting: 4", none, 4, 80, 2, WHITE },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ConfigHandler::GetLightingPercent(c.doc, c.level), c.percent) << c.name;
        EXPECT_EQ(ConfigHandler::GetButtonLightingLevel(c.doc, c.level), c.buttonLevel) << c.name;
        EXPECT_EQ(ConfigHandler::GetButtonLightingColour(c.doc, c.level), c.colour) << c.name;
    }
}

// A writer updates each row with a matching numeric level, duplicates included, and adds the key
// if the row lacks it.
TEST(Lighting, WritersChangeOnlyExistingRows)
{
    QJsonObject doc = parseJson(R"({"lighting": [
        {"level": 2, "percent": 40}, {"level": 1}, {"level": 2, "percent": 60}, {"level": "4"}]})");
    ConfigHandler::SetLightingPercent(doc, 2, 55);
    ConfigHandler::SetButtonLightingLevel(doc, 1, 3);
    ConfigHandler::SetButtonLightingColour(doc, 2, GREEN);
    // Both rows of level 2 change and the row with the text level "4" does not. The colour is
    // stored as a capital letter.
    EXPECT_EQ(compact(doc),
              R"({"lighting":[{"buttoncolour":"G","level":2,"percent":55},{"buttonlevel":3,"level":1},)"
              R"({"buttoncolour":"G","level":2,"percent":55},{"level":"4"}]})");

    const QJsonObject before = doc;
    // Levels 3, 0 and -1 have no row and 4 has only the one with a text level, so the writers must
    // neither alter a row nor add one.
    for (int level : { 3, 4, 0, -1 }) {
        ConfigHandler::SetLightingPercent(doc, level, 1);
        ConfigHandler::SetButtonLightingLevel(doc, level, 1);
        ConfigHandler::SetButtonLightingColour(doc, level, BLUE);
    }
    EXPECT_EQ(doc, before);

    // An object where the array belongs is left as it is, not replaced.
    QJsonObject noRows = parseJson(R"({"lighting": {"level": 2}})");
    const QJsonObject noRowsBefore = noRows;
    ConfigHandler::SetLightingPercent(noRows, 2, 1);
    ConfigHandler::SetButtonLightingColour(noRows, 2, OFF);
    EXPECT_EQ(noRows, noRowsBefore);

    QJsonObject network;
    // Network lighting is on by default; both a missing key and the number 0, which is not a
    // boolean, read as on.
    EXPECT_TRUE(ConfigHandler::NetworkLightingEnabled(network));
    ConfigHandler::SetNetworkLightingEnabled(network, false);
    EXPECT_FALSE(ConfigHandler::NetworkLightingEnabled(network));
    EXPECT_TRUE(ConfigHandler::NetworkLightingEnabled(parseJson(R"({"networklighting": 0})")));
}

// A configured 0 turns night mode on at each lighting level tested. With 1, 2, 4 or 127 it is on
// from lighting level 1 up to the configured one: 2 covers levels 1 and 2, but neither 0 nor 4.
TEST(NightMode, DecisionMatrix)
{
    // Columns: lighting levels 0, 1, 2, 4.
    struct Case
    {
        const char *json;
        bool on[4];
        // The stored number cut to eight bits: -1 reads as 255 and 258 as 2. A missing key, 2.5
        // and the text "2" read as 0, yet night mode is off for them, so this number alone cannot
        // tell a stored 0 from no usable setting.
        int plain;
    } cases[] = {
        { "{}", { false, false, false, false }, 0 },
        { R"({"nightmodelevel": -1})", { false, false, false, false }, 255 },
        { R"({"nightmodelevel": 255})", { false, false, false, false }, 255 },
        { R"({"nightmodelevel": 0})", { true, true, true, true }, 0 },
        { R"({"nightmodelevel": 1})", { false, true, false, false }, 1 },
        { R"({"nightmodelevel": 2})", { false, true, true, false }, 2 },
        { R"({"nightmodelevel": 4})", { false, true, true, true }, 4 },
        { R"({"nightmodelevel": 127})", { false, true, true, true }, 127 },
        { R"({"nightmodelevel": 128})", { false, false, false, false }, 128 },
        { R"({"nightmodelevel": 258})", { false, true, true, false }, 2 },
        { R"({"nightmodelevel": 2.5})", { false, false, false, false }, 0 },
        { R"({"nightmodelevel": "2"})", { false, false, false, false }, 0 },
    };
    const quint8 levels[4] = { 0, 1, 2, 4 };
    for (const Case &c : cases) {
        const QJsonObject doc = parseJson(c.json);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ConfigHandler::IsNightModeEnabled(doc, levels[i]), c.on[i])
                << c.json << " level " << int(levels[i]);
        EXPECT_EQ(ConfigHandler::GetNightModeLevel(doc), c.plain) << c.json;
    }

    QJsonObject doc;
    // 255 must be stored unchanged, since it is a value that keeps night mode off.
    ConfigHandler::SetNightModeLevel(doc, 255);
    EXPECT_EQ(doc.value("nightmodelevel"), QJsonValue(255));
    EXPECT_FALSE(ConfigHandler::IsNightModeEnabled(doc, 1));
}

TEST(Screensaver, PowerSaveKeepsTheOtherKeys)
{
    QJsonObject empty;
    EXPECT_FALSE(ConfigHandler::GetPowerSaveEnabled(empty));
    EXPECT_FALSE(ConfigHandler::GetSplashEnabled(empty));
    EXPECT_EQ(ConfigHandler::GetSplashDelay(empty), 30000);
    // With no "splashscreen" object present, the write creates one that holds only this key.
    ConfigHandler::SetPowerSaveEnabled(empty, true);
    EXPECT_EQ(compact(empty), R"({"splashscreen":{"powersavemode":true}})");

    QJsonObject doc = builtInDocument();
    // The built-in document already stores a background in the same object, which must survive the
    // write.
    ConfigHandler::SetPowerSaveEnabled(doc, true);
    EXPECT_TRUE(ConfigHandler::GetPowerSaveEnabled(doc));
    EXPECT_EQ(compact(ConfigHandler::GetSplashScreen(doc)), R"({"powersavemode":true,"splashbackground":"#000000"})");

    // "yes" is text and not a boolean, so power saving reads as off, while the well-typed
    // "enabled" and "delay" are taken.
    const QJsonObject stored
        = parseJson(R"({"splashscreen": {"enabled": true, "delay": 5000, "powersavemode": "yes"}})");
    EXPECT_TRUE(ConfigHandler::GetSplashEnabled(stored));
    EXPECT_EQ(ConfigHandler::GetSplashDelay(stored), 5000);
    EXPECT_FALSE(ConfigHandler::GetPowerSaveEnabled(stored));
    // An array in place of the object reads as an empty object.
    EXPECT_TRUE(ConfigHandler::GetSplashScreen(parseJson(R"({"splashscreen": [1]})")).isEmpty());
}

TEST(Orientation, ExactLandscapeOnly)
{
    // Only the exact lower-case word gives landscape; other spellings, a number and a missing key
    // give portrait.
    const std::pair<const char *, Qt::ScreenOrientation> reads[] = {
        { R"({"orientation": "landscape"})", Qt::LandscapeOrientation },
        { R"({"orientation": "LANDSCAPE"})", Qt::PortraitOrientation },
        { R"({"orientation": "portrait"})", Qt::PortraitOrientation },
        { R"({"orientation": 2})", Qt::PortraitOrientation },
        { "{}", Qt::PortraitOrientation },
    };
    for (auto [json, orientation] : reads)
        EXPECT_EQ(ConfigHandler::GetOrientation(parseJson(json)), orientation) << json;

    // Inverted landscape is written as "portrait", so it does not survive a write followed by a
    // read.
    const std::pair<Qt::ScreenOrientation, const char *> writes[] = {
        { Qt::LandscapeOrientation, "landscape" },
        { Qt::InvertedLandscapeOrientation, "portrait" },
        { Qt::PortraitOrientation, "portrait" },
        { Qt::PrimaryOrientation, "portrait" },
    };
    for (auto [orientation, text] : writes) {
        QJsonObject doc;
        ConfigHandler::SetOrientation(doc, orientation);
        EXPECT_EQ(doc.value("orientation").toString(), text);
    }
}

TEST(ColourPresets, ParsedWithFallbackAndWrittenOpaque)
{
    const QJsonObject doc = parseJson(
        R"({"colours": {"preset1": "#00ff00", "preset2": "preset1", "preset3": "red"}})");
    // Differs from the green in preset1, so a followed reference in preset2 would show up as
    // green.
    const QColor fallback(1, 2, 3);
    EXPECT_EQ(ConfigHandler::GetColourPreset(doc, PRESET1, fallback), QColor(0, 255, 0));
    EXPECT_EQ(ConfigHandler::GetColourPreset(doc, PRESET2, fallback), fallback); // references are not followed
    EXPECT_EQ(ConfigHandler::GetColourPreset(doc, PRESET3, fallback), QColor(Qt::red));
    // Empty text, a number and a missing "colours" object all count as no colour.
    EXPECT_EQ(ConfigHandler::GetColourPreset(parseJson(R"({"colours": {"preset1": ""}})"), PRESET1, fallback),
              fallback);
    EXPECT_EQ(ConfigHandler::GetColourPreset(parseJson(R"({"colours": {"preset1": 5}})"), PRESET1, fallback), fallback);
    EXPECT_EQ(ConfigHandler::GetColourPreset(QJsonObject(), PRESET1, fallback), fallback);

    QJsonObject written = parseJson(R"({"colours": {"preset1": "#123456"}})");
    // The alpha of 0x40 is not stored, as the text has six digits only, and the preset1 already
    // there stays.
    ConfigHandler::SetColourPreset(written, PRESET3, QColor(0xAB, 0xCD, 0xEF, 0x40));
    EXPECT_EQ(compact(written), R"({"colours":{"preset1":"#123456","preset3":"#abcdef"}})");
    QJsonObject created;
    // The first write creates the "colours" object.
    ConfigHandler::SetColourPreset(created, PRESET2, QColor(Qt::white));
    EXPECT_EQ(compact(created), R"({"colours":{"preset2":"#ffffff"}})");
}

// Each reader has its own default for a missing section or key, and each writer changes one key of
// the "contextswitching" object.
TEST(ContextSwitching, DefaultsAndWriters)
{
    const QJsonObject empty;
    EXPECT_FALSE(ConfigHandler::IsContextSwitchingEnabled(empty));
    EXPECT_FALSE(ConfigHandler::IsContextSwitchingPreStartEnabled(empty));
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTimerChannel(empty), 117);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTimeToDisplayTimer(empty), 5);
    EXPECT_EQ(ConfigHandler::GetSwitchingVariableChannel(empty), 89);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingMinLimit(empty), 60);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingMaxLimit(empty), 135);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition0To1(empty), 1000);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition1To0(empty), 1000);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition1To2(empty), 1000);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition2To1(empty), 1000);

    // No writer below touches "timerch" or "other", so both must come through the writes
    // unchanged.
    QJsonObject doc = parseJson(R"({"contextswitching": {"timerch": 12, "switchingvarch": 300, "other": 1}})");
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTimerChannel(doc), 12);
    EXPECT_EQ(ConfigHandler::GetSwitchingVariableChannel(doc), 300); // whole: engine channels lie above 255
    ConfigHandler::SetContextSwitchingEnabled(doc, true);
    ConfigHandler::SetContextSwitchingPreStartEnabled(doc, true);
    ConfigHandler::SetContextSwitchingTimeToDisplayTimer(doc, 3);
    ConfigHandler::SetSwitchingVariableChannel(doc, 90);
    ConfigHandler::SetContextSwitchingMinLimit(doc, 45.5);
    ConfigHandler::SetContextSwitchingMaxLimit(doc, 150);
    ConfigHandler::SetContextSwitchingTransition0To1(doc, 2000);
    ConfigHandler::SetContextSwitchingTransition1To0(doc, 3000);
    ConfigHandler::SetContextSwitchingTransition1To2(doc, 4000);
    // 5000000000 is above 2147483647, the largest 32-bit int. The document stores it in full, as
    // the compact text shows.
    ConfigHandler::SetContextSwitchingTransition2To1(doc, 5000000000LL);
    EXPECT_EQ(compact(doc),
              R"({"contextswitching":{"enable":true,"enprestart":true,"maxlimit":150,"minlimit":45.5,"other":1,)"
              R"("switchingvarch":90,"timerch":12,"timetodisplaytimer":3,"transition0to1":2000,)"
              R"("transition1to0":3000,"transition1to2":4000,"transition2to1":5000000000}})");
    EXPECT_TRUE(ConfigHandler::IsContextSwitchingEnabled(doc));
    EXPECT_TRUE(ConfigHandler::IsContextSwitchingPreStartEnabled(doc));
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTimeToDisplayTimer(doc), 3);
    EXPECT_EQ(ConfigHandler::GetSwitchingVariableChannel(doc), 90);
    // 45.5 has an exact binary form, so plain equality holds after the round trip.
    EXPECT_EQ(ConfigHandler::GetContextSwitchingMinLimit(doc), 45.5);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingMaxLimit(doc), 150);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition0To1(doc), 2000);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition1To0(doc), 3000);
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition1To2(doc), 4000);
    // Beyond 32 bits the reader falls back to its default.
    EXPECT_EQ(ConfigHandler::GetContextSwitchingTransition2To1(doc), 1000);

    // A section that is not an object reads as missing, and the first write replaces the 5 with a
    // new object.
    QJsonObject notObject = parseJson(R"({"contextswitching": 5})");
    EXPECT_EQ(ConfigHandler::GetContextSwitchingMaxLimit(notObject), 135);
    ConfigHandler::SetContextSwitchingMaxLimit(notObject, 100);
    EXPECT_EQ(compact(notObject), R"({"contextswitching":{"maxlimit":100}})");
}
