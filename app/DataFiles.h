#pragma once

#include <QString>

// Data files, relative to the working directory /opt/VYR, and the built-in defaults.
namespace DataFiles {
inline const QString cChannels = QStringLiteral("headings.json");
inline const QString cDefaultChannels = QStringLiteral(":/config/headings.default.json");
inline const QString cConfig = QStringLiteral("config.json");
inline const QString cDefaultConfig = QStringLiteral(":/config/config.default.json");
inline const QString cSettings = QStringLiteral("config.ini");
// A board URL: map it with Platform::boardUrl where it is used.
inline const QString cSplash = QStringLiteral("file:////opt/VYR/images/splash");
inline const QString cUserChannelFormats = QStringLiteral("user_channel_formats.json");
// Read only; its formats win over the user's own.
inline const QString cUserChannelOverrideFormats = QStringLiteral("user_channel_override.json");
inline const QString cSplashDefault = QStringLiteral("qrc:images/logo.png");
} // namespace DataFiles
