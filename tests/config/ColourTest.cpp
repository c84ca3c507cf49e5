/*
 * Checks colour lookup and colour edits on a configuration document. The first two tests read: the
 * role getters turn stored text into a colour or a fallback, while GetColour hands back the text
 * itself after laying night and rule values over the cell's own. The third test edits through
 * SetColour, SetColourToPreset and ClearNightModeCellDefinitions. It runs each case on a fresh
 * copy of kEditDocument and compares six parts of the result, taken out by part(), with the
 * expected text or the original, so a side effect in an unlisted part fails the case.
 */
#include "ConfigHandler.h"
#include "ConfigTestSupport.h"

#include <QJsonArray>

#include <functional>

namespace {

const QColor kFallback(1, 2, 3);

// The part of a document a colour edit may touch, as compact text.
QString part(const QJsonObject &doc, const QString &name)
{
    // Missing pages, cells and keys yield empty JSON values here, so an absent part reads as {}
    // and can be compared like the others.
    const QJsonObject page = doc.value("pagedefinitions").toArray().at(0).toObject();
    const QJsonArray fields = page.value("fielddefinitions").toArray();
    if (name == "cell0")
        return compact(fields.at(0).toObject());
    if (name == "cell1")
        return compact(fields.at(1).toObject());
    if (name == "page") {
        // The cells are taken out so that an edit to a cell does not also count as a change to the
        // page.
        QJsonObject rest = page;
        rest.remove("fielddefinitions");
        return compact(rest);
    }
    return compact(doc.value(name).toObject());
}

// Cell 0 has rules and a night object and cell 1 has neither, which gives night edits both
// starting states. The page's night border differs from the day one, and the MOB page has an empty
// cell array.
const char *kEditDocument = R"({
    "numberofpages": 1,
    "colours": {"preset1": "#ff8080", "preset2": "#80ff80", "preset3": "#8080ff"},
    "splashscreen": {"splashbackground": "#000000", "powersavemode": true, "delay": 10},
    "mobpage": {"fielddefinitions": []},
    "pagedefinitions": [{"bordercolour": "#7f7f7f", "nightmode": {"bordercolour": "#ff0000"}, "fielddefinitions": [
        {"channelnumber": 1, "headingcolour": "#ff0000", "fontcolour": "#ffffff",
         "rules": [{"channelnumber": 1, "fontcolour": "#010101"}, {"channelnumber": 1, "fontcolour": "#020202"}],
         "nightmode": {"headingcolour": "#00ff00"}},
        {"channelnumber": 2, "headingcolour": "#ffffff"}]}]})";

} // namespace

// A getter accepts text only: an exact preset name is looked up in "colours", other text is parsed
// as a Qt colour, and whatever fails gives the caller's fallback.
TEST(ColourResolution, RoleGettersResolveOnePresetLevel)
{
    const QJsonObject doc = parseJson(R"({"colours": {"preset1": "#010203", "preset2": "#00ff00", "preset3": "preset1"},
        "splashscreen": {"splashbackground": "preset2"}})");
    // Qt doubles the digits of "#abc" to #aabbcc and reads "#80ff0000" with the alpha first, as
    // red with alpha 0x80. "preset4" is not defined, and "Preset2" fails on its capital letter.
    // 16777215 equals 0xffffff, yet a number is not text and is refused like null.
    struct Case
    {
        QJsonValue text;
        QColor expected;
    } cases[] = {
        { "preset2", QColor(0, 255, 0) },
        { "preset4", kFallback },
        { "preset3", kFallback }, // a preset holding a reference does not resolve
        { "Preset2", kFallback },
        { "red", QColor(Qt::red) },
        { "#abc", QColor(0xaa, 0xbb, 0xcc) },
        { "#80ff0000", QColor(255, 0, 0, 0x80) },
        { "0xffffff", kFallback },
        { "", kFallback },
        { 16777215, kFallback },
        { QJsonValue(), kFallback },
    };
    for (const Case &c : cases) {
        const QJsonObject holder{ { "headingcolour", c.text } };
        EXPECT_EQ(ConfigHandler::GetHeadingColour(holder, doc, kFallback), c.expected) << compact(holder).toStdString();
    }
    // The preset name is well formed, but this document has no "colours" to look it up in.
    EXPECT_EQ(ConfigHandler::GetHeadingColour(QJsonObject{ { "headingcolour", "preset2" } },
                                              QJsonObject(), kFallback),
              kFallback);

    // Each getter reads its own key.
    const QJsonObject all = parseJson(R"({"headingcolour": "#000001", "fontcolour": "#000002",
        "backgroundcolour": "#000003", "misccolour": "#000004", "bordercolour": "#000005"})");
    EXPECT_EQ(ConfigHandler::GetHeadingColour(all, doc, kFallback), QColor(0, 0, 1));
    EXPECT_EQ(ConfigHandler::GetFontColour(all, doc, kFallback), QColor(0, 0, 2));
    EXPECT_EQ(ConfigHandler::GetBackgroundColour(all, doc, kFallback), QColor(0, 0, 3));
    EXPECT_EQ(ConfigHandler::GetMiscColour(all, doc, kFallback), QColor(0, 0, 4));
    EXPECT_EQ(ConfigHandler::GetBorderColour(all, doc, kFallback), QColor(0, 0, 5));
    // This getter finds its own holder, "splashscreen", in the document; preset2 there resolves to
    // green.
    EXPECT_EQ(ConfigHandler::GetSplashBackgroundColour(doc, kFallback), QColor(0, 255, 0));
    EXPECT_EQ(ConfigHandler::GetSplashBackgroundColour(QJsonObject(), kFallback), kFallback);
}

// GetColour does not resolve or check the text: a preset name comes back as "preset1" and the
// unparsable "0xffffff" comes back unchanged.
TEST(ColourResolution, GetColourReturnsStoredTextWithOverlays)
{
    const QJsonObject doc = parseJson(R"({
        "numberofpages": 2,
        "colours": {"preset1": "#010203"},
        "splashscreen": {"splashbackground": "preset1"},
        "mobpage": {"bordercolour": "#111111", "nightmode": {"bordercolour": "#222222"}, "fielddefinitions": [
            {"headingcolour": "preset1", "fontcolour": "#aaaaaa", "misccolour": "0xffffff",
             "rules": [{"misccolour": "#ff0000"}, {"fontcolour": "#00ff00"}],
             "nightmode": {"fontcolour": "#ff0000", "rules": [{"misccolour": "#330000"}, {"misccolour": "#440000"}]}}]},
        "pagedefinitions": [
            {"bordercolour": "#7f7f7f", "fielddefinitions": []},
            {"bordercolour": "#7f7f7f", "fielddefinitions": [{"headingcolour": 5, "fontcolour": "#123456", "rules": [1]}]},
            {"bordercolour": "#7f7f7f", "fielddefinitions": [{"fontcolour": "#123456"}]}]})");
    // A rule's colour wins if that rule holds the role; otherwise the cell's colour is used, at
    // night with the night value before the day one. Night rules replace the day rules as a whole:
    // FONT at night with rule 1 gives "#ff0000", because night rule 1 has no font and the night
    // cell colour comes next, so the "#00ff00" of day rule 1 is not used.
    struct Case
    {
        // On page -1, the MOB page, cell -1 still reads the heading of the only cell, while cell 1
        // gives nothing. Page 0 has no cells, so even the border and screensaver roles, which are
        // stored outside the cells, give nothing there. Page 2 is in the array but past the
        // "numberofpages" of 2.
        int page, cell;
        // BORDER comes from the page and SPLASH_BACKGROUND from the document, whatever the rule
        // number. Role 7, outside the six named ones, reads the border text.
        cellColour role;
        bool night;
        // -1 asks for no rule. Rule 5 does not exist, and rule 0 on page 1 is a number instead of
        // an object; both fall back to the cell's colour.
        int rule;
        const char *expected;
    } cases[] = {
        { -1, 0, HEADING, false, -1, "preset1" },
        { -1, -1, HEADING, false, -1, "preset1" },
        { -1, 0, HEADING, true, -1, "preset1" },
        { -1, 0, FONT, true, -1, "#ff0000" },
        { -1, 0, MISC, true, 1, "#440000" },
        { -1, 0, MISC, false, 0, "#ff0000" },
        { -1, 0, MISC, false, 5, "0xffffff" },
        { -1, 0, FONT, false, 0, "#aaaaaa" },
        { -1, 0, FONT, false, 1, "#00ff00" },
        { -1, 0, FONT, true, 1, "#ff0000" },
        { -1, 0, BACKGROUND, false, -1, "" },
        { -1, 0, BORDER, false, -1, "#111111" },
        { -1, 0, BORDER, true, 0, "#222222" },
        { -1, 0, SPLASH_BACKGROUND, true, 0, "preset1" },
        { -1, 0, cellColour(7), false, -1, "#111111" },
        { -1, 1, HEADING, false, -1, "" },
        { 0, 0, SPLASH_BACKGROUND, false, -1, "" },
        { 0, 0, BORDER, false, -1, "" },
        { 1, 0, HEADING, false, -1, "" },
        { 1, 0, FONT, false, 0, "#123456" },
        { 2, 0, FONT, false, -1, "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ConfigHandler::GetColour(doc, c.page, c.cell, c.role, c.night, c.rule), c.expected)
            << c.page << "/" << c.cell << " role " << int(c.role) << " night " << c.night << " rule " << c.rule;
    }
}

// Night colours are kept as differences: SetColour drops a night value that equals the day value.
TEST(ColourEditing, DayAndNightWrites)
{
    using Op = std::function<void(QJsonObject &)>;
    // Some expected texts hold an empty "nightmode": a night edit gives the cell that object even
    // when the colour goes to the page or the screensaver, as the cases on cell 1 show.
    struct Case
    {
        const char *name;
        Op op;
        // Pairs of part name and compact text after the edit. Only changed parts are listed, so an
        // empty list claims that none of the six compared parts changed.
        std::vector<std::pair<const char *, const char *>> expected;
    } cases[] = {
        {"night value equal to day leaves an empty night object",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 0, HEADING, QColor(Qt::red), true, -1); },
         {{"cell0",
           R"({"channelnumber":1,"fontcolour":"#ffffff","headingcolour":"#ff0000","nightmode":{},)"
           R"("rules":[{"channelnumber":1,"fontcolour":"#010101"},{"channelnumber":1,"fontcolour":"#020202"}]})"}}},
        {"night value that differs is stored",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 1, FONT, QColor(0x12, 0x34, 0x56), true, -1); },
         {{"cell1", R"({"channelnumber":2,"headingcolour":"#ffffff","nightmode":{"fontcolour":"#123456"}})"}}},
        {"first night rule edit copies the day rules",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 0, FONT, QColor(0x0a, 0x0a, 0x0a), true, 0); },
         {{"cell0",
           R"({"channelnumber":1,"fontcolour":"#ffffff","headingcolour":"#ff0000","nightmode":{"headingcolour":"#00ff00",)"
           R"("rules":[{"channelnumber":1,"fontcolour":"#0a0a0a"},{"channelnumber":1,"fontcolour":"#020202"}]},)"
           R"("rules":[{"channelnumber":1,"fontcolour":"#010101"},{"channelnumber":1,"fontcolour":"#020202"}]})"}}},
        {"changing the night rule back drops the night rules",
         [](QJsonObject &d) {
             // Copies both day rules into the night object and changes the first.
             ConfigHandler::SetColour(d, 0, 0, FONT, QColor(0x0a, 0x0a, 0x0a), true, 0);
             // #010101 is the day font of rule 0, so night and day rules are equal again and the
             // night array goes; the night heading stays.
             ConfigHandler::SetColour(d, 0, 0, FONT, QColor(1, 1, 1), true, 0);
         },
         {{"cell0",
           R"({"channelnumber":1,"fontcolour":"#ffffff","headingcolour":"#ff0000","nightmode":{"headingcolour":"#00ff00"},)"
           R"("rules":[{"channelnumber":1,"fontcolour":"#010101"},{"channelnumber":1,"fontcolour":"#020202"}]})"}}},
        {"night rule number on a cell without rules writes the night colour",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 1, MISC, QColor(Qt::blue), true, 0); },
         {{"cell1", R"({"channelnumber":2,"headingcolour":"#ffffff","nightmode":{"misccolour":"#0000ff"}})"}}},
        {"day rule number that names no rule writes the cell's colour",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 0, FONT, QColor(Qt::green), false, 3); },
         {{"cell0",
           R"({"channelnumber":1,"fontcolour":"#00ff00","headingcolour":"#ff0000","nightmode":{"headingcolour":"#00ff00"},)"
           R"("rules":[{"channelnumber":1,"fontcolour":"#010101"},{"channelnumber":1,"fontcolour":"#020202"}]})"}}},
        {"day rule colour, alpha dropped",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 0, BACKGROUND, QColor(1, 2, 3, 4), false, 1); },
         {{"cell0",
           R"({"channelnumber":1,"fontcolour":"#ffffff","headingcolour":"#ff0000","nightmode":{"headingcolour":"#00ff00"},)"
           R"("rules":[{"channelnumber":1,"fontcolour":"#010101"},)"
           R"({"backgroundcolour":"#010203","channelnumber":1,"fontcolour":"#020202"}]})"}}},
        {"preset reference into the cell",
         [](QJsonObject &d) { ConfigHandler::SetColourToPreset(d, 0, 1, MISC, PRESET3, false, -1); },
         {{"cell1", R"({"channelnumber":2,"headingcolour":"#ffffff","misccolour":"preset3"})"}}},
        {"night border equal to day removes the page's night object",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 0, BORDER, QColor(0x7f, 0x7f, 0x7f), true, -1); },
         {{"page", R"({"bordercolour":"#7f7f7f"})"}}},
        {"night border that differs holds only the border",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 1, BORDER, QColor(Qt::white), true, -1); },
         {{"page", R"({"bordercolour":"#7f7f7f","nightmode":{"bordercolour":"#ffffff"}})"},
          {"cell1", R"({"channelnumber":2,"headingcolour":"#ffffff","nightmode":{}})"}}},
        {"night border preset never removes the night object",
         [](QJsonObject &d) {
             // The day border becomes preset2 first, so that the night write below stores the same
             // text as the day.
             ConfigHandler::SetColourToPreset(d, 0, 0, BORDER, PRESET2, false, -1);
             // For an equal border SetColour removes the page's night object; the preset call
             // stores the value all the same.
             ConfigHandler::SetColourToPreset(d, 0, 0, BORDER, PRESET2, true, -1);
         },
         {{"page", R"({"bordercolour":"preset2","nightmode":{"bordercolour":"preset2"}})"}}},
        {"day border",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, -1, BORDER, QColor(Qt::black), false, -1); },
         {{"page", R"({"bordercolour":"#000000","nightmode":{"bordercolour":"#ff0000"}})"}}},
        {"screensaver background replaces the object",
         [](QJsonObject &d) {
             // The new object holds just the background, so "powersavemode" and "delay" are gone.
             // Cell -1 is accepted for this role, as it is for the day border.
             ConfigHandler::SetColour(d, 0, -1, SPLASH_BACKGROUND, QColor(0x11, 0x22, 0x33), false, -1);
         },
         {{"splashscreen", R"({"splashbackground":"#112233"})"}}},
        {"screensaver background as preset at night",
         [](QJsonObject &d) { ConfigHandler::SetColourToPreset(d, 0, 1, SPLASH_BACKGROUND, PRESET1, true, -1); },
         {{"splashscreen", R"({"splashbackground":"preset1"})"},
          {"cell1", R"({"channelnumber":2,"headingcolour":"#ffffff","nightmode":{}})"}}},
        {"role outside the six writes nothing",
         [](QJsonObject &d) { ConfigHandler::SetColour(d, 0, 1, cellColour(6), QColor(Qt::red), false, -1); },
         {}},
        {"clearing the night differences",
         [](QJsonObject &d) {
             // Removes the whole night object of cell 0.
             ConfigHandler::ClearNightModeCellDefinitions(d, 0, 0);
             // Cell 1 has no night object and the -1 below names no cell, so these two calls
             // change nothing. The page's night border stays as well.
             ConfigHandler::ClearNightModeCellDefinitions(d, 0, 1);
             ConfigHandler::ClearNightModeCellDefinitions(d, 0, -1);
         },
         {{"cell0",
           R"({"channelnumber":1,"fontcolour":"#ffffff","headingcolour":"#ff0000",)"
           R"("rules":[{"channelnumber":1,"fontcolour":"#010101"},{"channelnumber":1,"fontcolour":"#020202"}]})"}}},
        {"unreachable cell or page changes nothing, role 5 included",
         [](QJsonObject &d) {
             // Only cells 0 and 1 exist. The screensaver colour belongs to no cell, yet a cell
             // number past the end still blocks the write.
             ConfigHandler::SetColour(d, 0, 2, SPLASH_BACKGROUND, QColor(Qt::red), false, -1);
             // The MOB page's cell array is empty, so it has no cell 0.
             ConfigHandler::SetColour(d, -1, 0, SPLASH_BACKGROUND, QColor(Qt::red), false, -1);
             // "numberofpages" is 1, so page 1 is past the end.
             ConfigHandler::SetColourToPreset(d, 1, 0, HEADING, PRESET1, true, -1);
             // Page and cell are valid here; the write stops at the preset value 3, which matches
             // none of the three presets.
             ConfigHandler::SetColourToPreset(d, 0, 0, HEADING, colourPreset(3), false, -1);
             ConfigHandler::ClearNightModeCellDefinitions(d, -1, 0);
         },
         {}},
    };

    const QJsonObject original = parseJson(kEditDocument);
    for (const Case &c : cases) {
        // The copy detaches on its first write, so "original" stays unchanged for the comparison
        // below and for the next case.
        QJsonObject doc = original;
        c.op(doc);
        // Everything not named in the expectations stays as it was.
        for (const char *name : { "cell0", "cell1", "page", "splashscreen", "mobpage", "colours" }) {
            QString expected = part(original, name);
            for (const auto &[key, value] : c.expected) {
                // Wrapped in QLatin1String to compare characters; two plain char pointers would
                // compare as addresses.
                if (QLatin1String(key) == QLatin1String(name))
                    expected = value;
            }
            EXPECT_EQ(part(doc, name), expected) << c.name << ": " << name;
        }
    }
}
