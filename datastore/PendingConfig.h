#pragma once

#include "ConfigHandler.h"

// Stand-ins for the colour, rule and cell-list accessors of the configuration document until they
// are available: every page reads as empty and the editors leave the document unchanged.
namespace PendingConfig {
inline QColor GetSplashBackgroundColour(QJsonObject, QColor fallback) { return fallback; }
inline QString GetColour(QJsonObject, int, int, cellColour, bool, int) { return QString(); }
inline void SetColour(QJsonObject &, int, int, cellColour, QColor, bool, int) {}
inline void SetColourToPreset(QJsonObject &, int, int, cellColour, colourPreset, bool, int) {}
inline void ClearNightModeCellDefinitions(QJsonObject &, int, int) {}
inline QList<Backend::Rule> GetRules(QJsonObject, int, int, bool) { return {}; }
inline void AddRule(QJsonObject &, int, int, bool) {}
inline void RemoveRule(QJsonObject &, int, int, int, bool) {}
inline void SetRuleCondition(QJsonObject &, int, int, int, Backend::Condition, bool) {}
inline void SetRuleValue(QJsonObject &, int, int, int, double, bool) {}
inline QList<Backend::Cell> GetCellDefinitions(QJsonObject, int) { return {}; }
inline QList<Backend::Cell> GetMOBCellDefinitions(QJsonObject, bool) { return {}; }
inline QList<Backend::Cell> GetNightModeCellDefinitions(QJsonObject, int) { return {}; }
inline void SetFields(QJsonObject &, int, QList<Backend::Cell>, QList<Backend::Cell>) {}
} // namespace PendingConfig
