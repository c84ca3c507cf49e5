// Editing on a page: dropdowns with live preview, numbers and times digit by digit, saving.
// The slots are called as the state machine's key flows call them.
#include "MenuFixture.h"
#include "NamedCase.h"

#include <ostream>

namespace {

// Follows an edit from opening a row to saving it, by calling the engine's slots directly. Row
// callbacks append to the shared log `calls`, and EngineSignals collects what the engine emits, so
// tests compare the exact order of getter, preview, feedback and save. Opening a dropdown goes one
// level down; a number goes two, first to the row and then to one digit. saveSetting() stores the
// value and closeDropDown() leaves the row. DigitStep repeats a single digit step over a table of
// limits, signs and time formats.
class MenuEditing : public MenuTest
{
protected:
    // The engine has to exist before enterMenu(), and the menu has to be replaced before it is
    // entered. Every test then starts on the open Settings page with the drawing callbacks already
    // in the log, which is why tests clear `calls` first.
    void SetUp() override
    {
        MenuTest::SetUp();
        makeEngine();
        // Tests address these rows by index: 0 a dropdown, 1 a number with three digits and one
        // decimal, 2 the blank row, 3 a dropdown without options.
        settingsRows = rows({dropdown("Mode", &mode, {"A", "B", "C"}), numeric("Offset", &offset, 3, 1), EmptyDropdown,
                             dropdown("Nothing", &mode, {})});
        settings = page("Settings", MenuPageType::Edit, settingsRows);
        MenuInterface::mainMenu = list("Main", nullptr, {settings});
        engine->enterMenu();
        engine->enterSubMenu();
    }

    // Menu on a row of the open page.
    void openRow(int row)
    {
        // Places the cursor directly instead of stepping, so the log holds nothing but the opening
        // itself.
        backend.setProperty("menuIndex", row);
        engine->openOption();
    }

    // Index of the selected option, so "B". The dropdown's save callback only logs; this value
    // stays 1 after "C" is saved.
    int mode = 1;
    // In tenths, as the row has one decimal: 123.4.
    int offset = 1234;
    // Kept so that tests can add, replace or change rows while the page is open.
    MenuPageItems *settingsRows = nullptr;
    QSharedPointer<MenuPage> settings;
};

} // namespace

TEST_F(MenuEditing, DropdownPreviewsWhileSteppingAndSavesOnlyTheChosenOption)
{
    EngineSignals signalsSeen(engine.get());
    calls.clear();
    openRow(0);
    expectMode(Mode::DropdownOpen, 0);
    EXPECT_EQ(menuIndex(), 1);
    EXPECT_EQ(signalsSeen.take(), (QStringList{"Dropdown", "startMenuTimeout"}));
    // Opening reads the getter once, moves the cursor to its option and previews that option, with
    // the cursor already at 1.
    EXPECT_EQ(calls, (QStringList{"get Mode", "preview Mode:B at 1"}));

    // The newly highlighted option previews before the cursor moves; both ends wrap.
    struct Step
    {
        bool down;
        int index;
        const char *preview;
    };
    // Starting at 1: down gives 2, down again wraps to 0, up wraps back to 2. The "at" number is
    // the cursor before the move, so the preview of C still reports 1.
    const Step steps[] = {{true, 2, "preview Mode:C at 1"}, {true, 0, "preview Mode:A at 2"},
                          {false, 2, "preview Mode:C at 0"}};
    for (const Step &step : steps) {
        calls.clear();
        step.down ? engine->incrementMenuIndex() : engine->decrementMenuIndex();
        EXPECT_EQ(menuIndex(), step.index);
        EXPECT_EQ(calls, QStringList{step.preview});
        EXPECT_EQ(signalsSeen.take(), QStringList{"startMenuTimeout"});
        expectMode(Mode::DropdownOpen, 0);
    }

    calls.clear();
    engine->saveSetting();
    // Saving does not close the dropdown; that takes closeDropDown(), which puts the cursor back
    // on the row.
    EXPECT_EQ(calls, QStringList{"save Mode:C"});
    engine->closeDropDown();
    expectMode(Mode::Page);
    EXPECT_EQ(menuIndex(), 0);

    // Page closes without saving; the redraw shows the getter's option.
    QSignalSpy models(&backend, &Backend::menuEditModelEmitted);
    openRow(0);
    // Two steps from "B" wrap round to "A", so the highlighted option differs from the stored one
    // when the dropdown is closed.
    engine->incrementMenuIndex();
    engine->incrementMenuIndex();
    calls.clear();
    engine->closeDropDown();
    EXPECT_TRUE(calls.filter("save").isEmpty());
    // Index 1 comes from the getter again, so the abandoned highlight has left no trace in the
    // model.
    EXPECT_EQ(models.last().at(1).value<QList<QVariantMap>>().first().value("active"), 1);
    EXPECT_EQ(stack(), Stack{0});
}

TEST_F(MenuEditing, BlankRowClosesAtOnceWithoutSaving)
{
    EngineSignals signalsSeen(engine.get());
    calls.clear();
    openRow(2);
    // Unlike an ordinary dropdown, the blank row also emits cancelTransition, and it does so
    // before the time-out is restarted.
    EXPECT_EQ(signalsSeen.take(), (QStringList{"Dropdown", "cancelTransition", "startMenuTimeout"}));
    engine->closeDropDown();
    expectMode(Mode::Page);
    EXPECT_EQ(menuIndex(), 2);
    EXPECT_TRUE(calls.filter("save").isEmpty());
}

TEST_F(MenuEditing, GetterNamingNoOptionPreviewsNothing)
{
    // Codes from the network or a hand-edited file: -1, or one past the options.
    struct Case
    {
        int code;
        int cursor;
        int afterDown;
        const char *preview;
    };
    // The cursor is moved to the nearest option: -1 to 0, and 3 to 2, the last of three. Nothing
    // is previewed on opening, as the code names no option. The first step goes from that cursor,
    // so 2 wraps to 0.
    const Case cases[] = {{-1, 0, 1, "preview Mode:B at 0"}, {3, 2, 0, "preview Mode:A at 2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        mode = c.code;
        calls.clear();
        openRow(0);
        EXPECT_EQ(menuIndex(), c.cursor);
        EXPECT_TRUE(calls.filter("preview").isEmpty());
        calls.clear();
        engine->incrementMenuIndex();
        EXPECT_EQ(menuIndex(), c.afterDown);
        EXPECT_EQ(calls, QStringList{c.preview});
        engine->closeDropDown();
    }

    // No options at all: opening runs nothing, stepping and Menu change nothing.
    calls.clear();
    // With an empty option list the cursor is -1 and must stay there. Wrapping by the option count
    // would divide by zero or leave a false index, and the log shows only the getter was run.
    openRow(3);
    EXPECT_EQ(menuIndex(), -1);
    engine->incrementMenuIndex();
    engine->decrementMenuIndex();
    EXPECT_EQ(menuIndex(), -1);
    engine->saveSetting();
    EXPECT_EQ(calls, QStringList{"get Nothing"});
    engine->closeDropDown();
    expectMode(Mode::Page);
}

TEST_F(MenuEditing, NumericCursorStartsBeforeThePointAndWrapsWithoutFeedback)
{
    EngineSignals signalsSeen(engine.get());
    calls.clear();
    openRow(1);
    expectMode(Mode::NumericOpen, 1);
    EXPECT_EQ(signalsSeen.take(), (QStringList{"Numeric", "startMenuTimeout"}));
    // Positions count from the left: 0 to 2 are the three digits before the point, 3 is the
    // fraction. The cursor starts on the units, position 2.
    EXPECT_EQ(menuIndex(), 2);
    EXPECT_EQ(engine->editValue, 1234);

    // From 2 the cursor goes to 3, wraps to 0, then reaches 1; two steps back give 0 and then 3.
    // Only the position moves, so no feedback is expected.
    const int expected[] = {3, 0, 1};
    for (int index : expected) {
        engine->incrementMenuIndex();
        EXPECT_EQ(menuIndex(), index);
    }
    engine->decrementMenuIndex();
    engine->decrementMenuIndex();
    EXPECT_EQ(menuIndex(), 3);
    EXPECT_TRUE(calls.filter("feedback").isEmpty());
    expectMode(Mode::NumericOpen, 1);
}

// Each step depends on the one before it. The stack grows from the list entry to the row and then
// to the digit position, while the cursor means a position when the row is open and the value
// itself when a digit is open.
TEST_F(MenuEditing, DigitEditsAreStoredWhenEachDigitCloses)
{
    EngineSignals signalsSeen(engine.get());
    QSignalSpy models(&backend, &Backend::menuEditModelEmitted);
    struct Step
    {
        const char *name;
        std::function<void()> act;
        Mode mode;
        int index;
        Stack stack;
        QStringList called;
    };
    // Position 2 is the units digit of a number held in tenths, so one step is 10: 1234 becomes
    // 1224. The fraction at position 3 steps by 1, giving 1225. Opening the second digit at 1224
    // shows that the first one was already stored.
    const Step steps[] = {
        {"open the row", [&] { openRow(1); }, Mode::NumericOpen, 2, {0, 1}, {}},
        {"open the units digit", [&] { engine->openDigit(); }, Mode::DigitOpen, 1234, {0, 1, 2},
         {"feedback Offset 1234"}},
        {"down by ten", [&] { engine->incrementMenuIndex(); }, Mode::DigitOpen, 1224, {0, 1, 2},
         {"feedback Offset 1224"}},
        {"Menu saves and keeps the row open", [&] { engine->saveSetting(); }, Mode::NumericOpen, 2, {0, 1},
         {"set Offset 1224"}},
        {"to the fraction", [&] { engine->incrementMenuIndex(); }, Mode::NumericOpen, 3, {0, 1}, {}},
        {"the next digit starts from the saved value", [&] { engine->openDigit(); }, Mode::DigitOpen, 1224,
         {0, 1, 3}, {"feedback Offset 1224"}},
        {"up by one", [&] { engine->decrementMenuIndex(); }, Mode::DigitOpen, 1225, {0, 1, 3},
         {"feedback Offset 1225"}},
        {"Page saves as Menu does", [&] { engine->saveSetting(); }, Mode::NumericOpen, 3, {0, 1},
         {"set Offset 1225"}},
        {"Page closes the row", [&] { engine->closeDropDown(); }, Mode::Page, 1, {0}, {"get Mode", "get Nothing"}},
    };
    calls.clear();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The last stack entry is passed as the open digit's position; in DigitOpen it is 2 or 3.
        expectMode(step.mode, 1, step.stack.back());
        EXPECT_EQ(menuIndex(), step.index);
        EXPECT_EQ(stack(), step.stack);
        EXPECT_EQ(calls, step.called);
        calls.clear();
        // Opening and saving a digit restart no time-out.
        const QStringList seen = signalsSeen.take();
        // The step's name selects this check: it applies to names containing "digit" or "saves",
        // so renaming a step can switch it on or off.
        if (QString(step.name).contains("digit") || QString(step.name).contains("saves"))
            EXPECT_FALSE(seen.contains("startMenuTimeout"));
    }
    // Closing the row redraws the page, and that last model carries the stored 1225 for row 1.
    EXPECT_EQ(models.last().at(1).value<QList<QVariantMap>>().at(1).value("active"), 1225);
}

// Feedback takes the value by reference and may change it. On opening, that change reaches neither
// the cursor nor the stored number, whereas after a step it does reach the cursor.
TEST_F(MenuEditing, FeedbackOnOpeningIsReplacedAtSaving)
{
    auto row = qSharedPointerCast<MenuPageItemNumeric>(settingsRows->at(1));
    row->Feedback = [](DataStore *, Backend *, MenuHandler *, int &value) { value = 5000; };
    openRow(1);
    engine->openDigit();
    EXPECT_EQ(menuIndex(), 1234); // the change is not shown
    engine->saveSetting();
    EXPECT_EQ(offset, 1234);

    // While stepping, the Feedback's change is what is shown.
    row->Feedback = [](DataStore *, Backend *, MenuHandler *, int &value) { value += 1; };
    // Saving left the row open on the units position, so the same digit opens again. The Feedback
    // also runs now, but its +1 is not kept: 1234 - 10 + 1 gives 1225.
    engine->openDigit();
    engine->incrementMenuIndex(); // Down on the units (-10), then the Feedback's +1
    EXPECT_EQ(menuIndex(), 1225);
}

TEST_F(MenuEditing, SavingAPageLinkRowDoesNothing)
{
    auto link = QSharedPointer<MenuPageItemPage>::create();
    link->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };
    settingsRows->append(link);
    // Marks row 4, the link just appended, as the open one without going through openOption(), so
    // saveSetting() meets a row kind that has nothing to save.
    backend.setProperty("openDropdown", 4);
    calls.clear();
    engine->saveSetting();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(openTitle(), "Settings");
}

TEST_F(MenuEditing, FeedbackThatRebuildsTheRowsLeavesTheEngineWhole)
{
    auto rebuilding = dropdown("Rebuild", &mode, {"A", "B", "C"});
    // A plain pointer, because a shared one captured in the row's own options would make the row
    // own itself and never be freed. The local `rebuilding` keeps it valid for the whole test.
    MenuPageItemDropdown *raw = rebuilding.data();
    for (MenuPageItemOption &option : rebuilding->options) {
        option.Feedback = [this, raw](DataStore *, Backend *, MenuHandler *) {
            // This clears the option whose callback is running, and the next statement still reads
            // the captured `this`. The engine must therefore run a copy, and must not go back to
            // the option or the old row list afterwards.
            raw->options.clear();
            *settingsRows = {dropdown("New", &mode, {"N"})};
        };
    }
    settingsRows->prepend(rebuilding);
    openRow(0);
    // The cursor comes from the getter's value 1, although the options and the row itself were
    // replaced by the preview on opening.
    EXPECT_EQ(menuIndex(), 1);
    // From here the open row's index refers to a row that was swapped underneath. Stepping, saving
    // and closing must cope with that and still end on the page.
    engine->incrementMenuIndex();
    engine->saveSetting();
    engine->closeDropDown();
    expectMode(Mode::Page);
    QSignalSpy models(&backend, &Backend::menuEditModelEmitted);
    engine->redrawNow();
    EXPECT_EQ(models.last().at(1).value<QList<QVariantMap>>().first().value("name"), "New");
}

// One step of an open digit.
struct DigitCase : NamedCase<DigitCase>
{
    int tens;
    int decimal;
    bool isTime;
    bool allowNegative;
    // Upper limit in the row's own units; the number of digits limits the value as well, and the
    // smaller one wins.
    int maxValue;
    int start;
    // Counted from the left, with 0 the most significant digit.
    int position;
    bool down;
    int value; // in the row's own units
    int shown; // what the cursor shows (clock digits for time rows)
};

class DigitStep : public MenuTest, public ::testing::WithParamInterface<DigitCase>
{
};

// Does one step on one digit and checks it at three places: the Feedback, the cursor and the
// setter. For time rows the cursor shows clock digits while the callbacks get minutes or seconds.
TEST_P(DigitStep, StepsLimitsAndSaves)
{
    const DigitCase &c = GetParam();
    makeEngine();
    int value = c.start;
    auto row = numeric("Digits", &value, c.tens, c.decimal);
    row->isTime = c.isTime;
    row->allowNegative = c.allowNegative;
    row->maxValue = c.maxValue;
    MenuInterface::mainMenu = list("Main", nullptr, {page("Edit", MenuPageType::Edit, rows({row}))});
    engine->enterMenu();
    engine->enterSubMenu();
    engine->openOption();
    // Set between opening the row and opening the digit, because openDigit() takes the position
    // from the cursor.
    backend.setProperty("menuIndex", c.position);
    engine->openDigit();
    // Opening the digit runs the Feedback too, so the log is cleared to leave only the step's own
    // call.
    calls.clear();

    c.down ? engine->incrementMenuIndex() : engine->decrementMenuIndex();
    EXPECT_EQ(calls, QStringList{QStringLiteral("feedback Digits %1").arg(c.value)});
    EXPECT_EQ(menuIndex(), c.shown);

    calls.clear();
    engine->saveSetting();
    EXPECT_EQ(calls, QStringList{QStringLiteral("set Digits %1").arg(c.value)});
    // After saving, the cursor is a position again and rests on the digit just edited.
    EXPECT_EQ(menuIndex(), c.position);
}

// Leaves the digit count as the sole upper limit.
constexpr int kNoMax = INT_MAX;

// Crossing zero keeps the other digits and flips the sign: 5 down by ten gives -15, not -5, and -3
// up by ten gives 13. Steps past a limit stop on it, so 95 up by ten is 99. A value already above
// it may still go down by one, 150 to 149, but going up brings it to 99. Hour digits step by 60 or
// 600 minutes, so 330 (05:30) becomes 390 (06:30). The limit applies to minutes, not to clock
// digits: 9990 stops at 9999, shown as 166 h 39 min.
INSTANTIATE_TEST_SUITE_P(
    Menu, DigitStep,
    ::testing::Values(
        DigitCase{"MostSignificantDigitDownFrom500GivesZero", 4, 0, false, false, kNoMax, 500, 0, true, 0, 0},
        DigitCase{"PlusFiveDownByTenGivesMinusFifteen", 2, 0, false, true, kNoMax, 5, 0, true, -15, -15},
        DigitCase{"MinusFiveUpByTenGivesFifteen", 2, 0, false, true, kNoMax, -5, 0, false, 15, 15},
        DigitCase{"UpOnTheUnitsOfMinusThreeGivesMinusTwo", 2, 0, false, true, kNoMax, -3, 1, false, -2, -2},
        DigitCase{"UpOnTheTensOfMinusThreeGivesThirteen", 2, 0, false, true, kNoMax, -3, 0, false, 13, 13},
        DigitCase{"UpStopsAtTheDigits", 2, 0, false, false, kNoMax, 95, 0, false, 99, 99},
        DigitCase{"UpStopsAtMaxValue", 3, 0, false, false, 250, 200, 0, false, 250, 250},
        DigitCase{"DownStopsAtMinusTheLimit", 2, 0, false, true, kNoMax, -95, 0, true, -99, -99},
        DigitCase{"FractionDigitStepsByOne", 3, 1, false, false, kNoMax, 1234, 3, false, 1235, 1235},
        DigitCase{"AboveTheLimitStaysGoingDown", 2, 0, false, false, kNoMax, 150, 1, true, 149, 149},
        DigitCase{"AboveTheLimitComesBackGoingUp", 2, 0, false, false, kNoMax, 150, 1, false, 99, 99},
        DigitCase{"HoursUpFrom0530Gives0630", 4, 0, true, false, kNoMax, 330, 1, false, 390, 630},
        DigitCase{"TensOfHoursDownFrom0530GivesZero", 4, 0, true, false, kNoMax, 330, 0, true, 0, 0},
        DigitCase{"TensOfMinutesStepTenMinutes", 4, 0, true, false, kNoMax, 330, 2, false, 340, 540},
        DigitCase{"MinutesStepOneMinute", 4, 0, true, false, kNoMax, 330, 3, true, 329, 529},
        DigitCase{"NegativeOffsetStaysNegative", 4, 0, true, true, kNoMax, -330, 3, false, -329, -529},
        DigitCase{"FourDigitMinutesReach9999", 4, 0, true, false, kNoMax, 9990, 2, false, 9999, 16639},
        DigitCase{"PastNinetyNineHoursSavesWhatIsShown", 4, 0, true, false, kNoMax, 5970, 0, false, 6570, 10930},
        DigitCase{"SecondsTensOfHoursStepTenHours", 4, 2, true, false, kNoMax, 3725, 0, false, 39725, 110205},
        DigitCase{"SecondsHoursStepOneHour", 4, 2, true, false, kNoMax, 3725, 1, false, 7325, 20205},
        DigitCase{"SecondsTensOfMinutesStepTenMinutes", 4, 2, true, false, kNoMax, 3725, 2, false, 4325, 11205},
        DigitCase{"SecondsMinutesStepOneMinute", 4, 2, true, false, kNoMax, 3725, 3, false, 3785, 10305},
        DigitCase{"SecondsTensStepTenSeconds", 4, 2, true, false, kNoMax, 3725, 4, true, 3715, 10155},
        DigitCase{"SecondsStepOneSecond", 4, 2, true, false, kNoMax, 3725, 5, false, 3726, 10206},
        DigitCase{"MinutesOnlyRowStepsTen", 2, 0, true, false, kNoMax, 30, 0, false, 40, 40}),
    DigitCase::testName);
