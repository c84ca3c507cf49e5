#include "Statistics.h"

#include "BoardFile.h"
#include "I2c.h"
#include "NetworkInterface.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTextStream>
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

// The first line of a board file as a number; 0 when it cannot be read or is not a number.
double readNumber(const QString &boardFile)
{
    QFile file;
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    if (!Platform::openRegularFile(file, Platform::boardPath(boardFile), QIODevice::ReadOnly, Platform::Links::Follow,
                                   &refusal, &problem)) {
        // Said once: the sensors are polled every few seconds, and read out from more than one thread.
        static QMutex toldMutex;
        static QSet<QString> told;
        if (refusal != Platform::Refusal::NotRegular)
            return 0;
        {
            QMutexLocker lock(&toldMutex);
            if (told.contains(boardFile))
                return 0;
            told.insert(boardFile);
        }
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2)").arg(boardFile, problem);
        return 0;
    }
    return QString::fromUtf8(file.readLine()).trimmed().toDouble();
}

qint64 readRuntime(QFile &file)
{
    QTextStream in(&file);
    qint64 minutes = 0;
    in >> minutes;
    return minutes;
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
    int strap = 0;
    QFile file;
    if (Platform::openRegularFile(file, Platform::boardPath(hardwareVersionPath), QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        in >> strap;
    }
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
    QFile file;
    QString problem;
    if (!Platform::openRegularFile(file, cRuntimeFile, QIODevice::ReadOnly | QIODevice::Text, Platform::Links::Follow,
                                   nullptr, &problem)) {
        qWarning() << "Failed to open file:" << cRuntimeFile << "| Error:" << int(QFileDevice::OpenError)
                   << "| String:" << problem;
        return 0;
    }
    return readRuntime(file);
}

void Statistics::UpdateRunningTime()
{
    qint64 minutes = 0;
    QFile current;
    if (Platform::openRegularFile(current, cRuntimeFile, QIODevice::ReadOnly | QIODevice::Text))
        minutes = readRuntime(current);
    current.close();

    QSaveFile file(cRuntimeFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    file.write(QByteArray::number(minutes + 1));
    file.commit();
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
