#pragma once

// Builder of the standard group-function command (PGN 126208) from a field map.

#include <QMap>
#include <QVariant>

#include <cstdint>

#include "N2kMsg.h"

// Each value is written in the width of the type it holds (quint8 1 byte, qint16 2, quint32 4, ...);
// a type without a width (int, bool, double, invalid) writes its field number alone.
void SetN2kPGN126208(tN2kMsg &msg, uint8_t functionCode, uint32_t commandedPGN,
                     const QMap<quint8, QVariant> &fields, uint8_t destination, uint8_t prioritySetting);
