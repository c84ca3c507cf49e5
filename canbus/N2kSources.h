#pragma once

#include <QString>

namespace N2kSources {

// The kinds of data whose supplying device can be chosen. Kept in a namespace so
// the short enumerator names stay out of the global scope; use eCanType::Wind.
enum eCanType {
    Wind = 0,
    Position = 1,
    Navigation = 2,
    Speed = 3,
    Depth = 4,
    AftDepth = 5,
    AirTemp = 6,
    SeaTemp = 7,
    Barometer = 8,
    TripLogs = 9,
    Vessel = 10,
    Time = 11,
    Heading = 12,
    Variation = 13,
    MOB = 14,
    Unknown = 15
};

struct SourceTypeName {
    eCanType type;
    const char *name;
};

// The names double as device-database keys; the pair with the empty name ends the table.
inline constexpr SourceTypeName SourceTypeStr[] = {
    {Wind, "Wind"},
    {Position, "Position"},
    {Navigation, "Navigation"},
    {Speed, "Speed"},
    {Depth, "Depth"},
    {AftDepth, "Aft Depth"},
    {AirTemp, "Temp Air"},
    {SeaTemp, "Temp Sea"},
    {Barometer, "Barometer"},
    {TripLogs, "Trip Logs"},
    {Vessel, "Vessel"},
    {Time, "Time"},
    {Heading, "Heading"},
    {Variation, "Variation"},
    {MOB, "MOB"},
    {Unknown, ""},
};

inline constexpr const char *cCanRxHeadings =
    "Speed,Position,Navigation,Heading,Depth,Aft Depth,Wind,Temperature Sea,"
    "Temperature Air,Vessel,Time,Trip Logs,Variation";

} // namespace N2kSources

using N2kSources::eCanType;
