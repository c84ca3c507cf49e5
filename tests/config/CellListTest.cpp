/*
 * Checks how cell lists are read from a JSON configuration document and written back to it, in day
 * and night form and for the MOB page, addressed as page -1. The describe() helpers flatten each
 * cell to one line of text, so whole lists are compared as string lists and a mismatch shows the
 * differing field. The first two tests feed one shared document, kListDocument, through the
 * readers and the night overlay. The other two pass cells to SetFields, then look at the JSON or
 * read it again.
 */
#include "ConfigHandler.h"
#include "ConfigTestSupport.h"

#include <QJsonArray>

#include <cmath>

namespace {

// An entry that does not convert to an integer shows as 0, and an empty list shows as [], which
// keeps "no channels" apart from the default [0].
QString channels(const Backend::Cell &cell)
{
    QStringList parts;
    for (const QVariant &channel : cell.channel)
        parts << QString::number(channel.toInt());
    return "[" + parts.join(',') + "]";
}

// Limits are compared as text because NaN, the mark of an unset max or min, is not equal to
// itself; as "nan" two unset limits match.
QString number(double value)
{
    return std::isnan(value) ? QStringLiteral("nan") : QString::number(value);
}

// Everything a cell list carries, in one comparable line.
QString describe(const Backend::Cell &c)
{
    QStringList rules;
    for (const Backend::Rule &r : c.rules) {
        // Prints channel/condition/value/ and then the heading, data, background and misc colours.
        // A "gt" 3 rule on channel 65 starts "65/2/3/".
        rules << QStringLiteral("%1/%2/%3/%4%5%6%7")
                     .arg(r.channel)
                     .arg(int(r.condition))
                     .arg(r.value)
                     .arg(r.colourHeading.name(QColor::HexArgb), r.colourData.name(QColor::HexArgb),
                          r.colourBackground.name(QColor::HexArgb), r.colourMisc.name(QColor::HexArgb));
    }
    // Each arg() call fills the lowest-numbered marker still left, so the calls must stay in
    // marker order; a call with several strings fills that many at once. HexArgb keeps the alpha,
    // so opaque black reads #ff000000.
    return QStringLiteral(
               "i%1 ch%2 t%3 g%4 a%5 max%6 min%7 h%8 d%9 b%10 m%11 B%12 pos%13,%14,%15,%16 r[%17] %18|%19|%20")
        .arg(c.index)
        .arg(channels(c))
        .arg(int(c.type))
        .arg(int(c.graphPeriod))
        .arg(int(c.analogueOverride))
        .arg(number(c.max), number(c.min))
        .arg(c.colourHeading.name(QColor::HexArgb), c.colourData.name(QColor::HexArgb),
             c.colourBackground.name(QColor::HexArgb), c.colourMisc.name(QColor::HexArgb),
             c.colourBorder.name(QColor::HexArgb))
        .arg(c.x)
        .arg(c.y)
        .arg(c.spanX)
        .arg(c.spanY)
        .arg(rules.join(' '))
        .arg(c.heading, c.dataString)
        .arg(c.dataVal);
}

QStringList describe(const QList<Backend::Cell> &cells)
{
    QStringList result;
    for (const Backend::Cell &cell : cells)
        result << describe(cell);
    return result;
}

// The odd values back expectations in the tests below. Page 0 mixes positions of three, four and
// five parts, channels given as array, number, text or not at all, and colours that do not parse.
// Page 1 claims three fields but defines two, and the third page lies past the "numberofpages" of
// 2.
const char *kListDocument = R"({
    "numberofpages": 2,
    "colours": {"preset1": "#101010", "preset2": "#202020"},
    "mobpage": {"numberoffields": 1, "bordercolour": "#7f7f7f", "nightmode": {"bordercolour": "preset2"},
        "fielddefinitions": [{"channelnumber": 299, "pos": "0 0 12 12", "misccolour": "0xffffff",
                              "nightmode": {"backgroundcolour": "#000001", "channelnumber": []}}]},
    "pagedefinitions": [
        {"numberoffields": 5, "bordercolour": "#7f7f7f", "nightmode": {"bordercolour": "bad"}, "fielddefinitions": [
            {"channelnumber": [65, 66], "type": "graph", "graphtype": "hour", "pos": "0 0 6 6",
             "headingcolour": "preset1", "fontcolour": "#00ff00", "backgroundcolour": "#0000ff", "misccolour": "#ff0000",
             "rules": [{"condition": "gt", "value": 3}],
             "nightmode": {"fontcolour": "#ff0000", "type": "text", "pos": "1 1 2"}},
            {"channelnumber": 5, "pos": "0 6 12", "nightmode": {"fontcolour": "#ff0000"}},
            {"channelnumber": "x", "type": "text", "graphtype": "hour", "analoguetype": "spd", "pos": "0  0 12 12",
             "max": 5, "nightmode": {"type": "graph", "pos": "3  3 3 3", "channelnumber": [7, 8],
                                      "analoguetype": "dpt", "headingcolour": "preset2"}},
            {"type": "analogue", "analoguetype": "rud", "pos": "6 0 6 6 9", "min": -1,
             "nightmode": {"analoguetype": "prp", "graphtype": "day", "channelnumber": "9",
                           "rules": [{"misccolour": "#123456"}], "misccolour": "#00000"}},
            {"type": "bar", "pos": "a b c d", "rules": [5, {}], "nightmode": {"type": "graph", "graphtype": "week",
                                                                          "pos": "2 2 2 2"}}]},
        {"numberoffields": 3, "fielddefinitions": [{"channelnumber": 1, "pos": "0 0 6 6"}, {"channelnumber": 2, "pos": "6 0 6 6"}]},
        {"numberoffields": 1, "fielddefinitions": [{"channelnumber": 1, "pos": "0 0 6 6"}]}]})";

} // namespace

// Day cells take defaults for missing or unusable keys; night cells start from the day cell and
// change only where the night value is accepted. In the expected text t is the type: 0 text, 1
// analogue, 2 graph, 3 bar.
TEST(CellLists, DayNightAndMobLists)
{
    const QJsonObject doc = parseJson(kListDocument);
    const QString defaults = " Select Channel|OFF|0";
    // Index 1 is absent because "0 6 12" has three parts, which drops the cell while the others
    // keep their index. Positions split at single blanks and the first four parts count: "0  0 12
    // 12" has an empty second part and reads 0,0,0,12, "6 0 6 6 9" loses the 9, and letters read
    // as 0. The rule of cell 0 names no channel or colours, so it takes the cell's first channel,
    // 65, and the cell's colours. Cell 2 stays at 300 because "graphtype" counts only for a graph.
    const QStringList page0Day = {
        "i0 ch[65,66] t2 g3600 a0 maxnan minnan h#ff101010 d#ff00ff00 b#ff0000ff m#ffff0000 B#ff7f7f7f pos0,0,6,6 "
        "r[65/2/3/#ff101010#ff00ff00#ff0000ff#ffff0000]"
            + defaults,
        "i2 ch[0] t0 g300 a1 max5 minnan h#ffffffff d#ffffffff b#ff000000 m#ffffffff B#ff7f7f7f pos0,0,0,12 r[]"
            + defaults,
        "i3 ch[0] t1 g300 a7 maxnan min-1 h#ffffffff d#ffffffff b#ff000000 m#ffffffff B#ff7f7f7f pos6,0,6,6 r[]"
            + defaults,
        "i4 ch[0] t3 g300 a0 maxnan minnan h#ffffffff d#ffffffff b#ff000000 m#ffffffff B#ff7f7f7f pos0,0,0,0 "
        "r[0/1/0/#ffffffff#ffffffff#ff000000#ffffffff]"
            + defaults,
    };
    // The night font turns the data colour of cell 0 red, but its rule keeps the day green it took
    // from the day cell. In cell 3 the night channel "9" is text and "#00000" has five digits, so
    // both are passed over, and "graphtype" does nothing for an analogue cell. Cell 4 accepts
    // graph, week (7 * 86400 = 604800 seconds) and the four-part position.
    const QStringList page0Night = {
        // night type text, the three-part night pos is ignored, the unparsable night border keeps the day border
        "i0 ch[65,66] t0 g3600 a0 maxnan minnan h#ff101010 d#ffff0000 b#ff0000ff m#ffff0000 B#ff7f7f7f pos0,0,6,6 "
        "r[65/2/3/#ff101010#ff00ff00#ff0000ff#ffff0000]"
            + defaults,
        // night graph keeps the day period; five-part night pos is ignored; the night dial code needs an analogue type
        "i2 ch[7,8] t2 g300 a1 max5 minnan h#ff202020 d#ffffffff b#ff000000 m#ffffffff B#ff7f7f7f pos0,0,0,12 r[]"
            + defaults,
        // night rules default from the night object, which has no channel list of its own
        "i3 ch[0] t1 g300 a9 maxnan min-1 h#ffffffff d#ffffffff b#ff000000 m#ffffffff B#ff7f7f7f pos6,0,6,6 "
        "r[0/1/0/#ffffffff#ffffffff#ff000000#ff123456]"
            + defaults,
        "i4 ch[0] t2 g604800 a0 maxnan minnan h#ffffffff d#ffffffff b#ff000000 m#ffffffff B#ff7f7f7f pos2,2,2,2 "
        "r[0/1/0/#ffffffff#ffffffff#ff000000#ffffffff]"
            + defaults,
    };
    // Channel 299 is kept whole although it exceeds eight bits, and "0xffffff" does not parse as a
    // colour, so misc stays at its white default.
    const QStringList mobDay = {
        "i0 ch[299] t0 g300 a0 maxnan minnan h#ffffffff d#ffffffff b#ff000000 m#ffffffff B#ff7f7f7f pos0,0,12,12 r[]"
            + defaults,
    };
    // An empty night channel array is a valid override and clears the list, unlike the text "9" on
    // page 0.
    const QStringList mobNight = {
        "i0 ch[] t0 g300 a0 maxnan minnan h#ffffffff d#ffffffff b#ff000001 m#ffffffff B#ff202020 pos0,0,12,12 r[]"
            + defaults,
    };

    // The capture must exist before the first read, so that the reads below, odd values included,
    // are shown to log no warning.
    LogCapture log;
    EXPECT_EQ(describe(ConfigHandler::GetCellDefinitions(doc, 0)), page0Day);
    // The page handed over as an object must give the same list as its page number.
    EXPECT_EQ(describe(ConfigHandler::GetCellsFromPage(doc["pagedefinitions"].toArray().at(0).toObject(), doc)),
              page0Day);
    EXPECT_EQ(describe(ConfigHandler::GetNightModeCellDefinitions(doc, 0)), page0Night);
    // Page -1 and the MOB functions are two routes to the same day and night lists.
    EXPECT_EQ(describe(ConfigHandler::GetCellDefinitions(doc, -1)), mobDay);
    EXPECT_EQ(describe(ConfigHandler::GetMOBCellDefinitions(doc, false)), mobDay);
    EXPECT_EQ(describe(ConfigHandler::GetMOBCellDefinitions(doc, true)), mobNight);
    EXPECT_EQ(describe(ConfigHandler::GetNightModeCellDefinitions(doc, -1)), mobNight);
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());

    // "numberoffields" past the array: the cells that exist and one warning.
    EXPECT_EQ(ConfigHandler::GetCellDefinitions(doc, 1).size(), 2);
    EXPECT_EQ(log.messages(QtWarningMsg), QStringList{ "Field definition out of bounds." });

    // A hand-edited count far past the array (the MOB page is not validated) reads as quickly.
    log.clear();
    // 2147483647 is the largest 32-bit int. A single warning shows that reading ends with the
    // array and does not run on to the stated count.
    const QJsonObject huge = parseJson(R"({"mobpage": {"numberoffields": 2147483647,
        "fielddefinitions": [{"channelnumber": 1, "pos": "0 0 12 12"}]}})");
    EXPECT_EQ(ConfigHandler::GetMOBCellDefinitions(huge, true).size(), 1);
    EXPECT_EQ(log.messages(QtWarningMsg), QStringList{ "Field definition out of bounds." });
    log.clear();
    // Without the array the warning names the missing property, and no out-of-bounds warning
    // follows it.
    EXPECT_TRUE(ConfigHandler::GetMOBCellDefinitions(parseJson(R"({"mobpage": {"numberoffields": 2147483647}})"), false)
                    .isEmpty());
    EXPECT_EQ(log.messages(QtWarningMsg), QStringList{ "Property fielddefinitions expects array." });

    // Pages beyond the count, or not there at all, give no cells.
    for (int page : { 2, 3, -2 }) {
        // Page 2 is in the array but not below the "numberofpages" of 2, page 3 is past the array
        // as well, and -2 is below the MOB page's -1.
        EXPECT_TRUE(ConfigHandler::GetCellDefinitions(doc, page).isEmpty()) << page;
        EXPECT_TRUE(ConfigHandler::GetNightModeCellDefinitions(doc, page).isEmpty()) << page;
    }
    EXPECT_TRUE(ConfigHandler::GetMOBCellDefinitions(QJsonObject(), true).isEmpty());
}

// ApplyNightmodeDefs changes the caller's list in place and pairs each cell with the definition
// its index names, not with its place in the list.
TEST(CellLists, NightOverlayOnlyTouchesListedCells)
{
    const QJsonObject doc = parseJson(kListDocument);
    const QJsonObject page = doc["pagedefinitions"].toArray().at(0).toObject();
    QList<Backend::Cell> cells = ConfigHandler::GetCellsFromPage(page, doc);
    // Leaves indexes 2, 3 and 4, since cell 1 was already dropped on reading; list position and
    // index now differ for each cell.
    cells.removeFirst();
    QJsonArray longer = page["fielddefinitions"].toArray();
    // Definition 5 has a night colour but no cell, like definitions 0 and 1 by now. None of them
    // may add a cell.
    longer.append(QJsonObject{ { "nightmode", QJsonObject{ { "fontcolour", "#ff0000" } } } });
    ConfigHandler::ApplyNightmodeDefs(doc, cells,
                                      QJsonObject {{"nightmode", QJsonObject {{"bordercolour", "preset1"}}}}, longer);
    ASSERT_EQ(cells.size(), 3);
    EXPECT_EQ(cells.at(0).index, 2);
    // Channels 7 and 8 come from definition 2. Pairing by position would have used definition 0,
    // whose night object has no channels, and left 0.
    EXPECT_EQ(cells.at(0).channel, QList<QVariant>({ 7, 8 }));
    for (const Backend::Cell &cell : cells)
        EXPECT_EQ(cell.colourBorder, QColor(0x10, 0x10, 0x10));
}

TEST(CellLists, SetFieldsWritesDayAndNightDifferences)
{
    // "extra" and the "preset1" heading inside the field do not survive SetFields: definitions are
    // rebuilt from the cells, which carry resolved colours, so the heading comes back as #101010.
    QJsonObject doc = parseJson(R"({"numberofpages": 1, "colours": {"preset1": "#101010"},
        "mobpage": {"fielddefinitions": []},
        "pagedefinitions": [{"pagenumber": 3, "numberoffields": 1, "bordercolour": "preset1",
            "nightmode": {"bordercolour": "#ff0000"},
            "fielddefinitions": [{"channelnumber": 1, "pos": "0 0 12 12", "headingcolour": "preset1", "extra": true}]}]})");
    QList<Backend::Cell> day = ConfigHandler::GetCellDefinitions(doc, 0);
    ASSERT_EQ(day.size(), 1);

    // All cells below are copies of cell 0 and share its index, so SetFields has to pair day and
    // night cells by list position.
    Backend::Cell graph = day.at(0);
    graph.type = Backend::GRAPH;
    graph.graphPeriod = GraphPeriod::DAY;
    graph.channel = { 4, 5 };
    // The colours stand in the order background, heading, data, misc, as the JSON expected below
    // shows; describe() prints them in another order.
    graph.rules = { Backend::Rule{ 4, 2.5, Backend::LESS_THAN, Qt::black, Qt::white, Qt::red, Qt::blue } };
    Backend::Cell bar = day.at(0);
    bar.type = Backend::BAR;
    bar.max = 50;
    bar.min = -5;
    bar.x = 6;
    bar.analogueOverride = Backend::RPM;
    Backend::Cell odd = day.at(0);
    odd.type = Backend::GRAPH;
    // This period, and the condition on the next line, have no text form and are written as empty
    // strings, not left out.
    odd.graphPeriod = GraphPeriod(1);
    odd.rules = { Backend::Rule{ 1, 0, Backend::Condition(3), Qt::black, Qt::black, Qt::black, Qt::black } };

    Backend::Cell graphNight = graph;
    graphNight.colourMisc = QColor(1, 2, 3);
    graphNight.graphPeriod = GraphPeriod::WEEK;
    // One changed colour puts the whole rule array into the night object.
    graphNight.rules[0].colourMisc = Qt::green;
    Backend::Cell barNight = bar;
    // An omitted night key means "same as day", so the emptied channel list and the removed dial
    // must be stored explicitly, as [] and "".
    barNight.channel = {};
    barNight.type = Backend::ANALOGUE;
    barNight.analogueOverride = Backend::NONE;
    // A change to one part of the position stores all four: "6 0 12 3".
    barNight.spanY = 3;
    barNight.max = 1; // not a night key

    // Three day cells meet two night cells; the third has no counterpart and gets no night object.
    ConfigHandler::SetFields(doc, 0, { graph, bar, odd }, { graphNight, barNight });
    const QJsonObject page = doc.value("pagedefinitions").toArray().at(0).toObject();
    // The count follows the new list, from 1 to 3, while the page's own keys stay, including the
    // unresolved preset in its border.
    EXPECT_EQ(page["numberoffields"], QJsonValue(3));
    EXPECT_EQ(page["pagenumber"], QJsonValue(3));
    EXPECT_EQ(page["bordercolour"], QJsonValue("preset1"));
    EXPECT_EQ(compact(page["nightmode"].toObject()), R"({"bordercolour":"#ff0000"})");
    const QJsonArray fields = page["fielddefinitions"].toArray();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(compact(fields.at(0).toObject()),
              R"({"backgroundcolour":"#000000","channelnumber":[4,5],"fontcolour":"#ffffff","graphtype":"day",)"
              R"("headingcolour":"#101010","misccolour":"#ffffff",)"
              R"("nightmode":{"graphtype":"week","misccolour":"#010203","rules":[{"backgroundcolour":"#000000",)"
              R"("channelnumber":4,"condition":"lt","fontcolour":"#ff0000","headingcolour":"#ffffff",)"
              R"("misccolour":"#00ff00","value":2.5}]},"pos":"0 0 12 12",)"
              R"("rules":[{"backgroundcolour":"#000000","channelnumber":4,"condition":"lt","fontcolour":"#ff0000",)"
              R"("headingcolour":"#ffffff","misccolour":"#0000ff","value":2.5}],"type":"graph"})");
    EXPECT_EQ(compact(fields.at(1).toObject()),
              R"({"analoguetype":"rpm","backgroundcolour":"#000000","channelnumber":[1],"fontcolour":"#ffffff",)"
              R"("headingcolour":"#101010","max":50,"min":-5,"misccolour":"#ffffff",)"
              R"("nightmode":{"analoguetype":"","channelnumber":[],"pos":"6 0 12 3","type":"analogue"},)"
              R"("pos":"6 0 12 12","rules":[],"type":"bar"})");
    EXPECT_EQ(
        compact(fields.at(2).toObject()),
        R"({"backgroundcolour":"#000000","channelnumber":[1],"fontcolour":"#ffffff","graphtype":"",)"
        R"("headingcolour":"#101010","misccolour":"#ffffff","pos":"0 0 12 12","rules":[{"backgroundcolour":"#000000",)"
        R"("channelnumber":1,"condition":"","fontcolour":"#000000","headingcolour":"#000000","misccolour":"#000000",)"
        R"("value":0}],"type":"graph"})");

    // Identical lists write no night object; an unreachable page is left alone.
    QJsonObject same = doc;
    // Cell 0 had a night object from the write above, so its absence now shows that old
    // definitions are replaced, not merged.
    ConfigHandler::SetFields(same, 0, { graph }, { graph });
    EXPECT_FALSE(same.value("pagedefinitions")
                     .toArray()
                     .at(0)
                     .toObject()
                     .value("fielddefinitions")
                     .toArray()
                     .at(0)
                     .toObject()
                     .contains("nightmode"));
    for (int unreachable : { 1, -2 }) {
        QJsonObject before = doc;
        ConfigHandler::SetFields(before, unreachable, { graph }, {});
        EXPECT_EQ(before, doc);
    }
    QJsonObject mob = doc;
    // The MOB page had no "numberoffields"; the write adds it.
    ConfigHandler::SetFields(mob, -1, { bar }, {});
    EXPECT_EQ(mob.value("mobpage").toObject().value("numberoffields"), QJsonValue(1));
    EXPECT_EQ(mob.value("pagedefinitions"), doc.value("pagedefinitions"));
}

// Compares the lists and not the JSON, because writing turns preset names into plain colours and
// normalises position text: "0  0 6 6" reads as 0,0,0,6 and is written that way.
TEST(CellLists, RewritingAPageReadsBackTheSameLists)
{
    QJsonObject builtIn = builtInDocument();
    const QJsonObject fixture
        = parseJson(R"({"numberofpages": 1, "colours": {"preset1": "#123123", "preset2": "#321321"},
        "showalarm": true, "showmob": true, "mobpage": {"fielddefinitions": []},
        "pagedefinitions": [{"pagenumber": 0, "numberoffields": 3, "bordercolour": "preset1", "nightmode": {"bordercolour": "preset2"},
            "fielddefinitions": [
                {"channelnumber": [1, 2], "type": "analogue", "analoguetype": "awa", "pos": "0  0 6 6", "fontcolour": "preset2",
                 "rules": [{"channelnumber": 3, "value": 9, "condition": "gt", "misccolour": "preset1"}],
                 "nightmode": {"analoguetype": "nope", "rules": [{"value": 1}], "channelnumber": [], "pos": "1 1 1 1"}},
                {"channelnumber": 4, "type": "graph", "graphtype": "halfday", "pos": "6 0 6 6",
                 "nightmode": {"graphtype": "week", "type": "bar", "headingcolour": "red"}},
                {"channelnumber": 5, "type": "bar", "max": 10, "min": 1, "analoguetype": "clk", "pos": "0 6 12 6",
                 "nightmode": {"type": "analogue", "misccolour": "preset1"}}]}]})");
    const std::pair<QJsonObject, QList<int>> documents[] = {{builtIn, {-1, 0, 1, 2, 3, 4, 5}}, {fixture, {0}}};
    for (const auto &[original, pages] : documents) {
        for (int page : pages) {
            // Both lists must be read from the original before SetFields runs; read afterwards,
            // they would only be compared with themselves.
            const QList<Backend::Cell> day = ConfigHandler::GetCellDefinitions(original, page);
            const QList<Backend::Cell> night = ConfigHandler::GetNightModeCellDefinitions(original, page);
            QJsonObject doc = original;
            ConfigHandler::SetFields(doc, page, day, night);
            // Validation gets its own copy, so the reads below see exactly what SetFields left.
            QJsonObject validated = doc;
            EXPECT_TRUE(ConfigHandler::IsValidConfig(validated)) << page;
            EXPECT_EQ(describe(ConfigHandler::GetCellDefinitions(doc, page)), describe(day)) << page;
            EXPECT_EQ(describe(ConfigHandler::GetNightModeCellDefinitions(doc, page)), describe(night)) << page;
        }
    }
}
