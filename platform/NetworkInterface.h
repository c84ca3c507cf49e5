#pragma once

#include <QString>

namespace Platform {

// True when the named network interface exists, is valid, up and running and holds an IPv4 address.
bool networkInterfaceConnected(const QString &name);

} // namespace Platform
