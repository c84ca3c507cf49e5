#include "MenuActions.h"

// Colour pages.
MenuPageItems ColourEntries;
MenuPageItems BorderColourEntries;
void UpdateHSV(DataStore *, MenuHandler *, Backend *) {}
void ExitHSV(DataStore *, MenuHandler *, Backend *) {}
QSharedPointer<MenuPage> miscColourPage;

// Channel selection pages.
MenuPageItems GroupChannels;
MenuDataItems ChannelEntries;
void populatesChannelGroups(DataStore *, MenuHandler *, Backend *) {}

// "Type".
MenuPageItems TypeEntries;
void PopulateTypeOptions(DataStore *, MenuHandler *, Backend *) {}

// "Rules" and "Clear Night Mode".
MenuPageItems RulesEntries;
MenuPageItems ClearNightEntries;
void populateRules(DataStore *, MenuHandler *, Backend *) {}

// "Add Page", "Delete Page", "Page Layout".
MenuPageItems PageAddEntries;
MenuPageItems DeletePageEntries;
MenuPageItems CellCountEntries;
void AddPage(DataStore *, MenuHandler *, Backend *) {}
void CancelAddPage(DataStore *, MenuHandler *, Backend *) {}
void emitPageLayout(DataStore *, MenuHandler *, Backend *) {}
void ExitToPage(DataStore *, MenuHandler *, Backend *) {}

// "Lighting".
MenuPageItems LightingEntries;

// "MOB" and "Timer".
MenuPageItems MOBEntries;
MenuPageItems TimerEntries;
MenuDataItems TimerDataEntries;

// "Screensaver", "Context Switching", "Theme & Orientation", "Reset".
MenuPageItems ScreensaverEntries;
MenuPageItems ContextEntries;
MenuPageItems MenuEntries;
MenuPageItems ResetEntries;
void populateContext(DataStore *, MenuHandler *, Backend *) {}

// "System Time".
MenuPageItems TimeEntries;
MenuDataItems TimeDataEntries;
