// "Screensaver", "Context Switching", "Theme & Orientation" and "Reset" of This Display.
#include "MenuActions.h"

#include "ActionRows.h"
#include "DataStore.h"
#include "MenuHandler.h"
#include "QuitRequest.h"

#include <climits>
#include <cmath>

// Builds the rows for four pages of display settings, each reading and writing the data store
// through its own getter and setter. buildDisplayItems creates them once. The switching limits and
// delays are kept in file-level pointers because they are built without titles: populateContext
// names them later and picks the limits' precision to suit the channel that drives the switching.
// It needs the rows to exist, so buildDisplayItems comes first. Command rows act at once and then
// leave the menu or go back through signals of the menu handler.
MenuPageItems ScreensaverEntries;
MenuPageItems ContextEntries;
MenuPageItems MenuEntries;
MenuPageItems ResetEntries;

namespace {

MenuPageItems ContextEntriesTime;
MenuPageItems FactoryResetEntries;

QSharedPointer<MenuPageItemNumeric> threshold0to1;
QSharedPointer<MenuPageItemNumeric> threshold1to2;
QSharedPointer<MenuPageItemNumeric> time0to1;
QSharedPointer<MenuPageItemNumeric> time1to0;
QSharedPointer<MenuPageItemNumeric> time1to2;
QSharedPointer<MenuPageItemNumeric> time2to1;

// The channel whose value switches pages between upwind, reach and downwind.
constexpr int kTrueWindAngle = 89;

// One command with a changing label: the action inverts whatever state the data store reports at
// the moment it runs.
QSharedPointer<MenuPageItemDropdown> toggleScreensaverRow()
{
    auto row = commandRow(QStringLiteral("Screensaver"), QStringLiteral("Show"),
                          [](DataStore *store, Backend *, MenuHandler *menu) {
                              // The state is asked for again here instead of trusting the label,
                              // which dates from the getter's last run.
                              store->toggleSplash(!store->IsScreensaverActive());
                              emit menu->cancelTransition();
                              emit menu->exitMenu();
                          });
    // Drawn after the getter has run: the option names what opening the row will do.
    MenuPageItemDropdown *self = row.data();
    row->valueGetter = [self](DataStore *store, MenuHandler *, Backend *) {
        self->options[0].label = store->IsScreensaverActive() ? QStringLiteral("Hide") : QStringLiteral("Show");
        return 0;
    };
    return row;
}

// A switching limit; edited with the precision `populateContext` last gave the row.
QSharedPointer<MenuPageItemNumeric> limitRow(double (DataStore::*get)() const, void (DataStore::*set)(double))
{
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    // Starting values only; populateContext replaces them along with title and unit.
    row->decimal = 1;
    row->tens = 4;
    MenuPageItemNumeric *self = row.data();
    // The precision is read through self at each call and not copied, so that getter and setter
    // scale alike after populateContext has changed it.
    row->valueGetter = [self, get](DataStore *store, MenuHandler *, Backend *) {
        return toImpliedDecimals((store->*get)(), self->decimal);
    };
    // Undoes the implied decimals: with one decimal an entry of 125 is stored as 12.5, with none
    // 45 is stored as 45.0.
    row->valueSetter = [self, set](DataStore *store, MenuHandler *, int value) {
        (store->*set)(value / std::pow(10.0, self->decimal));
    };
    return row;
}

// A transition time in whole milliseconds. It has no title until populateContext sets one.
QSharedPointer<MenuPageItemNumeric> delayRow(qint64 (DataStore::*get)() const, void (DataStore::*set)(qint64))
{
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    row->decimal = 0;
    row->tens = 4;
    row->unit = QStringLiteral("ms");
    row->valueGetter = [get](DataStore *store, MenuHandler *, Backend *) {
        // Bounded before the cast, since the store keeps 64 bits and the row an int: 3000000000
        // shows as 2147483647 instead of wrapping to a negative number.
        return int(qBound(qint64(INT_MIN), (store->*get)(), qint64(INT_MAX)));
    };
    row->valueSetter = [set](DataStore *store, MenuHandler *, int value) { (store->*set)(qint64(value)); };
    return row;
}

void buildScreensaver()
{
    // The page type tells the shared colour rows which colour to edit: here the screensaver's
    // background.
    auto colourPage = actionPage(QStringLiteral("Screensaver Colour"), SPLASH_BACKGROUND, &ColourEntries);
    // Both hooks are needed with ColourEntries: UpdateHSV fills the HSV rows and reads the stored
    // colour, ExitHSV drops the last pick so that it does not show on another colour page.
    colourPage->populate = UpdateHSV;
    colourPage->exit = ExitHSV;
    // In Screensaver Mode the getter's 0 and 1 are option positions: Image first, Power Save
    // second.
    ScreensaverEntries
        = {toggleScreensaverRow(), pageRow(QStringLiteral("Screensaver Colour"), colourPage),
           choiceRow(
               QStringLiteral("Screensaver Mode"),
               [](DataStore *store, MenuHandler *, Backend *) { return store->IsScreensaverInPowerSaveMode() ? 1 : 0; },
               {MenuPageItemOption(QStringLiteral("Image"),
                                   [](DataStore *store, MenuHandler *) { store->SetScreensaverMode(false); }),
                MenuPageItemOption(QStringLiteral("Power Save"),
                                   [](DataStore *store, MenuHandler *) { store->SetScreensaverMode(true); })})};
}

// The numeric rows have to be created before the lists below, which copy the pointers as they are
// at that moment. The same holds for ContextSwitchingChannel, which is not created here: if it
// were still null, the list would keep a null row.
void buildContext()
{
    threshold0to1 = limitRow(&DataStore::GetContextSwitchingMinLimit, &DataStore::SetContextSwitchingMinLimit);
    threshold1to2 = limitRow(&DataStore::GetContextSwitchingMaxLimit, &DataStore::SetContextSwitchingMaxLimit);
    time0to1 = delayRow(&DataStore::GetContextSwitchingTransition0To1, &DataStore::SetContextSwitchingTransition0To1);
    time1to0 = delayRow(&DataStore::GetContextSwitchingTransition1To0, &DataStore::SetContextSwitchingTransition1To0);
    time1to2 = delayRow(&DataStore::GetContextSwitchingTransition1To2, &DataStore::SetContextSwitchingTransition1To2);
    time2to1 = delayRow(&DataStore::GetContextSwitchingTransition2To1, &DataStore::SetContextSwitchingTransition2To1);
    // Ordered by the page being left: 0 to 1, then both ways out of 1, then 2 to 1. There is no
    // direct step between 0 and 2.
    ContextEntriesTime = {time0to1, time1to0, time1to2, time2to1};

    ContextEntries = {
        onOffRow(
            QStringLiteral("Context Switching"), [](DataStore *s) { return s->IsContextSwitchingEnabled(); },
            [](DataStore *s, bool on) { s->SetContextSwitchingEnabled(on); }),
        onOffRow(
            QStringLiteral("Pre-Start Timer"), [](DataStore *s) { return s->IsContextSwitchingPreStartEnabled(); },
            [](DataStore *s, bool on) { s->SetContextSwitchingPreStartEnabled(on); }),
        ContextSwitchingChannel,
        threshold0to1,
        threshold1to2,
        pageRow(QStringLiteral("Transition Times"),
                actionPage(QStringLiteral("Context Switching"), MenuPageType::Edit, &ContextEntriesTime)),
    };
}

// Both getters return option positions, so options and getter must be reordered together.
void buildThemeAndOrientation()
{
    MenuEntries = {
        choiceRow(QStringLiteral("Menu Theme"),
                  [](DataStore *store, MenuHandler *, Backend *) { return store->IsMenuThemeDark() ? 1 : 0; },
                  {MenuPageItemOption(QStringLiteral("Light"),
                                      [](DataStore *store, MenuHandler *) { store->SetMenuTheme(false); }),
                   MenuPageItemOption(QStringLiteral("Dark"),
                                      [](DataStore *store, MenuHandler *) { store->SetMenuTheme(true); })}),
        choiceRow(QStringLiteral("Orientation"),
                  [](DataStore *store, MenuHandler *, Backend *) {
                      // Any orientation other than portrait shows as Landscape.
                      return store->GetOrientation() == Qt::PortraitOrientation ? 1 : 0;
                  },
                  {MenuPageItemOption(QStringLiteral("Landscape"),
                                      [](DataStore *store, MenuHandler *) {
                                          store->SetOrientation(Qt::LandscapeOrientation);
                                      }),
                   MenuPageItemOption(QStringLiteral("Portrait"),
                                      [](DataStore *store, MenuHandler *) {
                                          store->SetOrientation(Qt::PortraitOrientation);
                                      })}),
    };
}

void buildReset()
{
    // Opening "Factory Reset" changes nothing yet: the reset runs from Confirm on this second
    // page, and Cancel comes first in the list.
    FactoryResetEntries = {commandRow(QStringLiteral("Cancel"), QString(),
                                      [](DataStore *, Backend *, MenuHandler *menu) {
                                          emit menu->cancelTransition();
                                          emit menu->backMenuSignal();
                                      }),
                           commandRow(QStringLiteral("Confirm"), QString(),
                                      [](DataStore *store, Backend *, MenuHandler *) { store->DoFactoryReset(); })};
    ResetEntries = {
        // The supervisor starts the display again.
        commandRow(QStringLiteral("Display Restart"), QString(),
                   [](DataStore *store, Backend *, MenuHandler *) {
                       // Emitted before the quit request, while the application is still running.
                       emit store->resetPIC();
                       QuitRequest::request();
                   }),
        commandRow(QStringLiteral("Channel Title Reset"), QString(),
                   [](DataStore *store, Backend *, MenuHandler *menu) {
                       store->DoHeadingReset();
                       emit menu->cancelTransition();
                       emit menu->exitMenu();
                   }),
        pageRow(QStringLiteral("Factory Reset"),
                actionPage(QStringLiteral("Factory Reset"), MenuPageType::Edit, &FactoryResetEntries)),
    };
}

} // namespace

// Called once before the pages are used. populateContext dereferences rows that are created here.
void buildDisplayItems()
{
    buildScreensaver();
    buildContext();
    buildThemeAndOrientation();
    buildReset();
}

// Sets the texts and number formats that depend on the switching channel. It has to run before the
// limit rows are read or edited, and again after the channel changes; a change of precision
// between reading and saving would scale the value wrongly.
void populateContext(DataStore *store, MenuHandler *, Backend *)
{
    const bool wind = store->GetSwitchingVariableChannel() == kTrueWindAngle;
    // Titles count pages from 1 while the names in the code count from 0, so threshold0to1 reads
    // "Threshold 1 to 2".
    threshold0to1->title = wind ? QStringLiteral("Upwind") : QStringLiteral("Threshold 1 to 2");
    threshold1to2->title = wind ? QStringLiteral("Downwind") : QStringLiteral("Threshold 2 to 3");
    for (MenuPageItemNumeric *limit : {threshold0to1.data(), threshold1to2.data()}) {
        // An angle is edited in whole degrees, other channels in tenths: the same digits 45 are
        // stored as 45 for the wind angle and as 4.5 otherwise.
        limit->decimal = wind ? 0 : 1;
        limit->tens = wind ? 3 : 4;
        limit->unit = wind ? QStringLiteral("°") : QString();
    }
    // For the wind angle, pages 0, 1 and 2 are upwind, reach and downwind, which gives the four
    // titles below.
    time0to1->title = wind ? QStringLiteral("Upwind to Reach") : QStringLiteral("Page 1 to Page 2");
    time1to0->title = wind ? QStringLiteral("Reach to Upwind") : QStringLiteral("Page 2 to Page 1");
    time1to2->title = wind ? QStringLiteral("Reach to Downwind") : QStringLiteral("Page 2 to Page 3");
    time2to1->title = wind ? QStringLiteral("Downwind to Reach") : QStringLiteral("Page 3 to Page 2");
}
