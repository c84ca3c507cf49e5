#pragma once

// What the menu tree binds of the menu actions: the row and line lists of the pages, their
// populate and exit functions, the unit rows and the pages that come and go. Until an action is
// built a list is empty, a function does nothing and a row has an empty label and reads 0.
// Like every menu global, none of these has an initialiser (see MenuDefines.h).

#include "CanCompiler.h"
#include "MenuDefines.h"

#include <functional>

// Colour pages: the cell, rule, border and screensaver colour pickers.
extern MenuPageItems ColourEntries;
extern MenuPageItems BorderColourEntries;
void UpdateHSV(DataStore *store, MenuHandler *menu, Backend *backend);
void ExitHSV(DataStore *store, MenuHandler *menu, Backend *backend);
void buildColourItems();
// "Misc Colour", put into the cell lists for cells that are not text cells.
extern QSharedPointer<MenuPage> miscColourPage;

// "Data Channel" and the other channel selection pages.
extern MenuPageItems GroupChannels;
extern MenuDataItems ChannelEntries;
void populatesChannelGroups(DataStore *store, MenuHandler *menu, Backend *backend);
// The action of every channel option: applies the channel to what the open page stands for.
void setChannelActive(DataStore *store, MenuHandler *menu, Backend *backend, int channel);
// "Channel" of "Context Switching", which opens its own "Select Channel" page.
extern QSharedPointer<MenuPageItemPage> ContextSwitchingChannel;
// A title without its unit words, as a remote display shows it.
QString stripUnits(QString title);
void buildChannelItems();

// "Type" of the cell edit menu.
extern MenuPageItems TypeEntries;
void PopulateTypeOptions(DataStore *store, MenuHandler *menu, Backend *backend);
void buildTypeItems();

// "Rules" and "Clear Night Mode" of the cell menus.
extern MenuPageItems RulesEntries;
extern MenuPageItems ClearNightEntries;
void populateRules(DataStore *store, MenuHandler *menu, Backend *backend);
void buildRuleItems();

// "Add Page", "Delete Page" and "Page Layout" of the Page menu.
extern MenuPageItems PageAddEntries;
extern MenuPageItems DeletePageEntries;
extern MenuPageItems CellCountEntries;
void AddPage(DataStore *store, MenuHandler *menu, Backend *backend);
void CancelAddPage(DataStore *store, MenuHandler *menu, Backend *backend);
void emitPageLayout(DataStore *store, MenuHandler *menu, Backend *backend);
void ExitToPage(DataStore *store, MenuHandler *menu, Backend *backend);
void buildPageItems();
// How long "MAX PAGES" stays on the warning strip when no page can be added, in ms.
extern int MaxPagesWarningMs;
// One predefined arrangement of a page's cells, as layout text for each orientation.
struct LayoutVariant
{
    const char *portraitLayout;
    const char *landscapeLayout;
};
struct LayoutVariants
{
    const LayoutVariant *variants;
    int count;
};
// Entry n - 1: the variants A, B, ... of a page of n cells.
extern const LayoutVariants PageLayouts[9];
// The text of variant `variant` (0 = A) for `cells` cells; empty when there is none.
QString layoutText(int cells, int variant, bool portrait);

// "Lighting" of This Display.
extern MenuPageItems LightingEntries;
// Leaving "Lighting" with a percentage preview unsaved gives the level in use its percent back.
void ExitLighting(DataStore *store, MenuHandler *menu, Backend *backend);
void buildLightingItems();

// "Statistics" and the lines of "About Device"; the Wi-Fi items and three lines that no page shows.
extern MenuDataItems StatisticEntries;
extern MenuDataItems AboutEntries;
extern MenuDataItems WifiDataEntries;
extern MenuPageItems WifiEntries;
extern QSharedPointer<MenuPageDataItem> PMICTemperature;
extern QSharedPointer<MenuPageDataItem> IPAddress;
extern QSharedPointer<MenuPageDataItem> SOMVersion;
void buildDeviceInfoItems();
// The texts of the lines that are more than a value.
QString upTimeText(qint64 uptimeMs);
QString runtimeText(qint64 minutes);
QString osVersionText(ushort version);
QString wifiConnectionText();
QString wifiSSIDText();
bool accessPointEnabled();

// "MOB" and "Timer" of the main menu.
extern MenuPageItems MOBEntries;
extern MenuPageItems TimerEntries;
extern MenuDataItems TimerDataEntries;
void buildMobItems();

// "Screensaver", "Context Switching", "Theme & Orientation" and "Reset" of This Display.
extern MenuPageItems ScreensaverEntries;
extern MenuPageItems ContextEntries;
extern MenuPageItems MenuEntries;
extern MenuPageItems ResetEntries;
void populateContext(DataStore *store, MenuHandler *menu, Backend *backend);
void buildDisplayItems();

// The rows of "About Device": blank, but the fifth opens the service page "Hidden Menu".
extern MenuPageItems HiddenEntries;
extern MenuPageItems HiddenPageEntries;
extern QSharedPointer<MenuPage> hiddenPage;
void buildHiddenItems();

// "CAN Source" of the System menu.
extern MenuPageItems CANChannels;
void populatesCANGroups(DataStore *store, MenuHandler *menu, Backend *backend);
void buildCanSourceItems();

// "CAN Devices": one page per known device, whose lines read the device `DeviceIDConfig` names.
extern MenuPageItems CANConfig;
extern MenuDataItems CANConfigData;
extern QSharedPointer<MenuPageItemPage> CanDeviceConfig;
void populatesCANDevices(DataStore *store, MenuHandler *menu, Backend *backend);
// The name for a manufacturer code stored in hexadecimal; "UNKNOWN" for any other.
QString manufacturerName(const QString &storedCode);
int manufacturerCount();
void buildCanDeviceItems();

// "Configure" of a CAN device page.
extern MenuPageItems CANConfigEntries;
extern QSharedPointer<MenuPage> canConfigPage;
extern QSharedPointer<MenuPageItemNumeric> CANDeviceInstance;
extern QSharedPointer<MenuPageItemNumeric> CANDepthOffset;
extern QSharedPointer<MenuPageItemNumeric> CANMHUOffset;
extern QSharedPointer<MenuPageItemNumeric> CANHeadingOffset;
void populatesCANConfig(DataStore *store, MenuHandler *menu, Backend *backend);
// Each wait of an instance change for the device's new NAME; empty sleeps on the calling thread.
extern std::function<void(int ms)> canInstanceWait;
void buildCanConfigItems();

// "Remote Displays", offered while the display system is H5000.
extern MenuPageItems RemoteDisplayEntries;
void populatesRemoteDisplays(DataStore *store, MenuHandler *menu, Backend *backend);
extern QSharedPointer<MenuPage> remoteDisplayPage;

// "CAN Statistics" of the System menu.
extern MenuDataItems NetworkStatsEntries;
// Takes a sample of the CAN interface's counters unless the last one is under 500 ms old.
void updateCanStats();
void resetCanStats();
void buildCanStatsItems();

// "Processor & System Info" and "Damping".
extern MenuPageItems ProcessorEntries;
extern MenuPageItems DampingEntries;
extern QSharedPointer<MenuPageItemDropdown> dampingHeading;
extern QSharedPointer<MenuPageItemDropdown> dampingAppWind;
extern QSharedPointer<MenuPageItemDropdown> dampingTW;
extern QSharedPointer<MenuPageItemDropdown> dampingTWS;
extern QSharedPointer<MenuPageItemDropdown> dampingTWD;
extern QSharedPointer<MenuPageItemDropdown> dampingBSP;
extern QSharedPointer<MenuPageItemDropdown> dampingSOG;
extern QSharedPointer<MenuPageItemDropdown> dampingCOG;
extern QSharedPointer<MenuPageItemDropdown> dampingHeel;
extern QSharedPointer<MenuPageItemDropdown> dampingTrim;
extern QSharedPointer<MenuPageItemDropdown> dampingTide;
// Sets `damp` and `h5000CPU` from the stored processor type and rebuilds the damping rows.
void populatesDampingEntries(DataStore *store, MenuHandler *menu, Backend *backend);
// "Off", "1 sec" ... "9 sec": each stores its seconds under "damping"/`key` and sends them.
QList<MenuPageItemOption> makeDampingOptions(const QString &key, DampingField field);
extern QSharedPointer<MenuPage> dampingPage;
void buildProcessorItems();

// "Units": all ten rows with the H5000 display system, else the heading mode alone.
extern MenuPageItems UnitEntries;
extern QSharedPointer<MenuPageItemDropdown> distanceUnit;
extern QSharedPointer<MenuPageItemDropdown> DistanceSUnit;
extern QSharedPointer<MenuPageItemDropdown> SpeedUnit;
extern QSharedPointer<MenuPageItemDropdown> SpeedWUnit;
extern QSharedPointer<MenuPageItemDropdown> DepthUnit;
extern QSharedPointer<MenuPageItemDropdown> headingMode;
extern QSharedPointer<MenuPageItemDropdown> TempUnit;
extern QSharedPointer<MenuPageItemDropdown> VolumeUnit;
extern QSharedPointer<MenuPageItemDropdown> PressUnit;
extern QSharedPointer<MenuPageItemDropdown> BaroUnit;
void buildUnitItems();

// "System Time" of the System menu.
extern MenuPageItems TimeEntries;
extern MenuDataItems TimeDataEntries;
void buildTimeItems();
// A time offset in minutes after a digit step, carried onto the quarter-hour grid.
int quarterHourStep(int minutes);
