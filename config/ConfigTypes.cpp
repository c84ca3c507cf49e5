/*
 * Defines the constant enum-to-text tables; the header's extern declarations give these const
 * objects external linkage, without which other sources could not link to them.
 */
#include "ConfigTypes.h"

// QMap::value() without a default gives an empty string for a type that has no entry here.
const QMap<Backend::CellType, QString> cellTypeToString = {
    { Backend::TEXT, QStringLiteral("text") },
    { Backend::ANALOGUE, QStringLiteral("analogue") },
    { Backend::GRAPH, QStringLiteral("graph") },
    { Backend::BAR, QStringLiteral("bar") },
};

const QMap<Backend::Condition, QString> conditionToString = {
    { Backend::LESS_THAN, QStringLiteral("lt") },
    { Backend::EQUAL, QStringLiteral("eq") },
    { Backend::GREATER_THAN, QStringLiteral("gt") },
};

// Renaming a text, such as "halfday" for HALF_DAY, also means changing the literals readers
// compare with.
const QMap<GraphPeriod, QString> graphPeriodToString = {
    { GraphPeriod::FIVE_MIN, QStringLiteral("5min") },
    { GraphPeriod::FIFTEEN_MIN, QStringLiteral("15min") },
    { GraphPeriod::HOUR, QStringLiteral("hour") },
    { GraphPeriod::HALF_DAY, QStringLiteral("halfday") },
    { GraphPeriod::DAY, QStringLiteral("day") },
    { GraphPeriod::WEEK, QStringLiteral("week") },
};
