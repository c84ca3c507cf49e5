#pragma once

#include <QString>

class QSerialPort;

namespace Platform {

// Sets up a serial port on a board path ("/dev/ttyLP0", under VYR_SYSROOT when set): the given
// baud rate in both directions, 8 data bits, no parity, 1 stop bit, XON/XOFF flow control; then
// opens it for reading and writing. False when it cannot be opened (the port holds the error).
bool openSerialLine(QSerialPort &port, const QString &boardPath, qint32 baudRate);

} // namespace Platform
