#pragma once

// Parsers and builders of the manufacturer-proprietary messages the display exchanges with a
// B&G sailing processor and its displays. Stateless free functions on tN2kMsg.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

#include "BandG.h"
#include "N2kMsg.h"

// Manufacturer codes carried in the low 11 bits of a proprietary header.
namespace BAndGManufacturer {
constexpr uint16_t cBAndG = 381;
constexpr uint16_t cNavico = 275;
constexpr uint16_t cLoadcell = 641;
constexpr uint16_t cKorvane = 1857;
} // namespace BAndGManufacturer

// The class code of a source-selection name ("Heading" -> 0); -1 for a name without one
// ("Time"). Case-sensitive.
int BAndGSourceClassCode(const QString &name);

// The check byte of a one-byte 130822 setting.
uint8_t BAndGCheckByte130822(uint8_t value);

bool ParseBAndGPGN65330(const tN2kMsg &msg, uint16_t &channel, uint32_t &value);
bool ParseBAndGPGN130824(const tN2kMsg &msg, QMap<uint16_t, uint32_t> &values);
bool ParseBAndGPGN130833(const tN2kMsg &msg, uint16_t &channel, QString &shortName, QString &longName,
                         int &precision);

bool ParseN2kPGN130850(const tN2kMsg &msg, uint8_t &eventCode, uint8_t &parameter1, uint8_t &parameter2,
                       uint16_t &value, uint8_t &parameter3);
void SetN2kPGN130850(tN2kMsg &msg, uint8_t eventCode, uint8_t parameter1, uint8_t parameter2, uint16_t value,
                     uint8_t parameter3, uint8_t byte5, uint8_t byte4, uint8_t address);

void SetN2kPGN130845(tN2kMsg &msg, const QByteArray &valueBytes, uint16_t key, uint8_t byte4, uint8_t address,
                     uint8_t byte3, uint8_t command, uint8_t qualifier);

void SetN2kPGN61184(tN2kMsg &msg, uint8_t destination, uint8_t property, uint8_t propertyParameter,
                    int16_t value);
bool ParseN2kPGN61184(const tN2kMsg &msg, uint8_t &destination, uint8_t &property, uint8_t &propertyParameter,
                      int16_t &value);

void SetN2kPGN130822(tN2kMsg &msg, uint8_t value, uint8_t type);
bool ParseN2kPGN130822(const tN2kMsg &msg, uint8_t &value, uint8_t &type);

bool ParseBAndGPGN65293(const tN2kMsg &msg, BandG::LoadcellStation &station, double &value);

bool ParseBAndGPGN130840(const tN2kMsg &msg, QString &sourceName, uint8_t &byte4, uint8_t &address,
                         uint8_t &counter, uint64_t &name);
// Leaves the message untouched for a name without a class code (see BAndGSourceClassCode).
void SetBAndGPGN130840(tN2kMsg &msg, const QString &sourceName, uint8_t address, uint8_t counter, uint64_t name,
                       uint8_t byte4);
