#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

// The board's health sensors (I2C humidity and temperature, processor and power-management
// temperatures, supply voltage, hardware-version strap), the Wi-Fi link and the run-time counter
// in the file `runtime`. Every getter reads afresh and raises its warning while over the limit.
// GUI thread only.
class Statistics : public QObject
{
    Q_OBJECT

public:
    explicit Statistics(QObject *parent = nullptr);

    virtual double getHumidity();
    virtual double getInternalTemperature();
    virtual double getCPUTemperature();
    virtual double getPMICTemperature();
    virtual double getVoltage();
    virtual QString getHardwareVersion();
    virtual bool getWifiStatus();
    virtual qint64 getRuntime();
    // Humidity word in the upper 16 bits, temperature word in the lower; 0 when the measurement fails.
    virtual quint32 readI2C();

    // The sensor's six answer bytes (temperature, CRC, humidity, CRC) as readI2C returns them.
    static quint32 assembleMeasurement(const QByteArray &answer);

    // Starts the process's one run-time counter; later calls do nothing.
    static void StartUpTimer();
    // Adds one minute to `runtime`; the file is saved on a thread of its own, and a failed save is
    // made again until it lands.
    static void UpdateRunningTime();
    // Sets the count back to 0 (the control server's reset), saved the same way.
    static void ResetRunningTime();
    // Makes what is waiting for its save on the calling thread (at the end); true when every minute
    // counted is on file, else the event log names what is not.
    static bool FlushRunningTime();

    // The interface the Wi-Fi state is read from; tests point it elsewhere.
    static QString wifiInterface;

signals:
    void highTemperatureWarning();
    void highHumidityWarning();
    void lowVoltageWarning();
    void wifiStatus(bool connected);

private:
    QTimer pollTimer;
};

// The I2C bus of the humidity and temperature sensor.
extern const QString i2cDevice;
