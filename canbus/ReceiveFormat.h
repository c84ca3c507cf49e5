#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Text and angle helpers shared by the receive handlers.
namespace ReceiveFormat {

// Not-available marker of the library's double fields.
constexpr double cNA = -1e9;
constexpr double cRadToDeg = 57.29577951308232;
constexpr double cMsToKnots = 1.943784;
constexpr double cMetresToNm = 0.00054;

inline bool IsNA(double v) { return v == cNA; }

// "%1" filled as QString::arg(double, width, 'f', precision, fill) does, between `prefix` and
// `suffix`.
QString Fixed(double value, int width, int precision, QChar fill = QLatin1Char(' '), QStringView suffix = {},
              QStringView prefix = {});

// The degree sign, put after a number.
inline constexpr char16_t cDegree[] = u"\u00B0";

// A bearing folded into [0, 360): unlike Utility::Normalise360 it never stays negative.
double FoldBearing(double degrees);

// Text of a folded bearing: three digits, zero-filled, with the degree sign; a value that
// rounds up to 360 reads 000.
QString BearingText(double folded);

// " DD° MM.mmm N\nDDD° MM.mmm E". The minutes are rounded to thousandths before they are split,
// so a fraction that rounds up carries into the minutes and degrees.
QString PositionText(double latitude, double longitude);

// Minutes and seconds below an hour ("02:05"), hours and minutes from an hour on ("02:01").
QString DurationText(double seconds);

} // namespace ReceiveFormat
