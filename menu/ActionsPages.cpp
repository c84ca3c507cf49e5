// "Add Page", "Delete Page" and "Page Layout": pages added and removed, the cell count and the
// arrangement of the cells of the page on screen, previewed live on the layout preview.
#include "MenuActions.h"

#include "ActionRows.h"
#include "Backend.h"
#include "DataStore.h"
#include "MenuHandler.h"

#include <QTimer>

MenuPageItems PageAddEntries;
MenuPageItems DeletePageEntries;
MenuPageItems CellCountEntries;
int MaxPagesWarningMs = 2000;

namespace {

constexpr LayoutVariant kOne[] = {{"0 0 12 12", "0 0 12 12"}};
constexpr LayoutVariant kTwo[] = {
    {"0 0 12 6,0 6 12 6", "0 0 12 6,0 6 12 6"},
    {"0 0 12 8,0 8 12 4", "0 0 6 12,6 0 6 12"},
    {"0 0 12 9,0 9 12 3", "0 0 12 9,0 9 12 3"},
    {"0 0 12 11,0 11 12 1", "0 0 9 12,9 0 3 12"},
};
constexpr LayoutVariant kThree[] = {
    {"0 0 12 4,0 8 12 4,0 4 12 4", "0 0 6 6,0 6 12 6,6 0 6 6"},
    {"0 0 12 6,0 6 12 3,0 9 12 3", "0 0 12 6,0 6 6 6,6 6 6 6"},
    {"0 0 12 3,0 3 12 3,0 6 12 6", "0 0 7 12,7 6 5 6,7 0 5 6"},
    {"0 0 12 3,0 9 12 3,0 3 12 6", "0 0 5 6,0 6 5 6,5 0 7 12"},
};
constexpr LayoutVariant kFour[] = {
    {"0 0 12 3,0 3 12 3,0 6 12 3,0 9 12 3", "0 0 6 6,0 6 6 6,6 6 6 6,6 0 6 6"},
    {"0 0 12 6,0 10 12 2,0 8 12 2,0 6 12 2", "0 0 7 12,7 8 5 4,7 4 5 4,7 0 5 4"},
    {"0 0 12 7,0 7 6 2,0 9 12 3,6 7 6 2", "0 0 5 4,0 4 5 4,0 8 5 4,5 0 7 12"},
    {"0 0 6 6,0 6 6 6,6 6 6 6,6 0 6 6", "0 0 3 12,3 0 3 12,6 0 3 12,9 0 3 12"},
};
constexpr LayoutVariant kFive[] = {
    {"0 0 12 6,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3", "0 0 5 4,0 4 5 4,0 8 5 4,5 6 7 6,5 0 7 6"},
    {"0 0 12 3,0 3 12 3,0 9 6 3,0 6 12 3,6 9 6 3", "0 0 7 6,0 6 7 6,7 8 5 4,7 4 5 4,7 0 5 4"},
    {"0 0 12 8,0 8 6 2,0 10 6 2,6 10 6 2,6 8 6 2", "0 0 6 7,0 7 4 5,4 7 4 5,8 7 4 5,6 0 6 7"},
    {"0 0 6 3,0 9 6 3,6 9 6 3,0 3 12 6,6 0 6 3", "0 0 4 5,0 5 6 7,6 5 6 7,8 0 4 5,4 0 4 5"},
    {"0 0 12 3,0 3 12 1,0 4 12 3,0 7 12 1,0 8 12 4", "0 0 12 6,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3"},
};
constexpr LayoutVariant kSix[] = {
    {"0 0 12 2,0 2 12 2,0 4 12 2,0 6 12 2,0 8 12 2,0 10 12 2", "0 0 4 6,0 6 4 6,4 6 4 6,8 6 4 6,8 0 4 6,4 0 4 6"},
    {"0 0 6 4,0 4 6 4,0 8 6 4,6 8 6 4,6 4 6 4,6 0 6 4", "0 0 6 4,0 4 6 4,0 8 6 4,6 8 6 4,6 4 6 4,6 0 6 4"},
    {"0 0 4 6,0 6 4 6,4 6 4 6,8 6 4 6,8 0 4 6,4 0 4 6", "0 0 2 12,2 0 2 12,4 0 2 12,6 0 2 12,8 0 2 12,10 0 2 12"},
};
constexpr LayoutVariant kSeven[] = {
    {"0 0 12 3,0 3 6 3,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3,6 3 6 3",
     "0 0 7 4,0 4 7 4,0 8 7 4,7 9 5 3,7 6 5 3,7 3 5 3,7 0 5 3"},
};
constexpr LayoutVariant kEight[] = {
    {"0 0 6 3,0 3 6 3,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3,6 3 6 3,6 0 6 3",
     "0 0 6 3,0 3 6 3,0 6 6 3,0 9 6 3,6 9 6 3,6 6 6 3,6 3 6 3,6 0 6 3"},
};
constexpr LayoutVariant kNine[] = {
    {"0 0 6 2,0 2 6 2,0 4 6 2,0 6 6 2,0 8 12 4,6 6 6 2,6 4 6 2,6 2 6 2,6 0 6 2",
     "0 0 4 4,0 4 4 4,0 8 4 4,4 8 4 4,8 8 4 4,4 4 4 4,8 4 4 4,8 0 4 4,4 0 4 4"},
};

QSharedPointer<MenuPageItemDropdown> NumberOfcells;
QSharedPointer<MenuPageItemDropdown> PageVariant;

int addressedPage(DataStore *, MenuHandler *menu)
{
    return menu->GetAddressedPage();
}

// Deletes `page`, then shows `fallback` (-1: the page the data store selects), unless another
// source (the control server, a timer) chose a page while the menu was open: that one stays.
void deletePage(DataStore *store, int page, int fallback)
{
    const int shown = store->GetActivePage(false);
    if (!store->DeletePage(page))
        return;
    if (shown != page)
        store->SetActivePage(uchar(shown > page ? shown - 1 : shown));
    else if (fallback >= 0)
        store->SetActivePage(uchar(fallback));
}

bool isPortrait(DataStore *store)
{
    const Qt::ScreenOrientation orientation = store->GetOrientation();
    return orientation == Qt::PortraitOrientation || orientation == Qt::InvertedPortraitOrientation;
}

// Variant A of a page of `cells` cells, in the display's orientation.
QString defaultLayout(DataStore *store, int cells)
{
    return layoutText(cells, 0, isPortrait(store));
}

QSharedPointer<MenuPageItemDropdown> cellCountRow()
{
    QList<MenuPageItemOption> options;
    for (int n = 1; n <= 9; ++n) {
        options.append(MenuPageItemOption(
            QString::number(n),
            [n](DataStore *store, MenuHandler *menu) {
                store->SetCellCount(addressedPage(store, menu), n, defaultLayout(store, n));
            },
            [n](DataStore *store, Backend *backend, MenuHandler *menu) {
                // What saving would give: the page as it is when the count stays.
                const bool same = store->GetCellCount(addressedPage(store, menu)) == n;
                emit backend->menuPreviewModelEmitted(same ? pageLayout : defaultLayout(store, n));
            }));
    }
    auto row = choiceRow(QStringLiteral("No. Cells"), nullptr, std::move(options));
    row->valueGetter = [](DataStore *store, MenuHandler *menu, Backend *backend) {
        const uchar count = uchar(store->GetCellCount(addressedPage(store, menu)));
        NumberOfcells->options = NumberOfcells->options.mid(0, 9);
        int current = count - 1;
        // Only a hand-written page has more: its count is shown and choosing it changes nothing.
        if (count > 9) {
            NumberOfcells->options.append(MenuPageItemOption(QString::number(count), noAction));
            current = 9;
        }
        emitPageLayout(store, menu, backend);
        return current;
    };
    return row;
}

} // namespace

constexpr LayoutVariants PageLayouts[9] = {
    {kOne, int(std::size(kOne))},   {kTwo, int(std::size(kTwo))},     {kThree, int(std::size(kThree))},
    {kFour, int(std::size(kFour))}, {kFive, int(std::size(kFive))},   {kSix, int(std::size(kSix))},
    {kSeven, int(std::size(kSeven))}, {kEight, int(std::size(kEight))}, {kNine, int(std::size(kNine))},
};

QString layoutText(int cells, int variant, bool portrait)
{
    if (cells < 1 || cells > 9 || variant < 0 || variant >= PageLayouts[cells - 1].count)
        return QString();
    const LayoutVariant &v = PageLayouts[cells - 1].variants[variant];
    return QString::fromLatin1(portrait ? v.portraitLayout : v.landscapeLayout);
}

void buildPageItems()
{
    NumberOfcells = cellCountRow();
    PageVariant
        = choiceRow(QStringLiteral("Variant"), [](DataStore *, MenuHandler *, Backend *) { return ActiveLayout; }, {});

    const auto back = [](DataStore *, Backend *, MenuHandler *menu) {
        emit menu->cancelTransition();
        emit menu->backMenuSignal();
    };
    PageAddEntries
        = {NumberOfcells, PageVariant, commandRow(QStringLiteral("Add Page"), QStringLiteral("Cancel"), back),
           commandRow(QString(), QStringLiteral("Confirm"), [](DataStore *, Backend *, MenuHandler *menu) {
               emit menu->cancelTransition();
               emit menu->exitMenu();
           })};
    DeletePageEntries = {commandRow(QStringLiteral("Delete Page"), QStringLiteral("Cancel"), back),
                         commandRow(QString(), QStringLiteral("Confirm"),
                                    [](DataStore *store, Backend *, MenuHandler *menu) {
                                        // Never the MOB page: the page of cells shown at entry.
                                        deletePage(store, menu->GetAddressedOrdinaryPage(), -1);
                                        emit menu->cancelTransition();
                                        emit menu->exitMenu();
                                    })};
    CellCountEntries = {NumberOfcells, PageVariant};
}

void emitPageLayout(DataStore *store, MenuHandler *menu, Backend *backend)
{
    const int page = addressedPage(store, menu);
    const QList<Backend::Cell> cells = store->GetCellDefinitions(page);
    const bool portrait = isPortrait(store);

    QStringList texts;
    for (const Backend::Cell &cell : cells)
        texts << QStringLiteral("%1 %2 %3 %4").arg(cell.x).arg(cell.y).arg(cell.spanX).arg(cell.spanY);
    pageLayout = texts.join(QLatin1Char(','));

    PageVariant->options.clear();
    bool matched = false;
    const int count = int(cells.size());
    if (count >= 1 && count <= 9) {
        for (int i = 0; i < PageLayouts[count - 1].count; ++i) {
            const QString text = layoutText(count, i, portrait);
            PageVariant->options.append(MenuPageItemOption(
                QChar(QLatin1Char('A').unicode() + i),
                [page, text](DataStore *s, MenuHandler *) { s->SetPageLayout(page, text); },
                [text](DataStore *, Backend *b, MenuHandler *) { emit b->menuPreviewModelEmitted(text); }));
            if (text == pageLayout) {
                ActiveLayout = i;
                matched = true;
            }
        }
    }
    if (!matched) {
        const QString own = pageLayout;
        PageVariant->options.append(MenuPageItemOption(
            QStringLiteral("Custom"), noAction,
            [own](DataStore *, Backend *b, MenuHandler *) { emit b->menuPreviewModelEmitted(own); }));
        ActiveLayout = int(PageVariant->options.size()) - 1;
    }

    const QSharedPointer<MenuPageItem> variant = PageVariant;
    CellCountEntries.removeOne(variant);
    if (PageAddEntries.size() > 1)
        PageAddEntries[1] = EmptyDropdown;
    // A single option (one cell, or "Custom" alone) leaves nothing to choose.
    if (PageVariant->options.size() > 1) {
        CellCountEntries.append(variant);
        if (PageAddEntries.size() > 1)
            PageAddEntries[1] = variant;
    }
    emit backend->menuPreviewModelEmitted(pageLayout);
}

void AddPage(DataStore *store, MenuHandler *menu, Backend *backend)
{
    // A redraw requested by the network while the page is open adds nothing.
    if (menu->isRedraw()) {
        emitPageLayout(store, menu, backend);
        return;
    }
    // The page of cells, also while the MOB page is shown, so that cancelling can return to it.
    currentPage = menu->GetAddressedOrdinaryPage();
    if (store->AddPage()) {
        // The new page is shown and edited here, also where the MOB page was.
        menu->addressPage(store->GetNumberPages() - 1);
        emitPageLayout(store, menu, backend);
        return;
    }
    emit menu->backMenuSignal();
    const QString title = QStringLiteral("MAX PAGES");
    backend->setProperty("warningTitle", title);
    backend->setProperty("warning", true);
    // Clears only this warning: not a sensor warning, nor a later "MAX PAGES", shown since.
    static int shown = 0;
    const int mine = ++shown;
    QTimer::singleShot(MaxPagesWarningMs, backend, [backend, title, mine] {
        if (mine == shown && backend->property("warningTitle").toString() == title)
            backend->setProperty("warning", false);
    });
    currentPage = -1;
}

void CancelAddPage(DataStore *store, MenuHandler *menu, Backend *)
{
    // Only Back undoes the page: leaving the menu any other way keeps it, as "Confirm" does.
    if (menu->isLeaving())
        return;
    if (currentPage >= 0) {
        deletePage(store, menu->GetAddressedOrdinaryPage(), currentPage);
        menu->addressEntryPage();
    }
    currentPage = -1;
}

void ExitToPage(DataStore *, MenuHandler *menu, Backend *)
{
    emit menu->exitMenu();
}
