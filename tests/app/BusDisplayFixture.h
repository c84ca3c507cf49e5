#pragma once

// The built display offscreen on a private, healthy board: the fake microcontroller on its serial
// line, a peer hosting the virtual bus the display joins, and its control server on a port of its
// own. Tests of one process share one bus: its first peer hosts it for the tests after it.

#include "ChildProcess.h"
#include "EventLoop.h"
#include "FakeBin.h"
#include "LiveDisplay.h"
#include "ProcFile.h"
#include "TempSysroot.h"
#include "VirtualPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

class BusDisplayTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        root.writeFile("/opt/VYR/serial", "KOVYR000042");
        bin.addBootEnvironmentTools();
        root.addCanBufferCommands();
        root.addHealthySensors();
        ASSERT_TRUE(peer.connected());
    }

    // Keeps the display to about three times the memory it takes here, far below a runaway file, so
    // reading one whole ends it instead of the machine. Not under AddressSanitizer, which reserves
    // far more address space than any such limit lets through.
    void limitDisplayMemory()
    {
#if !defined(__SANITIZE_ADDRESS__)
        display.process.setChildProcessModifier([] {
            constexpr rlim_t cMemoryLimit = 1536ULL * 1024 * 1024;
            const rlimit limit{cMemoryLimit, cMemoryLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        });
#endif
    }

    // Starts the display (with `environment` over its own); waits for the end of start-up (the
    // keypad lighting, the last thing it sends) unless told not to.
    void start(bool waitForStartUp = true, const QProcessEnvironment &environment = {})
    {
        if (display.process.processChannelMode() != QProcess::MergedChannels)
            display.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = LiveDisplay::busEnvironment(bus, httpPort);
        for (const QString &name : environment.keys())
            env.insert(name, environment.value(name));
        ASSERT_TRUE(display.start(VYR_BINARY, {"-platform", "offscreen"}, env, {"--heartbeat", "0"}))
            << processState(display.process);
        if (waitForStartUp)
            ASSERT_TRUE(display.fake->waitForReceived("KF\n", 60000)) << processState(display.process);
    }

    // The peer claims an address (the display takes time only from a device on its list), then
    // sends the network time every 250 ms until `arrived` holds; false when it does not in 60 s.
    bool sendNetworkTimeUntil(qint64 epochMs, const std::function<bool()> &arrived)
    {
        if (!peer.waitForDisplay(30000))
            return false;
        peer.send({frame(0x18EEFF23, QByteArray::fromHex("9210a02f008279c0"))});
        // PGN 126992 from the peer: days since 1970 and the time of day in 0.1 ms.
        QByteArray time = QByteArray::fromHex("01f0000000000000");
        qToLittleEndian(quint16(epochMs / 86400000), time.data() + 2);
        qToLittleEndian(quint32((epochMs % 86400000) * 10), time.data() + 4);
        QElapsedTimer sinceSent;
        return waitUntil(
            [&] {
                if (arrived())
                    return true;
                if (!sinceSent.isValid() || sinceSent.elapsed() >= 250) {
                    peer.send({frame(0x0DF01023, time)});
                    sinceSent.start();
                }
                return false;
            },
            60000);
    }

    // Whether the display itself listens on its control port, waited for: another program may hold
    // the port a while, which the display outwaits. A test timing an answer times it from here.
    bool serving()
    {
        const qint64 pid = display.process.processId();
        return pid > 0 && waitUntil([&] {
            return listensOn(pid, httpPort) || display.process.state() == QProcess::NotRunning;
        }, 60000) && display.process.state() != QProcess::NotRunning;
    }

    // The reply of the control server to one request; empty when it does not answer. Asked once
    // the display itself listens.
    QByteArray get(const QString &target)
    {
        if (!serving())
            return {};
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(httpPort));
        if (!socket.waitForConnected(10000))
            return {};
        socket.write("GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        return reply + socket.readAll();
    }

    void press(int keyMask, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(display.press(keyMask));
    }

    // Only to the display: once it has ended its process id reads 0, and kill(0, ...) would
    // signal this test's whole process group, CTest and the script that runs it among them.
    void signal(int number)
    {
        const qint64 pid = display.process.processId();
        ASSERT_GT(pid, 0) << "no display to signal: " << processState(display.process);
        ASSERT_EQ(::kill(pid_t(pid), number), 0);
    }

    // True once the display has ended (also when it had before this was called).
    bool waitForEnd(int ms = 60000)
    {
        return display.process.state() == QProcess::NotRunning || display.process.waitForFinished(ms);
    }

    // Every event log file, the temporary one and the dated ones after the clock was set. Once the
    // clock is set the temporary log is copied into the day's and only then removed: what a dated
    // log already holds of it is taken once, so a record is never counted twice meanwhile.
    QByteArray eventLog() const
    {
        QByteArray dated;
        QByteArray temp;
        const QDir folder(root.path("/opt/VYR/www/logs/event_logs"));
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
            const QByteArray bytes = root.readFile("/opt/VYR/www/logs/event_logs/" + name);
            if (name == QLatin1String("temp.log"))
                temp = bytes;
            else
                dated += bytes;
        }
        qsizetype copied = 0;
        for (qsizetype at = temp.indexOf('\n'); at >= 0 && dated.contains(temp.left(at + 1)); at = temp.indexOf('\n', at + 1))
            copied = at + 1;
        return dated + temp.mid(copied);
    }

    // The lock file the serial port takes while the display has its line open.
    QString serialLock() const { return serialLockFile(root.path("/dev/ttyLP0")); }

    static QCanBusFrame frame(quint32 id, const QByteArray &data)
    {
        QCanBusFrame f(id, data);
        f.setExtendedFrameFormat(true);
        return f;
    }

    TempSysroot root;
    FakeBin bin;
    const QString bus = processBus();
    VirtualPeer peer{bus};
    const int httpPort = freePort();
    LiveDisplay display;
};
