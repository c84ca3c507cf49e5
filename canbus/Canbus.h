#pragma once

// The display's NMEA 2000 service. Created on the GUI thread, then moved to a thread of its own
// (the CAN thread), where its slots run and the node lives.

#include <QCanBusDevice>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>

#include "CanCompiler.h"
#include "DataStore.h"
#include "EventHandOver.h"

class CanHandler;
class Database;
class NMEA2000_MRL;
class tN2kDeviceList_MRL;

// The data store whose uptime is the stack's millisecond clock; null until a service exists.
extern DataStore *g_pDataStore;
// Milliseconds since the data store was made, 0 without one.
uint32_t millis();

class Canbus : public QObject
{
    Q_OBJECT

public:
    Canbus(DataStore *store, Database *database);
    ~Canbus() override;

    virtual quint32 GetFrameErrorsLastMinute();
    // Requests for our information left unanswered because the same one came within a second.
    quint32 GetRequestsDropped() const;

    // Runs the three commands that size the CAN socket buffers and queue; true when all succeed.
    static bool ConfigureCanBuffers();
    // One such command with its time-out; false (with a warning) when it fails or times out.
    static bool RunBufferCommand(const QString &program, const QStringList &arguments, int timeoutMs);

    // How often the node's own work (claim, heartbeat, queued frames) runs on a quiet bus.
    static constexpr int cParseIntervalMs = 50;
    // The same once the node has claimed its address, or cannot.
    static constexpr int cIdleParseIntervalMs = 1000;
    // The wait before the next attempt to join a bus that could not be joined; tests shorten it.
    void setRetryInterval(int ms) { m_retryTimer->setInterval(ms); }

signals:
    void finished();
    void TriggerMOB();
    void ClearMOB();
    void RedrawMenu();
    void Alarm(bool active);
    void AlarmModel(QString Title, int Channel);

public slots:
    virtual void Start();
    virtual void NewMessage();
    virtual void Update(QString key);
    virtual void DeviceError(QCanBusDevice::CanBusError err);
    virtual CanHandler *GetCanHandler();
    virtual void sendMOB();
    virtual void sendClearMOB();
    virtual void sendTimerValue(ushort time);
    virtual void sendTimerStart();
    virtual void sendTimerStop();
    virtual void sendTimerSync();
    virtual void sendTimerReset();
    virtual void sendLighting(uint8_t level);
    virtual void commandGroupFunction(uchar destination, uint commandPGN, QMap<quint8, QVariant> fieldValuePairs);
    virtual void requestBANDGOffset(uchar destination);
    virtual void setMHUOffset(uchar destination, short value);
    virtual void setHeadingOffset(uchar destination, short value);
    virtual void setDamping(DampingField field, short value, bool cpu);
    virtual void RemoteDisplayStart(uchar destination);
    virtual void RemoteDisplayRequest(uchar destination);
    virtual void RemoteDisplaySet(uchar destination, ushort channel);
    virtual void RemoteDisplayEnd(uchar destination);
    virtual void setSource(qulonglong id, QString sourceClass);
    virtual void setUnit(UnitField unit, UnitValue value);
    virtual void setTime(short value);
    void WriteDiagnostics();

public:
    QString m_reloadKey;
    tN2kDeviceList_MRL *m_deviceList = nullptr;
    NMEA2000_MRL *m_node = nullptr;
    CanHandler *m_canHandler = nullptr;
    CanCompiler *m_canCompiler = nullptr;
    Database *m_database = nullptr;
    QTimer *m_diagnosticsTimer = nullptr;
    QList<uint32_t> m_errorFrameHistory;
    std::atomic<uint32_t> m_errorFramesLastMinute{0};

private:
    // The kinds of event the receive side raises for the screens: of each, only the latest is
    // handed over (see EventHandOver).
    enum class ScreenEvent : quint64 { Mob, Alarm, AlarmTitle, Redraw };

    DataStore *m_store = nullptr;
    // Runs ParseMessages regularly once the bus is open, so the node claims its address and
    // sends heartbeats on a quiet bus too.
    QTimer *m_parseTimer = nullptr;
    // The next attempt to open the bus after a failed one.
    QTimer *m_retryTimer = nullptr;
    bool m_buffersConfigured = false;
    bool m_handlerTimersMade = false;
    // Failed attempts to join the bus since it was last joined, and whether the terminal was told
    // (told again once it is joined).
    int m_joinFailures = 0;
    bool m_joinFailureTold = false;
    // Made on this thread when it starts: the values of frames arriving one at a time cross to the
    // screens' thread together, once an interval.
    std::unique_ptr<DataStore::HandOverPacing> m_handOverPacing;
    std::unique_ptr<EventHandOver> m_screenEvents;
};
