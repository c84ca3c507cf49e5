// "System Time": the network's time of day in UTC and local time, and the local time offset,
// kept in the device database and sent to the network.
#include "MenuActions.h"

#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "MenuHandler.h"

MenuPageItems TimeEntries;
MenuDataItems TimeDataEntries;

namespace {

// Channels the network's system time fills: the local time (moved by the offset) and UTC.
constexpr int kLocalTimeChannel = 220;
constexpr int kUtcChannel = 221;
// Time zones run to 14 hours either side.
constexpr int kMaxOffsetMinutes = 840;

int storedOffset(DataStore *store)
{
    if (!store->database)
        return 0;
    bool ok = false;
    const int minutes = store->database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset).toInt(&ok, 10);
    return ok ? minutes : 0;
}

QSharedPointer<MenuPageDataItem> channelLine(const QString &title, int channel)
{
    auto line = QSharedPointer<MenuPageDataItem>::create();
    line->title = title;
    line->valueText = [channel](DataStore *store, MenuHandler *, Backend *) { return store->GetChannelText(channel); };
    return line;
}

} // namespace

int quarterHourStep(int minutes)
{
    // Truncating remainders: r has the sign of the value.
    switch ((minutes % 60) % 15) {
    case 1:
    case -14:
        return minutes + 14;
    case 5:
    case -10:
        return minutes - 5;
    case 10:
    case -5:
        return minutes + 5;
    case 14:
    case -1:
        return minutes - 14;
    default:
        return minutes;
    }
}

void buildTimeItems()
{
    auto offset = QSharedPointer<MenuPageItemNumeric>::create();
    offset->title = QStringLiteral("Time Offset");
    offset->decimal = 0;
    offset->tens = 4;
    offset->maxValue = kMaxOffsetMinutes;
    offset->unit = QStringLiteral(" (HH:MM)");
    offset->allowNegative = true;
    offset->isTime = true;
    offset->valueGetter = [](DataStore *store, MenuHandler *, Backend *) { return storedOffset(store); };
    offset->valueSetter = [](DataStore *store, MenuHandler *menu, int minutes) {
        if (store->database)
            store->database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset, QString::number(minutes));
        emit menu->setTime(short(minutes));
    };
    // The engine steps minutes by 1 and 10: carried on to the next quarter hour.
    offset->Feedback = [](DataStore *, Backend *, MenuHandler *, int &minutes) { minutes = quarterHourStep(minutes); };
    TimeEntries = {offset};
    TimeDataEntries = {channelLine(QStringLiteral("UTC"), kUtcChannel),
                       channelLine(QStringLiteral("Local"), kLocalTimeChannel)};
}
