// "Lighting" and "Button Lighting": the lighting level in use, the backlight percent of each level
// previewed live on the running backlight, network lighting, night mode and the keypad lighting.
#include "MenuActions.h"

#include "ActionRows.h"
#include "Clock.h"
#include "DataStore.h"

// Builds the lighting rows and lets a percentage be seen on the backlight while it is edited.
// Reading a percent row notes the level in use and its stored percent in CurrentLightingLevel and
// LastLightingPercent. Feedback then writes the edited value into that level, whichever level is
// being edited. Saving puts the noted percent back before storing the new one, and ExitLighting
// does the same when the page is left without saving. g_previewApplied links these steps by
// telling whether a preview still has to be undone.
MenuPageItems LightingEntries;

namespace {

MenuPageItems ButtonLightingEntries;

// A preview was written into the level in use since the percentages were last read or saved.
bool g_previewApplied;

// The data store's levels in the menus' order of brightness, with their names.
struct Level
{
    int level;
    const char *name;
    const char *buttonName;
};
// The order sets the option positions, so the getters' switch statements below have to change with
// it. The numbers are the store's own and do not follow brightness: 0 is the brightest.
constexpr Level kLevels[] = {
    {1, "Low", "Low Brightness"},
    {2, "Low-Medium", "M-Low Brightness"},
    {4, "Medium-High", "M-High Brightness"},
    {0, "High", "High Brightness"},
};

// Consecutive previews closer than this are dropped, not deferred.
constexpr qint64 kPreviewGapMs = 100;

QSharedPointer<MenuPageItemNumeric> percentRow(const Level &level)
{
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    row->title = QString::fromLatin1(level.name);
    row->tens = level.level == 0 ? 3 : 2;
    row->unit = QStringLiteral("%");
    const int edited = level.level;
    MenuPageItemNumeric *self = row.data();
    // Besides reading, this takes the snapshot that saving and leaving restore. It must not run
    // between a preview and its save or exit, or the previewed percent would be taken for the
    // stored one.
    row->valueGetter = [edited, self](DataStore *store, MenuHandler *, Backend *) {
        CurrentLightingLevel = store->GetLightingLevel();
        LastLightingPercent = store->GetLightingPercent(CurrentLightingLevel);
        // The snapshot just taken is the stored state, so there is nothing to undo.
        g_previewApplied = false;
        // Looked up at each read because overdrive can be switched from the hidden menu while the
        // row exists.
        if (edited == 0)
            self->maxValue = store->IsLightingOverdrive() ? 105 : 100;
        return store->GetLightingPercent(edited);
    };
    // The edited value goes into the level in use, so the backlight shows it at once.
    struct Throttle
    {
        qint64 lastMs = 0;
        // Lets the first preview through whatever the clock says, as lastMs is not yet a real
        // time.
        bool initialized = false;
    };
    // Shared, so copies of the callback keep one common time. Each percent row has its own.
    auto throttle = std::make_shared<Throttle>();
    row->Feedback = [throttle](DataStore *store, Backend *, MenuHandler *, int &value) {
        const qint64 now = Clock::monotonicMs();
        const qint64 elapsed = now - throttle->lastMs;
        // The gap is measured from the last preview written, not the last one tried: after one at
        // 0 ms, 60 ms is dropped and 120 ms passes. A negative gap passes too.
        if (throttle->initialized && elapsed >= 0 && elapsed < kPreviewGapMs)
            return;
        store->SetLightingPercent(CurrentLightingLevel, value);
        throttle->lastMs = now;
        throttle->initialized = true;
        g_previewApplied = true;
    };
    // Takes the final value directly, so a preview that was dropped does not affect what is saved.
    row->valueSetter = [edited](DataStore *store, MenuHandler *, int value) {
        // Restore first, then save. With level 2 in use at 40 and level 4 edited to 70, level 2
        // returns to 40 and level 4 gets 70. If level 2 itself is edited, the later write leaves
        // it at 70; the other order would put it back to 40.
        store->SetLightingPercent(CurrentLightingLevel, LastLightingPercent);
        store->SetLightingPercent(edited, value);
        g_previewApplied = false;
    };
    return row;
}

QSharedPointer<MenuPageItemDropdown> lightingLevelRow()
{
    QList<MenuPageItemOption> options;
    for (const Level &l : kLevels) {
        const uchar level = uchar(l.level);
        options.append(MenuPageItemOption(QString::fromLatin1(l.name), [level](DataStore *store, MenuHandler *) {
            store->SetLightingLevel(level, QStringLiteral("Menu"));
        }));
    }
    return choiceRow(
        QStringLiteral("Lighting Level"),
        [](DataStore *store, MenuHandler *, Backend *) {
            // Turns the store's level into a position in kLevels: 1, 2, 4 and 0 give 0, 1, 2 and
            // 3. An unknown level shows as Low.
            switch (store->GetLightingLevel()) {
            case 0:
                return 3;
            case 2:
                return 1;
            case 4:
                return 2;
            default:
                return 0;
            }
        },
        std::move(options));
}

QSharedPointer<MenuPageItemDropdown> nightModeRow()
{
    QList<MenuPageItemOption> options;
    // None is stored as 255, which is what -1 becomes in a uchar.
    options.append(MenuPageItemOption(QStringLiteral("None"),
                                      [](DataStore *store, MenuHandler *) { store->SetNightModeLevel(uchar(-1)); }));
    for (const Level &l : kLevels) {
        const uchar level = uchar(l.level);
        options.append(MenuPageItemOption(QString::fromLatin1(l.name), [level](DataStore *store, MenuHandler *) {
            store->SetNightModeLevel(level);
        }));
    }
    return choiceRow(
        QStringLiteral("Night Mode At"),
        [](DataStore *store, MenuHandler *, Backend *) {
            // Positions are one higher than in the lighting level row, because None comes first:
            // level 0, High, is at 4 here and at 3 there.
            switch (store->GetNightModeLevel()) {
            case 0:
                return 4;
            case 1:
                return 1;
            case 2:
                return 2;
            case 4:
                return 3;
            default:
                return 0; // "None": 255 and anything unknown
            }
        },
        std::move(options));
}

QSharedPointer<MenuPageItemDropdown> buttonColourRow()
{
    const auto option = [](const char *label, ButtonLighting colour) {
        return MenuPageItemOption(QString::fromLatin1(label), [colour](DataStore *store, MenuHandler *) {
            store->SetButtonLightingColour(colour);
        });
    };
    return choiceRow(
        QStringLiteral("Colour"),
        [](DataStore *store, MenuHandler *, Backend *) {
            // The returned positions follow the option list below: White, Red, Green, Off. Other
            // values show as White.
            switch (store->GetButtonLightingColour(0)) {
            case OFF:
                return 3;
            case GREEN:
                return 2;
            case RED:
                return 1;
            default:
                return 0;
            }
        },
        {option("White", WHITE), option("Red", RED), option("Green", GREEN), option("Off", OFF)});
}

QSharedPointer<MenuPageItemDropdown> buttonLevelRow(const Level &level)
{
    const int lighting = level.level;
    QList<MenuPageItemOption> options;
    // Starts at 0 for Off, so position and stored level are equal and the getter needs no mapping.
    for (int k = 0; k <= 5; ++k) {
        options.append(MenuPageItemOption(k == 0 ? QStringLiteral("Off") : QString::number(k),
                                          [lighting, k](DataStore *store, MenuHandler *) {
                                              store->SetButtonLightingLevel(lighting, uchar(k));
                                          }));
    }
    return choiceRow(
        QString::fromLatin1(level.buttonName),
        [lighting](DataStore *store, MenuHandler *, Backend *) { return int(store->GetButtonLightingLevel(lighting)); },
        std::move(options));
}

} // namespace

void buildLightingItems()
{
    // The colour row comes first, then one row for each lighting level in the order of kLevels.
    ButtonLightingEntries = {buttonColourRow()};
    for (const Level &l : kLevels)
        ButtonLightingEntries << buttonLevelRow(l);

    LightingEntries = {onOffRow(
                           QStringLiteral("Network Lighting"), [](DataStore *s) { return s->UseNetworkLighting(); },
                           [](DataStore *s, bool on) { s->SetNetworkLighting(on); }),
                       lightingLevelRow()};
    // Appended in a loop so that the percent rows keep the order of the options in the lighting
    // level row above them.
    for (const Level &l : kLevels)
        LightingEntries << percentRow(l);
    LightingEntries << nightModeRow()
                    << pageRow(QStringLiteral("Button Lighting"),
                               actionPage(QStringLiteral("Button Lighting"), MenuPageType::Edit,
                                          &ButtonLightingEntries));
}

// Writes nothing unless a preview is pending. The percent goes back to the level noted when the
// row was read, even if another level has come into use since.
void ExitLighting(DataStore *store, MenuHandler *, Backend *)
{
    // Left with a preview unsaved (time-out, exit hold, MOB): the level in use gets its percent back.
    if (g_previewApplied)
        store->SetLightingPercent(CurrentLightingLevel, LastLightingPercent);
    // Cleared so that a second exit does not write the old percent over a later change.
    g_previewApplied = false;
}
