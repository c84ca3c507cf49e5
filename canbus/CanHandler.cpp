/*
 * Dispatches each received message by PGN to its handler and keeps a record of which devices send
 * what. HandleMsg looks up the sender, runs the handler, then files the sender's NAME under the
 * data types it offers and the PGN under that NAME. New NAMEs start a timer that writes the lists
 * to the database for the source menu. The user's choices come back through LoadRxFilter, and
 * ShouldListenToSource applies them. m_mapsMutex guards the device maps and m_filterMutex the
 * filter and active sources. initTimers has to run on the CAN thread, because UpdateDeviceTypes
 * starts the timer from there.
 */
#include "CanHandler.h"

#include "DataStore.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "N2kDeviceList.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QTimer>

// Names for display only: HandleMsg does not consult this map, so an entry here does not make a
// PGN handled.
const QMap<uint, QString> KnownPGNsMap = {
    {0, QString()},
    {61184, QStringLiteral("Lighting Single Proprietary")},
    {65330, QStringLiteral("Linear Channels")},
    {126208, QStringLiteral("Group Function")},
    {126992, QStringLiteral("System Time")},
    {127233, QStringLiteral("MOB (Man Overboard)")},
    {127245, QStringLiteral("Rudder")},
    {127250, QStringLiteral("Heading")},
    {127257, QStringLiteral("Attitude")},
    {127258, QStringLiteral("Magnetic Variation")},
    {127488, QStringLiteral("Engine Rapid Status")},
    {127489, QStringLiteral("Engine Dynamic Parameters")},
    {127493, QStringLiteral("Transmission Dynamic Parameters")},
    {127508, QStringLiteral("Voltage")},
    {128259, QStringLiteral("Speed Through Water")},
    {128267, QStringLiteral("Depth")},
    {128275, QStringLiteral("Trip Log")},
    {129025, QStringLiteral("Position Update")},
    {129026, QStringLiteral("COG & SOG")},
    {129029, QStringLiteral("GNSS Position Data")},
    {129033, QStringLiteral("Local Time")},
    {129283, QStringLiteral("Cross Track Error")},
    {129284, QStringLiteral("Navigation Data")},
    {129291, QStringLiteral("Tide Data")},
    {130306, QStringLiteral("Wind Data")},
    {130311, QStringLiteral("Environment")},
    {130312, QStringLiteral("Engine Temperature")},
    {130822, QStringLiteral("B&G Command")},
    {130824, QStringLiteral("User Data")},
    {130833, QStringLiteral("User Channel Info")},
    {130845, QStringLiteral("Lighting")},
    {130850, QStringLiteral("B&G Configuration")},
};

// Registers with PGN 0, which in the NMEA2000 library means every PGN. The object has no parent,
// so its creator has to delete it.
CanHandler::CanHandler(tNMEA2000 *node, tN2kDeviceList *list, DataStore *store, Database *database)
    : QObject(nullptr)
    , tNMEA2000::tMsgHandler(0, node)
    , m_node(node)
    , m_dataStore(store)
    , m_database(database)
    , m_deviceList(list)
{
    // One save for all the keys below (start-up is waiting for the first page).
    Database::Batch batch(m_database);
    // These sections describe devices seen on the bus and are filled again as messages arrive. The
    // user's choices, in cCanbusRx, are left alone.
    m_database->DeleteSection(DBSection::cCanbusDevices);
    m_database->DeleteSection(DBSection::cCanbusSources);
    m_database->DeleteSection(DBSection::cDisplays);
    m_database->WriteSectionAndKey(DBSection::cDistribution, DBKey::cCanRxList,
                                   QString::fromLatin1(N2kSources::cCanRxHeadings));

    LoadRxFilter();
    connect(
        m_database, &Database::update, this,
        [this] {
            // The direct connection runs this on whichever thread wrote to the database. A write
            // on the GUI thread therefore has its new filter in force before the write returns.
            if (QThread::currentThread() == thread()) {
                LoadRxFilter();
                return;
            }
            // The CAN thread writes a key or two with nearly every settings message: one reload,
            // made after them, reads them all.
            if (!m_filterReloadPending.exchange(true))
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        // Cleared before the section is read: a write that comes in during the
                        // reload then queues another one. Cleared afterwards, that write could go
                        // unnoticed.
                        m_filterReloadPending = false;
                        LoadRxFilter();
                    },
                    Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    {
        // The inner block releases the mutex before WriteDeviceTypes, which locks it again through
        // DeviceTypes; std::mutex is not recursive, so holding it would deadlock.
        std::lock_guard<std::mutex> lock(m_mapsMutex);
        m_deviceTypes.clear();
        // NAME 0 stands for no chosen device. It gives every type an entry from the start, and
        // pruning in UpdateDeviceTypes never removes it.
        for (int type = eCanType::Wind; type <= eCanType::MOB; ++type)
            m_deviceTypes.insert(eCanType(type), 0);
    }
    WriteDeviceTypes();
}

CanHandler::~CanHandler()
{
    // Made on the CAN thread without a parent (the handler itself lives on the GUI thread).
    delete m_deviceTypesTimer;
}

// The device is null while the sender's address is not in the device list. The message is still
// handled, but the two update methods then record nothing.
void CanHandler::HandleMsg(const tN2kMsg &msg)
{
    const tNMEA2000::tDevice *device =
        m_deviceList ? m_deviceList->LocalFindDeviceBySource(msg.Source) : nullptr;

    bool handled = true;
    switch (msg.PGN) {
    case 61184: HandleLightingSingleProp(msg); break;
    case 65293: HandleDiverseLoadcell(msg); break;
    case 65330: HandleLinearChannels(msg); break;
    case 126208: HandleGroupFunction(msg); break;
    case 126992:
        HandleSystemTime(msg);
        UpdateDeviceTypes(eCanType::Time, device);
        break;
    case 127233: HandleMOB(msg); break;
    case 127245:
        HandleRudder(msg);
        UpdateDeviceTypes(eCanType::Vessel, device);
        break;
    case 127250:
        HandleHeading(msg);
        UpdateDeviceTypes(eCanType::Heading, device);
        // A heading message also carries a variation field, so its sender is offered as a source
        // for both.
        UpdateDeviceTypes(eCanType::Variation, device);
        break;
    case 127257:
        HandleAttitude(msg);
        UpdateDeviceTypes(eCanType::Vessel, device);
        break;
    case 127258:
        HandleMagVar(msg);
        UpdateDeviceTypes(eCanType::Variation, device);
        break;
    case 127488: HandleEngineRapid(msg); break;
    case 127489: HandleEngineDynamic(msg); break;
    case 127493: HandleTransmissionDynamic(msg); break;
    case 127508:
        HandleVoltage(msg);
        UpdateDeviceTypes(eCanType::Vessel, device);
        break;
    case 128259:
        HandleSpeed(msg);
        UpdateDeviceTypes(eCanType::Speed, device);
        break;
    case 128267:
        HandleDepth(msg);
        UpdateDeviceTypes(eCanType::Depth, device);
        // One depth message can serve either depth, so the user may choose a different transducer
        // for each.
        UpdateDeviceTypes(eCanType::AftDepth, device);
        break;
    case 128275:
        HandleTripLog(msg);
        UpdateDeviceTypes(eCanType::TripLogs, device);
        break;
    case 129025:
    case 129029:
        HandlePos(msg);
        UpdateDeviceTypes(eCanType::Position, device);
        break;
    case 129026:
        HandleCogSog(msg);
        UpdateDeviceTypes(eCanType::Position, device);
        break;
    // Accepted without being read; it still counts as handled in the device's PGN list.
    case 129033: break;
    case 129283:
        HandleXTE(msg);
        UpdateDeviceTypes(eCanType::Navigation, device);
        break;
    case 129284:
        HandleNavigation(msg);
        UpdateDeviceTypes(eCanType::Navigation, device);
        break;
    case 129291: HandleTide(msg); break;
    case 130306:
        HandleWind(msg);
        UpdateDeviceTypes(eCanType::Wind, device);
        break;
    case 130311:
        HandleEnvironment(msg);
        UpdateDeviceTypes(eCanType::Barometer, device);
        UpdateDeviceTypes(eCanType::AirTemp, device);
        UpdateDeviceTypes(eCanType::SeaTemp, device);
        break;
    case 130312: HandleEngineTemp(msg); break;
    case 130314:
        HandleBarometer(msg);
        UpdateDeviceTypes(eCanType::Barometer, device);
        break;
    case 130316:
        HandleTemp(msg);
        UpdateDeviceTypes(eCanType::AirTemp, device);
        UpdateDeviceTypes(eCanType::SeaTemp, device);
        break;
    case 130822: HandleBANDGCommand(msg); break;
    case 130824: HandleUserData(msg); break;
    case 130833: HandleUserChannelInfo(msg); break;
    case 130840: HandleSource(msg); break;
    case 130845: HandleLighting(msg); break;
    case 130850: HandleBandGConfig(msg); break;
    default: handled = false; break;
    }

    // Runs for unhandled PGNs too, so the list shows everything a device sends along with whether
    // it is used.
    UpdateDevicePGNList(msg.PGN, handled, device);

    if (m_logging.load(std::memory_order_relaxed))
        AddMessageToLogFile(msg, device);
}

// Looks through addresses 0 to 253; 254 and 255 are the null and broadcast addresses. Without a
// device list the set is empty.
QSet<quint64> CanHandler::namesOnBus() const
{
    QSet<quint64> present;
    for (int source = 0; m_deviceList && source < 254; ++source) {
        if (const tNMEA2000::tDevice *device = m_deviceList->LocalFindDeviceBySource(uchar(source)))
            present.insert(device->GetName());
    }
    return present;
}

void CanHandler::UpdateDevicePGNList(uint pgn, bool handled, const tNMEA2000::tDevice *device)
{
    if (!device || device->GetName() == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mapsMutex);
    const quint64 name = device->GetName();
    // Only a NAME not yet listed can trigger the clean-up. At most 254 devices can have an
    // address, so it always brings the map well below the limit of 512.
    if (!m_devicePGNs.contains(name) && m_devicePGNs.size() >= cMaxDevicePGNLists) {
        // NAMEs come and go without end on a bus gone wrong: keep the devices on the bus now.
        const QSet<quint64> present = namesOnBus();
        for (auto it = m_devicePGNs.begin(); it != m_devicePGNs.end();)
            it = present.contains(it.key()) ? std::next(it) : m_devicePGNs.erase(it);
    }
    // The subscript creates an empty list for a new NAME, so the size test below also works on
    // first sight.
    QMap<uint, bool> &pgns = m_devicePGNs[name];
    // A device sending every PGN there is: the ones we handle are still listed.
    if (pgns.size() >= cMaxPGNsPerDevice && !handled && !pgns.contains(pgn))
        return;
    pgns[pgn] = handled;
}

// Decides whether data of this type from this address should be used. With a device chosen, only
// its NAME passes. Without one the lowest NAME seen wins: if 500 is active and 300 arrives, 300
// passes and becomes active, and 500 is refused from then on.
bool CanHandler::ShouldListenToSource(eCanType type, unsigned char source)
{
    if (source > 253 || !m_deviceList)
        return false;
    const tNMEA2000::tDevice *device = m_deviceList->LocalFindDeviceBySource(source);
    if (!device)
        return false;
    const quint64 name = device->GetName();
    // 0 means no choice in the filter, so a device reporting it could not be told apart from that.
    if (name == 0)
        return false;

    QMutexLocker lock(&m_filterMutex);
    const quint64 chosen = m_rxFilter.value(type, 0);
    if (chosen != 0) {
        if (name != chosen)
            return false;
        m_activeSources[type] = name;
        return true;
    }
    auto active = m_activeSources.constFind(type);
    // An equal NAME passes, so the active device keeps being heard.
    if (active != m_activeSources.constEnd() && name > active.value())
        return false;
    m_activeSources[type] = name;
    return true;
}

// Records that a device offers a type. A pair already known returns early, which keeps steady
// traffic from restarting the timer.
void CanHandler::UpdateDeviceTypes(eCanType type, const tNMEA2000::tDevice *device)
{
    if (!device)
        return;
    const quint64 name = device->GetName();
    {
        std::lock_guard<std::mutex> lock(m_mapsMutex);
        if (m_deviceTypes.contains(type, name))
            return;
        // The limit is soft: NAMEs on the bus and the chosen one are kept even beyond 64, and the
        // new NAME is inserted in any case.
        if (m_deviceTypes.count(type) >= cMaxNamesPerType) {
            QSet<quint64> keep = namesOnBus();
            {
                // A chosen device that lost its address stays on offer: the menu shows the choice in force.
                QMutexLocker filterLock(&m_filterMutex);
                // Taken while m_mapsMutex is held. ShouldListenToSource and LoadRxFilter take the
                // filter mutex alone, so this nesting cannot deadlock with them.
                keep.insert(m_rxFilter.value(type, 0));
            }
            // A multimap keeps the entries of one key together, so the loop ends at the first
            // entry of another type. erase returns the next entry, as the old iterator is no
            // longer valid.
            for (auto it = m_deviceTypes.find(type); it != m_deviceTypes.end() && it.key() == type;)
                it = it.value() == 0 || keep.contains(it.value()) ? std::next(it) : m_deviceTypes.erase(it);
        }
        m_deviceTypes.insert(type, name);
    }
    // Each new pair starts the ten seconds again, so a burst of devices at power-up ends in one
    // write. Before initTimers has run, the pair is recorded without scheduling a write.
    if (m_deviceTypesTimer)
        m_deviceTypesTimer->start();
}

// A QTimer belongs to the thread that creates it and cannot be started from another, so this is
// called on the CAN thread rather than done in the constructor.
void CanHandler::initTimers()
{
    m_deviceTypesTimer = new QTimer();
    m_deviceTypesTimer->setSingleShot(true);
    m_deviceTypesTimer->setInterval(10000);
    m_deviceTypesTimer->setTimerType(Qt::PreciseTimer);
    // The timer fires on the CAN thread while this object lives on the GUI thread, so the default
    // connection queues WriteDeviceTypes to the GUI thread.
    connect(m_deviceTypesTimer, &QTimer::timeout, this, &CanHandler::WriteDeviceTypes);
}

int CanHandler::deviceTypesTimerRemaining() const
{
    return m_deviceTypesTimer && m_deviceTypesTimer->isActive() ? m_deviceTypesTimer->remainingTime() : -1;
}

void CanHandler::WriteDeviceTypes()
{
    // Copy first: every write reloads the filter on this thread, and no lock may be held then.
    const QMultiMap<eCanType, quint64> types = DeviceTypes();
    QList<QPair<QString, QString>> lists;
    for (const eCanType type : types.uniqueKeys()) {
        QStringList names;
        // values gives the newest first: a type holding 0, then 17, then 42 is stored as
        // "42;17;0".
        const QList<quint64> values = types.values(type);
        for (const quint64 name : values)
            names << QString::number(name);
        lists.append({GetSourceString(type), names.join(QLatin1Char(';'))});
    }
    // Groups the writes below into one save.
    Database::Batch batch(m_database);
    for (const auto &entry : lists) {
        if (entry.second.isEmpty())
            m_database->DeleteSectionAndKey(DBSection::cCanbusSources, entry.first);
        else
            m_database->WriteSectionAndKey(DBSection::cCanbusSources, entry.first, entry.second);
    }
    emit RedrawMenu();
}

// The copies share nothing with the live maps: an implicitly shared copy would be detached and
// freed by the CAN thread while the GUI thread still reads it.
QMultiMap<eCanType, quint64> CanHandler::DeviceTypes() const
{
    QMultiMap<eCanType, quint64> copy;
    std::lock_guard<std::mutex> lock(m_mapsMutex);
    // Inserting the oldest first keeps the newest-first order of each type.
    for (auto it = m_deviceTypes.constEnd(); it != m_deviceTypes.constBegin();) {
        // Stepping back comes before reading, since constEnd points past the last entry.
        --it;
        copy.insert(it.key(), it.value());
    }
    return copy;
}

QMap<quint64, QMap<uint, bool>> CanHandler::DevicePGNs() const
{
    QMap<quint64, QMap<uint, bool>> copy;
    std::lock_guard<std::mutex> lock(m_mapsMutex);
    for (auto device = m_devicePGNs.constBegin(); device != m_devicePGNs.constEnd(); ++device) {
        // Filled pair by pair, because assigning the inner map would share its data with the live
        // one.
        QMap<uint, bool> &pgns = copy[device.key()];
        for (auto pgn = device.value().constBegin(); pgn != device.value().constEnd(); ++pgn)
            pgns.insert(pgn.key(), pgn.value());
    }
    return copy;
}

// Builds the new filter from the database without a lock, then swaps it in under m_filterMutex, so
// the CAN thread never waits for the read or sees half a filter.
void CanHandler::LoadRxFilter()
{
    const QMap<QString, QString> section = m_database->ReadSection(DBSection::cCanbusRx);
    QMap<eCanType, quint64> filter;
    for (auto it = section.constBegin(); it != section.constEnd(); ++it) {
        const eCanType type = GetSourceTypeFromString(it.key());
        bool ok = false;
        const quint64 name = it.value().toULongLong(&ok, 10);
        if (ok) {
            filter.insert(type, name);
        } else if (type != eCanType::Unknown) {
            // A value that is not a decimal number leaves the type with no chosen device rather
            // than blocking all its sources. Unreadable values under unknown keys are ignored
            // silently.
            filter.insert(type, 0);
            qWarning() << "Error reading CAN RX Filter (" << it.key() << ") from database!";
        }
    }
    QMutexLocker lock(&m_filterMutex);
    m_rxFilter = filter;
    // Forgets the winners so far, so each type without a choice picks its source anew. This lets a
    // device with a higher NAME take over after a reload.
    m_activeSources.clear();
}

// The result also serves as the database key in WriteDeviceTypes; a type outside the range or
// missing from the table gives "Unknown".
QString CanHandler::GetSourceString(eCanType type) const
{
    if (int(type) > eCanType::MOB || int(type) < 0)
        return QStringLiteral("Unknown");
    for (const auto &pair : N2kSources::SourceTypeStr) {
        if (pair.type == type)
            return QString::fromLatin1(pair.name);
    }
    return QStringLiteral("Unknown");
}

// The reverse of GetSourceString, ignoring case, so keys stored with other capitals still match.
eCanType CanHandler::GetSourceTypeFromString(const QString &name)
{
    const QString lower = name.toLower();
    for (const auto &pair : N2kSources::SourceTypeStr) {
        const QString tableName = QString::fromLatin1(pair.name);
        // An empty name marks the end of the table; entries after it are not searched.
        if (tableName.isEmpty())
            break;
        if (lower == tableName.toLower())
            return pair.type;
    }
    return eCanType::Unknown;
}
