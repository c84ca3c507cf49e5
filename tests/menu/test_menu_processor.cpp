// "Processor & System Info", "Damping" and "Units": what is stored, what is sent and how the
// System list follows the processor and display settings. Driven by keys.
#include "NetworkMenuFixture.h"

namespace {

// The two helpers write straight to the settings database, past the menu, so a test can fix the
// processor and the display system before it opens a page. The tests then go through the menu by
// keys, or call the populating function directly, and compare the stored text, the recorded calls
// in sent, and the flags h5000CPU and damp.
class ProcessorMenu : public NetworkMenuTest
{
protected:
    void setProcessor(const QString &value) { write(DBSection::cDamping, DBKey::Processor, value); }
    void setDisplay(const QString &value) { write(DBSection::cUnits, DBKey::uDisplay, value); }

};

// The entries that stay whatever the settings are. The conditional ones are appended after these,
// so comparing the whole list also checks their order.
const QStringList kSystemFixed{"CAN Source",  "CAN Devices",             "CAN Statistics",
                               "System Time", "Processor & System Info", "Units"};

} // namespace

TEST_F(ProcessorMenu, StoredProcessorSetsTheFlagsAndTheDampingRows)
{
    struct Case
    {
        const char *name;
        const char *stored; // null: no key
        const char *after;
        bool h5000;
        // True for either recognised processor, while h5000 is true only for "H5000".
        bool damping;
        QStringList rows;
    };
    const QStringList h5000Rows{"Heading", "Apparent Wind", "True Wind Speed", "True Wind Dir", "Boat Speed",
                                "SOG",     "COG",           "Heel",            "Trim",          "Tide"};
    const QStringList otherRows{"Heading", "Apparent Wind", "True Wind", "Boat Speed", "SOG",
                                "COG",     "Heel",          "Trim",      "Tide"};
    // The match is exact: "h5000" and the empty text are both replaced by "KO", just like a
    // missing key.
    const Case cases[] = {
        {"missing", nullptr, "KO", false, false, {}},
        {"KO", "KO", "KO", false, false, {}},
        {"lower case", "h5000", "KO", false, false, {}},
        {"empty", "", "KO", false, false, {}},
        {"H5000", "H5000", "H5000", true, true, h5000Rows},
        {"Other", "Other", "Other", false, true, otherRows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored, so a null case really runs without a key.
        database->DeleteSection(DBSection::cDamping);
        if (c.stored)
            setProcessor(c.stored);
        // Both flags start at the opposite of the expected value, so the case passes only if the
        // call writes them, whether to true or to false.
        h5000CPU = !c.h5000;
        damp = !c.damping;
        populatesDampingEntries(store.get(), engine.get(), &backend);
        EXPECT_EQ(read(DBSection::cDamping, DBKey::Processor), c.after);
        EXPECT_EQ(h5000CPU, c.h5000);
        EXPECT_EQ(damp, c.damping);
        QStringList titles;
        // The whole list is compared, so rows left from the case before would show: "H5000" gives
        // ten rows and "Other", which runs next, must give nine.
        for (const auto &row : DampingEntries)
            titles << row->title;
        EXPECT_EQ(titles, c.rows);
    }
}

TEST_F(ProcessorMenu, SystemListAndUnitsFollowTheSettings)
{
    struct Case
    {
        const char *processor;
        const char *display;
        // Entries expected after the fixed ones, in list order: "Damping" comes from the processor
        // and "Remote Displays" from the display system.
        QStringList extra;
        QStringList units;
    };
    const QStringList allUnits{"Distance", "Distance Small", "Speed",  "Wind Speed", "Depth",
                               "Heading Mode", "Temperature", "Volume", "Pressure", "Barometer"};
    // The two settings act independently. A display system of "Other" offers only "Heading Mode",
    // as "KO" does; the full unit list needs "H5000".
    const Case cases[] = {
        {"KO", "KO", {}, {"Heading Mode"}},
        {"H5000", "KO", {"Damping"}, {"Heading Mode"}},
        {"Other", "Other", {"Damping"}, {"Heading Mode"}},
        {"KO", "H5000", {"Remote Displays"}, allUnits},
        {"Other", "H5000", {"Damping", "Remote Displays"}, allUnits},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.processor) + " / " + c.display);
        setProcessor(c.processor);
        setDisplay(c.display);
        openSystemEntry("Units");
        EXPECT_EQ(listEntries(), kSystemFixed + c.extra);
        EXPECT_EQ(rowTitles(), c.units);
        // Three steps back lead from the page to the data view, where the next case has to start;
        // if that fails, the remaining cases would mean nothing, hence the ASSERT.
        press("PPP");
        ASSERT_TRUE(inDataView());
    }
}

TEST_F(ProcessorMenu, ChoosingAProcessorReshapesTheSystemListOnBack)
{
    openSystemEntry("Processor & System Info");
    EXPECT_EQ(rowTitles(), (QStringList{"System Type", "System Info"}));
    EXPECT_EQ(options(0), (QStringList{"Korvane Processor", "B&G Processor", "No/Other Processor"}));
    EXPECT_EQ(options(1),
              (QStringList{"Korvane Displays Only", "Korvane & B&G Displays", "Korvane & Other Displays"}));
    EXPECT_EQ(active(0), 0);

    // The number is a count of steps from the current option, not an option index. Here the row
    // stands at 0, so one step gives option 1, stored as "H5000".
    choose("System Type", 1);
    EXPECT_EQ(read(DBSection::cDamping, DBKey::Processor), "H5000");
    EXPECT_TRUE(h5000CPU);
    EXPECT_TRUE(damp);
    EXPECT_EQ(active(0), 1);
    choose("System Info", 1);
    EXPECT_EQ(read(DBSection::cUnits, DBKey::uDisplay), "H5000");

    // The System list was first drawn without "Damping" and "Remote Displays"; going back has to
    // rebuild it from the two settings just stored.
    press("P");
    EXPECT_EQ(listTitle(), "System");
    EXPECT_EQ(listEntries(), kSystemFixed + QStringList({"Damping", "Remote Displays"}));
    EXPECT_FALSE(inDataView());

    // "No/Other": the damping page stays, the flag goes.
    press("M");
    // M has reopened the entry the list returned to. One step from option 1 reaches option 2,
    // "No/Other Processor".
    choose("System Type", 1);
    EXPECT_FALSE(h5000CPU);
    EXPECT_TRUE(damp);
    EXPECT_EQ(active(0), 2);
}

TEST_F(ProcessorMenu, UnknownDisplaySystemShowsTheFirstOptionAndStays)
{
    setDisplay("h5000");
    openSystemEntry("Processor & System Info");
    EXPECT_EQ(active(1), 0);
    // Opening the page only reads this setting. That differs from the processor, where
    // populatesDampingEntries replaces an unknown text with "KO".
    EXPECT_EQ(read(DBSection::cUnits, DBKey::uDisplay), "h5000");
}

TEST_F(ProcessorMenu, DampingChoicesAreStoredBeforeTheySend)
{
    struct Case
    {
        const char *name;
        const char *processor;
        const char *row;
        // Steps from the current option, which is "Off" because the key is deleted first. A
        // negative count goes up and wraps: -1 from "Off" lands on the last option, "9 sec".
        int steps;
        const char *key;
        const char *stored;
        // The call as recorded: the second number is the stored damping, and the last is 1 in the
        // H5000 cases and 0 in the others.
        const char *sent;
    };
    // Tide stores seconds and not the option index: five steps reach "2 min", stored as 120. The
    // case with 0 steps confirms the option already shown, which still stores and sends.
    const Case cases[] = {
        {"true wind beside another processor", "Other", "True Wind", 4, "TrueWind", "4", "setDamping 69 4 0"},
        {"true wind direction off", "H5000", "True Wind Dir", 0, "TrueWindDirection", "0", "setDamping 255 0 1"},
        {"true wind speed", "H5000", "True Wind Speed", 9, "TrueWindSpeed", "9", "setDamping 69 9 1"},
        {"heading wraps to 9 sec", "Other", "Heading", -1, "Heading", "9", "setDamping 0 9 0"},
        {"tide 2 min", "Other", "Tide", 5, "Tide", "120", "setDamping 65 120 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setProcessor(c.processor);
        database->DeleteSectionAndKey(DBSection::cDamping, c.key);
        sent.clear();
        snapshots.clear();
        const QString key = c.key;
        // The key is read back at the moment a call is recorded, so a snapshot equal to the stored
        // value proves that the write came before the send.
        snapshot = [this, key] { return read(DBSection::cDamping, key); };
        openSystemEntry("Damping");
        choose(c.row, c.steps);
        EXPECT_EQ(read(DBSection::cDamping, c.key), c.stored);
        EXPECT_EQ(sent, QStringList{c.sent});
        EXPECT_EQ(snapshots, QStringList{c.stored});
        press("PPP");
    }
}

TEST_F(ProcessorMenu, DampingOptionsAndStoredValues)
{
    setProcessor("Other");
    write(DBSection::cDamping, DBKey::Tide, "20");
    write(DBSection::cDamping, DBKey::Heading, "7");
    write(DBSection::cDamping, DBKey::AppWind, "fast");
    write(DBSection::cDamping, DBKey::Speed, "12"); // another device's value beyond the options
    openSystemEntry("Damping");
    EXPECT_EQ(options(0), (QStringList{"Off", "1 sec", "2 sec", "3 sec", "4 sec", "5 sec", "6 sec", "7 sec", "8 sec",
                                       "9 sec"}));
    const int tide = rowTitles().indexOf("Tide");
    EXPECT_EQ(options(tide), (QStringList{"Off", "15 sec", "30 sec", "45 sec", "1 min", "2 min", "4 min"}));
    // 20 seconds lies between two options and is not rounded to "15 sec" or "30 sec"; the row
    // falls back to "Off".
    EXPECT_EQ(active(tide), 0);
    EXPECT_EQ(active(0), 7);
    // Text that is no number reads as 0, which is "Off".
    EXPECT_EQ(active(1), 0);

    // A value that names no option: the row opens without a preview and the cursor stays in range.
    const int speed = rowTitles().indexOf("Boat Speed");
    // The stored number is passed on as it is, not limited to the ten options, so active can point
    // past the end of the list.
    EXPECT_EQ(active(speed), 12);
    // Moves the highlight down one row at a time until it stands on "Boat Speed".
    while (menuIndex() != speed)
        press("D");
    press("M");
    EXPECT_EQ(openDropdown(), speed);
    // Ten options allow the indexes 0 to 9, although the stored value is 12.
    EXPECT_GE(menuIndex(), 0);
    EXPECT_LT(menuIndex(), 10);
    press("DM");
    EXPECT_TRUE(ui.active("dropdownCloseState"));
    // Opening the row with the odd value sent nothing; the one call comes from the choice.
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(ProcessorMenu, UnitChoicesAreStoredAndSent)
{
    setDisplay("H5000");
    openSystemEntry("Units");
    EXPECT_EQ(options(rowTitles().indexOf("Pressure")), (QStringList{"\"Hg", "bar", "PSI", "kPa"}));
    EXPECT_EQ(options(rowTitles().indexOf("Barometer")), (QStringList{"\"Hg", "mb", "hPa"}));
    EXPECT_EQ(options(rowTitles().indexOf("Temperature")), (QStringList{"\u00B0C", "\u00B0F"}));
    EXPECT_EQ(options(rowTitles().indexOf("Wind Speed")), (QStringList{"kn", "m/s", "mph", "kph"}));

    struct Case
    {
        const char *row;
        int steps;
        const char *key;
        // The code kept in the database, which need not be the option's index.
        const char *stored;
        const char *sent;
        // The option index shown after the choice. For pressure it differs from the code: two
        // steps reach "PSI", option 2, stored as 1.
        int shown;
    };
    // The steps start from each row's current option; an absent barometer key shows "mb".
    const Case cases[] = {
        {"Wind Speed", 1, "speed w", "1", "setUnit 5123 1", 1},
        {"Distance Small", 2, "dist s", "2", "setUnit 36871 2", 2},
        {"Distance", 1, "dist", "1", "setUnit 5127 1", 1},
        {"Pressure", 2, "press", "1", "setUnit 5163 1", 2},
        {"Barometer", 1, "baro", "2", "setUnit 5164 2", 2},
        {"Volume", 1, "volume", "1", "setUnit 5134 1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        sent.clear();
        snapshots.clear();
        const QString key = c.key;
        snapshot = [this, key] { return read(DBSection::cUnits, key); };
        choose(c.row, c.steps);
        EXPECT_EQ(read(DBSection::cUnits, c.key), c.stored);
        EXPECT_EQ(sent, QStringList{c.sent});
        EXPECT_EQ(snapshots, QStringList{c.stored});
        EXPECT_EQ(active(rowTitles().indexOf(c.row)), c.shown);
    }
}

TEST_F(ProcessorMenu, PressureAndBarometerCodesMapToTheirOptions)
{
    setDisplay("H5000");
    struct Case
    {
        const char *stored; // null: no key
        int pressure;
        int barometer;
    };
    // Pressure knows the codes 0, 1, 3 and 6, and shows the first option for the others. Barometer
    // shows "mb" for 0, for a missing key and for text that is no number, but the first option for
    // the codes 3 to 6.
    const Case cases[] = {{nullptr, 0, 1}, {"0", 0, 1}, {"1", 2, 0}, {"2", 0, 2}, {"3", 3, 0},
                          {"4", 0, 0},     {"5", 0, 0}, {"6", 1, 0}, {"x", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        // This removes the display system along with the unit codes, so it has to be set again;
        // without it the page would hold only "Heading Mode" and neither row would be found.
        database->DeleteSection(DBSection::cUnits);
        setDisplay("H5000");
        if (c.stored) {
            write(DBSection::cUnits, DBKey::uPress, c.stored);
            write(DBSection::cUnits, DBKey::uBaro, c.stored);
        }
        openSystemEntry("Units");
        EXPECT_EQ(active(rowTitles().indexOf("Pressure")), c.pressure);
        EXPECT_EQ(active(rowTitles().indexOf("Barometer")), c.barometer);
        press("PPP");
    }
}

TEST_F(ProcessorMenu, HeadingModeSwitchesTheBearingsAndStoresNothing)
{
    openSystemEntry("Units");
    ASSERT_EQ(rowTitles(), QStringList{"Heading Mode"});
    EXPECT_EQ(options(0), (QStringList{"Magnetic", "True"}));
    EXPECT_EQ(active(0), 0);
    choose("Heading Mode", 1);
    EXPECT_FALSE(store->GetIsBearingMagnetic());
    // The channel title carries the bearing unit, so it shows that the new mode reaches the titles
    // too.
    EXPECT_TRUE(store->GetChannelTitle(73, false).contains(QStringLiteral("\u00B0T")));
    EXPECT_EQ(sent, QStringList{"setUnit 5120 1"});
    // The mode lives in the store alone; choosing it leaves the units section without a single
    // key.
    EXPECT_TRUE(database->ReadSection(DBSection::cUnits).isEmpty());
    EXPECT_EQ(active(0), 1);

    // The network changing the mode shows on the next draw.
    store->SetBearingMode(true);
    // Leaves the page and opens it again, so the row is drawn afresh from the store.
    press("PM");
    EXPECT_EQ(active(0), 0);
    // Zero steps confirm "Magnetic", which is already set, and the call still goes out.
    choose("Heading Mode", 0);
    EXPECT_EQ(sent.last(), "setUnit 5120 0");
}
