// The page a menu acts on while something other than the keys changes the page shown: the control
// server's page requests and the network's MOB during a cell edit, a layout change, "Add Page" and
// "Delete Page". The page shown when the menu was entered is the one edited; the other pages stay
// as they were; once the menu is left the display shows the page the other source chose.
#include "ActionFixture.h"

#include <QSignalSpy>

namespace {

class PageAddress;

struct AddressCase
{
    const char *name;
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

void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.name;
}

const QString cGrey = QStringLiteral("#7f7f7f");
const QString cWhite = QStringLiteral("#ffffff");

class PageAddress : public ActionTest, public ::testing::WithParamInterface<AddressCase>
{
public:
    static std::vector<AddressCase> cases();

protected:
    // A request to the control server, as "curl '...?page=next'" makes it.
    void controlServer(const QString &query)
    {
        QString reply;
        ui.web->HandleRequest(query, reply);
        ui.settle();
    }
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
             t.ui.settle();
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
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
