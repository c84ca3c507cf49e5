// Construction of the store and its configuration document with the file "config.json".
#include "DataStore.h"

#include "BoardFile.h"
#include "Clock.h"
#include "DataFiles.h"
#include "Platform.h"
#include "QuitRequest.h"
#include "StoredFile.h"

#include <QJsonArray>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QThreadPool>

namespace {

const QString softwareVersion = QStringLiteral("1.21");
const QString defaultSerialNumber = QStringLiteral("KOVYRL5AA00");

// Document locks this thread holds, per store, with the signals waiting for their release.
struct HeldDocument
{
    const DataStore *store;
    int depth;
    std::vector<std::function<void()>> pending;
};
thread_local std::vector<HeldDocument> t_heldDocuments;

HeldDocument *heldDocument(const DataStore *store)
{
    for (HeldDocument &held : t_heldDocuments) {
        if (held.store == store)
            return &held;
    }
    return nullptr;
}

} // namespace

DataStore::DocumentLock::DocumentLock(const DataStore *store)
    : m_store(store)
{
    store->documentMutex.lock();
    if (HeldDocument *held = heldDocument(store))
        ++held->depth;
    else
        t_heldDocuments.push_back({store, 1, {}});
}

DataStore::DocumentLock::~DocumentLock()
{
    HeldDocument *held = heldDocument(m_store);
    if (--held->depth > 0) {
        m_store->documentMutex.unlock();
        return;
    }
    std::vector<std::function<void()>> pending = std::move(held->pending);
    t_heldDocuments.erase(t_heldDocuments.begin() + (held - t_heldDocuments.data()));
    m_store->documentMutex.unlock();
    for (const auto &emission : pending)
        emission();
}

void DataStore::runUnlocked(std::function<void()> emission)
{
    if (HeldDocument *held = heldDocument(this)) {
        held->pending.push_back(std::move(emission));
        return;
    }
    emission();
}

DataStore::DataStore()
    : QObject(nullptr)
    , settings(DataFiles::cSettings)
    , serialNumber(defaultSerialNumber)
    , configSave([this] { writeConfig(); })
    , headingsSave([this] { writeChannels(DataFiles::cChannels); })
    , formatsSave([this] { writeUserChannelFormats(DataFiles::cUserChannelFormats); })
    , settingsSave([this] {
        // A refused save is made again after a back-off, with nothing more changed.
        if (settings.save([this] { return settingsSave.giveWayToNext(); }) == IniSettings::Outcome::Failed)
            settingsSave.retry();
    })
{
    qInfo() << "Software Version: " << softwareVersion;
    // config.ini's are removed by its load, under its lock.
    for (const QString &file : {DataFiles::cConfig, DataFiles::cChannels, DataFiles::cUserChannelFormats,
                                DataFiles::cUserChannelOverrideFormats})
        StoredFile::removeStaleTemporaries(file);
    configWatcher = new QFileSystemWatcher();
    // Text the settings object calls a format error is kept aside and rewritten by the first save.
    if (settings.load())
        settingsSave.request();

    LoadHardwareVersion();

    if (LoadChannels(DataFiles::cChannels)) {
        qInfo() << "Loaded saved channel headings.";
    } else if (LoadChannels(DataFiles::cDefaultChannels)) {
        qInfo() << "Loaded default channel headings.";
        SaveChannels(DataFiles::cChannels);
    }

    if (LoadUserChannelFormats(DataFiles::cUserChannelFormats))
        qInfo() << "Loaded saved channel formats.";
    if (LoadUserChannelOverrideFormats(DataFiles::cUserChannelOverrideFormats))
        qInfo() << "Loaded override formats.";

    if (LoadINI())
        qInfo() << "Loaded previous settings from INI.";
    else
        qWarning() << "Could not find settings from previous boot.";

    LoadConfig(DataFiles::cConfig, DataFiles::cDefaultConfig);

    // What start-up changed is on file before the display runs (the saves of each file coalesced).
    configSave.flush();
    headingsSave.flush();
    formatsSave.flush();

    configWatcher->addPath(DataFiles::cConfig);
    connect(configWatcher, &QFileSystemWatcher::fileChanged, this, &DataStore::OnFileChanged);

    uptimeStart = Clock::monotonicMs();
}

// The display never destroys its store; tests do, and want the settings flushed.
DataStore::~DataStore()
{
    // Nothing taken in at the last moment is announced to receivers going away.
    blockSignals(true);
    if (QThread::currentThread() == thread())
        FlushPendingSaves();
    // The saving threads use the members below.
    configSave.stop();
    headingsSave.stop();
    formatsSave.stop();
    settingsSave.stop();
    delete configWatcher;
}

bool DataStore::FlushPendingSaves()
{
    // Side by side, on a pool of their own (the shared one may be busy): each waits on its own
    // file's flushes to storage, and the end must not add them up. The document's is made here,
    // where another program's edit can be taken in.
    QThreadPool flushing;
    flushing.setMaxThreadCount(3);
    for (PendingSave *pending : {&headingsSave, &formatsSave, &settingsSave})
        flushing.start([pending] { pending->flush(); });
    configSave.request();
    configSave.flush();
    flushing.waitForDone();
    const QStringList unsaved = unsavedFiles();
    for (const QString &what : unsaved)
        qWarning().noquote() << QStringLiteral("Could not save %1").arg(what);
    return unsaved.isEmpty();
}

void DataStore::SetPendingSaveDelays(int leadMs, int intervalMs)
{
    configSave.setDelays(leadMs, intervalMs, PendingSave::cLazyMs);
    headingsSave.setDelays(leadMs, intervalMs, PendingSave::cLazyMs);
    formatsSave.setDelays(leadMs, intervalMs, PendingSave::cLazyMs);
    settingsSave.setDelays(leadMs, intervalMs, PendingSave::cLazyMs);
}

QVariant DataStore::iniValue(const QString &key, const QVariant &defaultValue) const
{
    return settings.value(key, defaultValue);
}

void DataStore::setIniValue(const QString &key, const QVariant &value, IniSettings::Kind kind)
{
    // The network repeats its settings many times a second: only a change asks for a save soon, and
    // changes from any thread reach the file together, at most once per interval. A value set again
    // still wins over another program's edit, with the next save made anyway.
    const bool changed = settings.setValue(key, value, LazyIniValues::active() ? IniSettings::Kind::Default : kind);
    settingsSave.request(changed && !LazyIniValues::active() ? PendingSave::Urgency::Soon : PendingSave::Urgency::Lazy);
}

QJsonDocument DataStore::LoadJson(QString file, bool &ok)
{
    StoredFile::Read read = StoredFile::Read::Ok;
    return readJson(file, ok, read);
}

QJsonDocument DataStore::readJson(const QString &file, bool &ok, StoredFile::Read &read)
{
    ok = false;
    QByteArray content;
    QString problem;
    read = StoredFile::read(file, content, &problem);
    switch (read) {
    case StoredFile::Read::Ok: {
        const QJsonDocument document = QJsonDocument::fromJson(content);
        ok = !document.isNull();
        return document;
    }
    case StoredFile::Read::Missing:
        qWarning() << "DataStore: File doesnt exist:" << file;
        break;
    case StoredFile::Read::TooLarge:
        qWarning() << "DataStore: File too large:" << file << problem;
        break;
    case StoredFile::Read::NotAFile:
    case StoredFile::Read::Unreadable:
        qWarning() << "DataStore:Cant Open:" << file << problem;
        break;
    }
    return QJsonDocument();
}

namespace {

// Fields whose "pos" has fewer than four parts give no cell: say so once per field when a document
// is taken from its file, so an empty page is not mistaken for a hung display.
void warnAboutUnusableFields(const QJsonObject &document)
{
    const auto check = [](const QJsonObject &page, const QString &which) {
        const QJsonArray fields = page.value(QStringLiteral("fielddefinitions")).toArray();
        const int count = std::min<int>(page.value(QStringLiteral("numberoffields")).toInt(1), fields.size());
        for (int i = 0; i < count; ++i) {
            const QString pos = fields.at(i).toObject().value(QStringLiteral("pos")).toString();
            if (pos.split(QLatin1Char(' ')).size() < 4)
                qWarning().noquote() << QStringLiteral("DataStore: %1 field %2 is not shown: unusable \"pos\" \"%3\"")
                                            .arg(which)
                                            .arg(i)
                                            .arg(pos);
        }
    };
    const QJsonArray pages = document.value(QStringLiteral("pagedefinitions")).toArray();
    const int pageCount = std::min<int>(ConfigHandler::GetPageCount(document), pages.size());
    for (int p = 0; p < pageCount; ++p)
        check(pages.at(p).toObject(), QStringLiteral("page %1").arg(p));
    check(document.value(QStringLiteral("mobpage")).toObject(), QStringLiteral("MOB page"));
}

} // namespace

void DataStore::LoadConfig(QString file, QString fallback)
{
    const bool tracked = file == DataFiles::cConfig;
    // Taken before the bytes are read: a file replaced in between is judged changed later.
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(file);
    bool ok = false;
    StoredFile::Read read = StoredFile::Read::Ok;
    const QJsonDocument document = readJson(file, ok, read);
    if (tracked && read == StoredFile::Read::Unreadable) {
        // No bad file, only one that could not be opened or read this moment (a lease another
        // program holds, a failing card): it stays as it is, the built-in document stands in for
        // it, and its saving thread reads it again until it can; what it holds is then taken in,
        // with the changes made here meanwhile laid over it.
        configReadFailureTold = true;
        adoptFallbackConfig(file, fallback, true);
        return;
    }
    QJsonObject candidate = document.object();
    const bool valid = ok && ConfigHandler::IsValidConfig(candidate);
    if (valid) {
        warnAboutUnusableFields(document.object());
        if (tracked) {
            DocumentLock lock(this);
            configOnFile = document.object();
            configStamp = stamp;
            configLastEdit = document.object();
        }
        UpdateConfig(document);
        return;
    }
    QJsonObject again = document.object();
    if (!ConfigHandler::IsValidConfig(again))
        qWarning() << "DataStore: Invalid config";

    // Keep the user's work: the built-in document is about to be written over the file. What
    // cannot be kept is not known to be ours, and the save looks at it again.
    const bool kept = file.startsWith(QLatin1Char(':'))
                      || StoredFile::keepContentAside(file, QStringLiteral("not a valid configuration"));
    if (tracked) {
        DocumentLock lock(this);
        configOnFile = QJsonObject();
        // What is left in its place (nothing, or what holds nothing: a folder) is known; what could
        // not be kept is not.
        configStamp = kept ? StoredFile::Stamp::of(file) : StoredFile::Stamp();
    }
    adoptFallbackConfig(file, fallback, false);
}

void DataStore::UpdateConfig(QJsonDocument document)
{
    if (!document.isObject())
        return;
    DocumentLock lock(this);
    const QJsonObject incoming = document.object();
    const Qt::ScreenOrientation orientation = ConfigHandler::GetOrientation(incoming);
    if (orientation == GetOrientation()) {
        config = incoming;
    } else {
        qInfo() << "Display orientation "
                << (orientation == Qt::LandscapeOrientation ? "Landscape." : "Portrait.");
        QuitRequest::request();
        config = incoming;
        SetOrientation(orientation);
        emitUnlocked(&DataStore::OrientationUpdate, orientation);
    }
    noteContextSwitching();

    if (GetLightingPercent(0) > 100)
        SetLightingOverdrive(true);

    emitUnlocked(&DataStore::MenuTheme, IsMenuThemeDark());
    emitUnlocked(&DataStore::LightingOverdrive, IsLightingOverdrive());
    emitUnlocked(&DataStore::KeySensitivty, GetKeySensitivty());

    SetLightingLevel(GetLightingLevel(), QStringLiteral("Reload"));

    const qint8 page = GetActivePage(false);
    emitUnlocked(&DataStore::ConfigUpdate, GetCellDefinitions(page));
    emitUnlocked(&DataStore::MOBPageUpdate, ConfigHandler::GetShowMOB(config), GetMOBDefinitions());
    emitUnlocked(&DataStore::AlarmUpdate, ConfigHandler::GetShowAlarm(config));
    reloadSplash();
    qInfo() << "Configuration Loaded.";
}

QJsonObject DataStore::GetConfig()
{
    DocumentLock lock(this);
    return config;
}

QString DataStore::GetConfigString()
{
    DocumentLock lock(this);
    if (config.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

Qt::ScreenOrientation DataStore::GetOrientation()
{
    DocumentLock lock(this);
    return ConfigHandler::GetOrientation(config);
}

void DataStore::writeBootOrientation(Qt::ScreenOrientation orientation)
{
    QProcess process;
    process.start(QStringLiteral("fw_setenv"),
                  {QStringLiteral("splash_orientation"),
                   orientation == Qt::PortraitOrientation ? QStringLiteral("270") : QStringLiteral("0")});
    process.waitForFinished(30000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
}

void DataStore::SetOrientation(Qt::ScreenOrientation orientation)
{
    writeBootOrientation(orientation);
    DocumentLock lock(this);
    if (orientation == GetOrientation())
        return;
    ConfigHandler::SetOrientation(config, orientation);
    SaveConfig();
    QuitRequest::request();
}

void DataStore::DoFactoryReset()
{
    // A second reset before the process has quit finds the files' contents chosen already.
    if (!filesReset) {
        // What each file is to hold, from the built-in files (read from memory); the document keeps
        // the display's orientation.
        const auto builtIn = [](const QString &resource) {
            QByteArray content;
            StoredFile::read(resource, content);
            return content;
        };
        QJsonObject document = QJsonDocument::fromJson(builtIn(DataFiles::cDefaultConfig)).object();
        ConfigHandler::SetOrientation(document, GetOrientation());
        configResetText = QJsonDocument(document).toJson(QJsonDocument::Indented);
        headingsResetText = builtIn(DataFiles::cDefaultChannels);
        formatsResetText = QJsonDocument(QJsonObject()).toJson(QJsonDocument::Indented);
        headingsResetLanded = headingsResetText.isEmpty();
        DocumentLock lock(this);
        configWatcher->blockSignals(true);
        // The process quits at the end: no save of the old document, titles or formats, pending or
        // asked for until then, may undo the reset.
        filesReset = true;
    }
    {
        QMutexLocker formats(&formatMutex);
        userChannelFormats.clear();
    }
    // Written by their saving threads; the end's flush waits for them and names what failed.
    configSave.request();
    headingsSave.request();
    formatsSave.request();

    QString splash = DataFiles::cSplash;
    splash.remove(0, QStringLiteral("file:///").size());
    Platform::removeFile(Platform::boardPath(splash));

    settings.setValue(Settings::cCurrentPage, 0);
    settings.setValue(Settings::cKeyLock, false);
    settings.setValue(Settings::cLightingLevel, 0);
    settingsSave.request();

    qInfo() << "Display reset to finish factory reset.";
    setWifi(false);
    QuitRequest::request();
}

void DataStore::setWifi(bool)
{
    // Every save is durable of its own; the flush of everything else must not hold the screens.
    QThreadPool::globalInstance()->start([] { Platform::syncStorage(); });
}
