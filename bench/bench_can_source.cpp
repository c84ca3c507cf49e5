// "CAN Source" rebuild benchmark: a burst of product information redraws the open page again and
// again on the GUI thread, and every redraw rebuilds all fifteen dropdowns from the device
// database. Measures the populate and draw of the page with 60 devices spread over the classes.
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

constexpr int kDevices = 60;

const QString *const kClasses[] = {&DBKey::Depth,      &DBKey::AftDepth, &DBKey::SeaTemp,  &DBKey::AirTemp,
                                   &DBKey::Barometer,  &DBKey::Heading,  &DBKey::Navigation, &DBKey::Position,
                                   &DBKey::Speed,      &DBKey::SystemTime, &DBKey::TripLogs, &DBKey::MOB,
                                   &DBKey::Variation,  &DBKey::Vessel,   &DBKey::Wind};

// Each device supplies four classes, as a multi-function sensor would; every class has candidates.
void fillDatabase(Database &database)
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
    Database database;
    store.database = &database;
    fillDatabase(database);
    Backend backend;
    backend.setProperty("MOB", false);
    backend.setProperty("cellIndex", 0);
    MenuHandler engine(&backend, &store);

    const QSharedPointer<MenuPage> page = systemPage(QStringLiteral("CAN Source"));
    if (!page) {
        std::fprintf(stderr, "no CAN Source page in the System list\n");
        return 1;
    }
    engine.enterMenu();
    engine.openSubPage(page, false);

    constexpr int kRounds = 400;
    std::vector<double> times;
    for (int i = 0; i < kRounds + 20; ++i) {
        QElapsedTimer t;
        t.start();
        engine.redrawNow();
        if (i >= 20)
            times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    qsizetype options = 0;
    for (const QSharedPointer<MenuPageItem> &row : CANChannels)
        options += qSharedPointerCast<MenuPageItemDropdown>(row)->options.size();
    std::printf("CAN Source rebuild (%d devices, %lld options): %.3f ms median, %.3f ms worst of %d\n", kDevices,
                static_cast<long long>(options), times[times.size() / 2], times.back(), kRounds);
    std::printf("target: under 5 ms per rebuild\n");
    return 0;
}
