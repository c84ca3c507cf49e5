// The colour pages driven by keys: fixed colours, presets, custom colours and HSV, by day, by
// night, per rule, on the page border and on the MOB page.
#include "ActionFixture.h"

#include <QJsonArray>

namespace {

class ColourPages : public ActionTest
{
protected:
    // The built-in first page: one text cell on channel 65, white title.
    static constexpr int kPage = 0;
    static constexpr int kCell = 0;

    void openTitleColour() { open({"Title Colour"}, kCell); }
    // Reads the text saved for the cell, which tells a preset reference or a colour name apart
    // from the colour it gives.
    QString savedTitle() const { return savedCell(kPage, kCell).value("headingcolour").toString(); }
    QString preset(int n) const
    {
        // A missing key gives an empty string here, and QColor::fromString turns that into an
        // invalid colour.
        return savedDocument().value("colours").toObject().value(QStringLiteral("preset%1").arg(n)).toString();
    }
};

TEST_F(ColourPages, FixedColoursStoreTheirTextAndReadBack)
{
    struct Case
    {
        const char *label;
        const char *stored;
    };
    // The stored shades are not always the full ones: "Green" is #008000, not #00ff00.
    const Case cases[] = {{"Grey", "#7f7f7f"},   {"Green", "#008000"}, {"Purple", "#8000ff"}, {"Blue", "#0000ff"},
                          {"Orange", "#ffa500"}, {"White", "#ffffff"}, {"Black", "#000000"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        openTitleColour();
        EXPECT_EQ(backend.state, Backend::MENU_COLOUR);
        EXPECT_EQ(rowTitles(), (QStringList{"Colour", "Hue", "Saturation", "Value"}));
        openRow("Colour");
        choose(c.label);
        // Lower case on this side keeps the check independent of how the hex digits are written.
        EXPECT_EQ(savedTitle().toLower(), c.stored);
        EXPECT_EQ(shownOption("Colour"), c.label);
        // Leaving and reopening makes the row find its option from the stored text instead of from
        // the choice just made.
        leaveMenu();

        // Reopened: the stored text gives the option, no override.
        openTitleColour();
        EXPECT_EQ(dropdownOveride, -1);
        EXPECT_EQ(shownOption("Colour"), c.label);
        leaveMenu();
    }
}

TEST_F(ColourPages, StoredTextsGiveTheirOption)
{
    struct Case
    {
        const char *stored;
        const char *shown;
    };
    // Hex digits match in either case, but the colour must be exact: #fefefe is not "White", nor
    // is white with an alpha of 0x80. A preset name must match to its end, so "preset3x" is no
    // preset. Texts that match nothing fall to "Custom".
    const Case cases[] = {{"#FFFFFF", "White"},    {"#ffffff", "White"},    {"#fefefe", "Custom"},
                          {"#80ffffff", "Custom"}, {"", "Custom"},          {"not a colour", "Custom"},
                          {"preset2", "Preset 2"}, {"preset3x", "Custom"}, {"red", "Red"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        editCell(kPage, kCell, "headingcolour", c.stored);
        openTitleColour();
        EXPECT_EQ(shownOption("Colour"), c.shown);
        // Opening and cancelling the dropdown writes nothing.
        openRow("Colour");
        press("P");
        // The text must come back as it was, even when it is no colour, and not rewritten in a
        // normal form.
        EXPECT_EQ(store->GetColourName(kPage, kCell, HEADING, false, -1), c.stored);
        leaveMenu();
    }
}

TEST_F(ColourPages, HsvRowsOnlyBelowPresetsAndCustom)
{
    openTitleColour();
    // White is a fixed colour, and with one of those the cursor is held on the colour row.
    ASSERT_EQ(shownOption("Colour"), "White");
    press("D");
    EXPECT_EQ(menuIndex(), 0);
    press("U"); // Up wraps to the last row: held on the first as well
    EXPECT_EQ(menuIndex(), 0);

    openRow("Colour");
    choose("Custom");
    EXPECT_EQ(shownOption("Colour"), "Custom");
    press("D");
    EXPECT_EQ(menuIndex(), 1);
    // White as an explicit colour still reads "Custom" until the page is left.
    EXPECT_EQ(savedTitle(), "#ffffff");
    // The stored text #ffffff alone would read "White". The override, option 14, keeps the row on
    // "Custom", and so keeps the HSV rows within reach. Going back clears it.
    EXPECT_EQ(dropdownOveride, 14);
    press("P");
    EXPECT_EQ(dropdownOveride, -1);
}

TEST_F(ColourPages, HsvRowsOpenOnTheEditedColour)
{
    editCell(kPage, kCell, "headingcolour", "#ff8000"); // hue 30.1, full saturation and value
    openTitleColour();
    // Hue options are in steps of ten: 30.1 falls on option 3, and 0 to 360 makes 37 options.
    // Saturation and value are in percent, 0 to 100, which makes 101.
    EXPECT_EQ(row("Hue").value("active").toInt(), 3);
    EXPECT_EQ(row("Saturation").value("active").toInt(), 100);
    EXPECT_EQ(row("Value").value("active").toInt(), 100);
    EXPECT_EQ(row("Hue").value("options").toList().size(), 37);
    EXPECT_EQ(row("Hue").value("options").toList().last().toInt(), 360);
    EXPECT_EQ(row("Value").value("options").toList().size(), 101);
    leaveMenu();

    // Achromatic colours have hue option 0.
    for (const char *grey : {"#ffffff", "#7f7f7f", "#000000"}) {
        SCOPED_TRACE(grey);
        editCell(kPage, kCell, "headingcolour", grey);
        // A leftover value other than 0 shows that opening the page really sets lastHue. Qt
        // reports hue -1 for colours without one, which is not a usable option index.
        lastHue = 9;
        openTitleColour();
        EXPECT_EQ(lastHue, 0);
        leaveMenu();
    }
}

TEST_F(ColourPages, HueOnAPresetPlaceChangesThePresetForEveryUser)
{
    // Two places refer to preset 1: the title of page 0's cell and the border of page 1.
    editCell(kPage, kCell, "headingcolour", "preset1");
    // The second user lies on another page, so a change seen there must have come through the
    // preset.
    store->SetColourToPreset(1, 0, BORDER, PRESET1, false, -1);
    openTitleColour();
    EXPECT_EQ(shownOption("Colour"), "Preset 1");
    openRow("Hue");
    choose("120");
    const QColor edited = QColor::fromString(preset(1));
    EXPECT_EQ(edited.hsvHue(), 120);
    // The place keeps its reference; the new colour goes into the preset.
    EXPECT_EQ(savedTitle(), "preset1");
    EXPECT_EQ(store->GetColour(1, 0, BORDER, false, -1), edited);
    // lastHue holds the option index, not degrees: 120 / 10 = 12.
    EXPECT_EQ(lastHue, 12);
    // No redraw: the colour row still reads the preset.
    EXPECT_EQ(shownOption("Colour"), "Preset 1");
}

TEST_F(ColourPages, HueThreeSixtyIsHueZero)
{
    editCell(kPage, kCell, "headingcolour", "preset1");
    openTitleColour();
    openRow("Hue");
    choose("360");
    // Options 0 and 36 are the same hue. The check needs a preset with some saturation, since a
    // grey would read -1.
    EXPECT_EQ(QColor::fromString(preset(1)).hsvHue(), 0);
}

TEST_F(ColourPages, CustomOnAPresetPlaceLeavesThePresetAlone)
{
    editCell(kPage, kCell, "headingcolour", "preset2");
    // Taken before any key is pressed, to compare with at the end.
    const QColor presetBefore = store->GetColourPreset(PRESET2);
    openTitleColour();
    openRow("Colour");
    choose("Custom");
    // "Custom" replaces the reference with the preset's present colour as hex text, which cuts the
    // place loose from the preset.
    EXPECT_EQ(savedTitle(), presetBefore.name());
    // Later HSV changes touch this place only.
    press("DDM"); // Saturation
    choose("0");
    EXPECT_EQ(QColor::fromString(savedTitle()).hsvSaturation(), 0);
    EXPECT_EQ(QColor::fromString(preset(2)), presetBefore);
}

TEST_F(ColourPages, NightAndRulePagesNeverTouchTheDayColour)
{
    // Going through "Night Mode" sets the global nightmode, which sends the edits to the cell's
    // nested "nightmode" object.
    open({"Night Mode", "Title Colour"}, kCell);
    EXPECT_TRUE(nightmode);
    openRow("Colour");
    choose("Cyan");
    EXPECT_EQ(savedTitle(), "#ffffff");
    EXPECT_EQ(savedCell(kPage, kCell).value("nightmode").toObject().value("headingcolour").toString(), "#00ffff");
    leaveMenu();

    // Back from the night list: edits go to the day colours again.
    open({"Night Mode"}, kCell);
    // Going back must clear nightmode; otherwise the yellow chosen next would land in the night
    // colours.
    press("P");
    EXPECT_FALSE(nightmode);
    open({"Title Colour"});
    openRow("Colour");
    choose("Yellow");
    EXPECT_EQ(savedTitle(), "#ffff00");
    leaveMenu();

    // A rule's colour page edits the rule.
    open({"Rules", "Add Rule"}, kCell);
    openRow("Rule 1");
    openRow("Background Colour");
    // Rule titles count from 1, currentRule and the saved array from 0.
    EXPECT_EQ(currentRule, 0);
    openRow("Colour");
    choose("Red");
    const QJsonObject cell = savedCell(kPage, kCell);
    // The cell's own background stays black while the rule's becomes red.
    EXPECT_EQ(cell.value("backgroundcolour").toString(), "#000000");
    EXPECT_EQ(cell.value("rules").toArray().at(0).toObject().value("backgroundcolour").toString(), "#ff0000");
}

TEST_F(ColourPages, BorderPagesEditThePageBorder)
{
    open({"Page", "Border Colour - Day"});
    EXPECT_EQ(engine->GetCurrentPageType(), BORDER);
    openRow("Colour");
    choose("Red");
    // The border belongs to the page, so it is saved beside the cells and not within one.
    EXPECT_EQ(savedDocument().value("pagedefinitions").toArray().at(kPage).toObject().value("bordercolour").toString(),
              "#ff0000");
    leaveMenu();

    open({"Page", "Border Colour - Night"});
    openRow("Colour");
    choose("Blue");
    const QJsonObject page = savedDocument().value("pagedefinitions").toArray().at(kPage).toObject();
    EXPECT_EQ(page.value("bordercolour").toString(), "#ff0000");
    // The border has no cell, hence -1; the flag after BORDER asks for the night colour.
    EXPECT_EQ(store->GetColour(kPage, -1, BORDER, true, -1), QColor(Qt::blue));
    press("PP");
    EXPECT_FALSE(nightmode);
}

TEST_F(ColourPages, ACellOfTheMobPageIsEditedThere)
{
    showMobPage();
    // The two spies tell the signals apart: one edit on the MOB page gives one MOB update and no
    // update of the ordinary pages.
    QSignalSpy mobUpdates(store.get(), &DataStore::MOBPageUpdate);
    QSignalSpy pageUpdates(store.get(), &DataStore::ConfigUpdate);
    open({"Title Colour"}, 1);
    openRow("Colour");
    choose("Orange");
    EXPECT_EQ(savedCell(-1, 1).value("headingcolour").toString(), "#ffa500");
    EXPECT_NE(savedCell(kPage, 1).value("headingcolour").toString(), "#ffa500");
    EXPECT_EQ(mobUpdates.size(), 1);
    EXPECT_EQ(pageUpdates.size(), 0);
}

TEST_F(ColourPages, TheTimeOutClearsTheOverride)
{
    openTitleColour();
    openRow("Colour");
    choose("Custom");
    EXPECT_EQ(dropdownOveride, 14);
    // The time out leaves the menu without a key, so the clearing done on going back has to happen
    // here too.
    timeout();
    EXPECT_EQ(dropdownOveride, -1);
    EXPECT_TRUE(inDataView());
    open({"Data Colour"}, kCell);
    // A leftover override of 14 would make this white read "Custom".
    EXPECT_EQ(shownOption("Colour"), "White");
}

TEST_F(ColourPages, PresetsStoreAReference)
{
    openTitleColour();
    openRow("Colour");
    choose("Preset 3");
    EXPECT_EQ(savedTitle(), "preset3");
    EXPECT_EQ(shownOption("Colour"), "Preset 3");
    // The preset colour held by the backend must agree with the one in the saved document.
    EXPECT_EQ(backend.preset3, QColor::fromString(preset(3)));
}

} // namespace
