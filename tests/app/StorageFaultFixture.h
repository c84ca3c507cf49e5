#pragma once

// The built display on a private, healthy board with storage faults put in from outside the
// process: the project's LD_PRELOAD shim (tests/support/StorageShim.c) makes every sync slow, or
// fails one kind of call on one board file while the test keeps it armed, and logs every sync with
// the thread that made it. A probe asks the control server for a readout again and again meanwhile:
// the longest answer is the GUI thread's longest blocked stretch.

#include "BusDisplayFixture.h"
#include "ReadoutProbe.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class StorageFaultTest : public BusDisplayTest
{
public:
    void SetUp() override
    {
        BusDisplayTest::SetUp();
        // A lease broken by the display's open tells its holder with SIGIO, which would end the test.
        std::signal(SIGIO, SIG_IGN);
        display.process.setProcessChannelMode(QProcess::MergedChannels);
    }
    void TearDown() override
    {
        probe.stop();
        releaseLease();
    }

    // Starts the display under the shim, with every sync `syncMs` slow, and waits until start-up is
    // over (its first readout answered); the shim's log counts from there.
    void startUnderShim(int syncMs, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = extra;
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VYR_STORAGE_SHIM));
        env.insert(QStringLiteral("VYR_SHIM_ROOT"), QFileInfo(root.root()).canonicalFilePath());
        env.insert(QStringLiteral("VYR_SHIM_LOG"), shimLog());
        env.insert(QStringLiteral("VYR_SHIM_ARM"), armFile());
        env.insert(QStringLiteral("VYR_SHIM_SYNC_MS"), QString::number(syncMs));
        // The shim comes before the sanitizers' runtime in a sanitizer build.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        start(true, env);
        ASSERT_FALSE(get(QStringLiteral("/?fieldid=uptime")).isEmpty()) << output().constData();
        m_logMark = QFileInfo(shimLog()).size();
        probe.start(httpPort);
    }

    // Calls of `op` ("open", "write", "rename", "fsync", "fsyncdir") on the files whose name holds
    // `name` (for "fsyncdir" the folder `name`, or the folder flushes after a rename that made a file
    // whose name holds `name`) fail with `error` until disarmed, or only the first `times` of them;
    // error 0 lets them through and only logs them.
    void arm(const QString &op, int error, const QString &name, int times = -1)
    {
        QFile file(armFile() + QStringLiteral(".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("%1 %2 %3%4\n")
                       .arg(op)
                       .arg(error)
                       .arg(name, times >= 0 ? QStringLiteral(" %1").arg(times) : QString())
                       .toUtf8());
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(armFile()).constData()), 0);
    }
    void disarm() { QFile::remove(armFile()); }

    // Another program takes a write lease on the board file: every open of it by the display fails
    // with EAGAIN (the display opens without blocking) until released. Taken on a descriptor open
    // for writing too, so the holder can change the file under it (`writeUnderLease`).
    bool holdLease(const QString &boardPath)
    {
        releaseLease();
        m_lease = ::open(QFile::encodeName(root.path(boardPath)).constData(), O_RDWR | O_CLOEXEC);
        if (m_lease >= 0 && ::fcntl(m_lease, F_SETLEASE, F_WRLCK) == 0) {
            m_leasePath = boardPath;
            return true;
        }
        releaseLease();
        return false;
    }
    // The lease's holder writes `bytes` over the file from its start, as another program edits a
    // file it holds: no shorter than what is there (the holder does not cut it).
    bool writeUnderLease(const QByteArray &bytes)
    {
        struct stat held {};
        if (m_lease < 0 || ::fstat(m_lease, &held) != 0 || bytes.size() < held.st_size)
            return false;
        return ::pwrite(m_lease, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    }
    void releaseLease()
    {
        if (m_lease < 0)
            return;
        ::fcntl(m_lease, F_SETLEASE, F_UNLCK);
        ::close(m_lease);
        m_lease = -1;
        m_leasePath.clear();
    }

    // A board file's bytes. A file under the lease is read through the lease's own descriptor: an
    // open of it, even by the test itself, would wait for the lease to be given up, and the kernel
    // gives that wait its whole break time (45 s) before it takes the lease away.
    QByteArray boardFile(const QString &boardPath) const
    {
        struct stat held {};
        struct stat named {};
        if (m_lease < 0 || boardPath != m_leasePath || ::fstat(m_lease, &held) != 0
            || ::stat(QFile::encodeName(root.path(boardPath)).constData(), &named) != 0 || held.st_ino != named.st_ino
            || held.st_dev != named.st_dev)
            return root.readFile(boardPath);
        QByteArray bytes;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(m_lease, chunk, sizeof chunk, at);
            if (n <= 0)
                return bytes;
            bytes.append(chunk, n);
            at += n;
        }
    }

    // The shim's log since start-up was over, or since it was `from` bytes long.
    QList<QByteArray> shimLines() const { return shimLinesFrom(m_logMark); }
    QList<QByteArray> shimLinesFrom(qint64 from) const
    {
        QFile file(shimLog());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
            return {};
        return file.readAll().split('\n');
    }
    qint64 shimLogSize() const { return QFileInfo(shimLog()).size(); }
    // Calls the armed fault met since start-up was over.
    int faultsMet() const
    {
        const QList<QByteArray> lines = shimLines();
        return int(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &l) { return l.startsWith("fault "); }));
    }
    // The syncs the GUI thread made since start-up was over: those whose thread is the process.
    QList<QByteArray> guiThreadSyncs() const
    {
        const QByteArray pid = "pid=" + QByteArray::number(display.process.processId());
        const QByteArray tid = "tid=" + QByteArray::number(display.process.processId()) + ' ';
        QList<QByteArray> gui;
        for (const QByteArray &line : shimLines()) {
            if (!line.startsWith("fault ") && line.contains(tid) && line.contains(pid))
                gui << line;
        }
        return gui;
    }
    // The syncs of files whose path holds `name` since start-up was over (or in `lines`).
    int syncsOf(const QString &name) const { return syncsOf(name, shimLines()); }
    static int syncsOf(const QString &name, const QList<QByteArray> &lines)
    {
        const QByteArray part = name.toUtf8();
        return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray &l) {
            return (l.startsWith("fsync ") || l.startsWith("fdatasync ")) && l.contains(part);
        }));
    }
    // Whether every settings save the whole log shows begun has ended: each thread that flushed a
    // work copy of config.ini has flushed its folder since (the last step of a save put in place).
    bool settingsSavesOver() const
    {
        QSet<QByteArray> saving;
        for (const QByteArray &line : shimLinesFrom(0)) {
            const QList<QByteArray> words = line.split(' ');
            if ((line.startsWith("fsync ") || line.startsWith("fdatasync ")) && line.contains("/.vyr-settings/")
                && !line.endsWith(".lock") && words.size() >= 2)
                saving.insert(words[1]);
            else if (line.startsWith("synced ") && words.size() >= 3)
                saving.remove(words[2]);
        }
        return saving.isEmpty();
    }
    // Whether a flush of a folder failed and the thread that met the failure has flushed that
    // folder since, and it held: what makes the rename it was for durable after all.
    bool folderSyncedAfterFault() const
    {
        const QList<QByteArray> lines = shimLines();
        QByteArray synced;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> words = line.split(' ');
            if (line.startsWith("fault fsyncdir ") && words.size() >= 5)
                synced = "synced " + words[3] + ' ' + words[4];
            else if (!synced.isEmpty() && line == synced)
                return true;
        }
        return false;
    }

    // The log since start-up was over is no longer looked at: what the end syncs is the end's.
    void closeLog() { m_logMark = std::max<qint64>(m_logMark, QFileInfo(shimLog()).size()); }

    // What the display wrote to its stdout and stderr, and its event log.
    QByteArray output()
    {
        m_output += display.process.readAll();
        return m_output + "\n" + eventLog();
    }
    // How often `pattern` is found in the output and the event log.
    int told(const QString &pattern)
    {
        const QString text = QString::fromUtf8(output());
        int n = 0;
        for (auto it = QRegularExpression(pattern).globalMatch(text); it.hasNext(); it.next())
            ++n;
        return n;
    }

    // SIGTERM; true once the display has ended by itself within `ms`, with exit code 0.
    bool endsInOrderWithin(int ms)
    {
        closeLog();
        probe.stop();
        QElapsedTimer clock;
        clock.start();
        signal(SIGTERM);
        if (!display.process.waitForFinished(ms))
            return false;
        m_endMs = clock.elapsed();
        return display.process.exitStatus() == QProcess::NormalExit && display.process.exitCode() == 0;
    }
    qint64 endMs() const { return m_endMs; }

    QString shimLog() const { return root.root() + QStringLiteral("/storage-shim.log"); }
    QString armFile() const { return root.root() + QStringLiteral("/storage-shim.arm"); }

    ReadoutProbe probe;

private:
    qint64 m_logMark = 0;
    int m_lease = -1;
    QString m_leasePath;
    QByteArray m_output;
    qint64 m_endMs = -1;
};
