#pragma once

#include <QFuture>
#include <QMap>
#include <QSet>
#include <QMultiMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <bitset>
#include <initializer_list>
#include <mutex>
#include <cstdint>

#include "NMEA2000.h"
#include "CanLogWriter.h"
#include "ChannelTypes.h"
#include "N2kSources.h"
#include "RedrawRequest.h"

class QTimer;
class DataStore;
class Database;
class tN2kDeviceList;

// Name of the CAN diagnostic log, relative to the working directory.
#define CANBUS_LOG_NAME "www/logs/canbusdiag.log"

// Display names of the PGNs the dispatcher handles (used by the web device table).
extern const QMap<uint, QString> KnownPGNsMap;

// Receive side of the NMEA 2000 interface: every message the node reassembles
// reaches HandleMsg on the CAN thread; the object itself lives on the GUI thread.
class CanHandler : public QObject, public tNMEA2000::tMsgHandler
{
    Q_OBJECT
public:
    CanHandler(tNMEA2000 *node, tN2kDeviceList *list, DataStore *store, Database *database);
    ~CanHandler() override;

    void HandleMsg(const tN2kMsg &msg) override;

    bool ShouldListenToSource(eCanType type, unsigned char source);
    void UpdateDeviceTypes(eCanType type, const tNMEA2000::tDevice *device);
    void UpdateDevicePGNList(uint pgn, bool handled, const tNMEA2000::tDevice *device);
    void initTimers();
    // Milliseconds left before the device types are written; -1 while idle.
    int deviceTypesTimerRemaining() const;

    QString GetSourceString(eCanType type) const;
    static eCanType GetSourceTypeFromString(const QString &name);

    // Bearing conversions with the variation held in channel 72; -1e9 when unusable.
    double TrueToMag(double bearing);
    double MagToTrue(double bearing);

    // CAN diagnostic log, written by a thread of its own (see CanLogWriter): neither the thread
    // that starts or stops it nor the CAN thread ever waits on storage.
    enum class LogStart { Opened, Failed, LinkRefused, Stopped };
    // Any thread; returns at once. Opens a new log; a log running or opening is stopped instead
    // (Stopped). The future tells how the open went.
    QFuture<LogStart> StartLog();
    // Starts (true) or stops the log; true only when it opened one. A start waits for the open on
    // the log's thread: the GUI thread asks StartLog instead.
    bool LogCANbusData(bool on);
    void AddMessageToLogFile(const tN2kMsg &msg, const tNMEA2000::tDevice *sender);
    void WriteLogFile(const QString &line);
    void CloseLogFile();
    bool OpenLogFile();
    // Tests: waits until every row handed over so far is written (or the log ended).
    bool FlushLog(int timeoutMs = -1);

    // Rows of the web page's device table, keyed by source address.
    QMap<uint8_t, QString> GetProductInfoHTML();

    // Locked copies of the maps the CAN thread fills.
    QMultiMap<eCanType, quint64> DeviceTypes() const;
    QMap<quint64, QMap<uint, bool>> DevicePGNs() const;

    // Navigation and environment.
    void HandleSystemTime(const tN2kMsg &msg);
    void HandleRudder(const tN2kMsg &msg);
    void HandleHeading(const tN2kMsg &msg);
    void HandleAttitude(const tN2kMsg &msg);
    void HandleMagVar(const tN2kMsg &msg);
    void HandleVoltage(const tN2kMsg &msg);
    void HandleSpeed(const tN2kMsg &msg);
    void HandleDepth(const tN2kMsg &msg);
    void HandleTripLog(const tN2kMsg &msg);
    void HandlePos(const tN2kMsg &msg);
    void HandleCogSog(const tN2kMsg &msg);
    void HandleXTE(const tN2kMsg &msg);
    void HandleNavigation(const tN2kMsg &msg);
    void HandleWind(const tN2kMsg &msg);
    void HandleEnvironment(const tN2kMsg &msg);
    void HandleBarometer(const tN2kMsg &msg);
    void HandleTemp(const tN2kMsg &msg);

    // Settings and commands.
    void HandleLighting(const tN2kMsg &msg);
    void HandleLightingSingleProp(const tN2kMsg &msg);
    void HandleBANDGCommand(const tN2kMsg &msg);
    void HandleSource(const tN2kMsg &msg);
    void HandleUserChannelInfo(const tN2kMsg &msg);
    void HandleBandGConfig(const tN2kMsg &msg);
    void HandleMOB(const tN2kMsg &msg);
    void HandleGroupFunction(const tN2kMsg &msg);

    // Engine and transmission.
    void HandleEngineRapid(const tN2kMsg &msg);
    void HandleEngineDynamic(const tN2kMsg &msg);
    void HandleTransmissionDynamic(const tN2kMsg &msg);
    void HandleEngineTemp(const tN2kMsg &msg);

    // Sailing processor.
    void HandleUserData(const tN2kMsg &msg);
    void HandleLinearChannels(const tN2kMsg &msg);
    void HandleDiverseLoadcell(const tN2kMsg &msg);
    void HandleTide(const tN2kMsg &msg);

signals:
    void TriggerMOB();
    void ClearMOB();
    void RedrawMenu();
    void Alarm(bool active);
    void AlarmModel(QString Title, int Channel);

public slots:
    void LoadRxFilter();
    void WriteDeviceTypes();

public:
    // Read by the web server from the GUI thread while the CAN thread logs.
    std::atomic<bool> m_logging{false};
    std::atomic<uint32_t> m_logRowCount{0};

private:
    tNMEA2000 *m_node = nullptr;
    QMap<eCanType, quint64> m_rxFilter;
    QMap<eCanType, quint64> m_activeSources;
    // Past this many NAMEs of one type, those no longer on the bus and not chosen are dropped.
    static constexpr int cMaxNamesPerType = 64;
    QMultiMap<eCanType, quint64> m_deviceTypes;
    // The PGNs each NAME sent and whether they were handled; past this many NAMEs, those no longer
    // on the bus are dropped.
    static constexpr int cMaxDevicePGNLists = 512;
    // PGNs listed per NAME at most, besides those the dispatch handles.
    static constexpr int cMaxPGNsPerDevice = 256;
    QMap<quint64, QMap<uint, bool>> m_devicePGNs;
    QMutex m_filterMutex;
    // A reload of the receive filter is on its way to the GUI thread.
    std::atomic<bool> m_filterReloadPending{false};
    RedrawRequest m_redraw;
    DataStore *m_dataStore = nullptr;
    Database *m_database = nullptr;
    tN2kDeviceList *m_deviceList = nullptr;
    uint32_t m_logStartTime = 0;
    // The log now (each start makes a new one), and whether its open is under way.
    quint64 m_logGeneration = 0;
    bool m_logStarting = false;
    QTimer *m_deviceTypesTimer = nullptr;
    uint32_t m_alarmPGN = 0;

    // Serialises the two maps between the CAN thread and the GUI thread; taken before m_filterMutex.
    mutable std::mutex m_mapsMutex;
    // Serialises the diagnostic log's state and the order its rows are handed to the writer; never
    // held across storage.
    std::mutex m_logMutex;

    // Last depth offset stored in the database, per transducer's source address: two transducers
    // with different offsets must not rewrite the database on every depth message.
    QMap<unsigned char, double> m_savedOffsets;
    // Engine instances above 7 already warned about in this run.
    std::bitset<256> m_warnedInstances;
    // Last MOB coordinates; unknown until received.
    double m_lastLat = 0.0;
    double m_lastLon = 0.0;
    bool m_lastLatKnown = false;
    bool m_lastLonKnown = false;
    // Device whose instance another node is changing.
    QString m_deviceUnderConfigID;
    unsigned char m_deviceUnderConfigAddress = 0;

    // RedrawMenu, once for a burst of changes made on the CAN thread.
    void redrawMenu() { m_redraw.request(this, [this] { emit RedrawMenu(); }); }
    void writeChannel(int channel, double value, const QString &text);
    void writeBearing(int channel, double degrees);
    void writePosition(double latitude, double longitude);
    void writeTemperature(int celsiusChannel, double kelvin);
    void writeEngineValue(int channel, double value, int width, int decimals);
    bool instanceInRange(int instance);
    void statusRule(int channel, uint16_t word, const QString &title, const QString &text, uint32_t pgn);
    void registerEngineChannels(std::initializer_list<int> channels);
    void registerUserChannel(int channel, bool allGroup);
    void writeUserFormatted(int channel, double value);
    void writeFormatted(int channel, double value, int precision, UserChannelDataFormat format);
    void writeProcessorBearing(int channel, uint32_t raw);
    QStringList devicesAtAddress(unsigned char address);
    // The NAMEs of the devices on the bus now.
    QSet<quint64> namesOnBus() const;

    uint32_t logMillis() const;
    void closeLogLocked();
    void writeLogLocked(const QString &line);
    // On the writer's thread: a log could not be written and has ended.
    void logFailed(quint64 generation, const QString &problem);

    // Last: its thread writes what it was handed and ends before the rest goes.
    CanLogWriter m_logWriter{QStringLiteral(CANBUS_LOG_NAME),
                             [this](quint64 generation, const QString &problem) { logFailed(generation, problem); }};
};
