#pragma once

#include <QString>
#include <QtGlobal>

class QTextStream;

// The process's one Qt message handler and the files it writes: dated event logs in
// /opt/VYR/www/logs/event_logs (temp.log until the clock is set), /opt/VYR/critical.log and,
// when the log folder cannot be made, internal.log in the working directory.
// Every function here holds the logger's own mutex, a leaf lock: nothing it calls logs or takes
// another lock of the program, and nothing under it touches storage (the writer's thread writes
// the files, see LogWriter.h), so no thread that logs waits on storage.

// The message handler; install it with qInstallMessageHandler.
void VYRInternalLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Records whether the system clock is valid. Called with true once the clock has been set:
// the records kept in temp.log move into the day's dated file (all of them, however large; temp.log
// goes only once they are there on storage).
void SetTimeValid(bool valid);

// The file the next record goes to.
QString GetLogFilePath();

// Formats one record and appends it to the stream, unless it repeats the last message.
void WriteLogFile(QTextStream &stream, QtMsgType type, const QMessageLogContext &context, const QString &message);

namespace Logger {

// Records of warning level and worse reach storage as soon as the writer has written them; others
// within the group interval (1 s) of being written, in one flush of their file per group.
// Of each kind of record (the same text but for its numbers) ten a minute are written; the rest are
// counted and told in one line when their minute is over.
// Writes what is still to tell of left-out records and flushes every record still waiting for its
// group (at the end of the process), waiting a few seconds at most; what could not be written is
// named on stderr.
void flush();
// Waits until every record logged so far has been tried once (written, or kept because its file
// cannot be written just now).
void drain();
// The control server's reset of the logs: critical.log and every file of the event log folder
// are removed, in turn with the records written before.
void removeLogs();
// How many records of one kind are written within how long (tests).
void setKindBudget(int records, int windowMs);
// Shortens or lengthens the wait of the groups (tests).
void setSyncGroupInterval(int ms);
// The wait before a file that could not be written is tried again (tests), and what its held
// records may take in memory before the oldest are dropped and counted.
void setRetryInterval(int ms);
void setMaxHeldBytes(qint64 bytes);
// How many times the logger has flushed one of its files to storage.
quint64 syncCount();

// For tests only: forgets the last message, the checked date, the folder state and the clock
// validity, and stops the record timer, as at process start.
void resetForTests();

} // namespace Logger
