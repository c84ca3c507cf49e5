#pragma once

#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include "PendingSave.h"
#include "StoredFile.h"

#include <atomic>
#include <functional>
#include <optional>

// The key-value file of device and network settings, "database.json" in the working directory:
// sections of string keys with string values. Reads come from memory. A change from any thread is
// in memory at once and reaches the file in a coalesced save made on a saving thread, under an
// exclusive lock shared with other processes, with the same retries whoever made it: no thread that
// changes the database waits on the lock or on storage, and a change is never refused. Every save
// first takes in what others wrote to the file since we last read it; where they changed a key that
// we changed and have not saved yet, the later change wins (theirs is as late as the file's time),
// and the log names each key where theirs does. Changes made on disk by others are noticed by a
// file watcher and read the same way by the saving thread. A file that cannot be opened or read
// just now is left as it is and nothing is written over it until it can be; one that holds no
// usable document, or anything but a regular file in its place, is kept aside first. Anything but
// a regular file at the lock file's place is moved out of the way. What has not reached the file by
// the end is named in the log.
// Safe to use from any thread; create it on the thread that runs the event loop.
class Database : public QObject
{
    Q_OBJECT

public:
    // The longest wait of one save for the file's lock, which another process may keep; a save
    // that could not take it is retried.
    static constexpr int cLockWaitMs = 2000;

    Database();
    // Writes what is still pending when destroyed on its own thread.
    ~Database() override;

    QMap<QString, QString> ReadSection(const QString &section);
    QString ReadSectionAndKey(const QString &section, const QString &key);
    // The names of every section, in order.
    QStringList Sections();

    // While one exists, the writes and deletes of its thread are made together: other threads, and
    // the file, see none of them before all are made (a device's product information is eight
    // keys). update() still leaves with each write.
    class Batch
    {
    public:
        explicit Batch(Database *database);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        Database *m_database;
    };

    // Always true: the value is in memory and its save is to come (never refused for the lock).
    bool WriteSectionAndKey(const QString &section, const QString &key, const QString &value);
    // False only when the section (key) does not exist: there was nothing to delete.
    bool DeleteSection(const QString &section);
    bool DeleteSectionAndKey(const QString &section, const QString &key);
    // Sets a value that changes with nearly every message (a device's time of last product
    // information), from any thread: in memory at once, without update(), and on storage with the
    // next save anyone asks for, or within a minute.
    void NoteSectionAndKey(const QString &section, const QString &key, const QString &value);

    // From any thread: waits for a save already running, then, on the calling thread (waiting for the
    // lock a bounded time), reads what another program wrote and writes what is pending, and the
    // whole document when the file is missing. What is still not on file is logged by section, and a
    // file that could not be read (or its lock taken) is named with the cause. True only when the
    // file holds the document with every change and no outside change is left unread. The orderly
    // end calls it once the CAN thread has ended.
    bool FlushPendingSaves();
    // The coalescing of saves (tests shorten its delays).
    PendingSave &pendingSave() { return m_pendingSave; }
    // Tests make storage slow: runs before each write of the file, on the thread that writes,
    // once the changes to write have been taken. Set it before anything is written.
    void setBeforeWrite(std::function<void()> hook) { beforeWrite = std::move(hook); }

public slots:
    // Asks the saving thread to read the file when it is not the one we last read or wrote; returns
    // at once (run by the watcher on the GUI thread).
    void reload();

signals:
    // Emitted by a write once the value is in memory, before the file is saved, with the mutex
    // held: a receiver may read but must not write or delete.
    void update();

private:
    class FileLock;
    // The document held as maps, so a write changes one key in place; the JSON text is made only
    // when saving. A section's values are kept as read (non-strings included).
    using Section = QMap<QString, QJsonValue>;
    using Tree = QMap<QString, Section>;
    // A change not yet on storage: the value written (none when deleted), when it was made (the
    // file system's clock, to weigh it against another program's edit), and whether the file had
    // ever been read then (a change made before holds only a default).
    struct KeyChange
    {
        std::optional<QString> value;
        qint64 madeNs = 0;
        bool beforeRead = false;
    };
    // A section's changes not yet on storage, in their effect: deleted (then written again), and
    // keys written or deleted.
    struct SectionChange
    {
        bool cleared = false;
        KeyChange clearing;
        QMap<QString, KeyChange> keys;
    };
    // Whether the file's content is known after a look at it.
    enum class Disk { Known, Unread };

    bool onOwnThread() const;
    // Runs `change` under the mutex and asks for a save when it changed something, or when the file
    // is not known to hold the document (deleted, or refused). False when `change` returned false.
    bool changeLocked(const std::function<bool(bool &changed)> &change);
    bool changeExistingSection(const QString &section, const std::function<bool()> &change);
    // Under the mutex: whether the key holds this text.
    bool holds(const QString &section, const QString &key, const QString &value) const;
    // Under the mutex: the change in memory and among what is pending.
    void setKey(const QString &section, const QString &key, const QString &value);
    void removeSection(const QString &section);
    void removeKey(const QString &section, const QString &key);

    // With the file lock held: takes in the file's content when it changed since we last read or
    // wrote it. A file that cannot be used is kept aside and what we hold stays; Unread when it could
    // not be opened or read (or what is in its place could not be moved), with the cause kept.
    Disk refreshFromDisk();
    // Under the mutex: a change made now.
    KeyChange changeNow(const std::optional<QString> &value) const;
    // Under the mutex: the file's new content with what is pending laid over it.
    void mergeFileContent(const Tree &file, const StoredFile::Stamp &stamp);
    // With the file lock held and the mutex not: writes the document; the I/O runs without the
    // mutex, so no thread's changes wait for it.
    bool saveNow();
    // The coalesced save and the read of an outside change, on the saving thread (or the flushing
    // one).
    void savePending();
    // On the watcher's thread: watches the file when it exists and is not watched; true when it
    // set a new watch.
    bool rewatch();
    // From any thread; a watch set from another thread's request is followed by a read.
    void rewatchOnWatcherThread();

    QRecursiveMutex mutex;
    Tree document;
    QFileSystemWatcher watcher;
    // The file as we last read or wrote it (the base that outside changes are judged against),
    // and its stamp; the stamp is invalid while the content is not known to match.
    Tree diskDocument;
    StoredFile::Stamp diskStamp;
    // The last version refused, so one bad file is kept aside once.
    StoredFile::Stamp refusedStamp;
    // The file's top-level members that are not sections, as last read.
    QJsonObject otherMembers;
    // Whether the lock's refusal has been told since a save last took it.
    std::atomic<bool> lockRefusalTold{false};
    std::function<void()> beforeWrite;
    // Changes in memory that the file does not hold yet, by section.
    QMap<QString, SectionChange> pending;
    // Under the mutex: the whole document is to be written though no key is pending (the file was
    // deleted or refused).
    bool wholeSaveWanted = false;
    // Under the mutex: the watcher saw a file that is not the one we last read or wrote.
    bool outsideChangeSeen = false;
    // Under the mutex: a flush asks for the file to be read, and written where it is missing.
    bool flushWanted = false;
    // Under the mutex: the file has been read (or found missing) once.
    bool everRead = false;
    // Under the mutex: why the file could not be read or locked at the last try (empty once it was).
    QString unreadCause;
    // Whether the file's being unreadable has been told since a read last went through.
    std::atomic<bool> unreadTold{false};
    PendingSave m_pendingSave;
};
