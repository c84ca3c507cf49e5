/*
 * Stateless angle, averaging and conversion rules, each with its own answer for awkward input.
 * Not-a-number passes through angleDiff unchanged and fails each comparison in checkWrap, so a
 * missing value does not count as a jump.
 */
#include "GraphMath.h"

#include <cmath>
#include <limits>

namespace GraphMath {

double angleDiff(double a, double b)
{
    double d = a - b;
    if (std::isinf(d))
        return std::numeric_limits<double>::quiet_NaN();
    // Far outside the circle the stepping below would take too long: jump close first.
    if (std::fabs(d) > 1e6)
        d = std::fmod(d, 360.0);
    // 190 becomes -170 and -190 becomes 170, while exactly 180 and -180 stay as they are.
    if (d > 180) {
        while (d > 180)
            d -= 360;
    } else {
        while (d < -180)
            d += 360;
    }
    return d;
}

double computeAverage(Wrap mode, const QList<double> &values)
{
    if (values.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    if (mode == NoWrap) {
        double sum = 0;
        for (double v : values)
            sum += v;
        return sum / values.size();
    }
    double s = 0, c = 0;
    for (double v : values) {
        s += std::sin(v * cDeg);
        c += std::cos(v * cDeg);
    }
    // Opposite directions such as 0 and 180 cancel out and leave no direction to measure.
    if (std::hypot(s, c) < 1e-12)
        return 0;
    double m = std::atan2(s, c) / cDeg;
    if (mode == Wrap180 || mode == WrapContinuous180) {
        if (m > 180)
            m -= 360;
        else if (m <= -180)
            m += 360;
    } else {
        if (m < 0)
            m += 360;
        // A tiny negative angle plus 360 can round to exactly 360, which must read 0.
        if (m >= 360)
            m -= 360;
    }
    return m;
}

bool checkWrap(Wrap mode, double previous, double current)
{
    switch (mode) {
    case Wrap180:
        return (previous > 90 && current < -90) || (previous < -90 && current > 90);
    case Wrap360:
        return (previous > 270 && current < 90) || (previous < 90 && current > 270);
    case WrapContinuous180:
    case WrapContinuous360:
        return std::fabs(current - previous) > 180;
    case NoWrap:
        break;
    }
    return false;
}

qint64 truncatedToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    // The literal rounds to 2^63, one past the largest qint64, so equality must be caught before
    // the cast too.
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

} // namespace GraphMath
