#pragma once

#include <QByteArray>
#include <QString>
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

// Takes the display's own lock on the board folder ("/tmp/vyr-display.lock" of the board), held
// for the life of the process; false, with the holder's process number when it wrote one, while
// another display holds it.
bool lockBoardFolder(QString *holder = nullptr);
// Writes "VYR: Software entered" to the kernel log when it can be opened.
void writeKernelLogLine();
// The environment the eglfs platform is driven with.
void setEnvironment();
// Holds the board folder (see PathWalk::holdBoardFolder), which becomes the working directory
// once it is there (result not checked).
void enterWorkingDirectory();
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

// The whole start-up: returns the event loop's exit code.
int run(int argc, char **argv, const QUrl &splashUrl, const QUrl &mainUrl, const WireServices &wire);

// Resource URLs of the two documents start-up loads.
QUrl splashDocumentUrl();
QUrl mainDocumentUrl();

} // namespace Startup
