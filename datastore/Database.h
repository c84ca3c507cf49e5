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
#include <memory>
#include <optional>

// The key-value file of device and network settings, "database.json" in the working directory:
// sections of string keys with string values. Reads come from memory. A change made on the
// database's own thread (the GUI thread) re-reads the file under an exclusive lock shared with
// other processes, changes one thing and saves the whole file atomically before it returns. A
// change made on any other thread (the CAN thread) is in memory at once and reaches the file in a
// coalesced save made on a saving thread (never waiting for the GUI thread's event loop), so that
// thread never waits on storage. Every save
// first takes in what others wrote to the file since we last read it; where they changed a key
// that we changed and have not saved yet, theirs wins. Changes made on disk by others are
// reloaded the same way through a file watcher.
// Safe to use from any thread; create it on the thread that runs the event loop.
class Database : public QObject
{
    Q_OBJECT

public:
    // The longest wait for the file's lock, which another process may keep.
    static constexpr int cLockWaitMs = 2000;

    Database();
    // Writes what is still pending when destroyed on its own thread.
    ~Database() override;

    QMap<QString, QString> ReadSection(const QString &section);
    QString ReadSectionAndKey(const QString &section, const QString &key);
    // The names of every section, in order.
    QStringList Sections();

    // While one exists, the writes and deletes of its thread are made together: on the database's
    // own thread under one file lock and saved once when it ends (a device's product information
    // is eight keys); on another thread other threads see none of them before all are made.
    // update() still leaves with each write. A write or delete inside reports false only when the
    // lock could not be taken (or, for a delete, nothing was there); a failed save at the end is
    // logged.
    class Batch
    {
    public:
        explicit Batch(Database *database);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        Database *m_database;
        bool m_owner = false;
    };

    // On the database's own thread false when the lock could not be taken or the save failed; on
    // another thread the save is still to come and the result is true.
    bool WriteSectionAndKey(const QString &section, const QString &key, const QString &value);
    // False when the section (key) does not exist; on the database's own thread also when the lock
    // could not be taken or the save failed.
    bool DeleteSection(const QString &section);
    bool DeleteSectionAndKey(const QString &section, const QString &key);
    // Sets a value that changes with nearly every message (a device's time of last product
    // information), from any thread: in memory at once, without update(), and on storage with the
    // next save anyone asks for, or within a minute.
    void NoteSectionAndKey(const QString &section, const QString &key, const QString &value);

    // Waits for a save already running, then writes what is pending; on the database's own thread.
    // The orderly end calls it once the CAN thread has ended.
    void FlushPendingSaves();
    // The coalescing of saves asked for on other threads (tests shorten its delays).
    PendingSave &pendingSave() { return m_pendingSave; }
    // Tests make storage slow: runs before each write of the file, on the thread that writes,
    // once the changes to write have been taken. Set it before anything is written.
    void setBeforeWrite(std::function<void()> hook) { beforeWrite = std::move(hook); }

public slots:
    void reload();
    bool save();

signals:
    // Emitted by a write once the value is in memory, before the file is saved, with the mutex
    // held (and on the database's own thread the file lock): a receiver may read but must not
    // write or delete.
    void update();

private:
    class FileLock;
    // The document held as maps, so a write changes one key in place; the JSON text is made only
    // when saving. A section's values are kept as read (non-strings included).
    using Section = QMap<QString, QJsonValue>;
    using Tree = QMap<QString, Section>;
    // A section's changes not yet on storage, in their effect: deleted (then written again), and
    // keys written (a value) or deleted (none).
    struct SectionChange
    {
        bool cleared = false;
        QMap<QString, std::optional<QString>> keys;
    };

    bool onOwnThread() const;
    // Runs `change` under the mutex: on another thread it only asks for a save; on ours with the
    // file lock held (the batch's, or one taken for it) and the file's latest content taken in,
    // then saves when it changed something or the file is missing. False when the lock could not
    // be taken, `change` returned false or the save failed.
    bool changeLocked(const std::function<bool(bool &changed)> &change);
    bool changeExistingSection(const QString &section, const std::function<bool()> &change);
    // Under the mutex: whether the key holds this text.
    bool holds(const QString &section, const QString &key, const QString &value) const;
    // Under the mutex: the change in memory and among what is pending.
    void setKey(const QString &section, const QString &key, const QString &value);
    void removeSection(const QString &section);
    void removeKey(const QString &section, const QString &key);

    // With the file lock held: takes in the file's content when it changed since we last read or
    // wrote it. A file that cannot be used is kept aside and what we hold stays.
    void refreshFromDisk();
    // Under the mutex: the file's new content with what is pending laid over it.
    void takeInDisk(const Tree &file, const StoredFile::Stamp &stamp);
    // With the file lock held and the mutex not: writes the document; the I/O runs without the
    // mutex, so the CAN thread's changes never wait for it.
    bool saveNow();
    // The coalesced save, on the saving thread (or the flushing one).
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
    // The open batch of our own thread (touched on that thread only).
    int batchDepth = 0;
    std::unique_ptr<FileLock> batchLock;
    bool batchDirty = false;
    PendingSave m_pendingSave;
};
