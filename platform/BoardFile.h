#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

class QFile;

// Opening the board's files so that nothing put in their place can hold the display, lead it out of
// its folder or fill its memory: a FIFO would block the open or the read for ever, a device node
// may never end, a folder holds no content, a link may lead anywhere. Every path is walked from its
// root's descriptor one name at a time (see PathWalk.h): the board folder's files never through a
// link that leads out of it, the rest of the board's paths never out of the sysroot.
namespace Platform {

enum class Links { Follow, Refuse };

// Why a file was not opened.
enum class Refusal { None, Missing, NotRegular, Link, OutsideBoard, Failed, TooLarge };

// Opens a regular file without blocking: whatever else is in its place (FIFO, folder, device node)
// is refused unopened. Write access creates a missing file. With Links::Follow a link in the
// file's place is followed within its root; with Links::Refuse it is refused (dangling ones
// included). Returns a close-on-exec descriptor, or -1 with `refusal` and `problem` ("not a
// regular file", "a link", "a link leading out of the board folder", or the system's words) set.
int openRegularFile(const QString &path, QIODevice::OpenMode mode, Links links = Links::Follow,
                    Refusal *refusal = nullptr, QString *problem = nullptr);
// The same into `file`, which closes the descriptor; resource paths (":/...") are opened as they are.
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Links links = Links::Follow,
                     Refusal *refusal = nullptr, QString *problem = nullptr);

// At most the first `maxBytes` of a regular file (opened as above): a sensor's or counter's line
// needs a few dozen bytes, whatever is put in its place. False with `refusal` set when not opened.
bool readFileHead(const QString &path, qint64 maxBytes, QByteArray &head, Links links = Links::Follow,
                  Refusal *refusal = nullptr, QString *problem = nullptr);

// Opens a device of the board (a character device, or a regular file standing in for one under a
// sysroot) within its root and without blocking in the open; a FIFO, a folder or a link leading
// out of the root is refused. -1 with `refusal` and `problem` set otherwise.
int openDevice(const QString &path, QIODevice::OpenMode mode, Refusal *refusal = nullptr, QString *problem = nullptr);

// Appends a line to the kernel log, /dev/kmsg: the one device the display writes to by name. A
// link or anything but the log's character device (or a regular file, under a sysroot) in its
// place is refused; a missing one is made. False when nothing was written.
bool writeKernelLogLine(const QByteArray &line);

// The board folder's own place (/opt/VYR), every link on the way to it resolved; empty when missing.
QString boardFolder();
// Where a folder really lies, when that is inside the board folder; empty when it leads out of it
// (a link planted on the way; `leadsOut` is then set). A missing folder is returned as it is named.
QString folderInBoard(const QString &folder, bool *leadsOut = nullptr);
// The link-free path of a file of the board folder; empty when its folder leads out of the board
// folder or the file itself is a link (`refused` is then set).
QString fileInBoard(const QString &path, bool *refused = nullptr);
// Makes a folder of the board folder with its missing parents, never through a link that leads
// out of the board folder; returns where it really lies, or empty (`leadsOut` set when a link was why).
QString makeFolderInBoard(const QString &folder, bool *leadsOut = nullptr);
// Opens a regular file of the board folder into `file`, never through a link in its place.
bool openBoardFile(QFile &file, const QString &path, QIODevice::OpenMode mode, Refusal *refusal = nullptr,
                   QString *problem = nullptr);

// Opens a regular file of the board folder that the display writes in place (a log appended to,
// a file truncated and written again), never through a link in its place and never into a file
// that another name shares: what more than one name holds is replaced by a fresh empty file of our
// own first (`replaced` set), so nothing written reaches the other names. A truncation is made only
// once the file is our own.
bool openOwnBoardFile(QFile &file, const QString &path, QIODevice::OpenMode mode, bool *replaced = nullptr,
                      Refusal *refusal = nullptr, QString *problem = nullptr);

// Opens a folder for reading its entries (made with its missing parents when `make` is set);
// -1 with `refusal` set when it cannot be reached as a folder within its root.
int openFolder(const QString &folder, bool make, Refusal *refusal = nullptr, QString *problem = nullptr);
// What a listing names.
enum class Entries { FilesAndLinks, All, Files };
// The names in a folder (not "." and ".."): with Entries::FilesAndLinks only regular files and
// links, never followed; with Entries::Files only regular files. Read from the folder's own
// descriptor reached through the walk, so a folder swapped for a link leading out of its root is
// never listed. False with `refusal` set when the folder cannot be reached, and when the listing
// fails part way (`names` then holds what was read, `problem` why the rest was not).
bool listFolder(const QString &folder, Entries entries, QStringList &names, Refusal *refusal = nullptr,
                QString *problem = nullptr);
// Removes a file, or a link in a file's place, never a folder and never through a link on the way
// that leads out of its root. A missing file counts as removed.
bool removeFile(const QString &path, Refusal *refusal = nullptr);
// Removes every file and link of a folder (not its folders, nor hidden names); the count removed, or -1 when the
// folder cannot be reached or its listing fails part way (`refusal` and `problem` set; what was
// removed stays removed).
int removeFilesIn(const QString &folder, Refusal *refusal = nullptr, QString *problem = nullptr);

// What a folder's names were when it was looked at: the folder itself and when its entries last
// changed. Two equal stamps mean the same names, unless the first was taken within a tick of the
// change it shows (`settled` false), when a change after it may carry the same time: only a new
// listing tells then.
struct FolderStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changedNs = -1; // -1: the folder could not be reached
    bool settled = false;

    bool reached() const { return changedNs >= 0; }
    bool operator==(const FolderStamp &other) const
    {
        return device == other.device && inode == other.inode && changedNs == other.changedNs;
    }
    bool operator!=(const FolderStamp &other) const { return !(*this == other); }
};
// The folder reached through the walk, as for a listing.
FolderStamp folderStamp(const QString &folder);

// Whether files can be made and replaced in a folder (reached through the walk): false with
// `problem` set ("Read-only file system", "Permission denied", or why it cannot be reached) and
// `refusal` Missing when the folder is not there.
bool folderWritable(const QString &folder, QString *problem = nullptr, Refusal *refusal = nullptr);

// Tests: every listing from now on fails with `error` once it has read `entries` names; 0 undoes it.
void failListingsForTests(int entries, int error);
// Renames whatever is at `path` (a folder too, never followed) to the first free name of "<base>",
// "<base>.1", "<base>.2", ... in the same folder: nothing there is ever replaced. The name taken
// goes to `taken`. False with `problem` set when it cannot.
bool renameAside(const QString &path, const QString &base, QString *taken = nullptr, QString *problem = nullptr);
// The same for the entry `name` of the folder `fromFolder`, moved into the folder `toFolder`
// (both descriptors, on one file system).
bool renameAsideAt(int fromFolder, const QByteArray &name, int toFolder, const QString &base, QString *taken = nullptr,
                   QString *problem = nullptr);

// A file replaced whole: written to a temporary file beside it, then renamed over it, all beneath
// the folder's descriptor, so neither the temporary file nor the rename can be led out of the root
// by a link. A link in the file's place that leads out of the board folder is never written
// through: the save replaces it and says so once. With Links::Refuse no link in its place is
// followed at all.
class AtomicFile
{
public:
    // NotDurable: the new file is in place, but its folder could not be flushed, so a power cut may
    // bring the old one back: the save is to be made again.
    enum class Committed { Done, NotWritten, NotRenamed, NotDurable };

    // `temporary` names the file written first: empty for "<name>.XXXXXX"; a name ending in
    // "XXXXXX" has them replaced by random letters and digits; any other is used as it is (what
    // holds it first is removed, and it stays behind when the rename fails, for the next save).
    explicit AtomicFile(const QString &path, const QString &temporary = QString(), Links links = Links::Follow);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file (with the permissions of the file it replaces).
    bool open(QString *problem = nullptr);
    int handle() const { return m_file; }
    // Flushes the written file to storage, renames it into place and makes the rename durable;
    // anything but Done says why in `problem`.
    Committed commit(QString *problem = nullptr);
    // Removes the temporary file; the destructor does so for a file never committed.
    void cancel();
    // Runs at commit once the new file is on storage, the moment before the rename: false leaves
    // what is in the file's place untouched and removes the new file (commit() says NotRenamed).
    void setBeforeRename(std::function<bool()> check) { m_beforeRename = std::move(check); }

private:
    QString m_path;
    QString m_temporary;
    Links m_links;
    int m_folder = -1;
    QByteArray m_name;
    QByteArray m_temporaryName;
    int m_file = -1;
    std::function<bool()> m_beforeRename;
};

// Makes the entry at `path` durable in its folder, as a commit does after its rename: what a save
// left NotDurable owes before it counts as done. False with `problem` set when the flush failed.
bool syncFolderOf(const QString &path, QString *problem = nullptr);

// The system's words for an errno value, as the log gives them.
QString systemWords(int error);
// What a kind of entry (a stat's st_mode) is called in the log: "a folder", "a link", "a FIFO" ...
QString entryKind(mode_t mode);

// Writes all of `content` at the descriptor's position, through interruptions and short writes.
// False with errno set when the storage took less (a full device is ENOSPC).
bool writeWhole(int fd, const QByteArray &content);

// Replaces the file by `content` (see AtomicFile). False with `problem` set.
bool saveFile(const QString &path, const QByteArray &content, QString *problem = nullptr);

} // namespace Platform
