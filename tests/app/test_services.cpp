// The display's services wired as start-up wires them, in one process.
#include "NetworkClock.h"
#include "Services.h"

#include "Backend.h"
#include "CandumpLine.h"
#include "Canbus.h"
#include "DataStore.h"
#include "Database.h"
#include "EventLoop.h"
#include "GraphDataStore.h"
#include "FakeBin.h"
#include "HandOverCounter.h"
#include "HostileFrames.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "ButtonReader.h"
#include "MenuHandler.h"
#include "PICCommunication.h"
#include "QMLStateMachine.h"
#include "N2kMsg.h"
#include "TempSysroot.h"
#include "VirtualPeer.h"
#include "WebRequestHandler.h"
#include "WebSocket.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <thread>

namespace {

class ServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir::setCurrent(root.workDir());
        bin.addScript("fw_setenv", "echo \"$*\" >> \"" + QFile::encodeName(root.path("/tmp/fw_setenv.log")) + "\"");
        bin.addScript("fw_printenv", "exit 0");
        for (const char *cmd : {"/sbin/sysctl", "/sbin/ip"}) {
            root.writeFile(cmd, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(root.path(cmd), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("VYR_CAN_PLUGIN", "no-such-plugin");
        // The control server of each test listens on a port of its own.
        qputenv("VYR_HTTP_PORT", QByteArray::number(freePort()));
        log.emplace();
    }

    void TearDown() override
    {
        stopServices(services);
        log.reset();
        g_pDataStore = nullptr;
        SetN2kMillisSource(nullptr);
        delete services.webSocket;
        delete services.webHandler;
        delete services.graphStore;
        delete services.dataStore;
        delete services.database;
        qunsetenv("VYR_CAN_PLUGIN");
        qunsetenv("VYR_CAN_INTERFACE");
        qunsetenv("VYR_HTTP_PORT");
    }

    // The services' bus becomes the virtual one, hosted by a peer that opens first.
    std::unique_ptr<VirtualPeer> hostBus()
    {
        const QString interfaceName = processBus();
        qputenv("VYR_CAN_PLUGIN", "virtualcan");
        qputenv("VYR_CAN_INTERFACE", interfaceName.toLatin1());
        return std::make_unique<VirtualPeer>(interfaceName);
    }

    void start()
    {
        context.backend = &backend;
        context.serial = QStringLiteral("KOVYR000042");
        services = createServices(context);
    }

    TempSysroot root;
    FakeBin bin;
    Backend backend;
    Startup::Context context;
    Services services;
    std::optional<LogCapture> log;
};

TEST_F(ServicesTest, StartUpCreatesAndConnectsTheServices)
{
    QSignalSpy grid(&backend, &Backend::gridModelEmitted);
    backend.setProperty("state", "MENU");
    start();

    DataStore *store = services.dataStore;
    EXPECT_EQ(backend.currentPage, int(store->GetActivePage(false)));
    EXPECT_EQ(backend.state, Backend::DATA);
    // Step 1 writes the document's orientation back to the boot environment (last of the writes).
    const QStringList bootWrites = QString(root.readFile("/tmp/fw_setenv.log")).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(bootWrites.isEmpty());
    EXPECT_EQ(bootWrites.last(), "splash_orientation 0");
    EXPECT_EQ(store->database, services.database);
    ASSERT_TRUE(services.canThread->isRunning());
    EXPECT_EQ(services.canThread->priority(), QThread::HighPriority);
    EXPECT_EQ(services.canbus->thread(), services.canThread);
    // The menu engine belongs to the application and waits at the main menu.
    ASSERT_TRUE(services.menuHandler);
    EXPECT_EQ(services.menuHandler->parent(), QCoreApplication::instance());
    EXPECT_EQ(services.menuHandler->GetCurrentPageType(), 6);
    services.menuHandler->enterMenu();
    EXPECT_EQ(backend.menuIndex, 0);
    // The service menu's firmware item reaches the microcontroller link (true: it was connected).
    EXPECT_TRUE(QObject::disconnect(services.menuHandler, &MenuHandler::forceBootload, services.pic,
                                    &PICCommunication::handleBootload));

    // The configuration pushed once reaches the screens, queued.
    ASSERT_TRUE(grid.wait(30000));
    EXPECT_FALSE(grid.last().at(0).value<QList<QVariantMap>>().isEmpty());

    // A page switched on another thread still arrives: the queued rows carry registered types.
    grid.clear();
    QSignalSpy page(&backend, &Backend::currentPageEmitted);
    std::thread([store] { store->SetActivePage(1); }).join();
    ASSERT_TRUE(grid.wait(30000));
    EXPECT_TRUE(page.count() > 0 || page.wait(30000));
    EXPECT_EQ(backend.currentPage, 1);

    // The start-up sequence in the debug stream's form.
    const QStringList lines = log->messages();
    EXPECT_TRUE(lines.contains("SOM version  \"" + store->GetSOMVersion() + "\"")) << lines.join('\n').toStdString();
    const int canbusLine = lines.indexOf("Initialising CANBus...");
    EXPECT_GE(canbusLine, 0);
    EXPECT_GE(lines.indexOf("Configuration Loaded."), 0);
}

// The channel titles are read on a pool thread while the windows are made; the first page the
// screens get already carries the file's titles, however long the reading takes.
TEST_F(ServicesTest, TheFirstPageCarriesTheTitlesReadAhead)
{
    // Many titles, so that the reading is still under way when the store is made.
    QByteArray headings = R"({"channels": {"65": "Speed through water")";
    for (int channel = 3000; channel < 80000; ++channel)
        headings += ", \"" + QByteArray::number(channel) + "\": \"Processor channel\"";
    headings += "}}";
    root.writeFile("/opt/VYR/headings.json", headings);
    QSignalSpy grid(&backend, &Backend::gridModelEmitted);
    readServicesAhead();
    start();

    ASSERT_TRUE(grid.count() > 0 || grid.wait(30000));
    const QList<QVariantMap> cells = grid.first().at(0).value<QList<QVariantMap>>();
    ASSERT_EQ(cells.size(), 1);
    EXPECT_EQ(cells.first().value("heading").toString(), "Speed through water");
}

// A headings file of ours has only its titles read at start-up, its groups when they are first used:
// a title from the network saved before anything used them, and the end after it, leave every
// group on file.
TEST_F(ServicesTest, ATitleFromTheNetworkSavedBeforeTheGroupsAreUsedLeavesThemOnFile)
{
    {
        DataStore writer;
        for (int channel = 3000; channel < 23000; ++channel)
            writer.AddChannelToGroup(300, channel);
        writer.SetGroupTitle(300, QStringLiteral("Processor"));
        writer.SaveChannels(QStringLiteral("headings.json"));
        ASSERT_TRUE(writer.FlushPendingSaves());
    }
    g_pDataStore = nullptr;
    const QByteArray ours = root.readFile("/opt/VYR/headings.json");
    ASSERT_TRUE(ours.contains("\"Processor\""));
    const std::unique_ptr<VirtualPeer> peer = hostBus();
    ASSERT_TRUE(peer->connected());
    readServicesAhead();
    start();
    ASSERT_TRUE(peer->waitForDisplay());

    peer->send(HostileFrames::fastPacket(130833, 200, HostileFrames::userChannelInfo(70, "From the network", 2), 0));
    EXPECT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/headings.json").contains("From the network"); }, 60000));
    stopServices(services);

    const QJsonObject onFile = QJsonDocument::fromJson(root.readFile("/opt/VYR/headings.json")).object();
    EXPECT_EQ(onFile.value("channels").toObject().value("70").toString(), "From the network");
    const QJsonObject group = onFile.value("groups").toObject().value("300").toObject();
    EXPECT_EQ(group.value("name").toString(), "Processor");
    EXPECT_EQ(group.value("channels").toArray().size(), 20000);
    EXPECT_EQ(group.value("channels").toArray().last().toInt(), 22999);
}

TEST_F(ServicesTest, StateMachineTakesOverTheKeysAndValues)
{
    start();
    ASSERT_TRUE(services.stateMachine);
    EXPECT_EQ(services.stateMachine->parent(), QCoreApplication::instance());
    EXPECT_TRUE(waitUntil([&] { return services.stateMachine->machine.isRunning(); }, 30000));
    EXPECT_EQ(backend.state, Backend::DATA);
    EXPECT_EQ(backend.cellIndex, -1);

    // Each connection exists once: one cell update per value, one key echo, one lighting step.
    DataStore *store = services.dataStore;
    QSignalSpy cells(&backend, &Backend::updateCell);
    QSignalSpy keys(&backend, &Backend::buttonPress);
    QSignalSpy alarms(&backend, &Backend::alarmModelEmitted);
    std::thread([store] { store->SetChannelData(85, 7.5, QStringLiteral("7.5")); }).join();
    EXPECT_TRUE(waitUntil([&] { return cells.size() == 1; }, 30000));
    QMetaObject::invokeMethod(
        services.canbus, [canbus = services.canbus] { emit canbus->AlarmModel(QStringLiteral("Engine"), 131); },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return alarms.size() == 1; }, 30000));
    emit services.buttonReader->pressedButton(2);
    emit services.buttonReader->pressedLighting();
    // A second connection would have posted its copy of the update and the alarm by now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(cells.size(), 1);
    EXPECT_EQ(keys.size(), 1);
    EXPECT_EQ(alarms.size(), 1);
    EXPECT_EQ(store->GetLightingLevel(), 4);

    // The keys now drive the menus.
    emit services.buttonReader->pressedMenu();
    EXPECT_EQ(backend.state, Backend::MENU);

    // A parse round's values, stored as one batch on another thread: the graph store sees every
    // one; the screens, which show a channel's last value, the last, and every one, in order, once a
    // graph cell shows the channel.
    GraphDataStore *graphs = services.graphStore;
    for (GraphPeriod p : {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR, GraphPeriod::HALF_DAY,
                          GraphPeriod::DAY, GraphPeriod::WEEK})
        graphs->setTimerInterval(p, 1 << 30);
    QList<double> values;
    QObject::connect(&backend, &Backend::updateCell, &backend,
                     [&](int, const QVariantMap &data) { values << data.value("dataVal").toDouble(); });
    Backend::Cell graphCell;
    graphCell.channel = {85};
    graphCell.type = Backend::GRAPH;
    for (const bool graph : {false, true}) {
        SCOPED_TRACE(graph ? "graph cell" : "text cell");
        graphCell.type = graph ? Backend::GRAPH : Backend::TEXT;
        backend.populateGrid({graphCell});
        values.clear();
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
        std::thread([store] {
            DataStore::UpdateBatch batch(store);
            for (int i = 1; i <= 100; ++i)
                store->SetChannelData(85, i, QString::number(i));
        }).join();
        EXPECT_TRUE(waitUntil([&] { return !values.isEmpty() && values.last() == 100; }, 30000));
        QList<double> expected{100};
        if (graph) {
            expected.clear();
            for (int i = 1; i <= 100; ++i)
                expected << i;
        }
        EXPECT_EQ(values, expected);
        graphs->handleTimer(GraphPeriod::FIVE_MIN);
        EXPECT_DOUBLE_EQ(graphs->history(GraphPeriod::FIVE_MIN).last().value(85), 50.5);
    }
}

TEST_F(ServicesTest, FirstNetworkTimeSetsTheClockOnce)
{
    start();
    DataStore *store = services.dataStore;
    emit store->TimestampEpochUpdate(1700000000999LL);
    emit store->TimestampEpochUpdate(1800000000000LL);
    EXPECT_TRUE(waitUntil([&] { return log->messages().count("System time updated") == 1; }, 30000));
    EXPECT_EQ(root.readFile("/tmp/vyr-system-clock"), "1700000000\n");
    EXPECT_TRUE(NetworkClock::flush());
    EXPECT_EQ(log->messages().count("System time updated"), 1);
}

// The clock is set on a thread of its own; one that cannot be set is said once and set again, with
// the network time as it is by then, until it is.
TEST_F(ServicesTest, ClockThatCannotBeSetIsReportedOnceAndSetOnceItCanBe)
{
    start();
    ASSERT_TRUE(root.replaceFolderWithFile("/tmp", "not a folder"));
    emit services.dataStore->TimestampEpochUpdate(1700000000000LL);
    EXPECT_TRUE(waitUntil([&] { return log->messages().count("settimeofday") == 1; }, 30000));
    EXPECT_FALSE(NetworkClock::flush());
    EXPECT_EQ(log->messages().count("settimeofday"), 1);
    EXPECT_EQ(log->messages().count("System time updated"), 0);
    emit services.dataStore->TimestampEpochUpdate(1700000100000LL);
    QFile::remove(root.path("/tmp"));
    QDir().mkpath(root.path("/tmp"));
    EXPECT_TRUE(waitUntil([&] { return log->messages().count("System time updated") == 1; }, 30000));
    const qint64 seconds = root.readFile("/tmp/vyr-system-clock").trimmed().toLongLong();
    EXPECT_GE(seconds, 1700000000) << "the first time, as it would read by now";
    EXPECT_LT(seconds, 1700000000 + 600);
    EXPECT_EQ(log->messages().count("settimeofday"), 1);
}

// The request handler's page and screensaver signals reach the data store and, through it, the screens.
TEST_F(ServicesTest, WebRequestsChangePagesAndTheScreensaver)
{
    QFile defaults(":/config/config.default.json");
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    QJsonObject config = QJsonDocument::fromJson(defaults.readAll()).object();
    QJsonArray pages = config.value("pagedefinitions").toArray();
    while (pages.size() > 3)
        pages.removeLast();
    config.insert("pagedefinitions", pages);
    config.insert("numberofpages", 3);
    config.insert("activepage", 1);
    root.writeFile("/opt/VYR/config.json", QJsonDocument(config).toJson());
    root.writeFile("/opt/VYR/config.ini", "[General]\nCurrent%20Page=1\n");
    start();
    DataStore *store = services.dataStore;
    ASSERT_EQ(store->GetNumberPages(), 3);
    ASSERT_EQ(store->GetActivePage(false), 1);
    ASSERT_NE(services.webSocket, nullptr);

    auto ask = [&](const QString &query) {
        QString reply;
        services.webHandler->HandleRequest(query, reply);
        return reply;
    };
    // Each step is saved and shown; "prev" steps back, from page 0 to the last page.
    const std::pair<QString, int> steps[]
        = {{"page=prev", 0}, {"page=prev", 2}, {"page=next", 0}, {"page=2", 2}, {"page=257", 1}};
    for (const auto &[query, page] : steps) {
        ask(query);
        EXPECT_EQ(store->GetActivePage(false), page) << query.toStdString();
        EXPECT_TRUE(waitUntil([&] { return backend.currentPage == page; }, 30000)) << query.toStdString();
        QSettings ini(root.path("/opt/VYR/config.ini"), QSettings::IniFormat);
        EXPECT_TRUE(waitUntil([&] { ini.sync(); return ini.value("Current Page").toInt() == page; }, 30000))
            << query.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(root.readFile("/opt/VYR/config.json")).object().value("activepage").toInt(),
                  page);
    }

    QSignalSpy splash(&backend, &Backend::toggleSplash);
    QSignalSpy image(&backend, &Backend::loadSplash);
    ask("splash=on");
    ASSERT_TRUE(splash.count() > 0 || splash.wait(30000));
    EXPECT_TRUE(splash.last().at(0).toBool());
    ask("splash=reload");
    EXPECT_TRUE(image.count() > 0 || image.wait(30000));
}

// The built-in document with the page of two hour graphs (109, 85) active and a MOB page whose
// first cell is a five-minute graph of channel 65.
void writeGraphPages(const TempSysroot &root)
{
    QFile resource(QStringLiteral(":/config/config.default.json"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    QJsonObject config = QJsonDocument::fromJson(resource.readAll()).object();
    config["showmob"] = true;
    QJsonObject mob = config["mobpage"].toObject();
    QJsonArray fields = mob["fielddefinitions"].toArray();
    QJsonObject first = fields[0].toObject();
    first["type"] = "graph";
    first["graphtype"] = "5min";
    first["channelnumber"] = 65;
    fields[0] = first;
    mob["fielddefinitions"] = fields;
    config["mobpage"] = mob;
    root.writeFile("/opt/VYR/config.json", QJsonDocument(config).toJson());
    root.writeFile("/opt/VYR/config.ini", "[General]\nCurrent%20Page=3\n");
}

TEST_F(ServicesTest, GraphStoreAveragesNetworkValuesAndAnswersGraphCells)
{
    writeGraphPages(root);
    start();
    DataStore *store = services.dataStore;
    GraphDataStore *graphs = services.graphStore;
    ASSERT_NE(graphs, nullptr);
    for (GraphPeriod p : {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR, GraphPeriod::HALF_DAY,
                          GraphPeriod::DAY, GraphPeriod::WEEK})
        graphs->setTimerInterval(p, 1 << 30);
    ASSERT_EQ(store->GetActivePage(false), 3);

    // Values stored on another thread arrive queued, every one of them.
    std::thread([store] {
        for (int i = 0; i < 1000; ++i) {
            store->SetChannelData(85, i % 2 ? 6.0 : 8.0, QStringLiteral("7.0"));
            store->SetChannelData(65, 2.0, QStringLiteral("2.0"));
        }
    }).join();
    QCoreApplication::sendPostedEvents();
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    graphs->handleTimer(GraphPeriod::FIFTEEN_MIN);
    graphs->handleTimer(GraphPeriod::HOUR);
    EXPECT_EQ(graphs->history(GraphPeriod::FIVE_MIN).last().value(85), 7.0);

    // A graph cell's request is answered before it returns.
    QSignalSpy spy(&backend, &Backend::dataForGraph);
    emit backend.requestNewGraph(1);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 85);
    EXPECT_EQ(spy[0][1].toInt(), 3600);
    const auto points = spy[0][2].value<QList<QVariantMap>>();
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0]["x"].toLongLong(), 799);
    EXPECT_EQ(points[0]["y"].toDouble(), 7.0);

    // Positions outside the page ask for nothing.
    emit backend.requestNewGraph(-1);
    emit backend.requestNewGraph(int(store->GetCellDefinitions(3).size()));
    EXPECT_EQ(spy.size(), 1);

    // While the MOB page shows, its cells are addressed.
    backend.setProperty("MOB", true);
    emit backend.requestNewGraph(0);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy[1][0].toInt(), 65);
    EXPECT_EQ(spy[1][1].toInt(), 300);
    EXPECT_EQ(spy[1][2].value<QList<QVariantMap>>().last()["y"].toDouble(), 2.0);
}

TEST_F(ServicesTest, FirstNetworkTimeLoadsTheSavedGraphsOnce)
{
    writeGraphPages(root);
    // A history saved a minute before the network time: one hour sample of channel 85.
    QByteArray file = QByteArray::fromHex("00" "0000018bcfe47da0");
    for (int h = 0; h < 6; ++h)
        file += h == 2 ? QByteArray::fromHex("00000001" "00000001" "00000055" "4014000000000000") : QByteArray(4, '\0');
    root.writeFile("/opt/VYR/graphdata.dat", file);
    start();

    QSignalSpy spy(&backend, &Backend::dataForGraph);
    DataStore *store = services.dataStore;
    std::thread([store] { store->UpdateTimestampEpoch(1700000000000LL); }).join();
    ASSERT_TRUE(waitUntil([&] { return spy.size() >= 2; }, 30000));
    ASSERT_EQ(spy.size(), 2);
    // The active page's two hour graphs: 109 without data, 85 with the stored sample moved by the gap.
    EXPECT_EQ(spy[0][0].toInt(), 109);
    EXPECT_EQ(spy[1][0].toInt(), 85);
    EXPECT_EQ(spy[1][1].toInt(), 3600);
    const auto points = spy[1][2].value<QList<QVariantMap>>();
    ASSERT_EQ(points.size(), 1 + 13) << "a minute at 4.5 s a sample";
    EXPECT_EQ(points[0]["y"].toDouble(), 5.0);
    EXPECT_TRUE(services.graphStore->hasLoaded());

    std::thread([store] { store->UpdateTimestampEpoch(1700000100000LL); }).join();
    // What the second time would set off arrives queued, a step or two after it.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(spy.size(), 2);
}

TEST_F(ServicesTest, GraphRequestFindsTheCellByItsIndexOnAPageWithADamagedField)
{
    start();
    DataStore *store = services.dataStore;
    QJsonObject config = store->GetConfig();
    QJsonArray pages = config.value(QStringLiteral("pagedefinitions")).toArray();
    const int active = store->GetActivePage(false);
    QJsonObject page = pages.at(active).toObject();
    // Three fields made from the page's first; the second one's "pos" is unusable.
    const QJsonObject first = page.value(QStringLiteral("fielddefinitions")).toArray().at(0).toObject();
    QJsonArray fields;
    const char *positions[] = {"0 0 12 4", "0 6 12", "0 8 12 4"};
    for (int i = 0; i < 3; ++i) {
        QJsonObject field = first;
        field.insert(QStringLiteral("pos"), QString::fromLatin1(positions[i]));
        field.insert(QStringLiteral("channelnumber"), QJsonArray{65 + i});
        fields.append(field);
    }
    page.insert(QStringLiteral("numberoffields"), 3);
    page.insert(QStringLiteral("fielddefinitions"), fields);
    pages.replace(active, page);
    config.insert(QStringLiteral("pagedefinitions"), pages);
    store->UpdateConfig(QJsonDocument(config));

    const auto second = graphRequestCell(store, false, 2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->index, 2);
    EXPECT_EQ(second->channel.value(0).toInt(), 67);
    EXPECT_FALSE(graphRequestCell(store, false, 1).has_value()) << "field 1 has no cell";
    EXPECT_TRUE(graphRequestCell(store, false, 0).has_value());
    EXPECT_FALSE(graphRequestCell(store, false, -1).has_value());
}

// Frames of tools/demo/demo.log: a peer's claim, then one round of wind, depth, speed and heading.
QList<QCanBusFrame> demoFrames()
{
    QFile f(qEnvironmentVariable("VYR_TEST_SOURCE_DIR") + "/tools/demo/demo.log");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QCanBusFrame> frames;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (auto record = Candump::parseLine(QString::fromLatin1(line)))
            frames.append(record->frame);
    }
    return frames;
}

TEST_F(ServicesTest, NetworkValuesReachTheScreens)
{
    const std::unique_ptr<VirtualPeer> peer = hostBus();
    ASSERT_TRUE(peer->connected());

    QMap<int, QString> texts;
    QObject::connect(&backend, &Backend::updateCell, &backend,
                     [&](int channel, QVariantMap data) { texts[channel] = data["dataString"].toString(); });
    start();
    ASSERT_TRUE(peer->waitForDisplay());

    const QList<QCanBusFrame> frames = demoFrames();
    ASSERT_GE(frames.size(), 7);
    peer->send(frames.mid(0, 7)); // claim, then one round of values

    const QMap<int, QString> expected{
        {79, "  5.0"}, {77, "  9.7"}, {81, " 045-"}, {86, "  4.0"}, {85, "  7.8"}, {89, "=045 "},
        {193, " 12.3"}, {194, " 40.4"}, {195, " 6.73"}, {65, "  5.8"}, {73, "123°"},
    };
    auto allThere = [&] {
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (texts.value(it.key()) != it.value())
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(allThere, 60000));
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(texts.value(it.key()).toStdString(), it.value().toStdString()) << "channel " << it.key();
}

// Frames that arrive one at a time, as a bus delivers them: the GUI thread takes their values in
// a hand-over an interval, the graph store every value, the screens the last of each channel and,
// for a graph cell, every value, in order.
TEST_F(ServicesTest, FramesArrivingOneAtATimeReachTheGuiThreadInFewHandOvers)
{
    const std::unique_ptr<VirtualPeer> peer = hostBus();
    ASSERT_TRUE(peer->connected());
    start();
    ASSERT_TRUE(peer->waitForDisplay());
    GraphDataStore *graphs = services.graphStore;
    for (GraphPeriod p : {GraphPeriod::FIVE_MIN, GraphPeriod::FIFTEEN_MIN, GraphPeriod::HOUR, GraphPeriod::HALF_DAY,
                          GraphPeriod::DAY, GraphPeriod::WEEK})
        graphs->setTimerInterval(p, 1 << 30);

    // Depth in metres from the demo instrument (claimed first), in centimetres 1000 + i.
    const auto depth = [](int i) {
        const quint32 cm = quint32(1000 + i);
        QByteArray data(1, char(i & 0xFF));
        for (int b = 0; b < 4; ++b)
            data.append(char((cm >> (8 * b)) & 0xFF));
        data.append(QByteArray::fromHex("0000FF"));
        QCanBusFrame f(0x09F50B23, data);
        f.setExtendedFrameFormat(true);
        return f;
    };
    QMap<int, QStringList> screens;
    QObject::connect(&backend, &Backend::updateCell, &backend, [&](int channel, const QVariantMap &data) {
        screens[channel] << data.value("dataString").toString().trimmed();
    });
    peer->send({demoFrames().value(0), depth(-1)});
    ASSERT_TRUE(waitUntil([&] { return screens.value(193).contains("10.0"); }, 60000));
    Backend::Cell graphCell;
    graphCell.channel = {194};
    graphCell.type = Backend::GRAPH;
    backend.populateGrid({graphCell});
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    screens.clear();
    QList<int> depths;
    QObject::connect(services.dataStore, &DataStore::DataUpdate, &backend, [&](const Backend::CellData &d) {
        if (d.channel == 193)
            depths << qRound(d.dataVal * 100);
    });
    HandOverCounter handOvers(services.dataStore);

    constexpr int cFrames = 200;
    QElapsedTimer sending;
    sending.start();
    for (int i = 0; i < cFrames; ++i) {
        peer->send({depth(i)});
        // Out on the bus before the next: frames a millisecond or more apart.
        QTest::qWait(1);
    }
    const qint64 sentInMs = sending.elapsed();
    ASSERT_TRUE(waitUntil([&] { return depths.size() == cFrames; }, 60000)) << depths.size();

    QList<int> expected;
    QStringList feet;
    for (int i = 0; i < cFrames; ++i) {
        expected << 1000 + i;
        feet << QString::number((1000 + i) / 100.0 * 3.28084, 'f', 1);
    }
    EXPECT_EQ(depths, expected);
    EXPECT_LE(handOvers.count, sentInMs / DataStore::HandOverPacing::cIntervalMs + 3) << sentInMs << " ms";
    EXPECT_EQ(screens.value(193).value(screens.value(193).size() - 1), QStringLiteral("12.0"));
    EXPECT_EQ(screens.value(194), feet) << "a graph cell takes every value";
    graphs->handleTimer(GraphPeriod::FIVE_MIN);
    EXPECT_NEAR(graphs->history(GraphPeriod::FIVE_MIN).last().value(193), (1000 + 1199) / 200.0, 1e-6);
}

} // namespace

namespace {

// What the CAN thread changes from the network: a source selection, a title, the timer value.
struct NetworkChanges
{
    QString wind;
    QString title;
    ushort timer;

    // With the saves coalesced after `settleMs` and at most once per `intervalMs`.
    void makeOnAnotherThread(Services &services, int settleMs, int intervalMs) const
    {
        services.database->pendingSave().setDelays(settleMs, intervalMs, 60000);
        services.dataStore->SetPendingSaveDelays(settleMs, intervalMs);
        std::thread([&] {
            services.database->WriteSectionAndKey(QStringLiteral("canbusreceive"), QStringLiteral("Wind"), wind);
            services.dataStore->SetChannelTitle(317, title);
            services.dataStore->SaveChannels(QStringLiteral("headings.json"));
            services.dataStore->SetTimerValue(timer);
        }).join();
    }
    bool onFile(const TempSysroot &root) const
    {
        return root.readFile("/opt/VYR/database.json").contains("\"Wind\":\"" + wind.toLatin1() + '"')
               && root.readFile("/opt/VYR/headings.json").contains(title.toLatin1())
               && root.readFile("/opt/VYR/config.ini").contains("Timer%20Value=" + QByteArray::number(timer));
    }
};

} // namespace

TEST_F(ServicesTest, TheOrderlyEndWritesWhatTheCanThreadLeftPending)
{
    start();
    const NetworkChanges changes{QStringLiteral("12345"), QStringLiteral("From the network"), 1234};
    changes.makeOnAnotherThread(services, 60000, 60000);
    EXPECT_FALSE(root.readFile("/opt/VYR/database.json").contains("12345"));
    EXPECT_FALSE(root.readFile("/opt/VYR/headings.json").contains("From the network"));
    EXPECT_FALSE(root.readFile("/opt/VYR/config.ini").contains("1234"));

    // No event loop runs from here on, as after the display's own.
    stopServices(services);
    EXPECT_TRUE(changes.onFile(root)) << root.readFile("/opt/VYR/config.ini").toStdString();
}

// The GUI thread is blocked for long stretches (firmware checks, serial writes): what the network
// changed meanwhile still reaches the files.
TEST_F(ServicesTest, SavesReachTheFilesWhileTheGuiThreadIsBlocked)
{
    start();
    const NetworkChanges changes{QStringLiteral("54321"), QStringLiteral("While blocked"), 4321};
    changes.makeOnAnotherThread(services, 20, 100);
    // This thread handles no event until the files hold every change.
    const auto saved = [&] { return changes.onFile(root); };
    QDeadlineTimer deadline(30000);
    while (!saved() && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_TRUE(saved());
}
