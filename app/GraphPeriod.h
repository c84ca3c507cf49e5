#pragma once

#include <QMetaType>

// A history length in seconds, shared by the document, the graph store, graph cells and the web server.
enum GraphPeriod {
    FIVE_MIN = 300,
    FIFTEEN_MIN = 900,
    HOUR = 3600,
    HALF_DAY = 43200,
    DAY = 86400,
    WEEK = 604800,
};
Q_DECLARE_METATYPE(GraphPeriod)
