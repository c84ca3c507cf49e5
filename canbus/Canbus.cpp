#include "Canbus.h"

#include "CanHandler.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "Database.h"
#include "NMEA2000_MRL.h"
#include "Platform.h"
#include "Utility.h"
#include "tN2kDeviceList_MRL.h"

#include <QDebug>
#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <utility>

DataStore *g_pDataStore = nullptr;

uint32_t millis()
{
    return g_pDataStore ? static_cast<uint32_t>(g_pDataStore->GetUptime()) : 0;
}

namespace {

constexpr int cPreferredAddressFallback = 66;
constexpr int cBufferCommandTimeoutMs = 3000;
constexpr int cErrorWindowSeconds = 60;
constexpr int cRetryIntervalMs = 1000;
// Failed attempts to join the bus before the terminal is told: about ten seconds.
constexpr int cJoinFailuresTold = 10;

const char *const cProductModelID = "Korvane VYR";
const char *const cProductModelVersion = "KOVYR";
const char *const cManufacturerInformation = "Korvane, www.korvane.com";

// The source-selection kinds, in the order a reload sends them.
const char *const cSourceNames[] = {"Wind",    "Position",  "Navigation", "Speed",     "Depth",
                                    "Aft Depth", "Temp Sea", "Temp Air",  "Barometer", "Trip Logs",
                                    "Vessel",  "Time",      "Heading",    "Variation", "MOB"};

// Serial position 2 followed by positions 7 onward: "XX1XXXX2345" -> "12345".
QString uniqueNumberText(const QString &serial)
{
    QString text = serial;
    text.remove(0, 2);
    text.remove(1, 4);
    return text;
}

// The address claimed last, 0 included (a chase can end there and the driver files it); 66 when
// nothing usable is on file: no number, a multiple of 256 but 0 itself (no address the driver
// files), or a low byte of 254 or 255 (no address, everyone), which no node may claim.
uint8_t preferredAddress(Database *database)
{
    bool ok = false;
    const int stored =
        database ? database->ReadSectionAndKey(DBSection::cCanbusMe, DBKey::cDeviceSource).toInt(&ok) : 0;
    const int low = stored & 0xFF;
    if (!ok || (low == 0 && stored != 0) || low >= 254)
        return cPreferredAddressFallback;
    return static_cast<uint8_t>(low);
}

} // namespace

Canbus::Canbus(DataStore *store, Database *database)
    : QObject(nullptr), m_reloadKey(QStringLiteral("canbus")), m_database(database)
{
    qRegisterMetaType<DampingField>("DampingField");
    qRegisterMetaType<UnitField>("UnitField");
    qRegisterMetaType<UnitValue>("UnitValue");
    qRegisterMetaType<QMap<quint8, QVariant>>("QMap<quint8,QVariant>");

    m_diagnosticsTimer = new QTimer(this);
    m_parseTimer = new QTimer(this);
    m_retryTimer = new QTimer(this);
    m_store = store;
    g_pDataStore = store;
    SetN2kMillisSource(&millis);
    m_errorFrameHistory.clear();
    m_errorFramesLastMinute.store(0, std::memory_order_relaxed);

    const QString serial = store ? store->GetSerialNumber() : QString();
    const uint32_t uniqueNumber = Utility::encodeBase36(uniqueNumberText(serial));

    m_node = new NMEA2000_MRL(Platform::canInterface(), database);
    m_node->EnableForward(false);

    m_node->SetMode(N2km_ListenAndNode, preferredAddress(database));

    const QByteArray serialUtf8 = serial.toUtf8();
    const QByteArray software = store ? store->GetSoftwareVersion().toUtf8() : QByteArray();
    m_node->SetProductInformation(serialUtf8.constData(), 0, cProductModelID, software.constData(),
                                  cProductModelVersion, 0xFF, 0xFFFF, 0xFF, 0);
    m_node->SetDeviceInformation(uniqueNumber, 130, 120, 0xFFFF, 4, 0);
    m_node->SetConfigurationInformation(cManufacturerInformation, nullptr, nullptr);
    qInfo().noquote() << "Listening on" << m_node->m_interface;

    m_deviceList = new tN2kDeviceList_MRL(m_node, database);
    m_node->AttachMsgHandler(m_deviceList);
    qInfo() << "Connected device handler";

    m_canHandler = new CanHandler(m_node, m_deviceList, store, database);
    m_node->AttachMsgHandler(m_canHandler);
    qInfo() << "Connected CAN handler";

    m_diagnosticsTimer->start(1000);
    connect(m_diagnosticsTimer, &QTimer::timeout, this, &Canbus::WriteDiagnostics);

    // The receive side raises its events on this thread; the screens' thread, where its object
    // lives, takes the latest of each kind at the hand-over's pace.
    m_screenEvents = std::make_unique<EventHandOver>(m_canHandler);
    const auto handOver = [this](ScreenEvent kind, void (Canbus::*signal)()) {
        return [this, kind, signal] { m_screenEvents->raise(quint64(kind), [this, signal] { emit(this->*signal)(); }); };
    };
    connect(m_canHandler, &CanHandler::TriggerMOB, this, handOver(ScreenEvent::Mob, &Canbus::TriggerMOB),
            Qt::DirectConnection);
    connect(m_canHandler, &CanHandler::ClearMOB, this, handOver(ScreenEvent::Mob, &Canbus::ClearMOB),
            Qt::DirectConnection);
    connect(m_canHandler, &CanHandler::RedrawMenu, this, handOver(ScreenEvent::Redraw, &Canbus::RedrawMenu),
            Qt::DirectConnection);
    connect(m_deviceList, &tN2kDeviceList_MRL::RedrawMenu, this, handOver(ScreenEvent::Redraw, &Canbus::RedrawMenu),
            Qt::DirectConnection);
    connect(
        m_canHandler, &CanHandler::Alarm, this,
        [this](bool active) { m_screenEvents->raise(quint64(ScreenEvent::Alarm), [this, active] { emit Alarm(active); }); },
        Qt::DirectConnection);
    connect(
        m_canHandler, &CanHandler::AlarmModel, this,
        [this](const QString &title, int channel) {
            m_screenEvents->raise(quint64(ScreenEvent::AlarmTitle), [this, title, channel] { emit AlarmModel(title, channel); });
        },
        Qt::DirectConnection);

    m_canCompiler = new CanCompiler(m_node, store, nullptr);

    // Frames and errors of the joined device are heard on this thread.
    m_node->SetListener(
        this, [this] { NewMessage(); }, [this](QCanBusDevice::CanBusError error) { DeviceError(error); });

    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(cRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &Canbus::Start);

    m_parseTimer->setInterval(cParseIntervalMs);
    connect(m_parseTimer, &QTimer::timeout, this, [this] {
        DataStore::UpdateBatch batch(m_store);
        m_node->ParseMessages();
        NewMessage();
    });
}

Canbus::~Canbus()
{
    // What waits for its hand-over leaves now; no event is handed over from a service that is gone.
    m_handOverPacing.reset();
    m_screenEvents.reset();
    // The handlers detach from the node as they go, so the node goes last.
    delete m_canCompiler;
    delete m_canHandler;
    delete m_deviceList;
    delete m_node;
}

bool Canbus::RunBufferCommand(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs) || !process.waitForFinished(timeoutMs)) {
        qWarning() << "Command timed out:" << program;
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "Command failed:" << program << QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

bool Canbus::ConfigureCanBuffers()
{
    const QString sysctl = Platform::boardPath(QStringLiteral("/sbin/sysctl"));
    const QString ip = Platform::boardPath(QStringLiteral("/sbin/ip"));
    bool ok = RunBufferCommand(sysctl, {QStringLiteral("-w"), QStringLiteral("net.core.rmem_default=1048576")},
                               cBufferCommandTimeoutMs);
    ok = RunBufferCommand(sysctl, {QStringLiteral("-w"), QStringLiteral("net.core.rmem_max=1048576")},
                          cBufferCommandTimeoutMs)
         && ok;
    ok = RunBufferCommand(ip,
                          {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("can0"),
                           QStringLiteral("txqueuelen"), QStringLiteral("100")},
                          cBufferCommandTimeoutMs)
         && ok;
    return ok;
}

quint32 Canbus::GetFrameErrorsLastMinute()
{
    return m_errorFramesLastMinute.load(std::memory_order_relaxed);
}

quint32 Canbus::GetRequestsDropped() const
{
    return m_node->RequestsDropped();
}

void Canbus::Start()
{
    // Sized before the bus is first opened, on this thread: the three programs take a loaded board
    // a good part of a second, which the first page need not wait for.
    if (!std::exchange(m_buffersConfigured, true))
        ConfigureCanBuffers();
    if (!m_handOverPacing && m_store)
        m_handOverPacing = std::make_unique<DataStore::HandOverPacing>(m_store, this);
    if (m_node->Open()) {
        m_parseTimer->start(cParseIntervalMs);
        m_joinFailures = 0;
        if (std::exchange(m_joinFailureTold, false))
            std::fprintf(stderr, "vyr: the CAN bus %s %s is joined now\n", qPrintable(Platform::canPlugin()),
                         qPrintable(m_node->m_interface));
    } else {
        // Like the other start-up lines: a display that cannot hear its network says so where it
        // was started, once, and keeps trying. A bus that is only slow to answer as the display
        // starts (its host busy starting too) is given a few attempts first.
        if (++m_joinFailures == cJoinFailuresTold && !m_joinFailureTold) {
            m_joinFailureTold = true;
            std::fprintf(stderr,
                         "vyr: the CAN bus %s %s cannot be joined (%s): it keeps trying every second; check that the "
                         "interface is up, or name the bus with VYR_CAN_PLUGIN and VYR_CAN_INTERFACE\n",
                         qPrintable(Platform::canPlugin()), qPrintable(m_node->m_interface),
                         qPrintable(m_node->JoinError()));
        }
        m_retryTimer->start();
    }
    // The handler's timer is made once and reused by every later attempt: a display without a bus
    // would otherwise leave one more timer behind each second.
    if (!m_handlerTimersMade) {
        m_canHandler->initTimers();
        m_handlerTimersMade = true;
    }
    m_canCompiler->requestDevices();
}

void Canbus::NewMessage()
{
    // The values of one pass cross to the screens' thread together, paced.
    DataStore::UpdateBatch batch(m_store);
    // Stop when a parse read nothing: after a lost connection the device may go on reporting
    // frames that can no longer be read.
    while (m_node->DeviceConnected() && m_node->FramesWaiting()) {
        const quint64 before = m_node->FramesRead();
        m_node->ParseMessages();
        if (m_node->FramesRead() == before)
            break;
    }
    // Frames wake the thread as they come, and each pass does the node's due work: the timer wakes it
    // only when the next work comes due before the next frame, at the node's resolution. A claim is
    // looked at every tick; later work (a heartbeat a minute, a claim tried again after seconds) is
    // done a second late at most, so an idle display is not woken 20 times a second, and frames
    // that keep coming are not joined by a tick every 50 ms while a request waits for its answer.
    const bool claiming = m_node->IsOpen() && !m_node->IsRunning() && m_node->HasAddress();
    const uint32_t due = m_node->MillisToDueWork();
    const int interval = claiming ? cParseIntervalMs
                                  : int(qBound(uint32_t(cParseIntervalMs), due, uint32_t(cIdleParseIntervalMs)));
    m_parseTimer->start(interval);
}

void Canbus::Update(QString key)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, key] { Update(key); }, Qt::QueuedConnection);
        return;
    }
    if (key.toLower() != m_reloadKey)
        return;
    m_canHandler->LoadRxFilter();
    for (const char *name : cSourceNames) {
        const QString source = QString::fromLatin1(name);
        const qulonglong id = m_database ? m_database->ReadSectionAndKey(DBSection::cCanbusRx, source).toULongLong()
                                         : 0;
        m_canCompiler->setSource(id, source);
    }
}

void Canbus::DeviceError(QCanBusDevice::CanBusError err)
{
    switch (err) {
    case QCanBusDevice::ReadError:
    case QCanBusDevice::WriteError:
    case QCanBusDevice::ConnectionError:
    case QCanBusDevice::ConfigurationError:
    case QCanBusDevice::UnknownError:
        qWarning().noquote() << "CANBus: " + m_node->DeviceErrorString();
        break;
    default:
        break;
    }
}

CanHandler *Canbus::GetCanHandler()
{
    return m_canHandler;
}

void Canbus::WriteDiagnostics()
{
    const uint32_t count = m_node->m_errorFrames;
    m_node->m_errorFrames = 0;
    m_errorFrameHistory.append(count);
    uint32_t sum = m_errorFramesLastMinute.load(std::memory_order_relaxed) + count;
    while (m_errorFrameHistory.size() > cErrorWindowSeconds)
        sum -= m_errorFrameHistory.takeFirst();
    m_errorFramesLastMinute.store(sum, std::memory_order_relaxed);
}

void Canbus::sendMOB()
{
    if (m_canCompiler)
        m_canCompiler->SendMOB();
}

void Canbus::sendClearMOB()
{
    if (m_canCompiler)
        m_canCompiler->ClearMOB();
}

void Canbus::sendTimerValue(ushort time)
{
    if (m_canCompiler)
        m_canCompiler->TimerValue(time);
}

void Canbus::sendTimerStart()
{
    if (m_canCompiler)
        m_canCompiler->TimerStart();
}

void Canbus::sendTimerStop()
{
    if (m_canCompiler)
        m_canCompiler->TimerStop();
}

void Canbus::sendTimerSync()
{
    if (m_canCompiler)
        m_canCompiler->TimerSync();
}

void Canbus::sendTimerReset()
{
    if (m_canCompiler)
        m_canCompiler->TimerReset();
}

void Canbus::sendLighting(uint8_t level)
{
    if (m_canCompiler)
        m_canCompiler->sendLighting(level);
}

void Canbus::commandGroupFunction(uchar destination, uint commandPGN, QMap<quint8, QVariant> fieldValuePairs)
{
    if (m_canCompiler)
        m_canCompiler->commandGroupFunction(destination, commandPGN, fieldValuePairs);
}

void Canbus::requestBANDGOffset(uchar destination)
{
    if (m_canCompiler)
        m_canCompiler->requestBANDGOffset(destination);
}

void Canbus::setMHUOffset(uchar destination, short value)
{
    if (m_canCompiler)
        m_canCompiler->setMHUOffset(destination, value);
}

void Canbus::setHeadingOffset(uchar destination, short value)
{
    if (m_canCompiler)
        m_canCompiler->setHeadingOffset(destination, value);
}

void Canbus::setDamping(DampingField field, short value, bool cpu)
{
    if (m_canCompiler)
        m_canCompiler->setDamping(field, static_cast<ushort>(value), cpu);
}

void Canbus::RemoteDisplayStart(uchar destination)
{
    if (m_canCompiler)
        m_canCompiler->RemoteDisplayStart(destination);
}

void Canbus::RemoteDisplayRequest(uchar destination)
{
    if (m_canCompiler)
        m_canCompiler->RemoteDisplayRequest(destination);
}

void Canbus::RemoteDisplaySet(uchar destination, ushort channel)
{
    if (m_canCompiler)
        m_canCompiler->RemoteDisplaySet(destination, channel);
}

void Canbus::RemoteDisplayEnd(uchar destination)
{
    if (m_canCompiler)
        m_canCompiler->RemoteDisplayEnd(destination);
}

void Canbus::setSource(qulonglong id, QString sourceClass)
{
    if (m_canCompiler)
        m_canCompiler->setSource(id, sourceClass);
}

void Canbus::setUnit(UnitField unit, UnitValue value)
{
    if (m_canCompiler)
        m_canCompiler->setUnit(unit, value);
}

void Canbus::setTime(short value)
{
    if (m_canCompiler)
        m_canCompiler->setTime(value);
}
