#include "PICCommunication.h"

#include "SerialLine.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <cmath>

namespace {

const QString cPortPath = QStringLiteral("/dev/ttyLP0");
constexpr qint32 cBaudRate = 57600;
constexpr int cLogLines = 50;
// A reply that grows past this without a line end is noise, not a reply.
constexpr int cTailLimit = 256;

// Backlight duty of the microcontroller's PWM for a brightness fraction: a curve that keeps the
// low levels usable, 1 at 0 % and 2500 at 100 %, never above 3000.
int backlightDuty(double fraction)
{
    const double duty = (0.9 * std::pow(fraction, 4) + 0.1 * std::pow(fraction, 1.4)) * 2499 + 1;
    return std::min(int(std::lround(duty)), 3000);
}

} // namespace

PICCommunication::PICCommunication(QObject *parent) : PICCommunication(PICTimings(), parent) {}

PICCommunication::PICCommunication(const PICTimings &timings, QObject *parent)
    : QObject(parent), port(this), heartbeatTimer(this), m_timings(timings)
{
    heartbeatTimer.setObjectName(QStringLiteral("heartbeatTimer"));
    heartbeatTimer.setInterval(m_timings.heartbeatMs);
    heartbeatTimer.setSingleShot(true);
    if (!Platform::openSerialLine(port, cPortPath, cBaudRate))
        qWarning() << "Error opening port:" << port.errorString();

    sendMessage("\nS" + QByteArray::number(keySensitivity) + '\n');
    checkBootload();
    // The cause reported at start-up follows our own start or update.
    expectReset = true;
    sendMessage("V\n");
    sendMessage("O\n");
    sendMessage("R\n");
    // Replies are handled once our owner has connected to what they report: a reply that arrived
    // while a write waited above would otherwise be handled, and its version lost, right here.
    connect(&port, &QSerialPort::readyRead, this, &PICCommunication::process);
    processLater();

    connect(&heartbeatTimer, &QTimer::timeout, this, [] { qWarning("PIC heart beat not recieved in 5 seconds"); });
    heartbeatTimer.start();
}

PICCommunication::~PICCommunication()
{
    if (port.isOpen()) {
        sendMessage("\n");
        sendMessage("WDOFF\n");
    }
}

QString PICCommunication::getLogText() const
{
    return logLines.join(QLatin1Char('\n'));
}

void PICCommunication::sendMessage(const QByteArray &bytes)
{
    if (!port.isOpen())
        return;
    logMessage(QStringLiteral("TX"), bytes);
    const qint64 written = port.write(bytes);
    bool ok = written == bytes.size();
    const QDeadlineTimer deadline(m_timings.writeTimeoutMs);
    while (ok && port.bytesToWrite() > 0)
        ok = port.waitForBytesWritten(int(deadline.remainingTime()));
    if (!ok)
        qWarning() << "PIC write failed: " << port.errorString();
}

QByteArray PICCommunication::recieveMessage()
{
    if (!port.isOpen())
        return {};
    // Whatever is already here answers at once; otherwise the first bytes to arrive do.
    QByteArray data = port.readAll();
    if (data.isEmpty() && port.waitForReadyRead(m_timings.receiveTimeoutMs))
        data = port.readAll();
    return data;
}

void PICCommunication::logMessage(const QString &direction, const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text = text.trimmed();
    while (logLines.size() >= cLogLines)
        logLines.removeFirst();
    logLines.append(QStringLiteral("[%1] %2").arg(direction, text));
}

void PICCommunication::process()
{
    // The update reads the boot loader's answers itself; a wait inside a chunk leaves what it
    // reads for the next round.
    if (bootloading || handling)
        return;
    handling = true;
    const QStringList pieces = QString::fromUtf8(port.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        if (!piece.isEmpty())
            logMessage(QStringLiteral("RX"), piece.toUtf8());
        else if (tail.isEmpty())
            continue;
        QString line = tail + piece;
        tail.clear();
        // The end of a chunk without its line feed is the start of a line still arriving.
        if (i == pieces.size() - 1) {
            if (line.size() > cTailLimit)
                qWarning() << "PIC reply without line end dropped after" << line.size() << "characters";
            else
                tail = line;
            break;
        }
        if (!handleLine(line))
            break;
    }
    handling = false;
    processLater();
}

void PICCommunication::processLater()
{
    // Bytes the port took in during one of our own waits raise no further notification.
    if (port.bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &PICCommunication::process, Qt::QueuedConnection);
}

bool PICCommunication::handleLine(const QString &line)
{
    const bool complete = line.endsWith(QLatin1Char('\r'));
    if (line.startsWith(QLatin1String("KB"))) {
        if (!keyReportsOff)
            emit buttonString(QString(line).remove(QStringLiteral("KB")));
    } else if (line.startsWith(QLatin1String("OK"))) {
        handleRestart();
    } else if (line.startsWith(QLatin1String("HB"))) {
        handleHeartbeat();
    } else if (line.startsWith(QLatin1String("WDT ON"))) {
        return false;
    } else if (!complete) {
        // A reply that must end in CR and does not is as good as garbage.
    } else if (line.startsWith(QLatin1String("MV"))) {
        emit PICMain(QString(line).remove(QStringLiteral("MV")));
    } else if (line.startsWith(QLatin1String("BV"))) {
        emit PICBoot(QString(line).remove(QStringLiteral("BV")));
    } else if (line.startsWith(QLatin1String("OFFSET"))) {
        offsetText = QString(line).remove(QLatin1Char('\r'));
    } else if (line.startsWith(QLatin1String("BC"))) {
        qWarning("PIC Error - I2C crash");
    } else if (line.startsWith(QLatin1String("RC"))) {
        handleResetCause(line);
    }
    return true;
}

void PICCommunication::handleRestart()
{
    port.waitForReadyRead(m_timings.restartWaitMs);
    sendScreenLighting(screenLevel, QStringLiteral("PIC restart"));
    sendButtonLighting(buttonLevel, buttonColour);
    sendMessage("S" + QByteArray::number(keySensitivity) + '\n');
    sendMessage("V\n");
    sendMessage("O\n");
}

void PICCommunication::handleHeartbeat()
{
    sendMessage("WD\n");
    if (!heartbeatTimer.isActive())
        qInfo("Recieved PIC heartbeat");
    heartbeatTimer.start();
}

void PICCommunication::handleResetCause(const QString &line)
{
    // Text that is not a 32-bit number reads 0.
    const int code = QString(line).remove(QStringLiteral("RC")).trimmed().toInt();
    switch (code) {
    case 0:
        qInfo("PIC power up - Normal");
        break;
    case 1:
        qCritical("PIC power up - Brownout");
        break;
    case 4:
        qCritical("PIC power up - Internal Watchdog");
        break;
    case 6:
        if (expectReset)
            qInfo("PIC power up - Reset/Update");
        else
            qWarning("PIC power up - Watchdog Timeout");
        expectReset = false;
        break;
    case 7:
        qCritical("PIC power up - MCLR");
        break;
    case 9:
        qCritical("PIC power up - Config mismatch");
        break;
    case 14:
        qCritical("PIC power up - Illegal op");
        break;
    case 15:
        qCritical("PIC power up - Trap conflict");
        break;
    case 16:
        qWarning("PIC power up - None");
        break;
    default:
        break;
    }
}

void PICCommunication::sendScreenLighting(uchar percent, QString source)
{
    screenLevel = percent;
    int level = percent;
    double fraction = percent / 100.0;
    if (nightCap && percent > 70) {
        level = 70;
        fraction = 0.7;
    } else if (powerSave) {
        level = 0;
        fraction = 0;
    }
    sendMessage('L' + QByteArray::number(backlightDuty(fraction)).rightJustified(4, '0') + '\n');
    qInfo() << "Lighting set to" << level << "% by" << source;
}

void PICCommunication::sendButtonLighting(uchar level, ButtonLighting colour)
{
    buttonLevel = level;
    buttonColour = colour;
    const char letter = level == 0 ? char(ButtonLighting::OFF) : char(colour);
    sendMessage('K' + QByteArray::number(level) + "\nK" + letter + '\n');
    qInfo() << "Button lighting set to level" << int(level) << ", colour " << char(colour);
}

void PICCommunication::handleSunrise()
{
    nightCap = false;
    if (screenLevel > 70)
        sendScreenLighting(screenLevel, QStringLiteral("Sunrise"));
}

void PICCommunication::handleSunset()
{
    nightCap = true;
    if (screenLevel > 70)
        sendScreenLighting(screenLevel, QStringLiteral("Sunset"));
}

void PICCommunication::handlePowerSave(bool active)
{
    powerSave = active;
    if (screenLevel != 0)
        sendScreenLighting(screenLevel, QStringLiteral("Power Save Mode"));
}

void PICCommunication::PICReset()
{
    expectReset = true;
    sendMessage("RPIC\n");
}

void PICCommunication::KeyboardReset()
{
    sendMessage("RKBD\n");
}

void PICCommunication::setKeySensitivity(uchar sens)
{
    if (sens == 0) {
        // The microcontroller keeps its last sensitivity; its reports are ignored instead.
        keyReportsOff = true;
        return;
    }
    keyReportsOff = false;
    keySensitivity = sens;
    sendMessage("S" + QByteArray::number(sens) + '\n');
}
