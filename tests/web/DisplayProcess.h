#pragma once

// The built display as its own process: offscreen, in a private board file system, on its own
// HTTP port and virtual CAN bus; with curl, raw sockets and the frame tool to talk to it.

#include "FakeBin.h"
#include "TempSysroot.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class DisplayProcess
{
public:
    DisplayProcess();
    ~DisplayProcess();

    // Runs before the display starts (in the child): a descriptor limit, for example.
    void setDescriptorLimit(int limit) { m_descriptorLimit = limit; }

    // Starts the display and polls until it listens on its HTTP port; false when it never does.
    bool start(int timeoutMs = 60000);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Waits for the display to end by itself.
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // What the display wrote to stdout and stderr so far, and its event log.
    QString output();
    // Processor time the display has used so far, in ms.
    qint64 cpuMs() const;

    struct Reply
    {
        QByteArray body;
        int status = 0;
    };
    // curl's reading of "http://127.0.0.1:<port><target>".
    Reply curl(const QString &target, const QStringList &extra = {});
    // Raw request bytes over a socket of python's, and the raw bytes that came back.
    QByteArray raw(const QByteArray &request);
    // Runs a python script with PORT set to the display's HTTP port; its stdout.
    QByteArray python(const QString &script, int timeoutMs = 60000);

    // Plays candump lines onto the display's bus with the frame tool; false when it fails.
    bool playFrames(const QStringList &candumpLines);

    TempSysroot sysroot;
    int httpPort = 0;
    int canPort = 0;

private:
    FakeBin m_bin;
    QProcess m_process;
    QByteArray m_output;
    int m_descriptorLimit = 0;
};

// Lines of a candump log below the source tree.
QStringList candumpLines(const QString &relativePath);
