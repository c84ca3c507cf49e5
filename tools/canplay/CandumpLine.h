#pragma once

// candump "-l" log lines: "(1700000000.123456) can0 09F80115#0102030405060708".

#include <QByteArray>
#include <QCanBusFrame>
#include <QString>

#include <optional>

struct CandumpRecord
{
    double seconds = 0; // time stamp of the line
    QCanBusFrame frame;
};

namespace Candump {

// Parses one line; empty for blank lines, comments and lines that are not a frame.
std::optional<CandumpRecord> parseLine(const QString &line);

// Formats a frame as a line for the interface name given (a name with '/' keeps its last part,
// so "tcp://127.0.0.1:35468/can0" is written as "can0").
QString formatLine(double seconds, const QString &interfaceName, const QCanBusFrame &frame);

} // namespace Candump
