// "CAN Devices" and "Configure": the device pages built from the device database, their lines,
// the offset requests, and the settings sent to a device, the instance change included.
#include "NetworkMenuFixture.h"

#include "DeviceRecord.h"

#include <QSignalSpy>

#include <thread>
#include <utility>

namespace {

// NAME with device instance 3 (bits 32 to 39) and B&G's manufacturer code.
constexpr quint64 kName = (quint64(3) << 32) | (quint64(381) << 21) | 12345;
// The same NAME as kName except for the instance bits, so the device gets another id when its
// instance goes from 3 to 10.
constexpr quint64 kNameAt10 = (quint64(10) << 32) | (quint64(381) << 21) | 12345;

// The tests fill the database with device records, walk the menu by key presses or call a row's
// getter and setter directly, then compare the page texts, the stored keys and the commands
// collected in sent. The setters and getters find their device through the global DeviceIDConfig,
// which opening a device page sets and some tests set by hand.
class CanDevicesMenu : public NetworkMenuTest
{
protected:
    // Model code and software version are derived from the model and the id, so a page line that
    // reads the wrong field or the wrong device shows a different text. The default manufacturer
    // 89 is not B&G's code, which keeps offset requests out of sent unless a test passes 17d.
    void device(const QString &id, const QString &model, const QString &instance, const QString &serial,
                const QString &manufacturer = QStringLiteral("89"), const QString &address = QStringLiteral("20"))
    {
        addDevice(id, {{DBKey::cDeviceModel, model},
                       {DBKey::cDeviceInstance, instance},
                       {DBKey::cDeviceSerial, serial},
                       {DBKey::cDeviceManufacturer, manufacturer},
                       {DBKey::cDeviceSource, address},
                       {DBKey::cDeviceModelCode, "v" + model},
                       {DBKey::cDeviceSoftware, "sw" + id}});
    }
    // From the data view to the device page of that title, then to "Configure".
    void openDevice(const QString &title)
    {
        openSystemEntry("CAN Devices");
        // A missing title gives -1. The failed assertion then leaves only this helper, and the
        // calling test goes on from the list.
        const int at = listEntries().indexOf(title);
        ASSERT_GE(at, 0) << title.toStdString();
        // One step down for each entry ahead of the title, which relies on the list opening with
        // its first entry highlighted.
        for (int i = 0; i < at; ++i)
            press("D");
        press("M");
    }
    // The second M takes the first row of the device page, "Configure". The title check reports a
    // wrong turn here rather than in a later assertion.
    void openConfigure(const QString &title)
    {
        openDevice(title);
        press("M");
        ASSERT_EQ(pageTitle(), "Configure");
    }
    // valueText takes a non-const Backend, while this helper is const so that it can be used as a
    // plain query; the cast bridges the two.
    QString lineOf(const QSharedPointer<MenuPageDataItem> &line) const
    {
        return line->valueText(store.get(), engine.get(), const_cast<Backend *>(&backend));
    }
};

} // namespace

// Codes are hexadecimal text in either case: 17d is 381, the manufacturer number in kName. Two
// codes may share one name, as c8 and e1 do. A code missing from the table, text that is not
// hexadecimal, an empty text and 100000000, which needs 33 bits, all give UNKNOWN.
TEST_F(CanDevicesMenu, ManufacturerTable)
{
    EXPECT_EQ(manufacturerCount(), 146);
    const std::pair<const char *, const char *> cases[] = {
        {"45", "ARKS Enterprises"}, {"17d", "B&G"},          {"17D", "B&G"},    {"c8", "Honda Marine"},
        {"e1", "Honda Marine"},     {"747", "Faria Instruments"}, {"ffff", "UNKNOWN"}, {"zz", "UNKNOWN"},
        {"", "UNKNOWN"},            {"100000000", "UNKNOWN"},
    };
    for (const auto &[code, name] : cases)
        EXPECT_EQ(manufacturerName(code), name) << code;
}

// A title is the model, the instance in brackets and the serial in parentheses, with surplus
// blanks removed. Instances that are "0", empty or not a number leave the brackets out. The ids
// are stored in another order than the titles, and "b" stands before "B (3)", so neither id order
// nor case decides the sorting.
TEST_F(CanDevicesMenu, OnePagePerDeviceSortedByTitle)
{
    openSystemEntry("CAN Devices");
    EXPECT_EQ(listTitle(), "CAN Devices");
    EXPECT_TRUE(listEntries().isEmpty());
    press("PPP");

    device("30", "  Wind   Sensor ", "2", " W1 ");
    device("10", "b", "0", "2");
    device("20", "a", "x", "1");
    device("40", "B", "", "3");
    openSystemEntry("CAN Devices");
    EXPECT_EQ(listEntries(), (QStringList{"a (1)", "b (2)", "B (3)", "Wind Sensor [2] (W1)"}));
    EXPECT_TRUE(sent.isEmpty());
}

// A request goes out only for a device with manufacturer code 17d and an address. They follow the
// order of the list, not of the ids: "Compass (2)" at address 9 comes before "H5000 CPU (3)" at 7.
TEST_F(CanDevicesMenu, BAndGDevicesAreAskedForTheirOffsetsExceptOnARedraw)
{
    device("30", "H5000 CPU", "", "3", "17d", "7");
    device("20", "Compass", "", "2", "17d", "9");
    device("10", "Other", "", "1", "89", "11");
    device("25", "No address", "", "4", "17d", "");
    openSystemEntry("CAN Devices");
    EXPECT_EQ(sent, (QStringList{"requestBANDGOffset 9", "requestBANDGOffset 7"}));

    // A redraw rebuilds all four entries without asking again, otherwise each redraw would put the
    // same requests on the bus.
    sent.clear();
    engine->redrawNow();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(listEntries().size(), 4);

    // Coming back from a device page asks again.
    press("MP");
    EXPECT_EQ(sent, (QStringList{"requestBANDGOffset 9", "requestBANDGOffset 7"}));
}

TEST_F(CanDevicesMenu, DevicePageLinesReadTheOpenedDevice)
{
    // Before any device page: the section "candevices:" alone.
    ASSERT_EQ(CANConfigData.size(), 6);
    // With no id there is no manufacturer code to look up, and the table turns that into UNKNOWN.
    // The other five lines show their stored text as it is, which is empty.
    EXPECT_EQ(lineOf(CANConfigData.at(0)), "UNKNOWN");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(lineOf(CANConfigData.at(i)), QString()) << i;

    // The second device differs from the first in each field checked below, so a line still bound
    // to the previous device would be noticed.
    device("5", "Depth", "2", "SN5", "17d", "35");
    device("6", "Speed", "1", "SN6", "ffff", "36");
    openDevice("Depth [2] (SN5)");
    EXPECT_EQ(DeviceIDConfig, "5");
    EXPECT_EQ(pageTitle(), "Depth [2] (SN5)");
    EXPECT_EQ(rowTitles(), QStringList{"Configure"});
    EXPECT_EQ(lineText("Manufacturer"), "B&G");
    EXPECT_EQ(lineText("Software Ver"), "sw5");
    EXPECT_EQ(lineText("Model"), "vDepth");
    EXPECT_EQ(lineText("Address"), "35");
    EXPECT_EQ(lineText("Serial No."), "SN5");
    EXPECT_EQ(lineText("Instance"), "2");

    // Back to the list, down from Depth to Speed, and in. The lines are shared by the device
    // pages, so they must follow DeviceIDConfig to the new id.
    press("PDM");
    EXPECT_EQ(DeviceIDConfig, "6");
    EXPECT_EQ(lineText("Manufacturer"), "UNKNOWN");
    // It keeps naming the last device after the page is left.
    press("P");
    EXPECT_EQ(DeviceIDConfig, "6");
}

// "Instance" is offered in each case. "Depth Offset" needs the id as a whole entry in the
// semicolon list of depth sources: "9;5;0" contains 5, "55;" does not. The MHU and heading rows
// need only their key in the device's section, so a stored "0" is enough.
TEST_F(CanDevicesMenu, ConfigureOffersWhatTheDeviceHas)
{
    struct Case
    {
        const char *name;
        const char *depthSources;
        const char *mhu;
        const char *heading;
        QStringList rows;
    };
    const Case cases[] = {
        {"instance only", "0", nullptr, nullptr, {"Instance"}},
        {"depth and heading", "9;5;0", nullptr, "1.5", {"Instance", "Depth Offset", "Heading Offset"}},
        {"all", "5", "-2", "0", {"Instance", "Depth Offset", "MHU Offset", "Heading Offset"}},
        {"mhu only", "55;", "3", nullptr, {"Instance", "MHU Offset"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The offset keys written by the previous case would otherwise remain and bring their rows
        // back.
        database->DeleteSection(deviceSection("5"));
        device("5", "Depth", "2", "SN5");
        write(DBSection::cCanbusSources, DBKey::Depth, c.depthSources);
        if (c.mhu)
            write(deviceSection("5"), DBKey::cConfigMHUOffset, c.mhu);
        if (c.heading)
            write(deviceSection("5"), DBKey::cConfigHeadingOffset, c.heading);
        openConfigure("Depth [2] (SN5)");
        EXPECT_EQ(rowTitles(), c.rows);
        press("PPPPP");
        ASSERT_TRUE(inDataView());
    }
}

// The rows differ in scale and rounding. Depth is in hundredths and is cut, so 0.29 gives 29. MHU
// and heading are in tenths and are rounded, halves away from zero: -0.05 becomes -0.5 and then
// -1, and 0.25 becomes 2.5 and then 3. Text that is not a number reads 0, and an instance above
// 255 is held at 255.
TEST_F(CanDevicesMenu, StoredValuesAsTheRowsEditThem)
{
    struct Case
    {
        const char *name;
        const QSharedPointer<MenuPageItemNumeric> &row;
        const char *key;
        const char *stored;
        int value;
    };
    const Case cases[] = {
        {"instance", CANDeviceInstance, "instance", "7", 7},
        {"instance above 255", CANDeviceInstance, "instance", "300", 255},
        {"instance not a number", CANDeviceInstance, "instance", "x", 0},
        {"depth", CANDepthOffset, "depthoffset", "1.25", 125},
        {"depth saved as 0.29", CANDepthOffset, "depthoffset", "0.29", 29},
        {"depth negative", CANDepthOffset, "depthoffset", "-0.57", -57},
        {"depth not a number", CANDepthOffset, "depthoffset", "deep", 0},
        {"mhu", CANMHUOffset, "mhuoffset", "12.34", 123},
        {"mhu half away from zero", CANMHUOffset, "mhuoffset", "-0.05", -1},
        {"heading", CANHeadingOffset, "headingoffset", "0.25", 3},
        {"heading not a number", CANHeadingOffset, "headingoffset", "n/a", 0},
    };
    // No page is opened here; the getters need only this id to find the section.
    DeviceIDConfig = "5";
    for (const Case &c : cases) {
        write(deviceSection("5"), c.key, c.stored);
        EXPECT_EQ(c.row->valueGetter(store.get(), engine.get(), &backend), c.value) << c.name;
    }
    EXPECT_EQ(CANDeviceInstance->maxValue, 255);
    // The limit comes from the command, which carries depth in thousandths as a short. 3276
    // hundredths are sent as 32760, which fits below 32767; 3277 would be 32770 and overflow.
    EXPECT_EQ(CANDepthOffset->maxValue, 3276);
    EXPECT_TRUE(CANDepthOffset->allowNegative);
    // Tenths of a degree, so 1800 stands for 180.0.
    EXPECT_EQ(CANMHUOffset->maxValue, 1800);
    EXPECT_EQ(CANHeadingOffset->unit, QStringLiteral("\u00B0"));
}

// Depth goes out in thousandths, 125 becoming 1250. The angles go out in ten-thousandths of a
// radian with the fraction cut: -50 tenths are -5 degrees or -0.08727 radians, sent as -872, and
// 1234 tenths are 2.15374 radians, sent as 21537.
TEST_F(CanDevicesMenu, OffsetsAreSentToTheDeviceAndStored)
{
    device("5", "Depth", "2", "SN5", "17d", "35");
    DeviceIDConfig = "5";
    // Taken at the moment of each send, this shows which offsets were already stored by then, as
    // depth/MHU/heading.
    snapshot = [this] {
        return read(deviceSection("5"), "depthoffset") + '/' + read(deviceSection("5"), "mhuoffset") + '/'
               + read(deviceSection("5"), "headingoffset");
    };
    CANDepthOffset->valueSetter(store.get(), engine.get(), 125);
    CANMHUOffset->valueSetter(store.get(), engine.get(), -50);
    CANHeadingOffset->valueSetter(store.get(), engine.get(), 1234);
    CANDepthOffset->valueSetter(store.get(), engine.get(), -3276);
    EXPECT_EQ(sent, (QStringList{"commandGroupFunction 35 128267 3=1250:short", "setMHUOffset 35 -872",
                                 "setHeadingOffset 35 21537", "commandGroupFunction 35 128267 3=-32760:short"}));
    // The depth command leaves before its value is stored; the angles are stored first.
    EXPECT_EQ(snapshots, (QStringList{"//", "1.25/-5/", "1.25/-5/123.4", "1.25/-5/123.4"}));
    EXPECT_EQ(read(deviceSection("5"), "depthoffset"), "-32.76");
}

// The address "none" is not a number, so the setters stop before sending. The depth offset is not
// stored either, and the instance change does not start waiting for an answer that could not come.
TEST_F(CanDevicesMenu, ADeviceWithoutAnAddressIsSentNothing)
{
    device("5", "Depth", "2", "SN5", "17d", "none");
    DeviceIDConfig = "5";
    int waits = 0;
    canInstanceWait = [&waits](int) { ++waits; };
    CANDepthOffset->valueSetter(store.get(), engine.get(), 125);
    CANMHUOffset->valueSetter(store.get(), engine.get(), 10);
    CANDeviceInstance->valueSetter(store.get(), engine.get(), 4);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(read(deviceSection("5"), "depthoffset"), QString());
}

// The instance is part of the NAME and the NAME is the device's id, so a new instance means a new
// record. The setter sends the command, waits in steps until a section with the new id exists,
// then moves DeviceIDConfig and the page title over and deletes the old record and its list entry.
TEST_F(CanDevicesMenu, InstanceChangeMovesTheDeviceToItsNewName)
{
    const QString oldId = QString::number(kName);
    const QString newId = QString::number(kNameAt10);
    device(oldId, "Wind", "3", "W9", "17d", "35");
    openConfigure("Wind [3] (W9)");
    // While "Configure" is open its parent is the device page, whose title the setter rewrites.
    // Holding the pointer lets the test read that title before going back.
    const QSharedPointer<MenuPage> devicePage = engine->getParentPage();
    ASSERT_TRUE(devicePage);
    // Opening the list has already asked this B&G device for its offsets; only the instance
    // command is to be compared below.
    sent.clear();

    // The CAN thread files the device under its new NAME during the second wait.
    int waits = 0;
    canInstanceWait = [&](int ms) {
        EXPECT_EQ(ms, 200);
        // The first wait ends with nothing filed, so the setter has to look again instead of
        // giving up. The write comes from another thread, as it does in use, and the join makes it
        // complete before the setter looks.
        if (++waits == 2) {
            std::thread can([&] {
                database->WriteSectionAndKey(deviceSection(newId), DBKey::cDeviceInstance, "10");
                database->WriteSectionAndKey(DBSection::cCanbusDevices, newId, "2");
            });
            can.join();
        }
    };
    CANDeviceInstance->valueSetter(store.get(), engine.get(), 10);
    // The instance is sent in two parts, the low three bits as field 3 and the rest as field 4: 10
    // is 1 * 8 + 2, hence 2 and 1.
    EXPECT_EQ(sent, QStringList{"commandGroupFunction 35 60928 3=2:uchar,4=1:uchar"});
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(DeviceIDConfig, newId);
    // The new record holds only an instance at this point, with neither model nor serial, so the
    // title has to come from the old title with its number replaced.
    EXPECT_EQ(devicePage->title, "Wind [10] (W9)");
    EXPECT_TRUE(database->ReadSection(deviceSection(oldId)).isEmpty());
    EXPECT_FALSE(database->ReadSection(DBSection::cCanbusDevices).contains(oldId));

    // Back on the device page it stays with the new id.
    DeviceIDConfig.clear();
    press("P");
    // The id was cleared just before, so this value can only have been set by the return to the
    // page.
    EXPECT_EQ(DeviceIDConfig, newId);
    EXPECT_EQ(pageTitle(), "Wind [10] (W9)");
}

// The wait lets other work in, so the list may be rebuilt or the menu closed while the setter is
// still running. In all four orders the old record must go and a single entry with the new
// instance must remain.
TEST_F(CanDevicesMenu, TheNewInstanceShowsWhateverComesDuringOrAfterTheWait)
{
    const QString oldId = QString::number(kName);
    const QString newId = QString::number(kNameAt10);
    // As the CAN thread files the device once it claims with its new NAME.
    const auto fileNewName = [&] { device(newId, "Wind", "10", "W9", "17d", "35"); };
    // Firing the timer by hand closes the menu at a chosen point of the order.
    const auto timeOut = [&] { ui.fire("menuTimeoutTimer"); };
    struct Order
    {
        const char *name;
        std::function<void()> duringWait;
        std::function<void()> afterWait;
        // Tells the checks below whether the menu was closed and the device must be opened again
        // from the data view, or whether one step back from "Configure" is enough.
        bool menuLeft;
    };
    const Order orders[] = {
        {"the list's redraw during the wait", [&] { fileNewName(); redrawFromNetwork(); }, [] {}, false},
        {"the list's redraw after the wait", fileNewName, [&] { redrawFromNetwork(); }, false},
        {"the menu times out during the wait", [&] { timeOut(); fileNewName(); }, [] {}, true},
        {"the menu times out after the wait", fileNewName, timeOut, true},
    };
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        // The previous round left the device under its new id. It has to go first, or the setter
        // would find that section without any claim.
        removeDevice(newId);
        device(oldId, "Wind", "3", "W9", "17d", "35");
        openConfigure("Wind [3] (W9)");
        bool waited = false;
        canInstanceWait = [&](int) {
            // Only the first wait runs the action; further waits must not time out the menu or
            // file the device a second time.
            if (!std::exchange(waited, true))
                order.duringWait();
        };
        CANDeviceInstance->valueSetter(store.get(), engine.get(), 10);
        order.afterWait();
        // Checked before any key is pressed: the old record goes even when the menu was closed
        // during the wait.
        EXPECT_TRUE(database->ReadSection(deviceSection(oldId)).isEmpty());

        if (order.menuLeft) {
            EXPECT_TRUE(inDataView());
            openDevice("Wind [10] (W9)");
        } else {
            press("P");
        }
        EXPECT_EQ(pageTitle(), "Wind [10] (W9)");
        EXPECT_EQ(lineText("Instance"), "10");
        press("P");
        // A single entry shows that the old id is gone from the list and the device does not
        // appear twice.
        EXPECT_EQ(listEntries(), QStringList{"Wind [10] (W9)"});
        press("X");
        ASSERT_TRUE(inDataView());
    }
}

// Nothing files the new NAME, so the setter gives up after ten waits. Id, title and record must
// all stay, because the device may still be using its old NAME.
TEST_F(CanDevicesMenu, InstanceChangeThatIsNotReportedChangesNothing)
{
    const QString oldId = QString::number(kName);
    device(oldId, "Wind", "", "W9", "17d", "35");
    openConfigure("Wind (W9)");
    const QSharedPointer<MenuPage> devicePage = engine->getParentPage();
    int waits = 0;
    canInstanceWait = [&waits](int) { ++waits; };
    CANDeviceInstance->valueSetter(store.get(), engine.get(), 10);
    EXPECT_EQ(waits, 10);
    EXPECT_EQ(DeviceIDConfig, oldId);
    EXPECT_EQ(devicePage->title, "Wind (W9)");
    EXPECT_FALSE(database->ReadSection(deviceSection(oldId)).isEmpty());
}

// Setting the instance it already has gives the same NAME, so old and new id are equal. The
// section is found after the first wait, and the removal of the old record must be left out or the
// device itself would be deleted.
TEST_F(CanDevicesMenu, SameInstanceKeepsTheDeviceAndRewritesTheTitle)
{
    const QString id = QString::number(kName);
    device(id, "Wind", "3", "W9", "17d", "35");
    openConfigure("Wind [3] (W9)");
    const QSharedPointer<MenuPage> devicePage = engine->getParentPage();
    // The number is taken out by hand, so its return below proves that the title is rewritten even
    // when the id does not change.
    devicePage->title = "Wind (W9)";
    sent.clear();
    int waits = 0;
    canInstanceWait = [&waits](int) { ++waits; };
    CANDeviceInstance->valueSetter(store.get(), engine.get(), 3);
    EXPECT_EQ(sent, QStringList{"commandGroupFunction 35 60928 3=3:uchar,4=0:uchar"});
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(DeviceIDConfig, id);
    EXPECT_FALSE(database->ReadSection(deviceSection(id)).isEmpty());
    EXPECT_TRUE(database->ReadSection(DBSection::cCanbusDevices).contains(id));
    EXPECT_EQ(devicePage->title, "Wind [3] (W9)");
}

TEST_F(CanDevicesMenu, RetitlingRules)
{
    // Without a parenthesis the instance goes first; every bracketed number is replaced.
    const QString id = QString::number(kName);
    device(id, "Wind", "3", "W9", "17d", "35");
    openConfigure("Wind [3] (W9)");
    const QSharedPointer<MenuPage> devicePage = engine->getParentPage();
    canInstanceWait = [](int) {};
    // With parentheses but no bracketed number, the instance goes before the first parenthesis, as
    // in "M [3] (a) (b)". Brackets around something other than a number are kept, so "[x] (y)"
    // gains a second pair.
    const std::pair<const char *, const char *> cases[] = {
        {"Plain", "[3] Plain"}, {"A [1] B [22] (x)", "A [3] B [3] (x)"}, {"M (a) (b)", "M [3] (a) (b)"},
        {"[x] (y)", "[x] [3] (y)"}};
    for (const auto &[before, after] : cases) {
        devicePage->title = before;
        // The instance stays 3 throughout, so each call finds the same record again and only the
        // title changes.
        CANDeviceInstance->valueSetter(store.get(), engine.get(), 3);
        EXPECT_EQ(devicePage->title, after) << before;
    }
}

// The highlight is tied to the device and not to its position in the list, since a redraw from the
// network may shift the entries between two key presses.
TEST_F(CanDevicesMenu, TheHighlightStaysOnTheDeviceSeenWhileDevicesComeAndGo)
{
    device("1", "Compass", "", "C1");
    device("2", "Zeta Processor", "", "Z2");
    device("3", "Wind", "", "W3");
    openSystemEntry("CAN Devices");
    press("DD");
    ASSERT_EQ(listEntries().value(menuIndex()), "Zeta Processor (Z2)");

    // The steps build on each other, each starting from the list the one before it left. When the
    // highlighted device itself leaves, the highlight keeps its position and so falls on the next
    // entry, or on the new last one if there is none after it.
    expectHighlights({
        {"one sorted before it arrives", [&] { device("4", "Alpha Unit", "", "A4"); },
         {"Alpha Unit (A4)", "Compass (C1)", "Wind (W3)", "Zeta Processor (Z2)"}, "Zeta Processor (Z2)"},
        {"one sorted after it arrives", [&] { device("5", "Zulu", "", "U5"); },
         {"Alpha Unit (A4)", "Compass (C1)", "Wind (W3)", "Zeta Processor (Z2)", "Zulu (U5)"}, "Zeta Processor (Z2)"},
        {"one before it leaves", [&] { removeDevice("1"); },
         {"Alpha Unit (A4)", "Wind (W3)", "Zeta Processor (Z2)", "Zulu (U5)"}, "Zeta Processor (Z2)"},
        {"it leaves: the one after it", [&] { removeDevice("2"); },
         {"Alpha Unit (A4)", "Wind (W3)", "Zulu (U5)"}, "Zulu (U5)"},
        {"the last leaves: the one before it", [&] { removeDevice("5"); }, {"Alpha Unit (A4)", "Wind (W3)"},
         "Wind (W3)"},
    });
    // Opening the entry proves that the highlight and the page behind it moved together.
    press("M");
    EXPECT_EQ(pageTitle(), "Wind (W3)");

    // Back from a device page to a list rebuilt with a device ahead of it: on the device left.
    device("6", "Anchor", "", "N6");
    // "Anchor" pushes "Wind" from position 1 to 2, so returning to the remembered position would
    // highlight the wrong device.
    press("P");
    EXPECT_EQ(listEntries(), (QStringList{"Alpha Unit (A4)", "Anchor (N6)", "Wind (W3)"}));
    EXPECT_EQ(listEntries().value(menuIndex()), "Wind (W3)");
}

// The empty list has no device for the highlight to follow. Once one arrives, the highlight must
// be at 0, and M must open that device.
TEST_F(CanDevicesMenu, ADeviceArrivingInTheEmptyListIsHighlighted)
{
    openSystemEntry("CAN Devices");
    ASSERT_TRUE(listEntries().isEmpty());
    device("1", "Compass", "", "C1");
    redrawFromNetwork();
    EXPECT_EQ(listEntries(), QStringList{"Compass (C1)"});
    EXPECT_EQ(menuIndex(), 0);
    press("M");
    EXPECT_EQ(pageTitle(), "Compass (C1)");
}
