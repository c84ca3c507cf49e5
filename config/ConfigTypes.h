#pragma once

#include "Backend.h"
#include "GraphPeriod.h"

#include <QMap>
#include <QString>

// Selects one of the three shared colours of the document ("colours"."preset1" to "preset3").
enum colourPreset {
    PRESET1 = 0,
    PRESET2 = 1,
    PRESET3 = 2,
};

// The colour roles a colour can be read or written for.
enum cellColour {
    HEADING = 0,           // cell or rule "headingcolour"
    FONT = 1,              // cell or rule "fontcolour"
    BACKGROUND = 2,        // cell or rule "backgroundcolour"
    MISC = 3,              // cell or rule "misccolour"
    BORDER = 4,            // page "bordercolour"
    SPLASH_BACKGROUND = 5, // "splashscreen"."splashbackground"
};

// Keypad lighting colours; the values are the letters the companion microcontroller receives.
enum ButtonLighting : int {
    WHITE = 'W',
    RED = 'R',
    GREEN = 'G',
    BLUE = 'B',
    OFF = 'F',
    PURPLE = 'P', // accepted by the keypad, never produced here
    YELLOW = 'Y', // accepted by the keypad, never produced here
};

namespace Config {
inline const QString cNightModeLevel = QStringLiteral("nightmodelevel");
}

// Text forms that writers store; readers compare against the literals directly.
extern const QMap<Backend::CellType, QString> cellTypeToString;
extern const QMap<Backend::Condition, QString> conditionToString;
extern const QMap<GraphPeriod, QString> graphPeriodToString;
