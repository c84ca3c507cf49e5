// Network events that arrive while a menu is in use: a row is open (an option list, a digit or a
// numeric row), the CAN service asks for a redraw from its own thread, a device reports a setting,
// MOB is raised, the MOB page's return comes due; then the user saves or leaves. Each case checks
// what was stored in config.json and database.json and what reached the (recording) CAN service.
#include "ActionFixture.h"

#include "Database.h"
#include "DatabaseKeys.h"
#include "DeviceRecord.h"
#include "NamedCase.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

namespace {

// Declared ahead because the callbacks in EventCase take the fixture by reference, while the
// fixture needs EventCase complete as its parameter type.
class NetworkEvents;

// One row of the table. The test body runs the members in the order they are declared, and the
// initialisers in cases() follow that order after the case's name. A callback receives the fixture
// as an argument because the table is built before a fixture exists.
struct EventCase : NamedCase<EventCase>
{
    // From the data view to the open row (or page) the event finds.
    std::function<void(NetworkEvents &)> open;
    // Runs after the recorded calls are cleared, so whatever the event itself makes the menu send
    // must be listed in `network`.
    std::function<void(NetworkEvents &)> event;
    // What the user sees right after the event, before finishing.
    std::function<void(NetworkEvents &)> seen;
    // Keys that save or leave ('T' the menu time-out).
    const char *finish;
    // Runs before the recorded calls are compared with `network`, so keys pressed or redraws
    // raised in here count towards that list too.
    std::function<void(NetworkEvents &)> check;
    // What reached the CAN service after the row was opened, in order.
    QStringList network;
};

// The helpers fall into three groups: those that act as the CAN side on its own thread, those that
// read back what was saved or shown, and those that bring the menu to the state a case starts
// from.
class NetworkEvents : public ActionTest, public ::testing::WithParamInterface<EventCase>
{
public:
    static std::vector<EventCase> cases();

protected:
    // Runs on the CAN service's thread, as its handlers do, then lets the GUI thread take what it
    // queued (the redraw request above all).
    void fromNetwork(const std::function<void(Canbus *, Database *)> &act)
    {
        Database *db = database.get();
        RecordingCanbus *canbus = ui.canbus;
        // The blocking call returns once `act` has finished on the service's thread, so its
        // database writes are done before settle() lets the GUI thread handle the signals it
        // queued. The service has to live on another thread: a blocking queued call to the
        // caller's own thread deadlocks.
        QMetaObject::invokeMethod(canbus, [canbus, db, act] { act(canbus, db); }, Qt::BlockingQueuedConnection);
        ui.settle();
    }
    // A setting written by the CAN side, then its redraw request.
    void settingFromNetwork(const QString &section, const QString &key, const QString &value)
    {
        // The value is written before the redraw is asked for, so a page rebuilt by that request
        // reads the new value.
        fromNetwork([=](Canbus *canbus, Database *db) {
            db->WriteSectionAndKey(section, key, value);
            emit canbus->RedrawMenu();
        });
    }
    // The setting itself does not matter: no case that uses this has a units page open, so only
    // the redraw request can disturb the open row.
    void redrawFromNetwork() { settingFromNetwork(DBSection::cUnits, DBKey::uSpeed_W, QStringLiteral("1")); }

    QStringList network() const
    {
        // Remote display polls run on the thread pool and queue their requests.
        QThreadPool::globalInstance()->waitForDone();
        // The order matters: the pool's jobs queue requests to the service, so they must end
        // before the service is synchronised, or a late request would be missing from the list.
        ui.canbus->sync();
        return ui.canbus->calls();
    }
    // What the file holds once the saves the CAN side asked for are written.
    QString storedDb(const QString &section, const QString &key) const
    {
        database->FlushPendingSaves();
        // A missing section or key reads as an empty string, so a check against "" also passes
        // when nothing was ever stored there.
        const QJsonObject document = QJsonDocument::fromJson(readWorkFile(QStringLiteral("database.json"))).object();
        return document.value(section).toObject().value(key).toString();
    }
    int savedPercent(int level) const
    {
        // Entries are found by their "level" value, not by their place in the array. The -1 below
        // stands for a level that was not saved and matches no expected percentage.
        for (const QJsonValue &entry : savedDocument().value(QStringLiteral("lighting")).toArray()) {
            if (entry.toObject().value(QStringLiteral("level")).toInt() == level)
                return entry.toObject().value(QStringLiteral("percent")).toInt();
        }
        return -1;
    }
    int savedCellCount(int page) const
    {
        const QJsonObject document = savedDocument();
        // The MOB page is stored outside the page list, so a negative number selects it; 0 and up
        // index "pagedefinitions" and must exist there.
        const QJsonObject pageObject = page < 0
            ? document.value(QStringLiteral("mobpage")).toObject()
            : document.value(QStringLiteral("pagedefinitions")).toArray().at(page).toObject();
        return int(pageObject.value(QStringLiteral("fielddefinitions")).toArray().size());
    }
    QStringList options(const QString &rowTitle) const
    {
        QStringList labels;
        for (const QVariant &label : row(rowTitle).value(QStringLiteral("options")).toList())
            labels << label.toString();
        return labels;
    }
    void addDevice(const QString &id, const QMap<QString, QString> &record)
    {
        // A device takes two entries: its id in the list of devices and a section of its own with
        // the record. Callers add both before opening the page, so that the page finds the device
        // when it is built.
        database->WriteSectionAndKey(DBSection::cCanbusDevices, id, QStringLiteral("1"));
        for (auto it = record.cbegin(); it != record.cend(); ++it)
            database->WriteSectionAndKey(deviceSection(id), it.key(), it.value());
    }

    // "Low" of the lighting page with a digit open, stepped Up: "High" in use shows the preview.
    void previewLow()
    {
        store->SetLightingLevel(0, QStringLiteral("Menu"));
        open({"This Display", "Lighting", "Low"});
        press("M");
        clock.advance(200);
        press("U");
        // Low is saved as 1 percent and one step up makes 2. It is read at level 0, which is High,
        // because the preview is shown through the level in use. The cases then check that High is
        // still saved as 100, so the preview must not leak into the file.
        ASSERT_EQ(store->GetLightingPercent(0), 2);
    }
    // A compass at address 35 that has reported a heading offset of 1.5°, its "Configure" open.
    void openCompass(const QString &row, const QMap<QString, QString> &offsets)
    {
        QMap<QString, QString> record{{DBKey::cDeviceModel, "Compass"},
                                      {DBKey::cDeviceSerial, "C9"},
                                      {DBKey::cDeviceSource, "35"},
                                      {DBKey::cDeviceManufacturer, "17d"}};
        // The offsets are merged into the record, and a key given in both takes the caller's
        // value. A row for an offset appears only if the record holds that offset, so this choice
        // sets which rows the page starts with.
        record.insert(offsets);
        addDevice(QStringLiteral("9"), record);
        open({"System", "CAN Devices", "Compass (C9)", "Configure"});
        if (!row.isEmpty())
            openRow(row);
    }
    // Depth candidates B and C; "CAN Source" open, and with `highlightB` its "Depth" list with B
    // highlighted.
    void openDepthSources(bool highlightB)
    {
        addDevice(QStringLiteral("2"), {{DBKey::cDeviceModel, "B"}, {DBKey::cDeviceSerial, "S2"}});
        addDevice(QStringLiteral("3"), {{DBKey::cDeviceModel, "C"}, {DBKey::cDeviceSerial, "S3"}});
        // The ids are joined with semicolons. B stands at option 1, after "Default", until device
        // A is listed.
        database->WriteSectionAndKey(DBSection::cCanbusSources, DBKey::Depth, QStringLiteral("2;3"));
        open({"System", "CAN Source"});
        if (highlightB) {
            openRow("Depth");
            highlight("B (S2)");
        }
    }
    void listDeviceA()
    {
        // A is put at the front of the sources, which moves B from option 1 to option 2. A choice
        // saved by its old position would then select A. The one redraw request comes after all
        // four writes, so the page is not rebuilt from half a device.
        fromNetwork([](Canbus *canbus, Database *db) {
            db->WriteSectionAndKey(DBSection::cCanbusDevices, QStringLiteral("1"), QStringLiteral("1"));
            db->WriteSectionAndKey(deviceSection(QStringLiteral("1")), DBKey::cDeviceModel, QStringLiteral("A"));
            db->WriteSectionAndKey(deviceSection(QStringLiteral("1")), DBKey::cDeviceSerial, QStringLiteral("S1"));
            db->WriteSectionAndKey(DBSection::cCanbusSources, DBKey::Depth, QStringLiteral("1;2;3"));
            emit canbus->RedrawMenu();
        });
    }
    // The MOB page raised and shown, then Page to page 0: its return is due in 5 s.
    void pageAwayFromMob()
    {
        showMobPage();
        press("P");
        ASSERT_FALSE(backend.MOB);
        ASSERT_TRUE(ui.timer("mobTimer")->isActive());
        // Taken while the MOB page is untouched, for the comparison after page 0 has been edited.
        mobTitleColour = savedCell(-1, 0).value(QStringLiteral("headingcolour")).toString();
    }
    // A remote display at address 21 showing channel 77, its channel page open with a group's list.
    void openRemoteDisplay()
    {
        database->WriteSectionAndKey(DBSection::cUnits, DBKey::uDisplay, DBProcessorValue::H5000);
        addDevice(QStringLiteral("7"), {{DBKey::cDeviceModel, "Zeta"},
                                        {DBKey::cDeviceSerial, "S7"},
                                        {DBKey::cDeviceChannel, "77"},
                                        {DBKey::cDeviceSource, "21"}});
        // The display has to be in this list as well as among the devices before the page is
        // opened.
        database->WriteSectionAndKey(DBSection::cDisplays, DBKey::cDisplayList, QStringLiteral("7"));
        open({"System", "Remote Displays", "Zeta (S7)"});
        press("M");
        ASSERT_TRUE(dropdownOpen());
        ASSERT_TRUE(RemoteDisplay);
    }
    // After the menu was left: later redraws and the time-out find nothing to act on.
    void nothingActsAfterLeaving()
    {
        EXPECT_TRUE(inDataView());
        EXPECT_FALSE(ui.timer("menuTimeoutTimer")->isActive());
        // A redraw after leaving must not bring the channel page back to life. As this runs before
        // the calls are compared, a second RemoteDisplayEnd or a new request would also fail the
        // case.
        redrawFromNetwork();
        EXPECT_FALSE(RemoteDisplay);
    }

    // The MOB page's title colour as saved before the edit; pageAwayFromMob() sets it.
    QString mobTitleColour;
};

std::vector<EventCase> NetworkEvents::cases()
{
    // Captured by value where it is used, because the callback runs long after cases() has
    // returned.
    const QString red = QStringLiteral("#ff0000");
    return {
        {"LightingDigitRedrawThenSave",
         [](NetworkEvents &t) { t.previewLow(); },
         [](NetworkEvents &t) { t.redrawFromNetwork(); },
         [](NetworkEvents &t) { EXPECT_EQ(t.menuIndex(), 2); },
         "MP",
         [](NetworkEvents &t) {
             // M saves the digit and P closes the row. Only Low takes the new value; High goes
             // back to its own 100.
             EXPECT_EQ(t.savedPercent(0), 100);
             EXPECT_EQ(t.savedPercent(1), 2);
             EXPECT_EQ(t.row("High").value("active").toInt(), 100);
         },
         {"sendLighting 0", "sendLighting 0"}},
        {"LightingDigitRedrawThenExitHold",
         [](NetworkEvents &t) { t.previewLow(); },
         [](NetworkEvents &t) { t.redrawFromNetwork(); },
         nullptr,
         "X",
         [](NetworkEvents &t) {
             EXPECT_TRUE(t.inDataView());
             // Leaving drops the step: Low stays at 1, and one lighting message is expected,
             // against two when the digit is saved.
             EXPECT_EQ(t.savedPercent(0), 100);
             EXPECT_EQ(t.savedPercent(1), 1);
         },
         {"sendLighting 0"}},
        {"LightingDigitMobFromTheNetwork",
         [](NetworkEvents &t) { t.previewLow(); },
         [](NetworkEvents &t) { t.fromNetwork([](Canbus *c, Database *) { emit c->TriggerMOB(); }); },
         nullptr,
         "",
         [](NetworkEvents &t) {
             // No key is pressed in this case: the MOB event alone must close the menu and drop
             // the open digit.
             EXPECT_TRUE(t.inDataView());
             EXPECT_TRUE(t.backend.MOB);
             EXPECT_EQ(t.savedPercent(0), 100);
             EXPECT_EQ(t.savedPercent(1), 1);
         },
         {"sendLighting 0"}},
        {"LightingDigitRedrawThenTimeOut",
         [](NetworkEvents &t) { t.previewLow(); },
         [](NetworkEvents &t) { t.redrawFromNetwork(); },
         nullptr,
         "T",
         [](NetworkEvents &t) {
             EXPECT_TRUE(t.inDataView());
             EXPECT_EQ(t.savedPercent(0), 100);
         },
         {"sendLighting 0"}},
        {"HeadingDigitMhuRowInsertedThenSaved",
         [](NetworkEvents &t) {
             t.openCompass("Heading Offset", {{DBKey::cConfigHeadingOffset, "1.5"}});
             ASSERT_EQ(t.rowTitles(), (QStringList{"Instance", "Heading Offset"}));
             t.press("MU");
             // The index counts tenths of a degree: 1.5° is 15, and one step of the units digit
             // adds 10, giving 25.
             ASSERT_EQ(t.menuIndex(), 25);
         },
         [](NetworkEvents &t) { t.settingFromNetwork(deviceSection("9"), DBKey::cConfigMHUOffset, "3"); },
         [](NetworkEvents &t) { EXPECT_EQ(t.rowTitles(), (QStringList{"Instance", "Heading Offset"})); },
         // Save 2.5°; with the row open the page is rebuilt under it; another digit, 3.5°.
         "MMUMP",
         [](NetworkEvents &t) {
             // The expected network values are the angles in 0.0001 rad, cut off and not rounded:
             // 2.5° is 436.3, sent as 436, and 3.5° is 610.9, sent as 610.
             EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigHeadingOffset), "3.5");
             EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigMHUOffset), "3");
             EXPECT_EQ(t.rowTitles(), (QStringList{"Instance", "MHU Offset", "Heading Offset"}));
             // The heading row was at 1 and is at 2 now that the MHU row stands before it; the
             // highlight has to follow the row, not the number.
             EXPECT_EQ(t.menuIndex(), 2);
         },
         {"setHeadingOffset 35 436", "setHeadingOffset 35 610"}},
        {"HeadingRowOpenMhuRowInsertedAtOnce",
         [](NetworkEvents &t) { t.openCompass("Heading Offset", {{DBKey::cConfigHeadingOffset, "1.5"}}); },
         [](NetworkEvents &t) { t.settingFromNetwork(deviceSection("9"), DBKey::cConfigMHUOffset, "3"); },
         [](NetworkEvents &t) {
             // With the row open but no digit being edited, the page is rebuilt at once, and the
             // open row moves from 1 to 2 with its title.
             EXPECT_EQ(t.rowTitles(), (QStringList{"Instance", "MHU Offset", "Heading Offset"}));
             EXPECT_EQ(t.openDropdown(), 2);
             EXPECT_TRUE(t.numericOpen());
         },
         "MUMP",
         [](NetworkEvents &t) {
             EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigHeadingOffset), "2.5");
             EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigMHUOffset), "3");
         },
         {"setHeadingOffset 35 436"}},
        {"MhuDigitListedAsADepthSourceThenSaved",
         [](NetworkEvents &t) {
             t.openCompass("MHU Offset", {{DBKey::cConfigMHUOffset, "2"}});
             t.press("MU");
         },
         [](NetworkEvents &t) { t.settingFromNetwork(DBSection::cCanbusSources, DBKey::Depth, "9"); },
         nullptr,
         "MP",
         [](NetworkEvents &t) {
             // Depth Offset now takes position 1, where MHU Offset was when its digit was opened.
             // The 3 must still go to the MHU key, and the depth key must stay empty.
             EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigMHUOffset), "3");
             EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigDepthOffset), "");
             EXPECT_EQ(t.rowTitles(), (QStringList{"Instance", "Depth Offset", "MHU Offset"}));
             EXPECT_EQ(t.menuIndex(), 2);
         },
         {"setMHUOffset 35 523"}},
        {"HeadingRowOpenDeviceGoneClosesWithoutSaving",
         [](NetworkEvents &t) { t.openCompass("Heading Offset", {{DBKey::cConfigHeadingOffset, "1.5"}}); },
         [](NetworkEvents &t) {
             // The compass now answers under another NAME: its old record is dropped.
             t.fromNetwork([](Canbus *c, Database *db) {
                 db->DeleteSection(deviceSection("9"));
                 emit c->RedrawMenu();
             });
         },
         [](NetworkEvents &t) {
             // The open row no longer exists after the rebuild, so it closes without a save, and
             // the empty network list shows that no offset was sent to the device.
             EXPECT_TRUE(t.atPage());
             EXPECT_EQ(t.rowTitles(), QStringList{"Instance"});
         },
         "",
         [](NetworkEvents &t) { EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigHeadingOffset), ""); },
         {}},
        {"ConfigurePageNoRowOpenRefreshesAtOnce",
         [](NetworkEvents &t) { t.openCompass(QString(), {{DBKey::cConfigHeadingOffset, "1.5"}}); },
         [](NetworkEvents &t) { t.settingFromNetwork(deviceSection("9"), DBKey::cConfigMHUOffset, "3"); },
         [](NetworkEvents &t) {
             EXPECT_EQ(t.rowTitles(), (QStringList{"Instance", "MHU Offset", "Heading Offset"}));
             // 3° in tenths of a degree.
             EXPECT_EQ(t.row("MHU Offset").value("active").toInt(), 30);
         },
         "X",
         [](NetworkEvents &t) { EXPECT_EQ(t.storedDb(deviceSection("9"), DBKey::cConfigHeadingOffset), "1.5"); },
         {}},
        {"DepthListDeviceListedThenSaved",
         [](NetworkEvents &t) { t.openDepthSources(true); },
         [](NetworkEvents &t) { t.listDeviceA(); },
         [](NetworkEvents &t) { EXPECT_EQ(t.options("Depth"), (QStringList{"Default", "B (S2)", "C (S3)"})); },
         "M",
         [](NetworkEvents &t) {
             EXPECT_EQ(t.storedDb(DBSection::cCanbusRx, DBKey::Depth), "2");
             // While the list was open it kept its three options, so M acted on the B the user
             // saw; the rebuild that adds A follows the save.
             EXPECT_EQ(t.options("Depth"), (QStringList{"Default", "A (S1)", "B (S2)", "C (S3)"}));
             EXPECT_EQ(t.shownOption("Depth"), "B (S2)");
         },
         {"setSource 2 Depth"}},
        {"CanSourceNoRowOpenRefreshesAtOnce",
         [](NetworkEvents &t) { t.openDepthSources(false); },
         [](NetworkEvents &t) { t.listDeviceA(); },
         [](NetworkEvents &t) {
             EXPECT_EQ(t.options("Depth"), (QStringList{"Default", "A (S1)", "B (S2)", "C (S3)"}));
         },
         "X",
         [](NetworkEvents &t) { EXPECT_EQ(t.storedDb(DBSection::cCanbusRx, DBKey::Depth), ""); },
         {}},
        {"TitleColourOfPage0MobReturnDueThenSaved",
         [](NetworkEvents &t) {
             t.pageAwayFromMob();
             t.open({"Title Colour"}, 0);
             t.openRow("Colour");
             t.highlight("Red");
         },
         [](NetworkEvents &t) {
             // The return falls due while page 0's colour list is open. It has to wait, or the
             // save would land on the MOB page.
             t.ui.fire("mobTimer");
             t.redrawFromNetwork();
         },
         [](NetworkEvents &t) { EXPECT_FALSE(t.backend.MOB); },
         "M",
         [red](NetworkEvents &t) {
             EXPECT_EQ(t.savedCell(0, 0).value("headingcolour").toString(), red);
             EXPECT_EQ(t.savedCell(-1, 0).value("headingcolour").toString(), t.mobTitleColour);
             EXPECT_EQ(t.shownOption("Colour"), "Red");
             // Left, the MOB page comes back.
             t.press("X");
             // This key is pressed here and not in `finish` because the checks above need the page
             // still open.
             EXPECT_TRUE(t.backend.MOB);
         },
         {}},
        {"PageLayoutOfPage0MobReturnDueThenSaved",
         [](NetworkEvents &t) {
             t.pageAwayFromMob();
             t.open({"Page", "Page Layout", "No. Cells"});
             // Two cells are previewed as stacked halves: the first starts at 0 and is 6 high, the
             // second starts at 6.
             t.highlight("2");
         },
         [](NetworkEvents &t) { t.ui.fire("mobTimer"); },
         [](NetworkEvents &t) { EXPECT_EQ(t.ui.preview, "0 0 12 6,0 6 12 6"); },
         "MP",
         [](NetworkEvents &t) {
             EXPECT_EQ(t.savedCellCount(0), 2);
             EXPECT_EQ(t.savedCellCount(-1), 3);
             // Here P after the save already leads out to the data view, so the delayed MOB page
             // appears without a further key.
             EXPECT_TRUE(t.inDataView());
             EXPECT_TRUE(t.backend.MOB);
         },
         {}},
        {"RemoteDisplayListRedrawThenExitHold",
         [](NetworkEvents &t) { t.openRemoteDisplay(); },
         [](NetworkEvents &t) { t.redrawFromNetwork(); },
         nullptr,
         "X",
         [](NetworkEvents &t) { t.nothingActsAfterLeaving(); },
         {"RemoteDisplayEnd 21"}},
        {"RemoteDisplayListMobFromTheNetwork",
         [](NetworkEvents &t) { t.openRemoteDisplay(); },
         [](NetworkEvents &t) { t.fromNetwork([](Canbus *c, Database *) { emit c->TriggerMOB(); }); },
         nullptr,
         "",
         [](NetworkEvents &t) { t.nothingActsAfterLeaving(); },
         {"RemoteDisplayEnd 21"}},
        {"HueSliderRedrawThenSaved",
         [](NetworkEvents &t) {
             t.editCell(0, 0, "headingcolour", "#336699");
             t.open({"Title Colour"}, 0);
             ASSERT_EQ(t.shownOption("Colour"), "Custom");
             t.openRow("Hue");
             // The slider moves in steps of 10 degrees: #336699 has hue 210, which is 21, and two
             // steps down the list make 23, or 230 degrees.
             ASSERT_EQ(t.menuIndex(), 21);
             t.press("DD");
         },
         [](NetworkEvents &t) { t.redrawFromNetwork(); },
         [](NetworkEvents &t) {
             EXPECT_EQ(t.menuIndex(), 23);
             EXPECT_EQ(t.openDropdown(), 1);
         },
         "M",
         [](NetworkEvents &t) {
             const QColor saved = QColor::fromString(t.savedCell(0, 0).value("headingcolour").toString());
             // Saturation is 102/153, or 0.667, and is expected as a whole 67 percent. Names are
             // compared because QColor's equality also looks at the colour model, and one side is
             // RGB while the other is HSV.
             EXPECT_EQ(saved.name(), QColor::fromHsvF(230 / 360.0, 0.67, 0.60).name());
             EXPECT_EQ(t.row("Hue").value("active").toInt(), 23);
         },
         {}},
    };
}

TEST_P(NetworkEvents, OpenRowThenNetworkEventThenSaveOrLeave)
{
    const EventCase &c = GetParam();
    c.open(*this);
    // A failed ASSERT in a callback returns from that callback only, so without this check the
    // event would run against a menu that never reached its starting state.
    if (HasFatalFailure())
        return;
    // Called for its waiting, not its result: requests still on their way from opening the row
    // must arrive before the list is cleared, or they would be counted as the event's.
    network();
    ui.canbus->clearCalls();

    c.event(*this);
    if (c.seen)
        c.seen(*this);
    // An empty string presses nothing. Each other character is sent as a press of its own, so the
    // menu handles one key fully before the next.
    for (const char *key = c.finish; *key; ++key) {
        if (*key == 'T')
            timeout();
        else
            press(QByteArray(1, *key).constData());
    }
    c.check(*this);
    // The whole list is compared, so an extra, missing or reordered request fails the case.
    EXPECT_EQ(network(), c.network);
}

// The table is built when the tests are registered, which is why cases() is static and public.
INSTANTIATE_TEST_SUITE_P(Cases, NetworkEvents, ::testing::ValuesIn(NetworkEvents::cases()),
                         EventCase::testName);

} // namespace
