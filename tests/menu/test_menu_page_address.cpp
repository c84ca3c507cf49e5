// The page a menu acts on while something other than the keys changes the page shown: the control
// server's page requests and the network's MOB during a cell edit, a layout change, "Add Page" and
// "Delete Page". The page shown when the menu was entered is the one edited; the other pages stay
// as they were; once the menu is left the display shows the page the other source chose. A cell
// selection, and a cell menu, end when the page they are on comes to lack their cell.
#include "ActionFixture.h"
#include "NamedCase.h"

#include <QSignalSpy>

namespace {

class PageAddress;

struct AddressCase : NamedCase<AddressCase>
{
    // The page of cells shown first.
    int startPage;
    // From the data view into the menu, up to the step the page change finds.
    std::function<void(PageAddress &)> open;
    std::function<void(PageAddress &)> pageChange;
    // Saves, and leaves the menu.
    std::function<void(PageAddress &)> finish;
    // Cells of each page of cells in config.json afterwards.
    QList<int> cellCounts;
    // The page on screen after the menu.
    int shownPage;
    // Title colours in config.json afterwards: {page (-1 the MOB page), colour of its cell 0}.
    QList<std::pair<int, QString>> titleColours;
};

const QString cGrey = QStringLiteral("#7f7f7f");
const QString cWhite = QStringLiteral("#ffffff");

class PageChange : public ActionTest
{
public:
    // A request to the control server, as "curl '...?page=next'" makes it.
    void controlServer(const QString &query)
    {
        QString reply;
        ui.web->HandleRequest(query, reply);
        ui.settle();
    }
    using ActionTest::editDocument;
    using ActionTest::ui;
};

class PageAddress : public PageChange, public ::testing::WithParamInterface<AddressCase>
{
public:
    static std::vector<AddressCase> cases();

protected:
    // Cell 0's title colour list open with Grey highlighted.
    void greyTitle(int cell)
    {
        open({"Title Colour"}, cell);
        openRow("Colour");
        highlight("Grey");
    }
    QList<int> savedCellCounts() const
    {
        QList<int> counts;
        for (const QJsonValue &page : savedDocument().value(QStringLiteral("pagedefinitions")).toArray())
            counts << int(page.toObject().value(QStringLiteral("fielddefinitions")).toArray().size());
        return counts;
    }
    // The cells the screens were last given for the page of cells.
    QList<QVariantMap> shownCells() const
    {
        return grids.isEmpty() ? QList<QVariantMap>() : grids.last().at(0).value<QList<QVariantMap>>();
    }

    QSignalSpy grids{&backend, &Backend::gridModelEmitted};
};

std::vector<AddressCase> PageAddress::cases()
{
    const QList<int> builtIn{1, 5, 3, 2, 4, 4};
    return {
        {"CellColourThenControlServerNextPage",
         0,
         [](PageAddress &t) { t.greyTitle(0); },
         [](PageAddress &t) { t.controlServer("page=next"); },
         [](PageAddress &t) { t.press("MX"); },
         builtIn,
         1,
         {{0, cGrey}, {1, cWhite}}},
        {"MobPageCellColourThenNetworkClearsMob",
         0,
         [](PageAddress &t) {
             t.showMobPage();
             t.greyTitle(0);
         },
         [](PageAddress &t) {
             emit t.ui.canbus->ClearMOB();
             // The MOB page the network raised stands its pace first.
             t.ui.fire("mobPaceTimer");
             ASSERT_FALSE(t.backend.MOB);
         },
         [](PageAddress &t) { t.press("MX"); },
         builtIn,
         0,
         {{-1, cGrey}, {0, cWhite}}},
        {"CellCountThenControlServerPage2",
         0,
         [](PageAddress &t) {
             t.open({"Page", "Page Layout", "No. Cells"});
             t.highlight("2");
         },
         [](PageAddress &t) { t.controlServer("page=2"); },
         // Page leaves "Page Layout" and the menu.
         [](PageAddress &t) { t.press("MP"); },
         {2, 5, 3, 2, 4, 4},
         2,
         {}},
        {"DeletePageThenControlServerNextPage",
         1,
         [](PageAddress &t) { t.open({"Page", "Delete Page"}); },
         [](PageAddress &t) { t.controlServer("page=next"); },
         [](PageAddress &t) { t.openRowAt(1); },
         // Page 1 (five cells) is gone; the page chosen, with three, is now page 1.
         {1, 3, 2, 4, 4},
         1,
         {}},
        {"AddPageThenControlServerPage0ThenConfirm",
         0,
         [](PageAddress &t) { t.open({"Page", "Add Page"}); },
         [](PageAddress &t) { t.controlServer("page=0"); },
         [](PageAddress &t) {
             t.open({"No. Cells"});
             t.choose("2");
             t.openRowAt(3);
         },
         {1, 5, 3, 2, 4, 4, 2},
         0,
         {}},
        {"AddPageThenControlServerPage0ThenCancel",
         2,
         [](PageAddress &t) { t.open({"Page", "Add Page"}); },
         [](PageAddress &t) { t.controlServer("page=0"); },
         [](PageAddress &t) {
             t.press("P");
             ASSERT_EQ(t.listTitle(), "Page");
             t.press("X");
         },
         builtIn,
         0,
         {}},
    };
}

TEST_P(PageAddress, ThePageShownAtEntryIsEditedAndTheOtherChoiceShownAfter)
{
    const AddressCase &c = GetParam();
    store->SetActivePage(uchar(c.startPage));
    // The document pushed through once: the screens draw the page shown first.
    editDocument([](QJsonObject &) {});
    ASSERT_EQ(shownCells().size(), store->GetCellCount(c.startPage));
    c.open(*this);
    if (HasFatalFailure())
        return;
    c.pageChange(*this);
    if (HasFatalFailure())
        return;
    c.finish(*this);
    if (HasFatalFailure())
        return;

    EXPECT_TRUE(inDataView());
    EXPECT_EQ(savedCellCounts(), c.cellCounts);
    for (const auto &[page, colour] : c.titleColours)
        EXPECT_EQ(savedCell(page, 0).value(QStringLiteral("headingcolour")).toString(), colour) << "page " << page;

    EXPECT_EQ(store->GetActivePage(false), c.shownPage);
    EXPECT_EQ(backend.currentPage, c.shownPage);
    // The screens draw the chosen page's cells, not the edited page's.
    const QList<QVariantMap> cells = shownCells();
    ASSERT_EQ(cells.size(), c.cellCounts.value(c.shownPage));
    for (const auto &[page, colour] : c.titleColours) {
        if (page == c.shownPage)
            EXPECT_EQ(cells.at(0).value(QStringLiteral("colourHeading")).toString(), colour);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageAddress, ::testing::ValuesIn(PageAddress::cases()),
                         AddressCase::testName);

// A page change under a cell selection or an open cell menu.
struct LostCellCase : NamedCase<LostCellCase>
{
    int startPage;
    bool mobPage;
    // Keys from the data view: a selection, and Menu for the cell menu.
    const char *keys;
    // The cell they select.
    int cell;
    std::function<void(PageChange &)> change;
    // Afterwards: still selecting (or still in the cell menu), or back in the data view.
    bool kept;
};

// Page 1 of the built-in document has five cells, page 0 one, page 2 three, the MOB page three.
void keepOneCellOnPage1(QJsonObject &document)
{
    QJsonArray pages = document.value(QStringLiteral("pagedefinitions")).toArray();
    QJsonObject page = pages.at(1).toObject();
    const QJsonValue first = page.value(QStringLiteral("fielddefinitions")).toArray().at(0);
    page[QStringLiteral("fielddefinitions")] = QJsonArray{first};
    page[QStringLiteral("numberoffields")] = 1;
    pages[1] = page;
    document[QStringLiteral("pagedefinitions")] = pages;
}

class LostCell : public PageChange, public ::testing::WithParamInterface<LostCellCase>
{
};

TEST_P(LostCell, EndsWhenThePageLacksTheCell)
{
    const LostCellCase &c = GetParam();
    store->SetActivePage(uchar(c.startPage));
    editDocument([](QJsonObject &) {});
    if (c.mobPage)
        showMobPage();
    press(c.keys);
    const bool inMenu = QByteArray(c.keys).endsWith('M');
    ASSERT_EQ(ui.active(inMenu ? "menuState" : "selectState"), true);
    ASSERT_EQ(backend.cellIndex, c.cell);
    c.change(*this);
    if (HasFatalFailure())
        return;

    EXPECT_EQ(inDataView(), !c.kept);
    EXPECT_EQ(backend.cellIndex, c.kept ? c.cell : -1);
    EXPECT_EQ(backend.state, c.kept ? (inMenu ? Backend::MENU : Backend::SELECT) : Backend::DATA);
    if (!inMenu) {
        // Menu opens the cell's menu only for a cell the page has; else the main menu.
        press("M");
        EXPECT_EQ(listTitle(), c.kept ? "Edit Cell" : "Main Menu");
    }
    EXPECT_EQ(log.count("no cell"), 0) << log.messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostCell,
    ::testing::Values(
        LostCellCase{"ControlServerShowsAPageWithoutTheCell", 1, false, "DDD", 4,
                     [](PageChange &t) { t.controlServer("page=0"); }, false},
        LostCellCase{"ControlServerShowsAPageWithTheCell", 1, false, "D", 2,
                     [](PageChange &t) { t.controlServer("page=2"); }, true},
        LostCellCase{"DocumentReadAgainWithoutTheCell", 1, false, "DDD", 4,
                     [](PageChange &t) { t.editDocument(keepOneCellOnPage1); }, false},
        LostCellCase{"NetworkClearsMobUnderASelectionOnTheMobPage", 0, true, "DD", 2,
                     [](PageChange &t) {
                         emit t.ui.canbus->ClearMOB();
                         t.ui.fire("mobPaceTimer");
                     },
                     false},
        LostCellCase{"CellMenuStaysOnItsPageWhenAnotherIsShown", 1, false, "DDDM", 4,
                     [](PageChange &t) { t.controlServer("page=0"); }, true},
        LostCellCase{"CellMenuEndsWhenItsPageLosesTheCell", 1, false, "DDDM", 4,
                     [](PageChange &t) { t.editDocument(keepOneCellOnPage1); }, false}),
    LostCellCase::testName);

// The Menu key reaching the engine for a cell the page on screen lacks opens nothing.
TEST_F(PageChange, CellMenuRefusesACellThePageLacks)
{
    store->SetActivePage(0);
    backend.setProperty("cellIndex", 4);
    QSignalSpy exits(engine.get(), &MenuHandler::exitMenu);
    QSignalSpy lists(&backend, &Backend::menuModelEmitted);
    engine->enterCellEditMenu();
    EXPECT_EQ(exits.size(), 1);
    EXPECT_EQ(lists.size(), 0);
    EXPECT_EQ(log.count("Edit Cell: no cell 4 on page 0"), 1) << log.messages().join('\n').toStdString();
}

} // namespace
