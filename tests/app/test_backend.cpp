/*
 * Checks how Backend turns slot calls taking typed cells and values into signals carrying plain
 * maps, and when it stays silent. Pages go in through populateGrid or populateMOB and come out as
 * lists of QVariantMap; Model, tested on its own, makes such a map from one cell. Single values go
 * through sendData to updateCell, past the channel filter that watchChannels sets. Each test
 * builds its own objects, but within a test the calls build on earlier ones and spy counts add up,
 * so the order of lines matters. Names, numbers and key lists are written out literally, so a
 * renamed key or renumbered enumerator fails here.
 */
#include "Backend.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QThread>

#include <memory>

#include <gtest/gtest.h>

TEST(ScreenTypes, DefaultsOfCellAndUpdate)
{
    const Backend::Cell c;
    EXPECT_EQ(c.index, -1);
    EXPECT_TRUE(c.channel.isEmpty());
    EXPECT_EQ(c.type, Backend::TEXT);
    EXPECT_EQ(c.heading, "Select Channel");
    EXPECT_EQ(c.dataString, "OFF");
    EXPECT_EQ(c.dataVal, 0);
    EXPECT_EQ(c.colourBorder, QColor(Qt::black));
    EXPECT_EQ(c.colourBackground, QColor(Qt::white));
    EXPECT_EQ(c.colourHeading, QColor(Qt::black));
    EXPECT_EQ(c.colourData, QColor(Qt::black));
    EXPECT_EQ(c.colourMisc, QColor(Qt::black));
    EXPECT_EQ(int(c.graphPeriod), 300);
    EXPECT_EQ(c.analogueOverride, Backend::NONE);
    EXPECT_EQ(c.min, 0);
    EXPECT_EQ(c.max, 100);
    EXPECT_TRUE(c.rules.isEmpty());
    // A cell nobody has placed yet: position and span add up to 0.
    EXPECT_EQ(c.x + c.y + c.spanX + c.spanY, 0);

    const Backend::CellData d;
    EXPECT_EQ(d.channel, -1);
    EXPECT_EQ(d.dataString, "OFF");
    EXPECT_EQ(d.dataVal, 0);
}

TEST(ScreenTypes, EnumerationsByName)
{
    const QMetaEnum state = QMetaEnum::fromType<Backend::State>();
    // The position in this array is the expected value, so an enumerator inserted in the middle
    // shifts the later ones and fails both lookups below.
    const char *names[] = {"DATA", "MENU", "MENU_EDIT", "MENU_COLOUR", "MENU_CELL_PREVIEW",
                           "MENU_SUBSELECT", "MENU_EVENTLOGS", "SELECT", "ALARM", "TEST"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(state.keyToValue(names[i]), i) << names[i];
        EXPECT_STREQ(state.valueToKey(i), names[i]);
    }
    EXPECT_EQ(QMetaEnum::fromType<Backend::AnalogueOverride>().keyToValue("RPM"), 10);
    EXPECT_EQ(QMetaEnum::fromType<Backend::CellType>().keyToValue("BAR"), 3);
    EXPECT_EQ(QMetaEnum::fromType<Backend::Condition>().keyToValue("GREATER_THAN"), 2);

    // The state machine sets the state from its name.
    Backend b;
    QSignalSpy spy(&b, &Backend::stateChange);
    // The string is converted through the meta-object to the enumerator, and the change is
    // announced once.
    EXPECT_TRUE(b.setProperty("state", "TEST"));
    EXPECT_EQ(b.state, Backend::TEST);
    EXPECT_EQ(spy.count(), 1);
}

TEST(ScreenTypes, TypesTravelThroughQueuedConnections)
{
    // Has to come before the lookups: fromName finds a type only under a name already registered.
    Backend::registerMetaTypes();
    for (const char *name : {"Backend::Cell", "QList<Backend::Cell>", "Backend::CellData"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;

    // A signal declared with the registered names, delivered from another thread.
    Backend receiver;
    QSignalSpy spy(&receiver, &Backend::gridModelEmitted);
    QThread thread;
    QObject sender;
    // Moved before the thread starts, so that a call invoked on it runs in that thread's event
    // loop.
    sender.moveToThread(&thread);
    thread.start();
    Backend::Cell cell;
    cell.index = 4;
    // Two hops: the outer call is queued to the worker because sender lives there, the inner one
    // is queued back to the receiver by slot name. The inner call copies its argument by its
    // registered type; the cell itself is captured by value.
    QMetaObject::invokeMethod(&sender, [&receiver, cell] {
        QMetaObject::invokeMethod(&receiver, "populateGrid", Qt::QueuedConnection,
                                  Q_ARG(QList<Backend::Cell>, QList<Backend::Cell>{cell}));
    });
    // Waiting runs this thread's event loop, which delivers the queued populateGrid; 30 s is only
    // the upper limit.
    ASSERT_TRUE(spy.wait(30000));
    thread.quit();
    // The worker must have ended before sender and thread are destroyed at the end of the scope.
    thread.wait();
    const auto model = spy.at(0).at(0).value<QList<QVariantMap>>();
    ASSERT_EQ(model.size(), 1);
    EXPECT_EQ(model[0]["index"].toInt(), 4);
}

TEST(Model, CellMapKeysAndValues)
{
    Backend::Cell c;
    c.index = 2;
    c.channel = {QVariant(73), QVariant(5)};
    c.type = Backend::GRAPH;
    c.colourBackground = QColor(255, 255, 255, 10); // alpha is dropped
    c.colourBorder = QColor(0x12, 0xAB, 0xCD);
    c.max = 40;
    c.min = -5;
    c.x = 6;
    c.y = 1;
    c.spanX = 6;
    c.spanY = 11;
    // The first colour is the background and the last the misc colour, as the checks on the rule's
    // map below show; GREATER_THAN arrives there as 2.
    c.rules.append({72, 3.5, Backend::GREATER_THAN, QColor("#ff0000"), QColor("#00ff00"),
                    QColor("#0000ff"), QColor("#010203")});

    Model m;
    m.append(c);
    ASSERT_EQ(m.items.size(), 1);
    const QVariantMap map = m.items[0];
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical, and an extra or
    // missing key fails too. Note the lower-case "graphperiod", unlike the field graphPeriod.
    EXPECT_EQ(map.keys(),
              (QStringList{"analogueOverride", "channel", "colourBackground", "colourBorder", "colourData",
                           "colourHeading", "colourMisc", "dataString", "dataVal", "graphperiod", "heading",
                           "index", "max", "min", "rules", "spanX", "spanY", "type", "x", "y"}));
    EXPECT_EQ(map["channel"].toList(), (QVariantList{73, 5}));
    EXPECT_EQ(map["type"].toInt(), 2);
    EXPECT_EQ(map["colourBackground"].toString(), "#ffffff");
    EXPECT_EQ(map["colourBorder"].toString(), "#12abcd");
    EXPECT_EQ(map["min"].toDouble(), -5);
    EXPECT_EQ(map["spanY"].toInt(), 11);

    const QVariantList rules = map["rules"].toList();
    ASSERT_EQ(rules.size(), 1);
    const QVariantMap r = rules[0].toMap();
    EXPECT_EQ(r.keys(), (QStringList{"channel", "colourBackground", "colourData", "colourHeading", "colourMisc",
                                     "condition", "value"}));
    EXPECT_EQ(r["condition"].toInt(), 2);
    EXPECT_EQ(r["value"].toDouble(), 3.5);
    EXPECT_EQ(r["colourBackground"].toString(), "#ff0000");
    EXPECT_EQ(r["colourMisc"].toString(), "#010203");
}

TEST(Model, GraphPeriodFallsBackTo300)
{
    struct Case { int period; int sent; };
    // 120 and 0 are sent as 300, while 900, 86400 and 604800 pass unchanged.
    for (const Case &k : {Case{120, 300}, Case{604800, 604800}, Case{900, 900}, Case{0, 300}, Case{86400, 86400}}) {
        Backend::Cell c;
        c.graphPeriod = GraphPeriod(k.period);
        Model m;
        m.append(c);
        EXPECT_EQ(m.items[0]["graphperiod"].toInt(), k.sent) << k.period;
        EXPECT_TRUE(m.items[0]["rules"].toList().isEmpty());
        // A missing key would also read as an empty list, so its presence is checked separately.
        EXPECT_TRUE(m.items[0].contains("rules"));
    }
}

TEST(BackendSlots, SignalsAndProperties)
{
    Backend b;
    QSignalSpy update(&b, &Backend::updateCell);
    b.sendData({73, "123.0", 123.0});
    ASSERT_EQ(update.count(), 1);
    EXPECT_EQ(update[0][0].toInt(), 73);
    // The channel travels as the signal's first argument and is not repeated in the map.
    const QVariantMap data = update[0][1].toMap();
    EXPECT_EQ(data.keys(), (QStringList{"dataString", "dataVal"}));
    EXPECT_EQ(data["dataString"].toString(), "123.0");
    EXPECT_EQ(data["dataVal"].typeId(), QMetaType::Double);

    QSignalSpy grid(&b, &Backend::gridModelEmitted);
    b.populateGrid({});
    ASSERT_EQ(grid.count(), 1);
    EXPECT_TRUE(grid[0][0].value<QList<QVariantMap>>().isEmpty());

    QSignalSpy mob(&b, &Backend::mobModelEmitted);
    QSignalSpy mobShow(&b, &Backend::mobShowEmitted);
    // MOB_Show starts out true, so only the model is sent; the model goes out on every call here,
    // changed or not.
    b.populateMOB(true, {}); // unchanged
    EXPECT_EQ(mobShow.count(), 0);
    EXPECT_EQ(mob.count(), 1);
    b.populateMOB(false, {Backend::Cell{}});
    EXPECT_EQ(mobShow.count(), 1);
    EXPECT_FALSE(b.MOB_Show);
    EXPECT_EQ(mob.count(), 2);
    EXPECT_EQ(mob[1][0].value<QList<QVariantMap>>().size(), 1);

    QSignalSpy page(&b, &Backend::currentPageEmitted);
    b.changePage(0); // already shown
    EXPECT_EQ(page.count(), 0);
    b.changePage(3);
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(b.currentPage, 3);

    QSignalSpy alarmShow(&b, &Backend::alarmShowEmitted);
    QSignalSpy dark(&b, &Backend::darkModeEmitted);
    QSignalSpy orient(&b, &Backend::orientationChange);
    // alarm_Show also starts out true, so false is a change. Of the two equal orientation calls
    // below only the first signals.
    b.showAlarm(false);
    b.menuTheme(true);
    b.changeOrientation(Qt::PortraitOrientation);
    b.changeOrientation(Qt::PortraitOrientation);
    EXPECT_EQ(alarmShow.count(), 1);
    EXPECT_EQ(dark.count(), 1);
    EXPECT_EQ(orient.count(), 1);
    EXPECT_EQ(b.orientation, Qt::PortraitOrientation);
}

TEST(BackendSlots, PropertyDefaults)
{
    Backend b;
    EXPECT_EQ(b.property("digit").toInt(), -1);
    EXPECT_EQ(b.property("openDropdown").toInt(), -1);
    EXPECT_EQ(b.property("orientation").value<Qt::ScreenOrientation>(), Qt::PrimaryOrientation);
    EXPECT_TRUE(b.property("MOB_Show").toBool());
    EXPECT_TRUE(b.property("alarm_Show").toBool());
    EXPECT_EQ(b.property("preset1").value<QColor>(), QColor("#ff8080"));
    EXPECT_EQ(b.property("preset3").value<QColor>(), QColor("#8080ff"));
    EXPECT_EQ(b.property("warningTitle").toString(), "");

    // Property order of the meta-object.
    const QMetaObject *mo = b.metaObject();
    QStringList names;
    // Starting at propertyOffset leaves out the properties inherited from the base class.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        names << mo->property(i).name();
    EXPECT_EQ(names, (QStringList{"menuIndex", "cellIndex", "digit", "openDropdown", "currentPage", "state",
                                  "orientation", "MOB", "MOB_Show", "alarm", "alarm_Show", "warning", "keylock",
                                  "darkMode", "wifi", "warningTitle", "preset1", "preset2", "preset3"}));
}

// Once the screens tell the channels they watch, only those reach them; of every other channel the
// last value waits and reaches them the moment its channel is told, unless a page brought a newer one.
TEST(BackendSlots, HandsOverOnlyTheChannelsTheScreensWatch)
{
    Backend b;
    QSignalSpy update(&b, &Backend::updateCell);
    // Returns what arrived since the last call as "channel=text" and empties the spy, so each
    // check sees only its own step.
    const auto taken = [&update] {
        QStringList seen;
        for (const QList<QVariant> &args : std::as_const(update))
            seen << QStringLiteral("%1=%2").arg(args[0].toInt()).arg(args[1].toMap()["dataString"].toString());
        update.clear();
        return seen;
    };
    const auto cellOn = [](int channel) {
        Backend::Cell cell;
        cell.channel = {channel};
        return cell;
    };

    b.sendData({65, "1.0", 1});
    EXPECT_EQ(taken(), QStringList{"65=1.0"}) << "nothing told yet: every value";

    b.watchChannels({73});
    b.sendData({65, "2.0", 2});
    b.sendData({73, "090", 90});
    // Replaces the 2.0 waiting for channel 65; one value is kept for each channel.
    b.sendData({65, "3.0", 3});
    b.sendData({66, "4.0", 4});
    b.sendData({67, "5.0", 5});
    EXPECT_EQ(taken(), QStringList{"73=090"});

    // A channel given as a double, 65.0, still matches the integer channel 65.
    b.watchChannels({73, 65.0});
    EXPECT_EQ(taken(), QStringList{"65=3.0"}) << "the last value, at once and once";
    // The waiting 3.0 was used up by the call before, so telling the channel again brings nothing.
    b.watchChannels({73, 65});
    EXPECT_EQ(taken(), QStringList{});

    // A page (or the MOB page) brings the store's values, newer than any that waited.
    b.populateGrid({cellOn(66)});
    b.populateMOB(true, {cellOn(67)});
    b.watchChannels({66, 67});
    EXPECT_EQ(taken(), QStringList{});

    // An empty list is a filter that lets nothing through, unlike having no filter; the 6.0 sent
    // next therefore waits.
    b.watchChannels({});
    b.sendData({66, "6.0", 6});
    EXPECT_EQ(taken(), QStringList{}) << "an empty page watches nothing";

    // Screens that let go take every value again; what waited for them is gone with them.
    b.watchEveryChannel();
    // The 6.0 would be handed over here if lifting the filter had not dropped it.
    b.watchChannels({66});
    EXPECT_EQ(taken(), QStringList{});
    b.watchEveryChannel();
    b.sendData({68, "7", 7});
    EXPECT_EQ(taken(), QStringList{"68=7"});
}

// The screens that told their channels are let go of when they are destroyed, whatever their own
// script does then; screens torn down after newer ones told theirs leave the newer ones' filter.
TEST(BackendSlots, LetsGoOfTheChannelFilterWhenItsScreensAreDestroyed)
{
    Backend b;
    QSignalSpy update(&b, &Backend::updateCell);
    auto older = std::make_unique<QObject>();
    auto newer = std::make_unique<QObject>();

    // The second argument is the object whose destruction lifts the filter; the next call replaces
    // both filter and owner.
    b.watchChannels({73}, older.get());
    b.watchChannels({65}, newer.get());
    // No longer the filter's owner, so its end changes nothing and the 1.0 for channel 66 is held
    // back.
    older.reset();
    b.sendData({66, "1.0", 1});
    EXPECT_EQ(update.count(), 0) << "the newer screens still watch only channel 65";

    newer.reset();
    b.sendData({66, "2.0", 2});
    // Exactly one update, the 2.0: the 1.0 held back earlier is not delivered afterwards. No event
    // loop runs in this test, so the release cannot depend on a queued call.
    ASSERT_EQ(update.count(), 1) << "screens gone: every value is handed over";
    EXPECT_EQ(update.at(0).at(1).toMap()["dataString"].toString(), QStringLiteral("2.0"));
}
