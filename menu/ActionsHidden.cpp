// "Hidden Menu": the service page behind the fifth blank row of "About Device".
#include "MenuActions.h"

#include "ActionRows.h"
#include "DataStore.h"
#include "MenuHandler.h"

#include <QDebug>

// Builds the service page and the otherwise blank list that leads to it. buildHiddenItems makes
// the page first, then places its row among shared blank ones. The rows write lighting and key
// settings to the data store, or emit signals of the menu handler for bootloading and the test
// page.
MenuPageItems HiddenEntries;
MenuPageItems HiddenPageEntries;
QSharedPointer<MenuPage> hiddenPage;

namespace {

constexpr int kSensitivities = 6;

// On is the first option here, so the getter returns 0 when overdrive is enabled, the reverse of
// the 0 and 1 in the two-way rows for theme or screensaver mode.
QSharedPointer<MenuPageItemDropdown> overdriveRow()
{
    return choiceRow(
        QStringLiteral("Overdrive Lighting"),
        [](DataStore *store, MenuHandler *, Backend *) { return store->IsLightingOverdrive() ? 0 : 1; },
        {MenuPageItemOption(QString(kOnGlyph) + QStringLiteral(" VOID WARRANTY"),
                            [](DataStore *store, MenuHandler *) {
                                qCritical().noquote() << QStringLiteral(
                                    "Lighting overdrive enabled\n\r**** VOID BACKLIGHT WARRANTY ****");
                                store->SetLightingOverdrive(true);
                            }),
         MenuPageItemOption(QString(kOffGlyph),
                            [](DataStore *store, MenuHandler *) { store->SetLightingOverdrive(false); })});
}

// Levels 1 to 6 sit at positions 0 to 5. A stored 3 gives 2; a stored 9 is capped at 5, the last
// option.
QSharedPointer<MenuPageItemDropdown> sensitivityRow()
{
    QList<MenuPageItemOption> options;
    for (int level = 1; level <= kSensitivities; ++level) {
        options.append(MenuPageItemOption(QString::number(level), [level](DataStore *store, MenuHandler *) {
            store->SetKeySensitivty(uchar(level));
        }));
    }
    // A stored 0 reads -1, which names no option; the engine keeps the cursor in range.
    return choiceRow(
        QStringLiteral("Sensitivity"),
        [](DataStore *store, MenuHandler *, Backend *) {
            return qMin(int(store->GetKeySensitivty()) - 1, kSensitivities - 1);
        },
        options);
}

} // namespace

void buildHiddenItems()
{
    HiddenPageEntries = {
        overdriveRow(),
        sensitivityRow(),
        commandRow(QStringLiteral("Force Bootload"), QString(),
                   [](DataStore *, Backend *, MenuHandler *menu) {
                       qInfo("Bootload triggered from menu");
                       emit menu->forceBootload();
                       emit menu->cancelTransition();
                   }),
        commandRow(QStringLiteral("Test Page"), QStringLiteral("SHOW"),
                   [](DataStore *, Backend *, MenuHandler *menu) {
                       // In this order: the test view is entered only from the data view.
                       emit menu->cancelTransition();
                       emit menu->exitMenu();
                       emit menu->toggleTestPage(true);
                   }),
    };
    // Assigned before the list below, where pageRow takes its current value.
    hiddenPage = actionPage(QStringLiteral("Hidden Menu"), MenuPageType::Edit, &HiddenPageEntries);

    // One blank row stands in seven places, so changing it would change them together.
    // EmptyDropdown must exist before this runs, because the pointer is copied here.
    const QSharedPointer<MenuPageItem> blank = EmptyDropdown;
    HiddenEntries
        = {blank, blank, blank, blank, pageRow(QStringLiteral("Hidden Menu"), hiddenPage), blank, blank, blank};
}
