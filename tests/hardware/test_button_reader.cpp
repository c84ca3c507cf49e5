// The keypad decoder: report sequences against the signals they give, its timers, and the GPIO
// key line through a fake chip.
#include "ButtonReader.h"
#include "DataStoreFixture.h"
#include "EventLoop.h"
#include "FakeGpio.h"
#include "NamedCase.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <optional>

namespace {

// Records the decoder's signals, and what it asks of the data store, as short words in order.
class KeyRecorder
{
public:
    // The reader is the context object of these connections, the store's included, so they end
    // with the reader and not with the recorder. The recorder must therefore exist whenever the
    // reader or the store emits.
    KeyRecorder(ButtonReader &reader, DataStore &store)
    {
        // Captured by value below, because this local is gone once the constructor returns; a copy
        // carries only the pointer to the recorder.
        auto add = [this](const QString &word) { words << word; };
        QObject::connect(&reader, &ButtonReader::pressedButton, &reader,
                         [add](int b) { add(QString("button:%1").arg(b)); });
        QObject::connect(&reader, &ButtonReader::pressedPage, &reader, [add] { add("page"); });
        QObject::connect(&reader, &ButtonReader::pressedUp, &reader, [add] { add("up"); });
        QObject::connect(&reader, &ButtonReader::pressedDown, &reader, [add] { add("down"); });
        QObject::connect(&reader, &ButtonReader::pressedMenu, &reader, [add] { add("menu"); });
        QObject::connect(&reader, &ButtonReader::pressedLighting, &reader, [add] { add("lighting"); });
        QObject::connect(&reader, &ButtonReader::resetKeyboard, &reader, [add] { add("reset"); });
        QObject::connect(&reader, &ButtonReader::lockKeyboard, &reader,
                         [add](bool on) { add(QString("lock:%1").arg(on)); });
        QObject::connect(&reader, &ButtonReader::exitMenu, &reader, [add] { add("exit"); });
        // The store outlives a decoder when a test makes a second one. With the reader as context,
        // deleting the old decoder also drops its recorder's connections to the store.
        QObject::connect(&store, &DataStore::splashToggled, &reader,
                         [add](bool on) { add(QString("splash:%1").arg(on)); });
        // The colour's enum value is itself a character code, so level 5 in red is recorded as
        // "keypad:5R".
        QObject::connect(&store, &DataStore::ButtonLightingUpdate, &reader, [add](uchar level, ButtonLighting colour) {
            add(QString("keypad:%1%2").arg(level).arg(QChar(char(colour))));
        });
    }
    QStringList words;
};

// Leaves making the decoder to each test, so that lock, orientation, screensaver or chip faults
// can be set up before `makeReader` constructs it.
class ButtonReaderTest : public DataStoreTest
{
protected:
    void SetUp() override
    {
        DataStoreTest::SetUp();
        gpio.emplace();
        store = makeStore();
    }

    // The recorder connects after the reader is built, so nothing signalled during or before
    // construction is recorded. A screensaver turned on beforehand leaves no "splash:1" in the
    // words.
    void makeReader()
    {
        reader = std::make_unique<ButtonReader>(store.get());
        recorder = std::make_unique<KeyRecorder>(*reader, *store);
    }

    // Finds a timer by its object name among the reader's children, so these names are part of
    // what the tests rely on. An unknown name gives null.
    QTimer *timer(const QString &name) const { return reader->findChild<QTimer *>(name); }

    // A timer's expiry, without waiting for it; nothing when it is not running.
    void fire(const QString &name)
    {
        QTimer *t = timer(name);
        ASSERT_NE(t, nullptr) << name.toStdString();
        // Sequences use this to show that a timer was stopped: after "6", "0" a fired lockTimer
        // must give no word.
        if (!t->isActive())
            return;
        // A real single-shot timer is already inactive when its timeout is delivered. Stopping it
        // here gives the slots the same state and keeps the real expiry from following later.
        if (t->isSingleShot())
            t->stop();
        // QTimer's timeout is a private signal that outside code cannot emit, so it is invoked by
        // name. Within one thread the call is direct, and its effects are in place on return.
        QMetaObject::invokeMethod(t, "timeout");
    }

    // The reader has read the GPIO key's edges pushed so far, and its debounce has decided on the
    // last of them, at once rather than when its timer runs out.
    void debounce()
    {
        ASSERT_TRUE(waitUntil([&] { return gpio->pendingEdges(22) == 0; }, 30000));
        // If the timer ran out by itself during the wait, the decision has already been made and
        // this does nothing.
        fire("debounceTimer");
    }

    // Steps: a number is a report; "fire <timer>" a timer's expiry.
    void run(const QStringList &steps)
    {
        // Reports get the carriage return that ends them on the serial line. For a timer step,
        // mid(5) drops "fire ", so "fire lockTimer" expires "lockTimer".
        for (const QString &step : steps) {
            if (step.startsWith("fire "))
                fire(step.mid(5));
            else
                reader->handleButtonMessage(step + "\r");
        }
    }

    // Members are destroyed in reverse order: recorder, reader, store, then the fake chip. The
    // reader holds a plain pointer to the store and so must go before it. The chip is optional so
    // that a test can take it away.
    std::optional<FakeGpio> gpio;
    std::unique_ptr<InspectableStore> store;
    std::unique_ptr<ButtonReader> reader;
    std::unique_ptr<KeyRecorder> recorder;
};

// In the table below the first initializer goes to the base and gives the case its name; the rest
// fill these fields in declared order. A case without a setup leaves it empty and changes nothing.
struct KeyCase : NamedCase<KeyCase>
{
    QStringList steps;
    QStringList expected;
    QString setup; // "locked", "portrait", "screensaver", "test"
};

class KeySequences : public ButtonReaderTest, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(KeySequences, GiveTheirSignals)
{
    const KeyCase &c = GetParam();
    // These three act on the store and come before the reader is made; test mode is a call on the
    // reader itself and has to come after.
    if (c.setup == "locked")
        store->SetKeypadLock(true);
    if (c.setup == "portrait")
        store->config["orientation"] = "portrait";
    if (c.setup == "screensaver")
        store->toggleSplash(true);
    makeReader();
    if (c.setup == "test")
        reader->enableTestMode();
    run(c.steps);
    EXPECT_EQ(recorder->words, c.expected);
}

// A report is a bit mask of the keys held, bit n being button n: 1 page, 2 up, 4 down, 8 menu, 16
// lighting, and 0 for all released. The chord is exactly up and down, 2 + 4 = 6, so 7 (page too)
// and 38 (32 + 4 + 2) reach only the ten-second hold. 257 is 256 + 1 and counts as page.
// 4294967298 is 2^32 + 2, which would pass for up if it were cut to 32 bits. "abc" acts like a
// release, so the 2 after it is a new press.
INSTANTIATE_TEST_SUITE_P(
    Keypad, KeySequences,
    ::testing::Values(
        KeyCase {"UpPressedAndReleased", {"2", "0"}, {"button:1", "up"}},
        KeyCase {"RepeatedReportIsOnePress", {"2", "2", "2", "0"}, {"button:1", "up"}},
        KeyCase {"PageAndMenu", {"1", "0", "8", "0"}, {"button:0", "page", "button:3", "menu"}},
        KeyCase {"ChangeFromOneKeyToAnotherIsNoPress", {"2", "4", "0"}, {"button:1", "up"}},
        KeyCase {"LightingStepsAtItsRelease", {"16", "0"}, {"button:4", "lighting"}},
        KeyCase {
            "LightingHeldTurnsTheScreensaverOn", {"16", "fire longPressTimer4", "0"}, {"button:4", "splash:1", "exit"}},
        KeyCase {"SecondKeyCancelsTheLightingStep", {"16", "18", "2", "0"}, {"button:4"}},
        KeyCase {"ChordLocks", {"2", "6", "fire lockTimer"}, {"button:1", "up", "lock:1"}},
        KeyCase {"ChordHeldAlsoResetsTheKeyboard",
                 {"2", "6", "fire lockTimer", "fire holdTimer"},
                 {"button:1", "up", "lock:1", "reset"}},
        KeyCase {"ThreeKeysOnlyHold", {"7", "fire lockTimer", "fire holdTimer"}, {"reset"}},
        KeyCase {"HigherBitsSpoilTheChord", {"38", "fire lockTimer", "fire holdTimer"}, {"reset"}},
        KeyCase {"ReleaseStopsTheChordAndHold", {"6", "0", "fire lockTimer", "fire holdTimer"}, {}},
        KeyCase {
            "LockedKeysOnlyPress", {"1", "0", "2", "fire longPressTimer1", "0"}, {"button:0", "button:1"}, "locked"},
        KeyCase {"ChordUnlocksWhileLocked", {"6", "fire lockTimer"}, {"lock:0"}, "locked"},
        KeyCase {"PortraitSwapsUpAndDown", {"2", "0", "4", "0"}, {"button:1", "down", "button:2", "up"}, "portrait"},
        KeyCase {"KeyWakesTheScreensaverOnly", {"8", "0"}, {"button:3", "splash:0"}, "screensaver"},
        KeyCase {"TestModeLightsTheKeypad",
                 {"1", "0", "2", "0", "4", "0", "8", "0", "16", "0"},
                 {"button:0", "keypad:5R", "button:1", "keypad:5G", "button:2", "keypad:5B", "button:3", "keypad:5W",
                  "button:4", "keypad:5F"},
                 "test"},
        KeyCase {"TestModeLongPressExits",
                 {"8", "fire longPressTimer3", "1", "0", "1", "fire longPressTimer0"},
                 {"button:3", "keypad:5W", "exit", "button:0", "keypad:5R", "exit"},
                 "test"},
        KeyCase {"ReportThatIsNoNumberIsNoKey", {"2", "abc", "2", "0"}, {"button:1", "up", "button:1", "up"}},
        KeyCase {"ReportBeyond32BitsIsNoKey", {"4294967298", "0"}, {}},
        KeyCase {"BitsAbove7AreIgnored", {"257", "0"}, {"button:0", "page"}}),
    KeyCase::testName);

TEST_F(ButtonReaderTest, HeldUpRepeatsFasterDownToFiftyMilliseconds)
{
    makeReader();
    reader->handleButtonMessage("2\r");
    QTimer *repeat = timer("longPressTimer1");
    ASSERT_TRUE(repeat->isActive());
    EXPECT_EQ(repeat->interval(), 800);
    QList<int> intervals;
    for (int i = 0; i < 6; ++i) {
        fire("longPressTimer1");
        intervals << repeat->interval();
    }
    // Each expiry halves the interval, from 800 to 400, 200, 100 and 50, where it stays instead of
    // going on to 25.
    EXPECT_EQ(intervals, QList<int>({400, 200, 100, 50, 50, 50}));
    // One step at the press itself and one for each of the six expiries.
    EXPECT_EQ(recorder->words.count("up"), 7);
    // Repeats at 800, 1200, 1400, 1500, 1550 ms after the press, then every 50 ms.
    reader->handleButtonMessage("0\r");
    EXPECT_FALSE(repeat->isActive());

    // A key calling for its long press directly runs the same step.
    recorder->words.clear();
    // No key is held here, so the step comes without a "button:2" before it.
    reader->longPress(2);
    EXPECT_EQ(recorder->words, QStringList({"down"}));
}

TEST_F(ButtonReaderTest, TimersHaveTheirPeriods)
{
    makeReader();
    // Set before the report that starts the timer. Qt's default coarse timers may be off by 5 %,
    // which is 500 ms of 10000 and would swamp the 50 ms measured below.
    timer("holdTimer")->setTimerType(Qt::PreciseTimer); // so its remaining time can be read
    reader->handleButtonMessage("16");
    EXPECT_EQ(timer("longPressTimer4")->interval(), 2000);
    // Comes with no 0 in between: the lighting key goes and the chord starts in a single report,
    // which must also end the lighting key's long press.
    reader->handleButtonMessage("6");
    EXPECT_EQ(timer("lockTimer")->interval(), 200);
    EXPECT_TRUE(timer("lockTimer")->isActive());
    EXPECT_EQ(timer("holdTimer")->interval(), 10000);
    EXPECT_FALSE(timer("longPressTimer4")->isActive()) << "a second key stops the long presses";
    // The hold runs on while the chord is reported again.
    ASSERT_TRUE(waitUntil([&] { return timer("holdTimer")->remainingTime() < 9950; }, 30000));
    // Had this report restarted the hold, the remaining time would be back near 10000 and the
    // check below would fail.
    reader->handleButtonMessage("6");
    EXPECT_LT(timer("holdTimer")->remainingTime(), 9950);
}

TEST_F(ButtonReaderTest, ChordStoresTheLockAndTheNextDecoderReadsIt)
{
    makeReader();
    run({"6", "fire lockTimer"});
    EXPECT_TRUE(store->IsKeypadLock());
    // Needed before `makeReader`, which constructs the new reader before its assignment deletes
    // the old one; otherwise two decoders would exist at once, both wanting the GPIO line.
    reader.reset();
    makeReader();
    run({"1", "0"});
    // The press without a "page" after it shows that the new decoder started out locked.
    EXPECT_EQ(recorder->words, QStringList({"button:0"}));
}

TEST_F(ButtonReaderTest, GpioKeyIsAPageKeyAfterItsDebounce)
{
    // Each of these changes what a serial page key does: the lock drops "page", the screensaver
    // takes the key to wake up, and test mode lights the keypad instead.
    store->SetKeypadLock(true);
    store->toggleSplash(true);
    makeReader();
    reader->enableTestMode();
    EXPECT_EQ(gpio->openedPath(), "/dev/gpiochip0");
    ASSERT_EQ(gpio->lines().count(22), 1u);
    EXPECT_EQ(gpio->lines().at(22).consumer, "ButtonReader");
    EXPECT_TRUE(log.contains("ButtonReader initialized on line 22"));

    // Lock, screensaver and test mode leave the GPIO key alone.
    gpio->pushEdge(22, Gpio::Edge::Falling);
    // A falling edge is a press. This one waits for the debounce timer to run out by itself; the
    // later edges use `debounce` to skip that wait.
    EXPECT_TRUE(waitUntil([&] { return !recorder->words.isEmpty(); }, 30000));
    EXPECT_EQ(recorder->words, QStringList({"button:0", "page"}));
    gpio->pushEdge(22, Gpio::Edge::Rising);
    debounce();
    // The rising edge is the release and adds no word.
    EXPECT_EQ(recorder->words.size(), 2);

    // A bounce shorter than the debounce is nothing; a burst decides on its last edge.
    recorder->words.clear();
    gpio->pushEdge(22, Gpio::Edge::Falling);
    gpio->pushEdge(22, Gpio::Edge::Rising);
    debounce();
    // The last edge was the release, which matches the state before the burst, so there is no
    // press to report.
    EXPECT_TRUE(recorder->words.isEmpty());
    gpio->pushEdge(22, Gpio::Edge::Falling);
    gpio->pushEdge(22, Gpio::Edge::Rising);
    gpio->pushEdge(22, Gpio::Edge::Falling);
    debounce();
    // Three edges ending low make one press, not two.
    EXPECT_EQ(recorder->words, QStringList({"button:0", "page"}));
}

TEST_F(ButtonReaderTest, GpioReadFailureIsLogged)
{
    makeReader();
    // Set before the edge, since the edge is what makes the reader read.
    gpio->nextReadError = "Input/output error";
    gpio->pushEdge(22, Gpio::Edge::Falling);
    EXPECT_TRUE(waitUntil([&] { return log.contains("Failed to read GPIO event:"); }, 30000));
    EXPECT_TRUE(log.messages(QtInfoMsg).contains("Failed to read GPIO event: Input/output error"));
    EXPECT_FALSE(timer("debounceTimer")->isActive()) << "a failed read decides nothing";
    EXPECT_TRUE(recorder->words.isEmpty());
}

TEST_F(ButtonReaderTest, LineHeldElsewhereLeavesTheSerialKeypadWorking)
{
    // Has to be in place before the reader is made, which is when it requests the line.
    gpio->busyLines[22] = "Device or resource busy";
    makeReader();
    EXPECT_TRUE(log.messages(QtWarningMsg).contains("Failed to request GPIO line 22 , error: Device or resource busy"));
    EXPECT_FALSE(log.contains("ButtonReader initialized"));
    run({"2", "fire longPressTimer1", "0"});
    EXPECT_EQ(recorder->words, QStringList({"button:1", "up", "up"}));
}

TEST_F(ButtonReaderTest, MissingChipIsReportedAndTheKeypadKeepsItsFeatures)
{
    gpio.reset(); // the machine's own: it has no GPIO chip
    store->SetKeypadLock(true);
    makeReader();
    const QStringList warnings = log.messages(QtWarningMsg).filter("GPIO");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith("Failed to open GPIO chip: \"/dev/gpiochip0\" , error: "))
        << warnings.first().toStdString();
    // Locked, so the first key gives only its "button:0" until the chord unlocks. The 2 after the
    // chord counts as a press even without a 0 between, and steps up at the press and again at the
    // expiry. The second chord is only held, its lockTimer not fired, so it gives "reset" and no
    // second lock word.
    run({"1", "0", "6", "fire lockTimer", "2", "fire longPressTimer1", "0", "6", "fire holdTimer"});
    EXPECT_EQ(recorder->words, QStringList({"button:0", "lock:0", "button:1", "up", "up", "reset"}));
}

TEST_F(ButtonReaderTest, ChipThatThisMachineCannotSimulateIsNotWarnedOf)
{
    gpio.reset();
    // Lists one device path per line. The chip is absent as in the test before; its entry here is
    // what keeps the warning away, and the key still works.
    sysroot.writeFile("/etc/vyr-not-simulated", "/dev/i2c-1\n/dev/gpiochip0\n");
    makeReader();
    EXPECT_TRUE(log.messages(QtWarningMsg).filter("GPIO").isEmpty());
    run({"1", "0"});
    EXPECT_EQ(recorder->words, QStringList({"button:0", "page"}));
}

} // namespace
