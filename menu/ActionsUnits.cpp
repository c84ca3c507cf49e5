// "Units": the units the instrument system on the network shows, and the heading reference, which
// is also the display's own bearing mode.
#include "MenuActions.h"

#include "ActionRows.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "DeviceRecord.h"
#include "MenuHandler.h"

#include <initializer_list>
#include <utility>

MenuPageItems UnitEntries;
// These rows are null until buildUnitItems has run.
QSharedPointer<MenuPageItemDropdown> distanceUnit;
QSharedPointer<MenuPageItemDropdown> DistanceSUnit;
QSharedPointer<MenuPageItemDropdown> SpeedUnit;
QSharedPointer<MenuPageItemDropdown> SpeedWUnit;
QSharedPointer<MenuPageItemDropdown> DepthUnit;
QSharedPointer<MenuPageItemDropdown> headingMode;
QSharedPointer<MenuPageItemDropdown> TempUnit;
QSharedPointer<MenuPageItemDropdown> VolumeUnit;
QSharedPointer<MenuPageItemDropdown> PressUnit;
QSharedPointer<MenuPageItemDropdown> BaroUnit;

namespace {

// The inch sign is a straight double quote. A plain literal: the tree is built during static
// initialisation, perhaps before this file's own objects.
const char *const kInchOfMercury = "\"Hg";

using Choices = std::initializer_list<std::pair<QString, int>>;

// Gives 0 without a store or database, and for text that is not a number. 0 is a real code too, so
// each row's mapping decides what it shows then.
int storedUnit(DataStore *store, const QString &key)
{
    return store && store->database ? storedInt(store->database->ReadSectionAndKey(DBSection::cUnits, key)) : 0;
}

// Options in display order, each storing and sending its code. `current` maps the stored code to
// the option shown; by default the code is the option's index.
QSharedPointer<MenuPageItemDropdown> unitRow(const QString &title, const QString &key, UnitField field,
                                             Choices choices, std::function<int(int)> current = nullptr)
{
    QList<MenuPageItemOption> options;
    // The order of the choices becomes the order on screen; the code travels with its label.
    for (const auto &[label, code] : choices) {
        const UnitValue value = UnitValue(code);
        // The captures are copies: the row outlives `choices`, whose array lasts only for the
        // call.
        options.append(MenuPageItemOption(label, [key, field, code, value](DataStore *store, MenuHandler *menu) {
            if (store && store->database)
                store->database->WriteSectionAndKey(DBSection::cUnits, key, QString::number(code));
            // Sent even when there is no database to write to, so the network still gets the unit.
            emit menu->setUnit(field, value);
        }));
    }
    return choiceRow(title,
                     [key, current](DataStore *store, MenuHandler *, Backend *) {
                         // Read again at each call, so the row follows the database and not the
                         // last choice made here. Without a mapping a stored wind speed code of 3
                         // shows option 3, "kph".
                         const int code = storedUnit(store, key);
                         return current ? current(code) : code;
                     },
                     options);
}

// Unlike the other rows this one keeps no code under the units section: the store's bearing mode
// is its state, and choosing an option changes the display as well as telling the network.
QSharedPointer<MenuPageItemDropdown> headingModeRow()
{
    // Makes the action for one mode, so the two options differ by the flag alone: Magnetic sends 0
    // and True sends 1.
    const auto choose = [](bool magnetic) {
        return [magnetic](DataStore *store, MenuHandler *menu) {
            store->SetBearingMode(magnetic);
            emit menu->setUnit(UnitField::Bearing, UnitValue(magnetic ? 0 : 1));
        };
    };
    // The getter's 0 and 1 are positions in the option list, so Magnetic has to stay first.
    return choiceRow(
        QStringLiteral("Heading Mode"),
        [](DataStore *store, MenuHandler *, Backend *) { return store->GetIsBearingMagnetic() ? 0 : 1; },
        {MenuPageItemOption(QStringLiteral("Magnetic"), choose(true)),
         MenuPageItemOption(QStringLiteral("True"), choose(false))});
}

} // namespace

// Most rows list their codes as 0, 1, 2 in order and need no mapping. Reordering such a row, or
// giving it a code that is not its position, calls for one, or it would show another unit than the
// stored one.
void buildUnitItems()
{
    distanceUnit = unitRow(QStringLiteral("Distance"), DBKey::uDist, UnitField::Dist,
                           {{QStringLiteral("NM"), 0}, {QStringLiteral("km"), 1}, {QStringLiteral("mi"), 2}});
    DistanceSUnit = unitRow(QStringLiteral("Distance Small"), DBKey::uDist_S, UnitField::Dist_S,
                            {{QStringLiteral("ft"), 0}, {QStringLiteral("m"), 1}, {QStringLiteral("yd"), 2}});
    SpeedUnit = unitRow(QStringLiteral("Speed"), DBKey::uSpeed, UnitField::Speed,
                        {{QStringLiteral("kn"), 0}, {QStringLiteral("kph"), 1}, {QStringLiteral("mph"), 2}});
    // Codes belong to their row: "kph" is 3 here but 1 under Speed.
    SpeedWUnit = unitRow(QStringLiteral("Wind Speed"), DBKey::uSpeed_W, UnitField::Speed_W,
                         {{QStringLiteral("kn"), 0}, {QStringLiteral("m/s"), 1}, {QStringLiteral("mph"), 2},
                          {QStringLiteral("kph"), 3}});
    // Metres come first here, while Distance Small has feet as 0.
    DepthUnit = unitRow(QStringLiteral("Depth"), DBKey::uDepth, UnitField::Depth,
                        {{QStringLiteral("m"), 0}, {QStringLiteral("ft"), 1}, {QStringLiteral("fa"), 2}});
    headingMode = headingModeRow();
    TempUnit = unitRow(QStringLiteral("Temperature"), DBKey::uTemp, UnitField::Temp,
                       {{QStringLiteral("\u00B0C"), 0}, {QStringLiteral("\u00B0F"), 1}});
    VolumeUnit = unitRow(QStringLiteral("Volume"), DBKey::uVol, UnitField::Vol,
                         {{QStringLiteral("L"), 0}, {QStringLiteral("gal"), 1}});
    // The pressure codes follow the network's numbering, not the options' order.
    PressUnit = unitRow(QStringLiteral("Pressure"), DBKey::uPress, UnitField::Press,
                        {{QString::fromLatin1(kInchOfMercury), 5},
                         {QStringLiteral("bar"), 6},
                         {QStringLiteral("PSI"), 1},
                         {QStringLiteral("kPa"), 3}},
                        [](int code) {
                            // From code to position: 6 is bar at 1, 1 is PSI at 2, 3 is kPa at 3.
                            // Code 5 and the rest, including the 0 for nothing stored, show inches
                            // of mercury at 0.
                            return code == 6 ? 1 : code == 1 ? 2 : code == 3 ? 3 : 0;
                        });
    // Here 0 is the code for "mb", so a barometer with nothing stored shows option 1, not the
    // first one. Code 2 shows "hPa" at 2, and 5 or another code shows inches of mercury.
    BaroUnit
        = unitRow(QStringLiteral("Barometer"), DBKey::uBaro, UnitField::Baro,
                  {{QString::fromLatin1(kInchOfMercury), 5}, {QStringLiteral("mb"), 0}, {QStringLiteral("hPa"), 2}},
                  [](int code) { return code == 0 ? 1
                                     : code == 2  ? 2
                                                  : 0; });
}
