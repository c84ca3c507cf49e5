/*
 * Writes what each device on the bus says about itself to the device database, one section per
 * device under its decimal NAME, and keeps the number of those sections bounded. Both message
 * handlers let the base list take the message first, then file from the record it holds. Product
 * information and the address claim can come in either order: a source whose product information
 * has no NAME yet waits in m_awaitingName until a claim completes it. Filing a new section starts
 * the pruning, which uses the filing times in m_lastFiled to pick what goes first.
 */
#include "tN2kDeviceList_MRL.h"

#include "Clock.h"
#include "DatabaseKeys.h"
#include "Database.h"
#include "Utility.h"

#include <algorithm>
#include <limits>
#include <vector>

tN2kDeviceList_MRL::tN2kDeviceList_MRL(tNMEA2000 *node, Database *database)
    : QObject(nullptr), tN2kDeviceList(node), m_database(database)
{
}

tN2kDeviceList_MRL::~tN2kDeviceList_MRL() = default;

void tN2kDeviceList_MRL::HandleMsg(const tN2kMsg &msg)
{
    // Must run first: the filing below reads the NAME from the base list's record, not from the
    // message.
    tN2kDeviceList::HandleMsg(msg);
    // A claim completes a record whose product information is waiting for its NAME.
    if (msg.PGN == 60928 && m_awaitingName.contains(msg.Source) && fileProductInformation(msg.Source))
        m_awaitingName.remove(msg.Source);
}

void tN2kDeviceList_MRL::HandleProductInformation(const tN2kMsg &msg)
{
    tN2kDeviceList::HandleProductInformation(msg);
    if (fileProductInformation(msg.Source))
        m_awaitingName.remove(msg.Source);
    else if (const tInternalDevice *device = LocalFindDeviceBySource(msg.Source);
             device && device->ProductInformationStored() && device->GetName() == 0)
        // NAME 0 would merge unrelated devices into one section and means "no choice" in the
        // source selections: wait for the claim.
        m_awaitingName.insert(msg.Source);
}

// False means nothing was written, so a source already waiting stays in m_awaitingName and is
// tried again at its next claim.
bool tN2kDeviceList_MRL::fileProductInformation(uint8_t source)
{
    const tInternalDevice *device = LocalFindDeviceBySource(source);
    if (!device || !device->ProductInformationStored() || device->GetName() == 0 || !m_database)
        return false;
    const QString name = QString::number(device->GetName());
    const QString section = DBSection::cCanbusDevices + QLatin1Char(':') + name;
    // Asked before the writes below, which fill the section: asked after them, no device would
    // count as new and the pruning would not run.
    const bool newSection = m_database->ReadSection(section).isEmpty();
    {
        Database::Batch batch(m_database);
        // The time alone changes with every message: it goes to storage with the next save.
        m_database->NoteSectionAndKey(DBSection::cCanbusDevices, name,
                                      QString::number(Utility::CurrentTimestampSinceMidnightMillis()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceModel, QString::fromUtf8(device->GetModelID()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceModelCode, QString::fromUtf8(device->GetModelVersion()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceSerial, QString::fromUtf8(device->GetModelSerialCode()));
        // In hexadecimal, unlike the decimal numbers beside it: code 300 is stored as "12c".
        m_database->WriteSectionAndKey(section, DBKey::cDeviceManufacturer,
                                       QString::number(device->GetManufacturerCode(), 16));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceSoftware, QString::fromUtf8(device->GetSwCode()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceSource, QString::number(device->GetSource()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceInstance, QString::number(device->GetDeviceInstance()));
    }
    m_lastFiled.insert(name, Clock::monotonicMs());
    // Rewriting a known device adds no section, so only a new one can push the count past the
    // limit.
    if (newSection)
        keepDeviceSectionsBounded();
    m_redraw.request(this, [this] { emit RedrawMenu(); });
    return true;
}

// The limit is a soft one: chosen and present devices are kept even when they alone exceed it.
void tN2kDeviceList_MRL::keepDeviceSectionsBounded()
{
    const QString prefix = DBSection::cCanbusDevices + QLatin1Char(':');
    QStringList names;
    // The colon in the prefix leaves out the index section, which has the same name without it.
    for (const QString &section : m_database->Sections()) {
        if (section.startsWith(prefix))
            names << section.mid(prefix.size());
    }
    if (names.size() <= cMaxDeviceSections)
        return;

    QSet<QString> named;
    for (const QString &chosen : m_database->ReadSection(DBSection::cCanbusRx))
        named.insert(chosen);
    // Devices on the bus now (remote displays among them) count as seen now; sections from earlier
    // runs as never seen. A display that left goes like any device, or the list of displays, which
    // ever-new NAMEs can grow, would keep every section.
    QSet<QString> present;
    // Addresses 0 to 253 can belong to a device; 254 and 255 are the null and the broadcast
    // address.
    for (int source = 0; source < 254; ++source) {
        if (const tInternalDevice *device = LocalFindDeviceBySource(uint8_t(source)); device && device->GetName() != 0)
            present.insert(QString::number(device->GetName()));
    }
    std::vector<std::pair<qint64, QString>> candidates;
    for (const QString &name : std::as_const(names)) {
        if (named.contains(name) || present.contains(name))
            continue;
        candidates.emplace_back(m_lastFiled.value(name, std::numeric_limits<qint64>::min()), name);
    }
    // Oldest filing first; equal times, as among sections not filed in this run, fall back to the
    // NAME's text order.
    std::sort(candidates.begin(), candidates.end());
    // With three names over the limit and two candidates, both go and one section stays in excess.
    const int excess = int(names.size()) - cMaxDeviceSections;
    QStringList dropped;
    for (int i = 0; i < excess && i < int(candidates.size()); ++i)
        dropped << candidates[size_t(i)].second;
    ForgetDevices(m_database, dropped);
    for (const QString &name : std::as_const(dropped))
        m_lastFiled.remove(name);
    // Sections deleted elsewhere (an instance change) leave their time behind.
    if (m_lastFiled.size() > 2 * cMaxDeviceSections) {
        // `names` still holds the sections just dropped, but their times were removed above.
        const QSet<QString> filed(names.cbegin(), names.cend());
        for (auto it = m_lastFiled.begin(); it != m_lastFiled.end();)
            it = filed.contains(it.key()) ? std::next(it) : m_lastFiled.erase(it);
    }
}

void tN2kDeviceList_MRL::ForgetDevices(Database *database, const QStringList &names)
{
    if (!database || names.isEmpty())
        return;
    // One batch spans the sections, their index entries and the list of displays.
    Database::Batch batch(database);
    for (const QString &name : names) {
        database->DeleteSection(DBSection::cCanbusDevices + QLatin1Char(':') + name);
        database->DeleteSectionAndKey(DBSection::cCanbusDevices, name);
    }
    QStringList displays = database->ReadSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList)
                               .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const qsizetype before = displays.size();
    for (const QString &name : names)
        displays.removeAll(name);
    // Written only if a name was taken out: dropping 5 from "5,7" stores "7", dropping 9 writes
    // nothing.
    if (displays.size() != before)
        database->WriteSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList, displays.join(QLatin1Char(',')));
}
