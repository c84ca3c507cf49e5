#pragma once

#include "EventLoop.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// Runs this process's event loop until `process` has ended or `ms` pass: a bus or server this
// process hosts keeps answering meanwhile.
inline bool waitForChildEnd(QProcess &process, int ms)
{
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, ms);
}

// Ends a program a test started as the board's supervisor does: SIGTERM, then its exit within
// `graceMs`. One still running then is killed and reported as a failure of the running test.
// True when it ended by itself (or had already ended).
inline bool stopChild(QProcess &process, int graceMs = 30000)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    process.terminate();
    if (waitForChildEnd(process, graceMs))
        return true;
    process.kill();
    waitForChildEnd(process, 10000);
    ADD_FAILURE() << QFileInfo(process.program()).fileName().toStdString() << " did not end within " << graceMs
                  << " ms of SIGTERM and was killed";
    return false;
}

// The lock file Qt's serial port keeps while it has `portPath` open: in the first of Qt's lock
// folders that is readable and writable (or already holds that file), named after the line's
// path; empty when there is none.
inline QString serialLockFile(const QString &portPath)
{
    QString name = portPath.startsWith(QLatin1String("/dev/")) ? portPath.mid(5) : portPath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QStringLiteral("/LCK.."));
    for (const char *folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                               "/var/lock/lockdev", "/run/lock"}) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isDir() && info.isReadable() && (info.isWritable() || QFileInfo::exists(info.filePath() + name)))
            return info.filePath() + name;
    }
    return QString();
}

// How a program a test started stands, for failure messages: running, or how it ended.
inline std::string processState(const QProcess &process)
{
    const std::string name = QFileInfo(process.program()).fileName().toStdString();
    if (process.state() != QProcess::NotRunning)
        return name + " is running";
    if (process.error() == QProcess::FailedToStart)
        return name + " did not start";
    if (process.exitStatus() == QProcess::CrashExit)
        return name + " crashed (signal " + std::to_string(process.exitCode()) + ")";
    return name + " exited with code " + std::to_string(process.exitCode());
}

// After a display that had `serialPath` as its serial line has been ended by `stopChild`: it quit
// in order on SIGTERM, as on the board (exit code 0, the serial line's lock file released). A lock
// file it left behind is removed either way, so that no run leaves one in the system lock folder.
inline void checkDisplayEnded(const QProcess &display, const QString &serialPath)
{
    const QString lock = serialPath.isEmpty() ? QString() : serialLockFile(serialPath);
    EXPECT_EQ(display.exitStatus(), QProcess::NormalExit) << "the display crashed on SIGTERM";
    EXPECT_EQ(display.exitCode(), 0);
    if (!lock.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(lock)) << "the display left " << lock.toStdString();
        QFile::remove(lock);
    }
}

// Runs the current test case again, in a copy of this program that the unprivileged user
// "nobody" can reach, as that user: root writes into read-only folders and opens every file.
inline void runAsNobody()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("%1.%2").arg(QString::fromLatin1(info->test_suite_name()),
                                                       QString::fromLatin1(info->name()));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(dir.path(), readable);
    const QString program = dir.filePath(QStringLiteral("test"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QFile::setPermissions(program, readable);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("HOME"), dir.path());
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(dir.path());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                            QStringLiteral("--clear-groups"), QStringLiteral("--"), program,
                                            QStringLiteral("--gtest_filter=") + filter});
    const bool ended = waitForChildEnd(child, 120000);
    if (!ended)
        stopChild(child);
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << output.constData();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << "not run as nobody:\n" << output.constData();
}
