// Menu rebuild benchmark: a network redraw rebuilds the open page on the GUI thread at any moment.
// Measures the populate and draw of "Data Channel" over the built-in titles (15 groups, two empty,
// "All" with 256 options), the same page in remote display mode (filtered, titles stripped), and
// "CAN Source" with 60 devices spread over its fifteen classes, which a burst of product
// information redraws again and again.
// Aim: under 5 ms per rebuild, a third of a 60 Hz frame.
#include "BenchBoard.h"
#include "Backend.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "MenuActions.h"
#include "MenuHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Result
{
    double median;
    double worst;
};

Result msPerRebuild(MenuHandler &engine, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        engine.redrawNow();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

constexpr int kDevices = 60;

const QString *const kClasses[] = {&DBKey::Depth,     &DBKey::AftDepth,   &DBKey::SeaTemp,  &DBKey::AirTemp,
                                   &DBKey::Barometer, &DBKey::Heading,    &DBKey::Navigation, &DBKey::Position,
                                   &DBKey::Speed,     &DBKey::SystemTime, &DBKey::TripLogs, &DBKey::MOB,
                                   &DBKey::Variation, &DBKey::Vessel,     &DBKey::Wind};

// Each device supplies four classes, as a multi-function sensor would; every class has candidates.
void fillDevices(Database &database)
{
    QMap<QString, QStringList> sources;
    for (int i = 0; i < kDevices; ++i) {
        const QString id = QString::number(0x80000000000000ULL + quint64(i) * 7919);
        const QString section = DBSection::cCanbusDevices + QLatin1Char(':') + id;
        database.WriteSectionAndKey(DBSection::cCanbusDevices, id, id);
        database.WriteSectionAndKey(section, DBKey::cDeviceModel, QStringLiteral("  Sensor  model %1 ").arg(i % 9));
        database.WriteSectionAndKey(section, DBKey::cDeviceSerial, QStringLiteral("SN-%1").arg(10000 + i));
        database.WriteSectionAndKey(section, DBKey::cDeviceInstance, QString::number(i % 4));
        for (int k = 0; k < 4; ++k)
            sources[*kClasses[(i + k * 4) % std::size(kClasses)]] << id;
    }
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        database.WriteSectionAndKey(DBSection::cCanbusSources, it.key(), it.value().join(QLatin1Char(';')));
    database.WriteSectionAndKey(DBSection::cCanbusRx, DBKey::Depth, sources.value(DBKey::Depth).value(2));
}

QSharedPointer<MenuPage> systemPage(const QString &title)
{
    for (const QSharedPointer<MenuItem> &item : MenuInterface::systemMenu->menuItems) {
        // Every entry of the System list but "CAN Devices" is a page.
        if (item->title == title && item->pageType != MenuPageType::Submenu)
            return qSharedPointerCast<MenuPage>(item);
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BenchBoard board;
    DataStore store;
    Backend backend;
    backend.setProperty("MOB", false);
    backend.setProperty("cellIndex", 0);
    MenuHandler engine(&backend, &store);
    constexpr int kRounds = 400;

    // Menu on the selected cell, Menu on "Data Channel".
    engine.enterCellEditMenu();
    engine.enterSubMenu();
    msPerRebuild(engine, 20);
    const Result cell = msPerRebuild(engine, kRounds);
    std::printf("Data Channel rebuild (%lld rows): %.3f ms median, %.3f ms worst of %d\n",
                static_cast<long long>(GroupChannels.size()), cell.median, cell.worst, kRounds);

    // A remote display's channel page: the same rows, filtered and stripped.
    RemoteDisplay = true;
    RemoteDisplayChannel = 77;
    RemoteDisplayAddress = 12;
    auto remote = QSharedPointer<MenuPage>::create();
    remote->title = QStringLiteral("Select Channel");
    remote->pageType = MenuPageType::SubSelect;
    remote->pageItems = &GroupChannels;
    remote->dataItems = &ChannelEntries;
    remote->populate = populatesChannelGroups;
    remote->indexSource = &activeIndex;
    engine.openSubPage(remote, false);
    msPerRebuild(engine, 20);
    const Result filtered = msPerRebuild(engine, kRounds);
    std::printf("Remote display channel rebuild: %.3f ms median, %.3f ms worst of %d\n", filtered.median,
                filtered.worst, kRounds);

    // "CAN Source" open while product information keeps arriving.
    RemoteDisplay = false;
    Database database;
    store.database = &database;
    fillDevices(database);
    const QSharedPointer<MenuPage> sources = systemPage(QStringLiteral("CAN Source"));
    if (!sources) {
        std::fprintf(stderr, "no CAN Source page in the System list\n");
        return 1;
    }
    engine.openSubPage(sources, false);
    msPerRebuild(engine, 20);
    const Result can = msPerRebuild(engine, kRounds);
    qsizetype options = 0;
    for (const QSharedPointer<MenuPageItem> &row : CANChannels)
        options += qSharedPointerCast<MenuPageItemDropdown>(row)->options.size();
    std::printf("CAN Source rebuild (%d devices, %lld options): %.3f ms median, %.3f ms worst of %d\n", kDevices,
                static_cast<long long>(options), can.median, can.worst, kRounds);
    std::printf("target: under 5 ms per rebuild\n");
    // The database goes first.
    store.database = nullptr;
    return 0;
}
