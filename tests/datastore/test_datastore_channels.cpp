// The channel table: values, texts, ages, titles and the bearing and engine title modes.
#include "DataStoreFixture.h"

#include "DataFiles.h"
#include "Platform.h"
#include "StoredFile.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>


namespace {

// Built from the code point U+00B0, so the expected titles do not depend on how this source file
// is encoded.
const QString kDegree = QString(QChar(0x00B0));

} // namespace

// Each case writes to a channel of its own, counting up from 500, so no text or format can be left
// over from the case before. The store belongs to this thread, so the signal is already in the spy
// when SetChannelData returns and no events need to be processed.
TEST_F(DataStoreTest, SetChannelDataPadsTextAndAnnouncesIt)
{
    auto store = makeStore();
    struct Case
    {
        QString in;
        QString stored;
    };
    // The text is padded on the left to four characters plus one for each dot in it: "7" becomes
    // four wide, "0.5" five and "...." eight. A text that is already that long, such as "12345",
    // is kept whole and never cut. An empty text becomes four blanks.
    const Case cases[] = {
        {"", "    "},        {"7", "   7"},     {"0.5", "  0.5"}, {"1.5", "  1.5"}, {"OFF", " OFF"},
        {"....", "    ...."}, {"12345", "12345"}, {"12.34", "12.34"}, {"----", "----"},
    };
    QSignalSpy spy(store.get(), &DataStore::DataUpdate);
    int channel = 500;
    for (const Case &c : cases) {
        store->SetChannelData(channel, 1.25, c.in, 3, 9);
        EXPECT_EQ(store->GetChannelText(channel), c.stored) << c.in.toStdString();
        const auto data = spy.takeLast().at(0).value<Backend::CellData>();
        EXPECT_EQ(data.channel, channel);
        EXPECT_EQ(data.dataString, c.stored);
        EXPECT_EQ(data.dataVal, 1.25);
        EXPECT_EQ(store->GetChannelFormat(channel), 3);
        EXPECT_EQ(store->GetChannelNode(channel), 9);
        ++channel;
    }
}

// Two limits are at work. The text turns to OFF at 5000 ms for both channels, while
// HasChannelDataAged follows a limit that depends on the channel: 5000 ms for 600, but 25000 ms
// for 72. Both limits are tested one millisecond before and exactly on them, so a change from "at
// least" to "more than" would show here.
TEST_F(DataStoreTest, ValuesAgeAfterFiveSecondsAndVariationAfterTwentyFive)
{
    auto store = makeStore();
    // A channel that was never written reads like an aged one, with a timestamp of 0 to tell the
    // two apart.
    EXPECT_EQ(store->GetChannelText(600), QStringLiteral("OFF"));
    EXPECT_TRUE(store->HasChannelDataAged(600));
    EXPECT_EQ(store->GetChannelTimestamp(600), 0);

    store->SetChannelData(600, 4.5, QStringLiteral("4.5"));
    store->SetChannelData(72, -3, QStringLiteral("3.0W"));
    EXPECT_EQ(store->GetChannelTimestamp(600), clock.epochMs());

    clock.advance(4999);
    EXPECT_EQ(store->GetChannelText(600), QStringLiteral("  4.5"));
    EXPECT_FALSE(store->HasChannelDataAged(600));
    clock.advance(1);
    EXPECT_EQ(store->GetChannelText(600), QStringLiteral("OFF"));
    EXPECT_TRUE(store->HasChannelDataAged(600));
    // Ageing only hides the text: the number last stored stays readable, so a caller of
    // GetChannelData has to check the age itself.
    EXPECT_EQ(store->GetChannelData(600), 4.5);

    clock.advance(1000);
    EXPECT_EQ(store->GetChannelText(72), QStringLiteral("OFF"));
    EXPECT_FALSE(store->HasChannelDataAged(72));
    // 4999 + 1 + 1000 ms have passed so far, which is 6000. This step brings the total to 24999,
    // the last millisecond at which channel 72 still counts as fresh.
    clock.advance(25000 - 6000 - 1);
    EXPECT_FALSE(store->HasChannelDataAged(72));
    clock.advance(1);
    EXPECT_TRUE(store->HasChannelDataAged(72));
}

// Age has to be measured on elapsed time and not as a difference of wall clock times. Otherwise
// the jump of one day forward would turn the value to OFF at once, and the jump back would keep it
// fresh for a day too long. The timestamp stays the wall clock time at which the value was stored.
TEST_F(DataStoreTest, SettingTheWallClockNeitherFreshensNorAgesValues)
{
    auto store = makeStore();
    const qint64 stamp = clock.epochMs();
    store->SetChannelData(601, 1, QStringLiteral("1.0"));

    // The first network time moves the wall clock a long way forward.
    clock.setEpochMs(stamp + 86400000LL);
    EXPECT_EQ(store->GetChannelText(601), QStringLiteral("  1.0"));
    EXPECT_FALSE(store->HasChannelDataAged(601));
    EXPECT_EQ(store->GetChannelTimestamp(601), stamp);

    // ... or back: the value still ages on time.
    clock.setEpochMs(stamp - 86400000LL);
    clock.advance(5000);
    EXPECT_EQ(store->GetChannelText(601), QStringLiteral("OFF"));
    EXPECT_TRUE(store->HasChannelDataAged(601));
}

TEST_F(DataStoreTest, TitlesAreStoredRawAndShownExpanded)
{
    auto store = makeStore();
    // The default title pads the channel number to two digits, and longer numbers are shown in
    // full. A negative channel gets the prompt text instead.
    EXPECT_EQ(store->GetChannelTitle(2, false), QStringLiteral("CH02"));
    EXPECT_EQ(store->GetChannelTitle(1234, false), QStringLiteral("CH1234"));
    EXPECT_EQ(store->GetChannelTitle(-1, false), QStringLiteral("Select Channel"));

    struct Case
    {
        int channel;
        QString raw;
        QString shown;
    };
    // In the shown title "%" becomes the degree sign and "@" becomes a percent sign. "50@ of %"
    // checks that the two do not feed each other: a percent sign made from "@" must not turn into
    // a degree sign afterwards. The engine markers depend on the channel, with 32 channels to an
    // engine from 2560 on: 2784 is (2784 - 2560) / 32 = engine 7. "#D" gives P for engine 0 and S
    // for engine 1, "#M" gives the number, and "#E" vanishes along with the space after it.
    const Case cases[] = {
        {900, "Speed @", "Speed %"},
        {233, "CoG %T", "CoG " + kDegree + "T"},
        {28, "Air Temp %F", "Air Temp " + kDegree + "F"},
        {901, "50@ of %", "50% of " + kDegree},
        {2592, "#D Engine RPM", "S Engine RPM"},
        {2560, "#D Engine RPM", "P Engine RPM"},
        {2592, "#M Engine RPM", "1 Engine RPM"},
        {2784, "#M Eng Load", "7 Eng Load"},
        {2592, "#E Engine RPM", "Engine RPM"},
        {902, "Plain", "Plain"},
    };
    QSignalSpy spy(store.get(), &DataStore::TitleUpdate);
    for (const Case &c : cases) {
        store->SetChannelTitle(c.channel, c.raw);
        EXPECT_EQ(store->rawTitle(c.channel), c.raw);
        EXPECT_EQ(store->GetChannelTitle(c.channel, false), c.shown) << c.raw.toStdString();
        // Calling last() on an empty list is undefined, so the test stops here if nothing was
        // announced.
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(spy.last().at(0).toInt(), c.channel);
        EXPECT_EQ(spy.last().at(1).toString(), c.shown);
    }
}

// The switch changes the marker at the end of the titles of 73 and 109 and must not create a
// record for 213, which the loaded table lacks. Channel 233 is already "%T" and has to come
// through unchanged.
TEST_F(DataStoreTest, BearingModeRewritesPresentBearingTitlesOnly)
{
    auto store = makeStore();
    // A table without channel 213.
    writeWorkFile(QStringLiteral("few.json"),
                  R"({"channels": {"73": "Heading %M", "109": "Wind Dir %M", "233": "CoG %T"}, "groups": {}})");
    ASSERT_TRUE(store->LoadChannels(QStringLiteral("few.json")));
    log.clear();

    // The spy is attached after the load, so the count below covers the announcements of the
    // switch alone.
    QSignalSpy titles(store.get(), &DataStore::TitleUpdate);
    store->SetBearingMode(false);
    EXPECT_EQ(store->rawTitle(73), QStringLiteral("Heading %T"));
    EXPECT_EQ(store->rawTitle(109), QStringLiteral("Wind Dir %T"));
    EXPECT_EQ(store->rawTitle(233), QStringLiteral("CoG %T"));
    EXPECT_FALSE(store->hasChannelRecord(213));
    EXPECT_FALSE(store->GetIsBearingMagnetic());
    // The fallback is true, the opposite of what is expected, so a setting that was never written
    // fails the check.
    EXPECT_EQ(store->iniValue(Settings::cBearingMode, true).toBool(), false);
    EXPECT_TRUE(log.contains(QStringLiteral("Bearing mode set to True.")));
    // Two announcements per present bearing channel: the title change and the one after saving.
    EXPECT_EQ(titles.count(), 4);
    EXPECT_EQ(titles.at(0).at(1).toString(), "Heading " + kDegree + "T");

    // The title save may still be pending, so it is flushed before the file is read. It goes to
    // the standard channel file, not to few.json, from which the table was loaded.
    ASSERT_TRUE(store->FlushPendingSaves());
    const QJsonObject saved = QJsonDocument::fromJson(readWorkFile(DataFiles::cChannels)).object();
    EXPECT_EQ(saved.value("channels").toObject().value("73").toString(), QStringLiteral("Heading %T"));
    EXPECT_FALSE(saved.value("channels").toObject().contains("213"));

    store->SetBearingMode(true);
    EXPECT_EQ(store->rawTitle(73), QStringLiteral("Heading %M"));
    EXPECT_TRUE(log.contains(QStringLiteral("Bearing mode set to Magnetic.")));
}

TEST_F(DataStoreTest, EngineModeRewritesEngineMarkers)
{
    auto store = makeStore();
    // Three engines' speed titles: each switch saves the file once per engine title.
    writeWorkFile(QStringLiteral("engines.json"), R"({"channels": {"2560": "#E Engine RPM",
        "2592": "#E Engine RPM", "2624": "#E Engine RPM", "100": "#E Not an engine"}, "groups": {}})");
    ASSERT_TRUE(store->LoadChannels(QStringLiteral("engines.json")));
    struct Case
    {
        engineMode mode;
        QString raw2592;
        QString shown2560;
        QString shown2624;
    };
    // The raw title holds only the marker, and the shown one is worked out from the channel. With
    // "#M", 2560 is engine 0 and 2624 is (2624 - 2560) / 32 = engine 2. With "#D", every engine
    // here but the first shows S.
    const Case cases[] = {
        {engineMode::PORT_STARBOARD, "#D Engine RPM", "P Engine RPM", "S Engine RPM"},
        {engineMode::NUMBERED_ENGINES, "#M Engine RPM", "0 Engine RPM", "2 Engine RPM"},
        {engineMode::SINGLE_ENGINE, "#E Engine RPM", "Engine RPM", "Engine RPM"},
    };
    for (const Case &c : cases) {
        store->SetEngineMode(c.mode);
        EXPECT_EQ(store->rawTitle(2592), c.raw2592);
        EXPECT_EQ(store->GetChannelTitle(2560, false), c.shown2560);
        EXPECT_EQ(store->GetChannelTitle(2624, false), c.shown2624);
        EXPECT_EQ(store->iniValue(Settings::cEngineMode, -1).toInt(), int(c.mode));
    }
    // Channels of the engine range that have no record get none; others are left alone.
    EXPECT_FALSE(store->hasChannelRecord(2575));
    EXPECT_EQ(store->rawTitle(100), QStringLiteral("#E Not an engine"));
}

namespace {

// Notes each mode switch before passing it on to the real one, so the switches that SetEngineSeen
// makes by itself can be listed in order. This works only as long as SetEngineMode is virtual and
// SetEngineSeen calls it through the object.
class EngineModeRecorder : public InspectableStore
{
public:
    void SetEngineMode(engineMode mode) override
    {
        modes.append(int(mode));
        DataStore::SetEngineMode(mode);
    }
    QList<int> modes;
};

} // namespace

TEST_F(DataStoreTest, EngineSeenDerivesTheModeFromEveryInstanceSeen)
{
    struct Case
    {
        QList<uchar> instances;
        int modeBefore;
        QList<int> switches;
    };
    // Engine 0 alone gives mode 0, engines 0 and 1 give mode 1, and a set such as {1} or {3} gives
    // mode 2. A switch is made only if the result differs from the current mode: {0, 1} from mode
    // 2 passes through 0 to 1, while from mode 0 the first engine changes nothing.
    const Case cases[] = {
        {{0, 1}, 2, {0, 1}},
        {{0, 1}, 0, {1}},
        {{1}, 2, {}},
        {{3}, 0, {2}},
        {{0, 1, 3}, 2, {0, 1, 2}},
    };
    EngineModeRecorder store;
    // Without engine titles a mode switch rewrites nothing, which keeps this quick.
    writeWorkFile(QStringLiteral("none.json"), R"({"channels": {}, "groups": {}})");
    ASSERT_TRUE(store.LoadChannels(QStringLiteral("none.json")));
    for (const Case &c : cases) {
        store.SetEngineMode(engineMode(c.modeBefore));
        // The engines seen add up in this mask, so it is cleared for each case. The recorder is
        // cleared after the direct SetEngineMode call above, which it has noted as well.
        store.engineSeenMask = 0;
        store.modes.clear();
        for (const uchar i : c.instances)
            store.SetEngineSeen(i);
        // Compared as vectors: Qt 6.4 compares two empty lists through a null pointer.
        EXPECT_EQ(std::vector<int>(store.modes.begin(), store.modes.end()),
                  std::vector<int>(c.switches.begin(), c.switches.end()));
    }
}

// Storing a value and queueing its announcement must happen in one order for all threads. If two
// writers could store in one order and announce in the other, a receiver would end on a value that
// the store no longer holds. The bearing switches add a third thread that works on the channel
// table meanwhile.
TEST_F(DataStoreTest, ConcurrentWritersKeepTheLastAnnouncedValue)
{
    auto store = makeStore();
    constexpr int kWrites = 100000;
    constexpr int kChannel = 65;

    // Receivers live on this thread, as every receiver of the store does.
    QObject receiver;
    Backend::CellData last;
    int received = 0;
    // With the receiver as context, the lambda runs on this thread from queued events, so last and
    // received need no lock although the writers run elsewhere.
    QObject::connect(store.get(), &DataStore::DataUpdate, &receiver, [&](const Backend::CellData &data) {
        if (data.channel == kChannel) {
            last = data;
            ++received;
        }
    });

    std::atomic<bool> writing{true};
    auto writer = [&](int base) {
        for (int i = 0; i < kWrites; ++i)
            store->SetChannelData(kChannel, base + i, QString::number(base + i));
    };
    std::thread a(writer, 0);
    // The bases keep the two value ranges apart, so the final value is either 99999 or 1099999 and
    // equal values cannot hide a wrong order.
    std::thread b(writer, 1000000);
    std::thread modes([&] {
        bool magnetic = false;
        while (writing.load()) {
            store->SetBearingMode(magnetic);
            magnetic = !magnetic;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    a.join();
    b.join();
    // Cleared only after both writers are done, so bearing switches go on for as long as values
    // are written.
    writing = false;
    modes.join();

    processEvents();
    EXPECT_EQ(received, 2 * kWrites);
    EXPECT_EQ(last.dataVal, store->GetChannelData(kChannel));
    EXPECT_EQ(last.dataString, store->GetChannelText(kChannel));
}

// The result tells the caller whether the request took effect: it is refused and not remembered
// before the loop runs, so the one request made inside the loop gives a count of exactly one.
TEST_F(DataStoreTest, QuitRequestsBeforeTheEventLoopHaveNoEffect)
{
    EXPECT_FALSE(QuitRequest::request());
    EXPECT_EQ(quits, 0);
    runInEventLoop([] { EXPECT_TRUE(QuitRequest::request()); });
    EXPECT_EQ(quits, 1);
}

// Getters must look a channel up without inserting it and answer with defaults. Otherwise merely
// asking for a channel would make hasChannelRecord true and grow the table.
TEST_F(DataStoreTest, ReadersOfAnUnseenChannelAddNoRecord)
{
    auto store = makeStore();
    EXPECT_EQ(store->GetChannelText(777), QStringLiteral("OFF"));
    EXPECT_EQ(store->GetChannelData(777), 0);
    EXPECT_EQ(store->GetChannelTitle(777, false), QStringLiteral("CH777"));
    EXPECT_EQ(store->GetChannelTitle(-7, false), QStringLiteral("Select Channel"));
    EXPECT_EQ(store->GetChannelTimestamp(777), 0);
    EXPECT_TRUE(store->HasChannelDataAged(777));
    EXPECT_EQ(store->GetChannelFormat(777), 0);
    EXPECT_EQ(store->GetChannelNode(777), 0);
    EXPECT_FALSE(store->hasChannelRecord(777));
    EXPECT_FALSE(store->hasChannelRecord(-7));

    // Writers still make the record.
    store->SetChannelData(777, 1, QStringLiteral("1"));
    EXPECT_TRUE(store->hasChannelRecord(777));
    store->SetChannelTitle(778, QStringLiteral("Mine"));
    EXPECT_EQ(store->GetChannelTitle(778, false), QStringLiteral("Mine"));
}

TEST_F(DataStoreTest, ValuesOfABatchLeaveTogetherInOrder)
{
    auto store = makeStore();
    QList<int> seen;
    QObject::connect(store.get(), &DataStore::DataUpdate, store.get(),
                     [&](const Backend::CellData &data) { seen.append(int(data.dataVal)); });
    std::atomic<bool> stored{false};
    std::thread canThread([&] {
        DataStore::UpdateBatch batch(store.get());
        // The values go to channels 65, 66 and 67 in turn. The last one, 999, falls on channel 65
        // because 999 % 3 is 0, which is the value checked after the join.
        for (int i = 0; i < 1000; ++i)
            store->SetChannelData(65 + i % 3, i, QString::number(i));
        stored = true;
    });
    // The batch ends with the thread's function, so after the join its values have been handed
    // over, but they wait for this thread to process its events.
    canThread.join();
    ASSERT_TRUE(stored);
    // Stored at once, announced on the store's thread when it next handles its events.
    EXPECT_EQ(store->GetChannelData(65), 999);
    EXPECT_TRUE(seen.isEmpty());
    processEvents(0);
    ASSERT_EQ(seen.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen.at(i), i);

    // Without a batch, and inside one on the store's own thread, every value leaves at once.
    store->SetChannelData(65, 5000, QStringLiteral("5000"));
    EXPECT_EQ(seen.last(), 5000);
    {
        // On the store's own thread the batch holds 5001 back until the block ends. Its destructor
        // then announces the value directly, without a turn of the event loop.
        DataStore::UpdateBatch batch(store.get());
        store->SetChannelData(65, 5001, QStringLiteral("5001"));
        EXPECT_EQ(seen.last(), 5000);
    }
    EXPECT_EQ(seen.last(), 5001);
}

TEST_F(DataStoreTest, AStartSavesNothingThatIsUnchangedAndAModeSwitchSavesTheTitlesOnce)
{
    {
        // The first store puts both modes on file and is destroyed at the end of the block, so
        // whatever it writes on its way out is counted before the second one starts.
        auto first = makeStore();
        first->SetBearingMode(false);
        first->SetEngineMode(engineMode::NUMBERED_ENGINES);
        processEvents(50);
    }
    const quint64 before = Platform::syncCount();
    auto store = makeStore();
    EXPECT_EQ(Platform::syncCount(), before) << "the files already hold what the start would write";

    const StoredFile::Stamp headings = StoredFile::Stamp::of(DataFiles::cChannels);
    const quint64 writes = StoredFile::writeCount(workFile(DataFiles::cChannels));
    // The files hold the numbered mode, so this switch really changes the titles. The flush puts
    // the pending save on file before the writes are counted, and the changed stamp confirms that
    // the channel file itself was replaced.
    store->SetEngineMode(engineMode::PORT_STARBOARD);
    ASSERT_TRUE(store->FlushPendingSaves());
    EXPECT_EQ(StoredFile::writeCount(workFile(DataFiles::cChannels)), writes + 1) << "120 engine titles, one save";
    EXPECT_NE(StoredFile::Stamp::of(DataFiles::cChannels), headings);
}
