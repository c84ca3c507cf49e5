/*
 * Checks how ConfigHandler reads the colour rules of a cell, by day and by night, and how its
 * editing calls rewrite them in the JSON document. Rules and cells are turned into text first, so
 * a whole list or cell compares in one step and a failure prints readably. The reading test works
 * on a single document with one page. The editing test gives each case its own copy of a document
 * whose cells sit under "mobpage", runs the edit, then looks at the edited cell, its neighbours
 * and, where nothing may change, the whole document.
 */
#include "ConfigHandler.h"
#include "ConfigTestSupport.h"

#include <QJsonArray>

#include <functional>

namespace {

// Page -1 stands for the "mobpage" object, other numbers index "pagedefinitions". A page or cell
// that does not exist reads as an empty object, because Qt's JSON getters return Undefined there.
// QJsonObject keeps its keys sorted, which is why the expected texts list them alphabetically.
QString cellText(const QJsonObject &doc, int page, int cell)
{
    const QJsonObject pageDef = page == -1 ? doc.value("mobpage").toObject()
                                           : doc.value("pagedefinitions").toArray().at(page).toObject();
    return compact(pageDef.value("fielddefinitions").toArray().at(cell).toObject());
}

// The text holds channel, condition as a number, value, then the heading, data, background and
// misc colours. In the reading test "lt" prints as 0, the default condition as 1 and "gt" as 2.
QString describe(const Backend::Rule &r)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(r.channel)
        .arg(int(r.condition))
        .arg(r.value)
        .arg(r.colourHeading.name(), r.colourData.name(), r.colourBackground.name(), r.colourMisc.name());
}

QStringList describe(const QList<Backend::Rule> &rules)
{
    QStringList result;
    for (const Backend::Rule &r : rules)
        result << describe(r);
    return result;
}

} // namespace

TEST(ColourRules, ReadingRules)
{
    // Cell 0 lists five day entries but gives four rules: the bare 7 is not an object and is
    // skipped. A channel pair counts by its first number, so {} takes 33 from the cell's [33, 34]
    // and the next entry gives 40. Cell 1 has an object in place of its day rule array, and cell 2
    // a number in place of its night one.
    const QJsonObject doc = parseJson(R"({
        "numberofpages": 1,
        "colours": {"preset1": "#010101"},
        "pagedefinitions": [{"fielddefinitions": [
            {"channelnumber": [33, 34], "headingcolour": "#111111", "fontcolour": "preset1",
             "backgroundcolour": "#333333", "misccolour": "#444444",
             "rules": [
                {},
                {"channelnumber": [40, 41], "condition": "gt", "value": 2.5, "headingcolour": "",
                 "fontcolour": "bad", "backgroundcolour": "", "misccolour": "preset1"},
                7,
                {"channelnumber": "x", "condition": "GT", "value": "5"},
                {"channelnumber": 12, "condition": "lt", "value": -1}],
             "nightmode": {"headingcolour": "#aaaaaa", "rules": [{"condition": "lt"}, {"channelnumber": 9, "condition": 1}]}},
            {"headingcolour": "#111111", "rules": {"a": 1}, "nightmode": {"channelnumber": 77, "rules": [{}]}},
            {"channelnumber": [], "nightmode": {"rules": 3}, "rules": [{}]}]}]})");
    struct Case
    {
        // The page has cells 0 to 2; 3 is one past the end and must give no rules.
        int cell;
        // Night rules fill their gaps from the night object and not from the cell: the first night
        // rule of cell 0 has channel 0, not 33.
        bool night;
        QStringList expected;
    } cases[] = {
        { 0, false,
          { "33 1 0 #111111 #010101 #333333 #444444",   // every key from the cell
            "40 2 2.5 #ffffff #ffffff #000000 #010101", // present but unusable colours fall back
            "0 1 0 #111111 #010101 #333333 #444444",    // channel text reads 0; "GT" and "5" do not count
            "12 0 -1 #111111 #010101 #333333 #444444" } },
        { 0, true,
          { "0 0 0 #aaaaaa #ffffff #000000 #ffffff", // night rules default from the night object
            "9 1 0 #aaaaaa #ffffff #000000 #ffffff" } },
        { 1, false, {} },
        { 1, true, { "77 1 0 #ffffff #ffffff #000000 #ffffff" } },
        { 2, true, { "0 1 0 #ffffff #ffffff #000000 #ffffff" } }, // no night rules: the day rules
        { 3, false, {} },
        { 3, true, {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(ConfigHandler::GetRules(doc, 0, c.cell, c.night)), c.expected) << c.cell << " " << c.night;
    EXPECT_TRUE(ConfigHandler::GetRules(doc, 1, 0, false).isEmpty());
}

TEST(ColourRules, EditingDayAndNightRules)
{
    // Cell 0 has a day rule and no night object, cell 1 a night object but no rules at all, and
    // cell 2 a rule entry that is not an object. The cases lean on these shapes, so a change here
    // alters their expected texts.
    const char *base = R"({"numberofpages": 1, "mobpage": {"fielddefinitions": [
        {"channelnumber": [33, 34], "headingcolour": "#111111", "fontcolour": "#222222",
         "rules": [{"channelnumber": 33, "condition": "lt", "value": 1}]},
        {"channelnumber": 5, "misccolour": "preset2", "nightmode": {"fontcolour": "#ff0000"}},
        {"rules": [3]}]}})";
    using Op = std::function<void(QJsonObject &)>;
    struct Case
    {
        const char *name;
        int cell;
        Op op;
        const char *expected; // the cell afterwards; nullptr: unchanged
    } cases[] = {
        {"add a day rule", 0, [](QJsonObject &d) { ConfigHandler::AddRule(d, -1, 0, false); },
         R"({"channelnumber":[33,34],"fontcolour":"#222222","headingcolour":"#111111","rules":[)"
         R"({"channelnumber":33,"condition":"lt","value":1},)"
         R"({"backgroundcolour":"","channelnumber":33,"condition":"eq","fontcolour":"#222222","headingcolour":"#111111",)"
         R"("misccolour":"","value":0}]})"},
        {"add a night rule copies the day rules first, with the day colours", 1,
         [](QJsonObject &d) { ConfigHandler::AddRule(d, -1, 1, true); },
         R"({"channelnumber":5,"misccolour":"preset2","nightmode":{"fontcolour":"#ff0000","rules":[)"
         R"({"backgroundcolour":"","channelnumber":5,"condition":"eq","fontcolour":"","headingcolour":"",)"
         R"("misccolour":"preset2","value":0}]}})"},
        {"night add then remove drops the night rules again", 0,
         [](QJsonObject &d) {
             // The night list starts as a copy of the one day rule, so the added rule gets index
             // 1. Removing it leaves a list equal to the day rules; the "rules" key then goes,
             // while the empty "nightmode" object stays.
             ConfigHandler::AddRule(d, -1, 0, true);
             ConfigHandler::RemoveRule(d, -1, 0, 1, true);
         },
         R"({"channelnumber":[33,34],"fontcolour":"#222222","headingcolour":"#111111","nightmode":{},)"
         R"("rules":[{"channelnumber":33,"condition":"lt","value":1}]})"},
        {"night condition on a copy of the day rules", 0,
         [](QJsonObject &d) { ConfigHandler::SetRuleCondition(d, -1, 0, 0, Backend::GREATER_THAN, true); },
         R"({"channelnumber":[33,34],"fontcolour":"#222222","headingcolour":"#111111",)"
         R"("nightmode":{"rules":[{"channelnumber":33,"condition":"gt","value":1}]},)"
         R"("rules":[{"channelnumber":33,"condition":"lt","value":1}]})"},
        {"day value and condition", 0,
         [](QJsonObject &d) {
             // Both edits hit the same rule, which goes from "lt" 1 to "eq" 7.5; the second must
             // keep what the first wrote.
             ConfigHandler::SetRuleValue(d, -1, 0, 0, 7.5, false);
             ConfigHandler::SetRuleCondition(d, -1, 0, 0, Backend::EQUAL, false);
         },
         R"({"channelnumber":[33,34],"fontcolour":"#222222","headingcolour":"#111111",)"
         R"("rules":[{"channelnumber":33,"condition":"eq","value":7.5}]})"},
        {"rule that is not an object becomes one", 2,
         [](QJsonObject &d) { ConfigHandler::SetRuleValue(d, -1, 2, 0, 1, false); }, R"({"rules":[{"value":1}]})"},
        {"remove the last day rule", 0, [](QJsonObject &d) { ConfigHandler::RemoveRule(d, -1, 0, 0, false); },
         R"({"channelnumber":[33,34],"fontcolour":"#222222","headingcolour":"#111111","rules":[]})"},
        {"out-of-range numbers and conditions change nothing", 0,
         [](QJsonObject &d) {
             // Cell 0 has a single rule, so index 1 is the first one out of range.
             ConfigHandler::RemoveRule(d, -1, 0, 1, false);
             // A refused night edit must not leave a copy of the day rules behind in "nightmode"
             // either; the whole-document comparison below would show it.
             ConfigHandler::RemoveRule(d, -1, 0, -1, true);
             ConfigHandler::SetRuleCondition(d, -1, 0, 0, Backend::Condition(3), false);
             ConfigHandler::SetRuleCondition(d, -1, 0, 1, Backend::LESS_THAN, true);
             ConfigHandler::SetRuleValue(d, -1, 0, -1, 4, false);
             // Cell 1 has neither day nor night rules, so even index 0 is out of range there.
             ConfigHandler::SetRuleValue(d, -1, 1, 0, 4, true);
         },
         nullptr},
        {"unreachable cells change nothing", 0,
         [](QJsonObject &d) {
             ConfigHandler::AddRule(d, -1, 3, false);
             // The base document has no "pagedefinitions", so page 0 cannot be found, and the call
             // must not create it.
             ConfigHandler::AddRule(d, 0, 0, true);
             ConfigHandler::AddRule(d, -1, -1, false);
         },
         nullptr},
    };
    const QJsonObject original = parseJson(base);
    for (const Case &c : cases) {
        // Qt's JSON objects detach on write, so the edit leaves the original intact for the
        // comparisons and the next case.
        QJsonObject doc = original;
        c.op(doc);
        EXPECT_EQ(cellText(doc, -1, c.cell), c.expected ? QString(c.expected) : cellText(original, -1, c.cell))
            << c.name;
        // The bound is the number of cells in the base document; a cell added there needs a higher
        // bound to be checked.
        for (int other = 0; other < 3; ++other) {
            if (other != c.cell)
                EXPECT_EQ(cellText(doc, -1, other), cellText(original, -1, other)) << c.name << " cell " << other;
        }
        // Comparing cells would miss a change outside them, such as a new key at the top level.
        if (!c.expected)
            EXPECT_EQ(doc, original) << c.name;
    }
}
