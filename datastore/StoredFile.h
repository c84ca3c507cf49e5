#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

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

// Reads a whole regular file of at most cMaxBytes, holding no more memory than the file takes (one
// that grows while it is read is still read no further than the bound); `problem` says why not in
// words.
Read read(const QString &path, QByteArray &content, QString *problem = nullptr);

// ChangedMeanwhile: the file was not the one the save was guarded by, and was left as it was.
// NotDurable: the new file is in place, but its folder could not be flushed: a power cut may bring
// the old one back. The save is to be made again (it then flushes the folder, nothing more).
enum class Saved { Written, Unchanged, OpenFailed, WriteFailed, CommitFailed, ChangedMeanwhile, NotDurable };

// What a save of a file that another program may also write checks and tells.
struct Guard
{
    // The file is replaced only while it is still this one (an invalid stamp: while it is missing),
    // looked at again the moment before the rename, so a file another program puts in place while
    // ours is being written and flushed is never replaced unseen.
    Stamp expected;
    // Told the new file's stamp before it is put in place: a watcher told of the rename can then
    // know the file for the display's own.
    std::function<void(const Stamp &)> placing;
};

inline bool succeeded(Saved result) { return result == Saved::Written || result == Saved::Unchanged; }

// Replaces the file by `content` through a temporary file and a rename beneath its folder (see
// Platform::AtomicFile: a link in its place that leads out of the board folder is replaced, never
// written through), then makes the rename durable. A file that already holds exactly these bytes is
// left alone: no write, no sync, unless a save of it could not flush its folder, when the folder is
// flushed now and the save counts only once that holds. A failure logs a warning naming the file (once until a save of
// that file succeeds again, so a read-only folder cannot flood the event log). `stamp`, when given,
// is set to the stamp of the file that holds `content` (invalid when the save failed), taken
// before it is in place: another program may replace it the moment it is, and a stamp taken after
// would pass its file off as ours. A file put in place but not made durable (NotDurable) keeps its
// stamp too: it is the display's own.
Saved save(const QString &path, const QByteArray &content, Stamp *stamp = nullptr, const Guard *guard = nullptr);

// Makes the last save of the file durable where it could not flush its folder: the folder is flushed
// now (nothing is written). Unchanged when that holds or there was nothing to flush; NotDurable,
// told as a save's failure is, when the flush fails again. For a caller that finds its content on
// file already without saving it through here.
Saved makeDurable(const QString &path);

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

// The name of the temporary file a save writes first: "<name>.vyr-save-" and six random letters
// and digits, a name no other program gives a file by chance.
QString temporaryName(const QString &path);
// Whether `name` is one of the file's temporary names (see temporaryName).
bool isTemporaryOf(const QString &name, const QString &path);
// Removes what saves interrupted by a power cut left beside the file: only names of temporaryName's
// form, never anything another program made. The caller holds the file's lock where it has one.
// Returns how many were removed; each is logged.
int removeStaleTemporaries(const QString &path);

// How many saves of the file have written it in this process (tests and benchmarks count them).
quint64 writeCount(const QString &path);

} // namespace StoredFile
