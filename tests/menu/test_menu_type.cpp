// The "Type" page driven by keys: the types a channel may take, the rows each type needs, the
// bar limits' defaults and tenths, and the graph period.
#include "ActionFixture.h"
#include "NamedCase.h"

#include <cmath>

namespace {

// Adds to the action fixture a way to prepare one cell in the store and to read the types on
// offer.
class TypePage : public ActionTest
{
protected:
    static constexpr int kPage = 0;
    static constexpr int kCell = 0;

    // Writes straight to the store, so nothing the "Type" page does on a choice, such as filling
    // in bar limits, happens here.
    void setCell(int channel, Backend::CellType type)
    {
        store->SetChannel(kPage, kCell, channel);
        store->SetCellType(kPage, kCell, type);
    }
    QStringList typeOptions() const
    {
        QStringList labels;
        // A missing row or option list yields an empty result, which then fails the comparison in
        // the test.
        for (const QVariant &v : row("Type").value("options").toList())
            labels << v.toString();
        return labels;
    }
};

// The base comes first in aggregate initialisation, so the leading string of each case goes to it
// and becomes the test's name suffix.
struct OfferCase : NamedCase<OfferCase>
{
    int channel;
    Backend::CellType type;
    QStringList offered;
};
class TypesOffered : public TypePage, public ::testing::WithParamInterface<OfferCase>
{
};

TEST_P(TypesOffered, ByChannelAndPresentType)
{
    const OfferCase &c = GetParam();
    setCell(c.channel, c.type);
    // Opened only after the cell is set, since the options are built from the channel and type
    // found then.
    open({"Type"}, kCell);
    EXPECT_EQ(typeOptions(), c.offered);
}

const QStringList kAll{"Text", "Analogue", "Graph", "Bar"};

// A type the cell already has stays on offer even where the channel wouldn't get it: channel 117
// offers only "Text" to a text cell, but "Text" and "Graph" to a graph cell.
INSTANTIATE_TEST_SUITE_P(
    TypePage, TypesOffered,
    ::testing::Values(OfferCase{"timer_text_only", 117, Backend::TEXT, {"Text"}},
                      OfferCase{"timer_as_graph_keeps_graph", 117, Backend::GRAPH, {"Text", "Graph"}},
                      OfferCase{"timer_as_bar_keeps_bar", 117, Backend::BAR, {"Text", "Bar"}},
                      OfferCase{"timer_as_dial_keeps_dial", 117, Backend::ANALOGUE, {"Text", "Analogue"}},
                      OfferCase{"engine_one_speed_is_a_dial", 2592, Backend::TEXT, kAll},
                      OfferCase{"engine_pressure_is_no_dial", 2561, Backend::TEXT, {"Text", "Graph", "Bar"}},
                      OfferCase{"no_channel_offers_all", -1, Backend::TEXT, kAll},
                      OfferCase{"boat_speed_offers_all", 65, Backend::TEXT, kAll},
                      OfferCase{"load_cell_is_no_dial", 3, Backend::TEXT, {"Text", "Graph", "Bar"}}),
    OfferCase::testName);

TEST_F(TypePage, RowsFollowTheType)
{
    setCell(65, Backend::TEXT);
    open({"Type"}, kCell);
    EXPECT_EQ(rowTitles(), QStringList{"Type"});
    EXPECT_EQ(shownOption("Type"), "Text");

    // The page stays open throughout; each choice saves the type and rebuilds the rows in place.
    openRow("Type");
    choose("Graph");
    EXPECT_EQ(savedCell(kPage, kCell).value("type").toString(), "graph");
    EXPECT_EQ(rowTitles(), (QStringList{"Type", "Graph Period"}));
    EXPECT_EQ(shownOption("Type"), "Graph");

    openRow("Type");
    choose("Bar");
    EXPECT_EQ(rowTitles(), (QStringList{"Type", "Bar Max", "Bar Min"}));
    // The default maximum of 100 for channel 65, shown in tenths.
    EXPECT_EQ(row("Bar Max").value("active").toInt(), 1000);
    EXPECT_EQ(row("Bar Max").value("tens").toInt(), 4);
    EXPECT_EQ(row("Bar Max").value("decimal").toInt(), 1);
    EXPECT_TRUE(row("Bar Max").value("allownegative").toBool());

    openRow("Type");
    choose("Analogue");
    EXPECT_EQ(rowTitles(), QStringList{"Type"});
    EXPECT_EQ(shownOption("Type"), "Analogue");
}

TEST_F(TypePage, BarDefaultsByChannel)
{
    struct Case
    {
        int channel;
        double max, min;
    };
    const Case cases[] = {{11, 50, -50}, {89, 180, -180}, {64, 1000, 0}, {65, 100, 0}, {155, 50, -50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        setCell(c.channel, Backend::TEXT);
        // Assigning Undefined removes a key from a QJsonObject. Without this the limits saved by
        // the previous case would stay and no default would be used.
        editCell(kPage, kCell, "max", QJsonValue::Undefined);
        editCell(kPage, kCell, "min", QJsonValue::Undefined);
        // The first "Type" is the page, the second its row, so the dropdown is already open for
        // the choice.
        open({"Type", "Type"}, kCell);
        choose("Bar");
        EXPECT_EQ(savedCell(kPage, kCell).value("max").toDouble(), c.max);
        EXPECT_EQ(savedCell(kPage, kCell).value("min").toDouble(), c.min);
        // In tenths again: a minimum of -50 is shown as -500.
        EXPECT_EQ(row("Bar Min").value("active").toInt(), int(c.min * 10));
        leaveMenu();
    }
}

TEST_F(TypePage, StoredLimitsStayAndOneLimitGetsBothDefaults)
{
    setCell(11, Backend::BAR);
    store->SetBarMax(kPage, kCell, 7.5);
    store->SetBarMin(kPage, kCell, -2);
    open({"Type"}, kCell);
    EXPECT_EQ(row("Bar Max").value("active").toInt(), 75);
    EXPECT_EQ(row("Bar Min").value("active").toInt(), -20);
    // The limits are looked at when the page opens, so it has to be closed before the document is
    // changed.
    leaveMenu();

    // Only the minimum goes, yet the stored 7.5 is replaced as well: channel 11 gets 50 and -50 as
    // a pair, just by opening the page.
    editCell(kPage, kCell, "min", QJsonValue::Undefined);
    open({"Type"}, kCell);
    EXPECT_EQ(store->GetBarMax(kPage, kCell), 50.0);
    EXPECT_EQ(store->GetBarMin(kPage, kCell), -50.0);
}

TEST_F(TypePage, BarLimitsInTenths)
{
    setCell(65, Backend::BAR);
    store->SetBarMax(kPage, kCell, 99.99);
    store->SetBarMin(kPage, kCell, -5.0);
    open({"Type"}, kCell);
    // Cut off, not rounded: 99.99 is 999.9 tenths and shows as 999, not 1000.
    EXPECT_EQ(row("Bar Max").value("active").toInt(), 999);
    EXPECT_EQ(row("Bar Min").value("active").toInt(), -50);

    enterNumber("Bar Max", 12345); // 1234 and 5
    EXPECT_EQ(savedCell(kPage, kCell).value("max").toDouble(), 1234.5);
    EXPECT_EQ(row("Bar Max").value("active").toInt(), 12345);
}

TEST_F(TypePage, GraphPeriod)
{
    setCell(65, Backend::GRAPH);
    editCell(kPage, kCell, "graphtype", QJsonValue::Undefined);
    // Taken after the key is removed, so the later comparison proves that showing the default
    // period doesn't store it.
    const QJsonObject before = savedDocument();
    open({"Type"}, kCell);
    EXPECT_EQ(shownOption("Graph Period"), "5 min");
    EXPECT_EQ(row("Graph Period").value("options").toList(),
              (QVariantList{"5 min", "15 min", "1 hour", "12 hour", "24 hour", "1 week"}));
    EXPECT_EQ(savedDocument(), before); // nothing written

    // An unknown period must select the first option instead of leaving the dropdown without a
    // valid row.
    editCell(kPage, kCell, "graphtype", "fortnight");
    openRow("Graph Period");
    EXPECT_EQ(menuIndex(), 0);
    choose("1 week");
    // The stored word differs from the label: "1 week" is saved as "week".
    EXPECT_EQ(savedCell(kPage, kCell).value("graphtype").toString(), "week");
    openRow("Graph Period");
    choose("12 hour");
    EXPECT_EQ(store->GetGraphPeriod(kPage, kCell), HALF_DAY);
    EXPECT_EQ(shownOption("Graph Period"), "12 hour");
}

} // namespace
