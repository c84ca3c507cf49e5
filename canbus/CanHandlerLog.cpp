// The CAN diagnostic log and the device table of the web page.

#include "CanHandler.h"

#include "BoardFile.h"
#include "DataStore.h"
#include "N2kDeviceList.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTextStream>

namespace {
constexpr uint32_t cMaxLogRows = 250000;
const QString cSeparator = QStringLiteral(" -- ");

QString modelColumn(const tNMEA2000::tDevice *device)
{
    const QString model = device ? QString::fromUtf8(device->GetModelID()) : QString();
    return (model.isEmpty() ? QStringLiteral(" UNKNOWN") : model).leftJustified(32, QLatin1Char(' '));
}

QString twoDigits(uint32_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString clockText(uint32_t elapsedMs)
{
    return QStringLiteral("%1:%2:%3")
        .arg(twoDigits((elapsedMs / 3600000) % 24), twoDigits((elapsedMs / 60000) % 60),
             twoDigits((elapsedMs / 1000) % 60));
}
} // namespace

uint32_t CanHandler::logMillis() const
{
    // The node's clock is the application's millis(): the data store's uptime.
    return N2kMillis();
}

bool CanHandler::LogCANbusData(bool on)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (on && !m_logFile.isOpen())
        return openLogLocked();
    closeLogLocked();
    return false;
}

bool CanHandler::OpenLogFile()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_logFile.isOpen())
        return false;
    return openLogLocked();
}

bool CanHandler::openLogLocked()
{
    // Never through a link, and only a regular file: a FIFO in its place would hold the GUI thread
    // in the open and the CAN thread in every write. One that another name shares is replaced by a
    // fresh file before anything is cut or written, so the other name's file stays as it was.
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    bool replaced = false;
    if (!Platform::openOwnBoardFile(m_logFile, QStringLiteral(CANBUS_LOG_NAME),
                                    QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text, &replaced, &refusal,
                                    &problem)) {
        qWarning() << "Unable to open CANbus log file!";
        if (refusal != Platform::Refusal::Missing && refusal != Platform::Refusal::Failed)
            qWarning().noquote() << QStringLiteral("canbusdiag.log cannot be used (%1)").arg(problem);
        return false;
    }
    if (replaced)
        qWarning().noquote() << QStringLiteral("canbusdiag.log was shared with another name: a fresh file is written in its place");
    m_logRowCount.store(0, std::memory_order_relaxed);
    m_logging.store(true, std::memory_order_relaxed);
    return true;
}

void CanHandler::CloseLogFile()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    closeLogLocked();
}

void CanHandler::closeLogLocked()
{
    if (!m_logFile.isOpen())
        return;
    m_logFile.close();
    m_logging.store(false, std::memory_order_relaxed);
    m_logRowCount.store(0, std::memory_order_relaxed);
}

void CanHandler::AddMessageToLogFile(const tN2kMsg &msg, const tNMEA2000::tDevice *sender)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    // A stop may have come in since the caller looked at m_logging.
    if (!m_logFile.isOpen())
        return;

    if (m_logRowCount.load(std::memory_order_relaxed) == 0) {
        m_logStartTime = logMillis();
        writeLogLocked(QStringLiteral("Timestamp") + cSeparator + QStringLiteral("Dir") + cSeparator
                       + QStringLiteral("Address") + cSeparator
                       + QStringLiteral("Unique ID").leftJustified(20, QLatin1Char(' ')) + cSeparator
                       + QStringLiteral("Name").leftJustified(32, QLatin1Char(' ')) + cSeparator
                       + QStringLiteral("Dest") + cSeparator
                       + QStringLiteral("Dest Name").leftJustified(32, QLatin1Char(' ')) + cSeparator
                       + QStringLiteral("PGN").leftJustified(6, QLatin1Char(' ')) + cSeparator
                       + QStringLiteral("Data"));
        return;
    }

    const uint32_t elapsed = logMillis() - m_logStartTime;
    const quint64 name = sender ? sender->GetName() : 0;
    QString destination;
    if (msg.Destination == 255) {
        destination = QStringLiteral(" BROADCAST").leftJustified(32, QLatin1Char(' '));
    } else {
        const tNMEA2000::tDevice *target =
            m_deviceList ? m_deviceList->LocalFindDeviceBySource(msg.Destination) : nullptr;
        destination = modelColumn(target);
    }
    QString data;
    data.reserve(msg.DataLen * 3);
    for (int i = 0; i < msg.DataLen; ++i)
        data += QStringLiteral("%1 ").arg(msg.Data[i], 2, 16, QLatin1Char('0')).toUpper();

    writeLogLocked(QLatin1Char(' ') + clockText(elapsed) + cSeparator + QStringLiteral("Rx ") + cSeparator
                   + QStringLiteral("%1").arg(msg.Source, 7) + cSeparator
                   + (name == 0 ? QStringLiteral("     Undefined      ")
                                : QStringLiteral("%1").arg(name, 20, 10, QLatin1Char('0')))
                   + cSeparator + modelColumn(sender) + cSeparator + QStringLiteral("%1").arg(msg.Destination, 4)
                   + cSeparator + destination + cSeparator
                   + QStringLiteral("%1").arg(uint(msg.PGN), 6, 10, QLatin1Char('0')) + cSeparator + data);
}

void CanHandler::WriteLogFile(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    writeLogLocked(line);
}

void CanHandler::writeLogLocked(const QString &line)
{
    if (m_logFile.isOpen()) {
        QTextStream stream(&m_logFile);
        stream << line << '\n';
        stream.flush();
    }
    const uint32_t rows = m_logRowCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (rows > cMaxLogRows) {
        closeLogLocked();
        qWarning() << "CANbus logging has stopped: CANbus log file reached maximum number of rows!";
    }
}

QMap<uint8_t, QString> CanHandler::GetProductInfoHTML()
{
    // A coherent view first, then the clock: a device heard between the two would otherwise
    // look 49 days old.
    const std::vector<tNMEA2000::tDevice> devices =
        m_deviceList ? m_deviceList->Snapshot() : std::vector<tNMEA2000::tDevice>();
    const QMultiMap<eCanType, quint64> types = DeviceTypes();
    const QMap<quint64, QMap<uint, bool>> pgns = DevicePGNs();
    const uint32_t now = N2kMillis();

    QMap<uint8_t, QString> rows;
    for (const tNMEA2000::tDevice &device : devices) {
        const uint8_t address = device.GetSource();
        const quint64 name = device.GetName();
        const QString model = QString::fromUtf8(device.GetModelID());
        if (address > 253 || name == 0 || model.isEmpty())
            continue;

        const uint32_t last = device.GetLastMessageTime();
        const uint32_t age = now - last;
        const QString separator = last != 0 && age > 5000 ? QStringLiteral("</td><td bgcolor=\"red\">")
                                                          : QStringLiteral("</td><td>");

        QString typeCell;
        for (const eCanType type : types.uniqueKeys()) {
            if (types.contains(type, name))
                typeCell += GetSourceString(type) + QStringLiteral("<BR>");
        }

        QString pgnCell;
        const QMap<uint, bool> seen = pgns.value(name);
        for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
            if (!it.value())
                pgnCell += QStringLiteral("<i>");
            pgnCell += QStringLiteral("PGN") + QString::number(it.key());
            const auto known = KnownPGNsMap.constFind(it.key());
            pgnCell += known != KnownPGNsMap.constEnd() ? QStringLiteral(" (") + known.value() + QLatin1Char(')')
                                                        : QStringLiteral(" (Unknown PGN)");
            if (!it.value())
                pgnCell += QStringLiteral("*</i>");
            pgnCell += QStringLiteral("<br>");
        }

        // Texts that other devices chose are shown by a browser: escape them.
        const QString serial = QString::fromUtf8(device.GetModelSerialCode());
        const QString software = QString::fromUtf8(device.GetSwCode());
        const QString version = software.isEmpty()
            ? QStringLiteral("n/a")
            : software.toHtmlEscaped() + QStringLiteral(" Dc") + QString::number(device.GetDeviceClass())
                + QStringLiteral(" Df") + QString::number(device.GetDeviceFunction()) + QStringLiteral(" Di")
                + QString::number(device.GetDeviceInstance()) + QStringLiteral(" Si")
                + QString::number(device.GetSystemInstance()) + QStringLiteral(" Mc")
                + QString::number(device.GetManufacturerCode());
        const QString ageCell = last == 0 ? QStringLiteral("n/a") : clockText(age);

        rows.insert(address, model.toHtmlEscaped() + separator + typeCell + separator + pgnCell + separator
                                 + QString::number(name) + separator
                                 + (serial.isEmpty() ? QStringLiteral("n/a") : serial.toHtmlEscaped()) + separator
                                 + version + separator + QString::number(address) + separator + ageCell);
    }
    return rows;
}
