/*
 * Gives the menu tree empty lists, null pages and populate functions that do nothing, so pages can
 * bind them before they have content. The unit rows are pointers and need more: buildUnitItems has
 * to create them before they are used.
 */
#include "MenuActions.h"

// "Statistics" and "About Device".
MenuDataItems StatisticEntries;
MenuDataItems AboutEntries;

// The service menu's way in from "About Device".
MenuPageItems HiddenEntries;

// "CAN Source".
MenuPageItems CANChannels;
void populatesCANGroups(DataStore *, MenuHandler *, Backend *) {}

// "CAN Devices".
void populatesCANDevices(DataStore *, MenuHandler *, Backend *) {}

// "Remote Displays".
MenuPageItems RemoteDisplayEntries;
void populatesRemoteDisplays(DataStore *, MenuHandler *, Backend *) {}
QSharedPointer<MenuPage> remoteDisplayPage;

// "CAN Statistics".
MenuDataItems NetworkStatsEntries;

// "Processor & System Info" and "Damping".
MenuPageItems ProcessorEntries;
MenuPageItems DampingEntries;
void populatesDampingEntries(DataStore *, MenuHandler *, Backend *) {}
QSharedPointer<MenuPage> dampingPage;

// "Units".
MenuPageItems UnitEntries;
// Null until buildUnitItems runs.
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

// Gives each unit row an object with no options and a getter that answers 0, so reading its value
// works.
void buildUnitItems()
{
    // The loop runs over addresses, so the new row lands in the global pointer and not in a copy.
    for (QSharedPointer<MenuPageItemDropdown> *row : {&distanceUnit, &DistanceSUnit, &SpeedUnit, &SpeedWUnit, &DepthUnit,
                                                     &headingMode, &TempUnit, &VolumeUnit, &PressUnit, &BaroUnit}) {
        *row = QSharedPointer<MenuPageItemDropdown>::create();
        (*row)->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };
    }
}
