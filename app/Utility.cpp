/*
 * Stateless helpers that read the clock, pad units, fold angles, test thresholds and build short
 * texts. None reports an error: an unknown condition is simply false, and characters that do not
 * count are skipped.
 */
#include "Utility.h"

#include "Clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 MS_PER_DAY = 86400000;

bool isPaddedPrefix(const QString &unit)
{
    return unit == QLatin1String("=") || unit == QLatin1String("-") || unit == QLatin1String("<");
}

bool isPaddedSuffix(const QString &unit)
{
    return unit == QLatin1String("=") || unit == QLatin1String("-") || unit == QLatin1String(">");
}

} // namespace

qint64 Utility::CurrentTimestampMilliseconds()
{
    return Clock::epochMs();
}

// At -1 ms the first remainder is -1; adding a day before the second gives 86399999, so the result
// always fits 32 bits.
quint32 Utility::CurrentTimestampSinceMidnightMillis()
{
    // A clock before 1970 must still give a time of day, not a wrapped negative.
    const qint64 ms = ((Clock::epochMs() % MS_PER_DAY) + MS_PER_DAY) % MS_PER_DAY;
    return static_cast<quint32>(ms);
}

// Padding goes on the side opposite the unit: "5" with "<" becomes "<5 ".
void Utility::AddPrefix(QString &text, const QString &unit)
{
    text.prepend(unit);
    if (isPaddedPrefix(unit))
        text.append(QString(unit.size(), QLatin1Char(' ')));
}

void Utility::AddSuffix(QString &text, const QString &unit)
{
    text.append(unit);
    if (isPaddedSuffix(unit))
        text.prepend(QString(unit.size(), QLatin1Char(' ')));
}

double Utility::Normalise360(double angle)
{
    return std::fmod(angle, 360.0);
}

// 190 becomes 10 - 180 = -170, while 180 and -190 stay as they are.
double Utility::Normalise180(double angle)
{
    const double a = std::fmod(angle, 360.0);
    if (a > 180.0)
        return std::fmod(a, 180.0) - 180.0;
    return a;
}

int Utility::WrapInt(int value, int lower, int upper)
{
    // Both ends belong to the range, and `upper` must not be below `lower`. For -1 in 0 to 359,
    // the range is 360 and the value is lifted to 359 first, because % would keep a negative sign.
    const int range = upper - lower + 1;
    if (value < lower)
        value += ((lower - value) / range) * range + range;
    return lower + (value - lower) % range;
}

QString Utility::AddDegreeSymbol()
{
    return QString(QChar(0x00B0));
}

bool Utility::TestDataRule(double value, double threshold, const QString &condition)
{
    if (condition == QLatin1String("gt"))
        return value > threshold;
    if (condition == QLatin1String("geq"))
        return value >= threshold;
    if (condition == QLatin1String("eq")) {
        const double v = std::fabs(value);
        const double t = std::fabs(threshold);
        // A relative test breaks down near zero, so zero equals only another value within 1e-12.
        if (v <= 1e-12)
            return t <= 1e-12;
        if (t <= 1e-12)
            return false;
        // The tolerance scales with the smaller magnitude: around 100, values up to about 1e-10
        // apart are equal.
        return std::fabs(value - threshold) * 1e12 <= std::min(v, t);
    }
    if (condition == QLatin1String("leq"))
        return value <= threshold;
    if (condition == QLatin1String("lt"))
        return value < threshold;
    return false;
}

quint32 Utility::encodeBase36(const QString &text)
{
    // "B2" gives 1 for B, then 1 * 10 + 2 = 12.
    quint32 result = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= u'/')
            continue;
        if (u >= u'0' && u <= u'9')
            result = result * 10u + quint32(u - u'0');
        else if (u >= u'A' && u <= u'Z')
            result = result * 26u + quint32(u - u'A');
    }
    return result;
}

QString Utility::FormatAngle(double angle, QChar side)
{
    // 350 becomes -10 and prints as the side followed by "10"; zero also takes the side in front.
    if (angle > 180.0)
        angle -= 360.0;
    if (angle > 0.0)
        return QStringLiteral("%1").arg(angle, 1, 'f', 0, QLatin1Char(' ')) + side;
    return side + QStringLiteral("%1").arg(std::fabs(angle), 1, 'f', 0, QLatin1Char(' '));
}
