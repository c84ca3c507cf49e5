#pragma once

// The check a benchmark makes before it prints a figure for frames it played into the built
// display: a depth value sent last and read back over the control server. A display that took
// none of the frames (not on the bus, hung, or its bus never relayed them) answers with an older
// value or nothing, and the run is reported as such instead of as a fast one.
//
//   const LiveProbe::Depth probe = LiveProbe::depth(source, round);
//   bus.writeFrame(probe.frame);
//   const QString seen = LiveProbe::waitForText(httpPort, LiveProbe::cDepthChannel, probe.text, 10000);
//   if (seen != probe.text) ... "the display did not take the frames (depth read " + seen + ")"
//
// The source must be one the display listens to for depth (the first depth sender it saw, or the
// one chosen), and the offset the one that source sends, so the probe writes nothing to storage.

#include "EventLoop.h"

#include <QByteArray>
#include <QCanBusFrame>
#include <QDeadlineTimer>
#include <QString>
#include <QTcpSocket>

namespace LiveProbe {

// Depth below the transducer in metres, as the display shows it.
constexpr int cDepthChannel = 193;

// One request to the display's control server on loopback; the reply's body, empty when none came.
inline QByteArray httpGet(quint16 port, const QByteArray &query, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write("GET /?" + query + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    const QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        reply += socket.readAll();
    }
    reply += socket.readAll();
    const qsizetype body = reply.indexOf("\n\n");
    return body < 0 ? QByteArray() : reply.mid(body + 2);
}

// The display's text of `channel` ("OFF" when aged), or empty when the server did not answer.
inline QString fieldText(quint16 port, int channel)
{
    const QByteArray key = QByteArray::number(channel) + '=';
    for (const QByteArray &line : httpGet(port, "fieldid=" + QByteArray::number(channel)).split('\n')) {
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(key.size())).trimmed();
    }
    return {};
}

// Polls `channel` until it reads `expected` or `timeoutMs` has passed; the last text read. Keeps the
// caller's event loop going, which may host the bus.
inline QString waitForText(quint16 port, int channel, const QString &expected, int timeoutMs)
{
    QString seen;
    waitUntil(
        [&] {
            seen = fieldText(port, channel);
            return seen == expected;
        },
        timeoutMs);
    return seen;
}

struct Depth
{
    QCanBusFrame frame;
    // What the display shows for it.
    QString text;
};

// A water-depth message (128267) from `source` whose depth is distinct for each `tag` (0 to 999),
// with the transducer offset in metres the source sends anyway.
inline Depth depth(int source, int tag, double offsetMetres = 0.4)
{
    const quint32 centimetres = 2000 + quint32(tag % 1000) * 10;
    const qint16 offsetMm = qint16(qRound(offsetMetres * 1000));
    QByteArray data;
    data.append(char(tag & 0xFF));
    for (int i = 0; i < 4; ++i)
        data.append(char((centimetres >> (8 * i)) & 0xFF));
    data.append(char(offsetMm & 0xFF));
    data.append(char((offsetMm >> 8) & 0xFF));
    data.append(char(0xFF));
    // Priority 3, PGN 128267 (a broadcast), from `source`.
    QCanBusFrame f((quint32(3) << 26) | (quint32(128267) << 8) | quint32(source & 0xFF), data);
    f.setExtendedFrameFormat(true);
    return {f, QString::number(centimetres / 100.0 + offsetMm / 1000.0, 'f', 1)};
}

} // namespace LiveProbe
