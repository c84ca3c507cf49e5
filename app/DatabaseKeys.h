#pragma once

#include <QString>

// Section names, key names and processor values of the device database. Writers and readers on
// both the CAN side and the menus must spell these identically, so nobody writes them out by hand.

namespace DBSection {
inline const QString cDistribution = QStringLiteral("distribution");
inline const QString cCanbusRx = QStringLiteral("canbusreceive");
inline const QString cCanbusRxCount = QStringLiteral("canbusreceivecount");
// Also the prefix of each device's own section: "candevices:" followed by its NAME in decimal.
inline const QString cCanbusDevices = QStringLiteral("candevices");
inline const QString cCanbusSources = QStringLiteral("cansource");
inline const QString cCanbusMe = QStringLiteral("me");
inline const QString cDamping = QStringLiteral("damping");
inline const QString cDisplays = QStringLiteral("displays");
inline const QString cUnits = QStringLiteral("units");
} // namespace DBSection

namespace DBKey {
// Device keys. "canrecievelist" is misspelt in files already in the field; keep it.
inline const QString cCanRxList = QStringLiteral("canrecievelist");
inline const QString cDeviceId = QStringLiteral("deviceid");
inline const QString cDeviceSource = QStringLiteral("address");
inline const QString cDeviceModel = QStringLiteral("model");
inline const QString cDeviceModelCode = QStringLiteral("modelcode");
inline const QString cDeviceSerial = QStringLiteral("serialnumber");
inline const QString cDeviceSoftware = QStringLiteral("softwareversion");
inline const QString cDeviceManufacturer = QStringLiteral("manufacturer");
inline const QString cDeviceInstance = QStringLiteral("instance");
inline const QString cDeviceChannel = QStringLiteral("channel");
inline const QString cTimeOffset = QStringLiteral("timeoffset");
inline const QString cDisplayList = QStringLiteral("displays");
inline const QString cConfigDepthOffset = QStringLiteral("depthoffset");
inline const QString cConfigMHUOffset = QStringLiteral("mhuoffset");
inline const QString cConfigHeadingOffset = QStringLiteral("headingoffset");

// Source kinds, also damping keys and the names the sailing processor's source selection carries.
// Wind to MOB are the kinds whose source the CAN side selects.
inline const QString Wind = QStringLiteral("Wind");
inline const QString Position = QStringLiteral("Position");
inline const QString Navigation = QStringLiteral("Navigation");
inline const QString Speed = QStringLiteral("Speed");
inline const QString Depth = QStringLiteral("Depth");
inline const QString AftDepth = QStringLiteral("Aft Depth");
inline const QString SeaTemp = QStringLiteral("Temp Sea");
inline const QString AirTemp = QStringLiteral("Temp Air");
inline const QString Barometer = QStringLiteral("Barometer");
inline const QString TripLogs = QStringLiteral("Trip Logs");
inline const QString Vessel = QStringLiteral("Vessel");
inline const QString SystemTime = QStringLiteral("Time");
inline const QString Heading = QStringLiteral("Heading");
inline const QString Variation = QStringLiteral("Variation");
inline const QString MOB = QStringLiteral("MOB");
inline const QString AppWind = QStringLiteral("AppWind");
inline const QString TrueWindDirection = QStringLiteral("TrueWindDirection");
inline const QString TrueWind = QStringLiteral("TrueWind");
inline const QString TrueWindSpeed = QStringLiteral("TrueWindSpeed");
inline const QString SOG = QStringLiteral("SOG");
inline const QString COG = QStringLiteral("COG");
inline const QString Heel = QStringLiteral("Heel");
inline const QString Trim = QStringLiteral("Trim");
inline const QString Tide = QStringLiteral("Tide");
// The key of section "damping" holding the processor type (a DBProcessorValue).
inline const QString Processor = QStringLiteral("Processor");

// Unit keys of section "units".
inline const QString uDisplay = QStringLiteral("display");
inline const QString uDist = QStringLiteral("dist");
inline const QString uDist_S = QStringLiteral("dist s");
inline const QString uSpeed = QStringLiteral("speed");
inline const QString uSpeed_W = QStringLiteral("speed w");
inline const QString uDepth = QStringLiteral("depth");
inline const QString uTemp = QStringLiteral("temp");
inline const QString uVol = QStringLiteral("volume");
inline const QString uPress = QStringLiteral("press");
inline const QString uBaro = QStringLiteral("baro");
} // namespace DBKey

// The kind of sailing processor on the network, stored in "damping"/"Processor".
namespace DBProcessorValue {
inline const QString KO = QStringLiteral("KO");
inline const QString H5000 = QStringLiteral("H5000");
inline const QString Other = QStringLiteral("Other");
} // namespace DBProcessorValue
