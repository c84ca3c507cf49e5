// "Lighting" and "Button Lighting" driven by keys: levels, night mode, keypad lighting and the
// backlight percentages with their throttled live preview.
#include "ActionFixture.h"

namespace {

// Checks the lighting pages through the store's percentages and the LightingUpdate signals that
// stand for the backlight. Setting a brightness previews it live by borrowing level 0, the active
// one here, and saving or timing out has to give level 0 its own percentage back. The test clock
// is moved by hand, so the 100 ms throttle is exact and needs no waiting. Each test starts at
// level 0 with 100 %, and the spy is created after that, so it begins empty.
class LightingPages : public ActionTest
{
protected:
    void SetUp() override
    {
        ActionTest::SetUp();
        store->SetLightingLevel(0, QStringLiteral("Menu")); // "High", 100 %
        spy = std::make_unique<QSignalSpy>(store.get(), &DataStore::LightingUpdate);
    }
    // The percents the backlight was driven with since `from`.
    QList<int> backlight(int from = 0) const
    {
        // Reads the first signal argument, the percentage. Passing an earlier lighting().size() as
        // `from` leaves out updates made before that moment.
        QList<int> percents;
        for (int i = from; i < lighting().size(); ++i)
            percents << lighting().at(i).at(0).toInt();
        return percents;
    }

    std::unique_ptr<QSignalSpy> spy;
    QSignalSpy &lighting() const { return *spy; }
};

TEST_F(LightingPages, RowsOfTheLightingPage)
{
    open({"This Display", "Lighting"});
    EXPECT_EQ(rowTitles(),
              (QStringList {"Network Lighting", "Lighting Level", "Low", "Low-Medium", "Medium-High", "High",
                            "Night Mode At", "Button Lighting"}));
    EXPECT_EQ(row("Network Lighting").value("options").toList(),
              (QVariantList{QString(QChar(0xE013)), QString(QChar(0xE014))}));
    // "Low" has two digits, while "High" needs three to show 100 and above.
    EXPECT_EQ(row("Low").value("tens").toInt(), 2);
    EXPECT_EQ(row("Low").value("unit").toString(), "%");
    EXPECT_EQ(row("High").value("tens").toInt(), 3);
    EXPECT_EQ(row("High").value("active").toInt(), 100);
    EXPECT_EQ(row("Low").value("active").toInt(), 1); // the built-in document's percent
    EXPECT_EQ(shownOption("Lighting Level"), "High");

    openRow("Network Lighting");
    choose(QString(QChar(0xE014)));
    EXPECT_FALSE(store->UseNetworkLighting());
    // The second option means off, so the store's flag is false while the active index is 1.
    EXPECT_EQ(row("Network Lighting").value("active").toInt(), 1);
}

TEST_F(LightingPages, PreviewIsThrottledAndTheSetterRestores)
{
    open({"This Display", "Lighting", "Low"});
    // Opening the row notes the active level and its percentage. These are what the setter and the
    // time-out use to undo the preview.
    EXPECT_EQ(CurrentLightingLevel, 0);
    EXPECT_EQ(LastLightingPercent, 100);
    const int from = lighting().size();
    press("M"); // opens the units digit: the preview puts "Low"'s 1 % on the backlight
    EXPECT_EQ(backlight(from), QList<int>{1});
    press("UUU"); // within 100 ms: dropped
    EXPECT_EQ(backlight(from), QList<int>{1});
    // The dropped steps still count in the editor: the value went 1, 2, 3, 4 and the next press
    // makes it 5. At 99 ms that is dropped too, and at exactly 100 ms the 6 goes through.
    clock.advance(99);
    press("U");
    EXPECT_EQ(backlight(from), QList<int>{1});
    clock.advance(1);
    press("U"); // 6
    EXPECT_EQ(backlight(from), (QList<int>{1, 6}));
    clock.advance(250);
    press("DU"); // 5 shown, 6 dropped
    // The light is at 5 while the digit shows 6, because the second key came in the same instant.
    // Saving takes the shown value, not the last one previewed.
    EXPECT_EQ(backlight(from), (QList<int>{1, 6, 5}));
    EXPECT_EQ(menuIndex(), 6);

    press("M"); // save 6
    // Level 0 has its 100 % back and only "Low", level 1, received the 6. The last update drives
    // the backlight with the active level again.
    EXPECT_EQ(store->GetLightingPercent(0), 100);
    EXPECT_EQ(store->GetLightingPercent(1), 6);
    EXPECT_EQ(backlight().last(), 100);
    EXPECT_EQ(store->GetLightingLevel(), 0);
}

TEST_F(LightingPages, ZeroSavesAsOneAndHighReachesItsLimit)
{
    open({"This Display", "Lighting"});
    // Zero is raised to one when saved, so a level cannot be stored as fully dark.
    enterNumber("Low", 0);
    EXPECT_EQ(store->GetLightingPercent(1), 1);

    // "High": 100 without overdrive, 105 with it.
    for (bool overdrive : {false, true}) {
        SCOPED_TRACE(overdrive);
        store->SetLightingOverdrive(overdrive);
        store->SetLightingPercent(0, 100);
        // The store was changed behind the menu, so the page is redrawn before its row is opened.
        engine->redrawNow();
        openRow("High");
        press("M"); // the units digit
        // Nine steps from 100 would reach 109, beyond both limits, so the result shows where the
        // digit stops. Advancing 200 ms each time keeps every preview clear of the throttle.
        for (int i = 0; i < 9; ++i) {
            clock.advance(200);
            press("U");
        }
        EXPECT_EQ(menuIndex(), overdrive ? 105 : 100);
        // Menu saves the digit and Page closes the row, which leaves the page ready for the second
        // round.
        press("MP");
        EXPECT_EQ(store->GetLightingPercent(0), overdrive ? 105 : 100);
    }
}

TEST_F(LightingPages, TheTimeOutUndoesAnUnsavedPreview)
{
    open({"This Display", "Lighting", "Low"});
    press("M");
    // Past the throttle window, so the step really reaches level 0; a dropped preview would leave
    // nothing to undo.
    clock.advance(200);
    press("U");
    // The preview is written into level 0's own percentage, not just sent to the light. Without
    // the undo, "High" would stay at 2 %.
    EXPECT_EQ(store->GetLightingPercent(0), 2);
    timeout();
    EXPECT_TRUE(inDataView());
    EXPECT_EQ(store->GetLightingPercent(0), 100);
    EXPECT_EQ(store->GetLightingPercent(1), 1);

    // A saved value leaves nothing to undo.
    open({"This Display", "Lighting"});
    enterNumber("Low", 30);
    timeout();
    EXPECT_EQ(store->GetLightingPercent(0), 100);
    EXPECT_EQ(store->GetLightingPercent(1), 30);
}

TEST_F(LightingPages, LevelsNameTheirBrightness)
{
    struct Case
    {
        int stored;
        const char *level;
        const char *nightMode;
    };
    // Stored codes are not in order of brightness: 0 is the highest, then 1, 2 and 4 rise from low
    // to medium-high. Codes without a level, 3 and 255, show as "Low" on the level row but as
    // "None" for night mode.
    const Case cases[] = {{0, "High", "High"}, {1, "Low", "Low"}, {2, "Low-Medium", "Low-Medium"},
                          {3, "Low", "None"},  {4, "Medium-High", "Medium-High"}, {255, "Low", "None"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        store->SetNightModeLevel(uchar(c.stored));
        store->SetLightingLevel(uchar(c.stored), QStringLiteral("Button"));
        // Makes sure the store kept the raw code; if it corrected 3 or 255, the labels below would
        // test something else.
        ASSERT_EQ(store->GetLightingLevel(), uchar(c.stored));
        open({"This Display", "Lighting"});
        EXPECT_EQ(shownOption("Lighting Level"), c.level);
        EXPECT_EQ(shownOption("Night Mode At"), c.nightMode);
        // Leaves the menu so the next case opens the page afresh with its own stored codes.
        leaveMenu();
    }
}

TEST_F(LightingPages, ChoicesAreStored)
{
    open({"This Display", "Lighting", "Lighting Level"});
    // Taken after the page is open, so the count covers only the choices that follow.
    const int from = lighting().size();
    choose("Low");
    EXPECT_EQ(store->GetLightingLevel(), 1);
    EXPECT_EQ(lighting().at(from).at(1).toString(), "Menu");
    // The same level again is applied again.
    openRow("Lighting Level");
    choose("Low");
    // Exactly one update for each choice: stepping through the options sends none, and repeating
    // the same level is not skipped.
    EXPECT_EQ(lighting().size(), from + 2);

    const std::pair<const char *, int> nightModes[] = {{"None", 255}, {"Low", 1}, {"Low-Medium", 2},
                                                       {"Medium-High", 4}, {"High", 0}};
    for (const auto &m : nightModes) {
        openRow("Night Mode At");
        choose(m.first);
        EXPECT_EQ(store->GetNightModeLevel(), m.second) << m.first;
        EXPECT_EQ(shownOption("Night Mode At"), m.first);
    }
}

TEST_F(LightingPages, KeypadLighting)
{
    // Only level 0, the active level, is given a colour here; with BLUE stored the row reads
    // "White".
    store->SetButtonLightingColour(0, BLUE);
    open({"This Display", "Lighting", "Button Lighting"});
    EXPECT_EQ(rowTitles(), (QStringList{"Colour", "Low Brightness", "M-Low Brightness", "M-High Brightness",
                                        "High Brightness"}));
    EXPECT_EQ(shownOption("Colour"), "White");
    openRow("Colour");
    choose("Red");
    // One choice sets the colour for all four level codes, not just the active one. There is no
    // code 3, so it is left out.
    for (int level : {0, 1, 2, 4})
        EXPECT_EQ(store->GetButtonLightingColour(level), RED) << level;
    openRow("Colour");
    choose("Off");
    EXPECT_EQ(shownOption("Colour"), "Off");

    EXPECT_EQ(row("M-Low Brightness").value("options").toList().size(), 6);
    openRow("M-Low Brightness");
    choose("Off");
    // The brightness rows use the same level codes as the lighting page: "M-Low" is 2 and "High"
    // is 0. "Off" is stored as 0.
    EXPECT_EQ(store->GetButtonLightingLevel(2), 0);
    openRow("High Brightness");
    choose("4");
    EXPECT_EQ(store->GetButtonLightingLevel(0), 4);
    EXPECT_EQ(shownOption("High Brightness"), "4");

    // A hand-edited brightness beyond the options: shown as nothing, the row still opens and closes.
    store->SetButtonLightingLevel(1, 9);
    engine->redrawNow();
    EXPECT_EQ(row("Low Brightness").value("active").toInt(), 9);
    openRow("Low Brightness");
    press("DP");
    EXPECT_TRUE(atPage());
}

} // namespace
