#pragma once

// A CAN device in memory: frames pushed by the test are read by the driver; frames written are kept.

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QList>

class FakeCanDevice : public QCanBusDevice
{
public:
    explicit FakeCanDevice(bool connects = true) : m_connects(connects) {}

    bool writeFrame(const QCanBusFrame &frame) override
    {
        if (!frame.isValid())
            return false;
        written.append(frame);
        return true;
    }
    QString interpretErrorFrame(const QCanBusFrame &) override { return {}; }

    void push(const QList<QCanBusFrame> &frames) { enqueueReceivedFrames(frames); }
    void fail(const QString &text, CanBusError error) { setError(text, error); }

    QList<QCanBusFrame> written;

protected:
    bool open() override
    {
        if (m_connects)
            setState(QCanBusDevice::ConnectedState);
        return m_connects;
    }
    void close() override { setState(QCanBusDevice::UnconnectedState); }

private:
    bool m_connects;
};
