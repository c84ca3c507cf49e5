#pragma once

#include "FreePort.h"

// A device on Qt's virtual CAN bus for end-to-end tests: it hosts the bus on processBus()
// (opened before the display joins), records every frame it sees, answers requests for the PGNs
// it was given frames for, and puts canboatjs-made or hand-built frames on the bus. canboatjs
// (tests/peer/node_modules) also decodes what was recorded.

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QStringList>

#include <cstdint>
#include <memory>

class BusPeer
{
public:
    struct Id
    {
        unsigned long pgn;
        int source;
        int destination;
        int priority;
    };
    static Id decodeId(quint32 id);
    static quint32 encodeId(int priority, unsigned long pgn, int source, int destination);
    // The NAME in an address claim's payload.
    static uint64_t nameOf(const QByteArray &claim);

    BusPeer() = default;
    ~BusPeer();
    BusPeer(const BusPeer &) = delete;
    BusPeer &operator=(const BusPeer &) = delete;

    bool open(const QString &interfaceName);
    void close();

    // Requests addressed to `address` (or to all) for `pgn` are answered with these frames.
    void answer(int address, unsigned long pgn, const QList<QCanBusFrame> &frames);
    void send(const QList<QCanBusFrame> &frames);
    void sendSingle(unsigned long pgn, int source, int destination, const QByteArray &data, int priority = 6);
    // A fast-packet message, split into frames.
    void sendFast(unsigned long pgn, int source, int destination, const QByteArray &data, int priority = 6);
    void request(unsigned long pgn, int source, int destination);
    // Waits, at most `ms`, until the display at `address` is on the bus with its address claimed:
    // it answers a request for its claim, then one for its product information (it answers nothing
    // else while it claims). The bus reports a client connected before its hub has taken it in, so
    // the requests are repeated (as peer 200) until answered.
    bool waitForDisplay(int ms, int address = 66);

    // Complete messages of one PGN from one source in the order seen, fast packets put together.
    QList<QByteArray> messages(int source, unsigned long pgn, bool fast) const;
    // The frames from one source as candump lines.
    QStringList candump(int source) const;

    // canboatjs: messages ({pgn, prio, src, dst, fields}) to frames, and candump lines to
    // {pgn, src, dst, fields}. Both empty when canboatjs is not installed.
    static bool haveCanboat();
    static QList<QCanBusFrame> encode(const QJsonArray &messages);
    static QList<QJsonObject> decode(const QStringList &lines);

    QList<QCanBusFrame> frames;

private:
    void read();

    std::unique_ptr<QCanBusDevice> m_device;
    QString m_interface;
    QMap<QPair<int, unsigned long>, QList<QCanBusFrame>> m_answers;
    quint8 m_sequence = 0;
};
