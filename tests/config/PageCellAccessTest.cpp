/*
 * Exercises the ConfigHandler functions that edit and read single pages, cells and top-level
 * switches. Editing tests parse or load a document, call a writer on it in place, then compare the
 * resulting JSON as compact text or against a fresh copy. The expected results are read by walking
 * the JSON directly, so a fault in ConfigHandler's own lookup cannot hide a fault in a writer.
 * Reading tests cover defaults for missing or mistyped values, and some also check the exact log
 * output.
 */
#include "ConfigHandler.h"
#include "ConfigTestSupport.h"

#include <QJsonArray>

#include <cmath>
#include <functional>

namespace {

// Ignores "numberofpages", so it can also see pages that ConfigHandler refuses to reach. A missing
// step gives an empty object.
QJsonObject cellAt(const QJsonObject &doc, int page, int cell)
{
    const QJsonObject pageDef = page == -1 ? doc.value("mobpage").toObject()
                                           : doc.value("pagedefinitions").toArray().at(page).toObject();
    return pageDef.value("fielddefinitions").toArray().at(cell).toObject();
}

// Declares two pages but holds three, so page 2 is present yet unreachable. Page 0 ends with a
// plain number in place of a cell, its first cell has only "max" and its second only "min", and
// the channels come in both scalar and array form.
const char *kTwoPages = R"({
    "numberofpages": 2,
    "mobpage": {"fielddefinitions": [{"channelnumber": 1, "pos": "0 0 12 12", "type": "bar"}]},
    "pagedefinitions": [
        {"pagenumber": 0, "numberoffields": 2, "fielddefinitions": [
            {"channelnumber": 5, "pos": "0 0 6 6", "type": "graph", "graphtype": "HOUR", "max": 10},
            {"channelnumber": [7, 8], "pos": "6 0 6 6", "graphtype": "halfday", "analoguetype": "dir", "min": -2},
            3]},
        {"pagenumber": 1, "numberoffields": 1, "fielddefinitions": [{"pos": "0 0 12 12"}]},
        {"pagenumber": 2, "numberoffields": 1, "fielddefinitions": [{"pos": "0 0 12 12"}]}]})";

} // namespace

TEST(PageEditing, AddPageAppendsThemedPage)
{
    for (bool dark : { true, false }) {
        // Loaded anew for each theme because AddPage changes the document in place.
        QJsonObject doc = builtInDocument();
        // The return value is the index of the new page: six pages exist, so it is 6 and the count
        // becomes 7. The new "pagenumber" is 6 too, although the page before it carries 5.
        EXPECT_EQ(ConfigHandler::AddPage(doc, dark), 6);
        EXPECT_EQ(ConfigHandler::GetPageCount(doc), 7);
        const QJsonObject page = doc.value("pagedefinitions").toArray().at(6).toObject();
        const QString bg = dark ? "#000000" : "#ffffff";
        const QString fg = dark ? "#ffffff" : "#000000";
        EXPECT_EQ(compact(page),
                  QString(R"({"bordercolour":"#7f7f7f","fielddefinitions":[{"backgroundcolour":"%1",)"
                          R"("channelnumber":-1,"fontcolour":"%2","headingcolour":"%2","misccolour":"%2",)"
                          R"("pos":"0 0 12 12"}],"numberoffields":1,"pagenumber":6})")
                      .arg(bg, fg));
        // The new cell has no "type" key, and a missing type reads as TEXT.
        EXPECT_EQ(ConfigHandler::GetCellType(doc, 6, 0), Backend::TEXT);
    }

    // Without a page array there is nothing to append to. Both an object in its place and a
    // missing key must give -1 and leave the count at 0.
    QJsonObject noPages = parseJson(R"({"numberofpages": 0, "pagedefinitions": {"a": 1}})");
    const QJsonObject before = noPages;
    EXPECT_EQ(ConfigHandler::AddPage(noPages, true), -1);
    noPages.remove("pagedefinitions");
    EXPECT_EQ(ConfigHandler::AddPage(noPages, true), -1);
    EXPECT_EQ(noPages.value("numberofpages"), QJsonValue(0));
    EXPECT_EQ(before.value("pagedefinitions").toObject().size(), 1);
}

TEST(PageEditing, DeletePageCountsTheArray)
{
    QJsonObject doc = builtInDocument();
    // The argument is an array index, not a "pagenumber". The remaining pages keep their numbers,
    // so the gap after 0 stays.
    ConfigHandler::DeletePage(doc, 1);
    QList<int> numbers;
    for (const QJsonValue &page : doc.value("pagedefinitions").toArray())
        numbers << ConfigHandler::GetPageNumber(page.toObject());
    EXPECT_EQ(numbers, QList<int>({ 0, 2, 4, 5, 5 }));
    EXPECT_EQ(ConfigHandler::GetPageCount(doc), 5);

    // Out-of-range numbers remove nothing but still resynchronise the count.
    for (int page : { -1, 3, 99 }) {
        // The fixture starts with a count of 2 and three pages. Ending at 3 shows that the count
        // is taken from the array and not decremented; -1 does not remove a page from the array
        // either.
        QJsonObject fixture = parseJson(kTwoPages);
        ConfigHandler::DeletePage(fixture, page);
        EXPECT_EQ(fixture.value("pagedefinitions").toArray().size(), 3) << page;
        EXPECT_EQ(ConfigHandler::GetPageCount(fixture), 3) << page;
    }

    // With no array to count, the stored count of 2 must survive as well.
    QJsonObject noArray = parseJson(R"({"numberofpages": 2, "pagedefinitions": 4})");
    const QJsonObject before = noArray;
    ConfigHandler::DeletePage(noArray, 0);
    EXPECT_EQ(noArray, before);
}

TEST(CellEditing, SetChannelRetargetsDayAndNightRules)
{
    QJsonObject doc = parseJson(R"({"numberofpages": 1, "pagedefinitions": [{"fielddefinitions": [
        {"channelnumber": 5, "pos": "0 0 12 12",
         "rules": [{"channelnumber": 5, "value": 1}, 7, {"condition": "lt"}],
         "nightmode": {"fontcolour": "#ff0000", "rules": [{"channelnumber": [9, 10]}]}}]}]})");
    // The new channel is stored as a one-element array in the cell and in each rule object, by day
    // and by night. A rule without a channel gains one, so {"condition":"lt"} also gets [42],
    // while the stray 7 is skipped.
    ConfigHandler::SetChannel(doc, 0, 0, 42);
    EXPECT_EQ(compact(cellAt(doc, 0, 0)),
              R"({"channelnumber":[42],"nightmode":{"fontcolour":"#ff0000","rules":[{"channelnumber":[42]}]},)"
              R"("pos":"0 0 12 12","rules":[{"channelnumber":[42],"value":1},7,)"
              R"({"channelnumber":[42],"condition":"lt"}]})");

    // Night object without rules, and rules that are not an array, are left as they are.
    QJsonObject plain = parseJson(R"({"mobpage": {"fielddefinitions": [
        {"channelnumber": 1, "pos": "0 0 1 1", "rules": 3, "nightmode": {"type": "bar"}}]}})");
    // There is no "numberofpages" here; the count then defaults to 1 and the mob page stays
    // reachable.
    ConfigHandler::SetChannel(plain, -1, 0, 2);
    EXPECT_EQ(compact(cellAt(plain, -1, 0)),
              R"({"channelnumber":[2],"nightmode":{"type":"bar"},"pos":"0 0 1 1","rules":3})");
}

// Qt's JSON containers are values, so a changed cell has to be put back into its field array, that
// into the page, the page into the page array and that into the document. Leaving out one level
// would silently lose the edit.
TEST(CellEditing, WritersStoreBackThroughTheLevels)
{
    QJsonObject doc = parseJson(kTwoPages);
    // Three writes in a row hit the same cell, so each must build on the one before. Changing the
    // type leaves "analoguetype" and "min" where they were.
    ConfigHandler::SetCellType(doc, 0, 1, Backend::ANALOGUE);
    ConfigHandler::SetGraphPeriod(doc, 0, 1, GraphPeriod::WEEK);
    ConfigHandler::SetCellMax(doc, 0, 1, 12.5);
    // The mob page is stored back under its own key and not into the page array, so it needs a
    // separate check.
    ConfigHandler::SetCellMin(doc, -1, 0, -3);
    ConfigHandler::SetGraphPeriod(doc, 1, 0, GraphPeriod(5));

    EXPECT_EQ(compact(cellAt(doc, 0, 1)),
              R"({"analoguetype":"dir","channelnumber":[7,8],"graphtype":"week","max":12.5,"min":-2,)"
              R"("pos":"6 0 6 6","type":"analogue"})");
    EXPECT_EQ(compact(cellAt(doc, -1, 0)), R"({"channelnumber":1,"min":-3,"pos":"0 0 12 12","type":"bar"})");
    EXPECT_EQ(cellAt(doc, 1, 0).value("graphtype"), QJsonValue(""));
    // Nothing else in the document moved.
    EXPECT_EQ(cellAt(doc, 0, 0), cellAt(parseJson(kTwoPages), 0, 0));
    // Page 2 lies beyond the declared count but must still survive when the page array is written
    // back.
    EXPECT_EQ(doc.value("pagedefinitions").toArray().at(2),
              parseJson(kTwoPages).value("pagedefinitions").toArray().at(2));
}

TEST(CellEditing, WritersIgnoreUnreachableCells)
{
    using Writer = std::function<void(QJsonObject &, int, int)>;
    // Each lambda fixes the value to write, so all five writers share one signature and run
    // through the same targets.
    const Writer writers[] = {
        [](QJsonObject &d, int p, int c) { ConfigHandler::SetChannel(d, p, c, 3); },
        [](QJsonObject &d, int p, int c) { ConfigHandler::SetCellType(d, p, c, Backend::BAR); },
        [](QJsonObject &d, int p, int c) { ConfigHandler::SetGraphPeriod(d, p, c, GraphPeriod::DAY); },
        [](QJsonObject &d, int p, int c) { ConfigHandler::SetCellMax(d, p, c, 1); },
        [](QJsonObject &d, int p, int c) { ConfigHandler::SetCellMin(d, p, c, 1); },
    };
    const QJsonObject original = parseJson(kTwoPages);
    // In order: an element that is not an object, an index past the end, a negative index, a page
    // that exists but is not below the count of 2, a page below -1, and a second cell on the
    // one-cell mob page.
    const std::pair<int, int> targets[] = { { 0, 2 }, { 0, 3 }, { 0, -1 }, { 2, 0 }, { -2, 0 }, { -1, 1 } };
    for (const Writer &write : writers) {
        for (auto [page, cell] : targets) {
            // A new copy for each call keeps a stray write from carrying over into the next
            // comparison.
            QJsonObject doc = original;
            write(doc, page, cell);
            EXPECT_EQ(doc, original) << page << "/" << cell;
        }
    }
    // An object with a key "0" must not be mistaken for an array with an element 0.
    QJsonObject noMobFields = parseJson(R"({"mobpage": {"fielddefinitions": {"0": {}}}})");
    const QJsonObject before = noMobFields;
    for (const Writer &write : writers)
        write(noMobFields, -1, 0);
    EXPECT_EQ(noMobFields, before);
}

TEST(CellReading, AttributeReadersAndDefaults)
{
    const QJsonObject doc = parseJson(kTwoPages);
    EXPECT_EQ(ConfigHandler::GetGraphPeriod(doc, 0, 0), GraphPeriod::FIVE_MIN); // "HOUR" differs in case
    EXPECT_EQ(ConfigHandler::GetGraphPeriod(doc, 0, 1), GraphPeriod::HALF_DAY);
    EXPECT_EQ(ConfigHandler::GetGraphPeriod(doc, 0, 9), GraphPeriod::FIVE_MIN);
    EXPECT_EQ(ConfigHandler::GetAnalogueType(doc, 0, 1), Backend::DIRECTION);
    EXPECT_EQ(ConfigHandler::GetAnalogueType(doc, 0, 0), Backend::NONE);
    EXPECT_EQ(ConfigHandler::GetAnalogueType(doc, 5, 0), Backend::NONE);
    EXPECT_EQ(ConfigHandler::GetCellType(doc, -1, 0), Backend::BAR);
    EXPECT_EQ(ConfigHandler::GetCellType(doc, 0, 2), Backend::TEXT);
    EXPECT_EQ(ConfigHandler::GetCellMax(doc, 0, 0), 10);
    // A limit that is not set reads as NaN. NaN is unequal even to itself, so isnan() is needed;
    // EXPECT_EQ could not pass.
    EXPECT_TRUE(std::isnan(ConfigHandler::GetCellMin(doc, 0, 0)));
    EXPECT_EQ(ConfigHandler::GetCellMin(doc, 0, 1), -2);
    EXPECT_TRUE(std::isnan(ConfigHandler::GetCellMax(doc, 0, 1)));
    EXPECT_TRUE(std::isnan(ConfigHandler::GetCellMax(doc, 3, 0)));
    EXPECT_TRUE(std::isnan(ConfigHandler::GetCellMin(doc, 0, 7)));
    EXPECT_EQ(ConfigHandler::GetCellPosition(cellAt(doc, 0, 1)), "6 0 6 6");
    EXPECT_EQ(ConfigHandler::GetCellPosition(parseJson(R"({"pos": 5})")), "");

    // The position of a code is the number of its enumerator: "dir" at index 8 has to give
    // AnalogueOverride(8). A code inserted in the middle would shift all those after it.
    const char *codes[] = { "", "spd", "dpt", "hdg", "awa", "twa", "clk", "rud", "dir", "prp", "rpm" };
    for (int i = 0; i < 11; ++i) {
        QJsonObject cell{ { "analoguetype", codes[i] } };
        EXPECT_EQ(ConfigHandler::GetAnalogueType(cell), Backend::AnalogueOverride(i)) << codes[i];
    }
    EXPECT_EQ(ConfigHandler::GetAnalogueType(parseJson(R"({"analoguetype": "SPD"})")), Backend::NONE);

    // Channel lists: arrays stay, scalars are wrapped, absence reads as null.
    EXPECT_EQ(ConfigHandler::GetChannelNumber(parseJson(R"({"channelnumber": 65})")), QJsonArray({ 65 }));
    EXPECT_EQ(ConfigHandler::GetChannelNumber(parseJson(R"({"channelnumber": [65, 66]})")), QJsonArray({ 65, 66 }));
    EXPECT_EQ(ConfigHandler::GetChannelNumber(parseJson(R"({"channelnumber": []})")), QJsonArray());
    // The result is a list with one null, not an empty list, whereas a stored empty array stays
    // empty. Callers therefore cannot rely on at(0) being present.
    EXPECT_EQ(ConfigHandler::GetChannelNumber(QJsonObject()), QJsonArray({ QJsonValue() }));
    EXPECT_EQ(ConfigHandler::GetChannelNumber(parseJson(R"({"channelnumber": "x"})")), QJsonArray({ "x" }));
}

TEST(PageReading, FieldDefinitionsAndTheirWarnings)
{
    // Four elements against a "numberoffields" of 3, so the single-cell reader can be seen to use
    // the array size: index 3 still returns its cell.
    const QJsonObject page = parseJson(
        R"({"pagenumber": 7, "numberoffields": 3, "fielddefinitions": [{"pos": "a"}, 5, {"pos": "c"}, {"pos": "d"}]})");
    struct Case
    {
        QJsonObject page;
        int index;
        const char *expected;
        // Null means that no warning may appear. A negative index and an element that is not an
        // object both give an empty object silently; an index past the end does warn.
        const char *warning;
    } cases[] = {
        { page, 0, R"({"pos":"a"})", nullptr },
        { page, 1, "{}", nullptr },
        { page, 3, R"({"pos":"d"})", nullptr },
        { page, 4, "{}", "Field definition out of bounds." },
        { page, -1, "{}", nullptr },
        { parseJson(R"({"fielddefinitions": {"0": {}}})"), 0, "{}", "Property fielddefinitions expects array." },
        { QJsonObject(), 0, "{}", "Property fielddefinitions expects array." },
    };
    for (const Case &c : cases) {
        // Created per case so that a warning from one row is not counted in the next.
        LogCapture log;
        EXPECT_EQ(compact(ConfigHandler::GetFieldDefinition(c.page, c.index)), c.expected) << c.index;
        EXPECT_EQ(log.messages(QtWarningMsg), c.warning ? QStringList{ c.warning } : QStringList()) << c.index;
    }

    EXPECT_EQ(ConfigHandler::GetPageNumber(page), 7);
    EXPECT_EQ(ConfigHandler::GetPageNumber(QJsonObject()), 0);
    // Returns the declared number, not the four elements in the array.
    EXPECT_EQ(ConfigHandler::GetFieldCount(page), 3);
    // The list is cut to the smaller of the declared count and the array size: 3 of 4 here, then 4
    // when 9 are declared, and none for -1.
    EXPECT_EQ(ConfigHandler::GetFieldDefinitions(page).size(), 3);
    QJsonObject fewer = page;
    fewer["numberoffields"] = 9;
    EXPECT_EQ(ConfigHandler::GetFieldDefinitions(fewer).size(), 4);
    fewer["numberoffields"] = -1;
    EXPECT_TRUE(ConfigHandler::GetFieldDefinitions(fewer).isEmpty());
    EXPECT_TRUE(ConfigHandler::GetFieldDefinitions(parseJson(R"({"fielddefinitions": 1})")).isEmpty());
}

TEST(DocumentSwitches, ReadersDefaultAndWritersStore)
{
    // Neither the number 1 nor the string "true" counts as a boolean, so both switches read as
    // false until a writer replaces them with real booleans.
    QJsonObject doc = parseJson(R"({"showmob": 1, "showalarm": "true", "soundalarm": true})");
    EXPECT_FALSE(ConfigHandler::GetShowMOB(doc));
    EXPECT_FALSE(ConfigHandler::GetShowAlarm(doc));
    EXPECT_TRUE(ConfigHandler::GetSoundAlarm(doc));
    ConfigHandler::SetShowMOB(doc, true);
    ConfigHandler::SetShowAlarm(doc, true);
    ConfigHandler::SetSoundAlarm(doc, false);
    ConfigHandler::SetKeypadSensitivity(doc, 200);
    // Takes the page first and the document second, the reverse of the other writers. The 3 is
    // stored although this document has no pages, so the caller has to pass a sensible page.
    ConfigHandler::SetActivePage(3, doc);
    EXPECT_EQ(compact(doc), R"({"activepage":3,"keysens":200,"showalarm":true,"showmob":true,"soundalarm":false})");
    EXPECT_EQ(ConfigHandler::GetKeypadSensitivity(doc), 200);
    EXPECT_EQ(ConfigHandler::GetKeypadSensitivity(QJsonObject()), 4);
}

TEST(DocumentSwitches, DebugPrintLogsCompactDocument)
{
    LogCapture log;
    ConfigHandler::DebugPrintConfig(parseJson(R"({"b": [1, 2], "a": "x"})"));
    // Comparing with a one-element list also demands that the document is logged as a single info
    // message. The keys come out sorted, "a" before "b".
    EXPECT_EQ(log.messages(QtInfoMsg), QStringList{ R"({"a":"x","b":[1,2]})" });
}
