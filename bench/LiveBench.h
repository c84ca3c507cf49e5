#pragma once

// What bench_live and its picture check share: the bus this program hosts, the display's board
// folder and the children's environments, the private X screens they draw on, and the questions a
// child answers on stdin.

#include "BenchSysroot.h"

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>

namespace LiveBench {

bool isAddressClaim(const QCanBusFrame &f);

// The virtual bus, hosted by this process: the display, the bare client and the floor join it.
class Bus
{
public:
    bool open(const QString &interfaceName);
    void send(const QCanBusFrame &f);
    // Until every frame written has left this process (the hub relays in this event loop).
    void flush();
    // `count` frames of the traffic, one at a time at `rate` frames a second.
    void playPaced(const QList<QCanBusFrame> &traffic, qint64 count, int rate);
    void playUnpaced(const QList<QCanBusFrame> &traffic, qint64 count);
    void idle(int ms);
    void close();

    static constexpr int cHost = 250;
    int displayAddress = -1;
    qint64 sent = 0;

private:
    std::unique_ptr<QCanBusDevice> m_bus;
    qint64 m_next = 0;
};

// Asks every node on the bus for its address claim every half second until `joined` holds (at most
// five minutes): a node that answers, or counts frames, is on the bus.
bool waitForBus(Bus &bus, const std::function<bool()> &joined);

// The display's board folder in the current folder (removed with the object), made healthy as the
// board's is by tools/vyr-board-files, with the stand-in for its microcontroller on the serial line
// (vyr-fakepic); a bus hosted here and a port for the display's HTTP server. Without them, having
// said why, `ok` is false.
struct Board
{
    Board();
    ~Board();
    BenchSysroot sysroot;
    QProcess microcontroller;
    Bus bus;
    QString interfaceName;
    quint16 httpPort = 0;
    bool ok = false;

    QProcessEnvironment childEnvironment() const;
    QProcessEnvironment displayEnvironment() const;
};

// A private X screen of 800x600 (the size the display draws offscreen) on Xvfb, so that nothing else
// draws there; gone with the object. `name` is empty, having said why, when none could be had.
class XScreen
{
public:
    XScreen(const QString &folder);
    ~XScreen();
    QString name;
    // Where a child finds it.
    void enter(QProcessEnvironment &env) const;
    qint64 processId() const { return m_server.processId(); }

private:
    QProcess m_server;
    QString m_authority;
};

// The environment a child drawing on `platform` gets: on an X screen, as the board draws, with
// OpenGL and a render thread apart from the GUI thread.
void drawAsTheBoard(QProcessEnvironment &env, const QString &platform, const XScreen *screen);
// True when the process draws on a thread of its own.
bool hasRenderThread(qint64 pid);

QString floorProgram();
void stopChild(QProcess &child);
// The `field`th number of a child's answer to a line on stdin; -1 when it does not answer. The bare
// client answers with its frames; the floor with its frames, then its hand-overs.
qint64 ask(QProcess &child, int field);
inline qint64 askCount(QProcess &child)
{
    return ask(child, 0);
}
inline qint64 askHandOvers(QProcess &floor)
{
    return ask(floor, 1);
}
// The bare client's count once it has `expected` frames, or once it has stopped growing for two
// seconds: a client still reading a burst has not lost its frames.
qint64 clientCount(QProcess &client, qint64 expected);
// Until the process has used less than 2 % of a core over 200 ms (at most 20 s).
void settle(Bus &bus, qint64 pid);

} // namespace LiveBench
