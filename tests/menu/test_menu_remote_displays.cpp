// "Remote Displays": the poll for displays, the entries from the device database, and the
// exchange with a display while its channel page is open. Driven by keys.
#include "NetworkMenuFixture.h"

#include "DeviceRecord.h"

#include <QMutex>
#include <QThread>

namespace {

// Records each poll request together with the thread that emitted it, and offers helpers that file
// displays in the database. A display takes two writes: its record through display() and its id in
// the list through listDisplays(). The tests open the page by keys, wait for the poll with
// pollDone() where its requests matter, and then compare rows, sent calls and the exchange
// variables.
class RemoteDisplaysMenu : public NetworkMenuTest
{
protected:
    void SetUp() override
    {
        NetworkMenuTest::SetUp();
        // The System list offers "Remote Displays" only with this display system, so without it no
        // test here could open the page.
        write(DBSection::cUnits, DBKey::uDisplay, DBProcessorValue::H5000);
        // Direct: recorded on the thread that emits.
        QObject::connect(
            engine.get(), &MenuHandler::RemoteDisplayRequest, engine.get(),
            [this](uchar to) {
                // The slot runs on pool threads while the test thread reads the count, so both
                // sides take the lock.
                QMutexLocker lock(&mutex);
                requests << int(to);
                requestThreads << QThread::currentThread();
            },
            Qt::DirectConnection);
    }
    // Files the device record only; the page shows a row once the id is in the display list. The
    // serial is "S" plus the id, so id 7 named "Zeta" reads "Zeta (S7)".
    void display(const QString &id, const QString &model, const QString &channel, const QString &address)
    {
        addDevice(id, {{DBKey::cDeviceModel, model},
                       {DBKey::cDeviceSerial, "S" + id},
                       {DBKey::cDeviceChannel, channel},
                       {DBKey::cDeviceSource, address}});
    }
    void listDisplays(const QString &ids) { write(DBSection::cDisplays, DBKey::cDisplayList, ids); }
    // The count covers the whole test, so a second poll is awaited with 40 and not 20. The second
    // comparison rejects a run that has gone past the count; a time-out gives false as well.
    bool pollDone(int count = 20)
    {
        const auto seen = [&] {
            QMutexLocker lock(&mutex);
            return requests.size();
        };
        return waitUntil([&] { return seen() >= count; }) && seen() == count;
    }

    QMutex mutex;
    QList<int> requests;
    QList<QThread *> requestThreads;
};

} // namespace

TEST_F(RemoteDisplaysMenu, OpeningPollsTwentyAddressesFromThePool)
{
    openSystemEntry("Remote Displays");
    EXPECT_EQ(pageTitle(), "Remote Displays");
    EXPECT_TRUE(rowTitles().isEmpty());
    ASSERT_TRUE(pollDone());
    // The addresses 0 to 19, asked in rising order and once each.
    QList<int> expected;
    for (int i = 0; i < 20; ++i)
        expected << i;
    EXPECT_EQ(requests, expected);
    for (QThread *thread : requestThreads)
        EXPECT_NE(thread, QThread::currentThread());

    // A redraw for the network does not poll again; a second opening does.
    engine->redrawNow();
    press("PM");
    // Exactly 40 also shows that the redraw added nothing: 20 for each of the two openings.
    ASSERT_TRUE(pollDone(40));
}

TEST_F(RemoteDisplaysMenu, TwoOpeningsInQuickSuccessionRunTwoPolls)
{
    openSystemEntry("Remote Displays");
    // Leaves and reopens the page without waiting for the first poll to finish.
    press("PM");
    ASSERT_TRUE(pollDone(40));
    // The first and the last address both appear twice, so neither poll was dropped or cut short
    // by the other.
    EXPECT_EQ(requests.count(0), 2);
    EXPECT_EQ(requests.count(19), 2);
}

TEST_F(RemoteDisplaysMenu, EntriesInStoredOrder)
{
    struct Case
    {
        const char *name;
        const char *list; // null: no key
        QStringList rows;
    };
    display("7", "Zeta", "77", "21");
    display("5", "Alpha", "12", "20");
    // Rows follow the list text as it stands: no sorting and no removal of doubles, only empty
    // elements are left out. An id without a record still gets a row, with name and serial empty.
    const Case cases[] = {
        {"no key", nullptr, {}},
        {"empty", "", {}},
        {"stored order, unsorted", "7,5", {"Zeta (S7)", "Alpha (S5)"}},
        {"empty element skipped", "5,,7,", {"Alpha (S5)", "Zeta (S7)"}},
        {"listed twice", "5,5", {"Alpha (S5)", "Alpha (S5)"}},
        {"no record", "9", {" ()"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null list removes the key, which is a different case from storing an empty text.
        if (c.list)
            listDisplays(c.list);
        else
            database->DeleteSection(DBSection::cDisplays);
        openSystemEntry("Remote Displays");
        EXPECT_EQ(rowTitles(), c.rows);
        press("PPP");
    }
}

TEST_F(RemoteDisplaysMenu, ChannelPageStartsAndEndsTheExchange)
{
    // 277 is 256 + 21, so the low 8 bits are 21: the calls carry 21 while RemoteDisplayAddress
    // keeps 277.
    display("7", "Zeta", "77", "277");
    display("9", "Broken", "seven", "x");
    listDisplays("7,9");
    openSystemEntry("Remote Displays");
    ASSERT_TRUE(pollDone());
    sent.clear();

    press("M");
    EXPECT_EQ(pageTitle(), "Select Channel");
    EXPECT_EQ(backend.state, Backend::MENU_SUBSELECT);
    EXPECT_TRUE(RemoteDisplay);
    EXPECT_EQ(RemoteDisplayChannel, 77);
    EXPECT_EQ(RemoteDisplayAddress, 277);
    // The address goes out as its low 8 bits.
    EXPECT_EQ(sent, QStringList{"RemoteDisplayStart 21"});

    // A redraw sends Start again and keeps the exchange.
    engine->redrawNow();
    EXPECT_EQ(sent, (QStringList{"RemoteDisplayStart 21", "RemoteDisplayStart 21"}));

    press("P");
    EXPECT_EQ(sent.last(), "RemoteDisplayEnd 21");
    // Leaving the page clears all three exchange variables, not just the flag.
    EXPECT_FALSE(RemoteDisplay);
    EXPECT_EQ(RemoteDisplayChannel, 0);
    EXPECT_EQ(RemoteDisplayAddress, 0);
    EXPECT_EQ(pageTitle(), "Remote Displays");

    // A display whose record holds no numbers: channel and address 0.
    sent.clear();
    // Down to the second row, "Broken", then open it. Its texts "seven" and "x" do not parse and
    // become 0, yet Start and End are still sent, to address 0.
    press("DM");
    EXPECT_EQ(RemoteDisplayChannel, 0);
    EXPECT_EQ(RemoteDisplayAddress, 0);
    press("P");
    EXPECT_EQ(sent, (QStringList{"RemoteDisplayStart 0", "RemoteDisplayEnd 0"}));
}

TEST_F(RemoteDisplaysMenu, AChoiceIsSentBetweenStartAndEnd)
{
    display("7", "Zeta", "77", "21");
    listDisplays("7");
    openSystemEntry("Remote Displays");
    ASSERT_TRUE(pollDone());
    sent.clear();

    press("M");
    // Only the channels a remote display shows, with their units cut: "Boat Speed kt" reads "Boat Speed".
    EXPECT_EQ(options(rowTitles().indexOf("Speed")).value(0), "Boat Speed");
    // Opens the row, moves one option down and takes it. The choice closes the channel page by
    // itself, so End follows without a P.
    press("MDM");
    ASSERT_EQ(sent.size(), 3) << sent.join(" | ").toStdString();
    EXPECT_EQ(sent.at(0), "RemoteDisplayStart 21");
    // Only the beginning is compared; the rest of the call depends on the channel chosen.
    EXPECT_TRUE(sent.at(1).startsWith("RemoteDisplaySet 21 ")) << sent.at(1).toStdString();
    EXPECT_EQ(sent.at(2), "RemoteDisplayEnd 21");
    EXPECT_EQ(pageTitle(), "Remote Displays");
    EXPECT_FALSE(RemoteDisplay);
}

TEST_F(RemoteDisplaysMenu, MenuTimeoutEndsTheExchange)
{
    display("7", "Zeta", "77", "21");
    listDisplays("7");
    openSystemEntry("Remote Displays");
    press("M");
    // Drops the Start call, so what remains is caused by the time-out alone.
    sent.clear();
    ui.timeout();
    EXPECT_EQ(sent, QStringList{"RemoteDisplayEnd 21"});
    EXPECT_FALSE(RemoteDisplay);
}

TEST_F(RemoteDisplaysMenu, ExchangeLeftByTheExitHoldEndsAtOnce)
{
    display("7", "Zeta", "77", "21");
    listDisplays("7");
    openSystemEntry("Remote Displays");
    ASSERT_TRUE(pollDone());
    press("M");
    ASSERT_TRUE(RemoteDisplay);
    sent.clear();
    // The exit hold goes straight to the data view and skips the step back through the display
    // list, so the End call has to come from this way out too.
    press("X");
    ASSERT_TRUE(inDataView());
    EXPECT_EQ(sent, QStringList{"RemoteDisplayEnd 21"});
    EXPECT_FALSE(RemoteDisplay);
    EXPECT_EQ(RemoteDisplayAddress, 0);

    ui.menuOnCell(0);
    EXPECT_EQ(listTitle(), "Edit Cell");

    // The cell's own channel page offers every channel with its full title again.
    while (menuIndex() < listEntries().size() - 1 && listEntries().value(menuIndex()) != "Data Channel")
        press("D");
    press("M");
    ASSERT_EQ(pageTitle(), "Data Channel");
    // The remote page had cut the unit from this title; the cell's page must not inherit the
    // shortened list.
    EXPECT_EQ(options(rowTitles().indexOf("Speed")).value(0), "Boat Speed kt");

    // Nothing is left to end the next time.
    press("PPP");
    press("M");
    // sent has not been cleared since the exit, so the single End also covers the cell's channel
    // page and the reopened menu.
    EXPECT_EQ(sent, QStringList{"RemoteDisplayEnd 21"});
}

TEST_F(RemoteDisplaysMenu, TheHighlightStaysOnTheDisplaySeenWhileDisplaysComeAndGo)
{
    display("7", "Zeta", "77", "21");
    display("5", "Alpha", "12", "20");
    display("3", "Mid", "30", "22");
    listDisplays("7");
    openSystemEntry("Remote Displays");
    ASSERT_EQ(rowTitles(), QStringList{"Zeta (S7)"});
    ASSERT_EQ(menuIndex(), 0);

    // The steps build on one another, each changing the list the last one left. The highlight
    // follows the display and not the index: "Zeta" moves from 0 to 1 to 2. When it leaves, "Mid"
    // takes over and keeps the highlight after "Zeta" returns.
    expectHighlights({
        {"one arrives before it", [&] { listDisplays("5,7"); }, {"Alpha (S5)", "Zeta (S7)"}, "Zeta (S7)"},
        {"one arrives between", [&] { listDisplays("5,3,7"); }, {"Alpha (S5)", "Mid (S3)", "Zeta (S7)"}, "Zeta (S7)"},
        {"it leaves: the one before it", [&] { listDisplays("5,3"); }, {"Alpha (S5)", "Mid (S3)"}, "Mid (S3)"},
        {"it comes back after it", [&] { listDisplays("5,3,7"); }, {"Alpha (S5)", "Mid (S3)", "Zeta (S7)"},
         "Mid (S3)"},
    });
    sent.clear();
    press("M");
    EXPECT_EQ(pageTitle(), "Select Channel");
    // 22 is the address of "Mid", so the page opens for the highlighted display.
    EXPECT_EQ(RemoteDisplayAddress, 22);

    // Back to a list rebuilt with a display ahead of the one left: on the one left.
    display("1", "First", "10", "23");
    // Putting "First" at the front moves "Mid" from index 1 to index 2, so returning to the old
    // index would highlight "Alpha".
    listDisplays("1,5,3,7");
    press("P");
    EXPECT_EQ(pageTitle(), "Remote Displays");
    EXPECT_EQ(rowTitles().value(menuIndex()), "Mid (S3)");
    // The opening and the return from the channel page poll 20 addresses each; the redraws in
    // between add none.
    ASSERT_TRUE(pollDone(40));
}

TEST_F(RemoteDisplaysMenu, ADisplayArrivingInThePageOpenedEmptyIsHighlighted)
{
    openSystemEntry("Remote Displays");
    ASSERT_TRUE(rowTitles().isEmpty());
    ASSERT_TRUE(pollDone());
    // As the poll's answers are filed.
    display("7", "Zeta", "77", "21");
    listDisplays("7");
    redrawFromNetwork();
    EXPECT_EQ(rowTitles(), QStringList{"Zeta (S7)"});
    // The empty page had no row to stay on, so the first display to arrive takes the highlight.
    EXPECT_EQ(menuIndex(), 0);
    press("M");
    EXPECT_EQ(pageTitle(), "Select Channel");
    EXPECT_EQ(RemoteDisplayAddress, 21);
}
