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
    , headingsSave([this] { writeChannels(DataFiles::cChannels); })
    , formatsSave([this] { writeUserChannelFormats(DataFiles::cUserChannelFormats); })
    , settingsSave([this] {
        // A refused save is made again after a back-off, with nothing more changed.
        if (!settings.save())
            settingsSave.retry();
    })
{
    qInfo() << "Software Version: " << softwareVersion;
    for (const QString &file : {DataFiles::cConfig, DataFiles::cChannels, DataFiles::cUserChannelFormats,
                                DataFiles::cUserChannelOverrideFormats, DataFiles::cSettings})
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

    configWatcher->addPath(DataFiles::cConfig);
    connect(configWatcher, &QFileSystemWatcher::fileChanged, this, &DataStore::OnFileChanged);

    uptimeStart = Clock::monotonicMs();
}

// The display never destroys its store; tests do, and want the settings flushed.
DataStore::~DataStore()
{
    if (QThread::currentThread() == thread())
        FlushPendingSaves();
    // The saving threads use the members below.
    headingsSave.stop();
    formatsSave.stop();
    settingsSave.stop();
    delete configWatcher;
}

void DataStore::FlushPendingSaves()
{
    headingsSave.flush();
    formatsSave.flush();
    settingsSave.flush();
    const QStringList unsaved = settings.unsaved();
    if (!unsaved.isEmpty())
        qWarning().noquote() << QStringLiteral("Could not save %1 of %2").arg(unsaved.join(QStringLiteral(", ")), DataFiles::cSettings);
}

void DataStore::SetPendingSaveDelays(int leadMs, int intervalMs)
{
    headingsSave.setDelays(leadMs, intervalMs, PendingSave::cLazyMs);
    formatsSave.setDelays(leadMs, intervalMs, PendingSave::cLazyMs);
    settingsSave.setDelays(leadMs, intervalMs, PendingSave::cLazyMs);
}

QVariant DataStore::iniValue(const QString &key, const QVariant &defaultValue) const
{
    return settings.value(key, defaultValue);
}

void DataStore::setIniValue(const QString &key, const QVariant &value)
{
    // The network repeats its settings many times a second: only a change asks for a save soon, and
    // changes from any thread reach the file together, at most once per interval. A value set again
    // still wins over another program's edit, with the next save made anyway.
    settingsSave.request(settings.setValue(key, value) ? PendingSave::Urgency::Soon : PendingSave::Urgency::Lazy);
}

QJsonDocument DataStore::LoadJson(QString file, bool &ok)
{
    ok = false;
    QByteArray content;
    QString problem;
    switch (StoredFile::read(file, content, &problem)) {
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
    bool ok = false;
    const QJsonDocument document = LoadJson(file, ok);
    QJsonObject candidate = document.object();
    const bool valid = ok && ConfigHandler::IsValidConfig(candidate);
    if (valid) {
        warnAboutUnusableFields(document.object());
        UpdateConfig(document);
        return;
    }
    QJsonObject again = document.object();
    if (!ConfigHandler::IsValidConfig(again))
        qWarning() << "DataStore: Invalid config";
    qWarning() << "DataStore: Failed to load config" << file << "reverting to" << fallback;

    // Keep the user's work: the built-in document is about to be written over the file.
    if (!file.startsWith(QLatin1Char(':')))
        StoredFile::keepContentAside(file, QStringLiteral("not a valid configuration"));

    bool fallbackOk = false;
    const QJsonDocument fallbackDocument = LoadJson(fallback, fallbackOk);
    QJsonObject fallbackObject = fallbackDocument.object();
    if (!fallbackOk || !ConfigHandler::IsValidConfig(fallbackObject))
        qFatal("DataStore: Failed to load fallback config.");
    UpdateConfig(fallbackDocument);
    SaveConfig();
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

bool DataStore::SaveConfig()
{
    DocumentLock lock(this);
    const bool watched = configWatcher->files().contains(DataFiles::cConfig);
    if (watched)
        configWatcher->removePath(DataFiles::cConfig);

    const bool saved = StoredFile::succeeded(
        StoredFile::save(DataFiles::cConfig, QJsonDocument(config).toJson(QJsonDocument::Indented)));

    if (watched)
        configWatcher->addPath(DataFiles::cConfig);
    if (!saved) {
        qWarning() << "Datastore: Failed to save config";
        return false;
    }
    return true;
}

void DataStore::OnFileChanged(QString path)
{
    const QFileInfo info(path);
    if (info.exists() && info.size() > 0) {
        qInfo() << path << "changed, reloading";
        LoadConfig(path, DataFiles::cDefaultConfig);
    }
    if (!configWatcher->files().contains(path)) {
        configWatcher->addPath(path);
        // A supervisor restarts the display: say why it went, or the log shows only a new start.
        qWarning().noquote() << path << "was replaced or removed from outside; quitting to start afresh";
        QuitRequest::request();
    }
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
    DocumentLock lock(this);
    configWatcher->blockSignals(true);
    // The process quits at the end: no save of the old titles or formats, pending or asked for
    // until then, may undo the reset.
    filesReset = true;
    headingsSave.cancel(true);
    formatsSave.cancel(true);

    // Each file is replaced whole beneath the board folder, never written through a link out of it.
    const auto restore = [](const QString &file, const QString &resource) {
        QByteArray content;
        if (StoredFile::read(resource, content) == StoredFile::Read::Ok)
            StoredFile::save(file, content);
    };
    restore(DataFiles::cConfig, DataFiles::cDefaultConfig);
    if (QFile::exists(DataFiles::cDefaultChannels))
        restore(DataFiles::cChannels, DataFiles::cDefaultChannels);

    {
        QMutexLocker formats(&formatMutex);
        userChannelFormats.clear();
    }
    writeUserChannelFormats(DataFiles::cUserChannelFormats);

    QString splash = DataFiles::cSplash;
    splash.remove(0, QStringLiteral("file:///").size());
    Platform::removeFile(Platform::boardPath(splash));

    bool ok = false;
    QJsonDocument fresh = LoadJson(DataFiles::cConfig, ok);
    if (ok) {
        QJsonObject object = fresh.object();
        ConfigHandler::SetOrientation(object, GetOrientation());
        StoredFile::save(DataFiles::cConfig, QJsonDocument(object).toJson(QJsonDocument::Indented));
    }

    settings.setValue(Settings::cCurrentPage, 0);
    settings.setValue(Settings::cKeyLock, false);
    settings.setValue(Settings::cLightingLevel, 0);
    settingsSave.request();
    settingsSave.flush();

    qInfo() << "Display reset to finish factory reset.";
    setWifi(false);
    Platform::syncStorage();
    QuitRequest::request();
}

void DataStore::setWifi(bool)
{
    Platform::syncStorage();
}
