// Engine and transmission messages: eight channel blocks of 32, one per engine instance.

#include "CanHandler.h"

#include "DataFiles.h"
#include "DataStore.h"
#include "N2kMessages.h"
#include "ReceiveFormat.h"

#include <QDebug>

using namespace ReceiveFormat;

namespace {
// The base in engineChannel is also 2560, but there it is part of a channel number, while here it
// names a group.
constexpr int cEngineGroup = 2560;
constexpr int cAllGroup = 4095;
const QString cNotAvailable = QStringLiteral("----");

// Instance 3 with offset 9 gives 2560 + 96 + 9 = 2665. Offsets must stay below 32, or a value
// lands in the next engine's block.
int engineChannel(int instance, int offset)
{
    return 2560 + 32 * instance + offset;
}


// The lowest set bit wins: 0x0006 shows OVERTEMP and hides LOW OILP. With 16 texts for 16 bits,
// the OK text is reached only for a word of 0.
QString engineStatusText(uint16_t word)
{
    static const char *const texts[16] = {
        "CHK ENG ", "OVERTEMP", "LOW OILP", "LOW OIL ", "LOW FUEL", "LOW VOLT", "LOW COOL", "NO FLOW ",
        "WTR FUEL", "CHARGING", "PREHEAT ", "HI BOOST", "REV LIM ", "EGR ERR ", "TPS ERR ", "EMG STOP",
    };
    for (int bit = 0; bit < 16; ++bit) {
        if (word & (1u << bit))
            return QString::fromLatin1(texts[bit]);
    }
    return QStringLiteral("---OK---");
}

// Zero is answered first, so falling out of the loop means that only bits 5 to 7 are set, such as
// 0x20. With 0x24, bit 2 still gives LOW OILP.
QString transmissionStatusText(uint8_t status)
{
    static const char *const texts[5] = {"CHK TRNS", "OVERTEMP", "LOW OILP", "LOW OILL", "SAILDRV "};
    if (status == 0)
        return QStringLiteral("---OK---");
    for (int bit = 0; bit < 5; ++bit) {
        if (status & (1u << bit))
            return QString::fromLatin1(texts[bit]);
    }
    return QStringLiteral("-UNKOWN-");
}

QString gearText(int gear)
{
    switch (gear) {
    case 0: return QStringLiteral("D");
    case 1: return QStringLiteral("N");
    case 2: return QStringLiteral("R");
    default: return QStringLiteral("ERROR");
    }
}
} // namespace

// The handlers pass an unsigned char, so the value is 0 to 255 and the mask below leaves it
// unchanged. They call this before computing a channel, because instance 8 would already address
// numbers past the eighth block.
bool CanHandler::instanceInRange(int instance)
{
    if (instance <= 7)
        return true;
    // A sender repeats this with every message: once per instance is enough, and the CAN thread
    // must not open and sync the event log for each.
    const unsigned bit = unsigned(instance) & 0xFF;
    if (!m_warnedInstances.test(bit)) {
        m_warnedInstances.set(bit);
        qWarning() << "Engine instance exceeds max value (0-7):" << instance;
    }
    return false;
}

// The first channel answers for the whole list: if it is in a group, nothing is added or saved.
// Handlers can therefore call this after each message, and a list must hold channels that are
// registered together.
void CanHandler::registerEngineChannels(std::initializer_list<int> channels)
{
    if (channels.size() == 0 || m_dataStore->IsChannelInAnyGroup(*channels.begin()))
        return;
    for (const int channel : channels)
        m_dataStore->AddChannelToGroup(cEngineGroup, channel);
    for (const int channel : channels)
        m_dataStore->AddChannelToGroup(cAllGroup, channel);
    m_dataStore->SaveChannels(DataFiles::cChannels);
}

// m_alarmPGN holds the PGN whose alarm was last raised, and engine instances share it. While it
// matches, a non-zero word updates the channel without signalling again. A word of 4 followed by 0
// releases the PGN at once but leaves the alarm text until it has aged; another 4 then signals
// afresh.
void CanHandler::statusRule(int channel, uint16_t word, const QString &title, const QString &text, uint32_t pgn)
{
    if (word != 0) {
        if (m_alarmPGN == pgn) {
            writeChannel(channel, word, text);
            return;
        }
        m_alarmPGN = pgn;
        emit AlarmModel(title, channel);
        // Written before Alarm(true), so a directly connected listener finds the new text in the
        // channel.
        writeChannel(channel, word, text);
        emit Alarm(true);
        return;
    }
    // Returning here keeps m_alarmPGN: a healthy engine reporting 0 does not release the alarm of
    // another engine that uses the same PGN.
    if (m_dataStore->GetChannelData(channel) == 0) {
        writeChannel(channel, 0, QStringLiteral("---OK---"));
        return;
    }
    // Once the alarm text has aged the status reads OK again instead of staying OFF.
    if (m_dataStore->HasChannelDataAged(channel))
        writeChannel(channel, 0, QStringLiteral("---OK---"));
    if (m_alarmPGN == pgn)
        m_alarmPGN = 0;
}

void CanHandler::HandleEngineRapid(const tN2kMsg &msg)
{
    unsigned char instance;
    double speed;
    if (!ParseN2kPGN127488(msg, instance, speed))
        return;
    if (!instanceInRange(instance))
        return;
    m_dataStore->SetEngineSeen(instance);
    const int channel = engineChannel(instance, 0);
    if (IsNA(speed))
        writeChannel(channel, cNA, cNotAvailable);
    else
        writeChannel(channel, speed / 100, Fixed(speed / 100, 4, 1, QLatin1Char('0')));
    registerEngineChannels({channel});
}

void CanHandler::writeEngineValue(int channel, double value, int width, int decimals)
{
    if (IsNA(value))
        writeChannel(channel, cNA, cNotAvailable);
    else
        writeChannel(channel, value, Fixed(value, width, decimals));
}

namespace {
// The not-available marker passes through unconverted, so writeEngineValue can still recognise it.
// Otherwise 350000 becomes 3.5, and in celsius 363.15 becomes 90.
double pressureBar(double pa) { return IsNA(pa) ? cNA : pa / 100000; }
double celsius(double kelvin) { return IsNA(kelvin) ? cNA : kelvin - 273.15; }
} // namespace

void CanHandler::HandleEngineDynamic(const tN2kMsg &msg)
{
    unsigned char instance;
    double oilPressure, oilTemperature, coolantTemperature, alternatorVoltage, hours, coolantPressure, fuelPressure;
    uint16_t status1;
    int8_t load;
    if (!ParseN2kPGN127489(msg, instance, oilPressure, oilTemperature, coolantTemperature, alternatorVoltage, hours,
                           coolantPressure, fuelPressure, status1, load))
        return;
    if (!instanceInRange(instance))
        return;
    const auto ch = [instance](int offset) { return engineChannel(instance, offset); };
    writeEngineValue(ch(1), pressureBar(oilPressure), 3, 1);
    writeEngineValue(ch(2), celsius(oilTemperature), 3, 1);
    writeEngineValue(ch(3), pressureBar(coolantPressure), 3, 1);
    writeEngineValue(ch(4), celsius(coolantTemperature), 3, 1);
    writeEngineValue(ch(7), pressureBar(fuelPressure), 3, 1);
    // Engine hours: the message carries seconds, the channel shows hours.
    writeEngineValue(ch(8), IsNA(hours) ? cNA : hours / 3600, 3, 1);
    // The load is an 8-bit integer with its own marker, so it cannot go through writeEngineValue,
    // which tests for the floating-point one.
    if (load == N2kInt8NA)
        writeChannel(ch(10), 127, cNotAvailable);
    else
        writeChannel(ch(10), load, Fixed(load, 3, 1));
    writeEngineValue(ch(11), alternatorVoltage, 4, 2);
    statusRule(ch(9), status1, QStringLiteral("Engine"), engineStatusText(status1), 127489);
    // ch(1) comes first and so decides whether the whole list is registered.
    registerEngineChannels({ch(1), ch(2), ch(3), ch(4), ch(7), ch(8), ch(9), ch(11), ch(10)});
}

void CanHandler::HandleTransmissionDynamic(const tN2kMsg &msg)
{
    unsigned char instance, gear;
    double oilPressure, oilTemperature;
    unsigned char status;
    if (!ParseN2kPGN127493(msg, instance, gear, oilPressure, oilTemperature, status))
        return;
    if (!instanceInRange(instance))
        return;
    // The transmission shares the 32-channel block of the engine with the same instance, using
    // offsets that HandleEngineDynamic leaves free.
    const auto ch = [instance](int offset) { return engineChannel(instance, offset); };
    writeEngineValue(ch(5), pressureBar(oilPressure), 3, 1);
    writeEngineValue(ch(6), celsius(oilTemperature), 3, 1);
    statusRule(ch(12), status, QStringLiteral("Transmission"), transmissionStatusText(status), 127493);
    writeChannel(ch(13), int(gear), gearText(int(gear)));
    registerEngineChannels({ch(5), ch(6), ch(12), ch(13)});
}

void CanHandler::HandleEngineTemp(const tN2kMsg &msg)
{
    unsigned char instance, source;
    double actual;
    if (!ParseN2kPGN130312(msg, instance, source, actual))
        return;
    // Tested before the instance, so temperatures from other sources neither write a channel nor
    // use up the one warning for their instance number.
    if (int(source) != 14)
        return;
    if (!instanceInRange(instance))
        return;
    const int channel = engineChannel(instance, 14);
    writeEngineValue(channel, celsius(actual), 3, 1);
    registerEngineChannels({channel});
}
