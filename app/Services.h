#pragma once

#include "Backend.h"
#include "Startup.h"

#include <QtGlobal>

#include <optional>

class Backend;
class ButtonReader;
class Canbus;
class DataStore;
class Database;
class GPIOWriter;
class GraphDataStore;
class MenuHandler;
class PICCommunication;
class QMLStateMachine;
class QThread;
class Statistics;
class WebRequestHandler;
class WebSocket;

// The long-lived services start-up creates once, in order, with their connections.
struct Services
{
    DataStore *dataStore = nullptr;
    Database *database = nullptr;
    GraphDataStore *graphStore = nullptr;
    QThread *canThread = nullptr;
    Canbus *canbus = nullptr;
    WebRequestHandler *webHandler = nullptr;
    WebSocket *webSocket = nullptr;
    // Children of the application object.
    Statistics *statistics = nullptr;
    ButtonReader *buttonReader = nullptr;
    GPIOWriter *gpioWriter = nullptr;
    MenuHandler *menuHandler = nullptr;
    QMLStateMachine *stateMachine = nullptr;
    PICCommunication *pic = nullptr;
};

// Starts reading what the services load first (the channel titles), on a pool thread, while the
// windows are made; given to Startup::run.
void readServicesAhead();

// Creates and connects every service, pushes the stored configuration once.
Services createServices(Startup::Context &context);

// The data store's page, title, orientation, splash and theme signals to the screens, as start-up
// connects them (tests of the screens with a real data store use the same wiring).
void connectDataStoreToScreens(DataStore *store, Backend *backend);

// The control server's page requests to the data store, as start-up connects them.
void connectControlServerPages(WebRequestHandler *web, DataStore *store);

// Orderly stop of the CAN thread when the event loop has ended; then the saves the CAN thread left
// pending are written.
void stopServices(Services &services);

// The cell of the page in view (the MOB page when `mob`) whose index is `cellIndex`: what a graph
// request from the screens names. Empty when the page has no such cell.
std::optional<Backend::Cell> graphRequestCell(DataStore *store, bool mob, int cellIndex);

// The handler of the first network time: sets the system clock and lets the logs leave temp.log.
void handleFirstNetworkTime(qlonglong epochMs);
