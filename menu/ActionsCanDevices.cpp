// "CAN Devices": one page per device the CAN side has recorded, with its details, and the offset
// requests to B&G devices.
#include "MenuActions.h"

#include "ActionRows.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "DeviceRecord.h"
#include "MenuHandler.h"

#include <QDebug>

#include <algorithm>

// Shows recorded CAN devices as menu pages and asks the B&G ones for their offsets.
// buildCanDeviceItems fills one shared set of rows, and populatesCANDevices rebuilds the list of
// pages from the database, one per device id. A page's populate callback does no more than put its
// id in DeviceIDConfig; the shared rows read that global whenever their text is asked for. The id
// must therefore be set before the rows are read, or they show the device chosen earlier.
MenuPageItems CANConfig;
MenuDataItems CANConfigData;
QSharedPointer<MenuPageItemPage> CanDeviceConfig;

namespace {

// The NMEA 2000 manufacturer code of B&G, whose devices report MHU and heading offsets.
constexpr int kBandG = 381;

// Rows are matched by code alone, so their order matters only if a code appears twice: the earlier
// row then wins.
struct Manufacturer
{
    // Written in decimal and compared with the number storedInt returns, not with the stored text.
    int code;
    // Decoded as Latin-1 when looked up, so keep to ASCII characters; a UTF-8 accent would show as
    // two wrong ones.
    const char *name;
};

// Some names stand at several codes.
const Manufacturer kManufacturers[] = {
    {69, "ARKS Enterprises"},
    {78, "FW Murphy / Enovation Controls"},
    {80, "Twin Disc"},
    {85, "Kohler Power Systems"},
    {88, "Hemisphere GPS"},
    {116, "BEP Marine"},
    {135, "Airmar"},
    {137, "Maretron"},
    {140, "Lowrance"},
    {144, "Mercury Marine"},
    {147, "Nautibus Electronic GmbH"},
    {148, "Blue Water Data"},
    {154, "Westerbeke"},
    {157, "ISSPRO Inc."},
    {161, "Offshore Systems (UK)"},
    {163, "Evinrude / BRP"},
    {165, "CPAC Systems AB"},
    {168, "Xantrex Technology Inc."},
    {169, "Marlin Technologies"},
    {172, "Yanmar Marine"},
    {174, "Volvo Penta"},
    {175, "Honda Marine"},
    {176, "Carling Technologies"},
    {185, "Beede Instruments"},
    {192, "Floscan Instrument"},
    {193, "Nobeltec"},
    {198, "Mystic Valley Communications"},
    {199, "Actia"},
    {200, "Honda Marine"},
    {201, "Disenos Y Technologia"},
    {211, "Digital Switching Systems"},
    {215, "Xintex / Atena"},
    {224, "EMMI NETWORK S.L."},
    {225, "Honda Marine"},
    {228, "ZF"},
    {229, "Garmin"},
    {233, "Yacht Monitoring Solutions"},
    {235, "Sailormade Marine Telemetry"},
    {243, "Eride"},
    {250, "Honda Marine"},
    {257, "Honda Motor Company"},
    {272, "Groco"},
    {273, "Actisense"},
    {274, "Amphenol LTW Technology"},
    {275, "Navico"},
    {283, "Hamilton Jet"},
    {285, "Sea Recovery"},
    {286, "Coelmo SRL Italy"},
    {295, "BEP Marine"},
    {304, "Empir Bus"},
    {305, "NovAtel"},
    {306, "Sleipner Motor AS"},
    {307, "MBW Technologies"},
    {311, "Fischer Panda"},
    {315, "ICOM"},
    {341, "Boening Automation"},
    {351, "Thrane and Thrane"},
    {355, "Mastervolt"},
    {356, "Fischer Panda Generators"},
    {358, "Victron Energy"},
    {370, "Rolls Royce Marine"},
    {381, "B&G"},
    {384, "Rose Point Navigation Systems"},
    {385, "Johnson Outdoors Marine Electronics Inc"},
    {394, "Capi 2"},
    {396, "Beyond Measure"},
    {400, "Livorsi Marine"},
    {404, "ComNav"},
    {409, "Chetco"},
    {419, "Fusion Electronics"},
    {421, "Standard Horizon"},
    {422, "True Heading AB"},
    {426, "Egersund Marine Electronics AS"},
    {427, "em-trak Marine Electronics"},
    {431, "Tohatsu Co JP"},
    {437, "Digital Yacht"},
    {438, "Comar Systems Limited"},
    {440, "Cummins"},
    {443, "VDO (Continental)"},
    {451, "Parker Hannifin / Village Marine Tech"},
    {459, "Alltek Marine Electronics Corp"},
    {460, "SAN GIORGIO S.E.I.N"},
    {466, "Veethree Electronics & Marine"},
    {467, "Humminbird Marine Electronics"},
    {470, "SI-TEX Marine Electronics"},
    {471, "Sea Cross Marine AB"},
    {475, "GME / Standard Communications"},
    {476, "Humminbird Marine Electronics"},
    {478, "Ocean Sat BV"},
    {481, "Chetco Digital Instruments"},
    {493, "Watcheye"},
    {499, "Lcj Capteurs"},
    {502, "Attwood Marine"},
    {503, "Naviop S.R.L."},
    {504, "Vesper Marine Ltd"},
    {510, "Marinesoft Co. LTD"},
    {513, "Simarine"},
    {517, "NoLand Engineering"},
    {518, "Transas USA"},
    {529, "National Instruments Korea"},
    {530, "National Marine Electronics Association"},
    {532, "Onwa Marine"},
    {540, "Webasto"},
    {571, "Marinecraft (South Korea)"},
    {573, "McMurdo Group / Orolia"},
    {578, "Advansea"},
    {579, "KVH"},
    {580, "San Jose Technology"},
    {583, "Yacht Control"},
    {586, "Suzuki Motor Corporation"},
    {591, "US Coast Guard"},
    {595, "Ship Module / Customware"},
    {600, "Aquatic AV"},
    {605, "Aventics GmbH"},
    {606, "Intellian"},
    {612, "SamwonIT"},
    {614, "Arlt Technologies"},
    {637, "Bavaria Yachts"},
    {641, "Diverse Yacht Services"},
    {644, "Wema USA / KUS"},
    {645, "Garmin"},
    {658, "Shenzhen Jiuzhou Himunication"},
    {688, "Rockford Corp"},
    {699, "Harman International"},
    {704, "JL Audio"},
    {708, "Lars Thrane"},
    {715, "Autonnic"},
    {717, "Yacht Devices"},
    {734, "REAP Systems"},
    {735, "Au Electronics Group"},
    {739, "LxNav"},
    {741, "Littelfuse / Carling Technologies"},
    {1850, "Teleflex Marine (SeaStar Solutions)"},
    {1851, "Raymarine"},
    {1852, "Navionics"},
    {1853, "Japan Radio Co"},
    {1854, "Northstar Technologies"},
    {1855, "Furuno"},
    {1856, "Trimble"},
    {1857, "Simrad"},
    {1858, "Litton"},
    {1859, "Kvasar AB"},
    {1860, "MMP"},
    {1861, "Vector Cantech"},
    {1862, "Yamaha Marine"},
    {1863, "Faria Instruments"},
};
// Adding or dropping a row stops the build until this number is changed too. It checks the count
// only, not that the codes are unique.
static_assert(std::size(kManufacturers) == 146, "one row per listed code");

// DeviceIDConfig is read at call time, so the same row yields another device's text once the
// global changes.
QString storedText(DataStore *store, const QString &key)
{
    // A null store or a store without a database gives an empty string, so rows can be drawn
    // before the database is there.
    return store && store->database ? store->database->ReadSectionAndKey(deviceSection(DeviceIDConfig), key)
                                    : QString();
}

// Adapts a function that needs only the store to the three-argument callback a row expects. The
// text is worked out on each call, not when the row is built.
QSharedPointer<MenuPageDataItem> detailLine(const QString &title, std::function<QString(DataStore *)> text)
{
    auto line = QSharedPointer<MenuPageDataItem>::create();
    line->title = title;
    // The row's callback takes ownership of the function, so the temporary lambda passed in may go
    // away after the build.
    line->valueText = [text = std::move(text)](DataStore *store, MenuHandler *, Backend *) { return text(store); };
    return line;
}

QSharedPointer<MenuPageDataItem> keyLine(const QString &title, const QString &key)
{
    // The key is captured by value, which keeps the row independent of the caller's string.
    return detailLine(title, [key](DataStore *store) { return storedText(store, key); });
}

// Device pages differ only in title and captured id; they are all given the addresses of the same
// two containers, so a change to CANConfigData affects each of them.
QSharedPointer<MenuPage> devicePage(const QString &id, const QString &title)
{
    auto page = actionPage(title, MenuPageType::Edit, &CANConfig, &CANConfigData);
    page->populate = [id](DataStore *, MenuHandler *, Backend *) { DeviceIDConfig = id; };
    return page;
}

} // namespace

// Searches the table from the top. A parsed code of 381 gives "B&G", while 100 has no row and
// gives "UNKNOWN".
QString manufacturerName(const QString &storedCode)
{
    // Uses the same second argument as the B&G test in populatesCANDevices; change both together,
    // or a device could be named B&G and yet get no offset request.
    const int code = storedInt(storedCode, 16);
    const auto row = std::find_if(std::begin(kManufacturers), std::end(kManufacturers),
                                  [code](const Manufacturer &m) { return m.code == code; });
    // The end check must come before the row is read, since end points past the table.
    return row != std::end(kManufacturers) ? QString::fromLatin1(row->name) : QStringLiteral("UNKNOWN");
}

// The table is private to this source file, so other code can learn its size only through this
// call.
int manufacturerCount()
{
    return int(std::size(kManufacturers));
}

void buildCanDeviceItems()
{
    // Must be created before the next line copies the pointer into CANConfig, or the list would
    // hold the old or a null row.
    CanDeviceConfig = pageRow(QStringLiteral("Configure"), canConfigPage);
    CANConfig = {CanDeviceConfig};
    // Assigned as a whole, so building again replaces the rows instead of doubling them.
    CANConfigData = {
        detailLine(QStringLiteral("Manufacturer"),
                   [](DataStore *store) { return manufacturerName(storedText(store, DBKey::cDeviceManufacturer)); }),
        keyLine(QStringLiteral("Software Ver"), DBKey::cDeviceSoftware),
        keyLine(QStringLiteral("Model"), DBKey::cDeviceModelCode),
        keyLine(QStringLiteral("Address"), DBKey::cDeviceSource),
        keyLine(QStringLiteral("Serial No."), DBKey::cDeviceSerial),
        keyLine(QStringLiteral("Instance"), DBKey::cDeviceInstance),
    };
}

void populatesCANDevices(DataStore *store, MenuHandler *menu, Backend *)
{
    // A reference to the menu's own list: the edits below act on it directly, and canDevices must
    // already exist.
    QList<QSharedPointer<MenuItem>> &pages = MenuInterface::canDevices->menuItems;
    // Cleared before the database check, so a lost database leaves an empty list, not stale
    // devices.
    pages.clear();
    Database *database = store ? store->database : nullptr;
    if (!database)
        return;

    // A map: the ids come in ascending text order, and so do the offset requests.
    const QMap<QString, QString> devices = database->ReadSection(DBSection::cCanbusDevices);
    // Addresses are only collected in the loop; sending waits until the pages are complete and the
    // redraw check has passed.
    QList<uchar> offsetRequests;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const QString &id = it.key();
        const QString section = deviceSection(id);
        // Added before the manufacturer test, so devices of other makers get a page too.
        pages.append(devicePage(id, deviceTitle(database, id)));
        if (storedInt(database->ReadSectionAndKey(section, DBKey::cDeviceManufacturer), 16) != kBandG)
            continue;
        // This tests whether an address exists, not its value, so address 0 is still requested.
        if (const std::optional<quint8> address = deviceAddress(database, id))
            offsetRequests.append(*address);
        else
            qWarning() << "CAN device" << id << "has no address: its offsets are not requested";
    }
    // Stable, so titles that are equal apart from case keep the id order of the map. With two
    // devices titled "GPS", id "10" stays ahead of id "9", because ids sort as text.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const QSharedPointer<MenuItem> &a, const QSharedPointer<MenuItem> &b) {
                         return QString::compare(a->title, b->title, Qt::CaseInsensitive) < 0;
                     });

    // A redraw for the network must not ask the network again.
    if (menu->isRedraw())
        return;
    for (const uchar address : offsetRequests)
        emit menu->RequestBANDGOffset(address);
}
