// The CAN diagnostic log and the device table of the web page.

#include "CanHandler.h"

#include "BoardFile.h"
#include "DataStore.h"
#include "N2kDeviceList.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPromise>

namespace {
// Heading included. The row that exceeds the limit is still handed to the writer before the log
// closes.
constexpr uint32_t cMaxLogRows = 250000;
const QString cSeparator = QStringLiteral(" -- ");

// A missing device and an empty model both read UNKNOWN. Padding does not cut, so a model longer
// than 32 characters pushes the later columns to the right.
QString modelColumn(const tNMEA2000::tDevice *device)
{
    const QString model = device ? QString::fromUtf8(device->GetModelID()) : QString();
    return (model.isEmpty() ? QStringLiteral(" UNKNOWN") : model).leftJustified(32, QLatin1Char(' '));
}

QString twoDigits(uint32_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Hours wrap at 24: 90061000 ms is 25 h 1 min 1 s and reads 01:01:01.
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

namespace {

// Rows waiting for the writer past this much: the storage cannot keep up with the bus, and the log
// ends rather than take the display's memory.
constexpr qint64 cMaxWaitingBytes = 16 * 1024 * 1024;

// Gives StartLog a future that is already finished, so calling result() on it returns without
// waiting.
QFuture<CanHandler::LogStart> readyStart(CanHandler::LogStart outcome)
{
    QPromise<CanHandler::LogStart> promise;
    promise.start();
    promise.addResult(outcome);
    promise.finish();
    return promise.future();
}

} // namespace

// Works as a toggle: a call while a log is running or still opening closes it and answers Stopped.
// Otherwise the writer opens the file and the future completes in the callback. The mutex guards
// the changes of m_logging, m_logStarting and m_logGeneration; m_logging is atomic as well because
// callers look at it without the lock.
QFuture<CanHandler::LogStart> CanHandler::StartLog()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_logging.load(std::memory_order_relaxed) || m_logStarting) {
        closeLogLocked();
        return readyStart(LogStart::Stopped);
    }
    // The generation ties rows, closes and late answers to one log. If this start gets 1 and is
    // stopped while opening, closeLogLocked moves the number to 2, and the callback, still holding
    // 1, knows that it is out of date.
    const quint64 generation = ++m_logGeneration;
    m_logStarting = true;
    // QPromise cannot be copied. Sharing it lets the callback own it and keeps it alive until the
    // answer arrives, long after this method may have returned.
    auto promise = std::make_shared<QPromise<LogStart>>();
    promise->start();
    QFuture<LogStart> started = promise->future();
    // The callback locks m_logMutex, which is still held here, so open must not run it directly on
    // this thread: a std::mutex cannot be locked twice by its owner.
    m_logWriter.open(generation, [this, generation, promise](Platform::Refusal refusal, const QString &problem) {
        LogStart outcome = LogStart::Opened;
        {
            std::lock_guard<std::mutex> lock(m_logMutex);
            if (generation != m_logGeneration) {
                // Stopped while it opened: its close follows.
                outcome = LogStart::Stopped;
            } else {
                // Cleared after a refusal too; otherwise the next StartLog would take the failed
                // start for one in progress and merely stop it.
                m_logStarting = false;
                if (refusal == Platform::Refusal::None) {
                    // A count of 0 makes AddMessageToLogFile write the heading first.
                    m_logRowCount.store(0, std::memory_order_relaxed);
                    m_logging.store(true, std::memory_order_relaxed);
                }
            }
        }
        // Reported outside the lock, so the bus thread is not held up by the warnings or by
        // whoever waits on the future. A refusal replaces Stopped as the outcome, even if the log
        // was stopped meanwhile.
        if (refusal != Platform::Refusal::None) {
            qWarning() << "Unable to open CANbus log file!";
            qWarning().noquote() << QStringLiteral("canbusdiag.log cannot be opened (%1)").arg(problem);
            outcome = refusal == Platform::Refusal::Link || refusal == Platform::Refusal::OutsideBoard
                ? LogStart::LinkRefused
                : LogStart::Failed;
        }
        promise->addResult(outcome);
        promise->finish();
    });
    return started;
}

// Blocks until the writer answers, so it must not run on the thread that has to deliver that
// answer. True passes through the toggle in StartLog: with a log already running, it ends that log
// and returns false.
bool CanHandler::LogCANbusData(bool on)
{
    if (!on) {
        CloseLogFile();
        return false;
    }
    return StartLog().result() == LogStart::Opened;
}

// Unlike LogCANbusData(true), this leaves a running or opening log alone and returns false. The
// inner block releases the mutex before StartLog locks it again.
bool CanHandler::OpenLogFile()
{
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        if (m_logging.load(std::memory_order_relaxed) || m_logStarting)
            return false;
    }
    return StartLog().result() == LogStart::Opened;
}

// Waits without holding m_logMutex, so messages can still be added meanwhile.
bool CanHandler::FlushLog(int timeoutMs)
{
    return m_logWriter.drain(timeoutMs);
}

void CanHandler::CloseLogFile()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    closeLogLocked();
}

// The caller must hold m_logMutex; writeLogLocked calls this in the middle of a write, so it
// cannot take the lock itself. The close names the old generation and the increment then retires
// it. With no log running or opening, the number stays as it is.
void CanHandler::closeLogLocked()
{
    if (!m_logging.load(std::memory_order_relaxed) && !m_logStarting)
        return;
    // Closed after the rows handed over before it; a start still opening sees the log has moved on.
    m_logWriter.close(m_logGeneration++);
    m_logStarting = false;
    m_logging.store(false, std::memory_order_relaxed);
    m_logRowCount.store(0, std::memory_order_relaxed);
}

// Takes m_logMutex, so it must not be called with that lock held. The generation tells whether the
// failure concerns the running log, which is then ended here, or one already closed, which gets a
// warning and leaves a newer log untouched.
void CanHandler::logFailed(quint64 generation, const QString &problem)
{
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        current = generation == m_logGeneration && m_logging.load(std::memory_order_relaxed);
        if (current) {
            // The writer has closed it already.
            ++m_logGeneration;
            m_logging.store(false, std::memory_order_relaxed);
            m_logRowCount.store(0, std::memory_order_relaxed);
        }
    }
    // A user of the log reads it to the end: it ends where its rows could no longer be written,
    // and says so, rather than go on with rows missing.
    if (current)
        qWarning().noquote() << QStringLiteral("CANbus logging has stopped: canbusdiag.log could not be written (%1)")
                                    .arg(problem);
    else
        qWarning().noquote() << QStringLiteral("The last rows of canbusdiag.log could not be written (%1)").arg(problem);
}

// A null sender is allowed and shows as Undefined and UNKNOWN. The message that finds the row
// count at 0 sets the start time and produces the heading; data rows begin with the next message,
// and their times count from that first one, not from the opening of the file.
void CanHandler::AddMessageToLogFile(const tN2kMsg &msg, const tNMEA2000::tDevice *sender)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    // A stop may have come in since the caller looked at m_logging.
    if (!m_logging.load(std::memory_order_relaxed))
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

    // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967000 to 704 is 1000
    // ms.
    const uint32_t elapsed = logMillis() - m_logStartTime;
    const quint64 name = sender ? sender->GetName() : 0;
    QString destination;
    // 255 is the bus's broadcast address and belongs to no device, so it is not looked up.
    if (msg.Destination == 255) {
        destination = QStringLiteral(" BROADCAST").leftJustified(32, QLatin1Char(' '));
    } else {
        const tNMEA2000::tDevice *target =
            m_deviceList ? m_deviceList->LocalFindDeviceBySource(msg.Destination) : nullptr;
        destination = modelColumn(target);
    }
    QString data;
    // Three characters a byte, two hex digits and a space: 0x0A 0xFF becomes "0A FF ".
    data.reserve(msg.DataLen * 3);
    for (int i = 0; i < msg.DataLen; ++i)
        data += QStringLiteral("%1 ").arg(msg.Data[i], 2, 16, QLatin1Char('0')).toUpper();

    // The widths follow the heading: 1 + 8 characters under Timestamp, 7 under Address, 20 under
    // Unique ID, 4 under Dest and 6 under PGN. Change both together to keep the columns aligned.
    writeLogLocked(QLatin1Char(' ') + clockText(elapsed) + cSeparator + QStringLiteral("Rx ") + cSeparator
                   + QStringLiteral("%1").arg(msg.Source, 7) + cSeparator
                   + (name == 0 ? QStringLiteral("     Undefined      ")
                                : QStringLiteral("%1").arg(name, 20, 10, QLatin1Char('0')))
                   + cSeparator + modelColumn(sender) + cSeparator + QStringLiteral("%1").arg(msg.Destination, 4)
                   + cSeparator + destination + cSeparator
                   + QStringLiteral("%1").arg(uint(msg.PGN), 6, 10, QLatin1Char('0')) + cSeparator + data);
}

// For callers that do not hold m_logMutex; code already under the lock must use writeLogLocked.
void CanHandler::WriteLogFile(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    writeLogLocked(line);
}

// The caller must hold m_logMutex. The row is handed over first and the limits are tested
// afterwards, so closing for either reason comes behind it. The two tests are exclusive, which
// leaves one warning for one stop.
void CanHandler::writeLogLocked(const QString &line)
{
    if (m_logging.load(std::memory_order_relaxed)) {
        QByteArray row = line.toUtf8();
        row += '\n';
        m_logWriter.append(m_logGeneration, std::move(row));
    }
    const uint32_t rows = m_logRowCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (rows > cMaxLogRows) {
        closeLogLocked();
        qWarning() << "CANbus logging has stopped: CANbus log file reached maximum number of rows!";
    } else if (m_logWriter.waitingBytes() > cMaxWaitingBytes) {
        closeLogLocked();
        qWarning().noquote() << QStringLiteral("CANbus logging has stopped: canbusdiag.log could not be written as "
                                               "fast as the bus brought its rows");
    }
}

// Rows are keyed by bus address and so come out in address order. A text starts inside its first
// table cell and ends inside its last, leaving the outer tags to the caller.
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
        // 254 and 255 are the bus's null and broadcast addresses. Devices whose NAME or model is
        // not known yet are left out too.
        if (address > 253 || name == 0 || model.isEmpty())
            continue;

        const uint32_t last = device.GetLastMessageTime();
        const uint32_t age = now - last;
        // The separator opens each cell after the first, so a device silent for more than 5000 ms
        // turns red from its second cell on. A last time of 0 makes the age meaningless, hence the
        // test here and for the age cell.
        const QString separator = last != 0 && age > 5000 ? QStringLiteral("</td><td bgcolor=\"red\">")
                                                          : QStringLiteral("</td><td>");

        QString typeCell;
        for (const eCanType type : types.uniqueKeys()) {
            if (types.contains(type, name))
                typeCell += GetSourceString(type) + QStringLiteral("<BR>");
        }

        QString pgnCell;
        // A device without recorded PGNs gets an empty map and thus an empty cell. Entries whose
        // flag is false are set in italics with an asterisk.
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
        // Without a software code the whole cell is n/a, and the class, function and instance
        // numbers are dropped with it.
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
