// "CAN Source": the candidates of each class from the device database, their labels and order,
// and what a choice stores and announces. Driven by keys.
#include "NetworkMenuFixture.h"

#include "DeviceRecord.h"

#include <QSignalSpy>

namespace {

// Each row offers "Default" plus the devices listed as candidates for its class. A test writes the
// candidates and their records first and then opens the page, because the options are filled on
// opening. The stored choice is kept in a different section, cCanbusRx, under the class text.
class CanSourceMenu : public NetworkMenuTest
{
protected:
    // The ids form one text separated by semicolons; calling this again for a class replaces its
    // whole list.
    void candidates(const QString &sourceClass, const QString &ids)
    {
        write(DBSection::cCanbusSources, sourceClass, ids);
    }
    // Only the three fields that make up a label are written.
    void device(const QString &id, const QString &model, const QString &instance, const QString &serial)
    {
        write(deviceSection(id), DBKey::cDeviceModel, model);
        write(deviceSection(id), DBKey::cDeviceInstance, instance);
        write(deviceSection(id), DBKey::cDeviceSerial, serial);
    }
    // The "Depth" row, first on the page.
    QStringList depthOptions() const { return options(0); }
};

} // namespace

// With no candidates stored, each row still has one option, and it is the active one. Later tests
// address rows by the positions fixed here, such as 14 for "Wind".
TEST_F(CanSourceMenu, FifteenRowsInPageOrder)
{
    openSystemEntry("CAN Source");
    EXPECT_EQ(pageTitle(), "CAN Source");
    EXPECT_EQ(backend.state, Backend::MENU_SUBSELECT);
    EXPECT_EQ(rowTitles(), (QStringList{"Depth", "Aft Depth", "Sea Temperature", "Air Temperature", "Barometer",
                                        "Heading", "Navigation", "Position", "Speed", "System Time", "TripLogs", "MOB",
                                        "Variation", "Vessel", "Wind"}));
    for (int row = 0; row < 15; ++row) {
        EXPECT_EQ(options(row), QStringList{"Default"}) << row;
        EXPECT_EQ(active(row), 0) << row;
    }
}

// Empty parts and "0" in the id list are skipped, while an id without a record is kept and shows
// as " ()". Runs of blanks shrink to one, but a single tab stays. A "%2" in a model or "%1" in a
// serial must survive as text, which filling in the label by successive replacements would break.
TEST_F(CanSourceMenu, CandidatesAreListedAndLabelled)
{
    struct Case
    {
        const char *name;
        const char *ids;
        QStringList labels;
    };
    device("11", "M", "2", "S");
    device("12", "M", "0", "S0");
    device("13", "M", "", "Sempty");
    device("14", "M", "x", "Sx");
    device("15", "  Two   words ", "", " 77 ");
    device("16", "Tab\there", "1", "");
    device("17", "A%2", "3", "B%1");
    const Case cases[] = {
        {"no key", nullptr, {"Default"}},
        {"zero", "0", {"Default"}},
        {"empty parts", ";;", {"Default"}},
        {"trailing semicolon", "11;", {"Default", "M [2] (S)"}},
        {"instances", "12;13;14;11", {"Default", "M (S0)", "M (Sempty)", "M (Sx)", "M [2] (S)"}},
        {"blanks", "15", {"Default", "Two words (77)"}},
        {"single tab", "16", {"Default", "Tab\there [1] ()"}},
        {"placeholders in the texts", "17", {"Default", "A%2 [3] (B%1)"}},
        {"no record", "99", {"Default", " ()"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the section tests a missing key, which is not the same as a key holding an
        // empty list.
        if (c.ids)
            candidates(DBKey::Depth, c.ids);
        else
            database->DeleteSection(DBSection::cCanbusSources);
        openSystemEntry("CAN Source");
        EXPECT_EQ(depthOptions(), c.labels);
        press("PPP");
    }
}

// Comparing character codes would put "B" ahead of "a", and the ids would give the reverse of the
// expected order. The "Depth" row shows that candidates of one class do not leak into another.
TEST_F(CanSourceMenu, DevicesSortByLabelWithoutRegardToCase)
{
    device("1", "c", "", "1");
    device("2", "B", "", "2");
    device("3", "a", "", "3");
    candidates(DBKey::Wind, "1;2;3");
    openSystemEntry("CAN Source");
    EXPECT_EQ(options(14), (QStringList{"Default", "a (3)", "B (2)", "c (1)"}));
    EXPECT_EQ(options(0), QStringList{"Default"});
}

// The choice must already be stored when it is announced, which the snapshot taken at the send
// shows. The first id does not fit in 32 bits, so it must be converted at full width.
TEST_F(CanSourceMenu, ChoosingADeviceStoresItThenAnnouncesIt)
{
    device("1234567890123", "Depth", "", "A");
    device("x9", "Odd", "", "B");
    candidates(DBKey::SeaTemp, "1234567890123;x9");
    snapshot = [this] { return read(DBSection::cCanbusRx, DBKey::SeaTemp); };
    openSystemEntry("CAN Source");
    choose("Sea Temperature", 1);
    EXPECT_EQ(read(DBSection::cCanbusRx, "Temp Sea"), "1234567890123");
    EXPECT_EQ(sent, QStringList{"setSource 1234567890123 Temp Sea"});
    EXPECT_EQ(snapshots, QStringList{"1234567890123"});
    EXPECT_EQ(active(2), 1);

    // A NAME that is not a number is stored as listed and announced as 0.
    choose("Sea Temperature", 1);
    EXPECT_EQ(read(DBSection::cCanbusRx, "Temp Sea"), "x9");
    EXPECT_EQ(sent.last(), "setSource 0 Temp Sea");
    EXPECT_EQ(active(2), 2);
}

// The stored key and the announcement use the class text, not the row title: "System Time" becomes
// "Time" and "TripLogs" becomes "Trip Logs".
TEST_F(CanSourceMenu, TimeAndMOBUseTheirClassTexts)
{
    device("5", "Clock", "", "C");
    candidates(DBKey::SystemTime, "5");
    candidates(DBKey::MOB, "5");
    candidates(DBKey::TripLogs, "5");
    openSystemEntry("CAN Source");
    choose("System Time", 1);
    choose("MOB", 1);
    choose("TripLogs", 1);
    EXPECT_EQ(sent, (QStringList{"setSource 5 Time", "setSource 5 MOB", "setSource 5 Trip Logs"}));
    EXPECT_EQ(read(DBSection::cCanbusRx, "Time"), "5");
    EXPECT_EQ(read(DBSection::cCanbusRx, "Trip Logs"), "5");
}

// "Default" is stored as the absence of the key, and nothing is announced to the bus.
TEST_F(CanSourceMenu, DefaultDeletesTheChoiceAndReloadsTheFilter)
{
    device("7", "Sounder", "", "S");
    candidates(DBKey::Depth, "7");
    write(DBSection::cCanbusRx, DBKey::Depth, "7");
    openSystemEntry("CAN Source");
    EXPECT_EQ(active(0), 1);
    // Attached after the writes above, so that only signals caused by the choice are counted.
    QSignalSpy reloads(database.get(), &Database::update);
    choose("Depth", -1);
    EXPECT_EQ(read(DBSection::cCanbusRx, DBKey::Depth), QString());
    // Reading gives an empty text for a missing key, and an empty value would look the same, so
    // the key list is checked as well.
    EXPECT_FALSE(database->ReadSection(DBSection::cCanbusRx).contains(DBKey::Depth));
    EXPECT_TRUE(sent.isEmpty());
    // The CAN side reloads its receive filter on this signal alone.
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(active(0), 0);
}

// The stored id 200 belongs to serial 23, and "X (123)" also contains 23 and comes first. Matching
// on the label text would mark option 2 instead of 3.
TEST_F(CanSourceMenu, CurrentOptionIsTheStoredIdNotALabelThatContainsIt)
{
    device("100", "X", "", "123");
    device("200", "X", "", "23");
    candidates(DBKey::Depth, "100;200;300");
    write(DBSection::cCanbusRx, DBKey::Depth, "200");
    openSystemEntry("CAN Source");
    ASSERT_EQ(depthOptions(), (QStringList{"Default", " ()", "X (123)", "X (23)"}));
    EXPECT_EQ(active(0), 3);

    // Opening and saving at once keeps the choice.
    openRow("Depth");
    EXPECT_EQ(menuIndex(), 3);
    press("M");
    EXPECT_EQ(sent, QStringList{"setSource 200 Depth"});

    // A listed id without a record shows its own option; an id no longer listed shows "Default".
    write(DBSection::cCanbusRx, DBKey::Depth, "300");
    press("P");
    press("M");
    // " ()" sorts right after "Default" because its label begins with a blank, so id 300 is option
    // 1.
    EXPECT_EQ(active(0), 1);
    write(DBSection::cCanbusRx, DBKey::Depth, "400");
    press("PM");
    EXPECT_EQ(active(0), 0);
}

// Refilling an open dropdown would put "a (2)" at position 1, where the user has just highlighted
// "b (1)", and saving would then store the wrong device. The refill is therefore held back until
// the dropdown closes.
TEST_F(CanSourceMenu, NetworkRedrawWaitsForTheOpenDropdownThenRefillsThePage)
{
    device("1", "b", "", "1");
    candidates(DBKey::Depth, "1");
    openSystemEntry("CAN Source");
    openRow("Depth");
    press("D");
    ASSERT_EQ(menuIndex(), 1);

    // Product information and a new candidate arrive; the CAN side asks for a redraw.
    device("2", "a", "", "2");
    candidates(DBKey::Depth, "1;2");
    write(DBSection::cCanbusRx, DBKey::Depth, "1");
    engine->redrawNow();
    // The open list stays as the user sees it.
    EXPECT_EQ(depthOptions(), (QStringList{"Default", "b (1)"}));
    EXPECT_EQ(menuIndex(), 1);
    EXPECT_EQ(openDropdown(), 0);

    // P closes the dropdown without saving, and the page is refilled at once. The active option
    // comes from the stored id 1, now third in the list, and the highlight returns to the "Depth"
    // row at 0.
    press("P");
    EXPECT_EQ(depthOptions(), (QStringList{"Default", "a (2)", "b (1)"}));
    EXPECT_EQ(active(0), 2);
    EXPECT_EQ(menuIndex(), 0);
}
