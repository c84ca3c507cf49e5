// "CAN Source": for each kind of network data, the device that supplies it, or the CAN service's
// own choice ("Default").
#include "MenuActions.h"

#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "DeviceRecord.h"
#include "MenuHandler.h"

#include <QHash>

#include <algorithm>

MenuPageItems CANChannels;

namespace {

struct SourceRow
{
    const char *title;
    const QString *sourceClass;
};

// Page order; titles and class texts differ for some rows.
const SourceRow kSourceRows[] = {
    {"Depth", &DBKey::Depth},
    {"Aft Depth", &DBKey::AftDepth},
    {"Sea Temperature", &DBKey::SeaTemp},
    {"Air Temperature", &DBKey::AirTemp},
    {"Barometer", &DBKey::Barometer},
    {"Heading", &DBKey::Heading},
    {"Navigation", &DBKey::Navigation},
    {"Position", &DBKey::Position},
    {"Speed", &DBKey::Speed},
    {"System Time", &DBKey::SystemTime},
    {"TripLogs", &DBKey::TripLogs},
    {"MOB", &DBKey::MOB},
    {"Variation", &DBKey::Variation},
    {"Vessel", &DBKey::Vessel},
    {"Wind", &DBKey::Wind},
};

// The id behind each option of a source row, in option order ("" for "Default"), so the current
// option is the one whose id equals the stored choice and not one whose label merely contains it.
QHash<const MenuPageItemDropdown *, QStringList> g_optionIds;

Database *databaseOf(DataStore *store)
{
    return store ? store->database : nullptr;
}

void chooseDefault(DataStore *store, const QString &sourceClass)
{
    Database *database = databaseOf(store);
    if (!database)
        return;
    // A deletion signals nothing, and the CAN side reloads its receive filter only on a signal:
    // without this the old device would go on supplying the class while the menu shows "Default".
    // Nothing to delete: the filter already has no choice for the class.
    if (database->DeleteSectionAndKey(DBSection::cCanbusRx, sourceClass))
        emit database->update();
}

void chooseDevice(DataStore *store, MenuHandler *menu, const QString &id, const QString &sourceClass)
{
    if (Database *database = databaseOf(store))
        database->WriteSectionAndKey(DBSection::cCanbusRx, sourceClass, id);
    emit menu->setSource(id.toULongLong(), sourceClass);
}

int currentSource(const MenuPageItemDropdown *row, DataStore *store, const QString &sourceClass)
{
    Database *database = databaseOf(store);
    if (!database)
        return 0;
    const QString chosen = database->ReadSectionAndKey(DBSection::cCanbusRx, sourceClass);
    if (chosen.isEmpty())
        return 0;
    return std::max(0, int(g_optionIds.value(row).indexOf(chosen)));
}

void populateCANGroup(const QSharedPointer<MenuPageItemDropdown> &row, Database *database, const QString &sourceClass)
{
    struct Candidate
    {
        QString label;
        QString id;
    };
    QList<Candidate> candidates;
    const QString listed = database ? database->ReadSectionAndKey(DBSection::cCanbusSources, sourceClass) : QString();
    for (const QString &id : listed.split(QLatin1Char(';'))) {
        if (id.isEmpty() || id == QLatin1String("0"))
            continue;
        candidates.append({deviceTitle(database, id), id});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return QString::compare(a.label, b.label, Qt::CaseInsensitive) < 0;
    });

    QList<MenuPageItemOption> options;
    QStringList ids;
    options.append(MenuPageItemOption(QStringLiteral("Default"), [sourceClass](DataStore *store, MenuHandler *) {
        chooseDefault(store, sourceClass);
    }));
    ids.append(QString());
    for (const Candidate &candidate : candidates) {
        const QString id = candidate.id;
        options.append(MenuPageItemOption(candidate.label, [id, sourceClass](DataStore *store, MenuHandler *menu) {
            chooseDevice(store, menu, id, sourceClass);
        }));
        ids.append(id);
    }
    row->options = options;
    g_optionIds.insert(row.data(), ids);
}

} // namespace

void buildCanSourceItems()
{
    CANChannels.clear();
    for (const SourceRow &source : kSourceRows) {
        auto row = QSharedPointer<MenuPageItemDropdown>::create();
        row->title = QString::fromLatin1(source.title);
        const QString sourceClass = *source.sourceClass;
        const MenuPageItemDropdown *self = row.data();
        row->valueGetter = [self, sourceClass](DataStore *store, MenuHandler *, Backend *) {
            return currentSource(self, store, sourceClass);
        };
        CANChannels.append(row);
    }
}

void populatesCANGroups(DataStore *store, MenuHandler *, Backend *)
{
    // The rows stand in the order of their classes.
    const int count = std::min(int(CANChannels.size()), int(std::size(kSourceRows)));
    for (int i = 0; i < count; ++i)
        populateCANGroup(qSharedPointerCast<MenuPageItemDropdown>(CANChannels.at(i)), databaseOf(store),
                         *kSourceRows[i].sourceClass);
}
