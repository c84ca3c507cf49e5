#pragma once

// The instrument traffic the live benchmarks play: candump -l lines, or "ID HEX" lines as
// receive_traffic.txt holds them; extended data frames only.

#include "CandumpLine.h"
#include "HostileFrames.h"

#include <QCanBusFrame>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace TrafficFile {

inline QList<QCanBusFrame> load(const QString &path)
{
    QList<QCanBusFrame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return frames;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        if (const auto record = Candump::parseLine(line)) {
            if (record->frame.frameType() == QCanBusFrame::DataFrame && record->frame.hasExtendedFrameFormat())
                frames << HostileFrames::frame(record->frame.frameId(), record->frame.payload());
            continue;
        }
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() == 2)
            frames << HostileFrames::frame(parts[0].toUInt(nullptr, 16), QByteArray::fromHex(parts[1].toLatin1()));
    }
    return frames;
}

} // namespace TrafficFile
