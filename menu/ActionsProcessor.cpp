// "Processor & System Info" and "Damping": the instrument system the display belongs to and the
// damping time of each quantity its processor smooths.
#include "MenuActions.h"

#include "ActionRows.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "DeviceRecord.h"
#include "MenuHandler.h"

// Builds the rows for choosing the processor type and for damping, and keeps the choices in the
// settings database. buildProcessorItems creates the rows in shared pointers, and
// populatesDampingEntries picks from them the list that suits the stored processor. Both that
// populate and a choice in systemTypeRow set h5000CPU and damp, which the System Type getter and
// the damping signal read. The build has to run before the populate, which would otherwise list
// null rows.
MenuPageItems ProcessorEntries;
MenuPageItems DampingEntries;
QSharedPointer<MenuPage> dampingPage;
QSharedPointer<MenuPageItemDropdown> dampingHeading;
QSharedPointer<MenuPageItemDropdown> dampingAppWind;
// Stands in for dampingTWS and dampingTWD when the processor is DBProcessorValue::Other. All three
// rows exist side by side; only the contents of DampingEntries decide which are listed.
QSharedPointer<MenuPageItemDropdown> dampingTW;
QSharedPointer<MenuPageItemDropdown> dampingTWS;
QSharedPointer<MenuPageItemDropdown> dampingTWD;
QSharedPointer<MenuPageItemDropdown> dampingBSP;
QSharedPointer<MenuPageItemDropdown> dampingSOG;
QSharedPointer<MenuPageItemDropdown> dampingCOG;
QSharedPointer<MenuPageItemDropdown> dampingHeel;
QSharedPointer<MenuPageItemDropdown> dampingTrim;
QSharedPointer<MenuPageItemDropdown> dampingTide;

namespace {

// Pairs a label with its seconds. The tide steps are uneven, so the option index cannot serve as
// the number of seconds as it does in makeDampingOptions.
struct TideStep
{
    const char *label;
    int seconds;
};

// The order here is the order of the options, and tideRow's getter returns an index into it: 120
// seconds is index 5. Stored values are matched against these seconds, so after changing a step an
// older stored value may match none.
const TideStep kTideSteps[] = {{"Off", 0},    {"15 sec", 15}, {"30 sec", 30}, {"45 sec", 45},
                               {"1 min", 60}, {"2 min", 120}, {"4 min", 240}};

QString readSetting(DataStore *store, const QString &section, const QString &key)
{
    // The null check lives here, so the getters that read a setting need none of their own.
    return store && store->database ? store->database->ReadSectionAndKey(section, key) : QString();
}

void writeSetting(DataStore *store, const QString &section, const QString &key, const QString &value)
{
    // Without a database the value is dropped silently; saveDamping still emits its signal and
    // setProcessor still sets its flags.
    if (store && store->database)
        store->database->WriteSectionAndKey(section, key, value);
}

// Stored first, then sent with the processor flag as it is now.
void saveDamping(DataStore *store, MenuHandler *menu, const QString &key, DampingField field, int seconds)
{
    writeSetting(store, DBSection::cDamping, key, QString::number(seconds));
    // The largest value offered is the tide row's 240, so narrowing to short loses nothing.
    emit menu->SetDamping(field, short(seconds), h5000CPU);
}

int storedDamping(DataStore *store, const QString &key)
{
    // The result is in seconds, not an option index. The two coincide only for rows made with
    // makeDampingOptions; tideRow has to convert.
    return storedInt(readSetting(store, DBSection::cDamping, key));
}

QSharedPointer<MenuPageItemDropdown> dampingRow(const QString &title, const QString &key, DampingField field)
{
    // The getter hands back the stored seconds directly as the index, because option n stands for
    // n seconds: a stored 7 selects "7 sec". The key is captured by value since the getter runs
    // after this function has returned.
    return choiceRow(
        title, [key](DataStore *store, MenuHandler *, Backend *) { return storedDamping(store, key); },
        makeDampingOptions(key, field));
}

QSharedPointer<MenuPageItemDropdown> tideRow()
{
    QList<MenuPageItemOption> options;
    for (const TideStep &step : kTideSteps) {
        const int seconds = step.seconds;
        options.append(
            MenuPageItemOption(QString::fromLatin1(step.label), [seconds](DataStore *store, MenuHandler *menu) {
                saveDamping(store, menu, DBKey::Tide, DampingField::Tide, seconds);
            }));
    }
    return choiceRow(QStringLiteral("Tide"),
                     [](DataStore *store, MenuHandler *, Backend *) {
                         const int stored = storedDamping(store, DBKey::Tide);
                         // Turns seconds back into an index by search: a stored 60 matches entry
                         // 4, "1 min".
                         for (int i = 0; i < int(std::size(kTideSteps)); ++i) {
                             if (kTideSteps[i].seconds == stored)
                                 return i;
                         }
                         // Seconds that match no step, such as 20, show as "Off"; the stored value
                         // stays until an option is chosen.
                         return 0;
                     },
                     options);
}

// Changes the stored type and both flags together, so the database and memory describe the same
// processor. The redraw comes last so that whatever it reads is already new. The flag pairs passed
// in must match those populatesDampingEntries derives from the same stored value.
void setProcessor(DataStore *store, MenuHandler *menu, const QString &value, bool h5000, bool damping)
{
    writeSetting(store, DBSection::cDamping, DBKey::Processor, value);
    h5000CPU = h5000;
    damp = damping;
    menu->redraw();
}

QSharedPointer<MenuPageItemDropdown> systemTypeRow()
{
    // The index comes from the flags, not from the database. h5000CPU is tested first because damp
    // is true for that type as well: true and true give 1, false and true give 2, both false give
    // 0.
    return choiceRow(
        QStringLiteral("System Type"),
        [](DataStore *, MenuHandler *, Backend *) { return h5000CPU ? 1 : damp ? 2 : 0; },
        {MenuPageItemOption(QStringLiteral("Korvane Processor"),
                            [](DataStore *store, MenuHandler *menu) {
                                setProcessor(store, menu, DBProcessorValue::KO, false, false);
                            }),
         MenuPageItemOption(QStringLiteral("B&G Processor"),
                            [](DataStore *store, MenuHandler *menu) {
                                setProcessor(store, menu, DBProcessorValue::H5000, true, true);
                            }),
         MenuPageItemOption(QStringLiteral("No/Other Processor"), [](DataStore *store, MenuHandler *menu) {
             setProcessor(store, menu, DBProcessorValue::Other, false, true);
         })});
}

// Uses the same three stored values as the processor type but its own section and key, so a choice
// here touches neither the flags nor the damping list.
QSharedPointer<MenuPageItemDropdown> displaySystemRow()
{
    // Makes the action of one option. The inner lambda copies the value, as the reference
    // parameter does not outlive this call.
    const auto choose = [](const QString &value) {
        return [value](DataStore *store, MenuHandler *) {
            writeSetting(store, DBSection::cUnits, DBKey::uDisplay, value);
        };
    };
    return choiceRow(QStringLiteral("System Info"),
                     [](DataStore *store, MenuHandler *, Backend *) {
                         const QString stored = readSetting(store, DBSection::cUnits, DBKey::uDisplay);
                         // The numbers are positions in the option list below and must change with
                         // it. Any other stored text shows as the first option and is not written
                         // back.
                         return stored == DBProcessorValue::Other ? 2 : stored == DBProcessorValue::H5000 ? 1 : 0;
                     },
                     {MenuPageItemOption(QStringLiteral("Korvane Displays Only"), choose(DBProcessorValue::KO)),
                      MenuPageItemOption(QStringLiteral("Korvane & B&G Displays"), choose(DBProcessorValue::H5000)),
                      MenuPageItemOption(QStringLiteral("Korvane & Other Displays"), choose(DBProcessorValue::Other))});
}

} // namespace

QList<MenuPageItemOption> makeDampingOptions(const QString &key, DampingField field)
{
    QList<MenuPageItemOption> options;
    // dampingRow relies on this loop starting at 0 and stepping by 1; another range or step would
    // need a lookup as in tideRow.
    for (int seconds = 0; seconds <= 9; ++seconds) {
        options.append(MenuPageItemOption(seconds == 0 ? QStringLiteral("Off") : QStringLiteral("%1 sec").arg(seconds),
                                          [key, field, seconds](DataStore *store, MenuHandler *menu) {
                                              saveDamping(store, menu, key, field, seconds);
                                          }));
    }
    return options;
}

void buildProcessorItems()
{
    dampingHeading = dampingRow(QStringLiteral("Heading"), DBKey::Heading, DampingField::Heading);
    dampingAppWind = dampingRow(QStringLiteral("Apparent Wind"), DBKey::AppWind, DampingField::AppWind);
    // Beside a processor other than the H5000 one entry covers both: the CAN side also sends the
    // true-wind setting for TrueWindSpeed without the H5000 flag.
    dampingTW = dampingRow(QStringLiteral("True Wind"), DBKey::TrueWind, DampingField::TrueWindSpeed);
    dampingTWS = dampingRow(QStringLiteral("True Wind Speed"), DBKey::TrueWindSpeed, DampingField::TrueWindSpeed);
    dampingTWD = dampingRow(QStringLiteral("True Wind Dir"), DBKey::TrueWindDirection, DampingField::TrueWindDirection);
    dampingBSP = dampingRow(QStringLiteral("Boat Speed"), DBKey::Speed, DampingField::Speed);
    dampingSOG = dampingRow(QStringLiteral("SOG"), DBKey::SOG, DampingField::SOG);
    dampingCOG = dampingRow(QStringLiteral("COG"), DBKey::COG, DampingField::COG);
    dampingHeel = dampingRow(QStringLiteral("Heel"), DBKey::Heel, DampingField::Heel);
    dampingTrim = dampingRow(QStringLiteral("Trim"), DBKey::Trim, DampingField::Trim);
    dampingTide = tideRow();
    // A starting list only: populatesDampingEntries replaces or clears it according to the stored
    // processor.
    DampingEntries = {dampingHeading, dampingAppWind, dampingTWS, dampingBSP, dampingSOG,
                      dampingCOG,     dampingHeel,    dampingTrim, dampingTide};
    ProcessorEntries = {systemTypeRow(), displaySystemRow()};
}

// Takes the stored processor as the truth and sets the flags from it, so a value read from the
// database has the same effect as a choice in systemTypeRow. The rows are reused, not rebuilt.
void populatesDampingEntries(DataStore *store, MenuHandler *, Backend *)
{
    const QString processor = readSetting(store, DBSection::cDamping, DBKey::Processor);
    if (processor == DBProcessorValue::H5000) {
        h5000CPU = true;
        damp = true;
        // True wind speed and direction have separate settings here, so both rows are listed and
        // dampingTW is left out.
        DampingEntries = {dampingHeading, dampingAppWind, dampingTWS, dampingTWD, dampingBSP,
                          dampingSOG,     dampingCOG,     dampingHeel, dampingTrim, dampingTide};
    } else if (processor == DBProcessorValue::Other) {
        h5000CPU = false;
        damp = true;
        DampingEntries = {dampingHeading, dampingAppWind, dampingTW,   dampingBSP, dampingSOG,
                          dampingCOG,     dampingHeel,    dampingTrim, dampingTide};
    } else {
        // Anything else, also a missing key or another spelling, is repaired to the Korvane type.
        if (processor != DBProcessorValue::KO)
            writeSetting(store, DBSection::cDamping, DBKey::Processor, DBProcessorValue::KO);
        h5000CPU = false;
        damp = false;
        // Empties only the list. The rows live on in their shared pointers and are listed again
        // once another type is stored.
        DampingEntries.clear();
    }
}
