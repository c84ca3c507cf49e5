// "Statistics", "About Device", the Wi-Fi items, "CAN Statistics" and the service page behind
// "About Device": texts from sensor files, counters and the data store on a temporary board.
#include "NetworkMenuFixture.h"

#include "BoardFile.h"
#include "FakeI2c.h"

#include <QFile>

namespace {

class DeviceInfoMenu : public NetworkMenuTest
{
protected:
    void SetUp() override
    {
        NetworkMenuTest::SetUp();
        // Rates and bus load are worked out from earlier samples, which are kept outside the
        // fixture. Without the reset, samples of one test would count in the next.
        resetCanStats();
        // The three signals write into one list, so a test can check their order among each other,
        // which separate spies would not show. With the engine as context, the connections end
        // when it is destroyed.
        QObject::connect(engine.get(), &MenuHandler::cancelTransition, engine.get(),
                         [this] { order << QStringLiteral("cancelTransition"); });
        QObject::connect(engine.get(), &MenuHandler::exitMenu, engine.get(),
                         [this] { order << QStringLiteral("exitMenu"); });
        QObject::connect(engine.get(), &MenuHandler::toggleTestPage, engine.get(),
                         [this](bool on) { order << QStringLiteral("toggleTestPage %1").arg(on); });
    }

    // Asks the line object for its text directly, without opening a page. The first line with the
    // title is taken.
    QString text(const MenuDataItems &lines, const QString &title)
    {
        for (const auto &line : lines) {
            if (line->title == title)
                return line->valueText(store.get(), engine.get(), &backend);
        }
        // A wrong title gives a readable mismatch that names it.
        return QStringLiteral("<no line %1>").arg(title);
    }
    // For lines that a test has at hand as an object and need not look up by title.
    QString text(const QSharedPointer<MenuPageDataItem> &line)
    {
        return line->valueText(store.get(), engine.get(), &backend);
    }
    void counters(quint64 rx, quint64 tx, quint64 rxErrors = 0)
    {
        // Bytes are eight times the packets, so 400 packets give 3200 bytes. One file ends in a
        // newline and the others do not, as both must be read. The garbled error count has to read
        // as 0.
        const QString dir = QStringLiteral("/sys/class/net/can0/statistics/");
        sysroot.writeFile(dir + "rx_packets", QByteArray::number(rx) + '\n');
        sysroot.writeFile(dir + "tx_packets", QByteArray::number(tx));
        sysroot.writeFile(dir + "rx_bytes", QByteArray::number(rx * 8));
        sysroot.writeFile(dir + "tx_bytes", QByteArray::number(tx * 8));
        sysroot.writeFile(dir + "rx_errors", QByteArray::number(rxErrors));
        sysroot.writeFile(dir + "tx_errors", "garbled");
    }
    // "This Display" > "About Device".
    void openAbout()
    {
        press("MDDDM");
        // A failed assertion in a helper returns from the helper alone; the test that called it
        // runs on.
        ASSERT_EQ(listTitle(), "This Display");
        press("DDDDDM");
        ASSERT_EQ(pageTitle(), "About Device");
    }

    QStringList order;
};

// The sensor's answer: temperature word, CRC, humidity word, CRC.
QByteArray measurement(quint16 temperature, quint16 humidity)
{
    QByteArray a(6, 0);
    // Each word goes high byte first: 24717 is 0x608D, sent as 0x60, 0x8D. The CRC places, bytes 2
    // and 5, stay 0.
    a[0] = char(temperature >> 8);
    a[1] = char(temperature & 0xFF);
    a[3] = char(humidity >> 8);
    a[4] = char(humidity & 0xFF);
    return a;
}

} // namespace

TEST_F(DeviceInfoMenu, StatisticsLines)
{
    // The fake has to exist before the humidity and temperature lines are read.
    FakeI2c i2c;
    i2c.answer = measurement(24717, 26529); // 21.0 degrees, 44.6 %
    sysroot.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage0_raw", "1328\n"); // 12.26 V
    sysroot.writeFile("/sys/class/hwmon/hwmon0/temp1_input", "45600\n");
    sysroot.writeFile("/sys/class/hwmon/hwmon1/temp1_input", "51400\n");
    writeWorkFile("runtime", "1501");
    // 26 hours, 3 minutes and 4 seconds, which the line shows as one day and 02:03:04.
    clock.advance(((24 + 2) * 60 + 3) * 60000LL + 4000);

    EXPECT_EQ(text(StatisticEntries, "Voltage"), "12.3V");
    EXPECT_EQ(text(StatisticEntries, "Up Time"), "1 days 02:03:04");
    // The runtime file counts minutes: 1501 = 1440 + 61, one day, one hour and one minute.
    EXPECT_EQ(text(StatisticEntries, "Total Runtime"), "1 days 01:01");
    EXPECT_EQ(text(StatisticEntries, "Internal Humidity"), "45%");
    EXPECT_EQ(text(StatisticEntries, "Internal Temp"), "21\u00B0C");
    // The sensor files hold thousandths of a degree, and the text is rounded to whole degrees:
    // 45600 gives 46, and 51400 from the second sensor gives 51.
    EXPECT_EQ(text(StatisticEntries, "CPU Temp"), "46\u00B0C");
    EXPECT_EQ(text(PMICTemperature), "51\u00B0C");
    // Checked first because at(6) and at(7) need eight entries. The last two places are filled
    // with the shared blank line.
    ASSERT_EQ(StatisticEntries.size(), 8);
    EXPECT_EQ(StatisticEntries.at(6), EmptyDataItem);
    EXPECT_EQ(StatisticEntries.at(7), EmptyDataItem);
    EXPECT_FALSE(log.contains("Low voltage warning"));
}

TEST_F(DeviceInfoMenu, TimeTexts)
{
    EXPECT_EQ(upTimeText(0), "0 days 00:00:00");
    EXPECT_EQ(upTimeText(86400000), "1 days 00:00:00");
    // Parts of a second are dropped, not rounded: 999 ms more still reads :04.
    EXPECT_EQ(upTimeText(93784999), "1 days 02:03:04");
    EXPECT_EQ(runtimeText(0), "0 days 00:00");
    EXPECT_EQ(runtimeText(1501), "1 days 01:01");
    // One minute short of a day; the day count moves at 1440.
    EXPECT_EQ(runtimeText(1439), "0 days 23:59");
    // The number is written in hex and the point goes after the first digit: 0x121 becomes 1.21.
    // Zero has just that one digit, so nothing follows the point.
    EXPECT_EQ(osVersionText(0x121), "1.21");
    EXPECT_EQ(osVersionText(0xab3), "a.b3");
    EXPECT_EQ(osVersionText(0), "0.");
}

TEST_F(DeviceInfoMenu, MissingSensorFilesGiveFallbacksAndKeepWarning)
{
    FakeI2c i2c;
    // The sensor cannot even be opened, and the humidity falls back to 0 instead of an error text.
    i2c.failAt = QStringLiteral("open");
    EXPECT_EQ(text(StatisticEntries, "Voltage"), "0.0V");
    EXPECT_EQ(text(StatisticEntries, "Total Runtime"), "0 days 00:00");
    EXPECT_EQ(text(StatisticEntries, "Internal Humidity"), "0%");
    EXPECT_EQ(text(StatisticEntries, "CPU Temp"), "0\u00B0C");
    // A missing file gives this version, whereas a reading that fits no version gives another
    // text, as the next test shows with 40.
    EXPECT_EQ(text(AboutEntries, "Hardware Version"), "1.00");
    // Every read of the missing voltage logs its warning again.
    text(StatisticEntries, "Voltage");
    // The first warning comes from the voltage read at the top of this test: a missing file reads
    // as 0 V, which counts as low.
    EXPECT_EQ(log.count("Low voltage warning"), 2);
}

TEST_F(DeviceInfoMenu, AboutLines)
{
    store->SetSerialNumber("ABC");
    // The carriage return is kept on purpose: the line shows the version exactly as the store
    // holds it.
    store->setPICMainVersion("2.05\r");
    store->setPICBootVersion("1.1");
    sysroot.writeFile("/sys/bus/iio/devices/iio:device0/in_voltage1_raw", "40");
    ASSERT_EQ(AboutEntries.size(), 8);
    EXPECT_EQ(text(AboutEntries, "URL"), "ABC.local");
    EXPECT_EQ(text(AboutEntries, "Serial Number"), "ABC");
    EXPECT_EQ(text(AboutEntries, "Software Version"), store->GetSoftwareVersion());
    // No OS version was set up, so this is the text for 0.
    EXPECT_EQ(text(AboutEntries, "OS Version"), "0.");
    EXPECT_EQ(text(AboutEntries, "Hardware Version"), "Unkown");
    EXPECT_EQ(text(AboutEntries, "PMCU Main Version"), "2.05\r");
    EXPECT_EQ(text(AboutEntries, "PMCU Boot Version"), "1.1");
    EXPECT_EQ(text(IPAddress), store->GetIPAddress());
    EXPECT_EQ(text(SOMVersion), store->GetSOMVersion());

    openAbout();
    EXPECT_EQ(lineText("URL"), "ABC.local");
    EXPECT_EQ(dataLines.size(), 8);
}

TEST_F(DeviceInfoMenu, WifiItems)
{
    // There is no state file yet, and that counts as active. "Off" needs exactly "down" in lower
    // case, with or without the newline trimmed away here.
    EXPECT_EQ(text(WifiDataEntries, "Status"), "Active");
    sysroot.writeFile("/sys/class/net/uap0/operstate", "down\n");
    EXPECT_EQ(text(WifiDataEntries, "Status"), "Off");
    sysroot.writeFile("/sys/class/net/uap0/operstate", "Down");
    EXPECT_EQ(text(WifiDataEntries, "Status"), "Active");

    const QString conf = QStringLiteral("/etc/wpa_supplicant/wpa_supplicant-nl80211-wlp1s0.conf");
    // The key must be "ssid" as a whole, so bssid and scan_ssid do not count, and the first match
    // wins. A pair of quotes is removed, a single one is kept.
    const std::pair<const char *, const char *> ssids[] = {
        {"network={\n    ssid=\"Harbour\"\n}\n", "Harbour"},
        {"ssid=Harbour\n", "Harbour"},
        {"bssid=00:11\nscan_ssid=1\n", "N/A"},
        {"bssid=00:11\n  ssid=\"Quay 7\"\nssid=\"second\"\n", "Quay 7"},
        {"ssid=\"\n", "\""},
    };
    // No configuration file exists at this point.
    EXPECT_EQ(text(WifiDataEntries, "Vessels Wi-Fi SSID"), "N/A");
    for (const auto &[file, ssid] : ssids) {
        sysroot.writeFile(conf, file);
        EXPECT_EQ(text(WifiDataEntries, "Vessels Wi-Fi SSID"), ssid) << file;
    }

    store->SetSerialNumber("XY");
    EXPECT_EQ(text(WifiDataEntries, "Device URL"), "XY.local");
    ASSERT_EQ(WifiEntries.size(), 1);
    const auto mode = WifiEntries.first();
    EXPECT_EQ(mode->title, "Wi-Fi Mode");
    EXPECT_EQ(mode->valueGetter(store.get(), engine.get(), &backend), 0);
    sysroot.writeFile("/etc/rc3.d/K01hostapd", "");
    // In an rc directory a name with K stops the service and one with S starts it, so the K entry
    // leaves the mode at 0.
    EXPECT_EQ(mode->valueGetter(store.get(), engine.get(), &backend), 0);
    // A dangling start link still counts.
    QFile::link(sysroot.path("/etc/nowhere"), sysroot.path("/etc/rc3.d/S02hostapd"));
    // The link's target does not exist, so a check that follows links, as QFile::exists does,
    // would miss it.
    EXPECT_EQ(mode->valueGetter(store.get(), engine.get(), &backend), 1);

    // A listing that stops part way is said once, not taken for whole.
    QFile::remove(sysroot.path("/etc/rc3.d/S02hostapd"));
    // This capture hides the fixture's log within the test and holds just the messages from here
    // on.
    LogCapture log;
    Platform::failListingsForTests(1, EIO);
    // Read twice on purpose: the value is the same both times, but the message may appear once.
    EXPECT_EQ(mode->valueGetter(store.get(), engine.get(), &backend), 0);
    EXPECT_EQ(mode->valueGetter(store.get(), engine.get(), &backend), 0);
    // The failure setting is global, so it is taken back before the checks that could end the test
    // early.
    Platform::failListingsForTests(0, 0);
    const QStringList told = log.messages().filter(QStringLiteral("Wi-Fi Mode may be wrong"));
    ASSERT_EQ(told.size(), 1) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("/etc/rc3.d could not be listed (Input/output error)")))
        << told[0].toStdString();
}

TEST_F(DeviceInfoMenu, CanStatisticsWithoutCountersReadZero)
{
    // Without the counter files the lines read as zero, in the same number format as real values.
    EXPECT_EQ(text(NetworkStatsEntries, "Rx Bytes/s"), "0.0");
    EXPECT_EQ(text(NetworkStatsEntries, "Tx Packets/s"), "0.0");
    EXPECT_EQ(text(NetworkStatsEntries, "Rx Errors"), "0");
    EXPECT_EQ(text(NetworkStatsEntries, "Tx Errors"), "0");
    EXPECT_EQ(text(NetworkStatsEntries, "Bus Load"), "0.0%");
    ASSERT_EQ(NetworkStatsEntries.size(), 8);
    EXPECT_EQ(NetworkStatsEntries.last(), EmptyDataItem);
}

TEST_F(DeviceInfoMenu, CanStatisticsRatesAndBusLoad)
{
    // The first sample has nothing before it to compare with, so it gives no rate.
    counters(0, 0);
    EXPECT_EQ(text(NetworkStatsEntries, "Bus Load"), "0.0%");
    clock.advance(500);
    EXPECT_EQ(text(NetworkStatsEntries, "Bus Load"), "0.0%");
    // 1000 frames a second in all, after two zero samples.
    clock.advance(1000);
    // One second later the counters have risen by 600 + 400 = 1000 frames, a load of 52 %. The
    // line shows the mean of the samples 0, 0 and 52, which is 17.3.
    counters(600, 400, 3);
    EXPECT_EQ(text(NetworkStatsEntries, "Bus Load"), "17.3%");
    EXPECT_EQ(text(NetworkStatsEntries, "Rx Packets/s"), "600.0");
    EXPECT_EQ(text(NetworkStatsEntries, "Tx Bytes/s"), "3200.0");
    // Error counts are shown as totals, not per second.
    EXPECT_EQ(text(NetworkStatsEntries, "Rx Errors"), "3");
    EXPECT_EQ(text(NetworkStatsEntries, "Tx Errors"), "0");

    // Within 500 ms of the last sample the files are not read again.
    clock.advance(499);
    // The files change, but only 499 ms have passed, so the stored values must stay.
    counters(5000, 5000, 9);
    EXPECT_EQ(text(NetworkStatsEntries, "Rx Errors"), "3");
    EXPECT_EQ(text(NetworkStatsEntries, "Rx Packets/s"), "600.0");
    // The bus load still adds a sample from the stored rates: the mean of 0, 52 and 52.
    EXPECT_EQ(text(NetworkStatsEntries, "Bus Load"), "34.7%");

    // A counter that went backwards (the interface was reset) counts as no traffic.
    clock.advance(1);
    // The extra millisecond makes 500, enough for a new sample. Received packets rise by 4400 in
    // half a second, 8800.0 per second; sent packets fall from 400 to 100.
    counters(5000, 100, 9);
    EXPECT_EQ(text(NetworkStatsEntries, "Rx Packets/s"), QString::number((5000 - 600) / 0.5, 'f', 1));
    EXPECT_EQ(text(NetworkStatsEntries, "Tx Packets/s"), "0.0");
    clock.advance(1000);
    // The lower count became the new base: 300 - 100 = 200 within one second.
    counters(5000, 300, 9);
    EXPECT_EQ(text(NetworkStatsEntries, "Tx Packets/s"), "200.0");
}

TEST_F(DeviceInfoMenu, HiddenPageFromEitherEndOfTheRows)
{
    openAbout();
    ASSERT_EQ(pageRows.size(), 8);
    for (const auto &[keysToRow, name] : {std::pair<const char *, const char *>{"DDDD", "down"}, {"UUUU", "up"}}) {
        SCOPED_TRACE(name);
        press(keysToRow);
        // Four down from row 0, or four up with the wrap past row 7, both reach row 4 of 8.
        EXPECT_EQ(menuIndex(), 4);
        press("M");
        EXPECT_EQ(pageTitle(), "Hidden Menu");
        EXPECT_EQ(rowTitles(), (QStringList{"Overdrive Lighting", "Sensitivity", "Force Bootload", "Test Page"}));
        press("P");
        EXPECT_EQ(pageTitle(), "About Device");
        EXPECT_EQ(menuIndex(), 4);
        // Back to row 0, because the second round counts its keys from there.
        press("UUUU");
        ASSERT_EQ(menuIndex(), 0);
    }
}

TEST_F(DeviceInfoMenu, MenuOnABlankAboutRowKeepsTheCursorOnThatRow)
{
    // Seven of the eight rows hold one blank row object; the fifth leads to the hidden page.
    struct Case
    {
        const char *name;
        const char *toRow;
        int row;
        // From there to the hidden page's row.
        const char *toHidden;
    };
    // Each case gives the keys to a blank row and from there to row 4. Rows on both sides matter:
    // a search for the shared object would stop at the first blank row and put the cursor there.
    const Case cases[] = {
        {"first", "", 0, "DDDD"},       {"second", "D", 1, "DDD"},     {"fourth", "DDD", 3, "D"},
        {"sixth", "DDDDD", 5, "U"},     {"seventh", "DDDDDD", 6, "UU"}, {"last, by Up", "U", 7, "UUU"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openAbout();
        press(c.toRow);
        ASSERT_EQ(menuIndex(), c.row);
        // Opening the page has already added entries, and the check below is for this one key.
        order.clear();
        press("M");
        // The key ends a running transition and does nothing more: no page, no dropdown and no
        // move of the cursor.
        EXPECT_EQ(order, QStringList{"cancelTransition"});
        EXPECT_EQ(pageTitle(), "About Device");
        EXPECT_EQ(openDropdown(), -1);
        EXPECT_EQ(menuIndex(), c.row);
        // A second Menu on the row is as empty as the first.
        press("M");
        EXPECT_EQ(menuIndex(), c.row);
        press(c.toHidden);
        EXPECT_EQ(menuIndex(), 4);
        press("M");
        EXPECT_EQ(pageTitle(), "Hidden Menu");
        // Leaves the menu, since openAbout counts its keys from the data view.
        press("X");
    }
    // As found on the display: Menu on the seventh row, then four rows down is the third, blank.
    openAbout();
    // Six down is row 6, where Menu changes nothing. Four more go over the end, 7, 0, 1, 2, and
    // stop on row 2.
    press("DDDDDDMDDDDM");
    EXPECT_EQ(pageTitle(), "About Device");
    EXPECT_EQ(menuIndex(), 2);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(DeviceInfoMenu, OverdriveAndSensitivity)
{
    openAbout();
    press("DDDDM");
    ASSERT_EQ(pageTitle(), "Hidden Menu");
    // Option 0 switches overdrive on and carries the warning in its label; option 1 switches it
    // off.
    EXPECT_EQ(options(0), (QStringList{QString(QChar(0xE013)) + " VOID WARRANTY", QString(QChar(0xE014))}));
    EXPECT_EQ(active(0), 1);
    // The number is a step from the option the row opens on, not an index: 1 - 1 = 0.
    choose("Overdrive Lighting", -1);
    EXPECT_TRUE(store->IsLightingOverdrive());
    const QString warning = "Lighting overdrive enabled\n\r**** VOID BACKLIGHT WARRANTY ****";
    EXPECT_EQ(log.messages(QtCriticalMsg).count(warning), 1);
    EXPECT_EQ(active(0), 0);
    // Saved again while on: logged again.
    choose("Overdrive Lighting", 0);
    EXPECT_EQ(log.messages(QtCriticalMsg).count(warning), 2);
    choose("Overdrive Lighting", 1);
    EXPECT_FALSE(store->IsLightingOverdrive());

    EXPECT_EQ(options(1), (QStringList{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(active(1), 3);
    // From option 3, value 4, two further is option 5, value 6.
    choose("Sensitivity", 2);
    EXPECT_EQ(store->GetKeySensitivty(), 6);
    store->SetKeySensitivty(9);
    // Back and in again, so that the row reads the store anew. 9 lies above the range and is shown
    // as the last option, index 5.
    press("PM");
    EXPECT_EQ(active(1), 5);
    // A stored 0 names no option; the row still opens with the cursor on an option.
    store->SetKeySensitivty(0);
    press("PM");
    // Options count from 0 and values from 1, so a stored 0 gives -1.
    EXPECT_EQ(active(1), -1);
    openRow("Sensitivity");
    EXPECT_EQ(openDropdown(), 1);
    EXPECT_GE(menuIndex(), 0);
    press("M");
    // The cursor was on the first option, so Menu stores its value, 1.
    EXPECT_EQ(store->GetKeySensitivty(), 1);
}

TEST_F(DeviceInfoMenu, ForceBootloadAndTestPage)
{
    openAbout();
    press("DDDDM");
    openRow("Force Bootload");
    EXPECT_TRUE(log.contains("Bootload triggered from menu"));
    EXPECT_EQ(log.messages(QtInfoMsg).count("Bootload triggered from menu"), 1);
    EXPECT_EQ(sent, QStringList{"forceBootload"});
    // This row acts at once, so the display must end with its dropdown closed and none marked
    // open.
    EXPECT_TRUE(ui.active("dropdownCloseState"));
    EXPECT_EQ(openDropdown(), -1);

    // Drops what the keys so far have added, so the list holds this row's signals alone.
    order.clear();
    openRow("Test Page");
    EXPECT_EQ(order, (QStringList{"cancelTransition", "exitMenu", "toggleTestPage 1"}));
    // The menu is left first, so the test view is entered from the data view.
    EXPECT_TRUE(ui.active("testState"));
    EXPECT_EQ(ui.state(), Backend::TEST);
    // The test view is left by the same key, and it leads to the data view and not back into the
    // menu.
    press("X");
    EXPECT_TRUE(inDataView());
}
