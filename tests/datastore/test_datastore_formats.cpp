// Per-channel user formats and their override file.
#include "DataStoreFixture.h"

#include "DataFiles.h"

// These tests fix how a channel's format and precision are answered: from an override record if
// there is one, else from the user record, else as Number with precision -1. Each test writes its
// JSON files before makeStore(), because the store loads them as it is made, and then asks through
// the getters. Setters change the user table only, and a file holds their changes only after a
// save. A load that fails returns false and keeps the records already in the table.
TEST_F(DataStoreTest, UserFormatsLoadWithTheirDefaults)
{
    writeWorkFile(DataFiles::cUserChannelFormats, R"({
        "16": {"format": 2},
        "17": {},
        "18": {"format": 3, "precision": 1},
        "19": {"precision": 2.5, "format": 1.5},
        "20": 7,
        "x": {"format": 1}
    })");
    // Both files are looked for while the store is made, so the user file has to be in place by
    // now.
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded saved channel formats.")));
    // A missing override file is no news.
    EXPECT_FALSE(log.contains(QStringLiteral("override")));

    struct Case
    {
        int channel;
        UserChannelDataFormat format;
        int precision;
    };
    // Absent and unusable members differ: 17 has no precision and answers -1, while 19 has 2.5,
    // which is no whole number, and answers 0. Its format 1.5 likewise falls to 0, Number. Channel
    // 21 is not in the file and shows the answers without a record.
    const Case cases[] = {
        {16, UserChannelDataFormat::Bearing, -1}, {17, UserChannelDataFormat::Number, -1},
        {18, UserChannelDataFormat::Colon, 1},    {19, UserChannelDataFormat::Number, 0},
        {20, UserChannelDataFormat::Number, -1},  {21, UserChannelDataFormat::Number, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(store->GetUserChannelDataFormat(c.channel), c.format) << c.channel;
        EXPECT_EQ(store->GetUserChannelPrecisionPlaces(c.channel), c.precision) << c.channel;
    }
    // Channels 16 to 20 each make a record, even the empty 17 and the bare number 20; the key "x"
    // is no channel number and makes none.
    EXPECT_EQ(store->userChannelFormats.size(), 5);
}

TEST_F(DataStoreTest, AnOverrideRecordWinsForBothMembers)
{
    writeWorkFile(DataFiles::cUserChannelFormats, R"({"16": {"format": 2, "precision": 3}, "17": {"format": 2}})");
    writeWorkFile(DataFiles::cUserChannelOverrideFormats,
                  R"({"16": {"format": 1}, "17": {}, "18": {"precision": -1}})");
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded override formats.")));

    EXPECT_EQ(store->GetUserChannelDataFormat(16), UserChannelDataFormat::Angle);
    // The user record says 3, but the override answers for both members, and the precision it
    // leaves out reads as 0, not as the user's 3.
    EXPECT_EQ(store->GetUserChannelPrecisionPlaces(16), 0);
    // An entry with neither member makes no record: the user table answers.
    EXPECT_EQ(store->GetUserChannelDataFormat(17), UserChannelDataFormat::Bearing);
    EXPECT_EQ(store->GetUserChannelPrecisionPlaces(17), -1);
    // A precision alone is enough to make an override record; its missing format reads as Number.
    EXPECT_EQ(store->GetUserChannelDataFormat(18), UserChannelDataFormat::Number);
    EXPECT_EQ(store->GetUserChannelPrecisionPlaces(18), -1);
    EXPECT_FALSE(store->userChannelOverrideFormats.contains(17));

    // Setting the user table does not change what the override says.
    store->SetUserChannelPrecisionPlaces(16, 5);
    EXPECT_EQ(store->GetUserChannelPrecisionPlaces(16), 0);
}

TEST_F(DataStoreTest, SettersStartANewRecordAtZeroAndSavingWritesBothMembers)
{
    auto store = makeStore();
    store->SetUserChannelDataFormat(30, UserChannelDataFormat::Colon);
    EXPECT_EQ(store->GetUserChannelDataFormat(30), UserChannelDataFormat::Colon);
    // A record made by a setter starts with precision 0, whereas a channel without a record
    // answers -1.
    EXPECT_EQ(store->GetUserChannelPrecisionPlaces(30), 0);
    store->SetUserChannelPrecisionPlaces(4, -1);
    ASSERT_TRUE(store->SaveUserChannelFormats(DataFiles::cUserChannelFormats));
    ASSERT_TRUE(store->FlushPendingSaves());
    // Keys are sorted as text, so "30" comes before "4". Channel 4 had only its precision set and
    // is written with format 0 as well.
    EXPECT_EQ(readWorkFile(DataFiles::cUserChannelFormats), QByteArray("{\n"
                                                                        "    \"30\": {\n"
                                                                        "        \"format\": 3,\n"
                                                                        "        \"precision\": 0\n"
                                                                        "    },\n"
                                                                        "    \"4\": {\n"
                                                                        "        \"format\": 0,\n"
                                                                        "        \"precision\": -1\n"
                                                                        "    }\n"
                                                                        "}\n"));

    auto next = makeStore();
    EXPECT_EQ(next->GetUserChannelDataFormat(30), UserChannelDataFormat::Colon);
    EXPECT_EQ(next->GetUserChannelPrecisionPlaces(4), -1);

    EXPECT_FALSE(store->SaveUserChannelFormats(QStringLiteral("no/such/folder/formats.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to open channel formats file:")));
}

// The network's title message carries 16-bit channel numbers, but no value ever comes for one from
// 4096 up: titles and formats are kept for the channels below, so a flood of new numbers cannot
// grow the table or either file.
TEST_F(DataStoreTest, TitlesAndFormatsAreKeptOnlyForChannelsTheDisplayHolds)
{
    auto store = makeStore();
    // The values sit on both sides of the limit: cChannelLimit - 1 is the last channel held,
    // cChannelLimit the first refused, and 65535 the largest 16-bit number.
    for (const int channel : {0, 2821, cChannelLimit - 1, cChannelLimit, 40000, 65535}) {
        SCOPED_TRACE(channel);
        const bool held = channel < cChannelLimit;
        store->SetChannelTitle(channel, QStringLiteral("Title"));
        EXPECT_EQ(store->SetUserChannelPrecisionPlaces(channel, 3), held);
        store->SetUserChannelDataFormat(channel, UserChannelDataFormat::Angle);
        EXPECT_EQ(store->hasChannelRecord(channel), held);
        // A channel that is not held still gets an answer, made from its number: 40000 reads as
        // "CH40000".
        EXPECT_EQ(store->GetChannelTitle(channel),
                  held ? QStringLiteral("Title") : QStringLiteral("CH%1").arg(channel));
        EXPECT_EQ(store->GetUserChannelPrecisionPlaces(channel), held ? 3 : -1);
        EXPECT_EQ(store->GetUserChannelDataFormat(channel),
                  held ? UserChannelDataFormat::Angle : UserChannelDataFormat::Number);
    }
}

TEST_F(DataStoreTest, BrokenFormatFilesLeaveTheTablesAsTheyWere)
{
    writeWorkFile(DataFiles::cUserChannelFormats, R"({"16": {"format": 2}})");
    writeWorkFile(DataFiles::cUserChannelOverrideFormats, R"({"17": {"format": 1}})");
    auto store = makeStore();

    log.clear();
    writeWorkFile(DataFiles::cUserChannelFormats, "{ broken");
    EXPECT_FALSE(store->LoadUserChannelFormats(DataFiles::cUserChannelFormats));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse User Formats file: ")));
    // The file is parsed before the table is touched, so the Bearing loaded at the start is still
    // there.
    EXPECT_EQ(store->GetUserChannelDataFormat(16), UserChannelDataFormat::Bearing);

    EXPECT_FALSE(store->LoadUserChannelFormats(QStringLiteral("missing.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open User Formats file: ")));

    writeWorkFile(DataFiles::cUserChannelOverrideFormats, "[ broken");
    EXPECT_FALSE(store->LoadUserChannelOverrideFormats(DataFiles::cUserChannelOverrideFormats));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse User Format override file: ")));
    EXPECT_EQ(store->GetUserChannelDataFormat(17), UserChannelDataFormat::Angle);

    // Emptied so that the check below sees only what this last load logs: a missing override file
    // gives false without a message, unlike a missing user file.
    log.clear();
    EXPECT_FALSE(store->LoadUserChannelOverrideFormats(QStringLiteral("missing.json")));
    EXPECT_TRUE(log.messages().isEmpty());
}
