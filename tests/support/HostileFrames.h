#pragma once

// Frames a peer on the virtual bus puts together by hand: hostile ones as well as what no encoder
// would make. Shared by the hostile-peer test, the bus tests and the hostile-peer benchmark.

#include <QByteArray>
#include <QCanBusFrame>
#include <QList>
#include <QString>

namespace HostileFrames {

inline quint32 canId(int priority, unsigned long pgn, int source, int destination = 255)
{
    const unsigned pf = (pgn >> 8) & 0xFF;
    quint32 id = (quint32(priority) << 26) | (quint32(pgn & 0x30000) << 8) | (pf << 16);
    id |= (pf < 240 ? quint32(destination) : quint32(pgn & 0xFF)) << 8;
    return id | quint32(source);
}

inline QCanBusFrame frame(quint32 id, const QByteArray &data)
{
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(true);
    return f;
}

inline QByteArray le(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A fast packet as a sender splits it: first frame with the length, then 7 bytes a frame.
inline QList<QCanBusFrame> fastPacket(unsigned long pgn, int source, const QByteArray &payload, int sequence)
{
    QList<QCanBusFrame> frames;
    const quint32 id = canId(3, pgn, source);
    const char seq = char((sequence & 7) << 5);
    frames << frame(id, QByteArray(1, seq) + char(payload.size()) + payload.left(6).leftJustified(6, char(0xFF)));
    for (int at = 6, n = 1; at < payload.size(); at += 7, ++n)
        frames << frame(id, QByteArray(1, char(seq | n)) + payload.mid(at, 7).leftJustified(7, char(0xFF)));
    return frames;
}

// A processor's title and precision for one of its channels (130833): five frames.
inline QByteArray userChannelInfo(int channel, const QString &title, int precision)
{
    return le(0x997D, 2) + le(quint64(channel), 2) + char(0xFF) + char(precision)
           + QByteArray("SHORT").leftJustified(8, '\0') + title.toLatin1().leftJustified(16, '\0', true);
}

// A processor's choice of source for one class of data (130840): three frames.
inline QByteArray sourceSelection(int classCode, int address, int counter, quint64 name)
{
    return le(0x9F41, 2) + char(0xFF) + char(classCode) + char(1) + char(address) + char(0xFF) + char(counter)
           + le(name, 8) + char(0xFF);
}

} // namespace HostileFrames
