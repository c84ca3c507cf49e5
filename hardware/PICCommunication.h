#pragma once

#include "ConfigTypes.h"

#include <QObject>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>

// How long the link waits for the line. Tests shorten them; the defaults are the board's.
struct PICTimings
{
    int writeTimeoutMs = 30000; // for a command to leave
    int receiveTimeoutMs = 1000; // for the first bytes of an answer
    int restartWaitMs = 1000; // after a restart notice, for the rest of what the microcontroller says
    int retryPauseMs = 200; // between version requests of the firmware check
    int heartbeatMs = 5000; // without a heartbeat before it is reported missing
};

// The serial line to the companion microcontroller: key reports, heartbeat, restart notices,
// versions and reset causes in; backlight, keypad lighting, key sensitivity, watchdog, resets and
// firmware updates out. Keeps the last lines both ways for the test page. GUI thread only; the
// constructor blocks while it checks (and perhaps updates) the microcontroller's firmware.
class PICCommunication : public QObject
{
    Q_OBJECT

public:
    explicit PICCommunication(QObject *parent = nullptr);
    explicit PICCommunication(const PICTimings &timings, QObject *parent = nullptr);
    ~PICCommunication() override;

    // The last lines sent and received ("[TX] S3"), oldest first, joined with LF.
    QString getLogText() const;
    const PICTimings &timings() const { return m_timings; }

    // The last complete "OFFSET" reply without its carriage returns; read by the test page.
    QString offsetText;

public slots:
    void sendScreenLighting(uchar percent, QString source);
    void sendButtonLighting(uchar level, ButtonLighting colour);
    void handleSunrise();
    void handleSunset();
    void handlePowerSave(bool active);
    void PICReset();
    void KeyboardReset();
    void setKeySensitivity(uchar sens);
    // Loads main.hex into the microcontroller through its boot loader (blocking).
    void handleBootload();
    // The receive handler.
    void process();

signals:
    void buttonString(QString message);
    void PICBoot(QString version);
    void PICMain(QString version);

private:
    void sendMessage(const QByteArray &bytes);
    QByteArray recieveMessage();
    void logMessage(const QString &direction, const QByteArray &bytes);
    void checkBootload();
    // Hands bytes already taken from the line to the receive handler once the event loop runs.
    void processLater();
    // Ends an update, however it ended.
    void endBootload();

    // Acts on one complete reply line; false when the rest of the chunk is to be dropped.
    bool handleLine(const QString &line);
    void handleRestart();
    void handleHeartbeat();
    void handleResetCause(const QString &line);

    QStringList logLines;
    QSerialPort port;
    bool nightCap = false;
    bool powerSave = false;
    bool keyReportsOff = false;
    uchar screenLevel = 0;
    ButtonLighting buttonColour = ButtonLighting(0);
    uchar buttonLevel = 0;
    uchar keySensitivity = 3;
    bool bootloading = false;
    bool expectReset = false;
    QTimer heartbeatTimer;

    // The unfinished end of the last chunk read, completed by the next piece.
    QString tail;
    // Set while a chunk is being handled: the port's waits inside it must not start another.
    bool handling = false;
    PICTimings m_timings;
};
