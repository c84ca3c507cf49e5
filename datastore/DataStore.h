#pragma once

#include "Backend.h"
#include "ChannelTypes.h"
#include "ConfigHandler.h"
#include "GraphPeriod.h"
#include "IniSettings.h"
#include "PendingSave.h"
#include "StoredFile.h"

#include <QColor>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

class Database;
class QFileSystemWatcher;
class QTimer;

// Key names of the INI settings in "config.ini".
namespace Settings {
inline const QString cOSVersion = QStringLiteral("OS Version");
inline const QString cCurrentPage = QStringLiteral("Current Page");
inline const QString cLightingLevel = QStringLiteral("Lighting Level");
inline const QString cBearingMode = QStringLiteral("Bearing Mode");
inline const QString cEngineMode = QStringLiteral("Engine Mode");
inline const QString cMenuTheme = QStringLiteral("Menu Theme");
inline const QString cLightingOverdrive = QStringLiteral("Lighting Overdrive");
inline const QString cKeyLock = QStringLiteral("Keypad Lock");
inline const QString cTimerValue = QStringLiteral("Timer Value");
} // namespace Settings

// A headings file read and parsed (DataStoreChannels.cpp).
struct HeadingsFile;

// The centre of the system: channel values, titles, groups and formats, the configuration
// document with its file, the INI settings and the display state.
//
// Threads: the GUI thread owns the object; the CAN thread calls the channel, group and format
// operations and a few lighting and time operations directly.
// Locks, always taken in this order (a thread holding one never takes an earlier one):
//   documentMutex  the configuration document and the display-state members
//   groupMutex     the group table
//   channelMutex   the channel table, the bearing and engine modes
//   formatMutex    the two user-format tables; never held together with another store mutex
// The INI settings guard themselves with a lock of their own, innermost.
// All are recursive. No signal leaves while documentMutex is held: its receivers (the
// microcontroller link writes to a serial line that can stall for seconds) would hold up the CAN
// thread, which takes it for every time stamp. Signals raised under it wait until the outermost
// DocumentLock of the thread is released and then leave in the order they were raised.
// DataUpdate, TitleUpdate and GroupUpdate leave with channelMutex or groupMutex held, and every
// receiver outside the store lives on the GUI thread: a receiver called directly (an emit on the
// GUI thread) must not use the document operations, or it would take documentMutex after
// channelMutex. The values of a hand-over (see UpdateBatch) leave holding no lock, and
// connectDataUpdate makes use of that.
class DataStore : public QObject
{
    Q_OBJECT

public:
    DataStore();
    ~DataStore() override;

    virtual bool LoadChannels(QString file);
    // Starts reading and parsing "headings.json" of the working directory on a pool thread, for the
    // store about to be made: its first load of that file takes the tables from there (waiting for
    // them) while the file is still the one read, and reads it again otherwise.
    static void readChannelsAhead();
    // What was read ahead of a file this program wrote holds its titles and leaves its groups as
    // text: the group table takes them in at its first use, or here (once the first page is on the
    // screen), whichever comes first.
    void takeInGroups();
    // Saving "headings.json", from any thread, asks for a coalesced save made on a saving thread and
    // returns true at once: no thread that changes the titles waits on storage. A failed save is
    // told and made again until it lands. A save that would write what the file already holds costs
    // no serialising. Any other file is written at once.
    virtual bool SaveChannels(QString file);
    // The caller holds groupMutex while it uses the pointer.
    virtual ChannelGroup *GetGroupConfig(int group);
    virtual void SetGroupTitle(int group, QString title);
    virtual QString GetGroupTitle(int group);
    virtual void AddChannelToGroup(int group, int channel);
    virtual void RemoveChannelFromGroup(int group, int channel);
    virtual bool IsChannelInGroup(int group, int channel);
    virtual bool IsChannelInAnyGroup(int channel);
    virtual int GetGroup(int channel);
    virtual QList<int> GetGroupKeys();
    // The caller holds channelMutex while it uses the pointer.
    virtual ChannelConfig *GetChannelConfig(int channel);
    virtual uchar GetChannelFormat(int channel);
    virtual uchar GetChannelNode(int channel);
    // Ignored for channels from cChannelLimit up, as are the format setters.
    virtual void SetChannelTitle(int channel, QString title);
    // The flag does not change the result; callers pass false.
    virtual QString GetChannelTitle(int channel, bool = false);
    virtual void SetChannelData(int channel, double value, QString text, uchar format = 0, uchar node = 0);
    virtual double GetChannelData(int channel);
    virtual QString GetChannelText(int channel);
    virtual qint64 GetChannelTimestamp(int channel);
    virtual bool HasChannelDataAged(int channel);
    virtual int GetNumberPages();
    virtual bool AddPage();
    virtual bool DeletePage(int page);
    virtual void SetActivePage(uchar page);
    virtual void SetNextActivePage();
    // The page before the active one; the last page before page 0.
    virtual void SetPreviousActivePage();
    virtual qint8 GetActivePage(bool mob);
    virtual int GetCellCount(int page);
    virtual void SetCellCount(int page, int count, QString layout);
    virtual QList<QString> sortByAngle(const QList<QString> &layouts);
    virtual void SetPageLayout(int page, QString layout);
    virtual QList<Backend::Cell> GetCellDefinitions(int page);
    virtual QList<Backend::Cell> GetMOBDefinitions();
    virtual void SetChannel(int page, int cell, int channel);
    virtual int GetChannel(int page, int cell);
    virtual Backend::CellType GetCellType(int page, int cell);
    virtual void SetCellType(int page, int cell, Backend::CellType type);
    virtual GraphPeriod GetGraphPeriod(int page, int cell);
    virtual void SetGraphPeriod(int page, int cell, GraphPeriod period);
    virtual double GetBarMax(int page, int cell);
    virtual double GetBarMin(int page, int cell);
    virtual void SetBarMax(int page, int cell, double max);
    virtual void SetBarMin(int page, int cell, double min);
    virtual QList<Backend::Rule> GetRules(int page, int cell, bool night);
    virtual void RemoveRule(int page, int cell, int rule, bool night);
    virtual void AddRule(int page, int cell, bool night);
    virtual void SetRuleCondition(int page, int cell, int rule, Backend::Condition condition, bool night);
    virtual void SetRuleValue(int page, int cell, int rule, double value, bool night);
    virtual void ClearNightMode(int page, int cell);
    virtual void SetColour(int page, int cell, cellColour role, QColor colour, bool night, int rule);
    virtual QString GetColourName(int page, int cell, cellColour role, bool night, int rule);
    virtual QColor GetColour(int page, int cell, cellColour role, bool night, int rule);
    virtual void SetColourToPreset(int page, int cell, cellColour role, colourPreset preset, bool night, int rule);
    virtual void SetColourPreset(int page, int cell, cellColour role, QColor colour, bool night, int rule);
    virtual QColor GetColourPreset(colourPreset preset);
    virtual QString GetSOMVersion();
    virtual void SetInstance(ushort instance);
    virtual ushort GetInstance();
    virtual void SetIPAddress(QString address);
    virtual QString GetIPAddress();
    virtual ushort GetOSVersion();
    virtual void SetSerialNumber(QString serial);
    virtual QString GetSerialNumber();
    virtual QString GetSoftwareVersion();
    virtual void UpdateTimestamp(qint64 time);
    virtual void UpdateTimestampEpoch(qint64 epoch);
    virtual qint64 GetTimestampEpoch();
    virtual qint64 GetUptime();
    // Asks for the document to be saved to "config.json" by its saving thread and returns true at
    // once (false after a factory reset, whose file stays). A failed save is told and made again
    // until it lands. Every edit calls it.
    virtual bool SaveConfig();
    virtual QJsonObject GetConfig();
    virtual QString GetConfigString();
    virtual void DoFactoryReset();
    virtual void setWifi(bool on);
    virtual void UpdateConfig(QJsonDocument document);
    virtual void SetBearingMode(bool magnetic);
    virtual void SetEngineMode(engineMode mode);
    virtual void SetEngineSeen(uchar instance);
    virtual bool GetIsBearingMagnetic();
    virtual void SetShowMOB(bool show);
    virtual bool GetShowMOB();
    virtual void SetShowAlarm(bool show);
    virtual bool GetShowAlarm();
    virtual void SetSoundAlarm(bool sound);
    virtual bool GetSoundAlarm();
    virtual void SetTimerValue(ushort value);
    virtual ushort GetTimerValue();
    virtual void SetMenuTheme(bool dark);
    virtual bool IsMenuThemeDark();
    virtual void SetLightingOverdrive(bool overdrive);
    virtual bool IsLightingOverdrive();
    virtual void SetKeypadLock(bool lock);
    virtual bool IsKeypadLock();
    virtual void SetKeySensitivty(uchar sensitivity);
    virtual uchar GetKeySensitivty();
    virtual bool UseNetworkLighting();
    virtual void SetNetworkLighting(bool use);
    virtual void SetLightingLevel(uchar level, QString source);
    virtual void SetNextLightingLevel();
    virtual uchar GetLightingLevel();
    virtual void SetLightingPercent(int level, int percent);
    virtual int GetLightingPercent(int level);
    virtual uchar GetButtonLightingLevel(int level);
    virtual void SetButtonLightingLevel(int level, uchar buttonLevel);
    virtual ButtonLighting GetButtonLightingColour(int level);
    virtual void SetButtonLightingColour(ButtonLighting colour);
    virtual void SetButtonLightingColour(int level, ButtonLighting colour);
    virtual uchar GetNightModeLevel();
    virtual void SetNightModeLevel(uchar level);
    virtual void SetFastnetOriginMap(const QString &map);
    virtual QString GetFastnetOriginMap();
    virtual Qt::ScreenOrientation GetOrientation();
    virtual void SetOrientation(Qt::ScreenOrientation orientation);
    virtual bool IsNightModeActive();
    virtual bool IsScreensaverActive();
    virtual bool IsScreensaverInPowerSaveMode();
    virtual void SetScreensaverMode(bool powerSave);
    // The channel automatic page switching follows, or -1 while it is off: asked for every value the
    // network brings, so kept beside the document instead of looked up in it.
    int ContextSwitchingChannel() const { return contextSwitchingChannel.load(std::memory_order_relaxed); }
    virtual bool IsContextSwitchingEnabled() const;
    virtual void SetContextSwitchingEnabled(bool enabled);
    virtual bool IsContextSwitchingPreStartEnabled() const;
    virtual void SetContextSwitchingPreStartEnabled(bool enabled);
    virtual int GetContextSwitchingTimerChannel() const;
    virtual int GetContextSwitchingTimeToDisplayTimer() const;
    virtual void SetContextSwitchingTimeToDisplayTimer(int seconds);
    virtual int GetSwitchingVariableChannel() const;
    virtual void SetSwitchingVariableChannel(int channel);
    virtual double GetContextSwitchingMinLimit() const;
    virtual void SetContextSwitchingMinLimit(double limit);
    virtual double GetContextSwitchingMaxLimit() const;
    virtual void SetContextSwitchingMaxLimit(double limit);
    virtual qint64 GetContextSwitchingTransition0To1() const;
    virtual void SetContextSwitchingTransition0To1(qint64 ms);
    virtual qint64 GetContextSwitchingTransition1To0() const;
    virtual void SetContextSwitchingTransition1To0(qint64 ms);
    virtual qint64 GetContextSwitchingTransition1To2() const;
    virtual void SetContextSwitchingTransition1To2(qint64 ms);
    virtual qint64 GetContextSwitchingTransition2To1() const;
    virtual void SetContextSwitchingTransition2To1(qint64 ms);
    virtual QString getPICBootVersion();
    virtual QString getPICMainVersion();

    QJsonDocument LoadJson(QString file, bool &ok);
    void LoadConfig(QString file, QString fallback);
    bool LoadINI();
    bool LoadHardwareVersion();
    void DoHeadingReset();
    UserChannelDataFormat GetUserChannelDataFormat(int channel);
    void SetUserChannelDataFormat(int channel, UserChannelDataFormat format);
    int GetUserChannelPrecisionPlaces(int channel);
    // True when the user table changed (a new record counts as a change).
    bool SetUserChannelPrecisionPlaces(int channel, int places);
    bool LoadUserChannelFormats(QString path);
    bool LoadUserChannelOverrideFormats(QString path);
    // As SaveChannels: "user_channel_formats.json" is saved by a coalesced save.
    bool SaveUserChannelFormats(QString path);

    // Writes what is still pending to "config.json", "headings.json", "user_channel_formats.json"
    // and "config.ini", side by side, waiting for saves already running. From any thread: on the
    // store's, an outside edit of "config.json" not yet taken in is taken in first; on another it
    // stays unread, and the display's changes to the document are named as not on file. What is
    // still not on file is named in the log; true when everything is. The orderly end calls it once
    // the CAN thread has ended.
    bool FlushPendingSaves();
    // Tests shorten the coalescing of the saves asked for on other threads.
    void SetPendingSaveDelays(int leadMs, int intervalMs);

    // While one exists on a thread, the values that thread stores leave as one batch when the
    // outermost one ends: one event to the store's own thread, where DataUpdate is emitted for each
    // value in order (the CAN service wraps each pass of its event loop in one; one queued event per
    // value cost most of the CAN thread's time). Without a batch DataUpdate leaves at once, as always.
    // The values of a batch take the time of its first value.
    class UpdateBatch
    {
    public:
        explicit UpdateBatch(DataStore *store);
        ~UpdateBatch();
        UpdateBatch(const UpdateBatch &) = delete;
        UpdateBatch &operator=(const UpdateBatch &) = delete;

    private:
        DataStore *m_store;
    };

    // Paces the hand-overs of the thread that makes it, a thread other than the store's that runs an
    // event loop (the CAN service's). There a batch that ends less than the interval after the last
    // hand-over leaves its values waiting, with those of the batches after it; the first batch to end
    // once the interval since the last hand-over is over sends them all, or, when none comes, a timer
    // of this thread an interval after the first of them waited. Frames that arrive one at a time so
    // wake the store's thread at most once an interval instead of once a frame, the timer wakes this
    // thread only when frames stop coming, every value still leaves in order, and none waits longer
    // than the interval.
    // Values stored on this thread outside a batch are paced alike. Ending it sends what waits; it
    // ends on its own thread.
    class HandOverPacing
    {
    public:
        // About a frame of a 60 Hz screen: more often shows nothing more, and a value that waits the
        // whole interval still reaches the screens' thread within 20 ms.
        static constexpr int cIntervalMs = 15;
        // The timer is a child of `owner` (the object that makes it), so it moves and stops with it.
        HandOverPacing(DataStore *store, QObject *owner, int intervalMs = cIntervalMs);
        ~HandOverPacing();
        HandOverPacing(const HandOverPacing &) = delete;
        HandOverPacing &operator=(const HandOverPacing &) = delete;

    private:
        friend class DataStore;
        DataStore *m_store;
        qint64 m_intervalMs;
        qint64 m_lastHandOverMs;
        QTimer *m_timer;
    };

    // Connects a receiver on the store's thread that uses the document operations (and so must not
    // run while channelMutex is held) to DataUpdate: queued for a value stored on that thread itself,
    // which leaves holding channelMutex, and called directly for the values a hand-over brings, which
    // leave holding no lock: one hand-over of many values then posts no event per value and receiver.
    template <typename Receiver>
    static QMetaObject::Connection connectDataUpdate(DataStore *store, Receiver *receiver,
                                                     void (Receiver::*slot)(Backend::CellData))
    {
        return connectFiltered(store, receiver, slot, [](int) { return true; });
    }
    // As connectDataUpdate, for the screens, which show a channel's last text and the last value whose
    // text holds a digit: of the values one hand-over brings, those that a later value of the same
    // channel hides on screen are left out, except for the channels `everyValue` names (a graph cell
    // averages every value it is given). Each value that stays comes in its place among the others.
    template <typename Receiver, typename EveryValue>
    static QMetaObject::Connection connectScreenUpdate(DataStore *store, Receiver *receiver,
                                                       void (Receiver::*slot)(Backend::CellData),
                                                       EveryValue everyValue)
    {
        return connectFiltered(store, receiver, slot, [everyValue](int channel) {
            return !hiddenOnScreen() || everyValue(channel);
        });
    }
    // True while this thread emits DataUpdate holding channelMutex.
    static bool emittingLocked();
    // True while a hand-over delivers a value that a later one of the same channel in it hides on
    // screen: a later text, and a later value whose text holds a digit unless this text has none.
    static bool hiddenOnScreen();

    // The one device database; set by start-up, not owned.
    Database *database = nullptr;

    // Callers outside the store take groupMutex while they read a group through GetGroupConfig,
    // and channelMutex while they use a GetChannelConfig pointer.
    QRecursiveMutex groupMutex;
    QRecursiveMutex channelMutex;
    QRecursiveMutex formatMutex;

public slots:
    virtual void reloadSplash();
    virtual void toggleSplash(bool active);
    virtual void setPICBootVersion(QString version);
    virtual void setPICMainVersion(QString version);
    // The watcher's slot: another program's "config.json" is read by the saving thread and taken in
    // on this one; the display's own new file only needs watching again.
    void OnFileChanged(QString path);

signals:
    void SplashUpdate(QString colour, QString imageDir);
    void splashToggled(bool active);
    void powerSaveToggled(bool active);
    void TimestampUpdate();
    void TimestampEpochUpdate(qlonglong epoch);
    void ConfigUpdate(QList<Backend::Cell> cells);
    void PageChange(int page);
    void MOBPageUpdate(bool showMOB, QList<Backend::Cell> cells);
    void AlarmUpdate(bool showAlarm);
    void MenuTheme(bool dark);
    void LightingOverdrive(bool overdrive);
    void OrientationUpdate(Qt::ScreenOrientation orientation);
    void LightingUpdate(int percent, QString source);
    void ButtonLightingUpdate(uchar level, ButtonLighting colour);
    void LightingUpdateForNetwork(uchar level);
    void DataUpdate(Backend::CellData data);
    void TitleUpdate(int channel, QString heading);
    void GroupUpdate(int group);
    void resetPIC();
    void KeySensitivty(uchar sens);

protected:
    // Holds documentMutex; the outermost one of a thread releases it and then sends the signals
    // raised meanwhile.
    class DocumentLock
    {
    public:
        explicit DocumentLock(const DataStore *store);
        ~DocumentLock();
        DocumentLock(const DocumentLock &) = delete;
        DocumentLock &operator=(const DocumentLock &) = delete;

    private:
        const DataStore *m_store;
    };

    // Runs the emission now, or once this thread's outermost DocumentLock is released. The
    // arguments are taken now.
    template <typename... Params, typename... Args>
    void emitUnlocked(void (DataStore::*signal)(Params...), Args &&...args)
    {
        runUnlocked([this, signal,
                     values = std::make_tuple(std::decay_t<Params>(std::forward<Args>(args))...)]() mutable {
            std::apply([this, signal](auto &...a) { (this->*signal)(a...); }, values);
        });
    }
    void runUnlocked(std::function<void()> emission);

    template <typename Receiver, typename Wanted>
    static QMetaObject::Connection connectFiltered(DataStore *store, Receiver *receiver,
                                                   void (Receiver::*slot)(Backend::CellData), Wanted wanted)
    {
        return QObject::connect(store, &DataStore::DataUpdate, receiver,
                                [receiver, slot, wanted](const Backend::CellData &data) {
                                    if (!wanted(data.channel))
                                        return;
                                    if (!emittingLocked()) {
                                        (receiver->*slot)(data);
                                        return;
                                    }
                                    QMetaObject::invokeMethod(
                                        receiver, [receiver, slot, data] { (receiver->*slot)(data); },
                                        Qt::QueuedConnection);
                                });
    }
    // Sends the values waiting on the calling thread, or leaves them to its pacing (see HandOverPacing).
    static void handOverPending(bool paced);
    // Title with its placeholders expanded for the given channel.
    static QString expandTitle(int channel, QString raw);
    // The check value of a headings document (without "hash").
    static QString headingsCheckValue(const QJsonObject &document);
    enum class HeadingsRefusal { None, Parse, Shape, Checksum };
    friend struct HeadingsFile;
    // Why a headings file's content cannot be loaded (empty when it can); fills root without "hash".
    // `ownText` tells that the text is exactly what a save of root writes.
    static QString headingsProblem(const QByteArray &content, QJsonObject &root, HeadingsRefusal &refusal,
                                   bool *ownText = nullptr);

    // Single reads and writes of the INI settings; a change asks for the coalesced save of the file.
    QVariant iniValue(const QString &key, const QVariant &defaultValue) const;
    // A Default (and whatever is set while LazyIniValues lives) is no one's change: set before the
    // file could be read, it gives way to the file's value.
    void setIniValue(const QString &key, const QVariant &value, IniSettings::Kind kind = IniSettings::Kind::Change);
    // While one lives, the settings this thread sets ask for no save of their own (their values
    // are what the file holds, or its defaults): they go with the next save anyone asks for.
    class LazyIniValues
    {
    public:
        LazyIniValues() { ++depth(); }
        ~LazyIniValues() { --depth(); }
        LazyIniValues(const LazyIniValues &) = delete;
        LazyIniValues &operator=(const LazyIniValues &) = delete;
        static bool active() { return depth() > 0; }

    private:
        static int &depth()
        {
            thread_local int held = 0;
            return held;
        }
    };

    // Fills heading, dataString and dataVal of every cell from its first channel.
    void fillLiveValues(QList<Backend::Cell> &cells, bool withValue, const char *where);
    // The first channel of a cell; false (with a warning) when it has none.
    static bool firstChannel(const Backend::Cell &cell, int &channel, const char *where);
    // Emits the finished list of a page after an edit: MOBPageUpdate for page -1, else ConfigUpdate.
    void emitPageList(int page, const QList<Backend::Cell> &cells);
    // Editor pattern: save, then announce the active page (or the MOB page for page -1).
    void finishEdit(int page);
    // Runs fw_setenv for the orientation.
    void writeBootOrientation(Qt::ScreenOrientation orientation);
    void dropPlaceholderGroups();
    // The saves themselves, on the thread that asks (SaveChannels and SaveUserChannelFormats
    // decide whether it waits for them).
    bool writeChannels(const QString &file);
    bool writeUserChannelFormats(const QString &path);
    // A save of a file the store tracks is asked of `pending` (none once the files were reset);
    // any other file is written now.
    bool saveOrRequest(bool tracked, PendingSave &pending, std::atomic<quint64> &asked,
                       const std::function<bool()> &write);
    // A save asked for at `asked` has landed.
    static void noteLanded(std::atomic<quint64> &landed, quint64 asked);
    // After a factory reset: the text it put in place of a tracked file, saved until it has landed
    // once (a failed save is asked of `pending` again); true once it has.
    static bool saveResetText(const QString &file, const QByteArray &text, std::atomic<bool> &landed,
                              PendingSave &pending);
    enum class ResetNews { None, Due, FailureTold };
    // A reset of the titles or formats is told by the save that puts it on file (or first fails to).
    static void tellReset(std::atomic<ResetNews> &news, bool saved, const char *success, const char *failure);

    // "config.json" (DataStoreConfigFile.cpp). The save, on the saving thread or a flushing one.
    void writeConfig();
    // Under documentMutex: notes the paths an edit changed since the last one, with its time.
    void noteConfigEdit();
    // On the saving thread: the file in place is not the one we know. Reads it and hands it to the
    // store's thread (taken in at once when on it: true). False when there is nothing to write until
    // it is taken in, or when what cannot be used could not be kept aside (retried).
    bool offerOutsideConfig(const StoredFile::Stamp &stamp);
    // What another program put in the document's place: a valid document, content that is not one
    // (already kept aside), or something that is no file at all (left where it is).
    enum class Outside { Valid, Invalid, NotAFile };
    // On the store's thread: takes in what another program put in place. A valid document is laid
    // under the display's own changes: the later change of each key wins.
    void takeInConfig(const StoredFile::Stamp &stamp, const QJsonObject &document, Outside what);
    // On the store's thread, after a save of ours replaced the file (and dropped its watch).
    void rewatchConfig();
    // Adopts the built-in document in place of `file`, which could not be used, and saves it; or,
    // as a stand-in for a file that could not be read this moment, leaves the file to be read again.
    void adoptFallbackConfig(const QString &file, const QString &fallback, bool standIn);
    // LoadJson, telling how the read went.
    QJsonDocument readJson(const QString &file, bool &ok, StoredFile::Read &read);
    // What of each file is not on file, for the end's log.
    QStringList unsavedFiles();
    // The titles or groups changed (the next save of "headings.json" has something to write).
    void headingsChanged() { ++headingsGeneration; }
    // A JSON object of these members (keys of channel and group numbers run to tens of thousands).
    static QJsonObject objectInKeyOrder(std::vector<std::pair<QString, QJsonValue>> &members);

    QFileSystemWatcher *configWatcher = nullptr;
    QJsonObject config;
    // ContextSwitchingChannel from `config`; every change of the document's switching keys sets it.
    std::atomic<int> contextSwitchingChannel{-1};
    void noteContextSwitching();
    QMap<int, UserChannelInfo> userChannelFormats;
    QMap<int, UserChannelInfo> userChannelOverrideFormats;
    QMap<int, ChannelGroup> channelGroups;
    // A headings file's groups read ahead as text, not yet in channelGroups: the file's text and
    // where its "groups" object lies in it. Guarded by groupMutex.
    struct UnreadGroups
    {
        QByteArray text;
        qsizetype from = 0;
        qsizetype size = 0;
    };
    UnreadGroups unreadGroups;
    // channelGroups, with unread groups taken in first; the caller holds groupMutex.
    QMap<int, ChannelGroup> &groupTable();
    void takeInUnreadGroups();
    QMap<int, ChannelConfig> channelConfigs;
    // "config.ini": read at construction and again by every save, which applies the keys set here
    // under the settings object's lock; written only by settingsSave.
    IniSettings settings;
    QString somVersion;
    ushort instance = 0;
    QString ipAddress = QStringLiteral("172.16.39.1");
    ushort osVersion = 0;
    QString serialNumber;
    QString picBootVersion;
    QString picMainVersion;
    qint64 timestampEpoch = 0;
    qint64 timestamp = 0;
    uchar lightingLevel = 0;
    uchar activePage = 0;
    bool bearingMagnetic = true;
    int currentEngineMode = 0;
    uchar engineSeenMask = 0;
    bool nightModeActive = false;
    bool screensaverActive = false;
    bool powerSaveMode = false;
    // "headings.json" and "user_channel_formats.json" as last read or written (under the file
    // mutexes below): a file replaced from outside since then is checked before a save replaces it.
    StoredFile::Stamp headingsStamp;
    StoredFile::Stamp formatsStamp;
    // Serialise the saves of each file, so the last state taken is the last written; taken before
    // the table mutexes, which are held only while the tables are copied. Held across storage:
    // never taken on the store's thread after start-up but to flush.
    QMutex headingsFileMutex;
    QMutex formatsFileMutex;
    // Guards headingsStamp and formatsStamp; held only while one is read or set.
    QMutex stampMutex;
    // Counts changes of the titles and groups; the count "headings.json" holds (under
    // headingsFileMutex), 0 while it is not known to hold the tables.
    std::atomic<quint64> headingsGeneration{1};
    quint64 headingsSavedGeneration = 0;
    // Saves asked for of each file, and the last of them on file: equal when nothing is pending.
    std::atomic<quint64> headingsAsked{0};
    std::atomic<quint64> headingsLanded{0};
    std::atomic<quint64> formatsAsked{0};
    std::atomic<quint64> formatsLanded{0};
    // A reset of the titles or formats still to be told.
    std::atomic<ResetNews> headingsResetNews{ResetNews::None};
    std::atomic<ResetNews> formatsResetNews{ResetNews::None};

    // "config.json": the document the file holds as we last read or wrote it, and its stamp
    // (invalid while unknown or missing); the stamp of our own file while it is put in place; the
    // version of another program handed to the store's thread and not yet taken in. Under
    // documentMutex, as are the rest.
    QJsonObject configOnFile;
    StoredFile::Stamp configStamp;
    StoredFile::Stamp configPlacing;
    StoredFile::Stamp configOffered;
    // The document as of the last edit, and the paths ("pagedefinitions/0/...") edits changed since
    // the file last held them, with the time of the last change of each (the clock file times are
    // read from): where another program changed one too, the later change wins.
    QJsonObject configLastEdit;
    QMap<QStringList, qint64> configEdits;
    // Saves asked for and the last one on file.
    quint64 configAsked = 0;
    quint64 configLanded = 0;
    // Another program's file came in place of ours: the display starts afresh once it is taken in.
    bool configQuitAfterTakeIn = false;
    // A failed read of the file has been told (once until one succeeds).
    std::atomic<bool> configReadFailureTold{false};
    // Serialises the saves of "config.json"; held across storage, never on the store's thread after
    // start-up but to flush. Taken before documentMutex.
    QMutex configFileMutex;

    // Set by a factory reset, after the texts below: what it put in place of each file is the
    // last the process writes there.
    std::atomic<bool> filesReset{false};
    QByteArray configResetText;
    QByteArray headingsResetText;
    QByteArray formatsResetText;
    std::atomic<bool> configResetLanded{false};
    std::atomic<bool> headingsResetLanded{false};
    std::atomic<bool> formatsResetLanded{false};

    // Saves made on saving threads of their own, asked for from any thread.
    PendingSave configSave;
    PendingSave headingsSave;
    PendingSave formatsSave;
    PendingSave settingsSave;
    // Start of uptime on the monotonic clock; -1 until construction ends.
    std::atomic<qint64> uptimeStart{-1};

    // Guards config and the display-state members; taken before every other store mutex.
    mutable QRecursiveMutex documentMutex;
};
