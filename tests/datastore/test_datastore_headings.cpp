// The headings file: built-in vocabulary, check value, loading, saving and the heading reset.
#include "DataStoreFixture.h"

#include "DataFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QThreadPool>

#include <atomic>
#include <thread>

namespace {

// Reads the vocabulary directly, without a store, so the tests can check the data apart from the
// loading. If it cannot be opened the object is empty, and the counts expected of it fail.
QJsonObject builtInHeadings()
{
    QFile f(DataFiles::cDefaultChannels);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// An element that is not a whole number becomes 0 here, so a wrong entry shows up as a difference
// in the list instead of being dropped.
QList<int> ints(const QJsonArray &array)
{
    QList<int> out;
    for (const QJsonValue &v : array)
        out << v.toInt();
    return out;
}

// Both ends are included: range(1, 4) gives 1, 2, 3, 4.
QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i <= to; ++i)
        out << i;
    return out;
}

// The document below as Qt's indented writer lays it out: sorted keys, four spaces a level,
// an empty array broken over two lines, UTF-8 text.
const char kDocument[] =
    R"({"channels": {"9": "y", "10": "x", "-1": "A°"}, "groups": {"5": {"name": "E", "channels": []}}})";
// Compared byte for byte through its MD5, so every space and line end counts. Keys are in text
// order, which puts "10" before "9", and the degree sign is its two UTF-8 bytes.
const char kIndented[] = "{\n"
                         "    \"channels\": {\n"
                         "        \"-1\": \"A\xC2\xB0\",\n"
                         "        \"10\": \"x\",\n"
                         "        \"9\": \"y\"\n"
                         "    },\n"
                         "    \"groups\": {\n"
                         "        \"5\": {\n"
                         "            \"channels\": [\n"
                         "            ],\n"
                         "            \"name\": \"E\"\n"
                         "        }\n"
                         "    }\n"
                         "}\n";

// toHex() gives lower-case digits, 32 of them, which is the form the store writes and compares.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Adds the member without checking it, so a test can pass a right or a wrong value. The value
// belongs to the document as it is before the member goes in.
QByteArray withHash(const char *document, const QByteArray &hash)
{
    QJsonObject o = QJsonDocument::fromJson(document).object();
    o.insert(QStringLiteral("hash"), QString::fromLatin1(hash));
    return QJsonDocument(o).toJson();
}

} // namespace

// Pins the data that other tests lean on, such as the empty group 275 they add channels to and the
// titles they expect back after a reset.
TEST_F(DataStoreTest, TheBuiltInVocabularyHoldsTheProgramsChannelsAndGroups)
{
    const QJsonObject headings = builtInHeadings();
    // Without a check value the vocabulary loads unchecked, so it can be edited without computing
    // one.
    EXPECT_FALSE(headings.contains(QStringLiteral("hash")));
    const QJsonObject channels = headings.value("channels").toObject();
    const QJsonObject groups = headings.value("groups").toObject();
    EXPECT_EQ(channels.size(), 297);
    EXPECT_EQ(groups.size(), 15);
    EXPECT_EQ(channels.value("72").toString(), QStringLiteral("Mag. Var %"));
    EXPECT_EQ(channels.value("332").toString(), QStringLiteral("Linear 32"));
    EXPECT_EQ(channels.value("2798").toString(), QStringLiteral("#E Exhaust T %C"));
    EXPECT_FALSE(channels.contains("2575"));
    // The order is that of the file and not sorted: 54 and 55 come last.
    EXPECT_EQ(ints(groups.value("260").toObject().value("channels").toArray()),
              (QList<int>{193, 194, 195, 198, 199, 200, 54, 55}));
    EXPECT_EQ(ints(groups.value("2560").toObject().value("channels").toArray()), range(2560, 2574));
    EXPECT_EQ(ints(groups.value("4095").toObject().value("channels").toArray()), range(1, 256));
    EXPECT_TRUE(groups.value("275").toObject().value("channels").toArray().isEmpty());
    EXPECT_EQ(groups.value("4095").toObject().value("name").toString(), QStringLiteral("All"));
}

TEST_F(DataStoreTest, TheCheckValueIsTheMd5OfTheIndentedDocument)
{
    const QJsonObject document = QJsonDocument::fromJson(kDocument).object();
    // The check value is taken over the document without its "hash" member, here against text
    // written out by hand, so a change in the layout would show.
    EXPECT_EQ(InspectableStore::headingsCheckValue(document), QString::fromLatin1(md5Hex(kIndented)));

    auto store = makeStore();
    writeWorkFile(QStringLiteral("good.json"), withHash(kDocument, md5Hex(kIndented)));
    EXPECT_TRUE(store->LoadChannels(QStringLiteral("good.json")));
    EXPECT_EQ(store->rawTitle(-1), QStringLiteral("A°"));
    EXPECT_EQ(store->GetGroupTitle(5), QStringLiteral("E"));

    log.clear();
    // The same digits in upper case are refused: the comparison is exact.
    writeWorkFile(QStringLiteral("upper.json"), withHash(kDocument, md5Hex(kIndented).toUpper()));
    EXPECT_FALSE(store->LoadChannels(QStringLiteral("upper.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("Heading file checksum invalid.")));
}

TEST_F(DataStoreTest, SavedHeadingsLoadBackAndTamperedOnesAreRefused)
{
    {
        // The store lives in this block only, so it is gone before its file is read back.
        auto store = makeStore();
        store->SetChannelTitle(3000, QStringLiteral("Custom @"));
        store->AddChannelToGroup(275, 3000);
        // Group 280 does not exist yet; setting its title makes it, and the channel added next
        // goes into the same record.
        store->SetGroupTitle(280, QStringLiteral("Mine"));
        store->AddChannelToGroup(280, 65);
        ASSERT_TRUE(store->SaveChannels(DataFiles::cChannels));
    }
    const QByteArray saved = readWorkFile(DataFiles::cChannels);
    QJsonObject root = QJsonDocument::fromJson(saved).object();
    // take() both returns the value and removes the member, which leaves the document the value
    // was computed over.
    const QString hash = root.take(QStringLiteral("hash")).toString();
    EXPECT_EQ(hash, QString::fromLatin1(md5Hex(QJsonDocument(root).toJson(QJsonDocument::Indented))));
    // Parsing and writing again must give the same bytes: the saved text is Qt's own indented
    // layout, with the check value as its last member.
    EXPECT_EQ(saved, QJsonDocument(QJsonDocument::fromJson(saved).object()).toJson(QJsonDocument::Indented));

    {
        log.clear();
        auto store = makeStore();
        EXPECT_TRUE(log.contains(QStringLiteral("Loaded saved channel headings.")));
        // The title was stored with "@" and is shown with "%"; the tampering below looks for the
        // "@", which is what the file holds.
        EXPECT_EQ(store->GetChannelTitle(3000, false), QStringLiteral("Custom %"));
        EXPECT_EQ(store->groupChannels(275), QList<int>{3000});
        EXPECT_EQ(store->groupChannels(280), QList<int>{65});
        EXPECT_EQ(store->GetGroupTitle(280), QStringLiteral("Mine"));
    }

    // One changed character.
    QByteArray tampered = readWorkFile(DataFiles::cChannels);
    // The text remains well-formed JSON, so only the check value can give the change away.
    tampered.replace("Custom @", "Custom #");
    writeWorkFile(DataFiles::cChannels, tampered);
    log.clear();
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Heading file checksum invalid.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded default channel headings.")));
    EXPECT_EQ(store->GetChannelTitle(3000, false), QStringLiteral("CH3000"));
    // Falling back also replaces the refused file, so the next start finds headings it can load.
    EXPECT_FALSE(readWorkFile(DataFiles::cChannels).contains("Custom"));

    // Without its check value a file loads unchecked.
    QJsonObject unchecked = QJsonDocument::fromJson(tampered).object();
    unchecked.remove(QStringLiteral("hash"));
    writeWorkFile(QStringLiteral("unchecked.json"), QJsonDocument(unchecked).toJson());
    EXPECT_TRUE(store->LoadChannels(QStringLiteral("unchecked.json")));
    // The very content refused above is accepted once the member is gone: a missing check value is
    // no error, a wrong one is.
    EXPECT_EQ(store->GetChannelTitle(3000, false), QStringLiteral("Custom #"));
}

TEST_F(DataStoreTest, LoadingReadsWhatItCanAndSkipsTheRest)
{
    auto store = makeStore();
    // Each entry has a reason: keys that are no whole number, a title that is no string, a group
    // without a name or channels, mixed list elements, and a group 4095 that tries to rename
    // itself.
    writeWorkFile(QStringLiteral("odd.json"), R"({
        "channels": {"-1": "Minus", "abc": "skip", "12.5": "skip", "40": 7, "41": "Forty-one"},
        "groups": {
            "abc": {"name": "skip", "channels": [1]},
            "12.5": {"name": "skip", "channels": [1]},
            "300": {"channels": []},
            "301": {"channels": [5, "7", 2.5, null, 6]},
            "302": {"name": 5, "channels": [9]},
            "4095": {"name": "Everything", "channels": [300, 5]}
        }
    })");
    // Gives the channel a value first, so the load can be seen to clear it.
    store->SetChannelData(41, 9, QStringLiteral("9"));
    QSignalSpy titles(store.get(), &DataStore::TitleUpdate);
    ASSERT_TRUE(store->LoadChannels(QStringLiteral("odd.json")));

    // One signal for each key that is a number: -1, 40 and 41. Channel 40 counts although its
    // title is not a string and comes out empty.
    EXPECT_EQ(titles.count(), 3);
    EXPECT_EQ(store->rawTitle(-1), QStringLiteral("Minus"));
    EXPECT_EQ(store->rawTitle(40), QString());
    EXPECT_EQ(store->rawTitle(41), QStringLiteral("Forty-one"));
    // The whole table was cleared: values and texts went with it.
    EXPECT_EQ(store->GetChannelData(41), 0);
    EXPECT_EQ(store->GetChannelText(41), QStringLiteral("OFF"));
    EXPECT_EQ(store->GetChannelTitle(65, false), QStringLiteral("CH65"));

    // Group 300 has no name and an empty list and leaves no record; 301 and 302 have channels and
    // are kept as "Unnamed".
    EXPECT_EQ(store->GetGroupKeys(), (QList<int>{301, 302, 4095}));
    EXPECT_EQ(store->GetGroupTitle(301), QStringLiteral("Unnamed"));
    // Elements that are not numbers, "7" and null, are skipped, while 2.5 is a number but not a
    // whole one and becomes 0.
    EXPECT_EQ(store->groupChannels(301), (QList<int>{5, 0, 6}));
    EXPECT_EQ(store->GetGroupTitle(302), QStringLiteral("Unnamed"));
    // Group 4095 keeps its own name whatever the file calls it.
    EXPECT_EQ(store->GetGroupTitle(4095), QStringLiteral("All"));
    // The channels the file lists come first in their order; then those of 1 to 256 not yet in the
    // list are appended. Channel 5 is already there, hence the gap between 4 and 6.
    QList<int> all{300, 5};
    all << range(1, 4) << range(6, 256);
    EXPECT_EQ(store->groupChannels(4095), all);
}

// Without a listener the table is built in one pass; with one, title by title. Both must agree.
TEST_F(DataStoreTest, KeysNamingOneChannelLeaveTheLaterTitleWhetherOrNotAnyoneListens)
{
    // The parsed object hands out its keys in text order: "0008" comes before "08", so channel 8
    // ends as "Eight", and "07" before "7", so channel 7 ends as "Seven". The order in the file
    // does not matter.
    writeWorkFile(QStringLiteral("same.json"), R"({"channels": {
        "07": "Zero seven", "7": "Seven", "08": "Eight", "0008": "Eight again", "9": "Nine", "-3": "Minus"
    }})");
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "listened to" : "unheard");
        // A new store each time, so that the second round cannot pass on what the first one
        // loaded.
        auto store = makeStore();
        std::unique_ptr<QSignalSpy> titles;
        if (listening)
            titles = std::make_unique<QSignalSpy>(store.get(), &DataStore::TitleUpdate);
        ASSERT_TRUE(store->LoadChannels(QStringLiteral("same.json")));
        EXPECT_EQ(store->channelConfigs.keys(), (QList<int>{-3, 7, 8, 9}));
        EXPECT_EQ(store->rawTitle(7), QStringLiteral("Seven"));
        EXPECT_EQ(store->rawTitle(8), QStringLiteral("Eight"));
        EXPECT_EQ(store->rawTitle(9), QStringLiteral("Nine"));
        EXPECT_EQ(store->rawTitle(-3), QStringLiteral("Minus"));
        EXPECT_EQ(store->GetChannelText(9), QStringLiteral("OFF"));
        // Six keys give six signals though only four channels result: a listener also hears the
        // titles that are replaced at once.
        if (titles)
            EXPECT_EQ(titles->count(), 6);
    }
}

TEST_F(DataStoreTest, DocumentsOfTheWrongShapeAreRefusedAndKeptAside)
{
    auto store = makeStore();
    int kept = 0;
    // All three are valid JSON, so they pass the parser and are refused for their shape: no
    // object, no channels at all, and channels that are an array.
    for (const QByteArray &content : {QByteArray("[1, 2, 3]"), QByteArray("{}"),
                                      QByteArray(R"({"channels": [], "groups": {}})")}) {
        SCOPED_TRACE(content.constData());
        writeWorkFile(QStringLiteral("shape.json"), content);
        log.clear();
        EXPECT_FALSE(store->LoadChannels(QStringLiteral("shape.json")));
        EXPECT_TRUE(log.contains(QStringLiteral("not a headings document")));
        // The refusal comes before the table is cleared, so the titles are still those from the
        // start.
        EXPECT_EQ(store->GetChannelTitle(65, false), QStringLiteral("Boat Speed kt"));
        // Each copy under a name of its own: none replaces an earlier one.
        const QString aside = QStringLiteral("shape.json.invalid") + (kept ? QStringLiteral(".%1").arg(kept) : QString());
        // The first copy is shape.json.invalid, the next ones end in .invalid.1 and .invalid.2.
        // The content is kept unchanged.
        EXPECT_EQ(readWorkFile(aside), content);
        ++kept;
    }
    // Titles without groups are a vocabulary: only group 4095 is made.
    writeWorkFile(QStringLiteral("titles.json"), R"({"channels": {"65": "Speed"}})");
    ASSERT_TRUE(store->LoadChannels(QStringLiteral("titles.json")));
    // The load replaces the groups as well: the 15 built-in ones are gone, and 4095 is filled with
    // 1 to 256.
    EXPECT_EQ(store->GetGroupKeys(), QList<int>{4095});
    EXPECT_EQ(store->groupChannels(4095), range(1, 256));
    EXPECT_EQ(store->GetChannelTitle(65, false), QStringLiteral("Speed"));

    // At start such a file gives the built-in titles, not "CH65" everywhere.
    store.reset();
    writeWorkFile(DataFiles::cChannels, "[1,2,3]");
    log.clear();
    auto next = makeStore();
    EXPECT_FALSE(log.contains(QStringLiteral("Loaded saved channel headings.")));
    EXPECT_EQ(next->GetChannelTitle(65, false), QStringLiteral("Boat Speed kt"));
    // Starting on the built-in titles does not lose the refused file: its bytes are under the
    // other name.
    EXPECT_EQ(readWorkFile(DataFiles::cChannels + QStringLiteral(".invalid")), QByteArray("[1,2,3]"));
}

TEST_F(DataStoreTest, UnreadableHeadingsAreRefusedAndChangeNothing)
{
    auto store = makeStore();
    // Remembered to show that neither failed load below touches the titles.
    const QString before = store->GetChannelTitle(65, false);
    log.clear();
    EXPECT_FALSE(store->LoadChannels(QStringLiteral("missing.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open headings file: ")));
    writeWorkFile(QStringLiteral("broken.json"), "{ \"channels\": ");
    EXPECT_FALSE(store->LoadChannels(QStringLiteral("broken.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse headings file: ")));
    EXPECT_EQ(store->GetChannelTitle(65, false), before);
    // All 15 built-in groups are still there: nothing is cleared until a file has been read and
    // parsed.
    EXPECT_EQ(store->GetGroupKeys().size(), 15);

    // A start with a broken file falls back to the built-in vocabulary and saves it.
    store.reset();
    log.clear();
    auto next = makeStore();
    EXPECT_EQ(next->GetChannelTitle(65, false), QStringLiteral("Boat Speed kt"));
    writeWorkFile(DataFiles::cChannels, "not json");
    log.clear();
    auto third = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse headings file: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded default channel headings.")));
    // The file that was "not json" a moment ago loads now, because the start replaced it with the
    // built-in headings.
    EXPECT_TRUE(third->LoadChannels(DataFiles::cChannels));
}

TEST_F(DataStoreTest, SavingReportsWhereItFails)
{
    auto store = makeStore();
    // The folder is missing, so this save fails at opening; the one below gets as far as putting
    // the file in place. Both report it by returning false.
    EXPECT_FALSE(store->SaveChannels(QStringLiteral("no/such/folder/headings.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to open data headings.")));

    // A folder in the way of the commit: the old state stays.
    QDir().mkpath(workFile(QStringLiteral("taken.json/inside")));
    EXPECT_FALSE(store->SaveChannels(QStringLiteral("taken.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("data headings")));
    EXPECT_TRUE(QFileInfo(workFile(QStringLiteral("taken.json"))).isDir());
}

TEST_F(DataStoreTest, HeadingResetRestoresTitlesAndEmptiesTheUserFormats)
{
    // Written before the store is made, as the override table is filled then; the end of the test
    // needs it to show that the reset leaves overrides alone.
    writeWorkFile(DataFiles::cUserChannelOverrideFormats, R"({"20": {"format": 2}})");
    auto store = makeStore();
    store->SetBearingMode(false);
    // Makes sure the mode really changed the title, or the check for "Heading °M" after the reset
    // would prove nothing.
    ASSERT_EQ(store->rawTitle(73), QStringLiteral("Heading %T"));
    store->SetChannelTitle(65, QStringLiteral("Renamed"));
    store->SetEngineSeen(0);
    store->SetUserChannelDataFormat(19, UserChannelDataFormat::Colon);
    store->SetUserChannelPrecisionPlaces(19, 2);
    // Puts channel 19 on file before the reset, so the empty object found there later is the work
    // of the reset.
    store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
    log.clear();

    store->DoHeadingReset();
    // Told once the files hold the reset.
    ASSERT_TRUE(store->FlushPendingSaves());
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully reset to default channel titles.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully reset to default user channel formats.")));
    EXPECT_EQ(store->GetChannelTitle(65, false), QStringLiteral("Boat Speed kt"));
    // The built-in placeholders are back whatever the mode.
    EXPECT_EQ(store->GetChannelTitle(73, false), QStringLiteral("Heading °M"));
    EXPECT_EQ(store->engineSeenMask, 0);
    EXPECT_EQ(store->GetUserChannelDataFormat(19), UserChannelDataFormat::Number);
    EXPECT_EQ(store->GetUserChannelPrecisionPlaces(19), -1);
    // The file is emptied, not removed: it parses to an object without members.
    EXPECT_TRUE(QJsonDocument::fromJson(readWorkFile(DataFiles::cUserChannelFormats)).object().isEmpty());
    // Channel 20 answers from its override, which the reset neither clears nor rewrites.
    EXPECT_EQ(store->GetUserChannelDataFormat(20), UserChannelDataFormat::Bearing);
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cChannels)).object();
    EXPECT_EQ(saved.value("channels").toObject().value("65").toString(), QStringLiteral("Boat Speed kt"));
}

// Two threads change and read the same tables while saves and resets run. The checks during the
// run are few; what counts is that nothing crashes or locks up and that both files load back at
// the end.
TEST_F(DataStoreTest, TheCanThreadFilesChannelsWhileTheMenusReadGroups)
{
    auto store = makeStore();
    std::atomic<bool> running{true};
    std::atomic<int> rounds{0};
    std::thread can([&] {
        // Starts beyond the built-in channels, so that each new number is in no group yet and
        // takes the path that adds and saves.
        int channel = 3000;
        while (running.load()) {
            if (!store->IsChannelInAnyGroup(channel)) {
                store->AddChannelToGroup(275, channel);
                store->AddChannelToGroup(4095, channel);
                store->SaveChannels(DataFiles::cChannels);
            }
            // The remainder keeps the precision between 0 and 3.
            store->SetUserChannelPrecisionPlaces(channel, channel % 4);
            store->GetUserChannelDataFormat(channel);
            store->GetUserChannelPrecisionPlaces(channel);
            store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
            store->SetChannelTitle(channel, QStringLiteral("Remote %1").arg(channel));
            ++channel;
            ++rounds;
        }
    });
    for (int i = 0; i < 20; ++i) {
        for (const int key : store->GetGroupKeys()) {
            // GetGroupConfig returns a pointer to a record in the shared table. It may be used
            // only while groupMutex is held, since the other thread adds channels and a reset
            // replaces the groups.
            QMutexLocker lock(&store->groupMutex);
            const ChannelGroup *group = store->GetGroupConfig(key);
            EXPECT_EQ(group->number, key);
        }
        store->GetGroup(3001);
        store->SetBearingMode(i % 2 == 0);
        // Resets at i = 0, 5, 10 and 15, so titles, groups and formats are replaced while the
        // other thread is filing into them.
        if (i % 5 == 0)
            store->DoHeadingReset();
    }
    // The loop above may be over before the other thread got far; waiting for 20 rounds makes sure
    // the two had work to do side by side.
    while (rounds.load() < 20)
        std::this_thread::yield();
    running = false;
    // The thread uses the store and the two atomics by reference, so it has to end before they go,
    // and before the files are checked.
    can.join();

    // The file holds the latest state and loads back.
    ASSERT_TRUE(store->SaveChannels(DataFiles::cChannels));
    ASSERT_TRUE(store->FlushPendingSaves());
    // Loading checks the hash, so a file mixed from two states would be refused here.
    EXPECT_TRUE(store->LoadChannels(DataFiles::cChannels));
    EXPECT_TRUE(store->LoadUserChannelFormats(DataFiles::cUserChannelFormats));
}

// Compares the store's saved bytes with Qt's own output, with numbers chosen to upset the order:
// as text they run -1, 10, 100000, 3000, 65536, 9, 99999. The quotes, tab and backslash in the
// titles need escapes.
TEST_F(DataStoreTest, TheSavedFileIsQtsIndentedDocumentWhateverTheChannelNumbers)
{
    auto store = makeStore();
    // Numbers whose text order is not their numeric order, and a title with characters to escape.
    for (const int channel : {-1, 9, 10, 99999, 100000, 65536, 3000})
        store->SetChannelTitle(channel, QStringLiteral("Title %1 \"quoted\"\t\\").arg(channel));
    // A group with a title of its own is saved even without channels, unlike the placeholder a
    // lookup leaves.
    store->SetGroupTitle(290, QStringLiteral("Empty"));
    ASSERT_TRUE(store->SaveChannels(DataFiles::cChannels));
    ASSERT_TRUE(store->FlushPendingSaves());

    const QByteArray saved = readWorkFile(DataFiles::cChannels);
    QJsonObject root = QJsonDocument::fromJson(saved).object();
    EXPECT_EQ(saved, QJsonDocument(root).toJson(QJsonDocument::Indented));
    const QString hash = root.take(QStringLiteral("hash")).toString();
    // The value in the file must match the one computed from the parsed document, or the next load
    // would refuse the file.
    EXPECT_EQ(hash, InspectableStore::headingsCheckValue(root));
    EXPECT_TRUE(root.value("groups").toObject().value("290").toObject().value("channels").toArray().isEmpty());
}

TEST_F(DataStoreTest, OnlyAFileInAnotherLayoutIsWrittenAgainWithoutAChange)
{
    {
        auto store = makeStore();
        store->SetChannelTitle(3000, QStringLiteral("Mine"));
        ASSERT_TRUE(store->SaveChannels(DataFiles::cChannels));
    }
    const QByteArray ours = readWorkFile(DataFiles::cChannels);
    const QString path = workFile(DataFiles::cChannels);
    // Taken before the next store starts, to tell a file left alone from one written again with
    // the same bytes, which comparing contents could not do.
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(path);
    {
        auto store = makeStore();
        EXPECT_TRUE(log.contains(QStringLiteral("Loaded saved channel headings.")));
        // The save reports success although it has nothing to write.
        EXPECT_TRUE(store->SaveChannels(DataFiles::cChannels));
        ASSERT_TRUE(store->FlushPendingSaves());
        EXPECT_EQ(StoredFile::Stamp::of(path), stamp) << "the file already holds the document";
    }

    // The same document with a right check value in another layout loads, and is written again in
    // the display's own.
    writeWorkFile(DataFiles::cChannels, QJsonDocument::fromJson(ours).toJson(QJsonDocument::Compact));
    log.clear();
    auto store = makeStore();
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded saved channel headings.")));
    EXPECT_EQ(store->GetChannelTitle(3000), QStringLiteral("Mine"));
    EXPECT_TRUE(store->SaveChannels(DataFiles::cChannels));
    ASSERT_TRUE(store->FlushPendingSaves());
    // Nothing was changed in between, so writing in the display's layout must give the first file
    // again, byte for byte.
    EXPECT_EQ(readWorkFile(DataFiles::cChannels), ours);
}

TEST_F(DataStoreTest, SavesAskedForOnTheCanThreadNeverUndoAReset)
{
    // Both ways to reset are held to the same rule. The factory reset is run inside an event loop,
    // the heading reset is called directly.
    const QList<std::pair<const char *, std::function<void(InspectableStore &)>>> resets = {
        {"heading reset", [](InspectableStore &s) { s.DoHeadingReset(); }},
        {"factory reset", [](InspectableStore &s) { runInEventLoop([&] { s.DoFactoryReset(); }); }},
    };
    for (const auto &reset : resets) {
        SCOPED_TRACE(reset.first);
        auto store = makeStore();
        // Delays this long keep the saves waiting until the reset, so the test does not depend on
        // timing.
        store->SetPendingSaveDelays(60000, 60000);
        // The calls have to come from a thread other than the store's for the saves to be put off.
        // It is joined at once, so all of them are made before the reset.
        std::thread([&] {
            store->SetChannelTitle(65, QStringLiteral("From the network"));
            EXPECT_TRUE(store->SaveChannels(DataFiles::cChannels));
            store->SetUserChannelPrecisionPlaces(317, 3);
            EXPECT_TRUE(store->SaveUserChannelFormats(DataFiles::cUserChannelFormats));
        }).join();
        // Only the file lags behind; the title in memory changes at once.
        EXPECT_EQ(store->GetChannelTitle(65), QStringLiteral("From the network"));
        EXPECT_FALSE(readWorkFile(DataFiles::cChannels).contains("From the network")) << "the save is still to come";

        reset.second(*store);
        // What the orderly end does.
        store->FlushPendingSaves();
        const QJsonObject titles
            = QJsonDocument::fromJson(readWorkFile(DataFiles::cChannels)).object().value("channels").toObject();
        EXPECT_EQ(titles.value("65").toString(), QStringLiteral("Boat Speed kt"));
        EXPECT_TRUE(QJsonDocument::fromJson(readWorkFile(DataFiles::cUserChannelFormats)).object().isEmpty());
    }
}

// The titles read ahead at start-up are those of the file as the store finds it: a file changed,
// removed or repaired since is read again, and the first page shows what the file holds then.
TEST_F(DataStoreTest, TitlesReadAheadAreTakenOnlyWhileTheFileIsTheOneRead)
{
    const QByteArray readAhead = R"({"channels": {"65": "Read ahead"}})";
    const QByteArray changed = R"({"channels": {"65": "Changed since then"}})";
    const QByteArray broken = "not json";
    const QString builtIn = QStringLiteral("Boat Speed kt");
    // A case is the file as the early reading finds it, what then happens to it, and what the
    // store must show and keep.
    struct Case
    {
        const char *name;
        QByteArray atReadAhead;
        // Null: left as it was; empty: removed.
        QByteArray atStore;
        QString title;
        // What is kept aside as headings.json.invalid (null: nothing).
        QByteArray keptAside;
    };
    // "repaired" is the reverse of "damaged": a bad early reading must not count against a file
    // that is good by now. Where the file is bad when the store is made, the built-in title shows
    // and the bad bytes are kept aside.
    const Case cases[] = {
        {"unchanged", readAhead, QByteArray(), QStringLiteral("Read ahead"), QByteArray()},
        {"replaced", readAhead, changed, QStringLiteral("Changed since then"), QByteArray()},
        {"removed", readAhead, QByteArray(""), builtIn, QByteArray()},
        {"damaged", readAhead, broken, builtIn, broken},
        {"repaired", broken, readAhead, QStringLiteral("Read ahead"), QByteArray()},
        {"damaged throughout", broken, QByteArray(), builtIn, broken},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeWorkFile(DataFiles::cChannels, c.atReadAhead);
        // Called before there is any store; the reading is done on the global thread pool.
        DataStore::readChannelsAhead();
        // The change lands after the reading, not before it.
        QThreadPool::globalInstance()->waitForDone();
        // A null QByteArray is empty too, so both tests are needed to tell "removed" from "left as
        // it was".
        if (c.atStore.isEmpty() && !c.atStore.isNull())
            ASSERT_TRUE(QFile::remove(workFile(DataFiles::cChannels)));
        else if (!c.atStore.isNull())
            writeWorkFile(DataFiles::cChannels, c.atStore);

        auto store = makeStore();
        // Asks for the cells of the active page, so the title is checked where it reaches the
        // screen.
        const QList<Backend::Cell> firstPage = store->GetCellDefinitions(store->GetActivePage(false));
        ASSERT_EQ(firstPage.size(), 1);
        EXPECT_EQ(firstPage.first().heading, c.title);
        // Where nothing was kept aside the file is missing and reads as empty, which compares
        // equal to the null array in the table.
        EXPECT_EQ(readWorkFile(DataFiles::cChannels + QStringLiteral(".invalid")), c.keptAside);
        // The store goes before the files do, so nothing it may still write can end up in the next
        // case.
        store.reset();
        QFile::remove(workFile(DataFiles::cChannels));
        QFile::remove(workFile(DataFiles::cChannels + QStringLiteral(".invalid")));
    }
}

namespace {

// `text` with the check value its "hash" line should have, as a save of ours makes it.
QByteArray withCheckValue(QByteArray text)
{
    // The comma and line break belong to the pattern: cutting there leaves the text as it was
    // before the member was added. The search from the end finds the member itself and not the
    // same words further up.
    const QByteArray member = ",\n    \"hash\": \"";
    const qsizetype at = text.lastIndexOf(member);
    if (at < 0)
        return text;
    // The document without its hash is the text up to that comma with the closing brace put back,
    // and its MD5 replaces the old 32 digits in place. The length does not change.
    text.replace(at + member.size(), 32, md5Hex(text.first(at) + "\n}\n"));
    return text;
}

// A copy of what a store says about its groups, so that two stores can be compared after either is
// gone.
struct GroupsSeen
{
    QList<int> keys;
    QString title;
    QList<int> channels;
    QList<int> all;
};

// Gathers the answers in one form for comparison. The keys are sorted, so their order plays no
// part. Calling this is itself a use of the groups, so it must come after any check that they have
// not been read yet.
GroupsSeen groupsOf(DataStore &store, int group)
{
    GroupsSeen seen;
    seen.keys = store.GetGroupKeys();
    std::sort(seen.keys.begin(), seen.keys.end());
    seen.title = store.GetGroupTitle(group);
    // The channel lists are copied through pointers into the table, so the lock is held until both
    // copies are made.
    QMutexLocker lock(&store.groupMutex);
    seen.channels = store.GetGroupConfig(group)->channels;
    seen.all = store.GetGroupConfig(4095)->channels;
    return seen;
}

} // namespace

// At start-up a file of ours has its titles read for the first page, and its groups (most of a large
// file) only when something first uses them: whatever uses them first finds them whole, and no save
// writes the file without them.
TEST_F(DataStoreTest, AFileOfOursReadAheadHasItsGroupsTakenInAtTheirFirstUse)
{
    {
        auto writer = makeStore();
        writer->SetChannelTitle(65, QStringLiteral("Read ahead"));
        writer->SetGroupTitle(300, QStringLiteral("Processor"));
        for (const int channel : {1000, 1001, 1002})
            writer->AddChannelToGroup(300, channel);
        // Puts a channel beyond 1 to 256 into "All", so that a list merely filled up by default
        // would not match.
        writer->AddChannelToGroup(4095, 1000);
        writer->SaveChannels(DataFiles::cChannels);
        ASSERT_TRUE(writer->FlushPendingSaves());
    }
    const QByteArray ours = readWorkFile(DataFiles::cChannels);
    ASSERT_TRUE(ours.contains("\"hash\""));
    // What a store finds when nothing was read ahead; all the cases below must give the same.
    const GroupsSeen expected = groupsOf(*makeStore(), 300);
    ASSERT_EQ(expected.channels, (QList<int>{1000, 1001, 1002}));
    ASSERT_EQ(expected.title, QStringLiteral("Processor"));

    // Files that carry a right check value but are not in our writer's layout are parsed whole.
    QByteArray extraMember = ours;
    // A further member between channels and groups keeps the indented style but breaks the
    // expected sequence of members. withCheckValue then makes its hash right, so that the layout
    // alone decides how it is read.
    extraMember.replace(",\n    \"groups\": ", ",\n    \"extra\": 1,\n    \"groups\": ");
    const QByteArray compact = QJsonDocument::fromJson(ours).toJson(QJsonDocument::Compact);

    struct Case
    {
        const char *name;
        QByteArray file;
        std::function<void(DataStore &)> firstUse;
    };
    // Each case makes a different call the first to need the groups. The last two do nothing,
    // because their files are parsed whole from the start.
    const Case cases[] = {
        {"a group's channels", ours, [](DataStore &s) { EXPECT_TRUE(s.IsChannelInGroup(300, 1001)); }},
        {"the group list", ours, [](DataStore &s) { EXPECT_TRUE(s.GetGroupKeys().contains(300)); }},
        {"a channel's group", ours, [](DataStore &s) { EXPECT_EQ(s.GetGroup(1002), 300); }},
        {"the first page drawn", ours, [](DataStore &s) { s.takeInGroups(); }},
        {"a title saved", ours,
         [](DataStore &s) {
             // Only the title is touched before the save, so the save itself has to take in the
             // groups, or they would be lost from the file.
             s.SetChannelTitle(66, QStringLiteral("Saved first"));
             s.SaveChannels(DataFiles::cChannels);
             ASSERT_TRUE(s.FlushPendingSaves());
         }},
        {"another layout", withCheckValue(extraMember), [](DataStore &) {}},
        {"compact", compact, [](DataStore &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeWorkFile(DataFiles::cChannels, c.file);
        DataStore::readChannelsAhead();
        auto store = makeStore();
        EXPECT_EQ(store->GetChannelTitle(65, false), QStringLiteral("Read ahead"));
        // A save asked for with nothing changed (the control server asks for one at start) neither
        // needs the groups nor writes a file in our own layout.
        store->SaveChannels(DataFiles::cChannels);
        ASSERT_TRUE(store->FlushPendingSaves());
        // The compact file is the one case a save writes again, in the display's own layout, so
        // its bytes are not compared.
        if (c.file != compact)
            EXPECT_EQ(readWorkFile(DataFiles::cChannels), c.file);
        if (c.file == ours) {
            // Looks at the table directly: any of the store's group methods would be a first use
            // and fill it.
            QMutexLocker lock(&store->groupMutex);
            EXPECT_TRUE(store->channelGroups.isEmpty()) << "groups read before their first use";
        }
        c.firstUse(*store);
        const GroupsSeen seen = groupsOf(*store, 300);
        EXPECT_EQ(seen.keys, expected.keys);
        EXPECT_EQ(seen.title, expected.title);
        EXPECT_EQ(seen.channels, expected.channels);
        EXPECT_EQ(seen.all, expected.all);
        // What is on file after any save holds the groups whole.
        store.reset();
        // A new store reads the file after the first has gone, which shows that the groups are
        // whole on file and not just in memory.
        const GroupsSeen onFile = groupsOf(*makeStore(), 300);
        EXPECT_EQ(onFile.keys, expected.keys);
        EXPECT_EQ(onFile.channels, expected.channels);
        EXPECT_EQ(onFile.all, expected.all);
    }
}

// Only a text made to carry our check value over broken groups gets this far: its titles show, and
// at the groups' first use the text is kept aside and the next save writes the file whole again.
TEST_F(DataStoreTest, GroupsThatDoNotParseAtTheirFirstUseAreKeptAside)
{
    {
        auto writer = makeStore();
        writer->SetChannelTitle(65, QStringLiteral("Read ahead"));
        writer->AddChannelToGroup(300, 1000);
        writer->SaveChannels(DataFiles::cChannels);
        ASSERT_TRUE(writer->FlushPendingSaves());
    }
    QByteArray broken = readWorkFile(DataFiles::cChannels);
    const qsizetype groups = broken.indexOf("\"groups\": {");
    ASSERT_GT(groups, 0);
    // The text searched for is 11 characters long, so this goes in right after the opening brace
    // and leaves the titles before it intact.
    broken.insert(groups + 11, "broken ");
    // Without a new check value the file would be refused as a whole, and the groups would never
    // be reached.
    broken = withCheckValue(broken);
    writeWorkFile(DataFiles::cChannels, broken);

    DataStore::readChannelsAhead();
    auto store = makeStore();
    EXPECT_EQ(store->GetChannelTitle(65, false), QStringLiteral("Read ahead"));
    // Emptied here, so the checks below cover the first use of the groups and the start of the
    // next store.
    log.clear();
    // The first use. Channel 1000 was in group 300 when the file was saved, but those groups
    // cannot be read, so it is in none.
    EXPECT_EQ(store->GetGroup(1000), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse headings file: ")));
    EXPECT_EQ(readWorkFile(DataFiles::cChannels + QStringLiteral(".invalid")), broken);
    // As with a file that has titles only, group 4095 is made and the others are absent.
    EXPECT_EQ(store->GetGroupKeys(), QList<int>{4095});

    store->SaveChannels(DataFiles::cChannels);
    ASSERT_TRUE(store->FlushPendingSaves());
    store.reset();
    auto next = makeStore();
    // The titles taken from the broken file outlive it: the save wrote them out with the groups
    // there are now and a hash that fits, so the next start loads them.
    EXPECT_EQ(next->GetChannelTitle(65, false), QStringLiteral("Read ahead"));
    EXPECT_EQ(next->GetGroupKeys(), QList<int>{4095});
    EXPECT_FALSE(log.contains(QStringLiteral("Heading file checksum invalid.")));
}
