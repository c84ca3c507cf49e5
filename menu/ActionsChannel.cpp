// The channel selection pages: the cell's "Data Channel", the "Select Channel" page of automatic
// page switching and a remote display's channel page. One dropdown per channel group, one option
// per channel; choosing applies the channel to what the open page stands for and goes back.
#include "MenuActions.h"

#include "ActionRows.h"
#include "DataStore.h"
#include "MenuHandler.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <iterator>

// Offers channels grouped in dropdowns and applies the chosen one to a cell, to automatic page
// switching or to a remote display. populatesChannelGroups decides from the current page which
// target is meant, marks its present channel and builds the rows; setChannelActive repeats that
// decision when an option is chosen. The two chains of tests must stay in step, or the marked
// channel and the changed one would belong to different targets. GroupChannels, activeIndex and
// g_buildGeneration are shared by these steps.
MenuPageItems GroupChannels;
MenuDataItems ChannelEntries;
QSharedPointer<MenuPageItemPage> ContextSwitchingChannel;

namespace {

// Shows the selected cell's channel text; built with the rows but shown by no page.
QSharedPointer<MenuPageDataItem> ChannelData;

// Unit words cut out of titles for a remote display, in this order.
constexpr const char *filteredWords[] = {
    "feet", "ft",  "metres", "meters", "m",   "nm",      "km",    "mi",   "mile", "yd",  "yards",
    "kph",  "kn",  "kt",     "knots",  "mph", "ms",      "m/s",   "fa",   "fathoms", "°C", "°F",
    "°T",   "°M",  "%C",     "%F",     "%T",  "%M",      "°C",    "°F",   "°T",   "°M",  "°",
    "°",    "L",   "litres", "gal",    "gallons", "\"Hg", "bar",  "b",    "PSI",  "kPa", "hPa",
};

// The channels a remote display can be given.
constexpr int remoteDisplayFilter[] = {
    11,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  29,  31,  52,  56,  57,  58,  59,
    60,  65,  68,  73,  77,  81,  85,  89,  100, 103, 104, 105, 109, 117, 127, 129, 131, 132, 135, 150,
    152, 154, 156, 157, 158, 183, 185, 186, 194, 199, 201, 205, 207, 211, 226, 230, 232, 234, 235, 236,
    238, 252, 260, 261, 262, 272, 273, 274, 275, 280, 281, 293, 294, 297, 298, 301, 302, 304, 317, 318,
    319, 320, 321, 322, 323, 324, 325, 326, 327, 328, 329, 330, 331, 332,
};

// Whole unit words: no letter directly before or after. `\b` would not do, as it treats "°" and
// "%" apart from letters.
const QRegularExpression &unitWords()
{
    // Built once, on first use. The words are joined unescaped, so a new word containing a regex
    // character such as "." or "(" would need escaping. In "Aft Depth" the "ft" stays, because a
    // letter stands before it.
    static const QRegularExpression pattern = [] {
        QStringList words;
        for (const char *word : filteredWords)
            words << QString::fromUtf8(word);
        return QRegularExpression(QStringLiteral("(?<![A-Za-z])(") + words.join(QLatin1Char('|')) +
                                      QStringLiteral(")(?![A-Za-z])"),
                                  QRegularExpression::CaseInsensitiveOption);
    }();
    return pattern;
}

const QSet<int> &remoteDisplayChannels()
{
    static const QSet<int> channels(std::begin(remoteDisplayFilter), std::end(remoteDisplayFilter));
    return channels;
}

// Every rebuild of the rows makes the getters of the rows before it answer 0.
int g_buildGeneration;

// Gives null when there is no cell edit list, it is empty, or its first entry is a submenu.
// Callers check the current page for null first, since two null pointers would compare equal.
QSharedPointer<MenuPage> dataChannelPage()
{
    const QSharedPointer<MenuList> &cellEdit = MenuInterface::cellEdit;
    if (!cellEdit || cellEdit->menuItems.isEmpty() || cellEdit->menuItems.first()->pageType == MenuPageType::Submenu)
        return {};
    // This cast makes no runtime check, so the submenu test above has to come first.
    return qSharedPointerCast<MenuPage>(cellEdit->menuItems.first());
}

QSharedPointer<MenuPage> switchingChannelPage()
{
    return ContextSwitchingChannel ? ContextSwitchingChannel->targetPage : QSharedPointer<MenuPage>();
}

int cellChannel(DataStore *store, MenuHandler *menu)
{
    const MenuTarget t = menuTarget(store, menu);
    return store->GetChannel(t.page, t.cell);
}

// The list is copied while the mutex is held, so the caller can filter and sort its own copy
// without the lock.
QList<int> groupChannels(DataStore *store, int group)
{
    QMutexLocker lock(&store->groupMutex);
    return store->GetGroupConfig(group)->channels;
}

QSharedPointer<MenuPageItemDropdown> groupRow(DataStore *store, Backend *backend, int group, const QString &current)
{
    QList<int> channels = groupChannels(store, group);
    if (RemoteDisplay) {
        // The set also drops duplicate channels, but it has no fixed order; the sort below
        // restores one.
        const QSet<int> offered(channels.begin(), channels.end());
        channels.clear();
        for (int channel : offered) {
            if (remoteDisplayChannels().contains(channel))
                channels << channel;
        }
    }
    std::sort(channels.begin(), channels.end());

    QList<MenuPageItemOption> options;
    int shown = 0;
    bool found = false;
    for (int channel : std::as_const(channels)) {
        QString title = store->GetChannelTitle(channel, false);
        if (RemoteDisplay)
            title = stripUnits(title);
        // Compares titles, not channel numbers, and after stripping, because the caller strips the
        // current title in the same way. If several channels share the title, the lowest number is
        // marked; with no match the first option is.
        if (!found && title == current) {
            // The size before the append is the index this option is about to get: 2 for the third
            // one.
            shown = options.size();
            found = true;
        }
        // The backend pointer is kept in the option, so the backend must outlive the rows; store
        // and menu arrive when the option is chosen.
        options.append(MenuPageItemOption(title, [backend, channel](DataStore *s, MenuHandler *menu) {
            setChannelActive(s, menu, backend, channel);
        }));
    }
    // Keeps the dropdown from being empty, so index 0 exists even for a group with nothing to
    // offer.
    if (options.isEmpty()) {
        options.append(MenuPageItemOption(QStringLiteral("NO CHANNELS AVAILABLE"), noAction,
                                          [](DataStore *, Backend *, MenuHandler *menu) {
                                              emit menu->cancelTransition();
                                          }));
    }
    // A copy for the getter to compare with the live counter. A row built at generation 4 with
    // index 7 answers 7 until the counter reaches 5, then 0.
    const int generation = g_buildGeneration;
    return choiceRow(
        store->GetGroupTitle(group),
        [generation, shown](DataStore *, MenuHandler *, Backend *) {
            return generation == g_buildGeneration ? shown : 0;
        },
        std::move(options));
}

} // namespace

QString stripUnits(QString title)
{
    // Removes every match, then the blanks left at the ends: "Depth ft" becomes "Depth".
    return title.remove(unitWords()).trimmed();
}

void buildChannelItems()
{
    ChannelData = QSharedPointer<MenuPageDataItem>::create();
    ChannelData->title = QStringLiteral("Data");
    ChannelData->valueText = [](DataStore *store, MenuHandler *menu, Backend *) {
        return store->GetChannelText(cellChannel(store, menu));
    };

    // The page gets the address of GroupChannels, which is why populatesChannelGroups refills that
    // list in place.
    auto select = actionPage(QStringLiteral("Select Channel"), MenuPageType::SubSelect, &GroupChannels,
                             &ChannelEntries);
    select->populate = populatesChannelGroups;
    select->exit = EmptyFunction;
    // A pointer, not a copy, so the row index set during populating is seen by the page.
    select->indexSource = &activeIndex;
    ContextSwitchingChannel = pageRow(QStringLiteral("Channel"), select);
    ContextSwitchingChannel->Current = [](DataStore *store, Backend *, MenuHandler *) {
        return store->GetChannelTitle(store->GetSwitchingVariableChannel(), false);
    };
}

void populatesChannelGroups(DataStore *store, MenuHandler *menu, Backend *backend)
{
    GroupChannels.clear();
    // Must go up before groupRow runs, as the new rows record this value; raised afterwards, their
    // own getters would answer 0.
    ++g_buildGeneration;
    activeIndex = 0;

    const QSharedPointer<MenuPage> page = menu->getCurrentPage();
    // Stays -1 when no target matches, which leaves the title empty. The page tests come first, so
    // the remote display's channel is used only if neither page is open.
    int current = -1;
    if (page && page == dataChannelPage())
        current = cellChannel(store, menu);
    else if (page && page == switchingChannelPage())
        current = store->GetSwitchingVariableChannel();
    else if (RemoteDisplay)
        current = RemoteDisplayChannel;

    const int currentGroup = store->GetGroup(current);
    // A cell without a channel has no title; asking would add a record for it.
    QString currentTitle = current >= 0 ? store->GetChannelTitle(current, false) : QString();
    if (RemoteDisplay)
        currentTitle = stripUnits(currentTitle);

    const QList<int> groups = store->GetGroupKeys();
    for (int row = 0; row < groups.size(); ++row) {
        // If no group matches, the first row stays active from the reset above.
        if (groups.at(row) == currentGroup)
            activeIndex = row;
        GroupChannels.append(groupRow(store, backend, groups.at(row), currentTitle));
    }
}

void setChannelActive(DataStore *store, MenuHandler *menu, Backend *backend, int channel)
{
    const QSharedPointer<MenuPage> page = menu->getCurrentPage();
    if (page && page == dataChannelPage()) {
        const MenuTarget t = menuTarget(store, menu);
        // Compared before the new channel is stored, as afterwards the two would always be equal.
        // Choosing the channel the cell already has thus keeps its cell type.
        if (channel != store->GetChannel(t.page, t.cell))
            store->SetCellType(t.page, t.cell, Backend::TEXT);
        store->SetChannel(t.page, t.cell, channel);
    } else if (page && page == switchingChannelPage()) {
        store->SetSwitchingVariableChannel(channel);
    } else if (RemoteDisplay) {
        // Only the low byte of the address is sent, so 0x123 would go out as 0x23. The offered
        // channels end at 332 and fit in 16 bits.
        emit menu->RemoteDisplaySet(uchar(RemoteDisplayAddress & 0xFF), ushort(channel));
    }
    // Remembers the open dropdown before leaving the page; a property that is not set reads as 0.
    activeIndex = backend->property("openDropdown").toInt();
    // Sent whichever branch ran, so choosing a channel leaves the page even if no target matched.
    emit menu->backMenuSignal();
}
