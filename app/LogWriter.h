#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The event log's files, as board paths ("internal.log" lies in the working directory).
namespace LogFile {

inline const QString cCritical = QStringLiteral("/opt/VYR/critical.log");
inline const QString cTemp = QStringLiteral("/opt/VYR/www/logs/event_logs/temp.log");
inline const QString cFolder = QStringLiteral("/opt/VYR/www/logs/event_logs/");
inline const QString cInternal = QStringLiteral("internal.log");
// A log past the limit is cut to its oldest records before the next ones.
constexpr qint64 cSizeLimit = 10000000;
constexpr qint64 cSizeKept = 1000000;

// One line on stderr, where the supervisor keeps it: the event log itself may be what fails.
void tellStderr(const QString &line);

} // namespace LogFile

// One thread writes every log file: the threads that log (the GUI thread among them) only put
// their records in its queue, so none of them ever waits on storage, nor on a lock held across a
// write. The records of one file are written in the order they came. A file that cannot be
// written (a full board, an open refused, another program's lease) keeps its records, and the
// ones after them, in memory and is tried again a second later while the other files go on; the
// failure is told once, on stderr at once and in the event log with the records it held back.
// Records below warning level reach storage in groups (flushing the file after every record held
// start-up up by seconds): each group once its first record is an interval old; warnings and
// worse as soon as they are written. A file that cannot be used for what is in its place sends
// its records to internal.log, with the reason (critical.log's are only told of: the event log
// holds them too).
namespace LogWriter {

struct Job
{
    enum class Kind
    {
        Append,     // `bytes` to the end of `path`
        Merge,      // temp.log into the day's log, once the clock is set
        RemoveLogs, // the control server's reset of the logs
        Marker,     // drain(): everything before it tried
    };
    Kind kind = Kind::Append;
    QString path;
    QByteArray bytes;
    // Flushed to storage as soon as written.
    bool urgent = false;
    // Records in `bytes`, for telling what was not written.
    qsizetype records = 1;
    quint64 seq = 0;
};

// Any thread; returns at once.
void push(Job job);
// Waits until every job put in so far has been tried once (written, or kept after a failure)
// and, with `sync`, every file written flushed to storage; false when `timeoutMs` (when not
// negative) passed first.
bool drain(bool sync, int timeoutMs = -1);
// Records held back by files that cannot be written, and why the first of them cannot; not those of
// a board folder that is read-only or missing, which start-up has told of.
qsizetype held(QString *problem = nullptr);
// How many times a log file was flushed to storage.
quint64 syncCount();

// Tests: the wait of the next groups, of a failed file's next try, and what held records may
// take in memory.
void setGroupInterval(int ms);
void setRetryInterval(int ms);
void setMaxHeldBytes(qint64 bytes);
// Tests: everything drained, then every failure, copy and group forgotten, as at process start.
void reset();

} // namespace LogWriter
