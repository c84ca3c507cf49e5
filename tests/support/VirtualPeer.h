#pragma once

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QList>
#include <QMap>
#include <QSet>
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
    // Asks for address claims until the display answers from `address`, then for its product
    // information until it answers that too (its claim has settled); false when it has not within `ms`.
    bool waitForDisplay(int ms = 60000, int address = 66);
    void send(const QList<QCanBusFrame> &frames);

    // Frame fixtures: "[name]" lines, each followed by frames as "<29-bit id hex> <data hex>".
    static QMap<QString, QList<QCanBusFrame>> loadSections(const QString &path);

private:
    std::unique_ptr<QCanBusDevice> m_device;
    int m_claimedBy = -1;
    // Sources that have sent something other than a claim.
    QSet<int> m_talking;
};
