/*
 * Writes log rows to a file on a worker thread, so callers queue work and do not wait for storage.
 * Opening, appending and closing become numbered jobs in one queue, which the worker takes in
 * order. A generation number ties rows and closes to the log they were meant for, so late ones for
 * an ended log have no effect. The mutex guards the queue and its counters, while the file is used
 * by the worker alone. Both callbacks run on the worker thread with the mutex released.
 */
#include "CanLogWriter.h"

#include "BoardFile.h"
#include "StorageFault.h"

#include <QDebug>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Rows gathered into one write: a busy bus's rows come thousands a second.
constexpr qsizetype cBatchBytes = 256 * 1024;

using Platform::systemWords;

} // namespace

CanLogWriter::CanLogWriter(const QString &path, Failed failed)
    : m_path(path), m_failed(std::move(failed))
{
    // Started in the constructor body, when all members are initialised, because run uses them at
    // once.
    m_thread = std::thread([this] { run(); });
}

// Jobs still queued are carried out before the thread ends, so destruction can wait on storage.
CanLogWriter::~CanLogWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CanLogWriter::open(quint64 generation, Opened opened)
{
    Job job;
    job.kind = Job::Kind::Open;
    job.generation = generation;
    job.opened = std::move(opened);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Numbering and queuing happen under one lock, so numbers rise along the queue; drain
        // depends on that order.
        job.seq = ++m_seq;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void CanLogWriter::append(quint64 generation, QByteArray rows)
{
    Job job;
    job.generation = generation;
    job.bytes = std::move(rows);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job.seq = ++m_seq;
        m_waitingBytes += job.bytes.size();
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void CanLogWriter::close(quint64 generation)
{
    Job job;
    job.kind = Job::Kind::Close;
    job.generation = generation;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job.seq = ++m_seq;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

// Counts rows still queued. A batch the worker has already taken is no longer included, even while
// it is being written.
qint64 CanLogWriter::waitingBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingBytes;
}

// Queues a marker and waits until the worker has passed it, and so all jobs queued earlier. A
// negative timeout waits without limit; otherwise false means time ran out. True means the jobs
// were handled, not that their writes succeeded.
bool CanLogWriter::drain(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Job marker;
    marker.kind = Job::Kind::Marker;
    marker.seq = ++m_seq;
    const quint64 seq = marker.seq;
    m_jobs.push_back(std::move(marker));
    m_wake.notify_all();
    const auto done = [&] { return m_done >= seq; };
    if (timeoutMs < 0) {
        m_drained.wait(lock, done);
        return true;
    }
    return m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void CanLogWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
        // Stopping takes effect only once the queue is empty.
        if (m_jobs.empty())
            break;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        quint64 seq = job.seq;
        if (job.kind == Job::Kind::Append) {
            m_waitingBytes -= job.bytes.size();
            // Joins neighbouring rows of the same log, never across an open, close or marker. Size
            // is tested before adding, so 200 KB followed by 100 KB becomes one 300 KB write.
            while (!m_jobs.empty() && m_jobs.front().kind == Job::Kind::Append
                   && m_jobs.front().generation == job.generation && job.bytes.size() < cBatchBytes) {
                job.bytes += m_jobs.front().bytes;
                m_waitingBytes -= m_jobs.front().bytes.size();
                // Takes the last merged job's number, so m_done covers every job in the batch.
                seq = m_jobs.front().seq;
                m_jobs.pop_front();
            }
        }
        // File work runs unlocked, so callers can go on queuing during a slow write.
        lock.unlock();
        switch (job.kind) {
        case Job::Kind::Open: openFile(job); break;
        case Job::Kind::Append: write(job.generation, job.bytes); break;
        case Job::Kind::Close:
            if (m_file.isOpen() && m_generation == job.generation) {
                QString problem;
                if (!closeFile(&problem))
                    m_failed(job.generation, problem);
            }
            break;
        case Job::Kind::Marker: break;
        }
        lock.lock();
        m_done = seq;
        m_drained.notify_all();
    }
    lock.unlock();
    QString problem;
    if (m_file.isOpen() && !closeFile(&problem))
        m_failed(m_generation, problem);
}

void CanLogWriter::openFile(const Job &job)
{
    QString problem;
    // m_generation still names the previous log here, so a failed close is reported against that
    // one.
    if (m_file.isOpen() && !closeFile(&problem))
        m_failed(m_generation, problem);
    // Never through a link, and only a regular file: a FIFO in its place would hold the writer. One
    // that another name shares is replaced by a fresh file before anything is cut or written, so
    // the other name's file stays as it was.
    Platform::Refusal refusal = Platform::Refusal::None;
    bool replaced = false;
    problem.clear();
    if (!Platform::openOwnBoardFile(m_file, m_path, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                                    &replaced, &refusal, &problem)) {
        // None tells the callback that opening succeeded, so a failure without a specific refusal
        // is passed on as Failed.
        job.opened(refusal == Platform::Refusal::None ? Platform::Refusal::Failed : refusal, problem);
        return;
    }
    if (replaced)
        qWarning().noquote() << QStringLiteral("%1 was shared with another name: a fresh file is written in its place")
                                    .arg(QFileInfo(m_path).fileName());
    m_generation = job.generation;
    job.opened(Platform::Refusal::None, QString());
}

void CanLogWriter::write(quint64 generation, const QByteArray &rows)
{
    // A log that ended (stopped, or failed) takes no more rows.
    if (!m_file.isOpen() || m_generation != generation)
        return;
    const int fd = m_file.handle();
    // Remembers where this batch starts. If it starts at 1000 and only 300 of 500 bytes are
    // written, the file is cut back to 1000.
    const off_t before = ::lseek(fd, 0, SEEK_CUR);
    if (Platform::writeWhole(fd, rows))
        return;
    // errno is read first, before later calls can overwrite it.
    QString problem = systemWords(errno);
    // The log ends with its last whole row: no part of one stays.
    if (before < 0 || Platform::StorageFault::fails(Platform::StorageFault::Step::Truncate)
        || ::ftruncate(fd, before) != 0)
        problem += QStringLiteral("; it may end in part of a row (%1)").arg(systemWords(errno));
    // A close problem is dropped here, because the write failure is what gets reported.
    QString closing;
    closeFile(&closing);
    m_failed(generation, problem);
}

bool CanLogWriter::closeFile(QString *problem)
{
    // Clears any earlier error, so that one found after closing comes from the close itself.
    m_file.unsetError();
    m_file.close();
    if (Platform::StorageFault::fails(Platform::StorageFault::Step::Close)) {
        *problem = QStringLiteral("it could not be closed (%1)").arg(systemWords(errno));
        return false;
    }
    if (m_file.error() != QFileDevice::NoError) {
        *problem = QStringLiteral("it could not be closed (%1)").arg(m_file.errorString());
        return false;
    }
    return true;
}
