// Sailing-processor channels (130824, 65330, 65293) and set and drift (129291).

#include "CanHandler.h"

#include "BAndGFormating.h"
#include "BAndGMessages.h"
#include "BandG.h"
#include "DataFiles.h"
#include "DataStore.h"
#include "N2kDeviceList.h"
#include "N2kMessages.h"
#include "ReceiveFormat.h"

#include <QDebug>

#include <cmath>
#include <cstdlib>

using namespace ReceiveFormat;

namespace {
constexpr int cUserGroup = 275;
constexpr int cAllGroup = 4095;
const QString cNotAvailable = QStringLiteral("----");
const QString cMobPlaceholder = QStringLiteral("__\u00B0 __.___ N\n___\u00B0 __.___ E");

bool in(int channel, int low, int high) { return channel >= low && channel <= high; }

bool isMobChannel(int channel)
{
    switch (channel) {
    case 185: case 186: case 212: case 213: case 214: case 299: case 300: return true;
    default: return false;
    }
}
} // namespace

// Files a channel the first time it is seen and does nothing afterwards. A channel found in any
// group is left alone, so its present grouping stays as it is and the channel file is saved once
// per new channel, not once per message. Because of that early return, allGroup counts only on the
// call that first adds the channel.
void CanHandler::registerUserChannel(int channel, bool allGroup)
{
    if (m_dataStore->IsChannelInAnyGroup(channel))
        return;
    m_dataStore->AddChannelToGroup(cUserGroup, channel);
    if (allGroup)
        m_dataStore->AddChannelToGroup(cAllGroup, channel);
    m_dataStore->SaveChannels(DataFiles::cChannels);
}

// Uses the precision and format stored for the channel, whereas writeFormatted takes both from its
// caller.
void CanHandler::writeUserFormatted(int channel, double value)
{
    double outValue;
    QString text;
    ApplyBAndGDataFormat(value, m_dataStore->GetUserChannelPrecisionPlaces(channel),
                         m_dataStore->GetUserChannelDataFormat(channel), outValue, text);
    writeChannel(channel, outValue, text);
}

void CanHandler::writeFormatted(int channel, double value, int precision, UserChannelDataFormat format)
{
    double outValue;
    QString text;
    ApplyBAndGDataFormat(value, precision, format, outValue, text);
    writeChannel(channel, outValue, text);
}

// Reads the low 16 bits as ten-thousandths of a radian: 15708 is 1.5708 rad, or 90 degrees. The
// IsNA test comes after the magnetic conversion so that it judges the value about to be written.
void CanHandler::writeProcessorBearing(int channel, uint32_t raw)
{
    double bearing = (raw & 0xFFFF) / 10000.0 * cRadToDeg;
    if (m_dataStore->GetIsBearingMagnetic())
        bearing = TrueToMag(bearing);
    if (IsNA(bearing))
        writeChannel(channel, 0, cNotAvailable);
    else
        writeFormatted(channel, bearing, 0, UserChannelDataFormat::Bearing);
}

void CanHandler::HandleUserData(const tN2kMsg &msg)
{
    QMap<uint16_t, uint32_t> values;
    if (!ParseBAndGPGN130824(msg, values)) {
        qWarning() << "broken user channel";
        return;
    }
    // QMap iterates in ascending key order, so when one message holds both halves of a position,
    // 299 is stored before 300 and the text written with 300 combines the two new values.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const int channel = it.key();
        const uint32_t raw = it.value();
        // The same 32 bits are read as signed, unsigned or low half, depending on the channel. Raw
        // 0xFFFFFF9C is -100 as s32, which the hundredths branch turns into -1.00; the unsigned
        // reading would give a huge positive number.
        const int32_t s32 = int32_t(raw);
        const uint16_t u16 = uint16_t(raw & 0xFFFF);

        registerUserChannel(channel, true);
        // The channel is registered before this test, so it can be listed even when its values
        // come from a sender that is not the chosen MOB source.
        if (isMobChannel(channel) && !ShouldListenToSource(eCanType::MOB, msg.Source))
            continue;

        if (in(channel, 16, 27) || in(channel, 56, 59) || in(channel, 317, 332) || channel == 64) {
            writeUserFormatted(channel, s32 / 100.0);
        } else if (in(channel, 239, 248)) {
            writeUserFormatted(channel, s32 / 1000.0);
        } else if (channel == 83 || channel == 157) {
            // Angles come in ten-thousandths of a radian: 7854 becomes 0.7854 rad and is written
            // as 45 degrees.
            writeFormatted(channel, u16 / 10000.0 * cRadToDeg, 0, UserChannelDataFormat::Angle);
        } else if (channel == 130) {
            writeFormatted(channel, u16 / 10000.0 * cRadToDeg, 1, UserChannelDataFormat::Angle);
        } else if (channel == 100 || channel == 125 || channel == 126 || channel == 127 || channel == 266
                   || channel == 268 || channel == 269) {
            // Hundredths of a metre per second: 514 is 5.14 m/s, about 10.0 knots.
            writeFormatted(channel, u16 / 100.0 * cMsToKnots, 1, UserChannelDataFormat::Number);
        } else if (channel == 124) {
            writeFormatted(channel, u16 / 10.0, 0, UserChannelDataFormat::Number);
        } else if (channel == 129 || channel == 208) {
            // Takes the full unsigned value, since distances in hundredths of a metre soon outgrow
            // 16 bits: 185200 is 1852 m, or 1.0 nautical mile.
            writeFormatted(channel, raw / 100.0 * cMetresToNm, 1, UserChannelDataFormat::Number);
        } else if (channel == 105 || channel == 154 || channel == 211 || channel == 185 || channel == 213) {
            // Channel 105 also ties its sender to the MOB type. The device list pointer may be
            // null, so it is tested first.
            if (channel == 105 && m_deviceList)
                UpdateDeviceTypes(eCanType::MOB, m_deviceList->LocalFindDeviceBySource(msg.Source));
            writeProcessorBearing(channel, raw);
        } else if (channel == 186 || channel == 214) {
            writeFormatted(channel, raw / 100.0, 1, UserChannelDataFormat::Number);
        } else if (channel == 117) {
            // The direction of the race timer shows only in its sign: counting up is stored negative.
            const double s = std::fabs(s32 / 1000.0);
            // Compares magnitudes, because the stored value may already be negative. After 300, a
            // reading of 299 is stored as 299; after -10, a reading of 11 is stored as -11. An
            // unchanged reading counts as counting up.
            const double previous = std::fabs(m_dataStore->GetChannelData(117));
            writeChannel(117, s >= previous ? -s : s, DurationText(s));
        } else if (channel == 212) {
            const double seconds = s32 / 1000.0;
            // The stored value keeps its sign, while the text shows only the magnitude.
            writeChannel(212, seconds, DurationText(std::fabs(seconds)));
        } else if (channel == 265 || channel == 267) {
            const double seconds = raw / 10000.0;
            writeChannel(channel, seconds, DurationText(seconds));
        } else if (channel == 299 || channel == 300) {
            // Ten-millionths of a degree, signed: 515000000 is 51.5.
            const double degrees = s32 / 10000000.0;
            if (channel == 299) {
                m_lastLat = degrees;
                m_lastLatKnown = true;
            } else {
                m_lastLon = degrees;
                m_lastLonKnown = true;
            }
            // Latitude and longitude arrive as separate channels, so the placeholder is shown
            // until each has been received at least once.
            const QString text =
                m_lastLatKnown && m_lastLonKnown ? PositionText(m_lastLat, m_lastLon) : cMobPlaceholder;
            writeChannel(channel, degrees, text);
        } else if (m_dataStore->HasChannelDataAged(channel)) {
            // Reached for channels with no decoding above. Dashes replace the value only once it
            // has aged, so fresh data written by another path is kept.
            writeChannel(channel, 0, cNotAvailable);
        }
    }
}

void CanHandler::HandleLinearChannels(const tN2kMsg &msg)
{
    uint16_t channel;
    uint32_t raw;
    if (!ParseBAndGPGN65330(msg, channel, raw))
        return;
    // Other channels are dropped here, before registration, so they are not added to a group by
    // this message.
    if (!in(channel, 16, 27) && !in(channel, 56, 59) && !in(channel, 239, 248))
        return;
    registerUserChannel(channel, false);
    const int32_t s32 = int32_t(raw);
    if (in(channel, 239, 248)) {
        writeUserFormatted(channel, s32 / 1000.0);
        return;
    }
    const double v = s32 / 100.0;
    // Values beyond four digits are not shown: raw 0x7FFFFFFF would read as 21474836.47. The last
    // good value stays until it has aged, and only then do dashes replace it.
    if (v > 9999 || v < -9999) {
        if (m_dataStore->HasChannelDataAged(channel))
            writeChannel(channel, 0, cNotAvailable);
        return;
    }
    writeUserFormatted(channel, v);
}

void CanHandler::HandleDiverseLoadcell(const tN2kMsg &msg)
{
    BandG::LoadcellStation station;
    double value;
    if (!ParseBAndGPGN65293(msg, station, value))
        return;
    const auto fixed = BandG::LoadcellStationsDefaultChannels.find(station);
    // Stations without a fixed channel are numbered upwards from 2816, so station 5 would become
    // channel 2821.
    const int channel =
        fixed != BandG::LoadcellStationsDefaultChannels.end() ? fixed->second : 2816 + int(station);
    registerUserChannel(channel, true);
    writeChannel(channel, value, Fixed(value, 3, 1));
}

void CanHandler::HandleTide(const tN2kMsg &msg)
{
    unsigned char reference;
    double set, drift;
    if (!ParseN2kPGN129291(msg, reference, set, drift))
        return;
    const int ref = int(reference);
    // References 2 and 3 are the library's error and unavailable codes, so the direction cannot be
    // placed against true or magnetic north.
    if (IsNA(set) || ref == 2 || ref == 3) {
        writeChannel(132, 0, cNotAvailable);
    } else {
        double s = set * cRadToDeg;
        // Converts only when the received reference (0 true, 1 magnetic) differs from the one in
        // use; converting a matching one would apply variation twice.
        if (ref == 0 && m_dataStore->GetIsBearingMagnetic())
            s = TrueToMag(s);
        else if (ref == 1 && !m_dataStore->GetIsBearingMagnetic())
            s = MagToTrue(s);
        writeBearing(132, s);
    }
    // Drift is judged separately from set, so a missing direction does not hide a valid speed.
    if (IsNA(drift))
        writeChannel(131, 0, cNotAvailable);
    else
        writeChannel(131, drift * cMsToKnots, Fixed(drift * cMsToKnots, 3, 1));
}
