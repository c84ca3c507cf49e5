// "Statistics" and "About Device" of This Display: the display head's sensors, counters,
// identity and versions; and the Wi-Fi items, which no page shows.
#include "MenuActions.h"

#include "ActionRows.h"
#include "DataStore.h"
#include "BoardFile.h"
#include "Platform.h"
#include "Statistics.h"
#include "TellOnce.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

// Builds read-only lines whose texts are worked out when a line is asked for its value, not when
// it is built. buildDeviceInfoItems fills the lists through infoLine, which wraps a text function
// in the getter a menu line needs. The texts come from the data store, from a short-lived
// Statistics object or from system files read with a size limit. The free functions for up time,
// runtime, OS version and Wi-Fi state do the formatting and hold no state, except that
// accessPointEnabled remembers whether it has already warned.
MenuDataItems StatisticEntries;
MenuDataItems AboutEntries;
MenuDataItems WifiDataEntries;
MenuPageItems WifiEntries;
QSharedPointer<MenuPageDataItem> PMICTemperature;
QSharedPointer<MenuPageDataItem> IPAddress;
QSharedPointer<MenuPageDataItem> SOMVersion;

namespace {

const QString kAccessPointState = QStringLiteral("/sys/class/net/uap0/operstate");
const QString kSupplicantFile = QStringLiteral("/etc/wpa_supplicant/wpa_supplicant-nl80211-wlp1s0.conf");
// An interface state is a word; a supplicant's configuration a few networks. Nothing past these is read.
constexpr qint64 kMaxStateBytes = 64;
constexpr qint64 kMaxSupplicantBytes = 64 * 1024;
const QString kBootScripts = QStringLiteral("/etc/rc3.d");

// Adapts a function of the data store alone to the three-argument getter. The function is moved
// into the line and runs at each request, so the text follows the current value.
QSharedPointer<MenuPageDataItem> infoLine(const QString &title, std::function<QString(DataStore *)> text)
{
    auto line = QSharedPointer<MenuPageDataItem>::create();
    line->title = title;
    line->valueText = [text = std::move(text)](DataStore *store, MenuHandler *, Backend *) { return text(store); };
    return line;
}

// One reading from a sensor object of its own, gone before its poll timer can fire. Its warnings
// are still logged; its signals reach nobody.
template <typename Result>
Result readSensor(Result (Statistics::*getter)())
{
    // Destroyed on return, after the result has been copied out. A getter used here must therefore
    // return a value of its own, not a pointer or reference into the object.
    Statistics sensors;
    return (sensors.*getter)();
}

// No decimals: 41.6 with "%" gives "42%". The unit is read as UTF-8 because the degree sign takes
// two bytes.
QString rounded(double value, const char *unit)
{
    return QString::number(value, 'f', 0) + QString::fromUtf8(unit);
}

// Pads but does not cut: 5 becomes "05", 123 stays "123".
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// Splits the seconds by remainders: 90061000 ms is 90061 s, which gives "1 days 01:01:01".
QString upTimeText(qint64 uptimeMs)
{
    // Divided before it is narrowed: 32 bits hold about 68 years of seconds, but less than 25 days
    // of milliseconds.
    const qint32 s = qint32(uptimeMs / 1000);
    return QStringLiteral("%1 days %2:%3:%4")
        .arg(QString::number(s / 86400), twoDigits(s % 86400 / 3600), twoDigits(s % 3600 / 60), twoDigits(s % 60));
}

// Same scheme from minutes, with 1440 to a day: 1505 gives "1 days 01:05".
QString runtimeText(qint64 minutes)
{
    return QStringLiteral("%1 days %2:%3")
        .arg(QString::number(minutes / 1440), twoDigits(minutes % 1440 / 60), twoDigits(minutes % 60));
}

// The number is read by its hexadecimal digits, with the point after the first: 0x123 gives
// "1.23".
QString osVersionText(ushort version)
{
    return QString::number(version, 16).insert(1, QLatin1Char('.'));
}

// Only a readable state of "down" means Off. With another state, or a file that cannot be read,
// the Wi-Fi status decides between Connected and Active.
QString wifiConnectionText()
{
    QByteArray state;
    // The text is trimmed because a line end after the word would make the comparison fail.
    if (Platform::readFileHead(Platform::boardPath(kAccessPointState), kMaxStateBytes, state)
        && state.trimmed() == "down")
        return QStringLiteral("Off");
    return readSensor(&Statistics::getWifiStatus) ? QStringLiteral("Connected") : QStringLiteral("Active");
}

// Takes the first network name in the supplicant's configuration, even if several networks are
// listed. An unreadable file and one without a name both give "N/A".
QString wifiSSIDText()
{
    QByteArray text;
    if (!Platform::readFileHead(Platform::boardPath(kSupplicantFile), kMaxSupplicantBytes, text))
        return QStringLiteral("N/A");
    for (const QByteArray &bytes : text.split('\n')) {
        // Trimmed first, as entries are usually indented inside a network block. Testing the start
        // of the line keeps "scan_ssid=1" from matching.
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (!line.startsWith(QLatin1String("ssid=")))
            continue;
        QString ssid = line.mid(5);
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one. Without a quoted pair the text is returned as written.
        if (ssid.size() >= 2 && ssid.startsWith(QLatin1Char('"')) && ssid.endsWith(QLatin1Char('"')))
            ssid = ssid.mid(1, ssid.size() - 2);
        return ssid;
    }
    return QStringLiteral("N/A");
}

bool accessPointEnabled()
{
    // Dangling links count: the access point is enabled by its start link, whatever it points to.
    static Platform::TellOnce told;
    // Also the key under which the warning is remembered and forgotten.
    const QString folder = Platform::boardPath(kBootScripts);
    QStringList names;
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    // Names read before a failure are still searched, so a start link among them counts even when
    // the listing is not whole.
    const bool whole = Platform::listFolder(folder, Platform::Entries::All, names, &refusal, &problem);
    // The pattern covers the whole name and ignores case: "S20hostapd" matches, "K20hostapd" does
    // not.
    const QRegularExpression start(QRegularExpression::wildcardToRegularExpression(QStringLiteral("S*hostapd")),
                                   QRegularExpression::CaseInsensitiveOption);
    const bool found = std::any_of(names.cbegin(), names.cend(),
                                   [&start](const QString &name) { return start.match(name).hasMatch(); });
    // A board without the folder has no access point; one listed only in part may have a start
    // link among what was not read, which the menu cannot tell: said once, until it reads whole.
    if (whole || refusal == Platform::Refusal::Missing)
        told.forget(folder);
    else if (!found && told.first(folder))
        qWarning().noquote() << QStringLiteral("Wi-Fi Mode may be wrong: %1 could not be listed (%2)").arg(folder, problem);
    return found;
}

void buildDeviceInfoItems()
{
    // Getter and unit are copied into the line, which outlives this helper. The unit is kept as a
    // bare pointer, so pass a string literal.
    const auto sensorLine = [](const QString &title, double (Statistics::*getter)(), const char *unit) {
        return infoLine(title, [getter, unit](DataStore *) { return rounded(readSensor(getter), unit); });
    };
    // The two blank lines bring the list to eight, the same length as AboutEntries.
    StatisticEntries = {
        infoLine(QStringLiteral("Voltage"),
                 [](DataStore *) {
                     // One decimal here, unlike the sensor lines, which are rounded to whole
                     // numbers.
                     return QString::number(readSensor(&Statistics::getVoltage), 'f', 1) + QLatin1Char('V');
                 }),
        infoLine(QStringLiteral("Up Time"), [](DataStore *store) { return upTimeText(store->GetUptime()); }),
        infoLine(QStringLiteral("Total Runtime"),
                 [](DataStore *) { return runtimeText(readSensor(&Statistics::getRuntime)); }),
        sensorLine(QStringLiteral("Internal Humidity"), &Statistics::getHumidity, "%"),
        sensorLine(QStringLiteral("Internal Temp"), &Statistics::getInternalTemperature, "\u00B0C"),
        sensorLine(QStringLiteral("CPU Temp"), &Statistics::getCPUTemperature, "\u00B0C"),
        EmptyDataItem,
        EmptyDataItem,
    };
    // Kept in a global of its own and not added to a list here, as are SOMVersion and IPAddress
    // below.
    PMICTemperature = sensorLine(QStringLiteral("PMIC Temp"), &Statistics::getPMICTemperature, "\u00B0C");

    // Shared by the URL line of "About Device" and the Device URL line of the Wi-Fi items; the
    // serial number is fetched at each request.
    const auto deviceUrl = [](DataStore *store) { return QStringLiteral("%1.local").arg(store->GetSerialNumber()); };
    AboutEntries = {
        infoLine(QStringLiteral("URL"), deviceUrl),
        infoLine(QStringLiteral("Serial Number"), [](DataStore *store) { return store->GetSerialNumber(); }),
        infoLine(QStringLiteral("Software Version"), [](DataStore *store) { return store->GetSoftwareVersion(); }),
        infoLine(QStringLiteral("OS Version"), [](DataStore *store) { return osVersionText(store->GetOSVersion()); }),
        infoLine(QStringLiteral("Hardware Version"),
                 [](DataStore *) { return readSensor(&Statistics::getHardwareVersion); }),
        infoLine(QStringLiteral("PMCU Main Version"), [](DataStore *store) { return store->getPICMainVersion(); }),
        infoLine(QStringLiteral("PMCU Boot Version"), [](DataStore *store) { return store->getPICBootVersion(); }),
        EmptyDataItem,
    };
    SOMVersion = infoLine(QStringLiteral("SOM Version"), [](DataStore *store) { return store->GetSOMVersion(); });
    IPAddress = infoLine(QStringLiteral("IP Address"), [](DataStore *store) { return store->GetIPAddress(); });

    WifiDataEntries = {
        infoLine(QStringLiteral("Status"), [](DataStore *) { return wifiConnectionText(); }),
        infoLine(QStringLiteral("Vessels Wi-Fi SSID"), [](DataStore *) { return wifiSSIDText(); }),
        infoLine(QStringLiteral("Device URL"), deviceUrl),
        infoLine(QStringLiteral("Device IP"), [](DataStore *store) { return store->GetIPAddress(); }),
    };
    // The getter's 0 and 1 are positions in the option list, so Off has to stay before On.
    WifiEntries = {choiceRow(
        QStringLiteral("Wi-Fi Mode"),
        [](DataStore *, MenuHandler *, Backend *) { return accessPointEnabled() ? 1 : 0; },
        {MenuPageItemOption(QStringLiteral("Off"), [](DataStore *store, MenuHandler *) { store->setWifi(false); }),
         MenuPageItemOption(QStringLiteral("On"), [](DataStore *store, MenuHandler *) { store->setWifi(true); })})};
}
