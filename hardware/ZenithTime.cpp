#include "ZenithTime.h"

#include "DataStore.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

constexpr int cPositionChannel = 256;
constexpr int cRetryMs = 10000;
constexpr int cRecalcMs = 4 * 60 * 60 * 1000;
constexpr double cToRad = 0.017453292519943295;
constexpr double cToDeg = 57.29577951308232;
// cos(90 degrees) as the sun's zenith is computed in double precision.
constexpr double cCosZenith = 6.123233995736766e-17;

double sinDeg(double degrees) { return std::sin(degrees * cToRad); }
double cosDeg(double degrees) { return std::cos(degrees * cToRad); }
double tanDeg(double degrees) { return std::tan(degrees * cToRad); }

// The remainder of (value + range) / range, into [0, range) also for values far below zero.
double wrap(double value, double range)
{
    const double r = std::fmod(value + range, range);
    return r < 0 ? r + range : r;
}

// The field at `index`, read as a number; 0 when it is missing or not a number.
double field(const QStringList &fields, int index)
{
    return index < fields.size() ? fields.at(index).toDouble() : 0;
}

QString text(const QStringList &fields, int index)
{
    return index < fields.size() ? fields.at(index) : QString();
}

// Milliseconds from `now` to today's time of day `hours` (whole minutes), moved a day on when past.
qint64 msUntil(const QDateTime &now, double hours)
{
    const int hour = int(std::floor(hours));
    const int minute = int(std::floor((hours - hour) * 60));
    QDateTime target(now.date(), QTime(hour, minute, 0));
    if (target < now)
        target = target.addDays(1);
    return now.msecsTo(target);
}

} // namespace

ZenithTime::ZenithTime(DataStore *store, QObject *parent)
    : QObject(parent), store(store), recalcTimer(this), sunriseTimer(this), sunsetTimer(this)
{
    recalcTimer.setObjectName(QStringLiteral("recalcTimer"));
    sunriseTimer.setObjectName(QStringLiteral("sunriseTimer"));
    sunsetTimer.setObjectName(QStringLiteral("sunsetTimer"));
    connect(&recalcTimer, &QTimer::timeout, this, &ZenithTime::calcZenithTime);
    connect(&sunsetTimer, &QTimer::timeout, this, &ZenithTime::sunset);
    connect(&sunriseTimer, &QTimer::timeout, this, &ZenithTime::sunrise);
    calcZenithTime();
}

void ZenithTime::validTime(qlonglong)
{
    timeValid = true;
}

void ZenithTime::calcZenithTime()
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(store->GetTimestampEpoch());
    const int day = now.date().dayOfYear();
    QString position = store->GetChannelText(cPositionChannel);
    if (position.contains(QLatin1String("OFF")) || position.count(QLatin1Char(' ')) != 5 || !timeValid) {
        recalcTimer.start(cRetryMs);
        return;
    }

    // " 50° 12.000 N\n001° 00.000 W": the degree signs go, the first line has one more field.
    static const QRegularExpression regex(QStringLiteral("[^A-Za-z.\\d\\s]"));
    position.remove(regex);
    const QStringList lines = position.split(QLatin1Char('\n'));
    const QStringList a = lines.value(0).split(QLatin1Char(' '));
    const QStringList b = lines.value(1).split(QLatin1Char(' '));
    double latitude = field(a, 1) + field(a, 2) / 60;
    if (text(a, 3) == QLatin1String("S"))
        latitude = -latitude;
    double longitude = field(b, 0) + field(b, 1) / 60;
    if (text(b, 2) == QLatin1String("W"))
        longitude = -longitude;

    const double rise = calcTime(day, latitude, longitude, true);
    const double set = calcTime(day, latitude, longitude, false);
    // The sun stays up or down all day: either time infinite says which.
    const double polar = std::isinf(rise) ? rise : set;
    if (std::isinf(polar)) {
        sunriseTimer.stop();
        sunsetTimer.stop();
        if (polar > 0)
            emit sunset();
        else
            emit sunrise();
    } else {
        const double hour = now.time().hour() + now.time().minute() / 60.0;
        if (set < hour || rise > hour)
            emit sunset();
        else
            emit sunrise();
        sunriseTimer.start(int(msUntil(now, rise)));
        sunsetTimer.start(int(msUntil(now, set)));
    }
    recalcTimer.start(cRecalcMs);
}

double ZenithTime::calcTime(double day, double latitude, double longitude, bool rising)
{
    const double lngHour = longitude / 15;
    // Rising is taken on the next day's morning.
    const double t = rising ? (day + 1) + (6 - lngHour) / 24 : day + (18 - lngHour) / 24;
    const double M = 0.9856 * t - 3.289;
    const double L = wrap(M + 1.916 * sinDeg(M) + 0.02 * sinDeg(2 * M) + 282.634, 360);
    double RA = wrap(std::atan(0.91764 * tanDeg(L)) * cToDeg, 360);
    RA += std::floor(L / 90) * 90 - std::floor(RA / 90) * 90;
    RA /= 15;
    const double sinDec = 0.39782 * sinDeg(L);
    const double cosDec = std::cos(std::asin(sinDec));
    const double cosH = (cCosZenith - sinDec * sinDeg(latitude)) / (cosDec * cosDeg(latitude));
    if (cosH > 1)
        return std::numeric_limits<double>::infinity();
    if (cosH < -1)
        return -std::numeric_limits<double>::infinity();
    double H = rising ? 360 - std::acos(cosH) * cToDeg : std::acos(cosH) * cToDeg;
    H /= 15;
    const double T = H + RA - 0.06571 * t - 6.622;
    return wrap(T - lngHour + 24, 24);
}
