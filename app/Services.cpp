#include "Services.h"

#include "Backend.h"
#include "ButtonReader.h"
#include "Canbus.h"
#include "DataStore.h"
#include "Database.h"
#include "GPIOWriter.h"
#include "GraphDataStore.h"
#include "Logger.h"
#include "MenuHandler.h"
#include "NetworkClock.h"
#include "PICCommunication.h"
#include "Platform.h"
#include "QMLStateMachine.h"
#include "Statistics.h"
#include "WebRequestHandler.h"
#include "WebSocket.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>

#include <future>
#include <vector>

void handleFirstNetworkTime(qlonglong epochMs)
{
    // Set on a thread of its own: under a sysroot the time is recorded in a board file.
    NetworkClock::set(epochMs);
}

std::optional<Backend::Cell> graphRequestCell(DataStore *store, bool mob, int cellIndex)
{
    // The cells carry their field numbers: a page whose second field is damaged has the cells 0 and
    // 2, so the position in the list is not the index.
    for (const Backend::Cell &cell : store->GetCellDefinitions(store->GetActivePage(mob))) {
        if (cell.index == cellIndex)
            return cell;
    }
    return std::nullopt;
}

namespace {

// The kinds of what the data store tells the screens from the CAN thread (the lighting's night mode,
// titles and lighting levels from the network), each handed over as its latest (see EventHandOver).
enum class StoreEvent : quint64 { Cells = 1, MobCells, Lighting, ButtonLighting, Title };

quint64 storeEvent(StoreEvent kind, quint32 key = 0)
{
    return (quint64(kind) << 32) | key;
}

} // namespace

void connectDataStoreToScreens(DataStore *store, Backend *backend)
{
    // Rows made with signatures need the types' registered names.
    Backend::registerMetaTypes();
    EventHandOver *handOver = &backend->handOver();
    QObject::connect(
        store, &DataStore::ConfigUpdate, backend,
        [backend, handOver](const QList<Backend::Cell> &cells) {
            // Queued on the screens' own thread, as an edit expects its page back after it returns.
            if (QThread::currentThread() == backend->thread())
                QMetaObject::invokeMethod(backend, [backend, cells] { backend->populateGrid(cells); },
                                          Qt::QueuedConnection);
            else
                handOver->raise(storeEvent(StoreEvent::Cells), [backend, cells] { backend->populateGrid(cells); });
        },
        Qt::DirectConnection);
    QObject::connect(
        store, &DataStore::MOBPageUpdate, backend,
        [backend, handOver](bool showMOB, const QList<Backend::Cell> &cells) {
            handOver->raise(storeEvent(StoreEvent::MobCells),
                            [backend, showMOB, cells] { backend->populateMOB(showMOB, cells); });
        },
        Qt::DirectConnection);
    QObject::connect(store, SIGNAL(AlarmUpdate(bool)), backend, SLOT(showAlarm(bool)));
    QObject::connect(store, &DataStore::PageChange, backend, &Backend::changePage, Qt::QueuedConnection);
    // A processor repeats its titles, the network's bearing mode renames seven channels: the latest
    // title of each channel.
    QObject::connect(
        store, &DataStore::TitleUpdate, backend,
        [backend, handOver](int channel, const QString &heading) {
            handOver->raise(storeEvent(StoreEvent::Title, quint32(channel)),
                            [backend, channel, heading] { emit backend->headingUpdate(channel, heading); });
        },
        Qt::DirectConnection);
    QObject::connect(store, &DataStore::OrientationUpdate, backend, &Backend::changeOrientation);
    QObject::connect(store, &DataStore::SplashUpdate, backend, &Backend::loadSplash);
    QObject::connect(store, &DataStore::MenuTheme, backend, &Backend::menuTheme);
}

void connectControlServerPages(WebRequestHandler *web, DataStore *store)
{
    QObject::connect(web, &WebRequestHandler::WRH_ChangeToPage, store,
                     [store](int page) { store->SetActivePage(uchar(page)); });
    QObject::connect(web, &WebRequestHandler::WRH_ChangeToAdjacentPage, store, [store](bool next) {
        if (next)
            store->SetNextActivePage();
        else
            store->SetPreviousActivePage();
    });
}

void readServicesAhead()
{
    DataStore::readChannelsAhead();
}

Services createServices(Startup::Context &context)
{
    Services s;
    Backend *backend = context.backend;
    QObject *application = QCoreApplication::instance();

    // 1. The data store, then the screens' page and state, and the boot environment's orientation.
    s.dataStore = new DataStore();
    DataStore *store = s.dataStore;
    backend->setProperty("currentPage", int(store->GetActivePage(false)));
    backend->setProperty("state", "DATA");
    store->SetOrientation(store->GetOrientation());

    // 2. Data store to screens.
    connectDataStoreToScreens(store, backend);
    store->SetSerialNumber(context.serial);

    // 3. The graph store, then the board statistics; the clock handler is connected now.
    s.graphStore = new GraphDataStore(store, application);
    s.statistics = new Statistics(application);
    qInfo() << "SOM version " << store->GetSOMVersion();
    QObject::connect(
        s.statistics, &Statistics::wifiStatus, s.statistics,
        [backend](bool connected) { backend->setProperty("wifi", connected); }, Qt::DirectConnection);
    QObject::connect(store, &DataStore::TimestampEpochUpdate, store, &handleFirstNetworkTime,
                     Qt::SingleShotConnection);

    // 4. The device database and the CAN service on its own thread.
    qInfo("Initialising CANBus...");
    s.database = new Database();
    store->database = s.database;
    s.canThread = new QThread();
    s.canbus = new Canbus(store, s.database);
    s.canbus->moveToThread(s.canThread);
    QObject::connect(s.canThread, &QThread::started, s.canbus, &Canbus::Start);
    QObject::connect(s.canbus, &Canbus::finished, s.canThread, &QThread::quit);
    QObject::connect(s.canbus, &Canbus::finished, s.canbus, &QObject::deleteLater);
    QObject::connect(s.canThread, &QThread::finished, s.canThread, &QObject::deleteLater);
    s.canThread->start();
    s.canThread->setPriority(QThread::HighPriority);

    // 5. The graph store: the saved history loads once, after the clock handler, at the first network
    // time; values arrive queued from the CAN thread; a cell's history is answered before the request
    // returns.
    GraphDataStore *graphs = s.graphStore;
    QObject::connect(store, &DataStore::TimestampEpochUpdate, graphs, &GraphDataStore::loadOldData,
                     Qt::SingleShotConnection);
    QObject::connect(store, &DataStore::DataUpdate, graphs, &GraphDataStore::handleData);
    QObject::connect(graphs, &GraphDataStore::dataForGraph, backend, &Backend::dataForGraph);
    QObject::connect(
        backend, &Backend::requestNewGraph, backend,
        [backend, store, graphs](int cellIndex) {
            // Found by its index, not its place: a page with a damaged field has the cells 0 and 2.
            if (const std::optional<Backend::Cell> cell = graphRequestCell(store, backend->MOB, cellIndex))
                graphs->checkForGraph(*cell);
        },
        Qt::DirectConnection);

    // 6. The request handler and the HTTP server.
    s.webHandler = new WebRequestHandler(store, s.canbus, s.graphStore, s.statistics);
    s.webSocket = new WebSocket(s.webHandler, Platform::httpPort());
    s.webSocket->Start();
    WebRequestHandler *web = s.webHandler;
    connectControlServerPages(web, store);
    QObject::connect(web, &WebRequestHandler::WRH_ReloadScreensaverImage, store, &DataStore::reloadSplash);
    QObject::connect(web, &WebRequestHandler::WRH_ToggleScreensaver, store, &DataStore::toggleSplash);
    QObject::connect(store, &DataStore::splashToggled, backend, &Backend::toggleSplash);

    // 7. Keypad, GPIO writer, the menu engine and the state machine, whose constructor connects
    // them with the data store, the CAN service and the screens; the microcontroller link last
    // (its constructor checks the microcontroller's firmware).
    s.buttonReader = new ButtonReader(store, application);
    s.gpioWriter = new GPIOWriter(application);
    s.menuHandler = new MenuHandler(backend, store, application);
    s.stateMachine = new QMLStateMachine(backend, store, s.buttonReader, s.statistics, s.webHandler, s.gpioWriter,
                                         s.menuHandler, s.canbus, application);
    s.pic = new PICCommunication(application);

    // 8. The link's connections.
    PICCommunication *pic = s.pic;
    QObject::connect(pic, &PICCommunication::buttonString, s.buttonReader, &ButtonReader::handleButtonMessage);
    QObject::connect(pic, &PICCommunication::PICBoot, store, &DataStore::setPICBootVersion);
    QObject::connect(pic, &PICCommunication::PICMain, store, &DataStore::setPICMainVersion);
    // The network's lighting levels reach the link as the latest of a hand-over.
    EventHandOver *handOver = &backend->handOver();
    const QPointer<PICCommunication> link(pic);
    QObject::connect(
        store, &DataStore::LightingUpdate, pic,
        [handOver, link](int percent, const QString &source) {
            handOver->raise(storeEvent(StoreEvent::Lighting), [link, percent, source] {
                if (link)
                    link->sendScreenLighting(uchar(percent), source);
            });
        },
        Qt::DirectConnection);
    QObject::connect(store, &DataStore::powerSaveToggled, pic, &PICCommunication::handlePowerSave);
    QObject::connect(store, &DataStore::resetPIC, pic, &PICCommunication::PICReset);
    QObject::connect(
        store, &DataStore::ButtonLightingUpdate, pic,
        [handOver, link](uchar level, ButtonLighting colour) {
            handOver->raise(storeEvent(StoreEvent::ButtonLighting), [link, level, colour] {
                if (link)
                    link->sendButtonLighting(level, colour);
            });
        },
        Qt::DirectConnection);
    QObject::connect(store, &DataStore::KeySensitivty, pic, &PICCommunication::setKeySensitivity);
    QObject::connect(s.buttonReader, &ButtonReader::resetKeyboard, pic, &PICCommunication::KeyboardReset);
    QObject::connect(s.menuHandler, &MenuHandler::forceBootload, pic, &PICCommunication::handleBootload);
    QObject::connect(web, &WebRequestHandler::WRH_bootload, pic, &PICCommunication::handleBootload,
                     Qt::QueuedConnection);
    QObject::connect(
        backend, &Backend::RequestTestPageText, backend,
        [backend, link = QPointer<PICCommunication>(pic)] {
            if (link)
                emit backend->testPageText(link->getLogText(), link->offsetText);
        },
        Qt::DirectConnection);

    // 9. Push the stored configuration through the data store once.
    store->UpdateConfig(QJsonDocument(store->GetConfig()));

    // 10. The state machine, then the run-time counter.
    s.stateMachine->machine.start();
    Statistics::StartUpTimer();

    // 11. The channel groups, which the first page does not show, once that page is on the screen
    // (the main window asks to be told of that frame), or at their first use if that comes sooner.
    QObject::connect(backend, &Backend::nextFrameShown, store, &DataStore::takeInGroups, Qt::SingleShotConnection);
    return s;
}

namespace {

// What the network and the user changed last may still wait for its coalesced save, or be being
// saved. Each file's flush runs on a thread of its own, the graph histories' on this one (their
// store's) meanwhile: with slow storage the end waits for the slowest of them, not for their sum.
// Each names what it could not save; true when everything is on file.
bool flushPendingSaves(Services &services)
{
    std::vector<std::future<bool>> flushes;
    if (Database *database = services.database)
        flushes.push_back(std::async(std::launch::async, [database] { return database->FlushPendingSaves(); }));
    if (DataStore *store = services.dataStore)
        flushes.push_back(std::async(std::launch::async, [store] { return store->FlushPendingSaves(); }));
    // A count of minutes that could not be saved yet is made once more.
    flushes.push_back(std::async(std::launch::async, [] { return Statistics::FlushRunningTime(); }));
    // What the histories gained since the last periodic save would be lost to every restart.
    bool saved = !services.graphStore || services.graphStore->flushSaves();
    for (std::future<bool> &flush : flushes)
        saved = flush.get() && saved;
    return saved;
}

} // namespace

void stopServices(Services &services)
{
    // The HTTP server and its handler live as long as the event loop; nothing else holds them.
    delete services.webSocket;
    delete services.webHandler;
    services.webSocket = nullptr;
    services.webHandler = nullptr;
    delete services.stateMachine;
    delete services.menuHandler;
    delete services.gpioWriter;
    delete services.buttonReader;
    delete services.statistics;
    services.stateMachine = nullptr;
    services.menuHandler = nullptr;
    services.gpioWriter = nullptr;
    services.buttonReader = nullptr;
    services.statistics = nullptr;
    if (services.canThread) {
        // The CAN service's objects belong to its thread: end them there, then the thread.
        QThread *thread = services.canThread;
        Canbus *canbus = services.canbus;
        QMetaObject::invokeMethod(canbus, [canbus] { delete canbus; }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete thread;
        services.canbus = nullptr;
        services.canThread = nullptr;
    }
    // Each save waits a bounded time for a lock another program keeps, then says what it could not
    // save; until then the microcontroller's watchdog stays on, in case the end hangs after all.
    if (!flushPendingSaves(services))
        qWarning("The display ends with changes not on file (named above)");
    // What the end said is on file before the watchdog goes: the log's writer is waited for a few
    // seconds at most.
    Logger::flush();
    // The link's end turns the watchdog off.
    delete services.pic;
    services.pic = nullptr;
}
