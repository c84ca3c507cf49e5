// The channel table with its title modes, the channel groups and the headings file.
#include "DataStore.h"

#include "Clock.h"
#include "DataFiles.h"
#include "Platform.h"
#include "StoredFile.h"
#include "TellOnce.h"
#include "Utility.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonParseError>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Failing saves of the data headings file already told.
Platform::TellOnce g_headingsFailing;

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

const QMetaMethod &titleUpdateSignal()
{
    static const QMetaMethod titleUpdate = QMetaMethod::fromSignal(&DataStore::TitleUpdate);
    return titleUpdate;
}

// The channel table a headings file's titles make, built in one pass: setting ~60,000 titles one
// by one cost more than parsing the file. Keys such as "7" and "07" name one channel; the object
// hands its keys over in sorted text order, and the key that sorts last wins ("7" over "07"), as it
// did title by title.
QMap<int, ChannelConfig> titleTable(const QJsonObject &titles)
{
    std::vector<std::pair<int, QString>> entries;
    entries.reserve(size_t(titles.size()));
    for (auto it = titles.begin(); it != titles.end(); ++it) {
        int channel = 0;
        if (parseKey(it.key(), channel))
            entries.emplace_back(channel, it.value().toString());
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::map<int, ChannelConfig> table;
    for (auto &entry : entries) {
        if (!table.empty() && std::prev(table.end())->first == entry.first) {
            std::prev(table.end())->second.title = std::move(entry.second);
            continue;
        }
        ChannelConfig c;
        c.title = std::move(entry.second);
        table.emplace_hint(table.end(), entry.first, std::move(c));
    }
    return QMap<int, ChannelConfig>(std::move(table));
}

// Drops the groups that name nothing: unnamed and empty.
void dropPlaceholders(QMap<int, ChannelGroup> &table)
{
    for (auto it = table.begin(); it != table.end();)
        it = it->name == QLatin1String("Unnamed") && it->channels.isEmpty() ? table.erase(it) : std::next(it);
}

// Milliseconds since a monotonic stamp; "never" is older than any limit.
qint64 ageSince(qint64 monotonicStamp)
{
    if (monotonicStamp == std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::max();
    return Clock::monotonicMs() - monotonicStamp;
}

// Values wait in blocks small enough for the allocator's quick bins: one large block a round
// made it first gather up every small block freed since (the round's own texts).
struct ValueBlock
{
    static constexpr int cSize = 24;
    std::array<Backend::CellData, cSize> values;
    int count = 0;
};
using ValueBlocks = std::vector<std::unique_ptr<ValueBlock>>;

// The values stored on this thread that wait to leave together: those of the open batch and,
// under pacing, of the batches since the last hand-over.
struct PendingUpdates
{
    DataStore *store = nullptr;
    int depth = 0;
    ValueBlocks blocks;
    // The time of the batch's first value, which every value of the batch takes.
    qint64 epochMs = 0;
    qint64 monotonicMs = std::numeric_limits<qint64>::min();
    // This thread's pacing, if it has one.
    DataStore::HandOverPacing *pacing = nullptr;
};
thread_local PendingUpdates t_pendingUpdates;
// Set while SetChannelData emits holding channelMutex.
thread_local bool t_emittingLocked = false;
// Set while a hand-over emits a value that a later one hides on screen.
thread_local bool t_hiddenOnScreen = false;

bool holdsDigit(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// For each value of a hand-over, in order, whether a later one of its channel hides it on the
// screens: they show the last text, and the last value whose text holds a digit.
std::vector<bool> hiddenValues(const ValueBlocks &blocks)
{
    std::vector<const Backend::CellData *> values;
    for (const std::unique_ptr<ValueBlock> &block : blocks) {
        for (int i = 0; i < block->count; ++i)
            values.push_back(&block->values[size_t(i)]);
    }
    constexpr uchar cLater = 1;
    constexpr uchar cLaterDigit = 2;
    QHash<int, uchar> later;
    std::vector<bool> hidden(values.size(), false);
    for (size_t i = values.size(); i-- > 0;) {
        uchar &seen = later[values[i]->channel];
        const bool digit = holdsDigit(values[i]->dataString);
        hidden[i] = (seen & cLater) && (!digit || (seen & cLaterDigit));
        seen |= cLater | (digit ? cLaterDigit : 0);
    }
    return hidden;
}

// The pacing's own clock: real time whatever clock the store's ages run on, as its timer's is.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Sends what waits on this thread, unless pacing holds it back (`paced`) because the last hand-over
// was less than an interval ago; then the pacing's timer sends it when the interval is over.
void DataStore::handOverPending(bool paced)
{
    PendingUpdates &pending = t_pendingUpdates;
    DataStore *store = pending.store;
    if (pending.blocks.empty()) {
        pending.store = nullptr;
        return;
    }
    HandOverPacing *pacing = pending.pacing;
    if (pacing && pacing->m_store == store) {
        const qint64 now = steadyMs();
        const qint64 since = now - pacing->m_lastHandOverMs;
        if (paced && since < pacing->m_intervalMs) {
            // An interval from the first value that waits: frames that keep coming send it first, at the
            // first to end once the interval since the last hand-over is over, so the timer wakes the
            // thread only when they stop.
            if (!pacing->m_timer->isActive())
                pacing->m_timer->start(int(pacing->m_intervalMs));
            return;
        }
        pacing->m_timer->stop();
        pacing->m_lastHandOverMs = now;
    }
    auto blocks = std::make_shared<ValueBlocks>(std::move(pending.blocks));
    pending.blocks = ValueBlocks();
    pending.store = nullptr;
    const auto send = [store, blocks] {
        const std::vector<bool> hidden = hiddenValues(*blocks);
        size_t at = 0;
        for (const std::unique_ptr<ValueBlock> &block : *blocks) {
            for (int i = 0; i < block->count; ++i) {
                const bool was = std::exchange(t_hiddenOnScreen, hidden[at++]);
                emit store->DataUpdate(block->values[size_t(i)]);
                t_hiddenOnScreen = was;
            }
        }
    };
    if (QThread::currentThread() == store->thread())
        send();
    else
        QMetaObject::invokeMethod(store, send, Qt::QueuedConnection);
}

DataStore::UpdateBatch::UpdateBatch(DataStore *store)
    : m_store(store)
{
    PendingUpdates &pending = t_pendingUpdates;
    if (!store || (pending.depth > 0 && pending.store != store)) {
        // Another store's batch is open on this thread (tests only): this one sends at once.
        m_store = nullptr;
        return;
    }
    // Values of another store still waiting for their pacing leave first (tests only).
    if (pending.depth == 0 && pending.store && pending.store != store)
        handOverPending(false);
    pending.store = store;
    ++pending.depth;
}

DataStore::UpdateBatch::~UpdateBatch()
{
    if (!m_store)
        return;
    PendingUpdates &pending = t_pendingUpdates;
    if (--pending.depth > 0)
        return;
    pending.monotonicMs = std::numeric_limits<qint64>::min();
    handOverPending(true);
}

DataStore::HandOverPacing::HandOverPacing(DataStore *store, QObject *owner, int intervalMs)
    : m_store(store), m_intervalMs(intervalMs), m_lastHandOverMs(std::numeric_limits<qint64>::min() / 2),
      m_timer(new QTimer(owner))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        // A batch still open (an event loop run inside it) sends when it ends.
        if (t_pendingUpdates.pacing == this && t_pendingUpdates.depth == 0)
            handOverPending(false);
    });
    // On the store's own thread values go out at once, as ever.
    if (store && QThread::currentThread() != store->thread())
        t_pendingUpdates.pacing = this;
}

DataStore::HandOverPacing::~HandOverPacing()
{
    delete m_timer;
    PendingUpdates &pending = t_pendingUpdates;
    if (pending.pacing != this)
        return;
    pending.pacing = nullptr;
    if (pending.depth == 0 && pending.store == m_store)
        handOverPending(false);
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
    if (it == channelConfigs.end()) {
        it = channelConfigs.insert(channel, newChannel(channel));
        headingsChanged();
    }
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
    if (channel >= cChannelLimit)
        return;
    QMutexLocker lock(&channelMutex);
    ChannelConfig *c = GetChannelConfig(channel);
    if (c->title != title) {
        c->title = title;
        headingsChanged();
    }
    // Loading a large headings file at construction sets every title before anyone listens.
    if (isSignalConnected(titleUpdateSignal()))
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
    if (counted < 4) {
        const qsizetype missing = 4 - counted;
        QString padded(missing + text.size(), Qt::Uninitialized);
        std::fill(padded.begin(), padded.begin() + missing, QLatin1Char(' '));
        std::copy(text.cbegin(), text.cend(), padded.begin() + missing);
        text = padded;
    }

    PendingUpdates &pending = t_pendingUpdates;
    // Under pacing a value stored outside a batch waits with the others, in order.
    std::optional<UpdateBatch> own;
    if (pending.depth == 0 && pending.pacing && pending.pacing->m_store == this)
        own.emplace(this);
    const bool batched = pending.depth > 0 && pending.store == this;
    // Values of one batch arrived within a few milliseconds: they share one reading of the clocks.
    if (batched && pending.monotonicMs == std::numeric_limits<qint64>::min()) {
        pending.epochMs = Clock::epochMs();
        pending.monotonicMs = Clock::monotonicMs();
    }
    QMutexLocker lock(&channelMutex);
    ChannelConfig *c = GetChannelConfig(channel);
    c->value = value;
    c->text = text;
    c->format = format;
    c->node = node;
    c->lastUpdate = batched ? pending.epochMs : Clock::epochMs();
    c->lastUpdateMonotonic = batched ? pending.monotonicMs : Clock::monotonicMs();
    if (batched) {
        if (pending.blocks.empty() || pending.blocks.back()->count == ValueBlock::cSize)
            pending.blocks.push_back(std::make_unique<ValueBlock>());
        ValueBlock &block = *pending.blocks.back();
        Backend::CellData &data = block.values[size_t(block.count++)];
        data.channel = channel;
        data.dataString = text;
        data.dataVal = value;
        return;
    }
    Backend::CellData data;
    data.channel = channel;
    data.dataString = text;
    data.dataVal = value;
    const bool wasLocked = std::exchange(t_emittingLocked, true);
    emit DataUpdate(data);
    t_emittingLocked = wasLocked;
}

bool DataStore::emittingLocked()
{
    return t_emittingLocked;
}

bool DataStore::hiddenOnScreen()
{
    return t_hiddenOnScreen;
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
    QMap<int, ChannelGroup> &table = groupTable();
    auto it = table.find(group);
    if (it == table.end()) {
        ChannelGroup g;
        g.number = group;
        it = table.insert(group, g);
        headingsChanged();
    }
    return &it.value();
}

void DataStore::SetGroupTitle(int group, QString title)
{
    QMutexLocker lock(&groupMutex);
    ChannelGroup *g = GetGroupConfig(group);
    if (g->name != title) {
        g->name = title;
        headingsChanged();
    }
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
    headingsChanged();
    emit GroupUpdate(group);
}

void DataStore::RemoveChannelFromGroup(int group, int channel)
{
    QMutexLocker lock(&groupMutex);
    ChannelGroup *g = GetGroupConfig(group);
    if (g->channels.removeAll(channel) > 0) {
        headingsChanged();
        emit GroupUpdate(group);
    }
}

bool DataStore::IsChannelInGroup(int group, int channel)
{
    QMutexLocker lock(&groupMutex);
    return GetGroupConfig(group)->channels.contains(channel);
}

bool DataStore::IsChannelInAnyGroup(int channel)
{
    QMutexLocker lock(&groupMutex);
    for (const ChannelGroup &g : std::as_const(groupTable())) {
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
    for (const ChannelGroup &g : std::as_const(groupTable())) {
        if (g.channels.contains(channel))
            return g.number;
    }
    return -1;
}

QList<int> DataStore::GetGroupKeys()
{
    QMutexLocker lock(&groupMutex);
    QList<int> keys;
    keys.reserve(groupTable().size());
    for (const ChannelGroup &g : std::as_const(groupTable()))
        keys.append(g.number);
    return keys;
}

void DataStore::dropPlaceholderGroups()
{
    QMutexLocker lock(&groupMutex);
    dropPlaceholders(groupTable());
}

// ---- headings file ----

namespace {

// Qt's indented writer puts the last member of a document last: "hash", in a file this program
// wrote, after "channels" and "groups".
const QByteArray kHashMember = QByteArrayLiteral(",\n    \"hash\": \"");
const QByteArray kDocumentEnd = QByteArrayLiteral("\n}\n");
// ... and "channels" first, then "groups".
const QByteArray kChannelsStart = QByteArrayLiteral("{\n    \"channels\": {");
const QByteArray kGroupsMember = QByteArrayLiteral(",\n    \"groups\": ");

QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// True when the file's own text, without its "hash" line, has the check value it names: the text
// of a file this program wrote is exactly the indented document the check value is made of, so
// checking the text spares serialising the parsed document again.
bool textHasCheckValue(const QByteArray &content, const QString &stored)
{
    const qsizetype at = content.lastIndexOf(kHashMember);
    if (at < 0 || content.size() - at != kHashMember.size() + 32 + 1 + kDocumentEnd.size())
        return false;
    if (!content.endsWith('"' + kDocumentEnd) || content.mid(at + kHashMember.size(), 32) != stored.toLatin1())
        return false;
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArrayView(content.constData(), at));
    md5.addData(kDocumentEnd);
    return md5.result().toHex() == stored.toLatin1();
}

} // namespace

QJsonObject DataStore::objectInKeyOrder(std::vector<std::pair<QString, QJsonValue>> &members)
{
    // Sorted by key, as the object keeps its members: each insert then lands at the end, and the
    // object is built in one pass rather than by moving its members for every key.
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QJsonObject object;
    for (auto &member : members)
        object.insert(member.first, member.second);
    return object;
}

QString DataStore::headingsCheckValue(const QJsonObject &document)
{
    return QString::fromLatin1(md5Hex(QJsonDocument(document).toJson(QJsonDocument::Indented)));
}

QString DataStore::headingsProblem(const QByteArray &content, QJsonObject &root, HeadingsRefusal &refusal,
                                   bool *ownText)
{
    if (ownText)
        *ownText = false;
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
        const bool own = textHasCheckValue(content, stored);
        if (ownText)
            *ownText = own;
        if (!own && headingsCheckValue(root) != stored) {
            refusal = HeadingsRefusal::Checksum;
            return QStringLiteral("checksum invalid");
        }
    }
    refusal = HeadingsRefusal::None;
    return QString();
}

// A headings file read, checked and made into tables, ready to be installed in a store.
struct HeadingsFile
{
    // Reads and parses `file` (on any thread: it touches no store).
    static HeadingsFile of(const QString &file);
    // The same, but a file this program wrote has only its titles parsed: its groups are left as
    // text, for the store to take in when they are first used (the first page shows titles only,
    // and in a large file most of the text is groups).
    static HeadingsFile titlesFirst(const QString &file);

    struct Group
    {
        int number = 0;
        QString name;
        QList<int> channels;
    };
    static std::vector<Group> groupsOf(const QJsonObject &groups);

    // The file as it was before it was read: when it is still this one, what was read is what it holds.
    StoredFile::Stamp stamp;
    StoredFile::Read read = StoredFile::Read::Missing;
    QString problem;
    DataStore::HeadingsRefusal refusal = DataStore::HeadingsRefusal::None;
    bool ownText = false;
    QJsonObject root;
    QMap<int, ChannelConfig> titles;
    std::vector<Group> groups;
    // Set when the groups were left as text (titlesFirst).
    DataStore::UnreadGroups unreadGroups;

private:
    static HeadingsFile parse(const QString &file, bool titlesFirst);
    // The titles alone, when `content` is this program's own text in its writer's layout.
    bool takeTitlesOnly(const QByteArray &content);
};

std::vector<HeadingsFile::Group> HeadingsFile::groupsOf(const QJsonObject &groups)
{
    std::vector<Group> list;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        Group group;
        if (!parseKey(it.key(), group.number))
            continue;
        const QJsonObject entry = it.value().toObject();
        const QJsonValue name = entry.value(QStringLiteral("name"));
        group.name = name.isString() ? name.toString() : QStringLiteral("Unnamed");
        const QJsonArray channels = entry.value(QStringLiteral("channels")).toArray();
        group.channels.reserve(channels.size());
        for (const QJsonValue &v : channels) {
            if (v.isDouble())
                group.channels.append(v.toInt(0));
        }
        list.push_back(std::move(group));
    }
    return list;
}

HeadingsFile HeadingsFile::of(const QString &file)
{
    return parse(file, false);
}

HeadingsFile HeadingsFile::titlesFirst(const QString &file)
{
    return parse(file, true);
}

HeadingsFile HeadingsFile::parse(const QString &file, bool titlesFirst)
{
    HeadingsFile parsed;
    parsed.stamp = StoredFile::Stamp::of(file);
    QByteArray content;
    parsed.read = StoredFile::read(file, content, &parsed.problem);
    if (parsed.read != StoredFile::Read::Ok)
        return parsed;
    if (titlesFirst && parsed.takeTitlesOnly(content))
        return parsed;
    parsed.problem = DataStore::headingsProblem(content, parsed.root, parsed.refusal, &parsed.ownText);
    if (parsed.refusal != DataStore::HeadingsRefusal::None)
        return parsed;
    parsed.titles = titleTable(parsed.root.value(QStringLiteral("channels")).toObject());
    parsed.groups = groupsOf(parsed.root.value(QStringLiteral("groups")).toObject());
    return parsed;
}

bool HeadingsFile::takeTitlesOnly(const QByteArray &content)
{
    // The layout first, then the check value over the whole text, which a file of ours always has.
    const qsizetype hashAt = content.lastIndexOf(kHashMember);
    const qsizetype groupsAt = content.indexOf(kGroupsMember);
    if (!content.startsWith(kChannelsStart) || hashAt < 0 || groupsAt < 0 || groupsAt > hashAt)
        return false;
    if (!textHasCheckValue(content, QString::fromLatin1(content.mid(hashAt + kHashMember.size(), 32))))
        return false;
    const qsizetype from = groupsAt + kGroupsMember.size();
    if (content.at(from) != '{' || content.at(hashAt - 1) != '}')
        return false;
    // The text before "groups" is a document of the titles alone; anything else is not our layout.
    QJsonParseError error{};
    const QJsonDocument titlesOnly = QJsonDocument::fromJson(content.first(groupsAt) + kDocumentEnd, &error);
    if (error.error != QJsonParseError::NoError || !titlesOnly.isObject() || titlesOnly.object().size() != 1
        || !titlesOnly.object().value(QStringLiteral("channels")).isObject())
        return false;
    root = titlesOnly.object();
    titles = titleTable(root.value(QStringLiteral("channels")).toObject());
    ownText = true;
    unreadGroups = {content, from, hashAt - from};
    return true;
}

namespace {

// A headings file's groups in the table, then the group of all channels (every channel from 1 to 256
// in it, after those the file lists there), and no placeholder left.
void installGroups(QMap<int, ChannelGroup> &table, std::vector<HeadingsFile::Group> &&groups)
{
    for (HeadingsFile::Group &entry : groups) {
        ChannelGroup &g = table[entry.number];
        g.name = std::move(entry.name);
        g.number = entry.number;
        if (g.channels.isEmpty())
            g.channels = std::move(entry.channels);
        else
            g.channels.append(entry.channels);
    }
    ChannelGroup &all = table[kAllGroup];
    all.name = QStringLiteral("All");
    all.number = kAllGroup;
    std::bitset<257> listed;
    for (const int channel : std::as_const(all.channels))
        if (channel >= 1 && channel <= 256)
            listed.set(size_t(channel));
    for (int channel = 1; channel <= 256; ++channel) {
        if (!listed.test(size_t(channel)))
            all.channels.append(channel);
    }
    dropPlaceholders(table);
}

} // namespace

QMap<int, ChannelGroup> &DataStore::groupTable()
{
    if (!unreadGroups.text.isNull())
        takeInUnreadGroups();
    return channelGroups;
}

void DataStore::takeInUnreadGroups()
{
    const UnreadGroups unread = std::exchange(unreadGroups, {});
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(unread.text.constData() + unread.from, unread.size), &error);
    std::vector<HeadingsFile::Group> groups;
    if (document.isObject()) {
        groups = HeadingsFile::groupsOf(document.object());
    } else {
        // Only a text made to carry our check value comes here: its groups are kept aside, and the
        // next save writes the file whole again.
        qWarning() << "Failed to parse headings file: " << error.errorString();
        StoredFile::keepContentAside(DataFiles::cChannels, error.errorString());
        headingsChanged();
    }
    installGroups(channelGroups, std::move(groups));
}

void DataStore::takeInGroups()
{
    QMutexLocker lock(&groupMutex);
    groupTable();
}

namespace {

// "headings.json" read ahead at start-up, until a store takes it.
QMutex g_readAheadMutex;
std::optional<QFuture<HeadingsFile>> g_readAhead;

// What was read ahead of `file`, when the file has not changed since; else nothing (read it now).
std::optional<HeadingsFile> takeReadAhead(const QString &file)
{
    std::optional<QFuture<HeadingsFile>> future;
    {
        QMutexLocker lock(&g_readAheadMutex);
        future.swap(g_readAhead);
    }
    if (!future)
        return std::nullopt;
    // The store's tables are built from it: waited for, never a page with the titles missing.
    HeadingsFile parsed = future->takeResult();
    if (parsed.stamp != StoredFile::Stamp::of(file))
        return std::nullopt;
    return parsed;
}

} // namespace

void DataStore::readChannelsAhead()
{
    QMutexLocker lock(&g_readAheadMutex);
    g_readAhead = QtConcurrent::run([file = DataFiles::cChannels] { return HeadingsFile::titlesFirst(file); });
}

bool DataStore::LoadChannels(QString file)
{
    const bool ours = !file.startsWith(QLatin1Char(':'));
    const bool tracked = file == DataFiles::cChannels;
    // The built-in titles (a heading reset, on the store's thread) wait for no save of the file.
    std::optional<QMutexLocker<QMutex>> saving;
    if (tracked)
        saving.emplace(&headingsFileMutex);
    std::optional<HeadingsFile> ahead = tracked ? takeReadAhead(file) : std::nullopt;
    HeadingsFile parsed = ahead ? std::move(*ahead) : HeadingsFile::of(file);
    // A version refused here has been dealt with: the save that follows must not keep it twice.
    if (tracked) {
        QMutexLocker lock(&stampMutex);
        headingsStamp = parsed.stamp;
    }
    if (parsed.read == StoredFile::Read::TooLarge || parsed.read == StoredFile::Read::NotAFile) {
        qWarning() << "Failed to open headings file: " << file;
        if (ours)
            StoredFile::keepContentAside(file, parsed.problem);
        return false;
    }
    if (parsed.read != StoredFile::Read::Ok) {
        qWarning() << "Failed to open headings file: " << file;
        return false;
    }
    switch (parsed.refusal) {
    case HeadingsRefusal::None: break;
    case HeadingsRefusal::Parse: qWarning() << "Failed to parse headings file: " << parsed.problem; break;
    case HeadingsRefusal::Shape: qWarning() << "Headings file is not a headings document:" << file; break;
    case HeadingsRefusal::Checksum: qWarning() << "Heading file checksum invalid."; break;
    }
    if (parsed.refusal != HeadingsRefusal::None) {
        // The built-in titles are about to be saved over it: a hand edit must not vanish.
        if (ours)
            StoredFile::keepContentAside(file, parsed.problem);
        return false;
    }

    // Both held to the end, so the change count taken there covers exactly what was loaded.
    QMutexLocker groups(&groupMutex);
    QMutexLocker channels(&channelMutex);
    channelConfigs.clear();
    if (isSignalConnected(titleUpdateSignal())) {
        // Listeners (a reset while running) hear of every title as it lands.
        const QJsonObject titles = parsed.root.value(QStringLiteral("channels")).toObject();
        for (auto it = titles.begin(); it != titles.end(); ++it) {
            int channel = 0;
            if (parseKey(it.key(), channel))
                SetChannelTitle(channel, it.value().toString());
        }
    } else {
        channelConfigs = std::move(parsed.titles);
    }

    channelGroups.clear();
    unreadGroups = std::move(parsed.unreadGroups);
    if (unreadGroups.text.isNull())
        installGroups(channelGroups, std::move(parsed.groups));
    headingsChanged();
    // Our own file holds what was just loaded: saving it again before anything changes would write
    // the same bytes.
    if (tracked)
        headingsSavedGeneration = parsed.ownText ? headingsGeneration.load() : 0;
    return true;
}

bool DataStore::SaveChannels(QString file)
{
    return saveOrRequest(file == DataFiles::cChannels, headingsSave, headingsAsked,
                         [&] { return writeChannels(file); });
}

bool DataStore::saveOrRequest(bool tracked, PendingSave &pending, std::atomic<quint64> &asked,
                              const std::function<bool()> &write)
{
    if (!tracked)
        return write();
    if (filesReset)
        return false;
    ++asked;
    pending.request();
    return true;
}

void DataStore::noteLanded(std::atomic<quint64> &landed, quint64 asked)
{
    quint64 held = landed.load();
    while (held < asked && !landed.compare_exchange_weak(held, asked)) {
    }
}

bool DataStore::saveResetText(const QString &file, const QByteArray &text, std::atomic<bool> &landed,
                              PendingSave &pending)
{
    if (landed)
        return true;
    const bool saved = StoredFile::succeeded(StoredFile::save(file, text));
    landed = saved;
    if (!saved)
        pending.retry();
    return saved;
}

void DataStore::tellReset(std::atomic<ResetNews> &news, bool saved, const char *success, const char *failure)
{
    ResetNews held = news.load();
    if (held == ResetNews::None)
        return;
    if (saved) {
        if (news.compare_exchange_strong(held, ResetNews::None))
            qInfo() << success;
    } else if (held == ResetNews::Due && news.compare_exchange_strong(held, ResetNews::FailureTold)) {
        qWarning() << failure;
    }
}

bool DataStore::writeChannels(const QString &file)
{
    const bool tracked = file == DataFiles::cChannels;
    QMutexLocker saving(&headingsFileMutex);
    if (tracked && filesReset)
        return saveResetText(file, headingsResetText, headingsResetLanded, headingsSave);
    // Taken before the tables: what was changed before it was asked for is in the copy.
    const quint64 asked = headingsAsked.load();
    StoredFile::Stamp known;
    if (tracked) {
        QMutexLocker lock(&stampMutex);
        known = headingsStamp;
    }
    // Looked at before the tables are: groups not yet taken in from the file stay unread.
    if (tracked && headingsGeneration.load() == headingsSavedGeneration) {
        const StoredFile::Stamp now = StoredFile::Stamp::of(file);
        if (now.exists && now == known) {
            noteLanded(headingsLanded, asked);
            tellReset(headingsResetNews, true, "Successfully reset to default channel titles.",
                      "Failed to reset channel titles to default.");
            return true;
        }
    }
    // Copies of the tables (shared until the CAN thread changes them), so that thread never waits
    // for the file.
    QMap<int, ChannelConfig> channels;
    QMap<int, ChannelGroup> groups;
    quint64 generation = 0;
    {
        QMutexLocker groupLock(&groupMutex);
        dropPlaceholderGroups();
        QMutexLocker channelLock(&channelMutex);
        channels = channelConfigs;
        groups = groupTable();
        generation = headingsGeneration;
    }

    std::vector<std::pair<QString, QJsonValue>> titles;
    titles.reserve(size_t(channels.size()));
    for (auto it = channels.cbegin(); it != channels.cend(); ++it)
        titles.emplace_back(QString::number(it.key()), it.value().title);
    std::vector<std::pair<QString, QJsonValue>> groupEntries;
    groupEntries.reserve(size_t(groups.size()));
    for (const ChannelGroup &g : std::as_const(groups)) {
        QJsonArray list;
        for (const int channel : g.channels)
            list.append(channel);
        QJsonObject entry;
        entry.insert(QStringLiteral("channels"), list);
        entry.insert(QStringLiteral("name"), g.name);
        groupEntries.emplace_back(QString::number(g.number), entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("channels"), objectInKeyOrder(titles));
    root.insert(QStringLiteral("groups"), objectInKeyOrder(groupEntries));

    // Serialised once: the check value is made of this text, and the file is the same text with
    // "hash" added as its last member.
    QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    const QByteArray check = md5Hex(text);
    if (text.endsWith(kDocumentEnd)) {
        text.chop(kDocumentEnd.size());
        text += kHashMember + check + '"' + kDocumentEnd;
    } else {
        root.insert(QStringLiteral("hash"), QString::fromLatin1(check));
        text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    }

    StoredFile::Guard guard;
    if (tracked) {
        // Replaced from outside since we last read or wrote it: keep a file we could not load.
        const StoredFile::Stamp now = StoredFile::Stamp::of(file);
        if (now.exists && now != known) {
            QByteArray content;
            QString problem;
            QJsonObject ignored;
            HeadingsRefusal refusal = HeadingsRefusal::None;
            if (StoredFile::read(file, content, &problem) == StoredFile::Read::Ok)
                problem = headingsProblem(content, ignored, refusal);
            // What could not be kept is not replaced: the save waits for it.
            if (!problem.isEmpty() && !StoredFile::keepContentAside(file, problem)) {
                headingsSave.retry();
                return false;
            }
        }
        // Only the file looked at is replaced: one put in its place meanwhile is looked at first.
        guard.expected = StoredFile::Stamp::of(file);
    }
    StoredFile::Stamp written;
    const StoredFile::Saved result = StoredFile::save(file, text, &written, tracked ? &guard : nullptr);
    if (result == StoredFile::Saved::ChangedMeanwhile) {
        headingsSave.request();
        return false;
    }
    // A failing save is retried every few seconds: said once until one goes through.
    const bool tell = !StoredFile::succeeded(result) && g_headingsFailing.first(QFileInfo(file).absoluteFilePath());
    if (StoredFile::succeeded(result))
        g_headingsFailing.forget(QFileInfo(file).absoluteFilePath());
    switch (tell ? result : StoredFile::Saved::Unchanged) {
    case StoredFile::Saved::OpenFailed: qWarning() << "Unable to open data headings."; break;
    case StoredFile::Saved::WriteFailed: qWarning() << "Error writing data headings. Reverting.."; break;
    case StoredFile::Saved::CommitFailed: qWarning() << "Error saving data headings. Reverting.."; break;
    case StoredFile::Saved::Written:
    case StoredFile::Saved::Unchanged:
    case StoredFile::Saved::ChangedMeanwhile:
    case StoredFile::Saved::NotDurable: break;
    }
    const bool saved = StoredFile::succeeded(result);
    if (tracked) {
        {
            // What another program put in place since is not ours.
            QMutexLocker lock(&stampMutex);
            headingsStamp = saved ? written : StoredFile::Stamp::of(file);
        }
        headingsSavedGeneration = saved ? generation : 0;
        headingsSave.noteSize(text.size());
        if (saved)
            noteLanded(headingsLanded, asked);
        else
            headingsSave.retry();
        tellReset(headingsResetNews, saved, "Successfully reset to default channel titles.",
                  "Failed to reset channel titles to default.");
    }
    return saved;
}

void DataStore::DoHeadingReset()
{
    // Each reset is told once its file holds it (or its save first fails: it is made again).
    if (LoadChannels(DataFiles::cDefaultChannels)) {
        headingsResetNews = ResetNews::Due;
        if (!SaveChannels(DataFiles::cChannels)) {
            headingsResetNews = ResetNews::None;
            qWarning() << "Failed to reset channel titles to default.";
        }
    } else {
        qWarning() << "Failed to load default channel titles.";
    }
    {
        QMutexLocker lock(&channelMutex);
        engineSeenMask = 0;
    }
    {
        QMutexLocker lock(&formatMutex);
        userChannelFormats.clear();
    }
    formatsResetNews = ResetNews::Due;
    if (!SaveUserChannelFormats(DataFiles::cUserChannelFormats)) {
        formatsResetNews = ResetNews::None;
        qWarning() << "Failed to save user channel formats after reset.";
    }
}
