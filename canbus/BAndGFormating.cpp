/*
 * Turns a channel value into the number to keep and the text to show, by user format. Bearing,
 * Colon and Angle each fill both outputs and return; other formats pass the number through and go
 * on to plain text. Rounding touches only the text, so the number handed back keeps its full
 * precision.
 */
#include "BAndGFormating.h"

#include "Utility.h"

#include <cmath>

namespace {
double roundTo(double x, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

double fold360(double x)
{
    while (x < 0)
        x += 360.0;
    while (x >= 360.0)
        x -= 360.0;
    return x;
}

QString withDegree(QString text)
{
    Utility::AddSuffix(text, Utility::AddDegreeSymbol());
    return text;
}
} // namespace

void ApplyBAndGDataFormat(double value, int precision, UserChannelDataFormat format, double &outValue,
                          QString &outText)
{
    const int decimals = precision < 0 ? 0 : precision;
    switch (format) {
    case UserChannelDataFormat::Bearing: {
        // Folds into 0 up to but not including 360, so -5 becomes 355; zeros pad to three
        // characters, as in 007.
        const double x = fold360(value);
        outValue = x;
        outText = withDegree(QStringLiteral("%1").arg(roundTo(x, decimals), 3, 'f', decimals, QLatin1Char('0')));
        return;
    }
    case UserChannelDataFormat::Colon: {
        // The digits after the colon are hundredths: 5.25 shows as 05:25, and precision plays no
        // part.
        const double whole = std::floor(value);
        outValue = value;
        outText = QStringLiteral("%1:%2")
                      .arg(whole, 2, 'f', 0, QLatin1Char('0'))
                      .arg((value - whole) * 100, 2, 'f', 0, QLatin1Char('0'));
        return;
    }
    case UserChannelDataFormat::Angle: {
        double x = fold360(value);
        // From 180 up turns negative: 190 gives -170.
        if (x >= 180.0)
            x -= 360.0;
        outValue = x;
        outText = withDegree(QStringLiteral("%1").arg(roundTo(x, decimals), 0, 'f', decimals));
        return;
    }
    default:
        break;
    }
    outValue = value;
    if (precision == -1)
        outText = DefaultBAndGDataString(value);
    else if (precision > 0)
        outText = QStringLiteral("%1").arg(roundTo(value, precision), 0, 'f', precision);
    else
        outText = QStringLiteral("%1").arg(std::round(value), 0, 'f', precision);
}

QString DefaultBAndGDataString(double value)
{
    const double a = std::fabs(value);
    // Decimals follow the size before rounding: 12.34 gives 12.3, and 9.996 gives 10.00.
    int decimals = 3;
    if (a >= 100)
        decimals = 0;
    else if (a >= 10)
        decimals = 1;
    else if (a >= 1)
        decimals = 2;
    return QStringLiteral("%1").arg(roundTo(value, decimals), 0, 'f', decimals);
}
