// Pages, page layouts, cell lists and the cell editors.
#include "DataStoreFixture.h"

#include "DataFiles.h"

#include <QSignalSpy>

namespace {

// Renders cells in the same "x y spanX spanY" form that the layout texts use, so a list of cells
// can be compared directly with the entries of a layout, and a failure prints both sides readably.
QStringList positions(const QList<Backend::Cell> &cells)
{
    QStringList out;
    for (const Backend::Cell &c : cells)
        out << QStringLiteral("%1 %2 %3 %4").arg(c.x).arg(c.y).arg(c.spanX).arg(c.spanY);
    return out;
}

// Unpacks the cell list from the arguments a QSignalSpy recorded for one emission. QVariant::value
// gives an empty list when the argument holds another type, so a change in the signal's parameters
// shows up as a wrong size or missing positions.
QList<Backend::Cell> cellsOf(const QList<QVariant> &arguments, int at)
{
    return arguments.at(at).value<QList<Backend::Cell>>();
}

} // namespace

// The order runs down the left side, along the bottom and up the right: the four quarters come
// back as top left, bottom left, bottom right, top right. Three full-width rows therefore do not
// come back in reading order, since the bottom row at 8 precedes the middle one at 4.
TEST_F(DataStoreTest, SortByAngleRunsAnticlockwiseFromTheTopLeft)
{
    auto store = makeStore();
    struct Case
    {
        QStringList in;
        QStringList out;
    };
    // Besides the order, the table fixes what happens to malformed entries: one with three
    // numbers, or with a double space between numbers, is dropped while the rest are kept. An
    // empty input gives an empty list.
    const Case cases[] = {
        {{"0 0 6 6", "6 0 6 6", "0 6 6 6", "6 6 6 6"}, {"0 0 6 6", "0 6 6 6", "6 6 6 6", "6 0 6 6"}},
        {{"0 0 12 4", "0 4 12 4", "0 8 12 4"}, {"0 0 12 4", "0 8 12 4", "0 4 12 4"}},
        {{"0 0 6 12", "6 0 6 12"}, {"0 0 6 12", "6 0 6 12"}},
        {{"6 0 6 12", "0 0 6 12"}, {"0 0 6 12", "6 0 6 12"}},
        {{"0 0 12 12"}, {"0 0 12 12"}},
        {{"0 0 12", "0 0 12 12"}, {"0 0 12 12"}},
        {{"0 0  12 12"}, {}},
        // No entry at the corner: the one nearest to it starts.
        {{"6 6 6 6", "1 1 5 5", "6 0 6 6"}, {"1 1 5 5", "6 6 6 6", "6 0 6 6"}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(store->sortByAngle(c.in), c.out) << c.in.join(',').toStdString();
}

TEST_F(DataStoreTest, SelectingAPageSavesAndAnnouncesOnlyAChange)
{
    auto store = makeStore();
    // Recording starts after the store is built, so the event list holds just what the calls below
    // cause.
    store->recordSignals();
    store->SetActivePage(2);
    EXPECT_EQ(store->events, (QStringList{"save", "ConfigUpdate", "PageChange:2"}));
    EXPECT_EQ(store->GetActivePage(false), 2);
    // The page number is kept in two places, the ini settings and the document's own "activepage",
    // and both must follow the selection.
    EXPECT_EQ(store->iniValue(Settings::cCurrentPage, -1).toInt(), 2);
    EXPECT_EQ(store->GetConfig().value(QStringLiteral("activepage")).toInt(), 2);

    store->events.clear();
    // Selecting the page already shown must cause neither a save nor a signal.
    store->SetActivePage(2);
    EXPECT_TRUE(store->events.isEmpty());

    // A number beyond the last page falls back to page 0 and is not clamped to the last page.
    store->SetActivePage(200);
    EXPECT_EQ(store->GetActivePage(false), 0);
    // The document has six pages, so 5 is the last one and the next step wraps round to 0 before
    // counting on to 1.
    store->SetActivePage(5);
    store->SetNextActivePage();
    EXPECT_EQ(store->GetActivePage(false), 0);
    store->SetNextActivePage();
    EXPECT_EQ(store->GetActivePage(false), 1);

    // The flag asks for the MOB page to be taken into account. Without MOB showing, the answer is
    // the ordinary page number; with it showing, the answer is -1, the number the cell functions
    // also take for the MOB page.
    EXPECT_EQ(store->GetActivePage(true), 1);
    store->SetShowMOB(true);
    EXPECT_EQ(store->GetActivePage(true), -1);
}

TEST_F(DataStoreTest, TheActivePageFollowsAShorterDocument)
{
    auto store = makeStore();
    store->SetActivePage(5);
    QJsonObject shorter = store->GetConfig();
    // The higher page goes first. Deleting page 4 first would move page 5 down to 4, and the
    // second call would then name a page that no longer exists.
    ConfigHandler::DeletePage(shorter, 5);
    ConfigHandler::DeletePage(shorter, 4);
    store->recordSignals();
    QSignalSpy lists(store.get(), &DataStore::ConfigUpdate);
    store->UpdateConfig(QJsonDocument(shorter));
    // Four pages are left, numbered 0 to 3, so the active page 5 is gone. The selection goes to
    // page 0, not to the last remaining page, and the list sent out must be that of page 0.
    EXPECT_EQ(store->GetActivePage(false), 0);
    EXPECT_EQ(positions(cellsOf(lists.last(), 0)), QStringList{"0 0 12 12"});
}

TEST_F(DataStoreTest, PagesAreAddedUpToEightAndDeletedDownToOne)
{
    auto store = makeStore();
    ASSERT_EQ(store->GetNumberPages(), 6);
    store->recordSignals();
    // Signals leave once the document is unlocked, after the saves, in their own order.
    EXPECT_TRUE(store->AddPage());
    // Adding a page also selects it: the seventh page has index 6. The single AddPage call thus
    // gives two saves, but one cell list and one page change.
    EXPECT_EQ(store->events, (QStringList{"save", "save", "ConfigUpdate", "PageChange:6"}));
    EXPECT_TRUE(store->AddPage());
    EXPECT_EQ(store->GetNumberPages(), 8);
    EXPECT_EQ(store->GetActivePage(false), 7);
    // A new page is not empty; it starts with one cell.
    EXPECT_EQ(store->GetCellCount(7), 1);
    store->events.clear();
    // At eight pages the call is refused and leaves no trace, neither a save nor a signal.
    EXPECT_FALSE(store->AddPage());
    EXPECT_TRUE(store->events.isEmpty());

    // Deleting the active page selects the one before it.
    store->SetActivePage(2);
    store->events.clear();
    EXPECT_TRUE(store->DeletePage(2));
    EXPECT_EQ(store->events, (QStringList{"save", "save", "ConfigUpdate", "PageChange:1", "ConfigUpdate"}));

    // Deleting page 0 keeps page 0, now showing the page that followed it.
    const QStringList secondPage = positions(store->GetCellDefinitions(1));
    store->SetActivePage(0);
    store->events.clear();
    QSignalSpy lists(store.get(), &DataStore::ConfigUpdate);
    EXPECT_TRUE(store->DeletePage(0));
    // The active index stays 0 although its content changes, so no PageChange is sent. The new
    // cell list is the only news the screens get.
    EXPECT_EQ(store->events, (QStringList{"save", "ConfigUpdate"}));
    EXPECT_EQ(positions(cellsOf(lists.last(), 0)), secondPage);

    // The loop ends only because DeletePage succeeds as long as more than one page is left; the
    // refusal comes at the last page.
    while (store->GetNumberPages() > 1)
        store->DeletePage(0);
    EXPECT_FALSE(store->DeletePage(0));
    EXPECT_EQ(store->GetNumberPages(), 1);
}

TEST_F(DataStoreTest, CellListsCarryTheLiveValues)
{
    auto store = makeStore();
    // The value is given both as a number and as text. The cell shows the text padded on the left,
    // here to five characters, while dataVal carries the number unchanged.
    store->SetChannelData(65, 7.25, QStringLiteral("7.25"));
    const auto cells = store->GetCellDefinitions(0);
    ASSERT_EQ(cells.size(), 1);
    EXPECT_EQ(cells.at(0).heading, QStringLiteral("Boat Speed kt"));
    EXPECT_EQ(cells.at(0).dataString, QStringLiteral(" 7.25"));
    EXPECT_EQ(cells.at(0).dataVal, 7.25);
    EXPECT_EQ(store->GetChannel(0, 0), 65);
    EXPECT_EQ(store->GetCellCount(0), 1);
    // Page -1 means the MOB page, which has three cells in the test document. A page number that
    // does not exist counts as zero cells.
    EXPECT_EQ(store->GetCellCount(-1), 3);
    EXPECT_EQ(store->GetCellCount(40), 0);

    const QJsonArray mobFields =
        store->GetConfig().value("mobpage").toObject().value("fielddefinitions").toArray();
    // The channel is read from the document instead of being written here as a number, so the test
    // keeps working when the MOB page's first cell is given another channel. A cell holds its
    // channels as an array, hence the at(0).
    const int mobChannel = ConfigHandler::GetChannelNumber(mobFields.at(0).toObject()).at(0).toInt();
    store->SetChannelData(mobChannel, 3, QStringLiteral("3"));
    const auto mob = store->GetMOBDefinitions();
    ASSERT_FALSE(mob.isEmpty());
    EXPECT_EQ(mob.at(0).dataString, QStringLiteral("   3"));
    // MOB cells carry the live value as text only: dataVal stays 0 although the channel was just
    // set to 3.
    EXPECT_EQ(mob.at(0).dataVal, 0);
}

TEST_F(DataStoreTest, EditorsSaveAndAnnounceEvenWhenNothingIsReached)
{
    auto store = makeStore();
    store->SetActivePage(1);
    store->recordSignals();
    QSignalSpy lists(store.get(), &DataStore::ConfigUpdate);

    // Page 40 does not exist, so no cell changes, yet the editor still saves and sends the list of
    // the page on display, here page 1 with its five cells.
    store->SetCellType(40, 0, Backend::GRAPH);
    EXPECT_EQ(store->events, (QStringList{"save", "ConfigUpdate"}));
    EXPECT_EQ(cellsOf(lists.last(), 0).size(), 5); // the active page's list

    store->events.clear();
    // Page 0 is edited while page 1 is shown, and ConfigUpdate is sent all the same. SetPageLayout
    // differs here: it sends nothing for a page that is not shown.
    store->SetCellType(0, 0, Backend::BAR);
    EXPECT_EQ(store->GetCellType(0, 0), Backend::BAR);
    EXPECT_EQ(store->events, (QStringList{"save", "ConfigUpdate"}));

    store->events.clear();
    // Edits to page -1 are announced through MOBPageUpdate instead of ConfigUpdate, once for each
    // call.
    store->SetGraphPeriod(-1, 0, GraphPeriod::HOUR);
    store->SetBarMax(-1, 0, 30);
    EXPECT_EQ(store->events, (QStringList{"save", "MOBPageUpdate", "save", "MOBPageUpdate"}));
    EXPECT_EQ(store->GetBarMax(-1, 0), 30);

    store->SetChannel(1, 2, 72);
    EXPECT_EQ(store->GetChannel(1, 2), 72);
    store->AddRule(1, 2, false);
    store->SetRuleCondition(1, 2, 0, Backend::GREATER_THAN, false);
    store->SetRuleValue(1, 2, 0, 12.5, false);
    // Rules are addressed by their index in the cell. The cell starts without any, so the added
    // rule is number 0; the size is asserted first because at(0) on an empty list would abort the
    // run.
    ASSERT_EQ(store->GetRules(1, 2, false).size(), 1);
    EXPECT_EQ(store->GetRules(1, 2, false).at(0).condition, Backend::GREATER_THAN);
    EXPECT_EQ(store->GetRules(1, 2, false).at(0).value, 12.5);
    store->RemoveRule(1, 2, 0, false);
    EXPECT_TRUE(store->GetRules(1, 2, false).isEmpty());

    // Every edit is saved: on disk once the saves asked for are made.
    ASSERT_TRUE(store->FlushPendingSaves());
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cConfig)).object();
    EXPECT_EQ(ConfigHandler::GetCellType(saved, 0, 0), Backend::BAR);
}

TEST_F(DataStoreTest, ColoursResolvePresetsAndTheirEditorsFollowTheirRoles)
{
    auto store = makeStore();
    // The cell stores the preset's name, not its colour. GetColourName returns that name, while
    // GetColour looks up the colour the preset has at the moment.
    store->SetColourToPreset(0, 0, cellColour::HEADING, colourPreset::PRESET2, false, -1);
    EXPECT_EQ(store->GetColourName(0, 0, cellColour::HEADING, false, -1), QStringLiteral("preset2"));
    EXPECT_EQ(store->GetColour(0, 0, cellColour::HEADING, false, -1), QColor(QStringLiteral("#80ff80")));

    // A role that names a preset changes the preset itself: one save and one list.
    store->recordSignals();
    store->SetColourPreset(0, 0, cellColour::HEADING, QColor(QStringLiteral("#123456")), false, -1);
    EXPECT_EQ(store->events, (QStringList{"save", "ConfigUpdate"}));
    EXPECT_EQ(store->GetColourPreset(colourPreset::PRESET2), QColor(QStringLiteral("#123456")));

    // A plain colour is set through SetColour, which saves and announces as well; the signals leave
    // once the document is unlocked, in their order.
    store->events.clear();
    store->SetColourPreset(0, 0, cellColour::FONT, QColor(QStringLiteral("#654321")), false, -1);
    EXPECT_EQ(store->events, (QStringList{"save", "save", "ConfigUpdate", "ConfigUpdate"}));
    EXPECT_EQ(store->GetColour(0, 0, cellColour::FONT, false, -1), QColor(QStringLiteral("#654321")));

    // The border belongs to the page, whatever cell is named.
    store->SetColour(1, 4, cellColour::BORDER, QColor(QStringLiteral("#abcdef")), false, -1);
    EXPECT_EQ(store->GetColour(1, 0, cellColour::BORDER, false, -1), QColor(QStringLiteral("#abcdef")));

    // The screensaver colour reloads the screensaver and sends no cells.
    store->events.clear();
    store->SetColour(0, 0, cellColour::SPLASH_BACKGROUND, QColor(QStringLiteral("#112233")), false, -1);
    EXPECT_EQ(store->events, (QStringList{"save", "SplashUpdate"}));

    // Qt's JSON values are copies, so changing the innermost cell does not touch the document.
    // Each level has to be put back into its parent, from field to fields, page, pages and finally
    // odd.
    QJsonObject odd = store->GetConfig();
    QJsonArray pages = odd.value("pagedefinitions").toArray();
    QJsonObject page = pages.at(0).toObject();
    QJsonArray fields = page.value("fielddefinitions").toArray();
    QJsonObject field = fields.at(0).toObject();
    field.insert(QStringLiteral("misccolour"), QStringLiteral("no colour"));
    fields[0] = field;
    page.insert(QStringLiteral("fielddefinitions"), fields);
    pages[0] = page;
    odd.insert(QStringLiteral("pagedefinitions"), pages);
    store->UpdateConfig(QJsonDocument(odd));
    // A colour text that cannot be parsed reads as white, not as an invalid QColor.
    EXPECT_EQ(store->GetColour(0, 0, cellColour::MISC, false, -1), QColor(Qt::white));
}

TEST_F(DataStoreTest, CellCountAddsDefaultCellsAndPlacesThemByTheLayout)
{
    auto store = makeStore();
    // Page 3, shown, holds two cells.
    store->SetActivePage(3);
    store->recordSignals();
    QSignalSpy lists(store.get(), &DataStore::ConfigUpdate);
    // The layout is given in reading order but handed out in the order of sortByAngle, so the new
    // third cell, index 2, gets the middle row "0 4 12 4" and the old second cell the bottom one.
    store->SetCellCount(3, 3, QStringLiteral("0 0 12 4,0 4 12 4,0 8 12 4"));
    const auto sent = cellsOf(lists.last(), 0);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(positions(sent), (QStringList{"0 0 12 4", "0 8 12 4", "0 4 12 4"}));
    const Backend::Cell added = sent.at(2);
    EXPECT_EQ(added.heading, QStringLiteral("Select Channel"));
    // A default cell has the single channel -1, meaning none chosen yet, and has the same
    // background and data colours as the first cell of its page.
    EXPECT_EQ(added.channel, QList<QVariant>{-1});
    EXPECT_EQ(added.type, Backend::TEXT);
    EXPECT_EQ(added.colourBackground, sent.at(0).colourBackground);
    EXPECT_EQ(added.colourData, sent.at(0).colourData);
    EXPECT_EQ(store->GetCellCount(3), 3);

    // The same count keeps the positions and only saves and announces.
    store->events.clear();
    // With an unchanged count the layout text is ignored altogether, which is why this one, with
    // different positions, leaves the cells where they were. SetPageLayout is the call that moves
    // cells.
    store->SetCellCount(3, 3, QStringLiteral("0 0 6 12,6 0 6 12,0 0 1 1"));
    EXPECT_EQ(store->events, (QStringList{"save", "ConfigUpdate"}));
    EXPECT_EQ(positions(cellsOf(lists.last(), 0)), (QStringList{"0 0 12 4", "0 8 12 4", "0 4 12 4"}));

    // Fewer cells.
    store->SetCellCount(3, 1, QStringLiteral("0 0 12 12"));
    EXPECT_EQ(positions(store->GetCellDefinitions(3)), QStringList{"0 0 12 12"});

    // The MOB page is announced as such.
    store->events.clear();
    // The text needs an entry for each of the MOB page's three cells, as a layout shorter than its
    // page is turned down with a warning.
    store->SetPageLayout(-1, QStringLiteral("0 0 12 4,0 4 12 4,0 8 12 4"));
    EXPECT_EQ(store->events, (QStringList{"save", "MOBPageUpdate"}));
}

TEST_F(DataStoreTest, PageLayoutSendsTheEditedPageInTheDisplayedMode)
{
    auto store = makeStore();
    QSignalSpy lists(store.get(), &DataStore::ConfigUpdate);
    // A page not shown is stored, and the screens keep the page they show.
    store->SetPageLayout(3, QStringLiteral("6 0 6 12,0 0 6 12"));
    EXPECT_EQ(lists.count(), 0);
    EXPECT_EQ(positions(store->GetCellDefinitions(3)), (QStringList{"0 0 6 12", "6 0 6 12"}));
    store->SetActivePage(3);
    store->SetPageLayout(3, QStringLiteral("6 0 6 12,0 0 6 12"));
    EXPECT_EQ(positions(cellsOf(lists.last(), 0)), (QStringList{"0 0 6 12", "6 0 6 12"}));
    // Page 0 must be on display again, since the night check below reads the list sent for the
    // page shown.
    store->SetActivePage(0);

    // At night the night list goes out, with the night colours of page 0.
    QJsonObject night = store->GetConfig();
    // Level 0 switches the document to night mode, which the assertion after UpdateConfig confirms
    // before the colours are checked.
    ConfigHandler::SetNightModeLevel(night, 0);
    store->UpdateConfig(QJsonDocument(night));
    ASSERT_TRUE(store->IsNightModeActive());
    store->SetPageLayout(0, QStringLiteral("0 0 12 12"));
    EXPECT_EQ(cellsOf(lists.last(), 0).at(0).colourData, QColor(QStringLiteral("#ff0000")));
}

TEST_F(DataStoreTest, OddPagesAndCellsAreWarnedAboutNotFatal)
{
    auto store = makeStore();
    QJsonObject odd = store->GetConfig();
    QJsonArray pages = odd.value("pagedefinitions").toArray();
    QJsonObject page = pages.at(0).toObject();
    QJsonArray fields = page.value("fielddefinitions").toArray();
    QJsonObject field = fields.at(0).toObject();
    QJsonObject nightDiff;
    // The empty channel list is placed in the cell's night settings, leaving its daytime channels
    // alone. It takes effect only while night mode is active, so the level is set as well before
    // the document is handed over.
    nightDiff.insert(QStringLiteral("channelnumber"), QJsonArray());
    field.insert(QStringLiteral("nightmode"), nightDiff);
    fields[0] = field;
    page.insert(QStringLiteral("fielddefinitions"), fields);
    pages[0] = page;
    odd.insert(QStringLiteral("pagedefinitions"), pages);
    ConfigHandler::SetNightModeLevel(odd, 0);
    store->UpdateConfig(QJsonDocument(odd));
    ASSERT_TRUE(store->IsNightModeActive());

    // A cell without channels: read as no channel, with a warning.
    log.clear();
    const auto cells = store->GetCellDefinitions(0);
    ASSERT_EQ(cells.size(), 1);
    EXPECT_EQ(cells.at(0).heading, QStringLiteral("Select Channel"));
    EXPECT_EQ(store->GetChannel(0, 0), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("has no channel")));
    store->SetPageLayout(0, QStringLiteral("0 0 12 12"));
    // Growing the page must also work when its existing cell has no channel.
    store->SetCellCount(0, 2, QStringLiteral("0 0 6 12,6 0 6 12"));
    EXPECT_EQ(store->GetCellCount(0), 2);

    // A cell beyond the page, a layout shorter than the page, a count below one.
    log.clear();
    EXPECT_EQ(store->GetChannel(1, 9), -1);
    // One position for five cells: the layout is refused as a whole, with one warning, and the
    // page keeps its cells. A count of 0 is refused in the same way.
    store->SetPageLayout(1, QStringLiteral("0 0 12 12"));
    EXPECT_EQ(store->GetCellCount(1), 5);
    store->SetCellCount(1, 0, QString());
    EXPECT_EQ(store->GetCellCount(1), 5);
    EXPECT_EQ(log.count(QStringLiteral("SetPageLayout")), 1);
    EXPECT_EQ(log.count(QStringLiteral("SetCellCount")), 1);

    // Growing a page that has no cell.
    QJsonObject empty = store->GetConfig();
    QJsonArray p2 = empty.value("pagedefinitions").toArray();
    QJsonObject emptyPage = p2.at(2).toObject();
    // The stored count and the cell array are changed together, so the page is consistently empty
    // rather than at odds with itself.
    emptyPage.insert(QStringLiteral("numberoffields"), 0);
    emptyPage.insert(QStringLiteral("fielddefinitions"), QJsonArray());
    p2[2] = emptyPage;
    empty.insert(QStringLiteral("pagedefinitions"), p2);
    store->UpdateConfig(QJsonDocument(empty));
    log.clear();
    // A page without cells cannot be grown: the count stays 0 and a warning naming SetCellCount is
    // logged.
    store->SetCellCount(2, 3, QStringLiteral("0 0 12 4,0 4 12 4,0 8 12 4"));
    EXPECT_EQ(store->GetCellCount(2), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("SetCellCount")));
}

// The menu's layout texts (portrait and landscape form of every variant): a page is recognised as
// using a variant only when its cells, ordered by sortByAngle, read back as exactly that text.
struct LayoutText
{
    // The number of entries in both texts. Together with the variant letter it forms the test
    // name, so each pair may occur only once in the table.
    int cells;
    const char *variant;
    const char *portrait;
    const char *landscape;
};

// Entries must stand in sortByAngle's order, separated by a comma without a space. For three equal
// rows that means "0 8 12 4" before "0 4 12 4". The cells fill a 12 by 12 grid, which gives a
// quick check for a new row: the areas add up to 144, as in 36 + 6 x 18 for the portrait form with
// seven cells.
const LayoutText kLayoutTexts[] = {
    {1, "A", "0 0 12 12", "0 0 12 12"},
    {2, "A", "0 0 12 6,0 6 12 6", "0 0 12 6,0 6 12 6"},
    {2, "B", "0 0 12 8,0 8 12 4", "0 0 6 12,6 0 6 12"},
    {2, "C", "0 0 12 9,0 9 12 3", "0 0 12 9,0 9 12 3"},
    {2, "D", "0 0 12 11,0 11 12 1", "0 0 9 12,9 0 3 12"},
    {3, "A", "0 0 12 4,0 8 12 4,0 4 12 4", "0 0 6 6,0 6 12 6,6 0 6 6"},
    {3, "B", "0 0 12 6,0 6 12 3,0 9 12 3", "0 0 12 6,0 6 6 6,6 6 6 6"},
    {3, "C", "0 0 12 3,0 3 12 3,0 6 12 6", "0 0 7 12,7 6 5 6,7 0 5 6"},
    {3, "D", "0 0 12 3,0 9 12 3,0 3 12 6", "0 0 5 6,0 6 5 6,5 0 7 12"},
    {4, "A", "0 0 12 3,0 3 12 3,0 6 12 3,0 9 12 3", "0 0 6 6,0 6 6 6,6 6 6 6,6 0 6 6"},
    {4, "B", "0 0 12 6,0 10 12 2,0 8 12 2,0 6 12 2", "0 0 7 12,7 8 5 4,7 4 5 4,7 0 5 4"},
    {4, "C", "0 0 12 7,0 7 6 2,0 9 12 3,6 7 6 2", "0 0 5 4,0 4 5 4,0 8 5 4,5 0 7 12"},
    {4, "D", "0 0 6 6,0 6 6 6,6 6 6 6,6 0 6 6", "0 0 3 12,3 0 3 12,6 0 3 12,9 0 3 12"},
    {5, "A", "0 0 12 6,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3", "0 0 5 4,0 4 5 4,0 8 5 4,5 6 7 6,5 0 7 6"},
    {5, "B", "0 0 12 3,0 3 12 3,0 9 6 3,0 6 12 3,6 9 6 3", "0 0 7 6,0 6 7 6,7 8 5 4,7 4 5 4,7 0 5 4"},
    {5, "C", "0 0 12 8,0 8 6 2,0 10 6 2,6 10 6 2,6 8 6 2", "0 0 6 7,0 7 4 5,4 7 4 5,8 7 4 5,6 0 6 7"},
    {5, "D", "0 0 6 3,0 9 6 3,6 9 6 3,0 3 12 6,6 0 6 3", "0 0 4 5,0 5 6 7,6 5 6 7,8 0 4 5,4 0 4 5"},
    {5, "E", "0 0 12 3,0 3 12 1,0 4 12 3,0 7 12 1,0 8 12 4", "0 0 12 6,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3"},
    {6, "A", "0 0 12 2,0 2 12 2,0 4 12 2,0 6 12 2,0 8 12 2,0 10 12 2",
     "0 0 4 6,0 6 4 6,4 6 4 6,8 6 4 6,8 0 4 6,4 0 4 6"},
    {6, "B", "0 0 6 4,0 4 6 4,0 8 6 4,6 8 6 4,6 4 6 4,6 0 6 4", "0 0 6 4,0 4 6 4,0 8 6 4,6 8 6 4,6 4 6 4,6 0 6 4"},
    {6, "C", "0 0 4 6,0 6 4 6,4 6 4 6,8 6 4 6,8 0 4 6,4 0 4 6",
     "0 0 2 12,2 0 2 12,4 0 2 12,6 0 2 12,8 0 2 12,10 0 2 12"},
    {7, "A", "0 0 12 3,0 3 6 3,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3,6 3 6 3",
     "0 0 7 4,0 4 7 4,0 8 7 4,7 9 5 3,7 6 5 3,7 3 5 3,7 0 5 3"},
    {8, "A", "0 0 6 3,0 3 6 3,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3,6 3 6 3,6 0 6 3",
     "0 0 6 3,0 3 6 3,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3,6 3 6 3,6 0 6 3"},
    {9, "A", "0 0 6 2,0 2 6 2,0 4 6 2,0 6 6 2,0 8 12 4,6 6 6 2,6 4 6 2,6 2 6 2,6 0 6 2",
     "0 0 4 4,0 4 4 4,0 8 4 4,4 8 4 4,8 8 4 4,4 4 4 4,8 4 4 4,8 0 4 4,4 0 4 4"},
};

struct LayoutCase
{
    // Points into kLayoutTexts, which lives as long as the program, so the cases can be copied
    // freely by the test framework.
    const LayoutText *row;
    bool portrait;
    QString text() const { return QString::fromLatin1(portrait ? row->portrait : row->landscape); }
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of LayoutCase. Without it a failing case would be printed as raw bytes, including a pointer,
// instead of its layout text.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << '"' << c.text().toStdString() << '"';
}

std::vector<LayoutCase> layoutCases()
{
    std::vector<LayoutCase> cases;
    // The row is taken by reference because its address is stored; a copy made for the loop would
    // leave the cases with dangling pointers.
    for (const LayoutText &row : kLayoutTexts) {
        cases.push_back({&row, true});
        cases.push_back({&row, false});
    }
    return cases;
}

// Adds the parameter to the existing fixture through WithParamInterface. TestWithParam would bring
// in a second testing::Test base beside the one DataStoreTest already has.
class LayoutTextTest : public DataStoreTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(LayoutTextTest, ReadsBackUnchanged)
{
    auto store = makeStore();
    const QString text = GetParam().text();
    // Ties in angle (ten texts have some) keep their order whatever the sort's implementation.
    EXPECT_EQ(store->sortByAngle(text.split(QLatin1Char(','))).join(QLatin1Char(',')), text);
}

INSTANTIATE_TEST_SUITE_P(MenuLayouts, LayoutTextTest, ::testing::ValuesIn(layoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             // Builds names such as "5cells_A_portrait". GoogleTest requires them
                             // to be unique and to consist of letters, digits and underscores, so
                             // a variant must not contain spaces or hyphens.
                             return std::to_string(info.param.row->cells) + "cells_" + info.param.row->variant
                                    + (info.param.portrait ? "_portrait" : "_landscape");
                         });
