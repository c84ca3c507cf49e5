#pragma once

#include <QString>

#include "ChannelTypes.h"

// Display text of a sailing-processor value by the channel's user format and precision.
void ApplyBAndGDataFormat(double value, int precision, UserChannelDataFormat format, double &outValue,
                          QString &outText);

// Plain number with as many decimals as its size leaves room for.
QString DefaultBAndGDataString(double value);
