/*
 * Gives a test a board file system of its own in a temporary folder and points VYR_SYSROOT at it
 * while the object lives. The constructor saves the old value and makes itself the head of a chain
 * of sysroots; the destructor takes both back, so nested ones have to end in reverse order. The
 * file helpers turn board paths into real ones through path(). The destructor also clears stale
 * serial locks and decides whether the folder stays as evidence.
 */
#include "TempSysroot.h"

#include "SerialLocks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include <fcntl.h>

namespace {
TempSysroot *g_current = nullptr;
} // namespace

TempSysroot::TempSysroot()
{
    // qgetenv() answers an empty array both for an unset and for an empty variable, so this flag
    // tells the destructor which of the two to restore.
    m_hadPrevious = qEnvironmentVariableIsSet("VYR_SYSROOT");
    m_previous = qgetenv("VYR_SYSROOT");
    qputenv("VYR_SYSROOT", QFile::encodeName(m_dir.path()));
    m_before = std::exchange(g_current, this);
    for (const char *d : {"/opt/VYR", "/opt/VYR/www/logs/event_logs", "/dev", "/tmp", "/sbin", "/proc/device-tree"})
        QDir().mkpath(path(QString::fromLatin1(d)));
}

// This body runs before m_dir's own destructor removes the folder, so keep() can still turn the
// removal off here.
TempSysroot::~TempSysroot()
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test && test->result()->Failed())
        keep(QStringLiteral("a failed case (%1.%2)").arg(QString::fromUtf8(test->test_suite_name()),
                                                          QString::fromUtf8(test->name())));
    // A display the test killed left its serial line's lock; one still running keeps its own.
    const QStringList held = SerialLocks::removeStale(root());
    if (!held.isEmpty())
        std::fprintf(stderr, "a display of %s still runs as its board folder goes: it holds %s\n",
                     qPrintable(root()), qPrintable(held.join(QStringLiteral(", "))));
    if (g_current == this)
        g_current = m_before;
    if (m_hadPrevious)
        qputenv("VYR_SYSROOT", m_previous);
    else
        qunsetenv("VYR_SYSROOT");
}

// Joins the two as they are, so `boardPath` needs its leading slash: "/dev" below "/tmp/x" gives
// "/tmp/x/dev".
QString TempSysroot::path(const QString &boardPath) const
{
    return m_dir.path() + boardPath;
}

// Makes missing parent folders first. A file that cannot be opened is passed over without a word.
void TempSysroot::writeFile(const QString &boardPath, const QByteArray &content) const
{
    const QString p = path(boardPath);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

bool TempSysroot::replaceFolderWithFile(const QString &boardPath, const QByteArray &content) const
{
    const QString folder = path(boardPath);
    const QString swapped = folder + QStringLiteral(".swapped");
    QFile file(swapped);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size() || !file.flush())
        return false;
    file.close();
    // The exchange needs both names to exist on one file system, hence the sibling file written in
    // full beforehand.
    if (::renameat2(AT_FDCWD, QFile::encodeName(swapped).constData(), AT_FDCWD, QFile::encodeName(folder).constData(),
                    RENAME_EXCHANGE)
        != 0)
        return false;
    // The old folder, now under the other name, goes with the sysroot if a writer keeps it busy.
    QDir(swapped).removeRecursively();
    return true;
}

void TempSysroot::addCanBufferCommands() const
{
    for (const char *command : {"/sbin/sysctl", "/sbin/ip"}) {
        writeFile(QString::fromLatin1(command), "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(path(QString::fromLatin1(command)),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

void TempSysroot::addHealthySensors() const
{
    writeFile(QStringLiteral("/sys/bus/iio/devices/iio:device0/in_voltage0_raw"), "1300\n");
    writeFile(QStringLiteral("/sys/bus/iio/devices/iio:device0/in_voltage1_raw"), "10\n");
    writeFile(QStringLiteral("/sys/class/hwmon/hwmon0/temp1_input"), "45000\n");
    writeFile(QStringLiteral("/sys/class/hwmon/hwmon1/temp1_input"), "40000\n");
}

// An empty answer stands for a missing file as well as for an empty one; exists() tells them
// apart.
QByteArray TempSysroot::readFile(const QString &boardPath) const
{
    QFile f(path(boardPath));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool TempSysroot::exists(const QString &boardPath) const
{
    return QFileInfo::exists(path(boardPath));
}

// Answers the path even when it could not be made private.
QString TempSysroot::runtimeFolderAt(const QString &folder)
{
    // Said here: the display would only warn in its own log and fall back to the system's /tmp.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        std::fprintf(stderr, "The runtime folder %s could not be made private to its owner\n", qPrintable(folder));
    return folder;
}

// Only the first reason is printed; later calls change nothing.
void TempSysroot::keep(const QString &why)
{
    if (m_kept)
        return;
    m_kept = true;
    m_dir.setAutoRemove(false);
    std::fprintf(stderr, "Kept the board folder of %s: %s\n", qPrintable(why), qPrintable(m_dir.path()));
}

TempSysroot *TempSysroot::current()
{
    return g_current;
}
