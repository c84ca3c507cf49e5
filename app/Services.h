#pragma once

#include "Backend.h"
#include "Startup.h"

#include <QtGlobal>

#include <optional>

class Canbus;
class DataStore;
class Database;
class QThread;

// The long-lived services start-up creates once, in order, with their connections.
struct Services
{
    DataStore *dataStore = nullptr;
    Database *database = nullptr;
    QThread *canThread = nullptr;
    Canbus *canbus = nullptr;
    // Later services (graph store, statistics, web server, keypad, GPIO, menus, state machine and
    // the microcontroller link) join here.
};

// Creates and connects every service, pushes the stored configuration once.
Services createServices(Startup::Context &context);

// Orderly stop of the CAN thread when the event loop has ended.
void stopServices(Services &services);

// The cell of the page in view (the MOB page when `mob`) whose index is `cellIndex`: what a graph
// request from the screens names. Empty when the page has no such cell.
std::optional<Backend::Cell> graphRequestCell(DataStore *store, bool mob, int cellIndex);

// The handler of the first network time: sets the system clock and lets the logs leave temp.log.
void handleFirstNetworkTime(qlonglong epochMs);
