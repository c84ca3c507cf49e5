/*
 * Checks the start-up helpers, some called directly in the test process and some through a
 * separate probe program that loads a splash and a main QML document. Direct calls see a temporary
 * sysroot in place of the board's folders and a scripted `fw_printenv` in place of the real tool.
 * The probe gets the same sysroot through its environment, and is judged by its exit code, its
 * output and the files it leaves. The direct tests change state the whole process shares (working
 * directory, PATH, application font), so a new test must put back whatever later ones rely on.
 */
#include "Startup.h"

#include "ChildProcess.h"
#include "FakeBin.h"
#include "LogCapture.h"
#include "TempSysroot.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Keeps the test's working directory.
struct CwdGuard
{
    // Read when the guard is constructed, so declare the guard before anything changes the
    // directory. Declared after a TempSysroot, it is destroyed first, and the process has left the
    // temporary folder before the sysroot's destructor runs.
    QString saved = QDir::currentPath();
    ~CwdGuard() { QDir::setCurrent(saved); }
};

} // namespace

TEST(Startup, BootOrientationFromBootEnvironment)
{
    struct Case { const char *output; int orientation; Qt::ScreenOrientation screen; };
    // The number is passed on unchecked: 271 stays 271, yet only 270 gives portrait. Text that is
    // no number, or one too large for an int such as 99999999999, gives 0 and so landscape.
    const Case cases[] = {
        {"splash_orientation=270\n", 270, Qt::PortraitOrientation},
        {"  splash_orientation=270  ", 270, Qt::PortraitOrientation},
        {"splash_orientation=0", 0, Qt::LandscapeOrientation},
        {"splash_orientation=90", 90, Qt::LandscapeOrientation},
        {"splash_orientation=271", 271, Qt::LandscapeOrientation},
        {"splash_orientation=abc", 0, Qt::LandscapeOrientation},
        {"splash_orientation=99999999999", 0, Qt::LandscapeOrientation},
        {"splash_orientation", 0, Qt::LandscapeOrientation},
        {"", 0, Qt::LandscapeOrientation},
    };
    FakeBin bin;
    for (const Case &c : cases) {
        EXPECT_EQ(Startup::parseBootOrientation(c.output), c.orientation) << c.output;
        // The script answers only when asked for this one variable, so a wrong argument shows up
        // as orientation 0 in the 270, 90 and 271 cases. The output sits in single quotes in the
        // shell, so a case must not contain one.
        bin.addScript("fw_printenv", QByteArray("[ \"$1\" = splash_orientation ] || exit 1\nprintf '%s' '")
                                         + c.output + "'");
        const int read = Startup::readBootOrientation();
        EXPECT_EQ(read, c.orientation) << c.output;
        EXPECT_EQ(Startup::screenOrientation(read), c.screen) << c.output;
    }
}

TEST(Startup, BootOrientationWithoutTheTool)
{
    // An empty folder as the whole PATH means the tool cannot be found. The check before PATH is
    // put back is an EXPECT, which does not return early, so the restore is reached even when it
    // fails.
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    EXPECT_EQ(Startup::readBootOrientation(), 0);
    qputenv("PATH", path);

    FakeBin bin;
    bin.addScript("fw_printenv", "echo splash_orientation=270; exit 3");
    EXPECT_EQ(Startup::readBootOrientation(), 270); // the output counts, not the exit status
}

TEST(Startup, SerialNumber)
{
    TempSysroot root;
    CwdGuard cwd;
    Startup::enterWorkingDirectory();
    // The system reports the current directory with links resolved, so the expected path has to be
    // canonical too.
    ASSERT_EQ(QDir::currentPath(), QDir(root.workDir()).canonicalPath());

    struct Case { QByteArray file; QString serial; };
    // At most 11 characters are kept: the 20 letters are cut after K. A trailing newline is not
    // trimmed, and an empty file still counts as found.
    for (const Case &c : {Case{"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJK"}, Case{"", ""}, Case{"KO123\n", "KO123\n"}}) {
        root.writeFile("/opt/VYR/serial", c.file);
        LogCapture log;
        EXPECT_EQ(Startup::readSerialNumber(), c.serial);
        const QStringList lines = log.messages();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0], "Found serial number \"" + QString(c.serial).replace("\n", "\\n") + "\"");
    }

    // A missing file gives the same empty serial as an empty one; only the log message tells them
    // apart.
    QFile::remove(root.path("/opt/VYR/serial"));
    LogCapture log;
    EXPECT_EQ(Startup::readSerialNumber(), "");
    EXPECT_EQ(log.messages(), QStringList{"Couldn't open serial number file."});
}

TEST(Startup, KernelLogLineUnderSysroot)
{
    TempSysroot root;
    Startup::writeKernelLogLine();
    EXPECT_EQ(root.readFile("/dev/kmsg"), "VYR: Software entered\n");

    QDir(root.path("/dev")).removeRecursively(); // no kernel log: silently skipped
    Startup::writeKernelLogLine();
    // The call must not bring the removed folder or file back.
    EXPECT_FALSE(root.exists("/dev/kmsg"));
}

namespace {

// Returns the probe's exit code, or -1000 if it had to be stopped after two minutes, a value no
// exit status from 0 to 255 can be mistaken for. In that case `output` is left untouched.
int runProbe(const TempSysroot &root, const QString &splash, const QString &mainDoc, QString *output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VYR_SYSROOT", root.root());
    // The documents it is given are compiled into a cache of the board's, not of the home folder.
    env.insert("XDG_CACHE_HOME", root.path("/tmp/cache"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(STARTUP_PROBE, {splash, mainDoc, "-platform", "offscreen"});
    if (!waitForChildEnd(p, 120000)) {
        stopChild(p);
        return -1000;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

const QByteArray kPlainWindow = "import QtQuick\nimport QtQuick.Window\nWindow { visible: true }\n";
const QByteArray kBroken = "import QtQuick\nWindow { this is not qml\n";

} // namespace

TEST(Startup, BrokenMainEndsWithExitCodeMinusOne)
{
    TempSysroot root;
    root.writeFile("/docs/Splash.qml", kPlainWindow);
    root.writeFile("/docs/Main.qml", kBroken);
    const QString docs = QUrl::fromLocalFile(root.path("/docs/")).toString();
    // The system keeps only the low eight bits of an exit status, so -1 arrives here as 255.
    EXPECT_EQ(runProbe(root, docs + "Splash.qml", docs + "Main.qml"), 255);
}

TEST(Startup, BrokenSplashEndsNothing)
{
    TempSysroot root;
    root.writeFile("/opt/VYR/serial", "KOVYR123456789");
    root.writeFile("/docs/Splash.qml", kBroken);
    root.writeFile("/docs/Main.qml", kPlainWindow);
    const QString docs = QUrl::fromLocalFile(root.path("/docs/")).toString();
    QString out;
    EXPECT_EQ(runProbe(root, docs + "Splash.qml", docs + "Main.qml", &out), 0) << qPrintable(out);
    EXPECT_EQ(root.readFile("/dev/kmsg"), "VYR: Software entered\n");
}

// The event log viewers list the board's log folder, found under the sysroot like every board path.
TEST(Startup, EventLogFolderIsTheBoardsUnderTheSysroot)
{
    TempSysroot root;
    root.writeFile("/opt/VYR/serial", "KOVYR123456789");
    root.writeFile("/docs/Splash.qml", kPlainWindow);
    // The document logs the folder from inside QML, so the line appears only if `eventLogFolder`
    // can be resolved there. It is then looked for in the event log itself, which lies in the very
    // folder it names.
    root.writeFile("/docs/Main.qml",
                   "import QtQuick\nimport QtQuick.Window\n"
                   "Window { Component.onCompleted: console.info(\"event logs in \" + eventLogFolder) }\n");
    const QString docs = QUrl::fromLocalFile(root.path("/docs/")).toString();
    QString out;
    ASSERT_EQ(runProbe(root, docs + "Splash.qml", docs + "Main.qml", &out), 0) << qPrintable(out);
    const QString expected
        = "event logs in " + QUrl::fromLocalFile(root.path("/opt/VYR/www/logs/event_logs/")).toString();
    EXPECT_TRUE(QString::fromUtf8(root.readFile("/opt/VYR/www/logs/event_logs/temp.log")).contains(expected))
        << qPrintable(expected);
}

TEST(Startup, RealDocumentsLoad)
{
    TempSysroot root;
    root.writeFile("/opt/VYR/serial", "KOVYR123456789");
    QString out;
    EXPECT_EQ(runProbe(root, "qrc:/VYR/Splash.qml", "qrc:/VYR/Main.qml", &out), 0) << qPrintable(out);
}

TEST(Startup, ApplicationFont)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // The cast gives null if the test program runs with a plain QCoreApplication; stop here rather
    // than dereference it.
    ASSERT_NE(app, nullptr);
    Startup::setApplicationFont(*app);
    EXPECT_EQ(QGuiApplication::font().family(), "Roboto Mono");
    EXPECT_EQ(QGuiApplication::font().pointSize(), 1000);
    EXPECT_FALSE(QGuiApplication::font().italic());
}

// A lock file this user may not write (one a display run by another user made, read-only): it is
// locked read-only as it is, so a second display on the board folder is still refused, and what it
// holds stays. Run as an ordinary user: root may write any file.
TEST(StartupLock, AFileThisUserMayNotWriteIsLockedAsItIs)
{
    // Permission bits do not hold root back, so the read-only case cannot arise in this process.
    if (::geteuid() == 0) {
        runAsNobody();
        return;
    }
    TempSysroot sys;
    const QString lock = sys.path(QStringLiteral("/tmp/vyr-display.lock"));
    sys.writeFile(QStringLiteral("/tmp/vyr-display.lock"), "4194303\n");
    ASSERT_TRUE(QFile::setPermissions(lock, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    const Startup::BoardLock first = Startup::lockBoardFolder();
    EXPECT_EQ(first.state, Startup::BoardLock::Taken) << first.problem.toStdString();
    EXPECT_EQ(first.told, QStringList{"vyr-display.lock may not be written by this user: it is locked as it is"});
    // Both attempts come from this one process, so a lock that counts per process would wrongly
    // let the second through. `first` stays in scope meanwhile.
    const Startup::BoardLock second = Startup::lockBoardFolder();
    EXPECT_EQ(second.state, Startup::BoardLock::HeldByAnother) << second.problem.toStdString();
    // The holder is named from the file's text, here the number written above, since the first
    // lock could not record its own.
    EXPECT_EQ(second.holder, QStringLiteral("4194303"));
    EXPECT_EQ(sys.readFile(QStringLiteral("/tmp/vyr-display.lock")), "4194303\n");
}
