#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class Backend;
class QGuiApplication;
class QQmlApplicationEngine;

// Process start-up, step by step; `run` performs them all in order.
namespace Startup {

// What start-up hands to the service wiring.
struct Context
{
    QGuiApplication *app = nullptr;
    QQmlApplicationEngine *engine = nullptr;
    Backend *backend = nullptr;
    QString serial;
    int bootOrientation = 0;
};

// Creates the services; returns what stops them once the event loop has ended (may be empty).
using WireServices = std::function<std::function<void()>(Context &)>;

// The display's own lock on its board folder.
struct BoardLock
{
    enum State { Taken, HeldByAnother, Unavailable };
    State state = Unavailable;
    // The lock file, as the board names it.
    QString path;
    // The process holding it, when it wrote its number (HeldByAnother).
    QString holder;
    // Why it could not be taken (Unavailable).
    QString problem;
    // What was in its place and has been cleared, and how the lock was taken where that is news,
    // one line each for the log.
    QStringList told;
};
// Takes the display's lock ("/tmp/vyr-display.lock" of the board), held for the life of the
// process, whatever is at its name: a folder there is renamed aside, anything else that is not a
// regular file (a FIFO, a device node, a link) removed, a file that another name shares left to
// that name, and the lock taken on a file of its own; another user's file this user may not write
// is locked read-only as it is. HeldByAnother while another display holds it. The board's tmp
// folder is locked while the name is looked at, cleared and the lock taken, so two displays
// starting together never remove or replace each other's lock; only what was looked at is removed.
BoardLock lockBoardFolder();
// The line told on stderr and in the log when the lock cannot be taken.
QString lockUnavailableLine(const BoardLock &lock);
// The lines telling of a board folder (or event log folder) the display cannot write, with the cure.
QStringList unwritableBoardLines();
// Writes "VYR: Software entered" to the kernel log when it can be opened.
void writeKernelLogLine();
// The environment the eglfs platform is driven with.
void setEnvironment();
// Runs the screens' scripts in Qt's interpreter, never compiled to machine code: Qt 6.4's compiler
// leaves the setter's raw answer in place of the value a property assignment keeps for the next
// step, and the garbage collector that then finds it in a frame takes it for an object (a crash,
// or a corrupted heap long after). Before the first QML engine is made.
void interpretScripts();
// Holds the board folder (see PathWalk::holdBoardFolder), which becomes the working directory
// once it is there. Until then the working directory is one where no file can be made, so nothing
// named relative to it is written anywhere. False when neither could be entered.
bool enterWorkingDirectory();
// Runs `fw_printenv splash_orientation` and parses its output; 0 when unknown.
int readBootOrientation();
int parseBootOrientation(const QByteArray &output);
// Portrait for a boot orientation of exactly 270, else landscape.
Qt::ScreenOrientation screenOrientation(int bootOrientation);
// The first 11 bytes of the file `serial` in the working directory; empty when it cannot be opened.
QString readSerialNumber();
// Adds the application font and makes it the default; keeps Qt's font when it cannot be registered.
void setApplicationFont(QGuiApplication &app);

// How long start-up waits for the main window's first frame before it starts the services anyway.
void setFirstFrameWait(int ms);

// The whole start-up: returns the event loop's exit code. `readAhead`, when given, is called once the
// board folder is the working directory, before any window: it starts, on threads of its own, the
// reading the services will need, so that it overlaps the windows' making.
int run(int argc, char **argv, const QUrl &splashUrl, const QUrl &mainUrl, const WireServices &wire,
        const std::function<void()> &readAhead = {});

// Resource URLs of the two documents start-up loads.
QUrl splashDocumentUrl();
QUrl mainDocumentUrl();

} // namespace Startup
