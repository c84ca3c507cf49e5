// The channel table with its title modes, the channel groups and the headings file.
#include "DataStore.h"

#include "Clock.h"
#include "DataFiles.h"
#include "Platform.h"
#include "StoredFile.h"
#include "Utility.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonParseError>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace {

constexpr int kBearingChannels[] = {73, 109, 132, 154, 211, 213, 185};
constexpr int kFirstEngineChannel = 2560;
constexpr int kLastEngineChannel = 2815;
constexpr int kMagneticVariation = 72;
constexpr int kAllGroup = 4095;
constexpr qint64 kAgeMs = 4999;
constexpr qint64 kVariationAgeMs = 24999;

ChannelConfig newChannel(int channel)
{
    ChannelConfig c;
    c.title = channel < 0 ? QStringLiteral("Select Channel")
                          : QStringLiteral("CH") + QStringLiteral("%1").arg(channel, 2, 10, QLatin1Char('0'));
    return c;
}

// What a reader sees of a channel: its record, or the defaults a new record would have. Readers
// add nothing, so channels that are only looked up never reach the table or the headings file.
ChannelConfig lookup(const QMap<int, ChannelConfig> &table, int channel)
{
    const auto it = table.constFind(channel);
    return it != table.cend() ? it.value() : newChannel(channel);
}

bool parseKey(const QString &key, int &value)
{
    bool ok = false;
    value = key.toInt(&ok, 10);
    return ok;
}

bool isPlaceholder(const ChannelGroup &g)
{
    return g.name == QLatin1String("Unnamed") && g.channels.isEmpty();
}

// Milliseconds since a monotonic stamp; "never" is older than any limit.
qint64 ageSince(qint64 monotonicStamp)
{
    if (monotonicStamp == std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::max();
    return Clock::monotonicMs() - monotonicStamp;
}

// The batch of values stored on this thread that wait to leave together.
struct PendingUpdates
{
    DataStore *store = nullptr;
    int depth = 0;
    QList<Backend::CellData> values;
};
thread_local PendingUpdates t_pendingUpdates;

} // namespace

DataStore::UpdateBatch::UpdateBatch(DataStore *store)
    : m_store(store)
{
    PendingUpdates &pending = t_pendingUpdates;
    if (!store || (pending.depth > 0 && pending.store != store)) {
        // Another store's batch is open on this thread (tests only): this one sends at once.
        m_store = nullptr;
        return;
    }
    pending.store = store;
    if (pending.depth++ == 0)
        pending.values.reserve(256);
}

DataStore::UpdateBatch::~UpdateBatch()
{
    if (!m_store)
        return;
    PendingUpdates &pending = t_pendingUpdates;
    if (--pending.depth > 0)
        return;
    QList<Backend::CellData> values = std::move(pending.values);
    pending.values = {};
    pending.store = nullptr;
    if (values.isEmpty())
        return;
    DataStore *store = m_store;
    const auto send = [store, values] {
        for (const Backend::CellData &data : values)
            emit store->DataUpdate(data);
    };
    if (QThread::currentThread() == store->thread())
        send();
    else
        QMetaObject::invokeMethod(store, send, Qt::QueuedConnection);
}

QString DataStore::expandTitle(int channel, QString raw)
{
    raw.replace(QLatin1Char('%'), Utility::AddDegreeSymbol());
    raw.replace(QLatin1Char('@'), QLatin1Char('%'));
    raw.remove(QStringLiteral("#E "));
    raw.replace(QStringLiteral("#D"), (channel & 0xE0) == 0 ? QStringLiteral("P") : QStringLiteral("S"));
    raw.replace(QStringLiteral("#M"), QString::number((channel >> 5) & 7));
    return raw;
}

// ---- channel table ----

ChannelConfig *DataStore::GetChannelConfig(int channel)
{
    auto it = channelConfigs.find(channel);
    if (it == channelConfigs.end())
        it = channelConfigs.insert(channel, newChannel(channel));
    return &it.value();
}

uchar DataStore::GetChannelFormat(int channel)
{
    QMutexLocker lock(&channelMutex);
    return lookup(channelConfigs, channel).format;
}

uchar DataStore::GetChannelNode(int channel)
{
    QMutexLocker lock(&channelMutex);
    return lookup(channelConfigs, channel).node;
}

void DataStore::SetChannelTitle(int channel, QString title)
{
    QMutexLocker lock(&channelMutex);
    GetChannelConfig(channel)->title = title;
    emit TitleUpdate(channel, expandTitle(channel, title));
}

QString DataStore::GetChannelTitle(int channel, bool)
{
    QMutexLocker lock(&channelMutex);
    return expandTitle(channel, lookup(channelConfigs, channel).title);
}

void DataStore::SetChannelData(int channel, double value, QString text, uchar format, uchar node)
{
    int counted = 0;
    for (const QChar c : std::as_const(text))
        if (c != QLatin1Char('.'))
            ++counted;
    if (text.isEmpty())
        text.prepend(QStringLiteral("    "));
    else if (counted < 4)
        text.prepend(QString(4 - counted, QLatin1Char(' ')));

    QMutexLocker lock(&channelMutex);
    ChannelConfig *c = GetChannelConfig(channel);
    c->value = value;
    c->text = text;
    c->format = format;
    c->node = node;
    c->lastUpdate = Clock::epochMs();
    c->lastUpdateMonotonic = Clock::monotonicMs();
    Backend::CellData data;
    data.channel = channel;
    data.dataString = text;
    data.dataVal = value;
    PendingUpdates &pending = t_pendingUpdates;
    if (pending.store == this)
        pending.values.append(data);
    else
        emit DataUpdate(data);
}

double DataStore::GetChannelData(int channel)
{
    QMutexLocker lock(&channelMutex);
    return lookup(channelConfigs, channel).value;
}

QString DataStore::GetChannelText(int channel)
{
    QMutexLocker lock(&channelMutex);
    const ChannelConfig c = lookup(channelConfigs, channel);
    if (ageSince(c.lastUpdateMonotonic) > kAgeMs)
        return QStringLiteral("OFF");
    return c.text;
}

qint64 DataStore::GetChannelTimestamp(int channel)
{
    QMutexLocker lock(&channelMutex);
    return lookup(channelConfigs, channel).lastUpdate;
}

bool DataStore::HasChannelDataAged(int channel)
{
    QMutexLocker lock(&channelMutex);
    const qint64 limit = channel == kMagneticVariation ? kVariationAgeMs : kAgeMs;
    return ageSince(lookup(channelConfigs, channel).lastUpdateMonotonic) > limit;
}

bool DataStore::GetIsBearingMagnetic()
{
    QMutexLocker lock(&channelMutex);
    return bearingMagnetic;
}

void DataStore::SetBearingMode(bool magnetic)
{
    bool changed = false;
    for (const int channel : kBearingChannels) {
        {
            QMutexLocker lock(&channelMutex);
            auto it = channelConfigs.find(channel);
            if (it == channelConfigs.end())
                continue;
            QString title = it->title;
            if (magnetic)
                title.replace(QStringLiteral("%T"), QStringLiteral("%M"));
            else
                title.replace(QStringLiteral("%M"), QStringLiteral("%T"));
            changed = changed || title != it->title;
            SetChannelTitle(channel, title);
            emit TitleUpdate(channel, GetChannelTitle(channel, false));
        }
    }
    // One save for the whole switch, and none when no title changed (start-up makes two switches
    // over a file that may hold megabytes); saving takes the group mutex, so the channel mutex is
    // released first.
    if (changed)
        SaveChannels(DataFiles::cChannels);
    {
        QMutexLocker lock(&channelMutex);
        bearingMagnetic = magnetic;
    }
    setIniValue(Settings::cBearingMode, magnetic);
    qInfo() << "Bearing mode set to" << (magnetic ? "Magnetic." : "True.");
}

void DataStore::SetEngineMode(engineMode mode)
{
    bool changed = false;
    for (int channel = kFirstEngineChannel; channel <= kLastEngineChannel; ++channel) {
        {
            QMutexLocker lock(&channelMutex);
            auto it = channelConfigs.find(channel);
            if (it == channelConfigs.end())
                continue;
            QString title = it->title;
            switch (mode) {
            case engineMode::SINGLE_ENGINE:
                title.replace(QStringLiteral("#D"), QStringLiteral("#E"));
                title.replace(QStringLiteral("#M"), QStringLiteral("#E"));
                break;
            case engineMode::PORT_STARBOARD:
                title.replace(QStringLiteral("#E"), QStringLiteral("#D"));
                title.replace(QStringLiteral("#M"), QStringLiteral("#D"));
                break;
            case engineMode::NUMBERED_ENGINES:
                title.replace(QStringLiteral("#E"), QStringLiteral("#M"));
                title.replace(QStringLiteral("#D"), QStringLiteral("#M"));
                break;
            }
            changed = changed || title != it->title;
            SetChannelTitle(channel, title);
            emit TitleUpdate(channel, GetChannelTitle(channel, false));
        }
    }
    if (changed)
        SaveChannels(DataFiles::cChannels);
    {
        QMutexLocker lock(&channelMutex);
        currentEngineMode = int(mode);
    }
    setIniValue(Settings::cEngineMode, int(mode));
}

void DataStore::SetEngineSeen(uchar instance)
{
    engineMode derived;
    {
        QMutexLocker lock(&channelMutex);
        engineSeenMask |= uchar(1u << (instance & 7));
        if (engineSeenMask == 1)
            derived = engineMode::SINGLE_ENGINE;
        else if (engineSeenMask == 3)
            derived = engineMode::PORT_STARBOARD;
        else if (engineSeenMask >= 4)
            derived = engineMode::NUMBERED_ENGINES;
        else
            return;
        if (int(derived) == currentEngineMode)
            return;
    }
    SetEngineMode(derived);
}

// ---- channel groups ----

ChannelGroup *DataStore::GetGroupConfig(int group)
{
    auto it = channelGroups.find(group);
    if (it == channelGroups.end()) {
        ChannelGroup g;
        g.number = group;
        it = channelGroups.insert(group, g);
    }
    return &it.value();
}

void DataStore::SetGroupTitle(int group, QString title)
{
    QMutexLocker lock(&groupMutex);
    GetGroupConfig(group)->name = title;
    emit GroupUpdate(group);
}

QString DataStore::GetGroupTitle(int group)
{
    QMutexLocker lock(&groupMutex);
    return GetGroupConfig(group)->name;
}

void DataStore::AddChannelToGroup(int group, int channel)
{
    if (channel < 0)
        return;
    QMutexLocker lock(&groupMutex);
    ChannelGroup *g = GetGroupConfig(group);
    if (g->channels.contains(channel))
        return;
    g->channels.append(channel);
    emit GroupUpdate(group);
}

void DataStore::RemoveChannelFromGroup(int group, int channel)
{
    QMutexLocker lock(&groupMutex);
    ChannelGroup *g = GetGroupConfig(group);
    if (g->channels.removeAll(channel) > 0)
        emit GroupUpdate(group);
}

bool DataStore::IsChannelInGroup(int group, int channel)
{
    QMutexLocker lock(&groupMutex);
    return GetGroupConfig(group)->channels.contains(channel);
}

bool DataStore::IsChannelInAnyGroup(int channel)
{
    QMutexLocker lock(&groupMutex);
    for (const ChannelGroup &g : std::as_const(channelGroups)) {
        if (g.number != kAllGroup && g.channels.contains(channel))
            return true;
    }
    return false;
}

int DataStore::GetGroup(int channel)
{
    if (channel < 0)
        return -1;
    QMutexLocker lock(&groupMutex);
    for (const ChannelGroup &g : std::as_const(channelGroups)) {
        if (g.channels.contains(channel))
            return g.number;
    }
    return -1;
}

QList<int> DataStore::GetGroupKeys()
{
    QMutexLocker lock(&groupMutex);
    QList<int> keys;
    keys.reserve(channelGroups.size());
    for (const ChannelGroup &g : std::as_const(channelGroups))
        keys.append(g.number);
    return keys;
}

void DataStore::dropPlaceholderGroups()
{
    QMutexLocker lock(&groupMutex);
    for (auto it = channelGroups.begin(); it != channelGroups.end();) {
        if (isPlaceholder(it.value()))
            it = channelGroups.erase(it);
        else
            ++it;
    }
}

// ---- headings file ----

QString DataStore::headingsCheckValue(const QJsonObject &document)
{
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QString DataStore::headingsProblem(const QByteArray &content, QJsonObject &root, HeadingsRefusal &refusal)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        refusal = HeadingsRefusal::Parse;
        return error.errorString();
    }
    // Anything but an object with a "channels" object would load as an empty vocabulary: every
    // title gone. Refuse it like a file that fails its check.
    if (!document.isObject() || !document.object().value(QStringLiteral("channels")).isObject()) {
        refusal = HeadingsRefusal::Shape;
        return QStringLiteral("not a headings document");
    }
    root = document.object();
    if (root.contains(QStringLiteral("hash"))) {
        const QString stored = root.value(QStringLiteral("hash")).toString();
        root.remove(QStringLiteral("hash"));
        if (headingsCheckValue(root) != stored) {
            refusal = HeadingsRefusal::Checksum;
            return QStringLiteral("checksum invalid");
        }
    }
    refusal = HeadingsRefusal::None;
    return QString();
}

bool DataStore::LoadChannels(QString file)
{
    const bool ours = !file.startsWith(QLatin1Char(':'));
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(file);
    // A version refused here has been dealt with: the save that follows must not keep it twice.
    if (file == DataFiles::cChannels) {
        QMutexLocker groups(&groupMutex);
        headingsStamp = stamp;
    }
    QByteArray content;
    QString problem;
    const StoredFile::Read read = StoredFile::read(file, content, &problem);
    if (read == StoredFile::Read::TooLarge) {
        qWarning() << "Failed to open headings file: " << file;
        if (ours)
            StoredFile::keepAside(file, problem);
        return false;
    }
    if (read != StoredFile::Read::Ok) {
        qWarning() << "Failed to open headings file: " << file;
        return false;
    }
    QJsonObject root;
    HeadingsRefusal refusal = HeadingsRefusal::None;
    problem = headingsProblem(content, root, refusal);
    switch (refusal) {
    case HeadingsRefusal::None: break;
    case HeadingsRefusal::Parse: qWarning() << "Failed to parse headings file: " << problem; break;
    case HeadingsRefusal::Shape: qWarning() << "Headings file is not a headings document:" << file; break;
    case HeadingsRefusal::Checksum: qWarning() << "Heading file checksum invalid."; break;
    }
    if (refusal != HeadingsRefusal::None) {
        // The built-in titles are about to be saved over it: a hand edit must not vanish.
        if (ours)
            StoredFile::keepAside(file, problem);
        return false;
    }

    QMutexLocker groups(&groupMutex);
    {
        QMutexLocker channels(&channelMutex);
        channelConfigs.clear();
        const QJsonObject titles = root.value(QStringLiteral("channels")).toObject();
        for (auto it = titles.begin(); it != titles.end(); ++it) {
            int channel = 0;
            if (parseKey(it.key(), channel))
                SetChannelTitle(channel, it.value().toString());
        }
    }

    channelGroups.clear();
    const QJsonObject groupsObject = root.value(QStringLiteral("groups")).toObject();
    for (auto it = groupsObject.begin(); it != groupsObject.end(); ++it) {
        int number = 0;
        if (!parseKey(it.key(), number))
            continue;
        const QJsonObject entry = it.value().toObject();
        ChannelGroup *g = GetGroupConfig(number);
        const QJsonValue name = entry.value(QStringLiteral("name"));
        g->name = name.isString() ? name.toString() : QStringLiteral("Unnamed");
        g->number = number;
        const QJsonArray list = entry.value(QStringLiteral("channels")).toArray();
        for (const QJsonValue &v : list) {
            if (v.isDouble())
                g->channels.append(v.toInt(0));
        }
    }

    ChannelGroup *all = GetGroupConfig(kAllGroup);
    all->name = QStringLiteral("All");
    all->number = kAllGroup;
    for (int channel = 1; channel <= 256; ++channel) {
        if (!all->channels.contains(channel))
            all->channels.append(channel);
    }
    dropPlaceholderGroups();
    return true;
}

bool DataStore::SaveChannels(QString file)
{
    QMutexLocker groups(&groupMutex);
    dropPlaceholderGroups();

    QJsonObject titles;
    {
        QMutexLocker channels(&channelMutex);
        for (auto it = channelConfigs.cbegin(); it != channelConfigs.cend(); ++it)
            titles.insert(QString::number(it.key()), it.value().title);
    }
    QJsonObject groupsObject;
    for (const ChannelGroup &g : std::as_const(channelGroups)) {
        QJsonArray list;
        for (const int channel : g.channels)
            list.append(channel);
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), g.name);
        entry.insert(QStringLiteral("channels"), list);
        groupsObject.insert(QString::number(g.number), entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("channels"), titles);
    root.insert(QStringLiteral("groups"), groupsObject);
    root.insert(QStringLiteral("hash"), headingsCheckValue(root));

    const bool tracked = file == DataFiles::cChannels;
    if (tracked) {
        // Replaced from outside since we last read or wrote it: keep a file we could not load.
        const StoredFile::Stamp now = StoredFile::Stamp::of(file);
        if (now.exists && now != headingsStamp) {
            QByteArray content;
            QString problem;
            QJsonObject ignored;
            HeadingsRefusal refusal = HeadingsRefusal::None;
            if (StoredFile::read(file, content, &problem) == StoredFile::Read::Ok)
                problem = headingsProblem(content, ignored, refusal);
            if (!problem.isEmpty())
                StoredFile::keepAside(file, problem);
        }
    }
    const StoredFile::Saved result = StoredFile::save(file, QJsonDocument(root).toJson(QJsonDocument::Indented));
    switch (result) {
    case StoredFile::Saved::OpenFailed: qWarning() << "Unable to open data headings."; break;
    case StoredFile::Saved::WriteFailed: qWarning() << "Error writing data headings. Reverting.."; break;
    case StoredFile::Saved::CommitFailed: qWarning() << "Error saving data headings. Reverting.."; break;
    case StoredFile::Saved::Written:
    case StoredFile::Saved::Unchanged: break;
    }
    if (tracked)
        headingsStamp = StoredFile::Stamp::of(file);
    return StoredFile::succeeded(result);
}

void DataStore::DoHeadingReset()
{
    if (LoadChannels(DataFiles::cDefaultChannels)) {
        if (SaveChannels(DataFiles::cChannels))
            qInfo() << "Successfully reset to default channel titles.";
        else
            qWarning() << "Failed to reset channel titles to default.";
    } else {
        qWarning() << "Failed to load default channel titles.";
    }
    {
        QMutexLocker lock(&channelMutex);
        engineSeenMask = 0;
    }
    QMutexLocker lock(&formatMutex);
    userChannelFormats.clear();
    if (SaveUserChannelFormats(DataFiles::cUserChannelFormats))
        qInfo() << "Successfully reset to default user channel formats.";
    else
        qWarning() << "Failed to save user channel formats after reset.";
}
