// Channel groups.
#include "DataStoreFixture.h"

#include "DataFiles.h"

#include <QSignalSpy>

// These tests fix how groups are searched, changed and saved, with group 4095, "All", as the
// special case that some searches pass over. Changes go through the store's methods, which emit
// GroupUpdate only when something really changed. Looking up an unknown group adds a record for
// it, which the next save drops.
TEST_F(DataStoreTest, GroupSearchesSkipOrIncludeAll)
{
    auto store = makeStore();
    // 3 is held by "All" only; 81 by "Wind" (262) and "All".
    EXPECT_FALSE(store->IsChannelInAnyGroup(3));
    // The search for a group falls back to 4095 when no other holds the channel, although
    // IsChannelInAnyGroup does not count it.
    EXPECT_EQ(store->GetGroup(3), 4095);
    EXPECT_TRUE(store->IsChannelInAnyGroup(81));
    // Both 262 and 4095 hold channel 81; the more specific group wins.
    EXPECT_EQ(store->GetGroup(81), 262);
    EXPECT_TRUE(store->IsChannelInGroup(4095, 81));
    EXPECT_FALSE(store->IsChannelInAnyGroup(5000));
    EXPECT_EQ(store->GetGroup(5000), -1);
    EXPECT_EQ(store->GetGroup(-5), -1);
    EXPECT_EQ(store->GetGroupKeys(),
              (QList<int>{258, 259, 260, 261, 262, 263, 264, 266, 267, 268, 269, 274, 275, 2560, 4095}));
    EXPECT_EQ(store->GetGroupTitle(262), QStringLiteral("Wind"));
}

TEST_F(DataStoreTest, AddingAndRemovingChannelsKeepsListsAndAnnouncesChanges)
{
    auto store = makeStore();
    QSignalSpy updates(store.get(), &DataStore::GroupUpdate);

    store->AddChannelToGroup(275, 2900);
    // The second add finds the channel in the list, so neither the list nor the signal count
    // grows.
    store->AddChannelToGroup(275, 2900);
    EXPECT_EQ(store->groupChannels(275), QList<int>{2900});
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(updates.last().at(0).toInt(), 275);

    // A negative channel is refused before the group is looked up, so 777 does not come into
    // being.
    store->AddChannelToGroup(777, -1);
    EXPECT_FALSE(store->hasGroupRecord(777));
    EXPECT_EQ(updates.count(), 1);

    store->RemoveChannelFromGroup(275, 1234);
    EXPECT_EQ(updates.count(), 1);
    store->RemoveChannelFromGroup(275, 2900);
    EXPECT_TRUE(store->groupChannels(275).isEmpty());
    EXPECT_EQ(updates.count(), 2);

    store->SetGroupTitle(275, QStringLiteral("Mine"));
    EXPECT_EQ(store->GetGroupTitle(275), QStringLiteral("Mine"));
    EXPECT_EQ(updates.count(), 3);

    // A list loaded with repeats loses every one.
    writeWorkFile(QStringLiteral("twice.json"),
                  R"({"channels": {}, "groups": {"300": {"name": "Twice", "channels": [9, 8, 9]}}})");
    ASSERT_TRUE(store->LoadChannels(QStringLiteral("twice.json")));
    // Loading keeps the repeats as they are in the file.
    EXPECT_EQ(store->groupChannels(300), (QList<int>{9, 8, 9}));
    store->RemoveChannelFromGroup(300, 9);
    EXPECT_EQ(store->groupChannels(300), QList<int>{8});
}

TEST_F(DataStoreTest, LookingUpAMissingGroupLeavesAPlaceholderUntilTheNextSave)
{
    auto store = makeStore();
    EXPECT_EQ(store->GetGroupTitle(999), QStringLiteral("Unnamed"));
    // The answer is false, yet asking was enough to add 998 to the keys.
    EXPECT_FALSE(store->IsChannelInGroup(998, 1));
    EXPECT_TRUE(store->GetGroupKeys().contains(999));
    EXPECT_TRUE(store->GetGroupKeys().contains(998));

    ASSERT_TRUE(store->SaveChannels(DataFiles::cChannels));
    ASSERT_TRUE(store->FlushPendingSaves());
    // The save drops the placeholder from the table in memory too, not just from the file.
    EXPECT_FALSE(store->GetGroupKeys().contains(999));
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cChannels)).object();
    EXPECT_FALSE(saved.value("groups").toObject().contains("999"));
}
