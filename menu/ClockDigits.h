#pragma once

// Time rows keep minutes (no decimals) or seconds (decimals) and show them as clock digits:
// HHMM or MM for minutes, HHMMSS or MMSS for seconds; `tens` above 2 means the leading digits
// are hours. Divisions truncate toward zero, so negative values convert symmetrically.
// The leading unit keeps all its digits: a row's limit is in its own units, so a four-digit
// minutes row can hold 105:00, which must come back as 6300 minutes, not 5:00.
namespace ClockDigits {

inline int fromValue(int value, int tens, int decimal)
{
    if (decimal == 0)
        return tens >= 3 ? (value / 60) * 100 + value % 60 : value;
    if (tens >= 3)
        return ((value / 3600) * 100 + (value % 3600) / 60) * 100 + (value % 3600) % 60;
    return (value / 60) * 100 + value % 60;
}

inline int toValue(int digits, int tens, int decimal)
{
    if (decimal == 0)
        return tens >= 3 ? digits % 100 + (digits / 100) * 60 : digits;
    if (tens >= 3)
        return digits % 100 + ((digits / 100) % 100) * 60 + (digits / 10000) * 3600;
    return digits % 100 + (digits / 100) * 60;
}

} // namespace ClockDigits
