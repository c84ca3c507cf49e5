#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How the store's files reach the disk and what happens to one the display cannot use.
// Every save is atomic and durable; nothing the user wrote is replaced without being kept aside first.
namespace StoredFile {

// Larger files are not read at all: no document of the display comes near this, and reading and
// parsing a runaway file would hold up start-up and the CAN thread.
constexpr qint64 cMaxBytes = 16 * 1024 * 1024;

// Identity of a file's content on disk: an atomic save always gives a new inode, an edit in place a
// new size or modification time. An invalid stamp stands for a missing file.
struct Stamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    static Stamp of(const QString &path);
    bool operator==(const Stamp &other) const;
    bool operator!=(const Stamp &other) const { return !(*this == other); }
};

enum class Read { Ok, Missing, NotAFile, Unreadable, TooLarge };

// Reads a whole regular file of at most cMaxBytes; `problem` says why not in words.
Read read(const QString &path, QByteArray &content, QString *problem = nullptr);

enum class Saved { Written, Unchanged, OpenFailed, WriteFailed, CommitFailed };

inline bool succeeded(Saved result) { return result == Saved::Written || result == Saved::Unchanged; }

// Replaces the file by `content` through a temporary file and a rename beneath its folder (see
// Platform::AtomicFile: a link in its place that leads out of the board folder is replaced, never
// written through), then makes the rename durable. A file that already holds exactly these bytes is
// left alone: no write, no sync, unless a save of it could not flush its folder, when the folder is
// flushed now and the save counts only once that holds. A failure logs a warning naming the file (once until a save of
// that file succeeds again, so a read-only folder cannot flood the event log). `stamp`, when given,
// is set to the stamp of the file that holds `content` (invalid when the save failed), taken
// before it is in place: another program may replace it the moment it is, and a stamp taken after
// would pass its file off as ours.
Saved save(const QString &path, const QByteArray &content, Stamp *stamp = nullptr);

// Keeps what a file holds for its owner: a regular file with content is renamed to the first free
// name of "<path>.invalid", "<path>.invalid.1", ... (nothing kept earlier is replaced) and a warning
// names it and the reason. An empty file, or anything that is not a regular file, holds nothing to
// keep: only the warning is given. A missing file gives nothing at all. False when content was to be
// kept and could not be: the file is then still in its place, and must not be replaced.
bool keepContentAside(const QString &path, const QString &reason);

// Moves whatever entry is at the path (a FIFO, device node or folder too) to a free aside name as
// keepContentAside does, and warns the same way: for something that must not even be opened where
// it is. False when it could not be moved (the warning says why).
bool moveEntryAside(const QString &path, const QString &reason);

// Removes what saves interrupted by a power cut left beside the file ("<name>.XXXXXX"). Returns how
// many were removed; each is logged.
int removeStaleTemporaries(const QString &path);

// How many saves of the file have written it in this process (tests and benchmarks count them).
quint64 writeCount(const QString &path);

} // namespace StoredFile
