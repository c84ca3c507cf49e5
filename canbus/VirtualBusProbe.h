#pragma once

#include <QString>

// Qt's virtual CAN bus plugin (the stand-in for the board's bus on a development machine) joins
// whatever holds its port and reads what comes back as frames: a web server there ends the
// display. Before the plugin joins a bus that another program hosts, this checks that the
// program passes a frame on the way the bus's hub does.
namespace VirtualBusProbe {

enum class Holder {
    NotVirtual, // another plugin: nothing to check
    Nothing,    // nothing takes connections there: the plugin hosts the bus itself, or says it cannot
    Hub,        // a virtual bus's hub (this process's own included)
    Other,      // something else, or nothing that passed the frame on in time
};

// What holds the port of `interface` ("tcp://ADDRESS:PORT/NAME", else the plugin's default port
// on the loopback address) for `plugin`.
Holder holder(const QString &plugin, const QString &interface, int timeoutMs);

// Whether the plugin may be handed the interface now: not when something other than a hub holds
// its port. Says so once, until it may again.
bool mayJoin(const QString &plugin, const QString &interface, int timeoutMs = 2000);

} // namespace VirtualBusProbe
