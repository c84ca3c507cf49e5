#include "ReceiveFormat.h"

#include "Utility.h"

#include <cmath>

namespace ReceiveFormat {

QString Fixed(double value, int width, int precision, QChar fill)
{
    // As QString::arg right-aligns it, without its placeholder parsing: this runs for nearly every
    // value received.
    QString text = QString::number(value, 'f', precision);
    if (text.size() < width) {
        // Zeros go after the sign, as arg() puts them.
        const bool afterSign = fill == QLatin1Char('0') && text.startsWith(QLatin1Char('-'));
        text.insert(afterSign ? 1 : 0, QString(width - text.size(), fill));
    }
    return text;
}

double FoldBearing(double degrees)
{
    double folded = std::fmod(degrees, 360.0);
    if (folded < 0)
        folded += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360.
    if (folded >= 360.0)
        folded = 0.0;
    return folded;
}

QString BearingText(double folded)
{
    double whole = std::round(folded);
    if (whole >= 360.0)
        whole -= 360.0;
    QString text = Fixed(whole, 3, 0, QLatin1Char('0'));
    Utility::AddSuffix(text, Utility::AddDegreeSymbol());
    return text;
}

namespace {
struct Dms
{
    qint64 degrees;
    int minutes;
    int thousandths;
};

Dms split(double absDegrees)
{
    const qint64 total = std::llround(absDegrees * 60000.0);
    return {total / 60000, int((total % 60000) / 1000), int(total % 1000)};
}
} // namespace

QString PositionText(double latitude, double longitude)
{
    const Dms lat = split(std::fabs(latitude));
    const Dms lon = split(std::fabs(longitude));
    const QChar zero = QLatin1Char('0');
    return QStringLiteral(" %1\u00B0 %2.%3 %4\n%5\u00B0 %6.%7 %8")
        .arg(lat.degrees, 2, 10, zero)
        .arg(lat.minutes, 2, 10, zero)
        .arg(lat.thousandths, 3, 10, zero)
        .arg(latitude >= 0 ? QStringLiteral("N") : QStringLiteral("S"))
        .arg(lon.degrees, 3, 10, zero)
        .arg(lon.minutes, 2, 10, zero)
        .arg(lon.thousandths, 3, 10, zero)
        .arg(longitude >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
}

QString DurationText(double seconds)
{
    qint64 t = qint64(seconds);
    if (t < 0)
        t = 0;
    const QChar zero = QLatin1Char('0');
    if (t < 3600)
        return QStringLiteral("%1:%2").arg((t % 3600) / 60, 2, 10, zero).arg(t % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(t / 3600, 2, 10, zero).arg((t % 3600) / 60, 2, 10, zero);
}

} // namespace ReceiveFormat
