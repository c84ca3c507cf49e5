// "Screensaver", "Context Switching", "Theme & Orientation" and "Reset" driven by keys.
#include "ActionFixture.h"

#include <QFile>
#include <QJsonArray>

namespace {

// Drives the pages under "This Display" with key presses and checks both sides of each action:
// what the menu shows (titles, rows, cursor) and what the store, its signals or the saved document
// hold afterwards. A path given to open() continues from the current page when one is open, so
// several tests go on from where the last choice left them. Signal spies are created before the
// keys they watch, since a spy records only later emissions. Actions expected to quit run inside
// the event loop, and the test then reads the quits counter.
class DisplayPages : public ActionTest
{
protected:
    // Keys whose actions quit need the display's event loop running.
    void pressInLoop(const char *sequence)
    {
        runInEventLoop([&] { press(sequence); });
    }
};

// The row's option names the action, not the state: it reads "Show" while the screensaver is off.
// Running it leaves the menu for the data view, so the second half has to open the page from the
// top again.
TEST_F(DisplayPages, ScreensaverRowNamesWhatItWillDo)
{
    QSignalSpy toggled(store.get(), &DataStore::splashToggled);
    open({"This Display", "Screensaver"});
    EXPECT_EQ(rowTitles(), (QStringList{"Screensaver", "Screensaver Colour", "Screensaver Mode"}));
    EXPECT_EQ(shownOption("Screensaver"), "Show");
    openRow("Screensaver");
    EXPECT_TRUE(inDataView());
    EXPECT_TRUE(store->IsScreensaverActive());
    // This has to stop the test on a wrong count, because the next line indexes the first emission
    // and must not run on an empty list.
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());

    // While it shows (switched on by the web server, say), the row reads "Hide" and turns it off.
    open({"This Display", "Screensaver"});
    EXPECT_EQ(shownOption("Screensaver"), "Hide");
    openRow("Screensaver");
    EXPECT_FALSE(store->IsScreensaverActive());
}

TEST_F(DisplayPages, ScreensaverModeAndColour)
{
    // The path ends on a row, so its dropdown is already open and choose() can follow directly.
    // Later choices need openRow() first, because choosing closes the dropdown.
    open({"This Display", "Screensaver", "Screensaver Mode"});
    choose("Power Save");
    EXPECT_TRUE(store->IsScreensaverInPowerSaveMode());
    EXPECT_EQ(shownOption("Screensaver Mode"), "Power Save");
    openRow("Screensaver Mode");
    choose("Image");
    EXPECT_FALSE(store->IsScreensaverInPowerSaveMode());

    // Created after the mode changes, so only updates caused by the colour page are counted.
    QSignalSpy splash(store.get(), &DataStore::SplashUpdate);
    open({"Screensaver Colour"});
    EXPECT_EQ(backend.state, Backend::MENU_COLOUR);
    EXPECT_EQ(engine->GetCurrentPageType(), SPLASH_BACKGROUND);
    openRow("Colour");
    choose("Blue");
    // The colour is saved by value, not by option name: "Blue" ends up as "#0000ff" in the nested
    // splashscreen object.
    EXPECT_EQ(savedDocument().value("splashscreen").toObject().value("splashbackground").toString(), "#0000ff");
    // Only a lower bound, so additional updates while the dropdown is open do not fail the test.
    EXPECT_GE(splash.size(), 1);
}

// The same two limits are named, scaled and labelled by the switching channel. With channel 89
// they are whole degrees called Upwind and Downwind; with channel 65 they are thresholds in tenths
// without a unit. The row titles of the transition page change in the same way.
TEST_F(DisplayPages, ContextSwitchingRowsFollowTheChannel)
{
    open({"This Display", "Context Switching"});
    EXPECT_EQ(rowTitles(), (QStringList{"Context Switching", "Pre-Start Timer", "Channel", "Upwind", "Downwind",
                                        "Transition Times"}));
    EXPECT_EQ(shownOption("Channel"), store->GetChannelTitle(89));
    EXPECT_EQ(shownOption("Pre-Start Timer"), QString(QChar(0xE013)));
    // Whole degrees for the true wind angle.
    const QVariantMap upwind = row("Upwind");
    // With no decimals the row's integer is the limit itself: 60 shows as 60, and entering 75
    // stores 75.0.
    EXPECT_EQ(upwind.value("active").toInt(), 60);
    EXPECT_EQ(upwind.value("tens").toInt(), 3);
    EXPECT_EQ(upwind.value("decimal").toInt(), 0);
    EXPECT_EQ(upwind.value("unit").toString(), "°");
    enterNumber("Upwind", 75);
    EXPECT_EQ(store->GetContextSwitchingMinLimit(), 75.0);

    open({"Transition Times"});
    EXPECT_EQ(pageTitle(), "Context Switching");
    EXPECT_EQ(rowTitles(),
              (QStringList {"Upwind to Reach", "Reach to Upwind", "Reach to Downwind", "Downwind to Reach"}));
    EXPECT_EQ(row("Reach to Upwind").value("unit").toString(), "ms");
    EXPECT_EQ(row("Reach to Upwind").value("active").toInt(), 1000);
    // Page goes back from the transition times to the Context Switching page, where the next path
    // starts.
    press("P");

    // Another channel: page numbers and tenths.
    store->SetContextSwitchingMinLimit(60);
    // "Speed" is a group inside the channel list. Choosing a channel there leaves both selection
    // levels at once, so the title is "Context Switching" again straight afterwards.
    open({"Channel", "Speed"});
    EXPECT_EQ(pageTitle(), "Select Channel");
    choose("Boat Speed kt");
    EXPECT_EQ(store->GetSwitchingVariableChannel(), 65);
    EXPECT_EQ(pageTitle(), "Context Switching");
    EXPECT_EQ(rowTitles(), (QStringList{"Context Switching", "Pre-Start Timer", "Channel", "Threshold 1 to 2",
                                        "Threshold 2 to 3", "Transition Times"}));
    EXPECT_EQ(shownOption("Channel"), "Boat Speed kt");
    // One decimal makes the row's integer ten times the limit: the stored 60 is published as 600,
    // and entering 1234 below stores 123.4. Four digits before the point and one after give the
    // row five digits.
    EXPECT_EQ(row("Threshold 1 to 2").value("active").toInt(), 600);
    EXPECT_EQ(row("Threshold 1 to 2").value("tens").toInt(), 4);
    EXPECT_EQ(row("Threshold 1 to 2").value("decimal").toInt(), 1);
    EXPECT_EQ(row("Threshold 1 to 2").value("unit").toString(), "");
    enterNumber("Threshold 1 to 2", 1234);
    EXPECT_EQ(store->GetContextSwitchingMinLimit(), 123.4);
    open({"Transition Times"});
    EXPECT_EQ(rowTitles(),
              (QStringList {"Page 1 to Page 2", "Page 2 to Page 1", "Page 2 to Page 3", "Page 3 to Page 2"}));
}

TEST_F(DisplayPages, LimitsAndDelaysShowAsStored)
{
    store->SetSwitchingVariableChannel(65);
    store->SetContextSwitchingMinLimit(60.97);
    store->SetContextSwitchingTransition1To0(12345);
    open({"This Display", "Context Switching"});
    // Tenths are cut off, not rounded: 60.97 times ten is 609.7 and shows as 609, where rounding
    // would give 610.
    EXPECT_EQ(row("Threshold 1 to 2").value("active").toInt(), 609);
    open({"Transition Times"});
    // 12345 is more than the 9999 this row can reach by stepping up, yet it is published
    // unchanged. Opening the page must not alter a stored value.
    EXPECT_EQ(row("Page 2 to Page 1").value("active").toInt(), 12345);

    // Up on a digit brings it down to the limit; Down lowers it from the stored value.
    openRow("Page 2 to Page 1");
    press("M");
    EXPECT_EQ(menuIndex(), 12345);
    press("U");
    EXPECT_EQ(menuIndex(), 9999);
    press("P"); // saves
    EXPECT_EQ(store->GetContextSwitchingTransition1To0(), 9999);
    store->SetContextSwitchingTransition1To0(12345);
    press("PMM"); // close the row, open it again (it reads the stored value), open the units digit
    EXPECT_TRUE(digitOpen());
    // The units digit steps by one from the stored 12345. A value above the limit is not pulled
    // down to 9999 when it is being lowered.
    press("D");
    EXPECT_EQ(menuIndex(), 12344);
}

// 2560 is 0x0A00, whose low byte is zero, so passing the number through an 8-bit type anywhere on
// the way would turn it into channel 0. The test follows it through the menu, the store, the saved
// file and a reload.
TEST_F(DisplayPages, ASwitchingChannelAbove255IsKeptWhole)
{
    open({"This Display", "Context Switching", "Channel", "Engine"});
    choose(store->GetChannelTitle(2560));
    EXPECT_EQ(store->GetSwitchingVariableChannel(), 2560);
    EXPECT_EQ(shownOption("Channel"), store->GetChannelTitle(2560));
    // Saves can be pending, so they are written out before a second store reads the file. Without
    // this the new store could load the old channel.
    store->FlushPendingSaves();
    auto reloaded = std::make_unique<DataStore>();
    EXPECT_EQ(reloaded->GetSwitchingVariableChannel(), 2560);
    // Reopened on the engine group.
    open({"Channel"});
    // The cursor lands on the list entry of the group that holds the current channel, here index
    // 13, instead of on the first entry.
    EXPECT_EQ(menuIndex(), 13);
}

TEST_F(DisplayPages, ThemeAndOrientation)
{
    QSignalSpy theme(store.get(), &DataStore::MenuTheme);
    open({"This Display", "Theme & Orientation"});
    EXPECT_EQ(rowTitles(), (QStringList{"Menu Theme", "Orientation"}));
    EXPECT_EQ(shownOption("Menu Theme"), "Dark");
    EXPECT_EQ(shownOption("Orientation"), "Landscape");
    openRow("Menu Theme");
    choose("Light");
    EXPECT_FALSE(store->IsMenuThemeDark());
    // One choice gives exactly one theme signal, and its argument is the "dark" flag, so "Light"
    // arrives as false.
    ASSERT_EQ(theme.size(), 1);
    EXPECT_FALSE(theme.at(0).at(0).toBool());

    // The same orientation changes nothing; another is written to the boot environment and quits.
    const QString record = ui.sysroot.path("/tmp/fw_setenv.log");
    // This script takes the command's name and appends its arguments to a log in the test's
    // sysroot, so the boot environment write can be read back as text. Appending keeps the record
    // of every call.
    ui.bin.addScript("fw_setenv", "echo \"$*\" >> '" + QFile::encodeName(record) + "'");
    openRow("Orientation");
    // Run in the event loop although no quit is expected; otherwise a quit request could go
    // unnoticed and the zero below would prove nothing.
    runInEventLoop([&] { choose("Landscape"); });
    EXPECT_EQ(quits, 0);
    openRow("Orientation");
    runInEventLoop([&] { choose("Portrait"); });
    EXPECT_EQ(quits, 1);
    // Portrait goes to the boot environment as an angle, 270, but to the saved document as the
    // word "portrait".
    EXPECT_TRUE(QString::fromUtf8(ui.sysroot.readFile("/tmp/fw_setenv.log")).contains("splash_orientation 270"));
    EXPECT_EQ(savedDocument().value("orientation").toString(), "portrait");
}

TEST_F(DisplayPages, DisplayRestartResetsTheMicrocontrollerAndQuits)
{
    QSignalSpy reset(store.get(), &DataStore::resetPIC);
    open({"This Display", "Reset"});
    EXPECT_EQ(rowTitles(), (QStringList{"Display Restart", "Channel Title Reset", "Factory Reset"}));
    // The action both signals the microcontroller reset and quits, so the key is pressed with the
    // loop running; each must happen exactly once.
    runInEventLoop([&] { openRow("Display Restart"); });
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(DisplayPages, ChannelTitleReset)
{
    // A custom title first, so that getting the built-in one back shows the reset took effect.
    store->SetChannelTitle(65, "Mine");
    open({"This Display", "Reset", "Channel Title Reset"});
    EXPECT_TRUE(inDataView());
    EXPECT_EQ(store->GetChannelTitle(65), "Boat Speed kt");
}

TEST_F(DisplayPages, FactoryReset)
{
    // Both settings are moved to chosen values first, so the bar cell can show that Cancel left
    // the store alone and that Confirm did not.
    store->SetMenuTheme(false);
    store->SetCellType(0, 0, Backend::BAR);
    open({"This Display", "Reset", "Factory Reset"});
    EXPECT_EQ(rowTitles(), (QStringList{"Cancel", "Confirm"}));
    openRow("Cancel");
    EXPECT_EQ(pageTitle(), "Reset");
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(store->GetCellType(0, 0), Backend::BAR);

    // Cancel went back to the Reset page, so the path from here is a single step.
    open({"Factory Reset"});
    runInEventLoop([&] { openRow("Confirm"); });
    EXPECT_EQ(quits, 1);
    // Read from the saved document rather than from the store, since the reset has to be on disk
    // for the next start: the bar cell is "text" again.
    EXPECT_EQ(savedCell(0, 0).value("type").toString(), "text");
}

} // namespace
