#pragma once

// The virtual bus as the live benchmarks host it: this process opens the hub, the display (and any
// other client) joins it, and every frame the others send is handed to the benchmark as it comes.

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QObject>
#include <QString>

#include <memory>

namespace HostedBus {

// The hub on `interfaceName`, joined; null when it cannot be had. `take` is called with every frame
// read from it.
template <typename Take>
std::unique_ptr<QCanBusDevice> open(const QString &interfaceName, Take take)
{
    QString error;
    std::unique_ptr<QCanBusDevice> bus(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interfaceName, &error));
    if (!bus || !bus->connectDevice())
        return nullptr;
    QCanBusDevice *device = bus.get();
    QObject::connect(device, &QCanBusDevice::framesReceived, device, [device, take] {
        while (device->framesAvailable() > 0)
            take(device->readFrame());
    });
    return bus;
}

} // namespace HostedBus
