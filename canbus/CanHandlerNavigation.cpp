// Navigation and environment messages: standard PGNs turned into channel values.

#include "CanHandler.h"

#include "DataStore.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "N2kMessages.h"
#include "ReceiveFormat.h"
#include "Utility.h"

#include <QDebug>
#include <QTime>

#include <cmath>

using namespace ReceiveFormat;

namespace {
const QString cNotAvailable = QStringLiteral("----");

// Day 1 at 1.5 s gives (86400 + 1.5) * 1000 = 86401500. The days are widened first because 32-bit
// seconds would overflow from day 24856 on.
qint64 epochMs(uint16_t days, double secondsSinceMidnight)
{
    return qint64((qint64(days) * 86400 + secondsSinceMidnight) * 1000.0);
}

// A date or time the network marks as not available would set the clock to about 2149.
bool timeUsable(uint16_t days, double secondsSinceMidnight)
{
    return days != N2kUInt16NA && !IsNA(secondsSinceMidnight);
}
} // namespace

// The handlers' values, the engine ones included, reach the data store through here, number and
// display text together.
void CanHandler::writeChannel(int channel, double value, const QString &text)
{
    m_dataStore->SetChannelData(channel, value, text, 0, 0);
}

// Folding happens here because callers pass raw sums: 2 degrees true less a variation of 5 arrives
// as -3. Number and text come from the same folded value. For a missing bearing the number is 0,
// so only the dashes tell it from north.
void CanHandler::writeBearing(int channel, double degrees)
{
    if (IsNA(degrees)) {
        writeChannel(channel, 0, cNotAvailable);
        return;
    }
    const double folded = FoldBearing(degrees);
    writeChannel(channel, folded, BearingText(folded));
}

// Channel 72 holds the variation in degrees, positive when true exceeds magnetic: 100 true with a
// variation of 5 gives 95. A variation of -3 stored as 357 gives -257, the same direction as 103,
// so the result has to be folded before use. With an aged variation the answer is cNA, which
// writeBearing shows as dashes; the warning is left out if no variation has been received.
double CanHandler::TrueToMag(double bearing)
{
    const double variation = m_dataStore->GetChannelData(72);
    if (!m_dataStore->HasChannelDataAged(72))
        return bearing - variation;
    if (m_dataStore->GetChannelTimestamp(72) != 0)
        qWarning() << "Failed to convert heading from Magnetic/True: data has aged!";
    return cNA;
}

// The inverse of TrueToMag: 95 magnetic with a variation of 5 gives 100. The same ageing rule
// applies, so callers must expect cNA.
double CanHandler::MagToTrue(double bearing)
{
    const double variation = m_dataStore->GetChannelData(72);
    if (!m_dataStore->HasChannelDataAged(72))
        return bearing + variation;
    if (m_dataStore->GetChannelTimestamp(72) != 0)
        qWarning() << "Failed to convert heading from Magnetic/True: data has aged!";
    return cNA;
}

// Channel 221 shows UTC and 220 the time shifted by the configured minutes. Both store the UTC
// seconds as their number, so the shift is visible in the text alone.
void CanHandler::HandleSystemTime(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Time, msg.Source))
        return;
    uint16_t days;
    double seconds;
    if (!ParseN2kPGN126992(msg, days, seconds))
        return;
    // Error codes (0xFFFFFFFE) and other times past midnight are no time of day either.
    if (IsNA(seconds) || seconds < 0 || seconds >= 86400) {
        writeChannel(221, 0, cNotAvailable);
        writeChannel(220, 0, cNotAvailable);
        return;
    }
    // The range test above keeps this below 86400000, which fits an int and is a valid time of
    // day.
    const QTime utc = QTime::fromMSecsSinceStartOfDay(int(seconds * 1000));
    const int offsetMinutes =
        m_database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset).toInt();
    writeChannel(221, seconds, utc.toString(QStringLiteral("HH:mm:ss")));
    // QTime wraps at midnight: 23:30 plus 60 minutes reads 00:30. A missing or unreadable offset
    // converts to 0 and shows UTC.
    writeChannel(220, seconds, utc.addSecs(offsetMinutes * 60).toString(QStringLiteral("HH:mm:ss")));
    // A message with a time but no date still updates both time channels; the epoch is left alone.
    if (timeUsable(days, seconds))
        m_dataStore->UpdateTimestampEpoch(epochMs(days, seconds));
}

void CanHandler::HandleRudder(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Vessel, msg.Source))
        return;
    double position;
    if (!ParseN2kPGN127245(msg, position))
        return;
    if (IsNA(position)) {
        writeChannel(11, 0, cNotAvailable);
        return;
    }
    const double angle = Utility::Normalise180(position * cRadToDeg);
    writeChannel(11, angle, Fixed(angle, 3, 1, QLatin1Char(' '), cDegree));
}

// One message can serve two roles, heading and variation, whose senders are chosen separately, so
// either part may be used without the other. The result follows the display setting: a magnetic
// 100 with deviation 2 and variation 5 is written as 102 on a magnetic display and 107 on a true
// one.
void CanHandler::HandleHeading(const tN2kMsg &msg)
{
    const bool forHeading = ShouldListenToSource(eCanType::Heading, msg.Source);
    const bool forVariation = ShouldListenToSource(eCanType::Variation, msg.Source);
    if (!forHeading && !forVariation)
        return;
    double heading, deviation, variation;
    unsigned char reference;
    if (!ParseN2kPGN127250(msg, heading, deviation, variation, reference))
        return;
    const int ref = int(reference);

    if (IsNA(heading) || ref == 2) {
        writeChannel(73, 0, cNotAvailable);
        if (IsNA(heading))
            qWarning() << "Invalid CAN heading data!";
        else
            qWarning() << "Invalid CAN heading reference (N2khr_error)!";
        return;
    }

    double h = heading * cRadToDeg;
    bool writeHeading = forHeading;
    if (ref == 0) {
        if (m_dataStore->GetIsBearingMagnetic())
            h = TrueToMag(h);
    } else if (ref == 1) {
        // Deviation corrects the compass to magnetic and so comes before the variation. If it is
        // missing, the heading is taken as it stands. True headings need no such step.
        if (!IsNA(deviation))
            h += deviation * cRadToDeg;
        if (!m_dataStore->GetIsBearingMagnetic())
            h = MagToTrue(h);
    } else if (ref == 3) {
        if (forHeading) {
            writeChannel(73, 0, cNotAvailable);
            qWarning() << "Invalid CAN heading reference (N2khr_Unavailable)!";
        }
        // Without a known reference the angle cannot be converted, so it is not written; the
        // variation below is still handled.
        writeHeading = false;
    }
    if (writeHeading)
        writeBearing(73, h);

    // Stored after the heading was converted, so that conversion used the value channel 72 held
    // before this message.
    if (forVariation) {
        if (IsNA(variation)) {
            writeChannel(72, 0, cNotAvailable);
            if (ref == 3)
                qWarning() << "Invalid CAN variation reference (N2khr_Unavailable)!";
        } else {
            const double v = Utility::Normalise360(variation * cRadToDeg);
            writeChannel(72, v, Fixed(v, 3, 1));
        }
    }
}

void CanHandler::HandleAttitude(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Vessel, msg.Source))
        return;
    double pitch, roll;
    if (!ParseN2kPGN127257(msg, pitch, roll))
        return;
    // Pitch and roll are tested separately, so one missing angle does not blank the other. Folding
    // to a half turn keeps the sign: 350 degrees reads as -10.
    const auto write = [this](int channel, double radians) {
        if (IsNA(radians)) {
            writeChannel(channel, 0, cNotAvailable);
            return;
        }
        const double angle = Utility::Normalise180(radians * cRadToDeg);
        writeChannel(channel, angle, Fixed(angle, 3, 1, QLatin1Char(' '), cDegree));
    };
    write(155, pitch);
    write(52, roll);
}

void CanHandler::HandleMagVar(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Variation, msg.Source))
        return;
    double variation;
    if (!ParseN2kPGN127258(msg, variation))
        return;
    // Nothing is written for a missing variation, so TrueToMag and MagToTrue go on with the last
    // one until it ages.
    if (IsNA(variation))
        return;
    const double v = variation * cRadToDeg;
    writeChannel(72, v, Fixed(v, 3, 1));
}

void CanHandler::HandleVoltage(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Vessel, msg.Source))
        return;
    double voltage;
    if (!ParseN2kPGN127508(msg, voltage))
        return;
    if (IsNA(voltage)) {
        writeChannel(141, 0, cNotAvailable);
        return;
    }
    QString text = Fixed(voltage, 3, 1);
    Utility::AddSuffix(text, QStringLiteral("V"));
    writeChannel(141, voltage, text);
}

void CanHandler::HandleSpeed(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Speed, msg.Source))
        return;
    double water;
    unsigned char reference;
    if (!ParseN2kPGN128259(msg, water, reference))
        return;
    if (IsNA(water)) {
        writeChannel(65, 0, cNotAvailable);
        return;
    }
    const int ref = int(reference);
    // Messages with references 1 to 4 are dropped and leave channel 65 as it was. A missing speed
    // has already been shown as dashes by then, whatever its reference.
    if (ref >= 1 && ref <= 4)
        return;
    const double knots = water * cMsToKnots;
    writeChannel(65, knots, Fixed(knots, 3, 1));
}

// A sender fills one group of three channels, 193 to 195 or 198 to 200, and the main depth wins if
// it is chosen for both. The three hold metres, feet and fathoms: 10 m gives 32.8 and 5.47.
void CanHandler::HandleDepth(const tN2kMsg &msg)
{
    const bool forDepth = ShouldListenToSource(eCanType::Depth, msg.Source);
    const bool forAft = ShouldListenToSource(eCanType::AftDepth, msg.Source);
    if (!forDepth && !forAft)
        return;
    double depth, offset;
    if (!ParseN2kPGN128267(msg, depth, offset))
        return;
    const int first = forDepth ? 193 : 198;
    if (IsNA(depth)) {
        for (int channel = first; channel < first + 3; ++channel)
            writeChannel(channel, cNA, cNotAvailable);
        return;
    }
    // The offset is signed: a depth of 4.2 with -1.5 gives 2.7, with 0.5 it gives 4.7. If it is
    // missing, the bare depth is shown.
    const double d = IsNA(offset) ? depth : depth + offset;
    writeChannel(first, d, Fixed(d, 3, 1));
    writeChannel(first + 1, d * 3.28084, Fixed(d * 3.28084, 3, 1));
    writeChannel(first + 2, d * 0.546807, Fixed(d * 0.546807, 4, 2));

    // Keeps the database from being read and written for each depth message: it is touched when
    // the sender's offset differs from the one last saved. An unknown sender counts as 0, so a
    // first offset of 0 is not stored.
    if (IsNA(offset) || offset == m_savedOffsets.value(msg.Source, 0.0))
        return;
    const QString text = QString::number(offset, 'g', 6);
    for (const QString &name : devicesAtAddress(msg.Source)) {
        m_database->WriteSectionAndKey(DBSection::cCanbusDevices + QLatin1Char(':') + name,
                                       DBKey::cConfigDepthOffset, text);
        // Remembered inside the loop, so an offset for an address without a stored device is tried
        // again with the next message.
        m_savedOffsets.insert(msg.Source, offset);
    }
}

// Reads the section and then one key for each device in it, so it is too costly to run for each
// message. Several names can have the same stored address, hence a list.
QStringList CanHandler::devicesAtAddress(unsigned char address)
{
    QStringList found;
    const QMap<QString, QString> devices = m_database->ReadSection(DBSection::cCanbusDevices);
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        const int stored = m_database
                               ->ReadSectionAndKey(DBSection::cCanbusDevices + QLatin1Char(':') + it.key(),
                                                   DBKey::cDeviceSource)
                               .toInt();
        if (stored == int(address))
            found << it.key();
    }
    return found;
}

// The two distances are integers in metres with their own marker, tested separately. 18520 m
// becomes 10 nautical miles.
void CanHandler::HandleTripLog(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::TripLogs, msg.Source))
        return;
    uint32_t log, tripLog;
    if (!ParseN2kPGN128275(msg, log, tripLog))
        return;
    if (log == N2kUInt32NA)
        writeChannel(205, 0, cNotAvailable);
    else
        writeChannel(205, log * cMetresToNm, Fixed(log * cMetresToNm, 2, 0));
    if (tripLog == N2kUInt32NA)
        writeChannel(207, 0, cNotAvailable);
    else
        writeChannel(207, tripLog * cMetresToNm, Fixed(tripLog * cMetresToNm, 3, 1));
}

// Packs both coordinates into one number: 59.5 and 10.25 give 59510.25. The text carries the
// readable position. If either half is missing, the whole position is dashes.
void CanHandler::writePosition(double latitude, double longitude)
{
    if (IsNA(latitude) || IsNA(longitude)) {
        writeChannel(256, 0, cNotAvailable);
        return;
    }
    writeChannel(256, latitude * 1000 + longitude, PositionText(latitude, longitude));
}

void CanHandler::HandlePos(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Position, msg.Source))
        return;
    double latitude, longitude;
    // Serves two PGNs: when the short position message does not parse, the longer one with date
    // and method is tried.
    if (ParseN2kPGN129025(msg, latitude, longitude)) {
        writePosition(latitude, longitude);
        return;
    }
    uint16_t days;
    double seconds;
    unsigned char method;
    if (!ParseN2kPGN129029(msg, days, seconds, latitude, longitude, method))
        return;
    const int m = int(method);
    // For these methods the channel is left untouched, so the last position stays and ages instead
    // of turning to dashes at once.
    if (m == 0 || m == 14 || m == 15)
        return;
    writePosition(latitude, longitude);
    // The clock is updated here under the Position role, so it does not depend on which sender is
    // chosen for Time.
    if (timeUsable(days, seconds))
        m_dataStore->UpdateTimestampEpoch(epochMs(days, seconds));
}

// Speed is written before the course is examined, so a missing course or reference does not blank
// it. Channel 233 is the true course and 234 the magnetic one, and one message fills both: a true
// 100 with a variation of 5 gives 100 and 95, a magnetic 100 gives 105 and 100.
void CanHandler::HandleCogSog(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Position, msg.Source))
        return;
    unsigned char reference;
    double cog, sog;
    if (!ParseN2kPGN129026(msg, reference, cog, sog))
        return;
    if (IsNA(sog))
        writeChannel(235, 0, cNotAvailable);
    else
        writeChannel(235, sog * cMsToKnots, Fixed(sog * cMsToKnots, 3, 1));

    const int ref = int(reference);
    if (IsNA(cog) || ref == 2 || ref == 3) {
        writeChannel(233, 0, cNotAvailable);
        writeChannel(234, 0, cNotAvailable);
        return;
    }
    double t, m;
    if (ref == 0) {
        t = cog * cRadToDeg;
        m = TrueToMag(t);
    } else {
        m = cog * cRadToDeg;
        t = MagToTrue(m);
    }
    // If the variation has aged, the converted course is cNA and turns to dashes, while the one
    // measured directly is still shown.
    writeBearing(233, t);
    writeBearing(234, m);
}

void CanHandler::HandleXTE(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Navigation, msg.Source))
        return;
    unsigned char terminated;
    double xte;
    if (!ParseN2kPGN129283(msg, terminated, xte))
        return;
    // A terminated leg shows dashes even if the message still carries a distance.
    if (IsNA(xte) || terminated == 1) {
        writeChannel(238, 0, cNotAvailable);
        return;
    }
    writeChannel(238, xte * cMetresToNm, Fixed(xte * cMetresToNm, 4, 2));
}

// Distance and bearing each have two channels, and the message decides which one is written; the
// other keeps its value. The bearing is not converted between references here, so 227 and 228 need
// messages of their own kind.
void CanHandler::HandleNavigation(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Navigation, msg.Source))
        return;
    double distance, bearingPositionToDestination, closingVelocity;
    unsigned char bearingReference, calculation;
    if (!ParseN2kPGN129284(msg, distance, bearingReference, calculation, bearingPositionToDestination,
                           closingVelocity))
        return;

    const int distanceChannel = int(calculation) == 1 ? 231 : 232;
    if (IsNA(distance))
        writeChannel(distanceChannel, 0, cNotAvailable);
    else
        writeChannel(distanceChannel, distance * cMetresToNm, Fixed(distance * cMetresToNm, 4, 1));

    const int bearingChannel = int(bearingReference) == 0 ? 227 : 228;
    if (IsNA(bearingPositionToDestination)) {
        writeChannel(bearingChannel, 0, cNotAvailable);
    } else {
        const double b = Utility::Normalise360(bearingPositionToDestination * cRadToDeg);
        writeChannel(bearingChannel, b, Fixed(b, 3, 0, QLatin1Char('0'), cDegree));
    }

    if (IsNA(closingVelocity))
        writeChannel(236, 0, cNotAvailable);
    else
        writeChannel(236, closingVelocity * cMsToKnots, Fixed(closingVelocity * cMsToKnots, 3, 1));
}

// Reference 2 fills channels 77, 79 and 81, references 3 and 4 fill 85, 86 and 89, and references
// 0 and 1 give a compass direction in 109 without a speed. Missing values write nothing, so the
// previous ones stay until they age.
void CanHandler::HandleWind(const tN2kMsg &msg)
{
    if (!ShouldListenToSource(eCanType::Wind, msg.Source))
        return;
    double speed, angle;
    unsigned char reference;
    if (!ParseN2kPGN130306(msg, speed, angle, reference))
        return;
    const int ref = int(reference);

    if (!IsNA(speed)) {
        const double knots = speed * cMsToKnots;
        if (ref == 2) {
            writeChannel(79, speed, Fixed(speed, 3, 1));
            writeChannel(77, knots, Fixed(knots, 3, 1));
        } else if (ref == 3 || ref == 4) {
            writeChannel(86, speed, Fixed(speed, 3, 1));
            writeChannel(85, knots, Fixed(knots, 3, 1));
        }
    }

    if (IsNA(angle)) {
        qWarning() << "Wind Data is NA!";
        return;
    }
    double a = angle * cRadToDeg;
    if (ref >= 2 && ref <= 4) {
        // The side mark after the angle with a space before it, or before it with a space after,
        // as the padded marks of Utility::AddSuffix and AddPrefix sit.
        const QStringView mark = ref == 2 ? u"-" : u"=";
        // 270 degrees becomes -90 and reads 090 with the mark in front; 30 reads 030 with the mark
        // behind. The stored number keeps the sign.
        const double e = Utility::Normalise180(a);
        const QString text = e >= 0 ? Fixed(std::fabs(e), 3, 0, QLatin1Char('0'), mark, u" ")
                                    : Fixed(std::fabs(e), 3, 0, QLatin1Char('0'), u" ", mark);
        writeChannel(ref == 2 ? 81 : 89, e, text);
    } else if (ref == 0 || ref == 1) {
        // Converted only where the reference differs from the display setting. An aged variation
        // gives cNA, and writeBearing then shows dashes.
        if (ref == 0 && m_dataStore->GetIsBearingMagnetic())
            a = TrueToMag(a);
        else if (ref == 1 && !m_dataStore->GetIsBearingMagnetic())
            a = MagToTrue(a);
        writeBearing(109, a);
    }
}

void CanHandler::HandleEnvironment(const tN2kMsg &msg)
{
    unsigned char tempSource;
    double temperature, pressure;
    if (!ParseN2kPGN130311(msg, tempSource, temperature, pressure))
        return;

    if (ShouldListenToSource(eCanType::Barometer, msg.Source)) {
        // The stored number stays in the message's unit and only the text is divided: 101300 is
        // shown as 1013.0.
        if (!IsNA(pressure) && pressure > 900)
            writeChannel(135, pressure, Fixed(pressure / 100, 3, 1));
        else
            writeChannel(135, 0, cNotAvailable);
    }

    // The source picks the role before the sender is checked, since sea and air temperature may
    // come from different senders. Anything but 0 counts as air.
    const bool sea = int(tempSource) == 0;
    if (!ShouldListenToSource(sea ? eCanType::SeaTemp : eCanType::AirTemp, msg.Source))
        return;
    writeTemperature(sea ? 31 : 29, temperature);
}

// The caller names the Celsius channel: 31 also writes 30, and 29 also writes 28. 293.15 K gives
// 20 and 68.
void CanHandler::writeTemperature(int celsiusChannel, double kelvin)
{
    // The Fahrenheit channel sits just below its Celsius twin.
    if (IsNA(kelvin)) {
        writeChannel(celsiusChannel, 0, cNotAvailable);
        writeChannel(celsiusChannel - 1, 0, cNotAvailable);
        return;
    }
    const double c = kelvin - 273.15;
    const double f = c * 1.8 + 32;
    writeChannel(celsiusChannel, c, Fixed(c, 3, 1));
    writeChannel(celsiusChannel - 1, f, Fixed(f, 3, 1));
}

// Shares channel 135 and the Barometer role with HandleEnvironment. Here a missing pressure writes
// nothing, so the last reading stays until it ages.
void CanHandler::HandleBarometer(const tN2kMsg &msg)
{
    unsigned char source;
    double pressure;
    if (!ParseN2kPGN130314(msg, source, pressure))
        return;
    // Only the atmospheric sender competes for the barometer: asking first would let a
    // hydraulic or other pressure sender of lower NAME take the slot.
    if (int(source) != 0 || IsNA(pressure))
        return;
    if (!ShouldListenToSource(eCanType::Barometer, msg.Source))
        return;
    writeChannel(135, pressure, Fixed(pressure / 100, 3, 1));
}

void CanHandler::HandleTemp(const tN2kMsg &msg)
{
    unsigned char source;
    double actual;
    if (!ParseN2kPGN130316(msg, source, actual))
        return;
    // The source is examined before the role is asked for, so other temperature senders do not
    // compete for sea or air. The channels are those HandleEnvironment writes.
    const int s = int(source);
    if (s == 0) {
        if (ShouldListenToSource(eCanType::SeaTemp, msg.Source))
            writeTemperature(31, actual);
    } else if (s == 1) {
        if (ShouldListenToSource(eCanType::AirTemp, msg.Source))
            writeTemperature(29, actual);
    }
}
