#include "Logger.h"

#include "BoardFile.h"
#include "Clock.h"
#include "Platform.h"
#include "TellOnce.h"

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
const QString LOG_NAME_CRITICAL = QStringLiteral("/opt/VYR/critical.log");
const QString LOG_NAME_TEMP = QStringLiteral("/opt/VYR/www/logs/event_logs/temp.log");
const QString LOG_FOLDER = QStringLiteral("/opt/VYR/www/logs/event_logs/");
const QString LOG_NAME_INTERNAL = QStringLiteral("internal.log");

constexpr qint64 LOG_SIZE_LIMIT = 10000000;
constexpr qint64 LOG_SIZE_KEPT = 1000000;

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

std::atomic<quint64> g_syncs{0};

void syncDescriptor(int fd)
{
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    Platform::syncFile(fd);
}

void syncPath(const std::string &path)
{
    // By the walk, as every log file is opened: what took the file's place meanwhile is not waited on.
    const int fd = Platform::openRegularFile(QFile::decodeName(QByteArray::fromStdString(path)), QIODevice::ReadOnly,
                                             Platform::Links::Refuse);
    if (fd < 0)
        return;
    syncDescriptor(fd);
    ::close(fd);
}

// Records below warning level reach storage in groups: flushing the file after every record held
// start-up up by seconds. A thread of its own flushes each group once its first record is an
// interval old, however busy or blocked the threads that log are.
class GroupedSync
{
public:
    // The record just written to `path` waits for its group.
    void hold(const QString &path)
    {
        const std::string name = QFile::encodeName(path).toStdString();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_worker.joinable()) {
                try {
                    m_worker = std::thread([this] { run(); });
                } catch (const std::system_error &) {
                }
            }
            if (m_worker.joinable()) {
                if (m_held.empty())
                    m_due = std::chrono::steady_clock::now() + m_interval;
                m_held.insert(name);
                m_wake.notify_one();
                return;
            }
        }
        // No thread to wait with: the record is flushed at once, as every record once was.
        syncPath(name);
    }

    // A record that must not wait: its file now (the open descriptor covers every earlier record
    // of it), then every file with records waiting.
    void syncNow(const QString &path, int fd)
    {
        std::set<std::string> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held.erase(QFile::encodeName(path).toStdString());
            held.swap(m_held);
        }
        syncDescriptor(fd);
        for (const std::string &other : held)
            syncPath(other);
    }

    void syncHeld()
    {
        std::set<std::string> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            held.swap(m_held);
        }
        for (const std::string &path : held)
            syncPath(path);
    }

    void setInterval(int ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interval = std::chrono::milliseconds(ms);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_held.empty()) {
                m_wake.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < m_due) {
                m_wake.wait_until(lock, m_due);
                continue;
            }
            std::set<std::string> held;
            held.swap(m_held);
            lock.unlock();
            for (const std::string &path : held)
                syncPath(path);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::set<std::string> m_held;
    std::chrono::steady_clock::time_point m_due;
    std::chrono::milliseconds m_interval{1000};
    std::thread m_worker;
};

// Never destroyed: Qt may log from its own globals' destructors, after any of ours is gone.
GroupedSync &groupedSync()
{
    static GroupedSync *const instance = new GroupedSync;
    return *instance;
}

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

// `path` names the stream's file where the file itself has no name (opened from a descriptor).
// With `repeatChecked` the caller has already told the record from a repeat.
void writeLogFileLocked(QTextStream &stream, QtMsgType type, const QMessageLogContext &context,
                        const QString &message, const QString &path = QString(), bool repeatChecked = false)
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
    // The record's own file is flushed, not every file system.
    auto *file = qobject_cast<QFileDevice *>(stream.device());
    const QString name = !path.isEmpty() || !file ? path : file->fileName();
    if (!file)
        Platform::syncStorage();
    else if (urgent(type))
        groupedSync().syncNow(name, file->handle());
    else
        groupedSync().hold(name);
}

// Every log file is opened only where it really lies in the board folder, never through a link,
// and only when it is a regular file: a FIFO in its place would hold every thread that logs. A log
// is appended to in place, so one that another name shares (a hard link from outside the board
// folder) is replaced by a fresh file of its own first, and `notices` tells so.
bool openLogFile(QFile &file, const QString &path, Platform::Refusal *refusal = nullptr, QString *problem = nullptr,
                 QStringList *notices = nullptr)
{
    bool replaced = false;
    const bool opened = Platform::openOwnBoardFile(file, path, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                                                   &replaced, refusal, problem);
    if (replaced && notices)
        notices->append(QStringLiteral("%1 was shared with another name: a fresh file is written in its place")
                            .arg(QFileInfo(path).fileName()));
    return opened;
}

// Whether a file was refused for what is in its place, not for a passing failure.
bool unusable(Platform::Refusal refusal)
{
    return refusal == Platform::Refusal::NotRegular || refusal == Platform::Refusal::Link
           || refusal == Platform::Refusal::OutsideBoard;
}

// The refusals the log has told of: each once a process, not once a record.
Platform::TellOnce g_toldRefusals;

// The notice of a log file that cannot be used, when it is news.
QString refusalNotice(const QString &path, const QString &problem)
{
    const QString notice = QStringLiteral("%1 cannot be used (%2)").arg(QFileInfo(path).fileName(), problem);
    return g_toldRefusals.first(notice) ? notice : QString();
}

// A critical message that could not reach critical.log says so in the event log (`notices`).
void writeCriticalFile(const QString &message, QStringList &notices)
{
    QFile file;
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    if (!openLogFile(file, Platform::boardPath(LOG_NAME_CRITICAL), &refusal, &problem, &notices)) {
        const QString notice = unusable(refusal) ? refusalNotice(LOG_NAME_CRITICAL, problem) : QString();
        if (!notice.isEmpty())
            notices.append(notice);
        return;
    }
    const QString day = g_timeIsValid ? Clock::localDate().toString(QStringLiteral("yyyy MM dd"))
                                      : QStringLiteral("Unkown day");
    QTextStream stream(&file);
    stream << "===== " << day << " =====\n" << message << '\n';
    stream.flush();
    syncDescriptor(file.handle());
    file.close();
}

// Writes the notices and the lines telling of left-out records, then the record when there is one.
void writeLocked(const QList<KindBudget::Summary> &summaries, QtMsgType type, const QMessageLogContext &context,
                 const QString *message, QStringList notices = {})
{
    QString path = logFilePathLocked();

    if (message && type == QtCriticalMsg)
        writeCriticalFile(*message, notices);

    QFile file;
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    if (!openLogFile(file, path, &refusal, &problem, &notices)) {
        // The record goes where records go when the folder cannot be made, with the reason.
        if (!unusable(refusal) || path == LOG_NAME_INTERNAL || !openLogFile(file, LOG_NAME_INTERNAL, nullptr, nullptr, &notices))
            return;
        const QString notice = refusalNotice(path, problem);
        if (!notice.isEmpty())
            notices.prepend(notice);
        path = LOG_NAME_INTERNAL;
    }
    QTextStream stream(&file);
    // The oldest records are kept: the head of the file stays, the rest goes.
    if (file.size() > LOG_SIZE_LIMIT) {
        file.resize(LOG_SIZE_KEPT);
        stream << "Log size exceeded the limit of " << LOG_SIZE_LIMIT << " bytes and has been truncated.\n";
    }
    if (logStatus == LOG_FOLDER_FAILED) {
        stream << "Error creating log folder.\n";
        logStatus = LOG_FOLDER_UNCHECKED;
    }
    for (const QString &notice : std::as_const(notices))
        writeLogFileLocked(stream, QtWarningMsg, QMessageLogContext(), notice, path);
    for (const KindBudget::Summary &summary : summaries)
        writeLogFileLocked(stream, summary.type, QMessageLogContext(), summary.text, path);
    if (message)
        writeLogFileLocked(stream, type, context, *message, path, true);
    stream.flush();
    file.close();
}

// temp.log is copied into the dated log once the clock is set; a copy that fails is tried again
// this long after, at the next record.
constexpr qint64 cMergeRetryMs = 10000;
// A failed copy of temp.log: when to try again (-1: nothing is waiting).
qint64 g_mergeDue = -1;
bool g_mergeFailureTold = false;

// Copies temp.log to the end of the dated log and removes it only once the copy is on storage.
// A copy that fails at any step (a read, a write, the flush, the sync, the close) leaves the dated
// log as it was before the copy and temp.log in place, and returns why.
bool mergeTempLocked(QString &problem, QStringList &notices)
{
    QFile temp;
    Platform::Refusal refusal = Platform::Refusal::None;
    if (!Platform::openBoardFile(temp, Platform::boardPath(LOG_NAME_TEMP), QIODevice::ReadOnly, &refusal, &problem))
        return refusal == Platform::Refusal::Missing || unusable(refusal);
    const QString path = logFilePathLocked();
    QFile dated;
    bool replaced = false;
    // Unbuffered: a failed write is seen at once, and nothing held back is written after the cut.
    if (!Platform::openOwnBoardFile(dated, path, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                                    &replaced, &refusal, &problem))
        return false;
    if (replaced)
        notices.append(QStringLiteral("%1 was shared with another name: a fresh file is written in its place")
                           .arg(QFileInfo(path).fileName()));
    const qint64 before = dated.size();
    bool copied = true;
    // A log never holds more than its limit; what lies past it is not copied.
    for (qint64 left = LOG_SIZE_LIMIT; copied && left > 0;) {
        const QByteArray chunk = temp.read(qMin<qint64>(left, 1 << 16));
        if (chunk.isEmpty()) {
            copied = temp.error() == QFileDevice::NoError;
            break;
        }
        copied = dated.write(chunk) == chunk.size();
        left -= chunk.size();
    }
    // On storage before the only other copy goes.
    copied = copied && dated.flush();
    if (copied) {
        g_syncs.fetch_add(1, std::memory_order_relaxed);
        copied = Platform::syncFile(dated.handle());
        if (!copied)
            problem = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!copied) {
        if (problem.isEmpty())
            problem = dated.error() != QFileDevice::NoError ? dated.errorString() : temp.errorString();
        // No part copy stays behind to be copied a second time by the next try.
        dated.unsetError();
        dated.resize(before);
    }
    dated.close();
    if (copied && dated.error() != QFileDevice::NoError) {
        copied = false;
        problem = dated.errorString();
    }
    temp.close();
    if (!copied)
        return false;
    if (!Platform::removeFile(Platform::boardPath(LOG_NAME_TEMP), &refusal)) {
        // Copied once already: never again, even if it stays.
        notices.append(QStringLiteral("temp.log was copied into %1 but could not be removed")
                           .arg(QFileInfo(path).fileName()));
    }
    return true;
}

// With the clock set: copies temp.log, or tells once why it could not and when it tries again.
void mergeTempOrRetryLocked()
{
    QString problem;
    QStringList notices;
    const bool merged = mergeTempLocked(problem, notices);
    if (merged) {
        if (g_mergeDue >= 0)
            notices.append(QStringLiteral("The records kept in temp.log are copied above, later than they came"));
        g_mergeDue = -1;
        g_mergeFailureTold = false;
    } else {
        g_mergeDue = Clock::monotonicMs() + cMergeRetryMs;
        if (!std::exchange(g_mergeFailureTold, true))
            notices.append(QStringLiteral("temp.log could not be copied into the day's log (%1): it is kept and "
                                          "copied again later")
                               .arg(problem));
    }
    if (!notices.isEmpty())
        writeLocked({}, QtWarningMsg, QMessageLogContext(), nullptr, notices);
}

// The last warning of Qt's platform code: why the screen could not be opened, when it could not.
QString g_lastPlatformWarning;

void handleLocked(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const qint64 now = Clock::monotonicMs();
    if (g_timeIsValid && g_mergeDue >= 0 && now >= g_mergeDue)
        mergeTempOrRetryLocked();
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
    writeLocked(summaries, type, context, admitted ? &message : nullptr);
}

void writeDueSummariesLocked(qint64 now)
{
    const QList<KindBudget::Summary> summaries = g_kindBudget.due(now, false);
    rearmSummaryTimer();
    if (!summaries.isEmpty())
        writeLocked(summaries, QtInfoMsg, QMessageLogContext(), nullptr);
}

// A fatal message ends the process: the terminal that started it is told why in one line, with
// what to do, since the event log is where no one looks when nothing comes up.
void tellFatal(const QString &message)
{
    const QString first = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    QString line;
    if (message.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        const QString why = g_lastPlatformWarning.isEmpty() ? QStringLiteral("no platform plugin could be started")
                                                            : g_lastPlatformWarning.simplified();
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
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

void VYRInternalLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!g_inHandler) {
        g_inHandler = true;
        {
            QMutexLocker locker(&g_logMutex);
            handleLocked(type, context, message);
            if (type == QtFatalMsg)
                tellFatal(message);
        }
        g_inHandler = false;
    }
    if (type == QtFatalMsg)
        std::abort();
}

void SetTimeValid(bool valid)
{
    QMutexLocker locker(&g_logMutex);
    g_inHandler = true;
    g_timeIsValid = valid;
    if (valid)
        mergeTempOrRetryLocked();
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
            writeLocked(summaries, QtInfoMsg, QMessageLogContext(), nullptr);
            g_inHandler = false;
        }
    }
    groupedSync().syncHeld();
}

void setKindBudget(int records, int windowMs)
{
    QMutexLocker locker(&g_logMutex);
    g_kindBudget.configure(records, windowMs);
}

void setSyncGroupInterval(int ms)
{
    groupedSync().setInterval(ms);
}

quint64 syncCount()
{
    return g_syncs.load(std::memory_order_relaxed);
}

void resetForTests()
{
    QMutexLocker locker(&g_logMutex);
    g_LastLoggedMessage = QStringLiteral("");
    g_LastReceivedMessage = QStringLiteral("");
    g_CurrentLogDate = QString();
    logStatus = LOG_FOLDER_UNCHECKED;
    g_timeIsValid = false;
    g_toldRefusals.forgetAll();
    g_mergeDue = -1;
    g_mergeFailureTold = false;
    g_lastPlatformWarning.clear();
    g_kindBudget.reset();
    rearmSummaryTimer();
    logTimer.invalidate();
}

} // namespace Logger
