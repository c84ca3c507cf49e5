// INI settings of the last state and the display state: lighting, night mode, screensaver,
// switches, identity and times.
#include "DataStore.h"

#include "BoardFile.h"
#include "Clock.h"
#include "DataFiles.h"
#include "Platform.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kModelFile = QStringLiteral("/proc/device-tree/model");
const QString kFastnetNodes = QStringLiteral("fastnet/nodes");

// The board's model name is one short line.
constexpr qint64 kMaxModelBytes = 4096;

// "file:////opt/VYR/images/splash" -> "/opt/VYR/images/splash"
QString splashBoardPath()
{
    QString path = DataFiles::cSplash;
    path.remove(0, QStringLiteral("file:///").size());
    return path;
}

} // namespace

// ---- INI ----

bool DataStore::LoadINI()
{
    // What is read (or its default, where the file has none) is set back as the display's own
    // value; that asks for no save of its own: it goes with the next one anyone asks for.
    const LazyIniValues lazy;
    {
        DocumentLock lock(this);
        activePage = uchar(iniValue(Settings::cCurrentPage, 0).toUInt());
        lightingLevel = uchar(iniValue(Settings::cLightingLevel, 0).toUInt());
    }
    SetBearingMode(iniValue(Settings::cBearingMode, true).toBool());
    SetEngineMode(engineMode(iniValue(Settings::cEngineMode, 0).toInt()));
    {
        DocumentLock lock(this);
        osVersion = ushort(iniValue(Settings::cOSVersion, 0).toUInt());
    }
    return settings.status() == IniSettings::Status::NoError;
}

bool DataStore::LoadHardwareVersion()
{
    QFile model;
    if (Platform::openRegularFile(model, Platform::boardPath(kModelFile), QIODevice::ReadOnly)) {
        QByteArray text = model.read(kMaxModelBytes);
        text.replace('\0', QByteArray());
        DocumentLock lock(this);
        somVersion = QString::fromUtf8(text);
        qInfo() << "Found COM board:" << somVersion;
        return true;
    }
    qWarning() << "Failed to read hardware version from file: " << kModelFile;
    return false;
}

// ---- lighting ----

void DataStore::SetLightingLevel(uchar level, QString source)
{
    DocumentLock lock(this);
    const bool always = source == QLatin1String("Reload") || source == QLatin1String("Menu");
    if (level == lightingLevel && !always)
        return;
    const bool night = ConfigHandler::IsNightModeEnabled(config, level);
    lightingLevel = level;
    // A reload sets back the level shown: no one's change.
    setIniValue(Settings::cLightingLevel, uint(level),
                source == QLatin1String("Reload") ? IniSettings::Kind::Default : IniSettings::Kind::Change);

    if (night != nightModeActive) {
        qInfo() << "Changed to " << (night ? "Night" : "Day") << " mode for lighting level " << int(level);
        nightModeActive = night;
        emitUnlocked(&DataStore::ConfigUpdate, GetCellDefinitions(activePage));
        emitUnlocked(&DataStore::MOBPageUpdate, GetShowMOB(), GetMOBDefinitions());
    }

    const int percent = GetLightingPercent(level);
    const uchar buttonLevel = GetButtonLightingLevel(level);
    const ButtonLighting colour = GetButtonLightingColour(level);
    if ((source == QLatin1String("Button") || source == QLatin1String("Menu")) && UseNetworkLighting())
        emitUnlocked(&DataStore::LightingUpdateForNetwork, level);
    emitUnlocked(&DataStore::LightingUpdate, percent, source);
    emitUnlocked(&DataStore::ButtonLightingUpdate, buttonLevel, colour);
}

void DataStore::SetNextLightingLevel()
{
    uchar next = 0;
    switch (GetLightingLevel()) {
    case 0: next = 4; break;
    case 4: next = 2; break;
    case 2: next = 1; break;
    default: next = 0; break;
    }
    SetLightingLevel(next, QStringLiteral("Button"));
}

uchar DataStore::GetLightingLevel()
{
    DocumentLock lock(this);
    return lightingLevel;
}

void DataStore::SetLightingPercent(int level, int percent)
{
    DocumentLock lock(this);
    const int upper = IsLightingOverdrive() ? 105 : 100;
    percent = std::clamp(percent, 1, upper);
    ConfigHandler::SetLightingPercent(config, level, percent);
    SaveConfig();
    SetLightingLevel(lightingLevel, QStringLiteral("Menu"));
}

int DataStore::GetLightingPercent(int level)
{
    DocumentLock lock(this);
    return ConfigHandler::GetLightingPercent(config, level);
}

uchar DataStore::GetButtonLightingLevel(int level)
{
    DocumentLock lock(this);
    return ConfigHandler::GetButtonLightingLevel(config, level);
}

void DataStore::SetButtonLightingLevel(int level, uchar buttonLevel)
{
    DocumentLock lock(this);
    ConfigHandler::SetButtonLightingLevel(config, level, buttonLevel);
    SaveConfig();
    if (level == lightingLevel)
        emitUnlocked(&DataStore::ButtonLightingUpdate, GetButtonLightingLevel(lightingLevel),
                     GetButtonLightingColour(lightingLevel));
}

ButtonLighting DataStore::GetButtonLightingColour(int level)
{
    DocumentLock lock(this);
    return ConfigHandler::GetButtonLightingColour(config, level);
}

void DataStore::SetButtonLightingColour(ButtonLighting colour)
{
    DocumentLock lock(this);
    for (const int level : {0, 1, 2, 4})
        ConfigHandler::SetButtonLightingColour(config, level, colour);
    SaveConfig();
    emitUnlocked(&DataStore::ButtonLightingUpdate, GetButtonLightingLevel(lightingLevel),
                 GetButtonLightingColour(lightingLevel));
}

void DataStore::SetButtonLightingColour(int level, ButtonLighting colour)
{
    DocumentLock lock(this);
    ConfigHandler::SetButtonLightingColour(config, level, colour);
    SaveConfig();
    if (level == lightingLevel)
        emitUnlocked(&DataStore::ButtonLightingUpdate, GetButtonLightingLevel(lightingLevel),
                     GetButtonLightingColour(lightingLevel));
}

uchar DataStore::GetNightModeLevel()
{
    DocumentLock lock(this);
    return ConfigHandler::GetNightModeLevel(config);
}

void DataStore::SetNightModeLevel(uchar level)
{
    DocumentLock lock(this);
    ConfigHandler::SetNightModeLevel(config, level);
    SaveConfig();
    SetLightingLevel(lightingLevel, QStringLiteral("Menu"));
}

bool DataStore::IsNightModeActive()
{
    DocumentLock lock(this);
    return nightModeActive;
}

bool DataStore::UseNetworkLighting()
{
    DocumentLock lock(this);
    return ConfigHandler::NetworkLightingEnabled(config);
}

void DataStore::SetNetworkLighting(bool use)
{
    DocumentLock lock(this);
    ConfigHandler::SetNetworkLightingEnabled(config, use);
    SaveConfig();
}

void DataStore::SetLightingOverdrive(bool overdrive)
{
    DocumentLock lock(this);
    setIniValue(Settings::cLightingOverdrive, overdrive);
    if (overdrive)
        SetLightingPercent(0, 105);
    else
        SetLightingPercent(0, std::min(GetLightingPercent(0), 100));
    emitUnlocked(&DataStore::LightingOverdrive, overdrive);
}

bool DataStore::IsLightingOverdrive()
{
    return iniValue(Settings::cLightingOverdrive, false).toBool();
}

// ---- switches, theme, keypad and timer ----

void DataStore::SetShowMOB(bool show)
{
    DocumentLock lock(this);
    ConfigHandler::SetShowMOB(config, show);
    SaveConfig();
    emitUnlocked(&DataStore::MOBPageUpdate, show, GetMOBDefinitions());
}

bool DataStore::GetShowMOB()
{
    DocumentLock lock(this);
    return ConfigHandler::GetShowMOB(config);
}

void DataStore::SetShowAlarm(bool show)
{
    DocumentLock lock(this);
    ConfigHandler::SetShowAlarm(config, show);
    SaveConfig();
    emitUnlocked(&DataStore::AlarmUpdate, show);
}

bool DataStore::GetShowAlarm()
{
    DocumentLock lock(this);
    return ConfigHandler::GetShowAlarm(config);
}

void DataStore::SetSoundAlarm(bool sound)
{
    DocumentLock lock(this);
    ConfigHandler::SetSoundAlarm(config, sound);
    SaveConfig();
}

bool DataStore::GetSoundAlarm()
{
    DocumentLock lock(this);
    return ConfigHandler::GetSoundAlarm(config);
}

void DataStore::SetMenuTheme(bool dark)
{
    setIniValue(Settings::cMenuTheme, dark);
    emitUnlocked(&DataStore::MenuTheme, dark);
}

bool DataStore::IsMenuThemeDark()
{
    return iniValue(Settings::cMenuTheme, true).toBool();
}

void DataStore::SetKeypadLock(bool lock)
{
    setIniValue(Settings::cKeyLock, lock);
}

bool DataStore::IsKeypadLock()
{
    return iniValue(Settings::cKeyLock, false).toBool();
}

void DataStore::SetKeySensitivty(uchar sensitivity)
{
    DocumentLock lock(this);
    ConfigHandler::SetKeypadSensitivity(config, sensitivity);
    emitUnlocked(&DataStore::KeySensitivty, sensitivity);
    SaveConfig();
}

uchar DataStore::GetKeySensitivty()
{
    DocumentLock lock(this);
    return ConfigHandler::GetKeypadSensitivity(config);
}

void DataStore::SetTimerValue(ushort value)
{
    setIniValue(Settings::cTimerValue, uint(value));
}

ushort DataStore::GetTimerValue()
{
    return ushort(iniValue(Settings::cTimerValue, 5).toUInt());
}

void DataStore::SetFastnetOriginMap(const QString &map)
{
    setIniValue(kFastnetNodes, map);
}

QString DataStore::GetFastnetOriginMap()
{
    return iniValue(kFastnetNodes, QString()).toString();
}

// ---- screensaver ----

void DataStore::reloadSplash()
{
    DocumentLock lock(this);
    powerSaveMode = ConfigHandler::GetPowerSaveEnabled(config);
    if (powerSaveMode) {
        emitUnlocked(&DataStore::SplashUpdate, QStringLiteral("#000000"), QString());
        return;
    }
    const QString colour = ConfigHandler::GetSplashBackgroundColour(config, QColor(Qt::black)).name();
    // Only a regular file: the screen's image loader would wait on a FIFO for ever.
    const bool haveImage = QFileInfo(Platform::boardPath(splashBoardPath())).isFile();
    emitUnlocked(&DataStore::SplashUpdate, colour,
                 haveImage ? Platform::boardUrl(DataFiles::cSplash) : DataFiles::cSplashDefault);
}

void DataStore::toggleSplash(bool active)
{
    DocumentLock lock(this);
    if (active == screensaverActive)
        return;
    screensaverActive = active;
    emitUnlocked(&DataStore::splashToggled, active);
    if (!active || powerSaveMode)
        emitUnlocked(&DataStore::powerSaveToggled, active);
}

bool DataStore::IsScreensaverActive()
{
    DocumentLock lock(this);
    return screensaverActive;
}

bool DataStore::IsScreensaverInPowerSaveMode()
{
    DocumentLock lock(this);
    return powerSaveMode;
}

void DataStore::SetScreensaverMode(bool powerSave)
{
    DocumentLock lock(this);
    powerSaveMode = powerSave;
    ConfigHandler::SetPowerSaveEnabled(config, powerSave);
    // Saved like every other edit, so the choice survives a restart.
    SaveConfig();
    reloadSplash();
}

// ---- automatic page switching ----

#define VYR_CONTEXT_GETTER(type, name)                                                                             \
    type DataStore::name() const                                                                                   \
    {                                                                                                              \
        DocumentLock lock(this);                                                                         \
        return ConfigHandler::name(config);                                                                        \
    }
#define VYR_CONTEXT_SETTER(type, name)                                                                             \
    void DataStore::name(type value)                                                                               \
    {                                                                                                              \
        DocumentLock lock(this);                                                                         \
        ConfigHandler::name(config, value);                                                                        \
        noteContextSwitching();                                                                                    \
        SaveConfig();                                                                                              \
    }

void DataStore::noteContextSwitching()
{
    contextSwitchingChannel.store(ConfigHandler::IsContextSwitchingEnabled(config)
                                      ? ConfigHandler::GetSwitchingVariableChannel(config)
                                      : -1,
                                  std::memory_order_relaxed);
}

VYR_CONTEXT_GETTER(bool, IsContextSwitchingEnabled)
VYR_CONTEXT_SETTER(bool, SetContextSwitchingEnabled)
VYR_CONTEXT_GETTER(bool, IsContextSwitchingPreStartEnabled)
VYR_CONTEXT_SETTER(bool, SetContextSwitchingPreStartEnabled)
VYR_CONTEXT_GETTER(int, GetContextSwitchingTimerChannel)
VYR_CONTEXT_GETTER(int, GetContextSwitchingTimeToDisplayTimer)
VYR_CONTEXT_SETTER(int, SetContextSwitchingTimeToDisplayTimer)
VYR_CONTEXT_GETTER(int, GetSwitchingVariableChannel)
VYR_CONTEXT_GETTER(double, GetContextSwitchingMinLimit)
VYR_CONTEXT_SETTER(double, SetContextSwitchingMinLimit)
VYR_CONTEXT_GETTER(double, GetContextSwitchingMaxLimit)
VYR_CONTEXT_SETTER(double, SetContextSwitchingMaxLimit)
VYR_CONTEXT_GETTER(qint64, GetContextSwitchingTransition0To1)
VYR_CONTEXT_SETTER(qint64, SetContextSwitchingTransition0To1)
VYR_CONTEXT_GETTER(qint64, GetContextSwitchingTransition1To0)
VYR_CONTEXT_SETTER(qint64, SetContextSwitchingTransition1To0)
VYR_CONTEXT_GETTER(qint64, GetContextSwitchingTransition1To2)
VYR_CONTEXT_SETTER(qint64, SetContextSwitchingTransition1To2)
VYR_CONTEXT_GETTER(qint64, GetContextSwitchingTransition2To1)
VYR_CONTEXT_SETTER(qint64, SetContextSwitchingTransition2To1)

#undef VYR_CONTEXT_GETTER
#undef VYR_CONTEXT_SETTER

void DataStore::SetSwitchingVariableChannel(int channel)
{
    DocumentLock lock(this);
    ConfigHandler::SetSwitchingVariableChannel(config, channel);
    noteContextSwitching();
    SaveConfig();
}

// ---- identity, versions and times ----

QString DataStore::GetSoftwareVersion()
{
    return QStringLiteral("1.21");
}

void DataStore::SetSerialNumber(QString serial)
{
    if (serial.endsWith(QLatin1Char('\n')))
        serial.chop(1);
    DocumentLock lock(this);
    serialNumber = serial;
}

QString DataStore::GetSerialNumber()
{
    DocumentLock lock(this);
    return serialNumber;
}

QString DataStore::GetSOMVersion()
{
    DocumentLock lock(this);
    return somVersion;
}

void DataStore::SetIPAddress(QString address)
{
    DocumentLock lock(this);
    ipAddress = address;
}

QString DataStore::GetIPAddress()
{
    DocumentLock lock(this);
    return ipAddress;
}

ushort DataStore::GetOSVersion()
{
    DocumentLock lock(this);
    return osVersion;
}

void DataStore::SetInstance(ushort value)
{
    DocumentLock lock(this);
    instance = value;
}

ushort DataStore::GetInstance()
{
    DocumentLock lock(this);
    return instance;
}

void DataStore::setPICBootVersion(QString version)
{
    DocumentLock lock(this);
    picBootVersion = version;
}

void DataStore::setPICMainVersion(QString version)
{
    DocumentLock lock(this);
    picMainVersion = version;
}

QString DataStore::getPICBootVersion()
{
    DocumentLock lock(this);
    return picBootVersion;
}

QString DataStore::getPICMainVersion()
{
    DocumentLock lock(this);
    return picMainVersion;
}

void DataStore::UpdateTimestamp(qint64 time)
{
    {
        DocumentLock lock(this);
        timestamp = time;
    }
    emitUnlocked(&DataStore::TimestampUpdate);
}

void DataStore::UpdateTimestampEpoch(qint64 epoch)
{
    {
        DocumentLock lock(this);
        timestampEpoch = epoch;
    }
    emitUnlocked(&DataStore::TimestampEpochUpdate, epoch);
}

qint64 DataStore::GetTimestampEpoch()
{
    DocumentLock lock(this);
    return timestampEpoch;
}

qint64 DataStore::GetUptime()
{
    // Called often from the CAN thread as the network library's clock: one read, no lock.
    const qint64 start = uptimeStart;
    return start < 0 ? 0 : Clock::monotonicMs() - start;
}
