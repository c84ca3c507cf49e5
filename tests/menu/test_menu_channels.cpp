// The channel selection pages driven by keys, on the built-in channel titles and groups: the
// cell's "Data Channel" and a remote display's list with its filter and unit stripping.
#include "ActionFixture.h"

#include <QMutexLocker>

namespace {

// Rows of the built-in groups in ascending number.
const QStringList kGroups {"Speed", "Log",  "Depth", "Navigate",  "Wind", "Perform", "Waypoint", "Temperature",
                           "Time",  "Misc", "MOB",   "Parameter", "User", "Engine",  "All"};
// These numbers index kGroups: 0 is "Speed", 2 "Depth", 4 "Wind", 11 "Parameter". The tests also
// use them as positions in GroupChannels and as expected values of activeIndex and the cursor, so
// they must change together with the list.
constexpr int kSpeedRow = 0;
constexpr int kDepthRow = 2;
constexpr int kWindRow = 4;
constexpr int kParameterRow = 11;

class ChannelPages : public ActionTest
{
protected:
    static constexpr int kPage = 0;
    static constexpr int kCell = 0; // channel 65, "Boat Speed kt"

    // The options of a group row of the last drawn selection page.
    QStringList options(const QString &group) const
    {
        QStringList labels;
        for (const QVariant &v : row(group).value("options").toList())
            labels << v.toString();
        return labels;
    }
};

TEST_F(ChannelPages, OpensOnTheGroupOfTheCellsChannel)
{
    open({"Data Channel"}, kCell);
    EXPECT_EQ(backend.state, Backend::MENU_SUBSELECT);
    EXPECT_EQ(rowTitles(), kGroups);
    EXPECT_EQ(activeIndex, kSpeedRow);
    EXPECT_EQ(menuIndex(), kSpeedRow);
    EXPECT_EQ(options("Speed"),
              (QStringList {"Boat Speed kt", store->GetChannelTitle(100), store->GetChannelTitle(127)}));
    EXPECT_EQ(shownOption("Speed"), "Boat Speed kt");
    // The same title is highlighted in every group that lists it.
    EXPECT_EQ(shownOption("All"), "Boat Speed kt");
    // A group without channels still has one option, the placeholder text, so its row has
    // something to show.
    EXPECT_EQ(options("Parameter"), QStringList{"NO CHANNELS AVAILABLE"});
    EXPECT_TRUE(dataLines().isEmpty());
}

TEST_F(ChannelPages, AnotherChannelMakesTheCellTextTheSameKeepsItsType)
{
    // The cell starts as a graph so that the check for text below can tell a real change of type
    // from a type left alone.
    store->SetCellType(kPage, kCell, Backend::GRAPH);
    open({"Data Channel", "Depth"}, kCell);
    EXPECT_TRUE(dropdownOpen());
    // The spy is made after the page is open, so what it records comes from the choice.
    QSignalSpy updates(store.get(), &DataStore::ConfigUpdate);
    choose("Depth Metres");
    // Back in the cell list at once, the cell shows the new channel.
    EXPECT_TRUE(atList());
    EXPECT_EQ(listTitle(), "Edit Cell");
    EXPECT_EQ(store->GetChannel(kPage, kCell), 193);
    EXPECT_EQ(store->GetCellType(kPage, kCell), Backend::TEXT);
    EXPECT_EQ(savedCell(kPage, kCell).value("type").toString(), "text");
    // The assertion guards last(), which must not be called on an empty spy.
    ASSERT_GE(updates.size(), 1);
    EXPECT_EQ(updates.last().at(0).value<QList<Backend::Cell>>().value(kCell).heading, "Depth Metres");
    EXPECT_EQ(activeIndex, kDepthRow);

    // Reopened on the depth group; choosing the same channel keeps the type.
    store->SetCellType(kPage, kCell, Backend::BAR);
    // The first Menu reopens the page, the second opens the options of the group under the cursor,
    // the third takes the option under the cursor. That is the present channel, 193, so nothing
    // changes and the cell stays a bar.
    press("M");
    EXPECT_EQ(menuIndex(), kDepthRow);
    press("M");
    EXPECT_EQ(menuIndex(), 2); // "Depth Metres", third in channel order
    press("M");
    EXPECT_EQ(store->GetChannel(kPage, kCell), 193);
    EXPECT_EQ(store->GetCellType(kPage, kCell), Backend::BAR);
}

TEST_F(ChannelPages, NoChannelsAvailableClosesAtOnce)
{
    // The placeholder is the single option here. The page stays in view with no dropdown to leave,
    // and the cell keeps channel 65.
    open({"Data Channel", "Parameter"}, kCell);
    EXPECT_TRUE(atPage());
    EXPECT_EQ(pageTitle(), "Data Channel");
    EXPECT_EQ(store->GetChannel(kPage, kCell), 65);
}

TEST_F(ChannelPages, AChannelInNoGroupOpensOnTheFirstRow)
{
    // With no group to match, the page falls back to row 0, and the rows themselves to option 0
    // rather than -1.
    store->SetChannel(kPage, kCell, 3000);
    open({"Data Channel"}, kCell);
    EXPECT_EQ(activeIndex, 0);
    EXPECT_EQ(menuIndex(), 0);
    for (const QVariantMap &r : {row("Speed"), row("All")})
        EXPECT_EQ(r.value("active").toInt(), 0);
}

TEST_F(ChannelPages, ACellOfTheMobPageIsSetThere)
{
    // The MOB page has to be showing before the menu opens, because the cell index alone does not
    // say which page is meant. The store knows that page as number -1.
    showMobPage();
    QSignalSpy mobUpdates(store.get(), &DataStore::MOBPageUpdate);
    open({"Data Channel"}, 1); // channel 185, group "MOB"
    // "MOB" is at index 10 of kGroups, the group of the cell's channel 185.
    EXPECT_EQ(activeIndex, 10);
    open({"Speed"});
    choose("Boat Speed kt");
    EXPECT_EQ(store->GetChannel(-1, 1), 65);
    EXPECT_EQ(store->GetChannel(kPage, 0), 65);
    EXPECT_GE(mobUpdates.size(), 1);
}

TEST_F(ChannelPages, RowsOfAnEarlierBuildReadZero)
{
    open({"Data Channel"}, kCell);
    // The shared pointers keep these row objects alive when GroupChannels is built anew. Channel
    // 65 comes first in "Speed" but later in "All", so the row that can show a fall back to 0 is
    // "All".
    const QSharedPointer<MenuPageItem> old = GroupChannels.at(kSpeedRow);
    EXPECT_EQ(old->valueGetter(store.get(), engine.get(), &backend), 0);
    const QSharedPointer<MenuPageItem> all = GroupChannels.last();
    EXPECT_GT(all->valueGetter(store.get(), engine.get(), &backend), 0);
    populatesChannelGroups(store.get(), engine.get(), &backend);
    EXPECT_EQ(all->valueGetter(store.get(), engine.get(), &backend), 0);
}

class RemoteDisplayChannels : public ChannelPages
{
protected:
    void SetUp() override
    {
        // The base class sets up first; the remote values are then put on top. GroupChannels
        // follows them from the next call of populatesChannelGroups.
        ChannelPages::SetUp();
        RemoteDisplay = true;
        RemoteDisplayChannel = 77;
        RemoteDisplayAddress = 0x123;
    }
    // Unlike options(), this reads the row objects in GroupChannels, so it works without a page
    // being opened or drawn.
    QStringList offered(int row) const
    {
        QStringList labels;
        // qSharedPointerCast is a static cast without a check: the row must really be a dropdown.
        for (const MenuPageItemOption &o : qSharedPointerCast<MenuPageItemDropdown>(GroupChannels.at(row))->options)
            labels << o.label.toString();
        return labels;
    }
};

TEST_F(RemoteDisplayChannels, FilteredAndStrippedTitles)
{
    populatesChannelGroups(store.get(), engine.get(), &backend);
    // The group is found from RemoteDisplayChannel, 77, and not from the cell's channel 65, which
    // would give "Speed".
    EXPECT_EQ(activeIndex, kWindRow);
    // Wind lists 81, 77, 79, 85, 86, 89, 109; 79 and 86 are not for a remote display.
    EXPECT_EQ(offered(kWindRow).size(), 5);
    // Options go by ascending channel number, so 77 comes before 81 and is option 0. Its unit has
    // been taken off the title.
    EXPECT_EQ(offered(kWindRow).value(0), "App Wind Speed");
    EXPECT_EQ(GroupChannels.at(kWindRow)->valueGetter(store.get(), engine.get(), &backend), 0);
    EXPECT_TRUE(offered(3).contains("Heading")); // channel 73, "Heading %M"
    for (const QString &title : offered(kGroups.size() - 1))
        EXPECT_FALSE(title.contains("kt")) << title.toStdString();
    // "Log" lists 205 and 207, both offered; "Temperature" only 29 and 31.
    EXPECT_EQ(offered(7).size(), 2);
}

TEST_F(RemoteDisplayChannels, ExactlyTheFilteredChannelsEachOnce)
{
    // Group 274 is the "Parameter" row, empty at the start, so its contents are exactly what is
    // added here.
    for (int channel = 1; channel <= 400; ++channel)
        store->AddChannelToGroup(274, channel);
    {
        // The list is changed directly through the pointer, so the mutex is held by hand, and the
        // block releases it before the groups are built.
        QMutexLocker lock(&store->groupMutex);
        store->GetGroupConfig(274)->channels.append(65); // listed twice
    }
    populatesChannelGroups(store.get(), engine.get(), &backend);
    // Of the numbers 1 to 400, 94 pass the filter; the second 65 adds no further option.
    EXPECT_EQ(offered(kParameterRow).size(), 94);

    // The flag takes effect when the groups are built, so they are built again. Without the filter
    // the double entry stays: 400 + 1 = 401.
    RemoteDisplay = false;
    populatesChannelGroups(store.get(), engine.get(), &backend);
    EXPECT_EQ(offered(kParameterRow).size(), 401);
}

TEST_F(RemoteDisplayChannels, ChoosingSendsTheChannelToTheDisplay)
{
    populatesChannelGroups(store.get(), engine.get(), &backend);
    QSignalSpy sets(engine.get(), &MenuHandler::RemoteDisplaySet);
    QSignalSpy backs(engine.get(), &MenuHandler::backMenuSignal);
    // The action is called directly instead of through keys, so the open row is set by hand.
    backend.setProperty("openDropdown", kWindRow);
    const auto wind = qSharedPointerCast<MenuPageItemDropdown>(GroupChannels.at(kWindRow));
    wind->options.at(0).action(store.get(), engine.get());
    ASSERT_EQ(sets.size(), 1);
    // The address is sent as one byte: 0x123 keeps its low byte, 0x23. The channel goes out as a
    // 16-bit number.
    EXPECT_EQ(sets.at(0).at(0).value<uchar>(), 0x23);
    EXPECT_EQ(sets.at(0).at(1).value<ushort>(), 77);
    EXPECT_EQ(backs.size(), 1);
    EXPECT_EQ(activeIndex, kWindRow);
    // The choice is for the remote display; the local cell keeps its channel.
    EXPECT_EQ(store->GetChannel(kPage, kCell), 65);
}

TEST(StripUnits, WholeUnitWordsOnly)
{
    // Case does not matter, but the unit must be a whole word: "KT" goes, "Kts" stays. Spaces at
    // the end go with the unit, those inside stay: two before and two after "ft" leave four.
    const std::pair<const char *, const char *> cases[] = {
        {"App Wind Speed kt", "App Wind Speed"}, {"Heading °M", "Heading"},   {"BOAT SPEED KT", "BOAT SPEED"},
        {"Speed Kts", "Speed Kts"},              {"Air Temp °C", "Air Temp"}, {"Depth Metres", "Depth"},
        {"Depth  ft  below", "Depth    below"},  {"kt", ""},                  {"Baro \"Hg", "Baro"},
        {"Market", "Market"},                    {"Fuel L", "Fuel"},          {"Boom", "Boom"},
    };
    // The literals hold the degree sign, so both sides are decoded as UTF-8 before they are
    // compared.
    for (const auto &c : cases)
        EXPECT_EQ(stripUnits(QString::fromUtf8(c.first)), QString::fromUtf8(c.second)) << c.first;
}

} // namespace
