#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <limits>

// Every channel the display keeps a value for lies below this: the processor numbers its channels
// in 12 bits, engines take eight blocks of 32 from 2560 and load-cell stations 2816 plus a byte.
// Titles and formats the network sends for higher numbers (its title message carries 16 bits) are
// not kept: no value ever comes for them, and each would grow the files.
constexpr int cChannelLimit = 4096;

// One record of the channel table.
struct ChannelConfig
{
    uchar format = 0;
    uchar node = 0;
    // Wall-clock time of the last update in ms since the epoch; 0 = never.
    qint64 lastUpdate = 0;
    double value = 0;
    QString title;
    QString text = QStringLiteral("OFF");
    // Monotonic time of the last update: ages are measured on it, so setting the system clock
    // never makes a stale value look fresh or a fresh one stale.
    qint64 lastUpdateMonotonic = std::numeric_limits<qint64>::min();
};

// A numbered, named group of channels offered to the user.
struct ChannelGroup
{
    QString name = QStringLiteral("Unnamed");
    int number = 0;
    QList<int> channels;
};

// Display form of a user or linear channel.
enum class UserChannelDataFormat : int {
    Number = 0,
    Angle = 1,
    Bearing = 2,
    Colon = 3,
};

struct UserChannelInfo
{
    int format = 0;
    int precision = 0;
};

// How engine titles mark the engine instance.
enum class engineMode : int {
    SINGLE_ENGINE = 0,
    PORT_STARBOARD = 1,
    NUMBERED_ENGINES = 2,
};
