#pragma once

// Standard PGN parsers and builders. Every parser returns false for a message of another PGN; values
// come out in SI units (metres, m/s, radians, kelvin, pascal, volts, seconds); a field marked "not available"
// on the wire, or beyond the end of a short message, gives N2kDoubleNA for doubles and the raw all-ones code
// for integers. Enumerations are returned raw.

#include "N2kMsg.h"

// 126992 System time: date in days since 1970 (65535 when not available), time in seconds since midnight.
bool ParseN2kPGN126992(const tN2kMsg& msg, uint16_t& systemDate, double& systemTime);

// 127233 Man overboard notification (35 bytes).
void SetN2kPGN127233(tN2kMsg &msg, unsigned char sid, uint32_t mobEmitterId, unsigned char mobStatus,
                     double activationTime, unsigned char positionSource, uint16_t positionDate, double positionTime,
                     double latitude, double longitude, unsigned char cogReference, double cog, double sog,
                     uint32_t mmsi, unsigned char batteryStatus);
bool ParseN2kPGN127233(const tN2kMsg &msg, unsigned char &sid, uint32_t &mobEmitterId, unsigned char &mobStatus,
                       double &activationTime, unsigned char &positionSource, uint16_t &positionDate,
                       double &positionTime, double &latitude, double &longitude, unsigned char &cogReference,
                       double &cog, double &sog, uint32_t &mmsi, unsigned char &batteryStatus);

bool ParseN2kPGN127245(const tN2kMsg& msg, double& rudderPosition);
bool ParseN2kPGN127250(const tN2kMsg &msg, double &heading, double &deviation, double &variation,
                       unsigned char &reference);
bool ParseN2kPGN127257(const tN2kMsg& msg, double& pitch, double& roll);
bool ParseN2kPGN127258(const tN2kMsg& msg, double& variation);
// Engine speed in revolutions per minute.
bool ParseN2kPGN127488(const tN2kMsg& msg, unsigned char& engineInstance, double& engineSpeed);
// Engine hours in seconds; load in percent (127 when not available).
bool ParseN2kPGN127489(const tN2kMsg &msg, unsigned char &engineInstance, double &oilPressure, double &oilTemperature,
                       double &coolantTemperature, double &alternatorVoltage, double &engineHours,
                       double &coolantPressure, double &fuelPressure, uint16_t &discreteStatus1, int8_t &engineLoad);
bool ParseN2kPGN127493(const tN2kMsg& msg, unsigned char& engineInstance, unsigned char& gear, double& oilPressure,
                       double& oilTemperature, unsigned char& discreteStatus1);
bool ParseN2kPGN127508(const tN2kMsg& msg, double& voltage);
bool ParseN2kPGN128259(const tN2kMsg& msg, double& waterReferenced, unsigned char& waterReferenceType);
bool ParseN2kPGN128267(const tN2kMsg& msg, double& depthBelowTransducer, double& offset);
// Logs in metres (4294967295 when not available).
bool ParseN2kPGN128275(const tN2kMsg& msg, uint32_t& log, uint32_t& tripLog);
// Latitude and longitude in degrees.
bool ParseN2kPGN129025(const tN2kMsg& msg, double& latitude, double& longitude);
bool ParseN2kPGN129026(const tN2kMsg& msg, unsigned char& reference, double& cog, double& sog);
bool ParseN2kPGN129029(const tN2kMsg& msg, uint16_t& daysSince1970, double& secondsSinceMidnight, double& latitude,
                       double& longitude, unsigned char& gnssMethod);
bool ParseN2kPGN129283(const tN2kMsg& msg, unsigned char& navigationTerminated, double& xte);
bool ParseN2kPGN129284(const tN2kMsg &msg, double &distanceToWaypoint, unsigned char &bearingReference,
                       unsigned char &calculationType, double &bearingPositionToDestination,
                       double &waypointClosingVelocity);
bool ParseN2kPGN129291(const tN2kMsg& msg, unsigned char& bearingReference, double& set, double& drift);
bool ParseN2kPGN130306(const tN2kMsg& msg, double& windSpeed, double& windAngle, unsigned char& reference);
bool ParseN2kPGN130311(const tN2kMsg &msg, unsigned char &temperatureSource, double &temperature,
                       double &atmosphericPressure);
bool ParseN2kPGN130312(const tN2kMsg& msg, unsigned char& temperatureInstance, unsigned char& temperatureSource,
                       double& actualTemperature);
bool ParseN2kPGN130314(const tN2kMsg& msg, unsigned char& pressureSource, double& pressure);
bool ParseN2kPGN130316(const tN2kMsg& msg, unsigned char& temperatureSource, double& actualTemperature);
