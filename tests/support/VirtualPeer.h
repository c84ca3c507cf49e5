#pragma once

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

// A peer on Qt's virtual CAN bus. Opened before the display, it hosts the bus on the interface's
// port (give each test its own port).
class VirtualPeer
{
public:
    explicit VirtualPeer(const QString &interfaceName);
    ~VirtualPeer();

    bool connected() const;
    // Asks for address claims until the display answers from `address`, then lets the claim
    // settle; false when it has not answered within `ms`.
    bool waitForDisplay(int ms = 10000, int address = 66);
    void send(const QList<QCanBusFrame> &frames);

    // Frame fixtures: "[name]" lines, each followed by frames as "<29-bit id hex> <data hex>".
    static QMap<QString, QList<QCanBusFrame>> loadSections(const QString &path);

private:
    std::unique_ptr<QCanBusDevice> m_device;
    int m_claimedBy = -1;
};
