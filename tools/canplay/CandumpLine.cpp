/*
 * Converts single log lines to CAN frames and back, sharing no state between the two directions.
 * Reading matches the line's overall shape first and then checks the ranges a pattern cannot
 * express, so either stage can reject it.
 */
#include "CandumpLine.h"

#include <QRegularExpression>

namespace Candump {

std::optional<CandumpRecord> parseLine(const QString &line)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*\((\d+(?:\.\d*)?)\)\s+(\S+)\s+([0-9A-Fa-f]{1,8})#(#?)([0-9A-Fa-f.]*|R\d*)\s*$)"));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return std::nullopt;

    CandumpRecord record;
    record.seconds = m.captured(1).toDouble();
    const QString idText = m.captured(3);
    bool ok = false;
    const quint32 id = idText.toUInt(&ok, 16);
    // Eight hex digits always fit 32 bits but can exceed the 29 an identifier has, as 20000000
    // does.
    if (!ok || id > 0x1FFFFFFF)
        return std::nullopt;

    QString data = m.captured(5);
    const bool fd = !m.captured(4).isEmpty();
    QCanBusFrame frame;
    frame.setFrameId(id);
    // candump writes 29-bit identifiers with eight digits and 11-bit ones with three.
    frame.setExtendedFrameFormat(idText.size() > 3 || id > 0x7FF);
    if (data.startsWith(QLatin1Char('R'))) {
        if (fd)
            return std::nullopt;
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    } else {
        if (fd) {
            // For "123##1AABB" the captured text is "1AABB"; the first digit must go before the
            // parity check, leaving "AABB" for two bytes.
            if (data.isEmpty())
                return std::nullopt;
            data.remove(0, 1); // the FD flags nibble
            frame.setFlexibleDataRateFormat(true);
        }
        data.remove(QLatin1Char('.'));
        // fromHex accepts an odd number of digits, so half a byte has to be caught here.
        if (data.size() % 2 != 0)
            return std::nullopt;
        const QByteArray payload = QByteArray::fromHex(data.toLatin1());
        if (payload.size() > (fd ? 64 : 8))
            return std::nullopt;
        frame.setPayload(payload);
    }
    record.frame = frame;
    return record;
}

QString formatLine(double seconds, const QString &interfaceName, const QCanBusFrame &frame)
{
    QString name = interfaceName;
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    // A name ending in '/' also gets here; an empty field would not match the pattern in
    // parseLine.
    if (name.isEmpty())
        name = QStringLiteral("can0");
    // The zero padding carries the format: extended 0x123 becomes 00000123, which parseLine reads
    // as extended again.
    const QString id = frame.hasExtendedFrameFormat()
                           ? QStringLiteral("%1").arg(frame.frameId(), 8, 16, QLatin1Char('0')).toUpper()
                           : QStringLiteral("%1").arg(frame.frameId(), 3, 16, QLatin1Char('0')).toUpper();
    const QString data = frame.frameType() == QCanBusFrame::RemoteRequestFrame
                             ? QStringLiteral("R")
                             : QString::fromLatin1(frame.payload().toHex().toUpper());
    return QStringLiteral("(%1) %2 %3#%4").arg(seconds, 0, 'f', 6).arg(name, id, data);
}

} // namespace Candump
