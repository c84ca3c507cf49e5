#include "Statistics.h"

#include "BoardFile.h"
#include "I2c.h"
#include "NetworkInterface.h"
#include "Platform.h"
#include "TellOnce.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>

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
    if (refusal != Platform::Refusal::None) {
        qWarning() << "Failed to open file:" << cRuntimeFile << "| Error:" << refusalKind(refusal)
                   << "| String:" << problem;
        return 0;
    }
    return leadingInteger(line);
}

void Statistics::UpdateRunningTime()
{
    const qint64 minutes = leadingInteger(readLine(cRuntimeFile, cRuntimeFile));
    // Replaced in one step beneath the board folder; a failed save loses this minute.
    Platform::saveFile(cRuntimeFile, QByteArray::number(minutes + 1));
}

void Statistics::StartUpTimer()
{
    static bool running = false;
    if (running)
        return;
    // Made on first use: a static timer object would outlive the application.
    g_upTime = new QTimer(QCoreApplication::instance());
    g_upTime->setObjectName(QStringLiteral("upTime"));
    g_upTime->setInterval(60000);
    g_upTime->start();
    QObject::connect(g_upTime, &QTimer::timeout, g_upTime, &Statistics::UpdateRunningTime, Qt::DirectConnection);
    running = true;
}
