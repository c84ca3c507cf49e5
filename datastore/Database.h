#pragma once

#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include "StoredFile.h"

#include <functional>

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
};
