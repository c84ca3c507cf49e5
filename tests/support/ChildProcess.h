#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

// Runs this process's event loop until `process` has ended or `ms` pass: a bus or server this
// process hosts keeps answering meanwhile.
inline bool waitForChildEnd(QProcess &process, int ms)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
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

// The lock file Qt's serial port keeps in the system lock folder while it has `portPath` open.
inline QString serialLockFile(const QString &portPath)
{
    QString name = portPath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QStringLiteral("/LCK.."));
    for (const char *folder : {"/var/lock", "/run/lock", "/tmp"}) {
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isDir() && info.isWritable())
            return info.absoluteFilePath() + name;
    }
    return QDir::tempPath() + name;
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
