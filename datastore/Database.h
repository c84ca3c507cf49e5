#pragma once

#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include "StoredFile.h"

#include <functional>
#include <memory>

// The key-value file of device and network settings, "database.json" in the working directory:
// sections of string keys with string values. Reads come from memory; every change re-reads the
// file under an exclusive lock shared with other processes, changes one thing and saves the whole
// file atomically. Changes made on disk by others are reloaded through a file watcher.
// Safe to use from any thread; create it on the thread that runs the event loop.
class Database : public QObject
{
    Q_OBJECT

public:
    Database();
    ~Database() override;

    QMap<QString, QString> ReadSection(const QString &section);
    QString ReadSectionAndKey(const QString &section, const QString &key);

    // While one exists, the writes and deletes of its thread are made under one file lock and
    // saved together when it ends: one save and one storage sync instead of one per key (a
    // device's product information is eight keys). update() still leaves with each write. A write
    // or delete inside reports false only when the lock could not be taken; a failed save at the
    // end is logged. Other threads wait for the batch to end.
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

    // False when the lock could not be taken or the save failed.
    bool WriteSectionAndKey(const QString &section, const QString &key, const QString &value);
    // False when the section (key) does not exist, the lock could not be taken or the save failed.
    bool DeleteSection(const QString &section);
    bool DeleteSectionAndKey(const QString &section, const QString &key);

public slots:
    void reload();
    bool save();

signals:
    // Emitted by a write once the value is in memory, before the file is saved, with the mutex and
    // the file lock held: a receiver may read but must not write or delete.
    void update();

private:
    class FileLock;
    // Runs `change` with the file lock held (the batch's, or one taken for it) and the file's
    // latest content loaded; saves when it returns true and the file does not yet hold the
    // document. False when the lock could not be taken, `change` returned false or the save failed.
    bool changeLocked(const std::function<bool(bool &changed)> &change);

    // Takes the file's content when it changed since we last read or wrote it; a file that cannot
    // be used is kept aside and what we hold stays.
    void refreshFromDisk();
    // Under both locks and on the reloaded document: false when the section is missing or
    // `change` returns false, else saves.
    bool changeExistingSection(const QString &section, const std::function<bool()> &change);
    void rewatch();
    void rewatchOnWatcherThread();

    QRecursiveMutex mutex;
    QJsonObject document;
    QFileSystemWatcher watcher;
    // The file as we last read or wrote it; invalid while its content is not known to match ours.
    StoredFile::Stamp diskStamp;
    // The last version refused, so one bad file is kept aside once.
    StoredFile::Stamp refusedStamp;
    // The open batch (under mutex): its depth, lock and whether it has something to save.
    int batchDepth = 0;
    std::unique_ptr<FileLock> batchLock;
    bool batchDirty = false;
};
