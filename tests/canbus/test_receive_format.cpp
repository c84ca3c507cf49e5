// The receive side's number texts against the Qt formatting they stand in for.

#include "ReceiveFormat.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <limits>

using namespace ReceiveFormat;

namespace {

// The reference text. Qt pads to at least `width` characters on the left and puts zero fill after
// the sign.
QString qtFixed(double value, int width, int precision, QChar fill)
{
    return QStringLiteral("%1").arg(value, width, 'f', precision, fill);
}

} // namespace

TEST(ReceiveFormat, FixedWritesWhatArgWrites)
{
    // Ties (rounded away from zero there), signed zeros, small negatives that keep their sign,
    // zero fill after a sign, and values too large or not numbers at all.
    const double values[] = {0.5,   2.5,    -0.5,  -2.5,  0.125, 0.25,  1.005, 2.675, -0.0,   0.0,
                             -0.04, -1e-9,  359.5, 359.95, -7.25, 12.345, 1e15, 4.6e15, 1e300, -1e300,
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 5e-324};
    for (const double value : values) {
        for (int precision = 0; precision <= 4; ++precision) {
            // Each value is tried in 30 combinations, 720 in all. Width 0 means no padding, and
            // wider texts are not cut.
            for (const QChar fill : {QLatin1Char(' '), QLatin1Char('0')}) {
                for (const int width : {0, 3, 6}) {
                    EXPECT_EQ(Fixed(value, width, precision, fill), qtFixed(value, width, precision, fill))
                        << value << " precision " << precision << " width " << width;
                }
            }
        }
    }
    // The fixed seed repeats the same values on every run, so a failure can be reproduced.
    QRandomGenerator rng(69);
    for (int i = 0; i < 20000; ++i) {
        // Whole numbers within a million either side of zero, divided by 1 to 10000 and turned
        // from m/s into knots, which gives long fractions.
        const double value = (rng.bounded(2000000) - 1000000) / std::pow(10.0, rng.bounded(5)) * 1.943784;
        const int precision = rng.bounded(4);
        EXPECT_EQ(Fixed(value, 4, precision, QLatin1Char('0')), qtFixed(value, 4, precision, QLatin1Char('0')))
            << value;
    }
}

TEST(ReceiveFormat, MarksGoAroundThePaddedNumber)
{
    // The suffix is passed before the prefix. The width counts only the number, so 45 is padded to
    // "045" before the marks are added.
    EXPECT_EQ(Fixed(45, 3, 0, QLatin1Char('0'), u"-", u" "), QStringLiteral(" 045-"));
    EXPECT_EQ(Fixed(45, 3, 0, QLatin1Char('0'), u" ", u"="), QStringLiteral("=045 "));
    EXPECT_EQ(Fixed(-3.5, 5, 1, QLatin1Char('0'), cDegree), QStringLiteral("-03.5\u00B0"));
}

TEST(ReceiveFormat, BearingAndPositionTexts)
{
    // 359.5 rounds to 360, which must read 000.
    const struct
    {
        double folded;
        const char16_t *text;
    } bearings[] = {{0, u"000\u00B0"}, {7.4, u"007\u00B0"}, {359.4, u"359\u00B0"}, {359.5, u"000\u00B0"}};
    for (const auto &b : bearings)
        EXPECT_EQ(BearingText(b.folded), QString::fromUtf16(b.text)) << b.folded;

    // 0.125 degrees are 7.5 minutes. Latitude degrees are padded with a space, longitude degrees
    // with zeros. Negative zero counts as north.
    const struct
    {
        double latitude, longitude;
        const char16_t *text;
    } positions[] = {
        {51.5, -0.125, u" 51\u00B0 30.000 N\n000\u00B0 07.500 W"},
        {-33.8688, 151.2093, u" 33\u00B0 52.128 S\n151\u00B0 12.558 E"},
        // Thousandths that round up carry into the minutes and the degrees.
        {59.99999999, 10.9999999, u" 60\u00B0 00.000 N\n011\u00B0 00.000 E"},
        {-0.0, 0.0, u" 00\u00B0 00.000 N\n000\u00B0 00.000 E"},
    };
    for (const auto &p : positions)
        EXPECT_EQ(PositionText(p.latitude, p.longitude), QString::fromUtf16(p.text)) << p.latitude;
}
