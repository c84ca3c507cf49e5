/*
 * Makes chosen DataStore members public and keeps a journal of what the store does. SaveConfig and
 * the signals connected by recordSignals append to the same events list, so a test can check their
 * relative order. Saves are noted without any preparation, signals only after recordSignals has
 * been called.
 */
#pragma once

#include "DataStore.h"

#include <QFileSystemWatcher>
#include <QSettings>

// Opens the store's members to the tests.
class InspectableStore : public DataStore
{
public:
    using DataStore::channelConfigs;
    using DataStore::channelGroups;
    using DataStore::config;
    using DataStore::configSave;
    using DataStore::configWatcher;
    using DataStore::engineSeenMask;
    using DataStore::expandTitle;
    using DataStore::formatsSave;
    using DataStore::headingsSave;
    using DataStore::headingsCheckValue;
    using DataStore::iniValue;
    using DataStore::setIniValue;
    using DataStore::settingsSave;
    using DataStore::userChannelFormats;
    using DataStore::userChannelOverrideFormats;

    // Saves of the document after construction, in the order of the recorded signals.
    bool SaveConfig() override
    {
        // Noted before the base class runs, so "save" precedes signals emitted while saving, and a
        // failed save counts too.
        ++saves;
        events << QStringLiteral("save");
        return DataStore::SaveConfig();
    }
    // Starts recording the store's signals into events.
    void recordSignals();

    int saves = 0;
    QStringList events;

    bool hasChannelRecord(int channel)
    {
        // The map is read under its own mutex, and contains() adds no record.
        QMutexLocker lock(&channelMutex);
        return channelConfigs.contains(channel);
    }
    bool hasGroupRecord(int group)
    {
        QMutexLocker lock(&groupMutex);
        return channelGroups.contains(group);
    }
    QString rawTitle(int channel)
    {
        QMutexLocker lock(&channelMutex);
        return GetChannelConfig(channel)->title;
    }
    QList<int> groupChannels(int group)
    {
        QMutexLocker lock(&groupMutex);
        return GetGroupConfig(group)->channels;
    }
    // Matches the relative name exactly; an absolute path in the watcher would not count.
    bool watching() const { return configWatcher->files().contains(QStringLiteral("config.json")); }
    void flushSettings() { FlushPendingSaves(); }
};
