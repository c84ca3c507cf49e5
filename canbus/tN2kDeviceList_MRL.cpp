#include "tN2kDeviceList_MRL.h"

#include "DatabaseKeys.h"
#include "Database.h"
#include "Utility.h"

tN2kDeviceList_MRL::tN2kDeviceList_MRL(tNMEA2000 *node, Database *database)
    : QObject(nullptr), tN2kDeviceList(node), m_database(database)
{
}

tN2kDeviceList_MRL::~tN2kDeviceList_MRL() = default;

void tN2kDeviceList_MRL::HandleMsg(const tN2kMsg &msg)
{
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

bool tN2kDeviceList_MRL::fileProductInformation(uint8_t source)
{
    const tInternalDevice *device = LocalFindDeviceBySource(source);
    if (!device || !device->ProductInformationStored() || device->GetName() == 0 || !m_database)
        return false;
    const QString name = QString::number(device->GetName());
    const QString section = DBSection::cCanbusDevices + QLatin1Char(':') + name;
    {
        // The eight keys of one message are saved together: one save and one storage sync.
        Database::Batch batch(m_database);
        m_database->WriteSectionAndKey(DBSection::cCanbusDevices, name,
                                       QString::number(Utility::CurrentTimestampSinceMidnightMillis()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceModel, QString::fromUtf8(device->GetModelID()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceModelCode, QString::fromUtf8(device->GetModelVersion()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceSerial, QString::fromUtf8(device->GetModelSerialCode()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceManufacturer,
                                       QString::number(device->GetManufacturerCode(), 16));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceSoftware, QString::fromUtf8(device->GetSwCode()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceSource, QString::number(device->GetSource()));
        m_database->WriteSectionAndKey(section, DBKey::cDeviceInstance, QString::number(device->GetDeviceInstance()));
    }
    emit RedrawMenu();
    return true;
}
