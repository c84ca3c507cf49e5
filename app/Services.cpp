#include "Services.h"

#include "Backend.h"
#include "Canbus.h"
#include "DataStore.h"
#include "Database.h"
#include "Logger.h"
#include "Platform.h"
#include "WebRequestHandler.h"
#include "WebSocket.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>

void handleFirstNetworkTime(qlonglong epochMs)
{
    if (Platform::setSystemClock(epochMs)) {
        SetTimeValid(true);
        qInfo("System time updated");
    } else {
        qWarning("settimeofday");
    }
}

void connectDataStoreToScreens(DataStore *store, Backend *backend)
{
    // Rows made with signatures need the types' registered names.
    Backend::registerMetaTypes();
    QObject::connect(store, SIGNAL(ConfigUpdate(QList<Backend::Cell>)), backend,
                     SLOT(populateGrid(QList<Backend::Cell>)), Qt::QueuedConnection);
    QObject::connect(store, SIGNAL(MOBPageUpdate(bool, QList<Backend::Cell>)), backend,
                     SLOT(populateMOB(bool, QList<Backend::Cell>)));
    QObject::connect(store, SIGNAL(AlarmUpdate(bool)), backend, SLOT(showAlarm(bool)));
    QObject::connect(store, &DataStore::PageChange, backend, &Backend::changePage, Qt::QueuedConnection);
    QObject::connect(store, &DataStore::TitleUpdate, backend, &Backend::headingUpdate);
    QObject::connect(store, &DataStore::OrientationUpdate, backend, &Backend::changeOrientation);
    QObject::connect(store, &DataStore::SplashUpdate, backend, &Backend::loadSplash);
    QObject::connect(store, &DataStore::MenuTheme, backend, &Backend::menuTheme);
}

Services createServices(Startup::Context &context)
{
    Services s;
    Backend *backend = context.backend;

    // 1. The data store, then the screens' page and state, and the boot environment's orientation.
    s.dataStore = new DataStore();
    DataStore *store = s.dataStore;
    backend->setProperty("currentPage", int(store->GetActivePage(false)));
    backend->setProperty("state", "DATA");
    store->SetOrientation(store->GetOrientation());

    // 2. Data store to screens.
    connectDataStoreToScreens(store, backend);
    store->SetSerialNumber(context.serial);

    // 3. Graph store and statistics go here; the clock handler is connected now.
    qInfo() << "SOM version " << store->GetSOMVersion();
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

    // 5. The graph store's connections go here; without a graph store a graph request does nothing.
    QObject::connect(
        backend, &Backend::requestNewGraph, backend, [](int) {}, Qt::DirectConnection);

    // 6. The request handler and the HTTP server; the graph store and statistics join once they exist.
    s.webHandler = new WebRequestHandler(store, s.canbus, nullptr, nullptr);
    s.webSocket = new WebSocket(s.webHandler, Platform::httpPort());
    s.webSocket->Start();
    WebRequestHandler *web = s.webHandler;
    QObject::connect(web, &WebRequestHandler::WRH_ChangeToPage, store, [store](int page) { store->SetActivePage(uchar(page)); });
    QObject::connect(web, &WebRequestHandler::WRH_ChangeToAdjacentPage, store, [store](bool next) {
        if (next)
            store->SetNextActivePage();
        else
            store->SetPreviousActivePage();
    });
    QObject::connect(web, &WebRequestHandler::WRH_ReloadScreensaverImage, store, &DataStore::reloadSplash);
    QObject::connect(web, &WebRequestHandler::WRH_ToggleScreensaver, store, &DataStore::toggleSplash);
    QObject::connect(store, &DataStore::splashToggled, backend, &Backend::toggleSplash);

    // 7-8. Keypad, GPIO, menus, state machine and microcontroller link go here. Until the state
    // machine exists, start-up makes the two connections of its constructor the screens need.
    QObject::connect(store, &DataStore::DataUpdate, backend, &Backend::sendData);
    QObject::connect(s.canbus, &Canbus::AlarmModel, backend, &Backend::alarmModelEmitted);

    // 9. Push the stored configuration through the data store once.
    store->UpdateConfig(QJsonDocument(store->GetConfig()));

    // 10. The state machine and run-time counter start here.
    return s;
}

void stopServices(Services &services)
{
    if (!services.canThread)
        return;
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
