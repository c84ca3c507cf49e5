// "Add Page", "Delete Page" and "Page Layout" driven by keys, with the layout preview, and the
// table of predefined layouts checked text by text.
#include "ActionFixture.h"

#include <QSignalSpy>

namespace {

// A row without an "options" entry gives an empty list, so a wrong row shows up as a failed
// comparison of labels.
QStringList labelsOf(const QVariantMap &row)
{
    QStringList labels;
    for (const QVariant &v : row.value(QStringLiteral("options")).toList())
        labels << v.toString();
    return labels;
}

// ---- the table ----

class LayoutTable : public ActionTest, public ::testing::WithParamInterface<int>
{
};

// Every cell of the grid covered exactly once.
void expectTiles(const QString &text, int cells)
{
    // Counts how often each square of the 12 by 12 grid is covered. It has to start at zero, as
    // the check at the end wants exactly 1.
    int grid[12][12] = {};
    const QStringList entries = text.split(',');
    ASSERT_EQ(entries.size(), cells) << text.toStdString();
    for (const QString &entry : entries) {
        const QStringList n = entry.split(' ');
        ASSERT_EQ(n.size(), 4) << entry.toStdString();
        const int x = n[0].toInt(), y = n[1].toInt(), w = n[2].toInt(), h = n[3].toInt();
        // Checked before the loops below, because x, y, w and h become indices into grid. A width
        // or height that is no number reads as 0 and fails here too.
        ASSERT_TRUE(w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= 12 && y + h <= 12) << entry.toStdString();
        for (int i = x; i < x + w; ++i)
            for (int j = y; j < y + h; ++j)
                ++grid[i][j];
    }
    // A 0 is a gap and a 2 an overlap. Comparing areas alone would miss one of each cancelling
    // out.
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            ASSERT_EQ(grid[i][j], 1) << text.toStdString() << " at " << i << ',' << j;
}

// Runs once for each cell count, in both orientations. Each variant's text is written to page 0,
// read back through emitPageLayout, and must be recognised as the variant it came from.
TEST_P(LayoutTable, EveryTextTilesSortsAsItselfAndReadsBackAsItsLetter)
{
    const int cells = GetParam();
    // Variants for one to nine cells, indexed by count less one: five cells have five, A to E,
    // while one, seven, eight and nine cells have a single one.
    const int expected[] = {1, 4, 4, 4, 5, 3, 1, 1, 1};
    ASSERT_EQ(PageLayouts[cells - 1].count, expected[cells - 1]);
    for (bool portrait : {true, false}) {
        setPortrait(portrait);
        // Emptied for each orientation, so a text may serve both portrait and landscape. Within
        // one orientation two equal texts would leave the variant ambiguous.
        QStringList seen;
        for (int v = 0; v < PageLayouts[cells - 1].count; ++v) {
            const QString text = layoutText(cells, v, portrait);
            SCOPED_TRACE(text.toStdString());
            expectTiles(text, cells);
            EXPECT_FALSE(seen.contains(text));
            seen << text;
            // The order is not row by row: the landscape text "0 0 6 6,0 6 12 6,6 0 6 6" goes top
            // left, bottom, top right. Sorting must leave such a text as it is, or the comparison
            // with the table would no longer match.
            EXPECT_EQ(store->sortByAngle(text.split(',')).join(','), text);

            store->SetCellCount(0, cells, text);
            store->SetPageLayout(0, text);
            // Refreshes pageLayout, ActiveLayout and the two entry lists from the store; all the
            // checks below read these, so it has to follow both store calls.
            emitPageLayout(store.get(), engine.get(), &backend);
            EXPECT_EQ(pageLayout, text);
            EXPECT_EQ(ActiveLayout, v);
            if (PageLayouts[cells - 1].count == 1) {
                // "A" alone: no row to choose from (a "Custom" beside it would show the row).
                EXPECT_EQ(CellCountEntries.size(), 1);
                // The place is filled with an empty dropdown instead of being dropped, so the rows
                // after it keep their positions whether or not there are variants.
                EXPECT_EQ(PageAddEntries.at(1), QSharedPointer<MenuPageItem>(EmptyDropdown));
                continue;
            }
            ASSERT_EQ(CellCountEntries.size(), 2);
            // The cast checks nothing at run time; it relies on the size check above, which shows
            // that the variant row follows the count.
            const auto variant = qSharedPointerCast<MenuPageItemDropdown>(CellCountEntries.last());
            EXPECT_EQ(PageAddEntries.at(1), CellCountEntries.last());
            QStringList labels;
            for (const MenuPageItemOption &o : variant->options)
                labels << o.label.toString();
            EXPECT_FALSE(labels.contains("Custom"));
            // Labels follow the order of the table: v = 2 must read "C".
            EXPECT_EQ(labels.value(v), QString(QChar('A' + v)));
        }
    }
}

// The upper bound is not included: Range(1, 10) runs counts 1 to 9, matching the nine entries of
// the expected array.
INSTANTIATE_TEST_SUITE_P(PageLayouts, LayoutTable, ::testing::Range(1, 10),
                         [](const auto &info) { return "cells_" + std::to_string(info.param); });

// ---- the pages ----

class PagePages : public ActionTest
{
protected:
    void SetUp() override
    {
        ActionTest::SetUp();
        // Shortened so that tests waiting for the warning to go end quickly. The variable outlives
        // the test, hence the reset in TearDown.
        MaxPagesWarningMs = 50;
    }
    void TearDown() override
    {
        MaxPagesWarningMs = 2000;
        ActionTest::TearDown();
    }
    // Gives an empty text both when no preview has been sent yet and when the last one sent was
    // empty.
    QString lastPreview() const { return previews.isEmpty() ? QString() : previews.last().at(0).toString(); }

    QSignalSpy previews{&backend, &Backend::menuPreviewModelEmitted};
};

TEST_F(PagePages, PageLayoutShowsTheActivePage)
{
    store->SetActivePage(1); // five cells as 5A landscape
    open({"Page", "Page Layout"});
    EXPECT_EQ(backend.state, Backend::MENU_CELL_PREVIEW);
    // One cell across the top half and four quarters of the lower half: 72 squares plus four times
    // 18 makes the full 144.
    EXPECT_EQ(lastPreview(), "0 0 12 6,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3");
    EXPECT_EQ(rowTitles(), (QStringList{"No. Cells", "Variant"}));
    EXPECT_EQ(shownOption("No. Cells"), "5");
    EXPECT_EQ(labelsOf(row("Variant")), (QStringList{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(shownOption("Variant"), "E");
}

TEST_F(PagePages, CellCountPreviewsAndSaves)
{
    open({"Page", "Page Layout"}); // page 0: one cell
    EXPECT_EQ(lastPreview(), "0 0 12 12");
    EXPECT_EQ(rowTitles(), QStringList{"No. Cells"});
    openRow("No. Cells");
    EXPECT_EQ(lastPreview(), "0 0 12 12"); // the present count: the present layout
    highlight("2");
    EXPECT_EQ(lastPreview(), "0 0 12 6,0 6 12 6");
    highlight("3");
    EXPECT_EQ(lastPreview(), "0 0 6 6,0 6 12 6,6 0 6 6");
    // Back from 3 to 2 before saving, so the checks show that the highlighted count is stored and
    // not merely the last one previewed for the first time.
    highlight("2");
    press("M");
    EXPECT_EQ(store->GetCellCount(0), 2);
    EXPECT_EQ(rowTitles(), (QStringList{"No. Cells", "Variant"}));
    EXPECT_EQ(labelsOf(row("Variant")), (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(shownOption("Variant"), "A");

    // Variant B side by side on a landscape display.
    openRow("Variant");
    highlight("B");
    EXPECT_EQ(lastPreview(), "0 0 6 12,6 0 6 12");
    press("M");
    EXPECT_EQ(pageLayout, "0 0 6 12,6 0 6 12");
    EXPECT_EQ(shownOption("Variant"), "B");
    EXPECT_FALSE(labelsOf(row("Variant")).contains("Custom"));

    // The same count again keeps the layout.
    openRow("No. Cells");
    // The present count previews the layout in use, here variant B, and not variant A as a newly
    // chosen count does.
    EXPECT_EQ(lastPreview(), "0 0 6 12,6 0 6 12");
    choose("2");
    EXPECT_EQ(pageLayout, "0 0 6 12,6 0 6 12");

    // Back leaves the whole menu.
    press("P");
    EXPECT_TRUE(inDataView());
}

TEST_F(PagePages, PortraitVariants)
{
    setPortrait(true);
    // The layout is set again after turning the display, so that the page starts from the portrait
    // text of variant A.
    store->SetCellCount(0, 2, layoutText(2, 0, true));
    open({"Page", "Page Layout", "Variant"});
    choose("B");
    EXPECT_EQ(pageLayout, "0 0 12 8,0 8 12 4");
}

TEST_F(PagePages, AddThenCancelAndAddThenConfirm)
{
    store->SetActivePage(2);
    // Pages are numbered from 0, so the old number of pages is also the index of the page about to
    // be added.
    const int pages = store->GetNumberPages();
    open({"Page", "Add Page"});
    // The page exists as soon as "Add Page" is entered, not when it is confirmed. Cancelling
    // therefore has to delete it and bring back page 2.
    EXPECT_EQ(store->GetNumberPages(), pages + 1);
    EXPECT_EQ(store->GetActivePage(false), pages);
    EXPECT_EQ(lastPreview(), "0 0 12 12");
    EXPECT_EQ(rowTitles(), (QStringList{"No. Cells", "", "Add Page", ""}));
    EXPECT_EQ(labelsOf(row("Add Page")), QStringList{"Cancel"});
    // The row titled "Add Page" has "Cancel" as its only option, so opening it cancels at once and
    // no list follows.
    openRow("Add Page");
    EXPECT_TRUE(atList());
    EXPECT_EQ(listTitle(), "Page");
    EXPECT_EQ(store->GetNumberPages(), pages);
    EXPECT_EQ(store->GetActivePage(false), 2);

    // Page (Back) cancels as well.
    open({"Add Page"});
    EXPECT_EQ(store->GetNumberPages(), pages + 1);
    press("P");
    EXPECT_EQ(store->GetNumberPages(), pages);
    EXPECT_EQ(store->GetActivePage(false), 2);

    // Confirm keeps it, with the cells chosen meanwhile.
    open({"Add Page", "No. Cells"});
    choose("2");
    EXPECT_EQ(rowTitles(), (QStringList{"No. Cells", "Variant", "Add Page", ""}));
    // Confirming is the last row. It has no title, so it can only be reached by its position.
    openRowAt(3);
    EXPECT_TRUE(inDataView());
    EXPECT_EQ(store->GetNumberPages(), pages + 1);
    EXPECT_EQ(store->GetActivePage(false), pages);
    EXPECT_EQ(store->GetCellCount(pages), 2);
}

TEST_F(PagePages, EightPagesShowMaxPages)
{
    while (store->GetNumberPages() < 8)
        store->AddPage();
    // Set after the filling loop, so that page 3 is the active one whatever adding pages did to
    // it.
    store->SetActivePage(3);
    open({"Page", "Add Page"});
    EXPECT_TRUE(atList());
    EXPECT_EQ(listTitle(), "Page");
    EXPECT_EQ(store->GetNumberPages(), 8);
    EXPECT_EQ(store->GetActivePage(false), 3);
    EXPECT_EQ(backend.warningTitle, "MAX PAGES");
    EXPECT_TRUE(backend.warning);
    EXPECT_EQ(currentPage, -1);
    // The warning goes by itself after MaxPagesWarningMs; the 30000 only limits how long the test
    // waits.
    EXPECT_TRUE(waitUntil([&] { return !backend.warning; }, 30000));
}

TEST_F(PagePages, MaxPagesClearsOnlyItsOwnWarning)
{
    while (store->GetNumberPages() < 8)
        store->AddPage();
    open({"Page", "Add Page"});
    ASSERT_EQ(backend.warningTitle, "MAX PAGES");
    emit ui.statistics->highTemperatureWarning();
    ui.settle();
    ASSERT_EQ(backend.warningTitle, "High Temperature");

    // Started after the warning's own timer, so it times out after it.
    bool passed = false;
    QTimer::singleShot(MaxPagesWarningMs, &backend, [&passed] { passed = true; });
    ASSERT_TRUE(waitUntil([&] { return passed; }, 30000));
    EXPECT_TRUE(backend.warning);
    EXPECT_EQ(backend.warningTitle, "High Temperature");
    // The temperature warning ends with this other timer, which the test fires itself instead of
    // waiting.
    ui.fire("warningTimer");
    EXPECT_FALSE(backend.warning);
}

TEST_F(PagePages, AddPageLeftOtherwiseThanByBackKeepsThePage)
{
    const std::pair<const char *, std::function<void()>> routes[] = {
        {"exit hold", [this] { press("X"); }},
        {"MOB from the network",
         [this] {
             emit ui.canbus->TriggerMOB();
             ui.settle();
         }},
    };
    for (const auto &[name, leave] : routes) {
        SCOPED_TRACE(name);
        // Read anew for each route, because the page added by the route before is still there.
        const int pages = store->GetNumberPages();
        open({"Page", "Add Page"});
        leave();
        EXPECT_TRUE(inDataView());
        EXPECT_EQ(store->GetNumberPages(), pages + 1);
        EXPECT_EQ(store->GetActivePage(false), pages);
    }
}

TEST_F(PagePages, ANetworkRedrawAddsNoFurtherPage)
{
    const int pages = store->GetNumberPages();
    open({"Page", "Add Page"});
    // Redrawing an open "Add Page" must not repeat the adding done on entry. The count stays at
    // one more than before, and a single Back returns to the old number.
    engine->redrawNow();
    engine->redrawNow();
    EXPECT_EQ(store->GetNumberPages(), pages + 1);
    EXPECT_EQ(lastPreview(), "0 0 12 12");
    press("P");
    EXPECT_EQ(store->GetNumberPages(), pages);
}

TEST_F(PagePages, CancelWithTheMobPageShownRemovesTheAddedPage)
{
    showMobPage();
    store->SetActivePage(1);
    const int pages = store->GetNumberPages();
    open({"Page", "Add Page"});
    EXPECT_EQ(store->GetNumberPages(), pages + 1);
    EXPECT_EQ(currentPage, 1);
    openRow("Add Page");
    EXPECT_EQ(store->GetNumberPages(), pages);
    EXPECT_EQ(store->GetActivePage(false), 1);
}

TEST_F(PagePages, PageLayoutEditsTheMobPageWhileItIsShown)
{
    showMobPage();
    QSignalSpy mob(store.get(), &DataStore::MOBPageUpdate);
    open({"Page", "Page Layout"});
    EXPECT_EQ(lastPreview(), "0 0 12 6,0 6 6 6,6 6 6 6");
    EXPECT_EQ(shownOption("No. Cells"), "3");
    openRow("No. Cells");
    choose("2");
    // Index -1 addresses the MOB page. Page 0 keeping its one cell shows that the edit did not go
    // to the page underneath.
    EXPECT_EQ(store->GetCellCount(-1), 2);
    EXPECT_EQ(store->GetCellCount(0), 1);
    EXPECT_GE(mob.size(), 1);
}

TEST_F(PagePages, DeletePage)
{
    store->SetActivePage(2);
    const int pages = store->GetNumberPages();
    open({"Page", "Delete Page"});
    // Page 2 as it stands: one cell 7 wide over the full height and two of 5 by 6 beside it, 84 +
    // 30 + 30 = 144 squares.
    EXPECT_EQ(lastPreview(), "0 0 7 12,7 6 5 6,7 0 5 6");
    EXPECT_EQ(rowTitles(), (QStringList{"Delete Page", ""}));
    // Back leaves the whole menu; so does "Cancel", through the page's exit.
    press("P");
    EXPECT_TRUE(inDataView());
    open({"Page", "Delete Page", "Delete Page"});
    EXPECT_TRUE(inDataView());
    EXPECT_EQ(store->GetNumberPages(), pages);

    open({"Page", "Delete Page"});
    // Row 1, the one without a title, carries out the deletion; the row titled "Delete Page" used
    // above only cancels.
    openRowAt(1);
    EXPECT_TRUE(inDataView());
    EXPECT_EQ(store->GetNumberPages(), pages - 1);
    // With page 2 gone the page before it is shown.
    EXPECT_EQ(store->GetActivePage(false), 1);
}

TEST_F(PagePages, DeletingTheLastPageIsRefusedAndTheMenuLeft)
{
    while (store->GetNumberPages() > 1)
        store->DeletePage(0);
    open({"Page", "Delete Page"});
    openRowAt(1);
    EXPECT_TRUE(inDataView());
    EXPECT_EQ(store->GetNumberPages(), 1);
}

TEST_F(PagePages, HandWrittenPagesOutsideTheTable)
{
    // Twelve cells: the count as an extra option that changes nothing, "Custom" alone (row hidden).
    QStringList twelve;
    // Twelve columns, each 1 wide and 12 high: "0 0 1 12", "1 0 1 12" and so on. They fill the
    // grid, but the table stops at nine cells.
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("%1 0 1 12").arg(i);
    store->SetCellCount(0, 12, twelve.join(','));
    open({"Page", "Page Layout"});
    EXPECT_EQ(rowTitles(), QStringList{"No. Cells"});
    // The nine counts of the table and the extra 12, which comes last and so has index 9 below.
    EXPECT_EQ(labelsOf(row("No. Cells")).size(), 10);
    EXPECT_EQ(shownOption("No. Cells"), "12");
    EXPECT_EQ(pageLayout, twelve.join(','));
    openRow("No. Cells");
    EXPECT_EQ(menuIndex(), 9);
    press("M");
    EXPECT_EQ(store->GetCellCount(0), 12);
    leaveMenu();

    // A layout that is no variant shows "Custom", which changes nothing.
    store->SetCellCount(0, 2, "0 0 12 6,0 6 12 6");
    // Splits the height 5 and 7 where variant A has 6 and 6. The cell count fits the table, but
    // the text equals none of its variants.
    store->SetPageLayout(0, "0 0 12 5,0 5 12 7");
    open({"Page", "Page Layout"});
    EXPECT_EQ(labelsOf(row("Variant")), (QStringList{"A", "B", "C", "D", "Custom"}));
    EXPECT_EQ(shownOption("Variant"), "Custom");
    openRow("Variant");
    EXPECT_EQ(lastPreview(), "0 0 12 5,0 5 12 7");
    press("M");
    // The second cell still starts at 5, so choosing "Custom" did not put a variant in its place.
    EXPECT_EQ(store->GetCellDefinitions(0).at(1).y, 5);
}

TEST_F(PagePages, APageWithoutCellsIsSurvived)
{
    editDocument([](QJsonObject &document) {
        QJsonArray pages = document.value("pagedefinitions").toArray();
        QJsonObject page = pages.at(0).toObject();
        page["fielddefinitions"] = QJsonArray();
        page["numberoffields"] = 0;
        // The JSON values above are copies, so the page has to be put back into the array and the
        // array into the document for the edit to count.
        pages[0] = page;
        document["pagedefinitions"] = pages;
    });
    open({"Page", "Page Layout"});
    // No option matches a count of zero, so none is active. The keys below then move in a list
    // that starts without a selection, and Back returns to the page.
    EXPECT_EQ(row("No. Cells").value("active").toInt(), -1);
    EXPECT_EQ(lastPreview(), "");
    openRow("No. Cells");
    press("DUP");
    EXPECT_TRUE(atPage());
}

} // namespace
