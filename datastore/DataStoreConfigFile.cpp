// The file "config.json": its saves, made on a saving thread of their own, and another program's
// edits, read there and taken in on the store's thread beneath the display's own later changes.
#include "DataStore.h"

#include "DataFiles.h"
#include "QuitRequest.h"
#include "StoredFile.h"
#include "TellOnce.h"

#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <ctime>

namespace {

// Failing saves of the document already told.
Platform::TellOnce g_configFailing;

using Path = QStringList;

// The clock the kernel stamps a file's time with, so that an edit here and another program's file
// can be told apart in time.
qint64 fileClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The places where `a` and `b` differ: objects are compared member by member and arrays of one
// length element by element; anything else differs whole.
void differences(const QJsonValue &a, const QJsonValue &b, Path &path, QList<Path> &found)
{
    if (a == b)
        return;
    if (a.isObject() && b.isObject()) {
        const QJsonObject first = a.toObject();
        const QJsonObject second = b.toObject();
        QStringList keys = first.keys();
        for (const QString &key : second.keys()) {
            if (!first.contains(key))
                keys.append(key);
        }
        for (const QString &key : std::as_const(keys)) {
            path.append(key);
            differences(first.value(key), second.value(key), path, found);
            path.removeLast();
        }
        return;
    }
    if (a.isArray() && b.isArray() && a.toArray().size() == b.toArray().size()) {
        const QJsonArray first = a.toArray();
        const QJsonArray second = b.toArray();
        for (qsizetype i = 0; i < first.size(); ++i) {
            path.append(QString::number(i));
            differences(first.at(i), second.at(i), path, found);
            path.removeLast();
        }
        return;
    }
    found.append(path);
}

QList<Path> differences(const QJsonObject &a, const QJsonObject &b)
{
    QList<Path> found;
    Path path;
    differences(QJsonValue(a), QJsonValue(b), path, found);
    return found;
}

bool arrayIndex(const QString &step, const QJsonArray &array, qsizetype &index)
{
    bool ok = false;
    index = step.toLongLong(&ok);
    return ok && index >= 0 && index < array.size();
}

QJsonValue valueAt(const QJsonValue &root, const Path &path)
{
    QJsonValue node = root;
    for (const QString &step : path) {
        qsizetype index = 0;
        if (node.isObject())
            node = node.toObject().value(step);
        else if (node.isArray() && arrayIndex(step, node.toArray(), index))
            node = node.toArray().at(index);
        else
            return QJsonValue(QJsonValue::Undefined);
    }
    return node;
}

// Sets the value at the path (an undefined value removes a member); false when the path's parent is
// not there as it was.
bool setAt(QJsonValue &node, const Path &path, qsizetype depth, const QJsonValue &value)
{
    if (depth == path.size()) {
        node = value;
        return true;
    }
    const QString &step = path.at(depth);
    const bool last = depth + 1 == path.size();
    if (node.isObject()) {
        QJsonObject object = node.toObject();
        if (last && value.isUndefined()) {
            object.remove(step);
        } else if (last) {
            object.insert(step, value);
        } else {
            if (!object.contains(step))
                return false;
            QJsonValue child = object.value(step);
            if (!setAt(child, path, depth + 1, value))
                return false;
            object.insert(step, child);
        }
        node = object;
        return true;
    }
    qsizetype index = 0;
    if (node.isArray() && arrayIndex(step, node.toArray(), index)) {
        QJsonArray array = node.toArray();
        QJsonValue child = array.at(index);
        if ((last && value.isUndefined()) || !setAt(child, path, depth + 1, value))
            return false;
        array.replace(index, child);
        node = array;
        return true;
    }
    return false;
}

bool related(const Path &a, const Path &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    return std::equal(a.cbegin(), a.cbegin() + common, b.cbegin());
}

// The top-level members whose values differ.
QStringList differingMembers(const QJsonObject &a, const QJsonObject &b)
{
    QStringList members;
    for (const Path &path : differences(a, b)) {
        if (!path.isEmpty() && !members.contains(path.first()))
            members.append(path.first());
    }
    return members;
}

} // namespace

bool DataStore::SaveConfig()
{
    {
        DocumentLock lock(this);
        if (filesReset)
            return false;
        noteConfigEdit();
        ++configAsked;
    }
    configSave.request();
    return true;
}

void DataStore::noteConfigEdit()
{
    const qint64 now = fileClockNs();
    for (const Path &path : differences(configLastEdit, config))
        configEdits.insert(path, now);
    configLastEdit = config;
}

void DataStore::writeConfig()
{
    QMutexLocker saving(&configFileMutex);
    const QString file = DataFiles::cConfig;
    if (filesReset) {
        saveResetText(file, configResetText, configResetLanded, configSave);
        return;
    }
    // Another program's file may come between our look and our rename: looked at again then.
    for (int look = 0; look < 4; ++look) {
        const StoredFile::Stamp now = StoredFile::Stamp::of(file);
        bool outside = false;
        bool settled = false;
        QJsonObject document;
        quint64 asked = 0;
        {
            QMutexLocker lock(&documentMutex);
            // An emptied file holds nothing to take in (an editor's moment between two writes); it
            // and a missing one are written again only with a change of ours.
            const bool empty = !now.exists || now.size == 0;
            outside = !empty && now != configStamp;
            // A lost watch that turns out to have been our own file's ends nothing.
            if (!outside)
                configQuitAfterTakeIn = false;
            document = config;
            asked = configAsked;
            settled = asked == configLanded && (now == configStamp || empty);
        }
        if (outside) {
            if (!offerOutsideConfig(now))
                return;
            continue;
        }
        if (settled)
            return;
        // Serialised here: the store's thread never waits for the text of a large document.
        const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
        StoredFile::Guard guard;
        guard.expected = now;
        guard.placing = [this](const StoredFile::Stamp &placed) {
            QMutexLocker lock(&documentMutex);
            configPlacing = placed;
        };
        StoredFile::Stamp written;
        const StoredFile::Saved result = StoredFile::save(file, text, &written, &guard);
        const bool saved = StoredFile::succeeded(result);
        // In place but not durable: the file is ours, and only its folder's flush is to be made again.
        const bool placed = saved || result == StoredFile::Saved::NotDurable;
        {
            QMutexLocker lock(&documentMutex);
            configPlacing = StoredFile::Stamp();
            if (placed) {
                configStamp = written;
                configOnFile = document;
            }
            if (saved) {
                configLanded = std::max(configLanded, asked);
                // Changes made since the document was taken stay to be saved.
                for (auto it = configEdits.begin(); it != configEdits.end();) {
                    if (valueAt(config, it.key()) == valueAt(document, it.key()))
                        it = configEdits.erase(it);
                    else
                        ++it;
                }
            }
        }
        if (result == StoredFile::Saved::ChangedMeanwhile)
            continue;
        configSave.noteSize(text.size());
        if (saved) {
            g_configFailing.forget(file);
            // Start-up sets the watch once its own saves are made (it waits for them).
            const bool rewatch = uptimeStart.load() >= 0 && result != StoredFile::Saved::Unchanged;
            if (rewatch && QThread::currentThread() != thread())
                QMetaObject::invokeMethod(this, [this] { rewatchConfig(); }, Qt::QueuedConnection);
            else if (rewatch)
                rewatchConfig();
        } else {
            // Said once (the cause before it) until a save goes through; made again after a back-off.
            if (g_configFailing.first(file))
                qWarning() << "Datastore: Failed to save config";
            if (result == StoredFile::Saved::NotDurable && uptimeStart.load() >= 0)
                QMetaObject::invokeMethod(this, [this] { rewatchConfig(); }, Qt::QueuedConnection);
            configSave.retry();
        }
        return;
    }
    configSave.retry();
}

bool DataStore::offerOutsideConfig(const StoredFile::Stamp &stamp)
{
    const QString file = DataFiles::cConfig;
    const bool here = QThread::currentThread() == thread();
    {
        QMutexLocker lock(&documentMutex);
        if (!here && configOffered == stamp)
            return false;
    }
    QByteArray content;
    QString problem;
    const StoredFile::Read read = StoredFile::read(file, content, &problem);
    if (read == StoredFile::Read::Missing)
        return true;
    if (read == StoredFile::Read::Unreadable) {
        // Not a bad file: what another program wrote stays, and is read again after a back-off.
        if (!configReadFailureTold.exchange(true))
            qWarning() << "DataStore:Cant Open:" << file << problem;
        configSave.retry();
        return false;
    }
    configReadFailureTold = false;
    QJsonObject document;
    bool valid = false;
    if (read == StoredFile::Read::NotAFile) {
        // Nothing to take in and nothing to keep: our save goes in its place when it can (a folder
        // refuses it, and the save is told and made again).
        StoredFile::keepContentAside(file, problem);
        if (here) {
            takeInConfig(stamp, document, Outside::NotAFile);
            return true;
        }
        {
            QMutexLocker lock(&documentMutex);
            configOffered = stamp;
        }
        QMetaObject::invokeMethod(
            this, [this, stamp] { takeInConfig(stamp, QJsonObject(), Outside::NotAFile); }, Qt::QueuedConnection);
        return false;
    }
    if (read == StoredFile::Read::Ok) {
        const QJsonDocument parsed = QJsonDocument::fromJson(content);
        document = parsed.object();
        QJsonObject candidate = document;
        valid = parsed.isObject() && ConfigHandler::IsValidConfig(candidate);
        if (!valid)
            problem = QStringLiteral("not a valid configuration");
    }
    // The built-in document is to be written over it: the user's work is kept first, and what
    // cannot be kept is not replaced.
    if (!valid && !StoredFile::keepContentAside(file, problem)) {
        configSave.retry();
        return false;
    }
    const Outside what = valid ? Outside::Valid : Outside::Invalid;
    if (here) {
        takeInConfig(stamp, document, what);
        return true;
    }
    {
        QMutexLocker lock(&documentMutex);
        configOffered = stamp;
    }
    QMetaObject::invokeMethod(
        this, [this, stamp, document, what] { takeInConfig(stamp, document, what); }, Qt::QueuedConnection);
    return false;
}

void DataStore::takeInConfig(const StoredFile::Stamp &stamp, const QJsonObject &theirs, Outside what)
{
    bool quit = false;
    bool saveOurs = false;
    {
        DocumentLock lock(this);
        if (configOffered == stamp)
            configOffered = StoredFile::Stamp();
        // Taken in already (by a flush).
        if (what != Outside::Invalid && stamp == configStamp)
            return;
        quit = std::exchange(configQuitAfterTakeIn, false);
        if (what == Outside::NotAFile) {
            // Known for what it is: the document stays, and is saved in its place once it can be.
            configStamp = stamp;
            saveOurs = configAsked != configLanded;
        } else {
            qInfo() << DataFiles::cConfig << "changed, reloading";
        }
        if (what == Outside::Invalid) {
            // Kept aside: nothing of it is in place any more.
            configOnFile = QJsonObject();
            configStamp = StoredFile::Stamp();
            qWarning() << "DataStore: Invalid config";
        }
    }
    if (saveOurs) {
        configSave.request();
    } else if (what == Outside::Invalid) {
        adoptFallbackConfig(DataFiles::cConfig, DataFiles::cDefaultConfig, false);
    } else if (what == Outside::Valid) {
        DocumentLock lock(this);
        QJsonValue merged(theirs);
        QStringList theirsWon;
        QMap<Path, qint64> kept;
        const auto editTime = [this](const Path &path) {
            qint64 latest = -1;
            for (auto it = configEdits.cbegin(); it != configEdits.cend(); ++it) {
                if (related(it.key(), path))
                    latest = std::max(latest, it.value());
            }
            return latest;
        };
        // Each change of ours goes over theirs unless they changed the same place later.
        for (const Path &path : differences(configOnFile, config)) {
            const QJsonValue mine = valueAt(config, path);
            const QJsonValue other = valueAt(theirs, path);
            if (other == mine)
                continue;
            const qint64 when = editTime(path);
            const bool theyChangedIt = other != valueAt(configOnFile, path);
            if (theyChangedIt && when <= stamp.modifiedNs) {
                theirsWon.append(path.join(QLatin1Char('/')));
                continue;
            }
            if (setAt(merged, path, 0, mine)) {
                kept.insert(path, when);
                continue;
            }
            // Their file no longer has the place ours was made in: the later of the two wins the
            // whole member.
            const Path member{path.first()};
            if (when > stamp.modifiedNs && setAt(merged, member, 0, valueAt(config, member)))
                kept.insert(member, when);
            else
                theirsWon.append(path.join(QLatin1Char('/')));
        }
        QJsonObject result = merged.toObject();
        QJsonObject check = result;
        if (!kept.isEmpty() && !ConfigHandler::IsValidConfig(check)) {
            for (auto it = kept.cbegin(); it != kept.cend(); ++it)
                theirsWon.append(it.key().join(QLatin1Char('/')));
            kept.clear();
            result = theirs;
        }
        if (!theirsWon.isEmpty())
            qWarning().noquote() << QStringLiteral("%1 changed from outside: its %2 kept over the display's earlier change")
                                        .arg(DataFiles::cConfig, theirsWon.join(QStringLiteral(", ")));
        configOnFile = theirs;
        configStamp = stamp;
        configEdits = kept;
        configLastEdit = result;
        const bool oursLeft = result != theirs;
        if (!oursLeft)
            configLanded = configAsked;
        UpdateConfig(QJsonDocument(result));
        if (oursLeft)
            SaveConfig();
    }
    if (quit) {
        // A supervisor restarts the display: say why it went, or the log shows only a new start.
        qWarning().noquote() << DataFiles::cConfig << "was replaced from outside; quitting to start afresh";
        QuitRequest::request();
    }
}

void DataStore::OnFileChanged(QString path)
{
    // A file replaced loses its watch: watched again before it is looked at, so a change that lands
    // after the look is told as well.
    const bool lost = !configWatcher->files().contains(path);
    if (lost)
        configWatcher->addPath(path);
    const StoredFile::Stamp now = StoredFile::Stamp::of(path);
    {
        QMutexLocker lock(&documentMutex);
        if (now.exists && (now == configStamp || now == configPlacing))
            return;
        if (lost && now.exists && now.size > 0)
            configQuitAfterTakeIn = true;
    }
    if (!now.exists || now.size == 0) {
        // Nothing to take in; a file removed or emptied in another's place ends the watch as well.
        if (lost) {
            qWarning().noquote() << path << "was replaced or removed from outside; quitting to start afresh";
            QuitRequest::request();
        }
        return;
    }
    // Read by the saving thread: this thread never waits for the file.
    configSave.request();
}

void DataStore::rewatchConfig()
{
    // The watch stays with the file replaced while another program holds it open: moved to ours.
    configWatcher->removePath(DataFiles::cConfig);
    configWatcher->addPath(DataFiles::cConfig);
    const StoredFile::Stamp now = StoredFile::Stamp::of(DataFiles::cConfig);
    {
        QMutexLocker lock(&documentMutex);
        if (!now.exists || now.size == 0 || now == configStamp || now == configPlacing)
            return;
        // Another file came in place of ours before it was watched: told as the lost watch tells it.
        if (now.inode != configStamp.inode || now.device != configStamp.device)
            configQuitAfterTakeIn = true;
    }
    configSave.request();
}

void DataStore::adoptFallbackConfig(const QString &file, const QString &fallback, bool standIn)
{
    qWarning() << "DataStore: Failed to load config" << file << "reverting to" << fallback;
    bool fallbackOk = false;
    const QJsonDocument fallbackDocument = LoadJson(fallback, fallbackOk);
    QJsonObject fallbackObject = fallbackDocument.object();
    if (!fallbackOk || !ConfigHandler::IsValidConfig(fallbackObject))
        qFatal("DataStore: Failed to load fallback config.");
    {
        DocumentLock lock(this);
        configLastEdit = fallbackDocument.object();
        if (standIn) {
            // Only what is changed from here on is the display's own when the file is taken in.
            configOnFile = fallbackDocument.object();
            configStamp = StoredFile::Stamp();
        }
    }
    UpdateConfig(fallbackDocument);
    if (standIn)
        configSave.retry();
    else
        SaveConfig();
}

QStringList DataStore::unsavedFiles()
{
    QStringList unsaved;
    if (filesReset) {
        const std::pair<const std::atomic<bool> *, QString> resets[] = {{&configResetLanded, DataFiles::cConfig},
                                                                        {&headingsResetLanded, DataFiles::cChannels},
                                                                        {&formatsResetLanded, DataFiles::cUserChannelFormats}};
        for (const auto &[landed, name] : resets) {
            if (!landed->load())
                unsaved.append(QStringLiteral("the factory reset of %1").arg(name));
        }
    } else {
        {
            QMutexLocker lock(&documentMutex);
            if (configAsked != configLanded) {
                QStringList members = configOnFile.isEmpty() ? QStringList() : differingMembers(configOnFile, config);
                // In place but not durable: the file holds the document, the changes are still ours to land.
                if (members.isEmpty()) {
                    for (const Path &path : configEdits.keys()) {
                        if (!path.isEmpty() && !members.contains(path.first()))
                            members.append(path.first());
                    }
                }
                unsaved.append(members.isEmpty() ? DataFiles::cConfig
                                                 : QStringLiteral("%1 of %2").arg(members.join(QStringLiteral(", ")),
                                                                                  DataFiles::cConfig));
            }
        }
        if (headingsAsked.load() != headingsLanded.load())
            unsaved.append(QStringLiteral("the channel titles and groups of %1").arg(DataFiles::cChannels));
        if (formatsAsked.load() != formatsLanded.load())
            unsaved.append(QStringLiteral("the channel formats of %1").arg(DataFiles::cUserChannelFormats));
    }
    const QStringList keys = settings.unsaved();
    if (!keys.isEmpty())
        unsaved.append(QStringLiteral("%1 of %2").arg(keys.join(QStringLiteral(", ")), DataFiles::cSettings));
    return unsaved;
}
