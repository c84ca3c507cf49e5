/*
 * Declares static functions that read and change a configuration document owned by the caller.
 * Readers take the document, a page or a cell, while writers take the document by reference and
 * change it in place, so nothing is remembered between calls and saving is up to the caller. Pages
 * and cells are addressed by their index in the document's arrays. Night values are stored as
 * differences inside a day cell, so a night list is a day list with those differences laid over
 * it.
 */
#pragma once

#include "Backend.h"
#include "ConfigTypes.h"
#include "GraphPeriod.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

// Stateless accessors of the display's JSON configuration document.
// Readers never fail: absent keys, wrong types and unreachable pages or cells give the defaults.
// Writers store the changed objects back level by level and leave the document alone when
// the page or cell cannot be reached. Page -1 is the MOB page.
class ConfigHandler : public QObject
{
    Q_OBJECT
public:
    // The accessors are static and need no instance.
    ConfigHandler();
    ~ConfigHandler() override;

    // Addressing.
    static bool GetPageDef(QJsonObject &config, int page, QJsonArray &pages, QJsonObject &pageDef,
                           QJsonArray &fields);
    // Calls GetPageDef first and fills the same arguments plus the cell. The results are copies:
    // to edit, change `cellDef` and store it back through fields, page and document. After false
    // the arguments may be partly filled.
    static bool GetCellDef(QJsonObject &config, int page, int cell, QJsonArray &pages,
                           QJsonObject &pageDef, QJsonArray &fields, QJsonObject &cellDef);

    // Pages.
    static int GetPageCount(QJsonObject config);
    // Takes the page before the document, the other way round from the other setters.
    static void SetActivePage(int page, QJsonObject &config);
    // Reads the number stored in the page, which is not derived from its position in the array.
    static int GetPageNumber(QJsonObject pageDef);
    // Returns the index of the new page, or -1 when the document has no page array. Test for -1
    // before using the result, since the other functions take -1 as the MOB page.
    static int AddPage(QJsonObject &config, bool dark);
    // Indexes above `page` shift down by one, so page numbers held elsewhere must be adjusted.
    static void DeletePage(QJsonObject &config, int page);
    // The declared count, which may differ from the size of the field array; it reads as 0 when
    // missing.
    static int GetFieldCount(QJsonObject pageDef);
    // Bounded by the array's size and not by GetFieldCount.
    static QJsonObject GetFieldDefinition(QJsonObject pageDef, int index);
    // Bounded by both the array and the declared count, so it can return fewer fields than
    // GetFieldDefinition can reach.
    static QJsonArray GetFieldDefinitions(QJsonObject pageDef);

    // Cells.
    static QJsonArray GetChannelNumber(QJsonObject cellDef);
    // Also points the rules of the cell, day and night, at the new channel.
    static void SetChannel(QJsonObject &config, int page, int cell, int channel);
    // Takes any object with the same keys, so the night differences of a cell can be passed as
    // well as the cell itself. The form with page and cell looks the day cell up first.
    static Backend::CellType GetCellType(QJsonObject cellDef);
    static Backend::CellType GetCellType(QJsonObject config, int page, int cell);
    static void SetCellType(QJsonObject &config, int page, int cell, Backend::CellType type);
    static Backend::AnalogueOverride GetAnalogueType(QJsonObject cellDef);
    // NONE both for an unreachable cell and for a missing or unknown code.
    static Backend::AnalogueOverride GetAnalogueType(QJsonObject config, int page, int cell);
    static GraphPeriod GetGraphPeriod(QJsonObject cellDef);
    static GraphPeriod GetGraphPeriod(QJsonObject config, int page, int cell);
    // Writes the text whatever the type of the cell. The cell lists use the period only for a cell
    // of type GRAPH.
    static void SetGraphPeriod(QJsonObject &config, int page, int cell, GraphPeriod period);
    // NaN when the cell has no maximum. Comparisons with NaN are false, so test with std::isnan
    // before using it as a limit. GetCellMin works the same way.
    static double GetCellMax(QJsonObject cellDef);
    static double GetCellMax(QJsonObject config, int page, int cell);
    static double GetCellMin(QJsonObject cellDef);
    static double GetCellMin(QJsonObject config, int page, int cell);
    static void SetCellMax(QJsonObject &config, int page, int cell, double max);
    static void SetCellMin(QJsonObject &config, int page, int cell, double min);
    // Four numbers parted by spaces, "x y spanX spanY", or a null string when the key is missing.
    static QString GetCellPosition(QJsonObject cellDef);

    // Switches.
    static bool GetShowMOB(QJsonObject config);
    static void SetShowMOB(QJsonObject &config, bool show);
    static bool GetShowAlarm(QJsonObject config);
    static void SetShowAlarm(QJsonObject &config, bool show);
    static bool GetSoundAlarm(QJsonObject config);
    static void SetSoundAlarm(QJsonObject &config, bool sound);
    // 4 when nothing is stored.
    static quint8 GetKeypadSensitivity(QJsonObject config);
    static void SetKeypadSensitivity(QJsonObject &config, quint8 sensitivity);
    static void DebugPrintConfig(QJsonObject config);

    // Lighting.
    static bool NetworkLightingEnabled(QJsonObject config);
    static void SetNetworkLightingEnabled(QJsonObject &config, bool enabled);
    static int GetLightingPercent(QJsonObject config, int level);
    static void SetLightingPercent(QJsonObject &config, int level, int percent);
    static quint8 GetButtonLightingLevel(QJsonObject config, int level);
    static void SetButtonLightingLevel(QJsonObject &config, int level, quint8 buttonLevel);
    static ButtonLighting GetButtonLightingColour(QJsonObject config, int level);
    static void SetButtonLightingColour(QJsonObject &config, int level, ButtonLighting colour);

    // Night mode.
    static quint8 GetNightModeLevel(QJsonObject config);
    static void SetNightModeLevel(QJsonObject &config, quint8 level);
    static bool IsNightModeEnabled(QJsonObject config, quint8 lightingLevel);

    // Screensaver.
    static QJsonObject GetSplashScreen(QJsonObject config);
    static bool GetPowerSaveEnabled(QJsonObject config);
    static void SetPowerSaveEnabled(QJsonObject &config, bool enabled);
    static bool GetSplashEnabled(QJsonObject config);
    static int GetSplashDelay(QJsonObject config);

    // Orientation and presets.
    static Qt::ScreenOrientation GetOrientation(QJsonObject config);
    static void SetOrientation(QJsonObject &config, Qt::ScreenOrientation orientation);
    static QColor GetColourPreset(QJsonObject config, colourPreset preset, QColor fallback);
    static void SetColourPreset(QJsonObject &config, colourPreset preset, QColor colour);

    // Automatic page switching.
    static bool IsContextSwitchingEnabled(const QJsonObject &config);
    static void SetContextSwitchingEnabled(QJsonObject &config, bool enabled);
    static bool IsContextSwitchingPreStartEnabled(const QJsonObject &config);
    static void SetContextSwitchingPreStartEnabled(QJsonObject &config, bool enabled);
    static int GetContextSwitchingTimerChannel(const QJsonObject &config);
    static int GetContextSwitchingTimeToDisplayTimer(const QJsonObject &config);
    static void SetContextSwitchingTimeToDisplayTimer(QJsonObject &config, int minutes);
    static int GetSwitchingVariableChannel(const QJsonObject &config);
    static void SetSwitchingVariableChannel(QJsonObject &config, int channel);
    static double GetContextSwitchingMinLimit(const QJsonObject &config);
    static void SetContextSwitchingMinLimit(QJsonObject &config, double limit);
    static double GetContextSwitchingMaxLimit(const QJsonObject &config);
    static void SetContextSwitchingMaxLimit(QJsonObject &config, double limit);
    static qint64 GetContextSwitchingTransition0To1(const QJsonObject &config);
    static void SetContextSwitchingTransition0To1(QJsonObject &config, qint64 ms);
    static qint64 GetContextSwitchingTransition1To0(const QJsonObject &config);
    static void SetContextSwitchingTransition1To0(QJsonObject &config, qint64 ms);
    static qint64 GetContextSwitchingTransition1To2(const QJsonObject &config);
    static void SetContextSwitchingTransition1To2(QJsonObject &config, qint64 ms);
    static qint64 GetContextSwitchingTransition2To1(const QJsonObject &config);
    static void SetContextSwitchingTransition2To1(QJsonObject &config, qint64 ms);

    // Colour resolution. The role getters resolve one level of preset reference and fall back
    // when the text is missing, empty or not a colour.
    static QColor GetHeadingColour(QJsonObject holder, QJsonObject config, QColor fallback);
    static QColor GetFontColour(QJsonObject holder, QJsonObject config, QColor fallback);
    static QColor GetBackgroundColour(QJsonObject holder, QJsonObject config, QColor fallback);
    static QColor GetMiscColour(QJsonObject holder, QJsonObject config, QColor fallback);
    // Accepts a page object or a page's night differences. In the second case the day border is
    // passed as `fallback`, so it stays when the night colour is unusable.
    static QColor GetBorderColour(QJsonObject pageDef, QJsonObject config, QColor fallback);
    static QColor GetSplashBackgroundColour(QJsonObject config, QColor fallback);
    static QString GetColour(QJsonObject config, int page, int cell, cellColour role, bool night, int rule);

    // Colour and night-mode editing.
    static void SetColour(QJsonObject &config, int page, int cell, cellColour role, QColor colour, bool night,
                          int rule);
    static void SetColourToPreset(QJsonObject &config, int page, int cell, cellColour role, colourPreset preset,
                                  bool night, int rule);
    static void ClearNightModeCellDefinitions(QJsonObject &config, int page, int cell);

    // Colour rules.
    static QList<Backend::Rule> GetRules(QJsonObject holder, QJsonObject config);
    // Looks the cell up itself, whereas the form above reads the rules of an object already at
    // hand, such as a cell or its night differences.
    static QList<Backend::Rule> GetRules(QJsonObject config, int page, int cell, bool night);
    static void AddRule(QJsonObject &config, int page, int cell, bool night);
    static void RemoveRule(QJsonObject &config, int page, int cell, int rule, bool night);
    static void SetRuleCondition(QJsonObject &config, int page, int cell, int rule, Backend::Condition condition,
                                 bool night);
    static void SetRuleValue(QJsonObject &config, int page, int cell, int rule, double value, bool night);

    // Cell lists.
    static QList<Backend::Cell> GetCellsFromPage(QJsonObject pageDef, QJsonObject config);
    // The day cells of a page, with colours resolved; -1 gives the MOB page. Fields without a
    // usable position are left out, so use Cell::index, not the place in the list, to find a cell
    // in the document.
    static QList<Backend::Cell> GetCellDefinitions(QJsonObject config, int page);
    static QList<Backend::Cell> GetMOBCellDefinitions(QJsonObject config, bool night);
    // Complete cells as shown at night, not just the differences, in the same order as the day
    // list.
    static QList<Backend::Cell> GetNightModeCellDefinitions(QJsonObject config, int page);
    // Changes `cells` in place. They must be the day cells of the same page, as night entries are
    // matched to them by Cell::index.
    static void ApplyNightmodeDefs(QJsonObject config, QList<Backend::Cell> &cells, QJsonObject pageDef,
                                   QJsonArray fields);
    // Replaces all fields of an existing page. The two lists are paired by place, so both must be
    // in the same order; a day cell with no partner in `night` is stored without night
    // differences.
    static void SetFields(QJsonObject &config, int page, const QList<Backend::Cell> &day,
                          const QList<Backend::Cell> &night);

    // Validation and equality.
    static bool IsValidConfig(QJsonObject &config);
    static bool IsValidPage(QJsonObject &pageDef);
    static bool IsValidField(QJsonObject &cellDef);
    static bool jsonEqual(const QJsonValue &a, const QJsonValue &b);
};
