#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// A cell's data time-out, restarted by every value the cell takes. Qt Quick's Timer runs on the
// animation clock, where each restart posts an event and wakes the GUI thread once more; at bus
// pace that was a tenth of the GUI thread's time. A plain timer restarts in place.
class DataTimeOut : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    explicit DataTimeOut(QObject *parent = nullptr);

    int interval() const { return m_timer.interval(); }
    void setInterval(int ms);
    bool running() const { return m_timer.isActive(); }
    void setRunning(bool running);

    Q_INVOKABLE void start() { setRunning(true); }
    Q_INVOKABLE void stop() { setRunning(false); }
    Q_INVOKABLE void restart();

signals:
    // Once, an interval after the last restart.
    void triggered();
    void intervalChanged();
    void runningChanged();

private:
    QTimer m_timer;
};
