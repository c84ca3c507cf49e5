#include "Statistics.h"

#include "BoardFile.h"
#include "I2c.h"
#include "NetworkInterface.h"
#include "Platform.h"
#include "PendingSave.h"
#include "TellOnce.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>

#include <mutex>

const QString i2cDevice = QStringLiteral("/dev/i2c-1");
QString Statistics::wifiInterface = QStringLiteral("wlp1s0");

namespace {

const QString voltagePath = QStringLiteral("/sys/bus/iio/devices/iio:device0/in_voltage0_raw");
const QString hardwareVersionPath = QStringLiteral("/sys/bus/iio/devices/iio:device0/in_voltage1_raw");
const QString CPUTempPath = QStringLiteral("/sys/class/hwmon/hwmon0/temp1_input");
const QString PMICTempPath = QStringLiteral("/sys/class/hwmon/hwmon1/temp1_input");
const QString cRuntimeFile = QStringLiteral("runtime");

constexpr int cSensorAddress = 0x44;
// Measure temperature and humidity with high repeatability.
constexpr char cMeasureCommand = char(0xFD);
constexpr int cMeasureMs = 10;
constexpr double cVoltsPerCount = 0.00923076923;

// A sensor's or the counter's line is a few dozen bytes at most; nothing past this is read.
constexpr qint64 cMaxLineBytes = 64;

// The first line of a board file, at most cMaxLineBytes of it; empty when it cannot be read, and
// a file that cannot be used for what is in its place is said so once.
QByteArray readLine(const QString &path, const QString &name, Platform::Refusal *refusal = nullptr,
                    QString *problem = nullptr)
{
    // Said once: the sensors are polled every few seconds, and read out from more than one thread.
    static Platform::TellOnce told;
    Platform::Refusal why = Platform::Refusal::None;
    QString words;
    QByteArray head;
    if (!Platform::readFileHead(path, cMaxLineBytes, head, Platform::Links::Follow, &why, &words)) {
        if (why != Platform::Refusal::Missing && why != Platform::Refusal::Failed && told.first(name))
            qWarning().noquote() << QStringLiteral("%1 cannot be used (%2)").arg(name, words);
        if (refusal)
            *refusal = why;
        if (problem)
            *problem = words;
        return {};
    }
    const int end = head.indexOf('\n');
    return end < 0 ? head : head.left(end);
}

// The first line of a board file as a number; 0 when it cannot be read or is not a number.
double readNumber(const QString &boardFile)
{
    return QString::fromUtf8(readLine(Platform::boardPath(boardFile), boardFile).trimmed()).toDouble();
}

// The leading whole number of a line, as a text stream reads one; 0 when there is none.
qint64 leadingInteger(const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    qsizetype end = text.startsWith('-') || text.startsWith('+') ? 1 : 0;
    while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
        ++end;
    return text.left(end).toLongLong();
}

// What kind of refusal it was, for the line that gives the system's own words beside it.
QString refusalKind(Platform::Refusal refusal)
{
    switch (refusal) {
    case Platform::Refusal::Missing: return QStringLiteral("missing");
    case Platform::Refusal::NotRegular: return QStringLiteral("not a regular file");
    case Platform::Refusal::Link: return QStringLiteral("a link");
    case Platform::Refusal::OutsideBoard: return QStringLiteral("outside the board folder");
    case Platform::Refusal::TooLarge: return QStringLiteral("too large");
    case Platform::Refusal::None:
    case Platform::Refusal::Failed: break;
    }
    return QStringLiteral("cannot be opened");
}

QPointer<QTimer> g_upTime;

// The run-time counter's file. A minute counted, or the reset the control server asks for, waits
// here for its save, which reads the count on file, adds the minutes and replaces the file in one
// step on a thread of its own: the GUI thread never waits on storage. A save that fails keeps
// what it was to write and is made again until it lands; a count that cannot be read just now is
// never taken for 0.
class RunTimeFile
{
public:
    void addMinute()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_minutes;
        }
        m_save.request();
    }

    void reset()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_minutes = 0;
            m_reset = true;
            ++m_resets;
        }
        m_save.request();
    }

    // What the display counted beyond the file: minutes not on file yet, and whether the file's
    // count is to be replaced by them.
    qint64 pending(bool *reset)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *reset = m_reset;
        return m_minutes;
    }

    // Makes the save on the calling thread when one is waiting; true when nothing is left unsaved,
    // else names what is not.
    bool flush()
    {
        m_save.flush();
        bool reset = false;
        const qint64 minutes = pending(&reset);
        if (reset)
            qWarning("Could not save the reset of runtime");
        else if (minutes > 0)
            qWarning().noquote() << QStringLiteral("Could not save %1 minute%2 of runtime")
                                        .arg(minutes)
                                        .arg(minutes == 1 ? QString() : QStringLiteral("s"));
        return !reset && minutes == 0;
    }

private:
    void save()
    {
        qint64 minutes = 0;
        bool reset = false;
        quint64 resets = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            minutes = m_minutes;
            reset = m_reset;
            resets = m_resets;
        }
        if (minutes == 0 && !reset)
            return;
        qint64 count = minutes;
        if (!reset) {
            Platform::Refusal refusal = Platform::Refusal::None;
            QString problem;
            QByteArray head;
            if (!Platform::readFileHead(cRuntimeFile, cMaxLineBytes, head, Platform::Links::Follow, &refusal,
                                        &problem)
                && refusal == Platform::Refusal::Failed) {
                failed(QStringLiteral("it cannot be read (%1)").arg(problem));
                return;
            }
            const int end = head.indexOf('\n');
            count += leadingInteger(end < 0 ? head : head.left(end));
        }
        QString problem;
        if (!Platform::saveFile(cRuntimeFile, QByteArray::number(count), &problem)) {
            failed(problem);
            return;
        }
        m_told.forget(cRuntimeFile);
        std::lock_guard<std::mutex> lock(m_mutex);
        // A reset that came meanwhile has cleared the minutes this save took and waits for its own.
        if (m_resets == resets) {
            m_minutes -= minutes;
            m_reset = false;
        }
    }

    void failed(const QString &problem)
    {
        if (m_told.first(cRuntimeFile))
            qWarning().noquote() << QStringLiteral("Could not save runtime: %1").arg(problem);
        m_save.retry();
    }

    std::mutex m_mutex;
    qint64 m_minutes = 0;
    bool m_reset = false;
    quint64 m_resets = 0;
    Platform::TellOnce m_told;
    // Last: its thread ends before the rest goes.
    PendingSave m_save{[this] { save(); }};
};

// Never destroyed: its thread may still be saving when the process's globals go.
RunTimeFile &runTimeFile()
{
    static RunTimeFile *const file = new RunTimeFile;
    return *file;
}

} // namespace

Statistics::Statistics(QObject *parent) : QObject(parent), pollTimer(this)
{
    pollTimer.setObjectName(QStringLiteral("pollTimer"));
    pollTimer.setInterval(10000);
    connect(&pollTimer, &QTimer::timeout, this, &Statistics::getHumidity);
    connect(&pollTimer, &QTimer::timeout, this, &Statistics::getInternalTemperature);
    connect(&pollTimer, &QTimer::timeout, this, &Statistics::getCPUTemperature);
    connect(&pollTimer, &QTimer::timeout, this, &Statistics::getVoltage);
    connect(&pollTimer, &QTimer::timeout, this, &Statistics::getWifiStatus);
    pollTimer.start();
}

quint32 Statistics::assembleMeasurement(const QByteArray &answer)
{
    if (answer.size() < 6)
        return 0;
    const auto byte = [&](int i) { return quint32(quint8(answer.at(i))); };
    return byte(3) << 24 | byte(4) << 16 | byte(0) << 8 | byte(1);
}

quint32 Statistics::readI2C()
{
    const std::unique_ptr<I2c::Bus> bus = I2c::makeBus();
    QString error;
    if (!bus->open(i2cDevice, error)) {
        if (!Platform::notSimulated(i2cDevice))
            qWarning() << "Failed to open I2C device:" << qUtf8Printable(error);
        return 0;
    }
    if (!bus->selectAddress(cSensorAddress, error)) {
        qWarning() << "Failed to set I2C address:" << qUtf8Printable(error);
        bus->close();
        return 0;
    }
    if (!bus->write(QByteArray(1, cMeasureCommand), error)) {
        qWarning() << "Failed to write I2C command:" << qUtf8Printable(error);
        bus->close();
        return 0;
    }
    QThread::msleep(cMeasureMs);
    QByteArray answer;
    if (!bus->read(6, answer, error)) {
        qWarning() << "Failed to read I2C response:" << qUtf8Printable(error);
        bus->close();
        return 0;
    }
    bus->close();
    return assembleMeasurement(answer);
}

double Statistics::getHumidity()
{
    double humidity = (readI2C() >> 16) * 125.0 / 65535 - 6;
    if (humidity > 100)
        humidity = 100;
    if (humidity < 0)
        return 0;
    if (humidity > 70) {
        qCritical("High humidity warning");
        emit highHumidityWarning();
    }
    return humidity;
}

double Statistics::getInternalTemperature()
{
    const double temperature = (readI2C() & 0xFFFF) * 175.0 / 65535 - 45;
    if (temperature > 95) {
        qCritical("High internal temperature warning");
        emit highTemperatureWarning();
    }
    return temperature;
}

double Statistics::getCPUTemperature()
{
    const double temperature = readNumber(CPUTempPath) / 1000;
    if (temperature > 104) {
        qCritical("High cpu temperature warning");
        emit highTemperatureWarning();
    }
    return temperature;
}

double Statistics::getPMICTemperature()
{
    const double temperature = readNumber(PMICTempPath) / 1000;
    if (temperature > 100)
        qCritical("High PMIC temperature warning");
    return temperature;
}

double Statistics::getVoltage()
{
    const double volts = readNumber(voltagePath) * cVoltsPerCount;
    if (volts < 9) {
        qCritical("Low voltage warning");
        emit lowVoltageWarning();
    }
    return volts;
}

QString Statistics::getHardwareVersion()
{
    const qint64 strap = leadingInteger(readLine(Platform::boardPath(hardwareVersionPath), hardwareVersionPath));
    return strap > 20 ? QStringLiteral("Unkown") : QStringLiteral("1.00");
}

bool Statistics::getWifiStatus()
{
    const bool connected = Platform::networkInterfaceConnected(wifiInterface);
    emit wifiStatus(connected);
    return connected;
}

qint64 Statistics::getRuntime()
{
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    const QByteArray line = readLine(cRuntimeFile, cRuntimeFile, &refusal, &problem);
    // What is counted and not on file yet counts too.
    bool reset = false;
    const qint64 minutes = runTimeFile().pending(&reset);
    if (refusal != Platform::Refusal::None) {
        qWarning() << "Failed to open file:" << cRuntimeFile << "| Error:" << refusalKind(refusal)
                   << "| String:" << problem;
        return minutes;
    }
    return (reset ? 0 : leadingInteger(line)) + minutes;
}

void Statistics::UpdateRunningTime()
{
    runTimeFile().addMinute();
}

void Statistics::ResetRunningTime()
{
    runTimeFile().reset();
}

bool Statistics::FlushRunningTime()
{
    return runTimeFile().flush();
}

void Statistics::StartUpTimer()
{
    static bool running = false;
    if (running)
        return;
    // Made on first use: a static timer object would outlive the application.
    g_upTime = new QTimer(QCoreApplication::instance());
    g_upTime->setObjectName(QStringLiteral("upTime"));
    g_upTime->setInterval(Platform::runTimeMinuteMs());
    g_upTime->start();
    QObject::connect(g_upTime, &QTimer::timeout, g_upTime, &Statistics::UpdateRunningTime, Qt::DirectConnection);
    running = true;
}
