/*
 * Looks the interface up afresh on each call, so the answer is a snapshot; an interface with only
 * IPv6 addresses counts as not connected, as does a name Qt cannot find.
 */
#include "NetworkInterface.h"

#include <QNetworkInterface>

namespace Platform {

bool networkInterfaceConnected(const QString &name)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(name);
    if (!interface.isValid())
        return false;
    const auto flags = interface.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
        return false;
    const auto entries = interface.addressEntries();
    for (const QNetworkAddressEntry &entry : entries) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return true;
    }
    return false;
}

} // namespace Platform
