#pragma once

#include <QString>
#include <QtGlobal>

class QTextStream;

// The process's one Qt message handler and the files it writes: dated event logs in
// /opt/VYR/www/logs/event_logs (temp.log until the clock is set), /opt/VYR/critical.log and,
// when the log folder cannot be made, internal.log in the working directory.
// Every function here holds the logger's own mutex, a leaf lock: nothing it calls logs or takes
// another lock of the program.

// The message handler; install it with qInstallMessageHandler.
void VYRInternalLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Records whether the system clock is valid. Called with true once the clock has been set:
// the records kept in temp.log move into the day's dated file.
void SetTimeValid(bool valid);

// The file the next record goes to.
QString GetLogFilePath();

// Formats one record and appends it to the stream, unless it repeats the last message.
void WriteLogFile(QTextStream &stream, QtMsgType type, const QMessageLogContext &context, const QString &message);

namespace Logger {

// Records of warning level and worse reach storage before the handler returns; others within the
// group interval (1 s) of being written, in one flush of their file per group.
// Of each kind of record (the same text but for its numbers) ten a minute are written; the rest are
// counted and told in one line when their minute is over.
// Writes what is still to tell of left-out records and flushes every record still waiting for its
// group (at the end of the process).
void flush();
// How many records of one kind are written within how long (tests).
void setKindBudget(int records, int windowMs);
// Shortens or lengthens the wait of the next groups (tests).
void setSyncGroupInterval(int ms);
// How many times the logger has flushed one of its files to storage.
quint64 syncCount();

// For tests only: forgets the last message, the checked date, the folder state and the clock
// validity, and stops the record timer, as at process start.
void resetForTests();

} // namespace Logger
