// "Rules" of both cell menus: one page per colour rule of the cell, with its condition, value,
// colours and removal; and "Clear Night Mode" of the night-mode cell menu.
#include "MenuActions.h"

#include "ActionRows.h"
#include "DataStore.h"
#include "MenuHandler.h"

// Builds the pages that list, add, edit and remove the colour rules of a cell, and the
// confirmation that clears its night mode. buildRuleItems creates the fixed rows and has to run
// before populateRules, which adds one page row for each stored rule. The rule pages share
// EditRulesEntries: opening one sets currentRule, and the rows find their rule by that index and
// their cell through menuTarget whenever they read or write. The nightmode flag goes with each
// rule call to the store.
MenuPageItems RulesEntries;
MenuPageItems ClearNightEntries;

namespace {

// A cell holds at most this many rules.
constexpr int kMaxRules = 5;

MenuPageItems EditRulesEntries;
MenuPageItems DeleteRuleEntries;

QSharedPointer<MenuPageItemDropdown> AddRule;
QSharedPointer<MenuPageItemDropdown> RuleCondition;
QSharedPointer<MenuPageItemNumeric> RuleValue;
QSharedPointer<MenuPageItemPage> RulePageHeadingColour;
QSharedPointer<MenuPageItemPage> RulePageDataColour;
// Kept apart from the other colour rows because its title, and whether it is listed at all, depend
// on the cell's type.
QSharedPointer<MenuPageItemPage> RulePageMiscColour;
QSharedPointer<MenuPageItemPage> RulePageBackgroundColour;
QSharedPointer<MenuPageItemPage> DeleteRulePage;

QList<Backend::Rule> rulesOfCell(DataStore *store, MenuHandler *menu)
{
    const MenuTarget t = menuTarget(store, menu);
    // Fetched anew on each call, so counts and index checks see rules added or removed since the
    // list was built.
    return store->GetRules(t.page, t.cell, nightmode);
}

// The open rule, when it still exists.
bool currentRuleOf(DataStore *store, MenuHandler *menu, Backend::Rule &rule)
{
    const QList<Backend::Rule> rules = rulesOfCell(store, menu);
    // currentRule is -1 once a rule page has closed, and an index can pass the end when rules are
    // removed: with three rules only 0 to 2 are valid. On failure the output argument is left
    // untouched, so callers must test the result.
    if (currentRule < 0 || currentRule >= rules.size())
        return false;
    rule = rules.at(currentRule);
    return true;
}

QSharedPointer<MenuPageItemPage> colourPageRow(const QString &title, cellColour role)
{
    // The colour pages share ColourEntries and differ only in title and role, so the role has to
    // be right for each.
    auto page = actionPage(title, role, &ColourEntries);
    page->populate = UpdateHSV;
    page->exit = ExitHSV;
    return pageRow(title, page);
}

void addRule(DataStore *store, Backend *, MenuHandler *menu)
{
    // At five rules the command adds nothing. The count is taken when the command runs, not when
    // the page was filled.
    if (rulesOfCell(store, menu).size() < kMaxRules) {
        const MenuTarget t = menuTarget(store, menu);
        store->AddRule(t.page, t.cell, nightmode);
        // Requested after the rule is stored, so that a refilled list can include it.
        menu->redraw();
    }
    // Emitted on both paths, so the row also closes when the limit is reached.
    emit menu->cancelTransition();
}

QSharedPointer<MenuPageItemDropdown> conditionRow()
{
    const auto option = [](const char *label, Backend::Condition condition) {
        return MenuPageItemOption(QString::fromLatin1(label), [condition](DataStore *store, MenuHandler *menu) {
            const MenuTarget t = menuTarget(store, menu);
            // currentRule is read when the option is chosen, not when it is built, which lets one
            // set of options serve the page of whichever rule is open.
            store->SetRuleCondition(t.page, t.cell, currentRule, condition, nightmode);
        });
    };
    return choiceRow(
        QStringLiteral("Condition"),
        [](DataStore *store, MenuHandler *menu, Backend *) {
            Backend::Rule rule;
            if (!currentRuleOf(store, menu, rule))
                return 0;
            // Translates the condition into its position in the option list below, so the two must
            // change together. A rule that no longer exists shows as position 0, "Equal =".
            switch (rule.condition) {
            case Backend::LESS_THAN:
                return 2;
            case Backend::GREATER_THAN:
                return 1;
            case Backend::EQUAL:
                break;
            }
            return 0;
        },
        {option("Equal =", Backend::EQUAL), option("Greater >", Backend::GREATER_THAN),
         option("Less <", Backend::LESS_THAN)});
}

QSharedPointer<MenuPageItemNumeric> valueRow()
{
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    row->title = QStringLiteral("Value");
    row->tens = 4;
    // The row works on whole hundredths, so 1250 stands for 12.50. This 2, the 2 given to
    // toImpliedDecimals and the setter's 100.0 must agree, or values shift by powers of ten.
    row->decimal = 2;
    row->allowNegative = true;
    row->valueGetter = [](DataStore *store, MenuHandler *menu, Backend *) {
        Backend::Rule rule;
        return currentRuleOf(store, menu, rule) ? toImpliedDecimals(rule.value, 2) : 0;
    };
    row->valueSetter = [](DataStore *store, MenuHandler *menu, int value) {
        const MenuTarget t = menuTarget(store, menu);
        // The divisor is a floating-point number to keep the fraction: -250 becomes -2.5, where
        // integer division would give -2.
        store->SetRuleValue(t.page, t.cell, currentRule, value / 100.0, nightmode);
    };
    return row;
}

// The action of both "Cancel" rows: it leaves the confirmation page without touching the store.
void backOnce(DataStore *, Backend *, MenuHandler *menu)
{
    emit menu->cancelTransition();
    emit menu->backMenuSignal();
}

// Leaves the confirmation page and the page it was reached from.
void backTwice(MenuHandler *menu)
{
    emit menu->cancelTransition();
    emit menu->backMenuSignal();
    emit menu->backMenuSignal();
}

// The row and page of rule `index`; the page addresses the rule while it is open.
QSharedPointer<MenuPageItemPage> rulePageRow(int index)
{
    // Titles count from one and currentRule from zero, so index 0 is "Rule 1".
    const QString title = QStringLiteral("Rule %1").arg(index + 1);
    auto page = actionPage(title, MenuPageType::Edit, &EditRulesEntries);
    page->populate = [index](DataStore *, MenuHandler *, Backend *) { currentRule = index; };
    // With -1 currentRuleOf fails, so the getters fall back to their defaults instead of reading
    // the rule of a closed page.
    page->exit = [](DataStore *, MenuHandler *, Backend *) { currentRule = -1; };
    return pageRow(title, page);
}

} // namespace

void buildRuleItems()
{
    AddRule = commandRow(QStringLiteral("Add Rule"), QString(), addRule);
    RuleCondition = conditionRow();
    RuleValue = valueRow();
    RulePageHeadingColour = colourPageRow(QStringLiteral("Title Colour"), HEADING);
    RulePageDataColour = colourPageRow(QStringLiteral("Data Colour"), FONT);
    RulePageMiscColour = colourPageRow(QStringLiteral("Misc Colour"), MISC);
    RulePageBackgroundColour = colourPageRow(QStringLiteral("Background Colour"), BACKGROUND);

    DeleteRuleEntries = {commandRow(QStringLiteral("Cancel"), QString(), backOnce),
                         commandRow(QStringLiteral("Confirm"), QString(), [](DataStore *store, Backend *,
                                                                             MenuHandler *menu) {
                             const MenuTarget t = menuTarget(store, menu);
                             // The rule is removed before the pages are left, because leaving the
                             // rule page resets currentRule and the index would be lost.
                             store->RemoveRule(t.page, t.cell, currentRule, nightmode);
                             backTwice(menu);
                         })};
    DeleteRulePage = pageRow(QStringLiteral("Remove Rule"),
                             actionPage(QStringLiteral("Remove Rule"), MenuPageType::Edit, &DeleteRuleEntries));

    RulesEntries = {AddRule};
    // RulePageMiscColour is missing on purpose; populateRules inserts it for cells that are not
    // text.
    EditRulesEntries = {RuleCondition, RuleValue, RulePageHeadingColour, RulePageDataColour, RulePageBackgroundColour,
                        DeleteRulePage};

    ClearNightEntries = {commandRow(QStringLiteral("Cancel"), QString(), backOnce),
                         commandRow(QStringLiteral("Confirm"), QString(), [](DataStore *store, Backend *,
                                                                             MenuHandler *menu) {
                             const MenuTarget t = menuTarget(store, menu);
                             // Acts on the cell as a whole, so currentRule plays no part here.
                             store->ClearNightMode(t.page, t.cell);
                             backTwice(menu);
                         })};
}

void populateRules(DataStore *store, MenuHandler *menu, Backend *)
{
    const int count = rulesOfCell(store, menu).size();

    // Starting again from "Add Rule" keeps repeated runs from piling up rows for the same rules.
    RulesEntries = {AddRule};
    // Taken out on every run: otherwise the insert below would list it twice, and a text cell
    // opened after another type would still show it.
    EditRulesEntries.removeAll(QSharedPointer<MenuPageItem>(RulePageMiscColour));
    const MenuTarget t = menuTarget(store, menu);
    const Backend::CellType type = store->GetCellType(t.page, t.cell);
    if (type != Backend::TEXT) {
        const QString title = miscColourTitle(type);
        // The title is held by the row and by the page it opens, so both are set to stay alike.
        RulePageMiscColour->title = title;
        RulePageMiscColour->targetPage->title = title;
        // Index 4 places it after condition, value, title colour and data colour, just before the
        // background colour. qMin keeps the insert within a shorter list.
        EditRulesEntries.insert(qMin(4, int(EditRulesEntries.size())), RulePageMiscColour);
    }
    for (int i = 0; i < count; ++i)
        RulesEntries.append(rulePageRow(i));
}
