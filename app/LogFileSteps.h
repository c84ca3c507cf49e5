#pragma once

// The log writer's steps on one file, shared by the writer and the copy of temp.log; nothing outside
// app/'s log sources includes it.

#include "BoardFile.h"

#include <QString>
#include <QStringList>

class QFile;

namespace LogFile {

// Flushes one log file to storage (counted, see LogWriter::syncCount); false when the flush failed.
bool syncDescriptor(int fd);

// Every log file is opened only where it really lies in the board folder, never through a link,
// and only when it is a regular file: a FIFO in its place would hold the writer. A log is appended
// to in place, so one that another name shares (a hard link from outside the board folder) is
// replaced by a fresh file of its own first, and `notices` tells so.
bool openLogFile(QFile &file, const QString &path, Platform::Refusal *refusal = nullptr, QString *problem = nullptr,
                 QStringList *notices = nullptr);

// Whether a file was refused for what is in its place, not for a passing failure.
bool unusable(Platform::Refusal refusal);

// Cuts a log file back to `size`: what undoes a part written. False when it could not be cut.
bool cutBack(QFile &file, qint64 size);

} // namespace LogFile
