#pragma once

// The built display as a process of its own on the current sysroot, beside the fake
// microcontroller on its serial line. Both end with the object.

#include "FakeMicrocontroller.h"
#include "FreePort.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class LiveDisplay
{
public:
    LiveDisplay() = default;
    ~LiveDisplay();
    LiveDisplay(const LiveDisplay &) = delete;
    LiveDisplay &operator=(const LiveDisplay &) = delete;

    // Starts the fake with `fakeArguments`, then `program` with `arguments` (Qt's -platform among
    // them) in this process's environment with `environment` over it. Set `process`'s channel mode
    // before. False when either does not start.
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               const QStringList &fakeArguments = {});
    // What the display is started with beside the sysroot: the virtual bus `interfaceName`, its
    // control server on `httpPort`, and a runtime folder in the sysroot.
    static QProcessEnvironment busEnvironment(const QString &interfaceName, int httpPort);
    void stop();
    // Holds the keys of `keyMask` (1 Page, 2 Up, 4 Down, 8 Menu, 16 Lighting) for `ms` on the
    // fake's keypad; true once the fake has done so.
    bool press(int keyMask, int ms = 100);

    // Saves the X screen (Xvfb's) as the PNG `file` with the grab tool at `grabTool`.
    static bool grabScreen(const QString &grabTool, const QString &file);

    // A display that crashed leaves its evidence: the sysroot is kept (its core, if the system
    // writes one, lies in the display's working directory there) and the backtrace of every thread
    // is printed and saved beside it as "backtrace.txt". Done by stop() too.
    void keepEvidenceOfACrash();

    std::unique_ptr<FakeMicrocontroller> fake;
    QProcess process;

private:
    bool m_evidenceKept = false;
};
