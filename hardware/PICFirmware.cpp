// The companion microcontroller's firmware: the version check at start and the update through
// its boot loader. Both block the GUI thread and read the port themselves.
#include "PICCommunication.h"

#include "BoardFile.h"
#include "Platform.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace {

const QString hexFilePath = QStringLiteral("/opt/VYR/main.hex");
const QString cVersionPrefix = QStringLiteral("; LGT dsPIC ");
constexpr char cAck = 0x06;
constexpr int cRecordSends = 3;
constexpr int cVersionAttempts = 5;
// The largest dsPIC33 holds 1 MB of flash; its Intel HEX image, every 24-bit word written as four
// bytes, is about 4 MB of text in 16-byte records and 5 MB in 8-byte ones. Nothing larger is an image.
constexpr qint64 cMaxImageBytes = 8 * 1024 * 1024;
// A record carries at most 255 data bytes: 521 characters with its line end.
constexpr qint64 cMaxLineBytes = 1024;

// One line without its line end; `tooLong` set (and the rest of the line left unread) when it
// is longer than any record.
QString readLine(QFile &file, bool *tooLong = nullptr)
{
    const QByteArray bytes = file.readLine(cMaxLineBytes);
    if (tooLong)
        *tooLong = bytes.size() >= cMaxLineBytes - 1 && !bytes.endsWith('\n');
    QString line = QString::fromUtf8(bytes);
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// Opens the image and reads its version line. An image without one would lose its first record
// (the line that is never sent) and read as version 0, so it is refused.
bool openImage(QFile &file, QString &version)
{
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    if (!Platform::openRegularFile(file, Platform::boardPath(hexFilePath), QIODevice::ReadOnly | QIODevice::Text,
                                   Platform::Links::Follow, &refusal, &problem)) {
        if (refusal != Platform::Refusal::Missing && refusal != Platform::Refusal::Failed)
            qWarning().noquote() << QStringLiteral("main.hex cannot be used (%1)").arg(problem);
        qInfo("No Hex file present - skip PIC update");
        return false;
    }
    if (file.size() > cMaxImageBytes) {
        qWarning().noquote() << QStringLiteral("main.hex cannot be used (%1 bytes, more than the microcontroller's "
                                               "flash can take)").arg(file.size());
        qInfo("No Hex file present - skip PIC update");
        return false;
    }
    const QString first = readLine(file);
    if (!first.startsWith(cVersionPrefix)) {
        qWarning("Hex file has no version line - skip PIC update");
        return false;
    }
    version = QString(first).remove(cVersionPrefix);
    return true;
}

} // namespace

void PICCommunication::checkBootload()
{
    if (!port.isOpen())
        return;
    sendMessage("\n");
    QFile file;
    QString fileVersion;
    if (!openImage(file, fileVersion))
        return;
    file.close();
    recieveMessage();

    QByteArray reply;
    for (int attempt = 1;; ++attempt) {
        sendMessage("V\n");
        reply = recieveMessage();
        reply += recieveMessage();
        reply += recieveMessage();
        if (!reply.isEmpty() && reply.contains("MV"))
            break;
        if (attempt == cVersionAttempts) {
            qWarning("Hex File found - PIC not responding - attempting update");
            qInfo().noquote() << "Loading version - " + fileVersion;
            handleBootload();
            return;
        }
        QThread::msleep(m_timings.retryPauseMs);
    }

    static const QRegularExpression versionPattern(QStringLiteral("MV(\\d\\.\\d{2})"));
    const QString running = versionPattern.match(QString::fromUtf8(reply)).captured(1);
    if (running.toDouble() == fileVersion.toDouble()) {
        qInfo("Hex File found - versions match - no update needed");
        qInfo().noquote() << "TWRL version - " + fileVersion;
        return;
    }
    qInfo("Hex File found - versions mismatch - attempting update");
    qInfo().noquote() << "Update version - " + running + " to " + fileVersion;
    handleBootload();
}

void PICCommunication::handleBootload()
{
    bootloading = true;
    if (!port.isOpen()) {
        endBootload();
        return;
    }
    sendMessage("\n");
    QFile file;
    QString version;
    if (!openImage(file, version)) {
        endBootload();
        return;
    }
    expectReset = true;
    recieveMessage();

    sendMessage("BOOT\n");
    for (int i = 0; i < 5; ++i)
        recieveMessage();
    sendMessage("\r");

    // The size was checked at the open; a file grown since is read no further than that.
    while (!file.atEnd() && file.pos() <= cMaxImageBytes) {
        bool tooLong = false;
        const QString line = readLine(file, &tooLong);
        if (tooLong) {
            qWarning("Hex file has a line longer than any record - skip PIC update");
            endBootload();
            return;
        }
        if (line.isEmpty())
            continue;
        const QByteArray bytes = line.toUtf8() + '\r';
        sendMessage(bytes);
        if (line.startsWith(QLatin1Char(':'))) {
            // Only a lone ACK accepts a record; anything else, or silence, is a refusal.
            int sends = 1;
            while (recieveMessage() != QByteArray(1, cAck)) {
                if (sends == cRecordSends) {
                    qWarning("Checksum failed or PIC not responding - skip PIC update");
                    endBootload();
                    return;
                }
                sendMessage(bytes);
                ++sends;
            }
        }
        heartbeatTimer.start();
    }
    qInfo("PIC updated");
    endBootload();
}

void PICCommunication::endBootload()
{
    bootloading = false;
    processLater();
}
