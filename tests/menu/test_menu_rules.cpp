// "Rules" and "Clear Night Mode" driven by keys: adding, editing and removing colour rules by day
// and by night, and clearing a cell's night mode.
#include "ActionFixture.h"

#include <QJsonArray>

namespace {

// Works on one cell, page 0 and cell 0, and sets up its rules by replacing the saved array before
// or while a page is open. The tests then edit by keys and compare the saved rules with the rows
// shown. Rule pages are titled from 1 while currentRule and the arrays count from 0.
class RulePages : public ActionTest
{
protected:
    static constexpr int kPage = 0;
    static constexpr int kCell = 0;

    // Night rules sit inside the cell's "nightmode" object. Where that object or its rules are
    // missing, the result is an empty array, the same as for no rules.
    QJsonArray savedRules(bool night = false, int page = kPage, int cell = kCell) const
    {
        const QJsonObject c = savedCell(page, cell);
        return night ? c.value("nightmode").toObject().value("rules").toArray() : c.value("rules").toArray();
    }
    // Rule pages of the open "Rules" page.
    QStringList ruleRows() const { return rowTitles().mid(1); }
    // Replaces the whole array, so rules from an earlier call in the same test are gone.
    void setRules(const QJsonArray &rules) { editCell(kPage, kCell, "rules", rules); }
    // Fills in every colour, so that tests need to vary only the condition and the value.
    static QJsonObject rule(const char *condition, double value)
    {
        return QJsonObject{{"channelnumber", 65}, {"condition", condition}, {"value", value},
                           {"headingcolour", "#ffffff"}, {"fontcolour", "#ffffff"}, {"backgroundcolour", "#000000"},
                           {"misccolour", "#ffffff"}};
    }
};

TEST_F(RulePages, AddRuleStopsAtFive)
{
    open({"Rules"}, kCell);
    EXPECT_EQ(rowTitles(), QStringList{"Add Rule"});
    // One attempt more than the limit: the sixth must leave the count at 5.
    for (int i = 1; i <= 6; ++i) {
        openRow("Add Rule");
        EXPECT_TRUE(atPage()); // closed again at once
        EXPECT_EQ(savedRules().size(), qMin(i, 5));
    }
    EXPECT_EQ(ruleRows(), (QStringList{"Rule 1", "Rule 2", "Rule 3", "Rule 4", "Rule 5"}));
    const QJsonObject added = savedRules().at(0).toObject();
    // A new rule starts as "equal to 0".
    EXPECT_EQ(added.value("condition").toString(), "eq");
    EXPECT_EQ(added.value("value").toDouble(), 0.0);
}

TEST_F(RulePages, HandEditedCellWithMoreThanFiveRules)
{
    QJsonArray seven;
    for (int i = 0; i < 7; ++i)
        seven.append(rule("gt", i));
    setRules(seven);
    open({"Rules"}, kCell);
    EXPECT_EQ(ruleRows().size(), 7);
    // The limit blocks adding but does not trim: seven rules stay seven, and all of them keep
    // their page.
    openRow("Add Rule");
    EXPECT_EQ(store->GetRules(kPage, kCell, false).size(), 7);
    EXPECT_EQ(ruleRows().last(), "Rule 7");
}

TEST_F(RulePages, ConditionReadsAndStores)
{
    setRules({rule("lt", 1.0)});
    open({"Rules", "Rule 1"}, kCell);
    EXPECT_EQ(pageTitle(), "Rule 1");
    // Counted from 0, so "Rule 1" is index 0; -1 means that no rule page is open, as checked after
    // leaving it.
    EXPECT_EQ(currentRule, 0);
    EXPECT_EQ(shownOption("Condition"), "Less <");
    EXPECT_EQ(row("Condition").value("options").toList(),
              (QVariantList{"Equal =", "Greater >", "Less <"}));
    openRow("Condition");
    choose("Greater >");
    EXPECT_EQ(savedRules().at(0).toObject().value("condition").toString(), "gt");
    EXPECT_EQ(shownOption("Condition"), "Greater >");
    press("P"); // leave the rule page
    EXPECT_EQ(currentRule, -1);
    EXPECT_EQ(pageTitle(), "Rules");
    EXPECT_TRUE(atPage());
}

TEST_F(RulePages, ValueShowsHundredthsCutTowardZero)
{
    struct Case
    {
        double stored;
        int shown;
    };
    // 12.345 is cut to 1234, not rounded up. 0.29, 0.57 and 1.16 guard the other side: times 100
    // they come out just below 29, 57 and 116 in floating point, so a bare cut would show one
    // hundredth too little.
    const Case cases[] = {{12.345, 1234}, {-0.5, -50}, {0.29, 29}, {0.57, 57}, {1.16, 116}, {9999.99, 999999}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        setRules({rule("eq", c.stored)});
        open({"Rules", "Rule 1"}, kCell);
        EXPECT_EQ(row("Value").value("active").toInt(), c.shown);
        // Four digits before the point and two after it, so 9999.99, shown as 999999, fills the
        // row.
        EXPECT_EQ(row("Value").value("tens").toInt(), 4);
        EXPECT_EQ(row("Value").value("decimal").toInt(), 2);
        EXPECT_TRUE(row("Value").value("allownegative").toBool());
        leaveMenu();
    }
}

TEST_F(RulePages, ValueSavesHundredths)
{
    setRules({rule("eq", 0)});
    open({"Rules", "Rule 1"}, kCell);
    enterNumber("Value", 15025); // 0150 and 25
    // The row edits whole hundredths: 15025 divided by 100 is saved as 150.25.
    EXPECT_EQ(savedRules().at(0).toObject().value("value").toDouble(), 150.25);

    // A saved 0.29 opens as 29 hundredths, so editing one digit keeps the others.
    setRules({rule("eq", 0.29)});
    openRow("Value");
    press("DM"); // the tenths digit, next to the units digit the cursor starts on
    // While a digit is open the index holds the whole number in hundredths, not the single digit.
    EXPECT_EQ(menuIndex(), 29);
    // One step up on the tenths digit adds 10 hundredths: 29 becomes 39, saved as 0.39.
    press("UM");
    EXPECT_EQ(savedRules().at(0).toObject().value("value").toDouble(), 0.39);
}

TEST_F(RulePages, ARuleThatIsGoneReadsZero)
{
    setRules({rule("lt", 5.5)});
    open({"Rules", "Rule 1"}, kCell);
    EXPECT_EQ(shownOption("Condition"), "Less <");
    // Removes the rule in the store while its page is open, so the redraw asks for an index that
    // no longer exists. The rows must fall back to 0 and not keep option 2 and 550.
    store->RemoveRule(kPage, kCell, 0, false);
    engine->redrawNow();
    EXPECT_EQ(row("Condition").value("active").toInt(), 0);
    EXPECT_EQ(row("Value").value("active").toInt(), 0);
}

TEST_F(RulePages, RulePagesOfferTheMiscColourByCellType)
{
    store->SetCellType(kPage, kCell, Backend::GRAPH);
    setRules({rule("eq", 0)});
    open({"Rules", "Rule 1"}, kCell);
    EXPECT_EQ(rowTitles(), (QStringList{"Condition", "Value", "Title Colour", "Data Colour", "Axis Markers Colour",
                                        "Background Colour", "Remove Rule"}));
    openRow("Axis Markers Colour");
    EXPECT_EQ(pageTitle(), "Axis Markers Colour");
    // The row's title depends on the cell type, but the page behind it is the general MISC colour
    // page.
    EXPECT_EQ(engine->GetCurrentPageType(), MISC);
    leaveMenu();

    // The type is changed with the menu closed; the next opening builds the rows for a text cell,
    // which has no misc colour row.
    store->SetCellType(kPage, kCell, Backend::TEXT);
    open({"Rules", "Rule 1"}, kCell);
    EXPECT_EQ(rowTitles(), (QStringList{"Condition", "Value", "Title Colour", "Data Colour", "Background Colour",
                                        "Remove Rule"}));
}

TEST_F(RulePages, RemoveRuleRenumbersAndGoesBackToRules)
{
    // Four different values, so the ones left tell which rule was removed.
    setRules({rule("eq", 1), rule("eq", 2), rule("eq", 3), rule("eq", 4)});
    open({"Rules", "Rule 2", "Remove Rule"}, kCell);
    EXPECT_EQ(rowTitles(), (QStringList{"Cancel", "Confirm"}));
    openRow("Cancel");
    EXPECT_EQ(pageTitle(), "Rule 2");
    EXPECT_EQ(store->GetRules(kPage, kCell, false).size(), 4);

    // Without a cell the path continues from the page already open, here "Rule 2".
    open({"Remove Rule", "Confirm"});
    EXPECT_TRUE(atPage());
    // Confirm goes back past the page of the removed rule, since that page has nothing left to
    // show.
    EXPECT_EQ(pageTitle(), "Rules");
    EXPECT_EQ(currentRule, -1);
    EXPECT_EQ(ruleRows(), (QStringList{"Rule 1", "Rule 2", "Rule 3"}));
    QList<double> values;
    for (const QJsonValue &r : savedRules())
        values << r.toObject().value("value").toDouble();
    // The titles are numbered anew from the position, so only the values 1, 3 and 4 show that the
    // second rule went.
    EXPECT_EQ(values, (QList<double>{1, 3, 4}));
}

TEST_F(RulePages, NightRulesStartAsACopyOfTheDayRules)
{
    setRules({rule("gt", 7)});
    open({"Night Mode", "Rules"}, kCell);
    EXPECT_EQ(ruleRows(), QStringList{"Rule 1"}); // the day rules, read for the night
    openRow("Rule 1");
    openRow("Condition");
    choose("Less <");
    // The first night edit stores the night's own copy: it holds "lt" while the day rule keeps
    // "gt".
    EXPECT_EQ(savedRules(true).size(), 1);
    EXPECT_EQ(savedRules(true).at(0).toObject().value("condition").toString(), "lt");
    EXPECT_EQ(savedRules(false).at(0).toObject().value("condition").toString(), "gt");
    press("P");
    openRow("Add Rule");
    // Adding now extends the night copy alone, 2 against 1.
    EXPECT_EQ(savedRules(true).size(), 2);
    EXPECT_EQ(savedRules(false).size(), 1);
    leaveMenu();

    open({"Rules"}, kCell);
    EXPECT_EQ(ruleRows(), QStringList{"Rule 1"});
}

TEST_F(RulePages, ClearNightModeOnTheMobPageLeavesTheNumberedPages)
{
    showMobPage();
    // Page -1 is the MOB page. The same night colour goes on cell 0 of page 0 as well, to show
    // later that clearing one leaves the other.
    store->SetColour(-1, 0, HEADING, Qt::red, true, -1);
    store->SetColour(kPage, 0, HEADING, Qt::red, true, -1);

    open({"Night Mode", "Clear Night Mode"}, 0);
    openRow("Cancel");
    EXPECT_EQ(listTitle(), "Edit Cell Night Mode");
    EXPECT_TRUE(atList());
    EXPECT_TRUE(savedCell(-1, 0).contains("nightmode"));

    // Continues from the night mode list, to which Cancel had returned.
    open({"Clear Night Mode", "Confirm"});
    EXPECT_EQ(listTitle(), "Edit Cell");
    // Confirm also leaves night editing, so the list shown is the cell's day list.
    EXPECT_FALSE(nightmode);
    EXPECT_FALSE(savedCell(-1, 0).contains("nightmode"));
    EXPECT_EQ(store->GetColour(kPage, 0, HEADING, true, -1), QColor(Qt::red));
}

} // namespace
