/*
 * The caller's port gets its name and line settings before the open, which applies them together
 * and whose result is returned.
 */
#include "SerialLine.h"

#include "Platform.h"

#include <QSerialPort>

namespace Platform {

bool openSerialLine(QSerialPort &port, const QString &path, qint32 baudRate)
{
    port.setPortName(boardPath(path));
    port.setBaudRate(baudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::SoftwareControl);
    return port.open(QIODevice::ReadWrite);
}

} // namespace Platform
