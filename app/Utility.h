#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>

// Small stateless helpers shared by the data store and the NMEA 2000 side.
class Utility
{
public:
    Utility() = default;
    ~Utility() = default;

    // Milliseconds since 1970-01-01 UTC.
    static qint64 CurrentTimestampMilliseconds();
    // Milliseconds since 00:00 UTC of the current day.
    static quint32 CurrentTimestampSinceMidnightMillis();

    // Unit in front; "=", "-" and "<" get a trailing space so aligned columns stay aligned.
    static void AddPrefix(QString &text, const QString &unit);
    // Unit behind; "=", "-" and ">" get a leading space.
    static void AddSuffix(QString &text, const QString &unit);

    // fmod by 360: the sign is kept (-30 stays -30).
    static double Normalise360(double angle);
    // Folds only values above 180 (after fmod by 360) into the negative half; others unchanged.
    static double Normalise180(double angle);
    // Wraps the value into [lower, upper].
    static int WrapInt(int value, int lower, int upper);

    // "°"
    static QString AddDegreeSymbol();

    // Compares by "gt", "geq", "eq" (relative, fuzzy), "leq" or "lt"; any other text is false.
    static bool TestDataRule(double value, double threshold, const QString &condition);

    // Folds the serial number into the node's unique number: digits weigh 10, capital letters
    // 26 each by its own kind, everything else is skipped; wraps at 32 bits. Not base 36.
    static quint32 encodeBase36(const QString &text);

    // "30L" for positive angles, "L10" for others (angles above 180 count as negative).
    static QString FormatAngle(double angle, QChar side);
};
