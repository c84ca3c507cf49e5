/*
 * Pins down what a configuration document contains and how ConfigHandler reads it. The first tests
 * load the built-in document and compare its settings, pages and cells with literal values, partly
 * through ConfigHandler and partly by walking the raw JSON. The later ones parse small hand-made
 * documents to fix which pages and cells can be reached and what badly typed values turn into. The
 * last test fixes enumerator numbers and text forms. Each test builds its own documents, so the
 * tests share no state and can run in any order.
 */
#include "ConfigHandler.h"
#include "ConfigTestSupport.h"

#include <QJsonArray>

#include <tuple>

namespace {

// One expected row for a cell of the built-in document. Page -1 stands for the "mobpage" object;
// other page values are indexes into "pagedefinitions".
struct BuiltInCell
{
    int page;
    int cell;
    // Kept as a QJsonValue so that the comparison includes the JSON type: a row expecting 65 does
    // not match a cell that stores [65].
    QJsonValue channel;
    const char *type;
    const char *pos;
};

} // namespace

TEST(BuiltInDocument, ValidatesWithoutWarnings)
{
    QJsonObject doc = builtInDocument();
    ASSERT_FALSE(doc.isEmpty());
    // Constructed after the document is loaded, so only messages logged during validation can
    // count against it.
    LogCapture log;
    EXPECT_TRUE(ConfigHandler::IsValidConfig(doc));
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty()) << qPrintable(log.messages(QtWarningMsg).join('\n'));
}

TEST(BuiltInDocument, TopLevelSettings)
{
    const QJsonObject doc = builtInDocument();
    EXPECT_TRUE(ConfigHandler::GetShowAlarm(doc));
    EXPECT_FALSE(ConfigHandler::GetShowMOB(doc));
    EXPECT_FALSE(ConfigHandler::GetSoundAlarm(doc));
    // Compared as a raw value because toInt() would also give 0 for a missing key or a string.
    EXPECT_EQ(doc.value("activepage"), QJsonValue(0));
    EXPECT_EQ(ConfigHandler::GetPageCount(doc), 6);
    EXPECT_EQ(doc.value("nightmodelevel"), QJsonValue(-1));
    EXPECT_EQ(ConfigHandler::GetOrientation(doc), Qt::LandscapeOrientation);
    EXPECT_EQ(ConfigHandler::GetKeypadSensitivity(doc), 4);
    EXPECT_TRUE(ConfigHandler::NetworkLightingEnabled(doc));
    // QJsonObject keeps its keys sorted, so the expected text must list them alphabetically,
    // whatever order the document uses.
    EXPECT_EQ(compact(doc.value("colours").toObject()),
              R"({"preset1":"#ff8080","preset2":"#80ff80","preset3":"#8080ff"})");
    EXPECT_EQ(compact(doc.value("splashscreen").toObject()), R"({"splashbackground":"#000000"})");
    EXPECT_EQ(compact(doc.value("contextswitching").toObject()),
              R"({"enable":false,"enprestart":true,"maxlimit":135,"minlimit":60,"switchingvarch":89,)"
              R"("timerch":117,"timetodisplaytimer":5,"transition0to1":1000,"transition1to0":1000,)"
              R"("transition1to2":1000,"transition2to1":1000})");

    const QJsonArray lighting = doc.value("lighting").toArray();
    ASSERT_EQ(lighting.size(), 4);
    // Columns are level, percent and button level. Level 3 has no row, so a level is a key to
    // search for and not an index: level 4 sits at index 3, with 70 percent and button level 3.
    const int expected[4][3] = { { 0, 100, 0 }, { 1, 1, 1 }, { 2, 30, 2 }, { 4, 70, 3 } };
    for (int i = 0; i < 4; ++i) {
        const QJsonObject row = lighting.at(i).toObject();
        EXPECT_EQ(row.value("level").toInt(), expected[i][0]);
        EXPECT_EQ(row.value("percent").toInt(), expected[i][1]);
        EXPECT_EQ(row.value("buttonlevel").toInt(), expected[i][2]);
        EXPECT_EQ(row.value("buttoncolour").toString(), "w");
        // Looks the colour up by level, not by row. The stored text is a lower-case "w" while
        // WHITE is 87, the code of the capital letter, so the text cannot simply be cast to the
        // enum.
        EXPECT_EQ(ConfigHandler::GetButtonLightingColour(doc, expected[i][0]), WHITE);
    }
    // Night mode is never on with the built-in level.
    for (int level : { 0, 1, 2, 4 })
        EXPECT_FALSE(ConfigHandler::IsNightModeEnabled(doc, quint8(level)));
}

TEST(BuiltInDocument, PagesAndCellsAsShipped)
{
    QJsonObject doc = builtInDocument();
    // Cells on page 5 store their channel as a one-element array, the others as a plain number.
    // Both forms occur in one document, so readers have to accept both.
    const BuiltInCell cells[] = {
        { -1, 0, 299, "text", "0 0 12 6" },         { -1, 1, 185, "text", "0 6 6 6" },
        { -1, 2, 186, "text", "6 6 6 6" },          { 0, 0, 65, "text", "0 0 12 12" },
        { 1, 0, 256, "text", "0 0 12 6" },          { 1, 1, 193, "text", "0 6 6 3" },
        { 1, 2, 109, "text", "0 9 6 3" },           { 1, 3, 85, "text", "6 9 6 3" },
        { 1, 4, 73, "text", "6 6 6 3" },            { 2, 0, 73, "analogue", "0 0 7 12" },
        { 2, 1, 235, "text", "7 6 5 6" },           { 2, 2, 233, "text", "7 0 5 6" },
        { 3, 0, 109, "graph", "0 0 12 6" },         { 3, 1, 85, "graph", "0 6 12 6" },
        { 4, 0, 56, "bar", "0 0 3 12" },            { 4, 1, 57, "bar", "3 0 3 12" },
        { 4, 2, 58, "bar", "6 0 3 12" },            { 4, 3, 59, "bar", "9 0 3 12" },
        { 5, 0, QJsonArray{ 77 }, "text", "0 0 5 4" }, { 5, 1, QJsonArray{ 65 }, "text", "0 4 5 4" },
        { 5, 2, QJsonArray{ 193 }, "text", "0 8 5 4" }, { 5, 3, QJsonArray{ 81 }, "analogue", "5 0 7 12" },
    };
    for (const BuiltInCell &c : cells) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " cell " << c.cell);
        QJsonArray pages, fields;
        QJsonObject page, cell;
        // The lookup hands back the page and the cell together with the arrays around them. ASSERT
        // ends the test at the first unreachable cell, since the checks below would only compare
        // empty objects.
        ASSERT_TRUE(ConfigHandler::GetCellDef(doc, c.page, c.cell, pages, page, fields, cell));
        EXPECT_EQ(cell.value("channelnumber"), c.channel);
        EXPECT_EQ(cell.value("type").toString(), c.type);
        EXPECT_EQ(cell.value("pos").toString(), c.pos);
        // Holds for the analogue cells too, so their override reads as Backend::NONE.
        EXPECT_FALSE(cell.contains("analoguetype"));
        EXPECT_EQ(cell.value("backgroundcolour").toString(), "#000000");
        EXPECT_EQ(page.value("bordercolour").toString(), "#7f7f7f");
        EXPECT_EQ(page.value("numberoffields").toInt(), fields.size());
    }

    // The oddities the shipped document carries.
    const QJsonObject mob = doc.value("mobpage").toObject();
    EXPECT_FALSE(mob.contains("pagenumber"));
    EXPECT_EQ(compact(mob.value("nightmode").toObject()), R"({"bordercolour":"#ff0000"})");
    const QJsonArray mobFields = mob.value("fielddefinitions").toArray();
    for (const QJsonValue &field : mobFields) {
        // This colour is stored with a 0x prefix, unlike the # form used by the neighbouring
        // colours, and the text is compared exactly as stored.
        EXPECT_EQ(field.toObject().value("misccolour").toString(), "0xffffff");
        EXPECT_EQ(compact(field.toObject().value("nightmode").toObject()),
                  R"({"backgroundcolour":"#000000","fontcolour":"#ff0000","headingcolour":"#ff0000"})");
    }
    // One mob cell has no "rules" key and another has an array there, so code that walks rules
    // must cope with both.
    EXPECT_FALSE(mobFields.at(1).toObject().contains("rules"));
    EXPECT_TRUE(mobFields.at(0).toObject().value("rules").isArray());

    const QJsonArray pages = doc.value("pagedefinitions").toArray();
    QList<int> pageNumbers;
    for (const QJsonValue &page : pages)
        pageNumbers << ConfigHandler::GetPageNumber(page.toObject());
    // Numbers skip 3 and repeat 5, so "pagenumber" is neither an index nor a unique key. The page
    // at index 3, for instance, carries number 4.
    EXPECT_EQ(pageNumbers, QList<int>({ 0, 1, 2, 4, 5, 5 }));

    // Reads by array index without going through ConfigHandler. A wrong index yields an empty
    // object, which shows up as a failed comparison and not as a crash.
    const auto field = [&pages](int page, int cell) {
        return pages.at(page).toObject().value("fielddefinitions").toArray().at(cell).toObject();
    };
    EXPECT_EQ(compact(field(0, 0).value("nightmode").toObject()),
              R"({"fontcolour":"#ff0000","headingcolour":"#ff0000"})");
    EXPECT_EQ(field(2, 0).value("nightmode").toObject().value("misccolour").toString(), "#ff0000");
    EXPECT_EQ(field(3, 1).value("graphtype").toString(), "hour");
    EXPECT_EQ(field(3, 1).value("fontcolour").toString(), "#0000ff");
    EXPECT_EQ(field(3, 1).value("misccolour").toString(), "#7f7f7f");
    EXPECT_EQ(field(4, 2).value("max").toDouble(), 2000);
    EXPECT_EQ(field(4, 2).value("min").toDouble(), 0);
    EXPECT_EQ(compact(field(4, 2).value("nightmode").toObject()),
              R"({"fontcolour":"#ff0000","headingcolour":"#7f7f7f"})");
    EXPECT_EQ(compact(field(5, 0).value("nightmode").toObject()),
              R"({"fontcolour":"#ff0000","headingcolour":"#7f7f7f"})");
    EXPECT_EQ(field(5, 3).value("misccolour").toString(), "#ff0000");
    EXPECT_EQ(field(5, 0).value("misccolour").toString(), "#ffffff");
}

TEST(DocumentAddressing, ReachablePagesAndCells)
{
    // The counts disagree with the arrays on purpose: six pages but a count of 3, and five cells
    // on page 0 but "numberoffields" 3. This shows which of the two limits a lookup obeys.
    const QJsonObject sixPages = parseJson(R"({
        "numberofpages": 3,
        "mobpage": {"fielddefinitions": [{"pos": "0 0 12 12"}]},
        "pagedefinitions": [
            {"fielddefinitions": [{}, {}, {}, {}, {}], "numberoffields": 3},
            {"fielddefinitions": [{}, 5]}, {"fielddefinitions": []},
            {"fielddefinitions": []}, {"fielddefinitions": []}, {"fielddefinitions": []}]})");
    // A missing count reads as 1, which leaves page 0 and the mob page reachable but not page 1.
    QJsonObject noCount = sixPages;
    noCount.remove("numberofpages");
    // With a count of -1 even the mob page is out of reach, which fits a rule that the page must
    // be below the count: -1 is not below -1.
    QJsonObject negativeCount = sixPages;
    negativeCount["numberofpages"] = -1;
    // The count of 5 exceeds the four array elements, so page 4 passes the count but fails at the
    // end of the array. Page 3 shows that an empty field array is enough to make a page reachable.
    QJsonObject oddPages = parseJson(R"({"numberofpages": 5, "mobpage": {"fielddefinitions": {}},
        "pagedefinitions": [{"fielddefinitions": "x"}, 3, {}, {"fielddefinitions": []}]})");
    QJsonObject noPageArray = parseJson(R"({"numberofpages": 4, "mobpage": 7, "pagedefinitions": {}})");

    struct Case
    {
        const char *name;
        QJsonObject doc;
        int page;
        bool reachable;
    } cases[] = {
        { "mob", sixPages, -1, true },
        { "first", sixPages, 0, true },
        { "last below count", sixPages, 2, true },
        { "at count", sixPages, 3, false },
        { "beyond count", sixPages, 5, false },
        { "below -1", sixPages, -2, false },
        { "no count: page 0", noCount, 0, true },
        { "no count: mob", noCount, -1, true },
        { "no count: page 1", noCount, 1, false },
        { "count -1: mob", negativeCount, -1, false },
        { "fielddefinitions not array", oddPages, 0, false },
        { "page not object", oddPages, 1, false },
        { "page without fields", oddPages, 2, false },
        { "empty fields", oddPages, 3, true },
        { "past array end", oddPages, 4, false },
        { "mob fields not array", oddPages, -1, false },
        { "mob not object", noPageArray, -1, false },
        { "pages not array", noPageArray, 0, false },
    };
    for (Case &c : cases) {
        QJsonArray pages, fields;
        QJsonObject page;
        EXPECT_EQ(ConfigHandler::GetPageDef(c.doc, c.page, pages, page, fields), c.reachable) << c.name;
    }

    // Cells are bounded by the array, not by "numberoffields".
    QJsonObject doc = sixPages;
    // Page 0 has five elements, so cell 4 is the last one reachable. Cell 1 of page 1 exists but
    // is the number 5, and an element that is not an object is no cell.
    const std::tuple<int, int, bool> cellCases[] = { { 0, 3, true },  { 0, 4, true },  { 0, 5, false },
                                                     { 0, -1, false }, { 1, 1, false }, { -1, 0, true } };
    for (auto [page, cell, reachable] : cellCases) {
        QJsonArray pages, fields;
        QJsonObject pageDef, cellDef;
        EXPECT_EQ(ConfigHandler::GetCellDef(doc, page, cell, pages, pageDef, fields, cellDef), reachable)
            << page << "/" << cell;
    }
    // Lookups, including failed ones, must leave the document alone. The non-const operator[] of
    // QJsonObject inserts missing keys, so using it in a lookup would break this.
    EXPECT_EQ(doc, sixPages);
}

TEST(DocumentReading, WrongTypesAndRangesReadAsDefaults)
{
    // Each document goes through all four checks, so a row that sets only top-level keys still
    // expects the defaults for type and channel, and the other way round.
    struct Case
    {
        const char *json;
        // Whole numbers are reduced to eight bits: -1 gives 255 and 260 gives 260 - 256 = 4. A
        // fraction or a string gives the default, also 4.
        int keysens;
        // Negative counts come through unchanged, as -3 does. Fractions and strings give 1, the
        // same as a missing count.
        int pageCount;
        // Type names match case-sensitively, so "Graph" falls back to TEXT, as does a number.
        Backend::CellType type;
        // First entry of the channel list. The string "65" is not converted and an empty list has
        // no first entry, so both end up as 0.
        int channel;
    } cases[] = {
        { R"({"keysens": 260, "numberofpages": 2})", 4, 2, Backend::TEXT, 0 },
        { R"({"keysens": 5, "numberofpages": 4294967297})", 5, 1, Backend::TEXT, 0 },
        { R"({"keysens": 4.5, "numberofpages": 2.5})", 4, 1, Backend::TEXT, 0 },
        { R"({"keysens": "6", "numberofpages": "3"})", 4, 1, Backend::TEXT, 0 },
        { R"({"keysens": -1, "numberofpages": -3})", 255, -3, Backend::TEXT, 0 },
        { R"({"pagedefinitions": [{"fielddefinitions": [{"type": "Graph", "channelnumber": 65}]}]})", 4, 1,
          Backend::TEXT, 65 },
        { R"({"pagedefinitions": [{"fielddefinitions": [{"type": "graph", "channelnumber": [65, 3]}]}]})", 4, 1,
          Backend::GRAPH, 65 },
        { R"({"pagedefinitions": [{"fielddefinitions": [{"type": 2, "channelnumber": "65"}]}]})", 4, 1,
          Backend::TEXT, 0 },
        { R"({"pagedefinitions": [{"fielddefinitions": [{"type": "bar", "channelnumber": []}]}]})", 4, 1,
          Backend::BAR, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        QJsonObject doc = parseJson(c.json);
        EXPECT_EQ(ConfigHandler::GetKeypadSensitivity(doc), c.keysens);
        EXPECT_EQ(ConfigHandler::GetPageCount(doc), c.pageCount);
        EXPECT_EQ(ConfigHandler::GetCellType(doc, 0, 0), c.type);
        QJsonArray pages, fields;
        QJsonObject page, cell;
        // The result is ignored because rows without pages are expected to fail here. An empty
        // cell gives a channel list holding one null, which toInt(0) turns into 0.
        ConfigHandler::GetCellDef(doc, 0, 0, pages, page, fields, cell);
        EXPECT_EQ(ConfigHandler::GetChannelNumber(cell).at(0).toInt(0), c.channel);
    }
}

// Guards the numeric values and the texts together: renumbering an enumerator or renaming a text
// fails here before it changes the meaning of stored documents or casts.
TEST(DocumentEnumerations, ValuesAndTextForms)
{
    EXPECT_EQ(Config::cNightModeLevel, "nightmodelevel");
    EXPECT_EQ((QList<int>{ PRESET1, PRESET2, PRESET3 }), (QList<int>{ 0, 1, 2 }));
    EXPECT_EQ((QList<int>{ HEADING, FONT, BACKGROUND, MISC, BORDER, SPLASH_BACKGROUND }),
              (QList<int>{ 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ((QList<int>{ WHITE, RED, GREEN, BLUE, OFF, PURPLE, YELLOW }),
              (QList<int>{ 87, 82, 71, 66, 70, 80, 89 }));
    EXPECT_EQ(sizeof(ButtonLighting), sizeof(int));
    // These compare whole lists, so the order of the texts matters as well as their spelling.
    EXPECT_EQ(cellTypeToString.values(), QStringList({ "text", "analogue", "graph", "bar" }));
    EXPECT_EQ(conditionToString.values(), QStringList({ "lt", "eq", "gt" }));
    EXPECT_EQ(graphPeriodToString.values(), QStringList({ "5min", "15min", "hour", "halfday", "day", "week" }));
}
