#pragma once

#include <QObject>
#include <QTimer>

class DataStore;

// The day's sunrise and sunset from the boat's position (channel 256) and the network date:
// tells at once whether it is day or night and signals the moments themselves. Retries every
// 10 s until the clock is valid and a position is known, then recalculates every 4 h.
class ZenithTime : public QObject
{
    Q_OBJECT

public:
    explicit ZenithTime(DataStore *store, QObject *parent = nullptr);

    // Sunrise (rising) or sunset time of day in hours UT for day of the year `day`; plus infinity
    // when the sun does not rise that day, minus infinity when it does not set.
    static double calcTime(double day, double latitude, double longitude, bool rising);

public slots:
    void calcZenithTime();
    void validTime(qlonglong epoch);

signals:
    void sunrise();
    void sunset();

private:
    DataStore *store;
    bool timeValid = false;
    QTimer recalcTimer;
    QTimer sunriseTimer;
    QTimer sunsetTimer;
};
