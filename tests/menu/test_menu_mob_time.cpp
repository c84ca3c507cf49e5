// "MOB", "Timer" and "System Time" driven by keys: the signals towards the network in their order,
// with what is stored before they leave, and the lines the pages refresh.
#include "ActionFixture.h"

#include "DatabaseKeys.h"

namespace {

class MobTimePages : public ActionTest
{
protected:
    void SetUp() override
    {
        ActionTest::SetUp();
        MenuHandler *e = engine.get();
        const auto add = [this](const QString &what) { return [this, what] { sent << what; }; };
        QObject::connect(e, &MenuHandler::TriggerMOB, e, add("TriggerMOB"));
        QObject::connect(e, &MenuHandler::ClearMOB, e, add("ClearMOB"));
        QObject::connect(e, &MenuHandler::startTimer, e, add("startTimer"));
        QObject::connect(e, &MenuHandler::stopTimer, e, add("stopTimer"));
        QObject::connect(e, &MenuHandler::syncTimer, e, add("syncTimer"));
        QObject::connect(e, &MenuHandler::resetTimer, e, add("resetTimer"));
        QObject::connect(e, &MenuHandler::cancelTransition, e, add("cancelTransition"));
        QObject::connect(e, &MenuHandler::exitMenu, e, add("exitMenu"));
        // What is stored when the value leaves.
        QObject::connect(e, &MenuHandler::setTimer, e, [this](ushort value) {
            sent << QStringLiteral("setTimer %1 (stored %2)").arg(value).arg(store->GetTimerValue());
        });
        QObject::connect(e, &MenuHandler::setTime, e, [this](short value) {
            sent << QStringLiteral("setTime %1 (stored %2)")
                        .arg(value)
                        .arg(database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset));
        });
    }
    void TearDown() override
    {
        QObject::disconnect(engine.get(), nullptr, engine.get(), nullptr);
        ActionTest::TearDown();
    }
    QStringList take()
    {
        QStringList out = sent;
        sent.clear();
        return out;
    }

    QStringList sent;
};

TEST_F(MobTimePages, TriggerAndClearLeaveTheMenu)
{
    open({"MOB"});
    EXPECT_EQ(rowTitles(), (QStringList{"MOB - Trigger", "Clear", "Show MOB Page"}));
    take();
    openRow("MOB - Trigger");
    EXPECT_EQ(take(), (QStringList{"TriggerMOB", "cancelTransition", "exitMenu"}));
    EXPECT_TRUE(inDataView());
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Triggered MOB from display").size(), 1);

    open({"MOB", "Clear"});
    EXPECT_EQ(take(), (QStringList{"ClearMOB", "cancelTransition", "exitMenu"}));
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Cleared MOB from display").size(), 1);
}

TEST_F(MobTimePages, TheNetworkAndTheScreenFollow)
{
    ui.canbus->clearCalls();
    open({"MOB", "MOB - Trigger"});
    ui.canbus->sync();
    EXPECT_EQ(ui.canbus->calls(), QStringList{"sendMOB"});
    EXPECT_TRUE(backend.MOB);
    EXPECT_TRUE(ui.active("mobOnState"));
    EXPECT_TRUE(inDataView());

    // A second trigger sends again and changes nothing on screen.
    open({"MOB", "MOB - Trigger"});
    ui.canbus->sync();
    EXPECT_EQ(ui.canbus->calls(), (QStringList{"sendMOB", "sendMOB"}));
    EXPECT_TRUE(backend.MOB);

    open({"MOB", "Clear"});
    ui.canbus->sync();
    EXPECT_FALSE(backend.MOB);
    // Clearing with no MOB active still sends the clearing.
    open({"MOB", "Clear"});
    ui.canbus->sync();
    EXPECT_EQ(ui.canbus->calls(), (QStringList{"sendMOB", "sendMOB", "sendClearMOB", "sendClearMOB"}));
    EXPECT_FALSE(backend.MOB);
    EXPECT_FALSE(ui.timer("mobTimer")->isActive());
}

TEST_F(MobTimePages, MobFromTheNetworkWhileTheMobPageIsOpenSendsNothing)
{
    open({"MOB"});
    ui.canbus->clearCalls();
    emit ui.canbus->TriggerMOB();
    ui.settle();
    EXPECT_TRUE(backend.MOB);
    EXPECT_TRUE(inDataView()); // the MOB page takes the display out of the menu
    emit ui.canbus->ClearMOB();
    // The MOB page the network raised stands its pace first.
    ui.fire("mobPaceTimer");
    EXPECT_FALSE(backend.MOB);
    ui.canbus->sync();
    EXPECT_TRUE(ui.canbus->calls().isEmpty());
}

TEST_F(MobTimePages, TimerCommandsReachTheCanService)
{
    store->SetTimerValue(7);
    ui.canbus->clearCalls();
    open({"Timer", "Start"});
    openRow("Stop");
    enterNumber("Start Value", 9);
    ui.canbus->sync();
    // Every digit saved is sent: the tens (still 0), then the units.
    EXPECT_EQ(
        ui.canbus->calls(),
        (QStringList {"sendTimerValue 7", "sendTimerStart", "sendTimerStop", "sendTimerValue 7", "sendTimerValue 9"}));
}

TEST_F(MobTimePages, ShowMobPage)
{
    open({"MOB"});
    EXPECT_EQ(row("Show MOB Page").value("active").toInt(), 1); // off in the built-in document
    openRow("Show MOB Page");
    choose(QString(QChar(0xE013)));
    EXPECT_TRUE(store->GetShowMOB());
    EXPECT_TRUE(savedDocument().value("showmob").toBool());
    EXPECT_EQ(row("Show MOB Page").value("active").toInt(), 0);
}

TEST_F(MobTimePages, TimerCommands)
{
    store->SetTimerValue(7);
    open({"Timer"});
    EXPECT_EQ(rowTitles(), (QStringList{"Start Value", "Start", "Stop", "Sync", "Reset"}));
    take();
    press("DDDDDUUUUU"); // highlighting runs nothing
    EXPECT_TRUE(take().isEmpty());

    openRow("Start");
    EXPECT_EQ(take(), (QStringList{"setTimer 7 (stored 7)", "startTimer", "cancelTransition"}));
    EXPECT_TRUE(atPage()); // the menu stays open
    openRow("Stop");
    EXPECT_EQ(take(), (QStringList{"stopTimer", "cancelTransition"}));
    openRow("Sync");
    EXPECT_EQ(take(), (QStringList{"syncTimer", "cancelTransition"}));
    openRow("Reset");
    EXPECT_EQ(take(), (QStringList{"resetTimer", "cancelTransition"}));
}

TEST_F(MobTimePages, StartValue)
{
    store->SetTimerValue(150);
    open({"Timer"});
    const QVariantMap start = row("Start Value");
    EXPECT_EQ(start.value("active").toInt(), 99);
    EXPECT_EQ(start.value("tens").toInt(), 2);
    EXPECT_EQ(start.value("unit").toString(), ":00");
    take();
    enterNumber("Start Value", 12);
    EXPECT_EQ(store->GetTimerValue(), 12);
    // One save per digit edited, each stored before it is sent.
    EXPECT_EQ(take(), (QStringList{"setTimer 19 (stored 19)", "setTimer 12 (stored 12)"}));
}

TEST_F(MobTimePages, RaceTimerLine)
{
    store->SetChannelData(117, 0, "04:59");
    open({"Timer"});
    ASSERT_EQ(dataLines().size(), 1);
    EXPECT_EQ(dataLines().at(0).value("name").toString(), "Race Timer");
    EXPECT_EQ(dataLines().at(0).value("data").toString(), "04:59");
    // The lines refresh by themselves every 500 ms.
    clock.advance(5000);
    EXPECT_TRUE(waitUntil([&] { return dataLines().at(0).value("data").toString() == "OFF"; }, 30000));
}

TEST(QuarterHour, MinuteStepsCarryToTheGrid)
{
    const std::pair<int, int> cases[] = {
        {-1, -15}, {-14, 0},  {1, 15},     {14, 0},    {10, 15},  {5, 0},    {-10, -15}, {-5, 0},
        {340, 345}, {329, 315}, {60, 60},  {600, 600}, {15, 15},  {-90, -90}, {899, 885}, {7, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quarterHourStep(c.first), c.second) << c.first;
}

TEST_F(MobTimePages, TimeOffsetRow)
{
    open({"System", "System Time"});
    EXPECT_EQ(rowTitles(), QStringList{"Time Offset"});
    const QVariantMap offset = row("Time Offset");
    EXPECT_EQ(offset.value("active").toInt(), 0);
    EXPECT_EQ(offset.value("tens").toInt(), 4);
    EXPECT_EQ(offset.value("decimal").toInt(), 0);
    EXPECT_TRUE(offset.value("time").toBool());
    EXPECT_TRUE(offset.value("allownegative").toBool());
    EXPECT_EQ(offset.value("unit").toString(), " (HH:MM)");

    // From 0 one step down on the last digit, then up again.
    openRow("Time Offset");
    press("M"); // the cursor starts on the last digit
    press("D");
    EXPECT_EQ(menuIndex(), -15);
    press("U");
    EXPECT_EQ(menuIndex(), 0);
    press("DDD");
    EXPECT_EQ(menuIndex(), -45);
    take();
    press("M");
    EXPECT_EQ(take(), QStringList{"setTime -45 (stored -45)"});
}

TEST_F(MobTimePages, StoredOffsets)
{
    struct Case
    {
        const char *stored;
        int shown; // clock digits
    };
    const Case cases[] = {{"330", 530}, {"-90", -130}, {"abc", 0}, {"", 0}, {"900", 1500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset, c.stored);
        open({"System", "System Time"});
        EXPECT_EQ(row("Time Offset").value("active").toInt(), c.shown);
        leaveMenu();
    }

    // 330 and 10 on the minutes' tens digit gives 345.
    database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset, "330");
    open({"System", "System Time", "Time Offset"});
    press("DDDM"); // position 2: the minutes' tens
    press("U");
    EXPECT_EQ(menuIndex(), 545);
    take();
    press("M");
    EXPECT_EQ(take(), QStringList{"setTime 345 (stored 345)"});
    press("P");

    // Beyond 840 (written by another device): shown as stored, Up gives 840, Down moves from it.
    database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset, "900");
    engine->redrawNow();
    openRow("Time Offset");
    press("M"); // the last digit
    press("U");
    EXPECT_EQ(menuIndex(), 1400);
    press("M");
    database->WriteSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset, "900");
    press("PMM"); // close the row, open it again on the stored value, open the last digit
    press("D");
    EXPECT_EQ(menuIndex(), 1445); // 899 carried down to 885
}

TEST_F(MobTimePages, SavingANegativeOffset)
{
    open({"System", "System Time", "Time Offset"});
    // -90: down one hour (-60), then the minutes' tens down twice (-75, -90 on the grid).
    press("UUM"); // the hours' units digit
    press("D");
    EXPECT_EQ(menuIndex(), -100);
    press("M");
    press("DM"); // the minutes' tens
    press("DD");
    EXPECT_EQ(menuIndex(), -130);
    take();
    press("M");
    EXPECT_EQ(take(), QStringList{"setTime -90 (stored -90)"});
    EXPECT_EQ(database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cTimeOffset), "-90");
}

TEST_F(MobTimePages, UtcAndLocalLines)
{
    store->SetChannelData(221, 0, "----");
    store->SetChannelData(220, 0, "----");
    open({"System", "System Time"});
    ASSERT_EQ(dataLines().size(), 2);
    EXPECT_EQ(dataLines().at(0).value("name").toString(), "UTC");
    EXPECT_EQ(dataLines().at(1).value("name").toString(), "Local");
    EXPECT_EQ(dataLines().at(0).value("data").toString(), "----");
    store->SetChannelData(221, 0, "12:00:00");
    store->SetChannelData(220, 0, "10:30:00");
    engine->drawDataMenu();
    EXPECT_EQ(dataLines().at(0).value("data").toString(), "12:00:00");
    EXPECT_EQ(dataLines().at(1).value("data").toString(), "10:30:00");
    clock.advance(5000);
    engine->drawDataMenu();
    EXPECT_EQ(dataLines().at(0).value("data").toString(), "OFF");
    EXPECT_EQ(dataLines().at(1).value("data").toString(), "OFF");
}

} // namespace
