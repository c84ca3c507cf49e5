#include "Logger.h"

#include "BoardFile.h"
#include "Clock.h"
#include "LogWriter.h"
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

const QString LOG_NAME_START = QStringLiteral("event_log_");
const QString LOG_NAME_CRITICAL = LogFile::cCritical;
const QString LOG_NAME_TEMP = LogFile::cTemp;
const QString LOG_FOLDER = LogFile::cFolder;
const QString LOG_NAME_INTERNAL = LogFile::cInternal;

// Folder states.
constexpr int LOG_FOLDER_UNCHECKED = 0;
constexpr int LOG_FOLDER_READY = 1;
constexpr int LOG_FOLDER_FAILED = 2;

// Time base of the record stamps, read through the clock seam so tests can drive it.
class LogTimer
{
public:
    void restart() { m_start = Clock::monotonicMs(); }
    void invalidate() { m_start = -1; }
    // A timer that never started (records before the folder was ever made) counts from zero.
    qint64 elapsed() const { return m_start < 0 ? 0 : Clock::monotonicMs() - m_start; }

private:
    qint64 m_start = -1;
};

// Warnings and worse are what a power cut must not take.
bool urgent(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

QString g_LastLoggedMessage = QStringLiteral("");
// The last record that reached the handler, written or not: a record repeats only this one. Compared
// with the last line written instead, a record of a kind over its budget would hide the records of
// another kind around it (A written, B counted, A again taken for a repeat and lost uncounted).
QString g_LastReceivedMessage = QStringLiteral("");
QString g_CurrentLogDate;
int logStatus = LOG_FOLDER_UNCHECKED;
bool g_timeIsValid = false;
LogTimer logTimer;

// What the network makes the display log comes as fast as a peer sends: a lighting change or an
// alternating MOB event many times a second would fill the day's file to its limit, and the limit's
// rule (the oldest records stay) would then drop every genuine record after them. So records of one
// kind (the same text but for its numbers) beyond a few a minute are counted, not written, and one
// line tells how many were left out once their minute is over.
class KindBudget
{
public:
    struct Summary
    {
        QtMsgType type;
        QString text;
    };

    // Whether the record may be written; counts it when not.
    bool admit(const QString &message, QtMsgType type, qint64 now)
    {
        QString key = kindOf(message);
        auto it = m_kinds.find(key);
        if (it == m_kinds.end()) {
            if (m_kinds.size() >= cMaxKinds) {
                forgetQuiet(now);
                // Still full: the kinds beyond share one budget.
                if (m_kinds.size() >= cMaxKinds)
                    key.clear();
            }
            it = m_kinds.find(key);
            if (it == m_kinds.end())
                it = m_kinds.insert(key, Kind{now});
        }
        if (now - it->start >= m_windowMs)
            *it = Kind{now};
        if (it->written < m_records) {
            ++it->written;
            return true;
        }
        if (it->leftOut++ == 0)
            m_nextDue = std::min(m_nextDue, it->start + m_windowMs);
        it->last = message;
        it->urgent = it->urgent || urgent(type);
        return false;
    }

    // The lines telling of records left out in minutes that are over, or in all minutes (at the end).
    QList<Summary> due(qint64 now, bool all)
    {
        QList<Summary> lines;
        if (!all && now < m_nextDue)
            return lines;
        m_nextDue = std::numeric_limits<qint64>::max();
        for (auto it = m_kinds.begin(); it != m_kinds.end(); ++it) {
            if (it->leftOut == 0)
                continue;
            if (all || now - it->start >= m_windowMs) {
                const QString text = QStringLiteral("Repeated %1 more times within a minute: %2");
                lines.append({it->urgent ? QtWarningMsg : QtInfoMsg, text.arg(it->leftOut).arg(it->last)});
                it->leftOut = 0;
                it->urgent = false;
                it->last.clear();
            } else {
                m_nextDue = std::min(m_nextDue, it->start + m_windowMs);
            }
        }
        return lines;
    }

    // When the next line is due; the largest value when nothing is left out.
    qint64 nextDue() const { return m_nextDue; }

    void configure(int records, qint64 windowMs)
    {
        m_records = records;
        m_windowMs = windowMs;
    }

    void reset()
    {
        m_kinds.clear();
        m_nextDue = std::numeric_limits<qint64>::max();
        configure(cRecords, cWindowMs);
    }

    static constexpr int cRecords = 10;
    static constexpr qint64 cWindowMs = 60000;

private:
    static constexpr int cMaxKinds = 256;

    struct Kind
    {
        qint64 start = 0;
        int written = 0;
        int leftOut = 0;
        bool urgent = false;
        QString last;
    };

    static QString kindOf(const QString &message)
    {
        QString kind;
        kind.reserve(message.size());
        bool inNumber = false;
        for (const QChar c : message) {
            const bool digit = c.isDigit();
            if (!digit)
                kind.append(c);
            else if (!inNumber)
                kind.append(QLatin1Char('#'));
            inNumber = digit;
        }
        return kind;
    }

    // Drops the kinds whose minute is over with nothing left to tell.
    void forgetQuiet(qint64 now)
    {
        for (auto it = m_kinds.begin(); it != m_kinds.end();)
            it = it->leftOut == 0 && now - it->start >= m_windowMs ? m_kinds.erase(it) : std::next(it);
    }

    QHash<QString, Kind> m_kinds;
    qint64 m_nextDue = std::numeric_limits<qint64>::max();
    int m_records = cRecords;
    qint64 m_windowMs = cWindowMs;
};

KindBudget g_kindBudget;

QMutex g_logMutex;
// Set while this thread is inside the handler: a message raised by the handler's own work
// (a Qt warning from a file operation) must not wait for the lock it already holds.
thread_local bool g_inHandler = false;

void writeDueSummariesLocked(qint64 now);

// The line telling of left-out records must not wait for the next record of any kind (after a
// flood there may be none for hours, and a power cut would take the count): a thread of its own
// writes it once its minute is over. It looks at the clock at least once a second while a line is
// to come, so a test that drives the clock sees it too.
class SummaryTimer
{
public:
    // With the logger's mutex held: a line is to come at `due`.
    void arm(qint64 due)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_worker.joinable()) {
            try {
                m_worker = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                return; // without a thread the line waits for the next record, as it once did
            }
        }
        m_due = due;
        m_armed = true;
        m_wake.notify_one();
    }

    // With the logger's mutex held: nothing more is to come.
    void disarm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
    }

private:
    static constexpr qint64 cLookMs = 1000;

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_armed) {
                m_wake.wait(lock);
                continue;
            }
            const qint64 left = m_due - Clock::monotonicMs();
            if (left > 0) {
                m_wake.wait_for(lock, std::chrono::milliseconds(std::min(left, cLookMs)));
                continue;
            }
            lock.unlock();
            {
                QMutexLocker locker(&g_logMutex);
                g_inHandler = true;
                writeDueSummariesLocked(Clock::monotonicMs());
                g_inHandler = false;
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    qint64 m_due = 0;
    bool m_armed = false;
    std::thread m_worker;
};

// Never destroyed: a record may come from Qt's own globals' destructors.
SummaryTimer &summaryTimer()
{
    static SummaryTimer *const instance = new SummaryTimer;
    return *instance;
}

// With the logger's mutex held: the timer waits for the next line to come, or for nothing.
void rearmSummaryTimer()
{
    const qint64 due = g_kindBudget.nextDue();
    if (due == std::numeric_limits<qint64>::max())
        summaryTimer().disarm();
    else
        summaryTimer().arm(due);
}

QString logFilePathLocked()
{
    const QString date = Clock::localDate().toString(QStringLiteral("yyyy_MM_dd"));
    if (date != g_CurrentLogDate) {
        g_CurrentLogDate = date;
        logStatus = LOG_FOLDER_UNCHECKED;
    }
    // A failure is the last record's: the folder may be there now (the board folder came after the
    // start), and a record goes to internal.log, with the line saying so, only when it is not.

    const QString folder = Platform::boardPath(LOG_FOLDER);
    if (logStatus != LOG_FOLDER_READY) {
        // Made only inside the board folder: a link on the way would take the records elsewhere.
        if (Platform::makeFolderInBoard(folder).isEmpty()) {
            logStatus = LOG_FOLDER_FAILED;
            return LOG_NAME_INTERNAL;
        }
        logStatus = LOG_FOLDER_READY;
        logTimer.restart();
    }

    if (g_timeIsValid)
        return QDir(folder).absoluteFilePath(LOG_NAME_START + date + QStringLiteral(".log"));
    return Platform::boardPath(LOG_NAME_TEMP);
}

QString timeStamp()
{
    const qint64 elapsed = logTimer.elapsed();
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg((elapsed / 3600000) % 24, 2, 10, zero)
        .arg((elapsed / 60000) % 60, 2, 10, zero)
        .arg((elapsed / 1000) % 60, 2, 10, zero);
}

// With `repeatChecked` the caller has already told the record from a repeat.
void writeLogFileLocked(QTextStream &stream, QtMsgType type, const QMessageLogContext &context,
                        const QString &message, bool repeatChecked = false)
{
    if (!repeatChecked && message == g_LastLoggedMessage)
        return;
    g_LastLoggedMessage = message;

    const char *level = " - Info: ";
    bool withSource = false;
    switch (type) {
    case QtDebugMsg:
        level = " - Debug: ";
        withSource = true;
        break;
    case QtWarningMsg:
        level = " - Warning: ";
        break;
    case QtCriticalMsg:
        level = " - Critical: ";
        withSource = true;
        break;
    case QtFatalMsg:
        level = " - Fatal: ";
        withSource = true;
        break;
    case QtInfoMsg:
    default:
        break;
    }

    stream << timeStamp() << level << message;
    if (withSource) {
        stream << " (" << QString::fromUtf8(context.file) << ':' << context.line << ", "
               << QString::fromUtf8(context.function) << ')';
    }
    stream << '\n';
    stream.flush();
}


// Puts the lines telling of left-out records, then the record when there is one, in the writer's
// queue for the file they go to; a critical record also for critical.log.
void composeLocked(const QList<KindBudget::Summary> &summaries, QtMsgType type, const QMessageLogContext &context,
                   const QString *message)
{
    const QString path = logFilePathLocked();
    if (message && type == QtCriticalMsg) {
        const QString day = g_timeIsValid ? Clock::localDate().toString(QStringLiteral("yyyy MM dd"))
                                          : QStringLiteral("Unkown day");
        LogWriter::Job critical;
        critical.path = Platform::boardPath(LOG_NAME_CRITICAL);
        critical.bytes = QStringLiteral("===== %1 =====\n%2\n").arg(day, *message).toUtf8();
        critical.urgent = true;
        LogWriter::push(std::move(critical));
    }
    LogWriter::Job job;
    job.path = path;
    {
        QTextStream stream(&job.bytes, QIODevice::WriteOnly);
        if (logStatus == LOG_FOLDER_FAILED) {
            stream << "Error creating log folder.\n";
            logStatus = LOG_FOLDER_UNCHECKED;
        }
        for (const KindBudget::Summary &summary : summaries) {
            writeLogFileLocked(stream, summary.type, QMessageLogContext(), summary.text);
            job.urgent = job.urgent || urgent(summary.type);
        }
        if (message) {
            writeLogFileLocked(stream, type, context, *message, true);
            job.urgent = job.urgent || urgent(type);
        }
        stream.flush();
    }
    job.records = summaries.size() + (message ? 1 : 0);
    if (!job.bytes.isEmpty())
        LogWriter::push(std::move(job));
}

// The last warning of Qt's platform code: why the screen could not be opened, when it could not.
QString g_lastPlatformWarning;

void handleLocked(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const qint64 now = Clock::monotonicMs();
    if (type == QtWarningMsg && context.category && std::strncmp(context.category, "qt.qpa", 6) == 0)
        g_lastPlatformWarning = message;
    const QList<KindBudget::Summary> summaries = g_kindBudget.due(now, false);
    // An immediate repeat of the last record received is dropped as ever, uncounted, and uses none
    // of its kind's budget; every other record is written or counted.
    const bool repeat = message == g_LastReceivedMessage;
    g_LastReceivedMessage = message;
    const bool admitted = !repeat && (type == QtFatalMsg || g_kindBudget.admit(message, type, now));
    if (!admitted || !summaries.isEmpty())
        rearmSummaryTimer();
    if (!admitted && summaries.isEmpty())
        return;
    composeLocked(summaries, type, context, admitted ? &message : nullptr);
}

void writeDueSummariesLocked(qint64 now)
{
    const QList<KindBudget::Summary> summaries = g_kindBudget.due(now, false);
    rearmSummaryTimer();
    if (!summaries.isEmpty())
        composeLocked(summaries, QtInfoMsg, QMessageLogContext(), nullptr);
}

// A fatal message ends the process: the terminal that started it is told why in one line, with
// what to do, since the event log is where no one looks when nothing comes up.
void tellFatal(const QString &message, const QString &platformWarning)
{
    const QString first = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    QString line;
    if (message.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        const QString why = platformWarning.isEmpty() ? QStringLiteral("no platform plugin could be started")
                                                      : platformWarning.simplified();
        QString cure;
        if (why.contains(QLatin1String("connect to display"))) {
            cure = QStringLiteral("set DISPLAY to a running X server, or start the display with -platform offscreen");
        } else {
            const QString available =
                message.section(QStringLiteral("Available platform plugins are: "), 1).simplified();
            cure = QStringLiteral("start the display with -platform and a platform that works here");
            if (!available.isEmpty())
                cure += QStringLiteral(" (%1)").arg(available.endsWith(QLatin1Char('.')) ? available.chopped(1)
                                                                                     : available);
        }
        line = QStringLiteral("vyr: the screen could not be opened (%1): %2").arg(why, cure);
    } else {
        line = QStringLiteral("vyr: ended by a fatal error: %1").arg(first);
    }
    LogFile::tellStderr(line);
}

// How long the end and a fatal record wait for the writer: the process ends anyway.
constexpr int cFinalWriteMs = 5000;

} // namespace

void VYRInternalLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString platformWarning;
    if (!g_inHandler) {
        g_inHandler = true;
        {
            QMutexLocker locker(&g_logMutex);
            handleLocked(type, context, message);
            platformWarning = g_lastPlatformWarning;
        }
        // The record on storage before the process goes.
        if (type == QtFatalMsg)
            LogWriter::drain(true, cFinalWriteMs);
        g_inHandler = false;
    }
    if (type == QtFatalMsg) {
        tellFatal(message, platformWarning);
        std::abort();
    }
}

void SetTimeValid(bool valid)
{
    QMutexLocker locker(&g_logMutex);
    g_inHandler = true;
    g_timeIsValid = valid;
    if (valid) {
        // The copy of temp.log comes after its records, and before the dated log's.
        LogWriter::Job merge;
        merge.kind = LogWriter::Job::Kind::Merge;
        LogWriter::push(std::move(merge));
    }
    g_inHandler = false;
}

QString GetLogFilePath()
{
    QMutexLocker locker(&g_logMutex);
    return logFilePathLocked();
}

void WriteLogFile(QTextStream &stream, QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker locker(&g_logMutex);
    writeLogFileLocked(stream, type, context, message);
    auto *file = qobject_cast<QFileDevice *>(stream.device());
    if (file)
        Platform::syncFile(file->handle());
    else
        Platform::syncStorage();
}

namespace Logger {

void flush()
{
    {
        QMutexLocker locker(&g_logMutex);
        const QList<KindBudget::Summary> summaries = g_kindBudget.due(Clock::monotonicMs(), true);
        rearmSummaryTimer();
        if (!summaries.isEmpty()) {
            g_inHandler = true;
            composeLocked(summaries, QtInfoMsg, QMessageLogContext(), nullptr);
            g_inHandler = false;
        }
    }
    LogWriter::drain(true, cFinalWriteMs);
    // Named once: the end flushes, and so does the process after it.
    static qsizetype named = 0;
    QString problem;
    const qsizetype held = LogWriter::held(&problem);
    if (held > 0 && held != std::exchange(named, held))
        LogFile::tellStderr(QStringLiteral("vyr: %1 records were not written to the event log (%2)").arg(held).arg(problem));
}

void drain()
{
    LogWriter::drain(false, -1);
}

void removeLogs()
{
    LogWriter::Job remove;
    remove.kind = LogWriter::Job::Kind::RemoveLogs;
    LogWriter::push(std::move(remove));
}

void setKindBudget(int records, int windowMs)
{
    QMutexLocker locker(&g_logMutex);
    g_kindBudget.configure(records, windowMs);
}

void setSyncGroupInterval(int ms)
{
    LogWriter::setGroupInterval(ms);
}

void setRetryInterval(int ms)
{
    LogWriter::setRetryInterval(ms);
}

void setMaxHeldBytes(qint64 bytes)
{
    LogWriter::setMaxHeldBytes(bytes);
}

quint64 syncCount()
{
    return LogWriter::syncCount();
}

void resetForTests()
{
    LogWriter::reset();
    QMutexLocker locker(&g_logMutex);
    g_LastLoggedMessage = QStringLiteral("");
    g_LastReceivedMessage = QStringLiteral("");
    g_CurrentLogDate = QString();
    logStatus = LOG_FOLDER_UNCHECKED;
    g_timeIsValid = false;
    g_lastPlatformWarning.clear();
    g_kindBudget.reset();
    rearmSummaryTimer();
    logTimer.invalidate();
}

} // namespace Logger
