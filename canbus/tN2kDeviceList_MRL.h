#pragma once

// The stack's device list, copying each device's product information into the device database
// for the menus.

#include <QHash>
#include <QObject>
#include <QSet>

#include "N2kDeviceList.h"
#include "RedrawRequest.h"

class Database;

class tN2kDeviceList_MRL : public QObject, public tN2kDeviceList
{
    Q_OBJECT

public:
    // Device sections the database keeps at most: a network where NAMEs keep changing (a claim
    // storm, devices re-instanced again and again) must not grow the file without end.
    static constexpr int cMaxDeviceSections = 256;

    tN2kDeviceList_MRL(tNMEA2000 *node, Database *database);
    ~tN2kDeviceList_MRL() override;

    void HandleMsg(const tN2kMsg &msg) override;

    // Deletes the devices' sections and times and takes them off the list of remote displays.
    static void ForgetDevices(Database *database, const QStringList &names);

signals:
    void RedrawMenu();

protected:
    void HandleProductInformation(const tN2kMsg &msg) override;

private:
    // Files the record's product information under its NAME; false while the NAME is unknown.
    bool fileProductInformation(uint8_t source);
    // Over the bound, deletes the sections of the devices longest unseen, never one on the bus or
    // one that a source selection names.
    void keepDeviceSectionsBounded();

    Database *m_database;
    // Senders whose product information came before their address claim (CAN thread only).
    QSet<uint8_t> m_awaitingName;
    // When each NAME last had its product information filed in this run (CAN thread only).
    QHash<QString, qint64> m_lastFiled;
    RedrawRequest m_redraw;
};
