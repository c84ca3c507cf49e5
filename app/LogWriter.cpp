#include "LogWriter.h"

#include "BoardFile.h"
#include "LogFileSteps.h"
#include "Clock.h"
#include "Logger.h"
#include "Platform.h"
#include "StorageFault.h"
#include "TellOnce.h"
#include "TempLogMerge.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

std::atomic<quint64> g_syncs{0};

} // namespace

namespace LogFile {

bool syncDescriptor(int fd)
{
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    return Platform::syncFile(fd);
}

bool openLogFile(QFile &file, const QString &path, Platform::Refusal *refusal, QString *problem, QStringList *notices)
{
    bool replaced = false;
    const bool opened = Platform::openOwnBoardFile(file, path,
                                                   QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                                                   &replaced, refusal, problem);
    if (replaced && notices)
        notices->append(QStringLiteral("%1 was shared with another name: a fresh file is written in its place")
                            .arg(QFileInfo(path).fileName()));
    return opened;
}

bool unusable(Platform::Refusal refusal)
{
    return refusal == Platform::Refusal::NotRegular || refusal == Platform::Refusal::Link
           || refusal == Platform::Refusal::OutsideBoard;
}

bool cutBack(QFile &file, qint64 size)
{
    return !Platform::StorageFault::fails(Platform::StorageFault::Step::Truncate) && file.resize(size);
}

} // namespace LogFile

namespace {

using LogFile::cutBack;
using LogFile::openLogFile;
using LogFile::syncDescriptor;
using LogFile::unusable;

// False when the file was there and could not be flushed.
bool syncPath(const QString &path)
{
    // By the walk, as every log file is opened: what took the file's place meanwhile is not waited on.
    const int fd = Platform::openRegularFile(path, QIODevice::ReadOnly, Platform::Links::Refuse);
    if (fd < 0)
        return true;
    const bool synced = syncDescriptor(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// The refusals the log has told of: each once a process, not once a record.
Platform::TellOnce g_toldRefusals;

// The notice of a log file that cannot be used, when it is news.
QString refusalNotice(const QString &path, const QString &problem)
{
    const QString notice = QStringLiteral("%1 cannot be used (%2)").arg(QFileInfo(path).fileName(), problem);
    return g_toldRefusals.first(notice) ? notice : QString();
}

using Platform::systemWords;

// temp.log is copied into the dated log once the clock is set; a copy that fails is tried again
// this long after.
constexpr qint64 cMergeRetryMs = 10000;

// A board folder that is read-only or not there: start-up has said once on stderr that the logs
// are not kept, so the log's own failure adds nothing there.
bool toldAtStart(const QString &problem)
{
    return problem == systemWords(EROFS) || problem == systemWords(ENOENT);
}

// Set on the writer's own thread: what it logs is about what it is doing, and goes first.
thread_local bool g_inWriter = false;

// One thread writes every log file: the threads that log (the GUI thread among them) only put
// their records in its queue, so none of them ever waits on storage, nor on a lock held across a
// write. The records of one file are written in the order they came. A file that cannot be
// written (a full board, an open refused, another program's lease) keeps its records, and the
// ones after them, in memory and is tried again a second later, while the other files go on; the
// failure is told once, on stderr at once and in the log ahead of the records it held back. Records
// below warning level reach storage in groups: flushing the file after every record held start-up
// up by seconds; each group is flushed once its first record is an interval old.
class Writer
{
public:
    using Job = LogWriter::Job;

    // Any thread; returns at once.
    void push(Job job)
    {
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            queued = startLocked();
            if (queued) {
                job.seq = ++m_seq;
                if (g_inWriter) {
                    const qsizetype at = std::min<qsizetype>(m_frontInserts++, qsizetype(m_jobs.size()));
                    m_jobs.insert(m_jobs.begin() + at, std::move(job));
                } else {
                    m_jobs.push_back(std::move(job));
                }
            }
        }
        if (queued)
            m_wake.notify_all();
        else
            runInline(std::move(job)); // no thread to write with: written at once, as every record once was
    }

    // Waits until every job put in so far has been tried once (written, or kept after a failure)
    // and, with `sync`, every file written flushed to storage; false when `timeoutMs` passed first.
    bool drain(bool sync, int timeoutMs)
    {
        if (g_inWriter)
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            return true;
        Job marker;
        marker.kind = Job::Kind::Marker;
        marker.urgent = sync;
        marker.seq = ++m_seq;
        const quint64 seq = marker.seq;
        m_jobs.push_back(std::move(marker));
        m_wake.notify_all();
        const auto done = [&] { return m_markersDone >= seq; };
        if (timeoutMs < 0) {
            m_drained.wait(lock, done);
            return true;
        }
        return m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }

    // Records held back by files that cannot be written, and why the first of them cannot.
    qsizetype held(QString *problem)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qsizetype records = 0;
        for (const Job &job : m_kept) {
            if (job.kind != Job::Kind::Append || toldAtStart(m_failing.value(job.path)))
                continue;
            records += job.records;
            if (problem)
                *problem = m_failing.value(job.path);
        }
        return records;
    }

    void setGroupInterval(int ms)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_groupInterval = std::chrono::milliseconds(ms);
        }
        m_wake.notify_all();
    }
    void setRetryInterval(int ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retryInterval = std::chrono::milliseconds(ms);
    }
    void setMaxHeldBytes(qint64 bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_maxHeldBytes = bytes;
    }

    // Tests: everything drained, then every failure, copy and group forgotten, as at process start.
    void reset()
    {
        drain(false, -1);
        g_toldRefusals.forgetAll();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.clear();
        m_failing.clear();
        m_blockedUntil.clear();
        m_held.clear();
        m_keptBytes = 0;
        m_dropped = 0;
        m_merge = MergeState();
        m_groupInterval = std::chrono::milliseconds(1000);
        m_retryInterval = std::chrono::milliseconds(cRetryMs);
        m_maxHeldBytes = cMaxHeldBytes;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int cRetryMs = 1000;
    // What the records of files that cannot be written may take in memory; beyond it the oldest
    // are dropped, counted, and the count told.
    static constexpr qint64 cMaxHeldBytes = 1024 * 1024;
    // While a copy of temp.log waits for its time (on the clock seam, which tests drive), the
    // writer looks at that clock at least this often.
    static constexpr int cLookMs = 1000;

    struct MergeState
    {
        bool pending = false; // a copy of temp.log failed and waits for its next try
        bool told = false;
        qint64 dueMs = 0;
        Clock::time_point notBefore;
        QString undoPath;     // a dated log holding part of a copy it could not shed
        qint64 undoSize = -1;
    };

    enum class Outcome { Done, Kept, Dropped };

    bool startLocked()
    {
        if (m_thread.joinable())
            return true;
        if (m_noThread)
            return false;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            m_noThread = true;
        }
        return m_thread.joinable();
    }

    void runInline(Job job)
    {
        if (job.kind == Job::Kind::Append) {
            QString problem;
            QStringList notices;
            if (append(job, problem, notices) == Outcome::Done && job.urgent)
                syncHeldFiles();
        }
    }

    void run()
    {
        g_inWriter = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (!m_kept.empty() && now >= m_retryAt)
                retryKeptLocked();
            if (m_merge.pending && now >= m_merge.notBefore && seamMs() >= m_merge.dueMs) {
                lock.unlock();
                mergeOrRetry();
                lock.lock();
                continue;
            }
            if (!m_jobs.empty()) {
                Job job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_frontInserts = 0;
                lock.unlock();
                handle(std::move(job));
                lock.lock();
                continue;
            }
            // The flush an urgent record asked for, once the records queued behind it are written.
            if (m_syncSoon) {
                m_syncSoon = false;
                lock.unlock();
                syncHeldFiles(true);
                lock.lock();
                continue;
            }
            if (!m_held.empty() && now >= m_groupStart + m_groupInterval) {
                lock.unlock();
                syncHeldFiles();
                lock.lock();
                continue;
            }
            Clock::time_point wake = Clock::time_point::max();
            if (!m_held.empty())
                wake = std::min(wake, m_groupStart + m_groupInterval);
            if (!m_kept.empty())
                wake = std::min(wake, m_retryAt);
            if (m_merge.pending)
                wake = std::min(wake, now + std::chrono::milliseconds(cLookMs));
            if (wake == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, wake);
        }
    }

    // The clock the copy of temp.log waits on: the clock seam, which tests drive.
    static qint64 seamMs() { return ::Clock::monotonicMs(); }

    // With the lock held: the kept jobs go back to the head of the queue, in their order.
    void retryKeptLocked()
    {
        for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it)
            m_jobs.push_front(std::move(*it));
        m_kept.clear();
        m_keptBytes = 0;
        m_blockedUntil.clear();
    }

    void handle(Job job)
    {
        switch (job.kind) {
        case Job::Kind::Marker:
            if (job.urgent)
                syncHeldFiles();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_markersDone = std::max(m_markersDone, job.seq);
            }
            m_drained.notify_all();
            return;
        case Job::Kind::Merge:
            if (blocked(Platform::boardPath(LogFile::cTemp))) {
                keep(std::move(job), QString());
                return;
            }
            mergeOrRetry();
            return;
        case Job::Kind::RemoveLogs:
            removeLogs();
            return;
        case Job::Kind::Append:
            break;
        }
        if (blocked(job.path)) {
            keep(std::move(job), QString());
            return;
        }
        QString problem;
        QStringList notices;
        const Outcome outcome = append(job, problem, notices);
        for (const QString &notice : std::as_const(notices))
            qWarning().noquote() << notice;
        if (outcome == Outcome::Kept) {
            startFailing(job.path, problem);
            keep(std::move(job), problem);
            return;
        }
        if (outcome == Outcome::Done)
            endFailing(job.path);
    }

    // Whether jobs of the file wait behind one kept before them.
    bool blocked(const QString &path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blockedUntil.contains(path) || (!m_merge.undoPath.isEmpty() && m_merge.undoPath == path);
    }

    void keep(Job job, const QString &problem)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const QString path = job.kind == Job::Kind::Merge ? Platform::boardPath(LogFile::cTemp) : job.path;
        if (!m_blockedUntil.contains(path))
            m_blockedUntil.insert(path, problem);
        if (m_kept.empty())
            m_retryAt = Clock::now() + m_retryInterval;
        m_keptBytes += job.bytes.size();
        m_kept.push_back(std::move(job));
        // Memory stays bounded however long the storage fails: the oldest held records go first.
        while (m_keptBytes > m_maxHeldBytes && !m_kept.empty()) {
            auto oldest = std::find_if(m_kept.begin(), m_kept.end(),
                                       [](const Job &j) { return j.kind == Job::Kind::Append; });
            if (oldest == m_kept.end())
                break;
            m_keptBytes -= oldest->bytes.size();
            m_dropped += oldest->records;
            m_kept.erase(oldest);
        }
    }

    // The first failure of a file in a row is told: at once on stderr, and in the event log ahead
    // of the records it held back, once they can be written.
    void startFailing(const QString &path, const QString &problem)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_failing.contains(path))
                return;
            m_failing.insert(path, problem);
        }
        const QString name = QFileInfo(path).fileName();
        if (!toldAtStart(problem))
            LogFile::tellStderr(QStringLiteral("vyr: %1 cannot be written (%2): its records are kept and written once "
                                               "it can be")
                                    .arg(name, problem));
        qWarning().noquote() << QStringLiteral("Records could not be written to %1 for a while (%2): they follow, "
                                               "later than they came")
                                    .arg(name, problem);
    }

    void endFailing(const QString &path)
    {
        qsizetype dropped = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_failing.remove(path))
                return;
            if (m_failing.isEmpty())
                dropped = std::exchange(m_dropped, 0);
        }
        if (dropped > 0)
            qWarning().noquote() << QStringLiteral("%1 records could not be kept in memory while the event log could "
                                                   "not be written")
                                        .arg(dropped);
    }

    // Appends one job's records to its file. A file that cannot be used for what is in its place
    // sends them to internal.log with the reason (critical.log's are only told of: the event log
    // has them); a passing failure keeps them, with the file as it was.
    Outcome append(const Job &job, QString &problem, QStringList &notices)
    {
        const bool critical = job.path == Platform::boardPath(LogFile::cCritical);
        // The file opened from a descriptor has no name of its own.
        QString written = job.path;
        QFile file;
        Platform::Refusal refusal = Platform::Refusal::None;
        if (!openLogFile(file, job.path, &refusal, &problem, &notices)) {
            if (!unusable(refusal))
                return Outcome::Kept;
            const QString notice = refusalNotice(job.path, problem);
            if (!notice.isEmpty())
                notices.prepend(notice);
            if (critical || job.path == LogFile::cInternal)
                return Outcome::Dropped;
            if (!openLogFile(file, LogFile::cInternal, &refusal, &problem, &notices))
                return unusable(refusal) ? Outcome::Dropped : Outcome::Kept;
            written = LogFile::cInternal;
        }
        qint64 size = file.size();
        // The oldest records are kept: the head of the file stays, the rest goes.
        if (size > LogFile::cSizeLimit) {
            const QByteArray cut = "Log size exceeded the limit of " + QByteArray::number(LogFile::cSizeLimit)
                                   + " bytes and has been truncated.\n";
            if (!file.resize(LogFile::cSizeKept)) {
                problem = file.errorString();
                return Outcome::Kept;
            }
            size = LogFile::cSizeKept;
            if (!Platform::writeWhole(file.handle(), cut)) {
                problem = systemWords(errno);
                return Outcome::Kept;
            }
            size += cut.size();
        }
        if (!Platform::writeWhole(file.handle(), job.bytes)) {
            problem = systemWords(errno);
            // No part record stays to be written a second time by the next try.
            if (!cutBack(file, size) && m_toldTorn.first(job.path))
                notices.append(QStringLiteral("%1 holds part of a record that could not be taken out again (%2)")
                                   .arg(QFileInfo(written).fileName(), file.errorString()));
            return Outcome::Kept;
        }
        bool more = false;
        if (job.urgent) {
            // Records already queued behind it are written first and flushed with it, in one flush
            // of each file: on slow storage a burst of warnings must not cost a flush each.
            std::lock_guard<std::mutex> lock(m_mutex);
            more = std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Job &j) { return j.kind == Job::Kind::Append; });
            if (more) {
                m_held.insert(written);
                m_syncSoon = true;
            }
        }
        if (job.urgent && !more) {
            // A record that must not wait: its file now (the descriptor covers every earlier record
            // of it), then every file with records waiting.
            if (!syncDescriptor(file.handle())) {
                if (m_toldUnsynced.first(written))
                    notices.append(QStringLiteral("%1 could not be flushed to storage (%2)")
                                       .arg(QFileInfo(written).fileName(), systemWords(errno)));
            } else {
                m_toldUnsynced.forget(written);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_held.remove(written);
            }
            syncHeldFiles();
        } else if (!job.urgent) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_held.isEmpty())
                m_groupStart = Clock::now();
            m_held.insert(written);
        }
        file.close();
        return Outcome::Done;
    }

    // `tell`: the flush was asked for by a record that must not wait, and a failure is told.
    void syncHeldFiles(bool tell = false)
    {
        QSet<QString> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            held.swap(m_held);
        }
        for (const QString &path : std::as_const(held)) {
            if (syncPath(path)) {
                if (tell)
                    m_toldUnsynced.forget(path);
            } else if (tell && m_toldUnsynced.first(path)) {
                qWarning().noquote() << QStringLiteral("%1 could not be flushed to storage (%2)")
                                            .arg(QFileInfo(path).fileName(), systemWords(errno));
            }
        }
    }

    // Copies temp.log into the day's log, or tells once why it could not and tries again later.
    void mergeOrRetry()
    {
        const QString path = GetLogFilePath();
        MergeState state;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            state = m_merge;
        }
        QString problem;
        QStringList notices;
        if (!state.undoPath.isEmpty()) {
            // The part copy goes before anything else does.
            QFile dated;
            if (!Platform::openOwnBoardFile(dated, state.undoPath, QIODevice::WriteOnly | QIODevice::Append, nullptr,
                                            nullptr, &problem)
                || !cutBack(dated, state.undoSize)) {
                if (problem.isEmpty())
                    problem = dated.errorString();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_merge.notBefore = Clock::now() + m_retryInterval;
                m_merge.pending = true;
                return;
            }
            state.undoPath.clear();
            state.undoSize = -1;
        }
        qint64 undoSize = -1;
        const LogFile::Merged merged = LogFile::mergeTemp(path, problem, notices, undoSize);
        if (merged == LogFile::Merged::Done) {
            if (state.pending)
                notices.append(QStringLiteral("The records kept in temp.log are copied above, later than they came"));
            state = MergeState();
        } else {
            if (!std::exchange(state.told, true))
                notices.append(QStringLiteral("temp.log could not be copied into the day's log (%1): it is kept and "
                                              "copied again later")
                                   .arg(problem));
            state.pending = true;
            state.dueMs = seamMs() + cMergeRetryMs;
            if (merged == LogFile::Merged::UndoFailed) {
                state.undoPath = path;
                state.undoSize = undoSize;
                notices.append(QStringLiteral("%1 holds part of temp.log that could not be taken out again: its "
                                              "records wait until it can be")
                                   .arg(QFileInfo(path).fileName()));
                state.dueMs = seamMs();
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A part copy that could not be taken out is tried again a retry interval later; a
            // copy, once its time on the clock seam has come.
            state.notBefore = merged == LogFile::Merged::UndoFailed ? Clock::now() + m_retryInterval : Clock::now();
            m_merge = state;
        }
        for (const QString &notice : std::as_const(notices))
            qWarning().noquote() << notice;
    }

    // The control server's reset of the logs: critical.log, then every file of the event log folder.
    // Records that were waiting for them go with them.
    void removeLogs()
    {
        const QString critical = Platform::boardPath(LogFile::cCritical);
        const QString folder = Platform::boardPath(LogFile::cFolder);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto gone = [&](const Job &job) {
                return job.kind == Job::Kind::Merge || job.path == critical || job.path.startsWith(folder);
            };
            m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), gone), m_kept.end());
            for (auto it = m_blockedUntil.begin(); it != m_blockedUntil.end();)
                it = it.key() == critical || it.key().startsWith(folder) ? m_blockedUntil.erase(it) : std::next(it);
            m_keptBytes = 0;
            for (const Job &job : m_kept)
                m_keptBytes += job.bytes.size();
            m_merge = MergeState();
        }
        QStringList notices;
        Platform::Refusal refusal = Platform::Refusal::None;
        if (!Platform::removeFile(critical, &refusal))
            notices.append(QStringLiteral("critical.log could not be removed (%1)")
                               .arg(refusal == Platform::Refusal::Failed ? systemWords(errno)
                                                                         : QStringLiteral("not a file")));
        QString problem;
        refusal = Platform::Refusal::None;
        // A link on the way is refused, and the request said so.
        if (Platform::removeFilesIn(folder.chopped(1), &refusal, &problem) < 0 && refusal == Platform::Refusal::Failed)
            notices.append(QStringLiteral("The event logs could not all be removed (%1)").arg(problem));
        for (const QString &notice : std::as_const(notices))
            qWarning().noquote() << notice;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<Job> m_jobs;
    // Jobs of files that could not be written, in their order, and those files with why not.
    std::deque<Job> m_kept;
    QHash<QString, QString> m_blockedUntil;
    QHash<QString, QString> m_failing;
    Clock::time_point m_retryAt;
    qint64 m_keptBytes = 0;
    qsizetype m_dropped = 0;
    int m_frontInserts = 0;
    quint64 m_seq = 0;
    quint64 m_markersDone = 0;
    // Files written since their last flush, and when the first of them was.
    QSet<QString> m_held;
    // An urgent record's flush waits for the records queued behind it (under m_mutex).
    bool m_syncSoon = false;
    Clock::time_point m_groupStart;
    std::chrono::milliseconds m_groupInterval{1000};
    std::chrono::milliseconds m_retryInterval{cRetryMs};
    qint64 m_maxHeldBytes = cMaxHeldBytes;
    MergeState m_merge;
    Platform::TellOnce m_toldTorn;
    Platform::TellOnce m_toldUnsynced;
    bool m_noThread = false;
    std::thread m_thread;
};

// Never destroyed: Qt may log from its own globals' destructors, after any of ours is gone.
Writer &writer()
{
    static Writer *const instance = new Writer;
    return *instance;
}

} // namespace

namespace LogFile {

void tellStderr(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, bytes.constData(), std::size_t(bytes.size()));
}

} // namespace LogFile

namespace LogWriter {

void push(Job job)
{
    writer().push(std::move(job));
}

bool drain(bool sync, int timeoutMs)
{
    return writer().drain(sync, timeoutMs);
}

qsizetype held(QString *problem)
{
    return writer().held(problem);
}

void setGroupInterval(int ms)
{
    writer().setGroupInterval(ms);
}

void setRetryInterval(int ms)
{
    writer().setRetryInterval(ms);
}

void setMaxHeldBytes(qint64 bytes)
{
    writer().setMaxHeldBytes(bytes);
}

void reset()
{
    writer().reset();
}

quint64 syncCount()
{
    return g_syncs.load(std::memory_order_relaxed);
}

} // namespace LogWriter
