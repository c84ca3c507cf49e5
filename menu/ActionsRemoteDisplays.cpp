// "Remote Displays": the displays on the network whose shown channel this display can set.
#include "MenuActions.h"

#include "ActionRows.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "DeviceRecord.h"
#include "MenuHandler.h"

#include <QThread>
#include <QThreadPool>

MenuPageItems RemoteDisplayEntries;
QSharedPointer<MenuPage> remoteDisplayPage;

namespace {

constexpr int kPolledAddresses = 20;
constexpr int kPollGapMs = 20;

// Asks every display address in turn; runs on the global thread pool, so the populate does not
// wait, and touches nothing but the engine's signal (queued to the CAN thread).
void pollRemoteDisplays(MenuHandler *menu)
{
    QThreadPool::globalInstance()->start([menu] {
        for (int to = 0; to < kPolledAddresses; ++to) {
            emit menu->RemoteDisplayRequest(uchar(to));
            QThread::msleep(kPollGapMs);
        }
    });
}

void endExchange(MenuHandler *menu, int address)
{
    emit menu->RemoteDisplayEnd(uchar(address & 0xFF));
    RemoteDisplay = false;
    RemoteDisplayChannel = 0;
    RemoteDisplayAddress = 0;
}

// A display's "Select Channel" page; it carries that display's channel and address.
QSharedPointer<MenuPage> channelPage(int channel, int address)
{
    auto page = actionPage(QStringLiteral("Select Channel"), MenuPageType::SubSelect, &GroupChannels, &ChannelEntries);
    page->indexSource = &activeIndex;
    page->populate = [channel, address](DataStore *store, MenuHandler *menu, Backend *backend) {
        emit menu->RemoteDisplayStart(uchar(address & 0xFF));
        RemoteDisplay = true;
        RemoteDisplayChannel = channel;
        RemoteDisplayAddress = address;
        populatesChannelGroups(store, menu, backend);
    };
    page->exit = [address](DataStore *, MenuHandler *menu, Backend *) { endExchange(menu, address); };
    return page;
}

} // namespace

void populatesRemoteDisplays(DataStore *store, MenuHandler *menu, Backend *)
{
    if (!menu->isRedraw())
        pollRemoteDisplays(menu);

    Database *database = store ? store->database : nullptr;
    const QString listed =
        database ? database->ReadSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList) : QString();
    RemoteDisplayEntries.clear();
    for (const QString &id : listed.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString section = deviceSection(id);
        const int channel = storedInt(database->ReadSectionAndKey(section, DBKey::cDeviceChannel));
        const int address = storedInt(database->ReadSectionAndKey(section, DBKey::cDeviceSource));
        RemoteDisplayEntries.append(pageRow(deviceTitle(database, id), channelPage(channel, address)));
    }
}
