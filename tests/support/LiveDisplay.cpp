/*
 * Runs a display program as a child process beside a fake microcontroller that tests can drive.
 * start() brings up the fake and then the program; stop() ends them in the opposite order and
 * looks for a crash in between. A later start() makes a new fake and lets a new crash be reported.
 * press() needs the fake from start(), while grabScreen() works without an object.
 */
#include "LiveDisplay.h"

#include "ChildProcess.h"
#include "Platform.h"
#include "TempSysroot.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

LiveDisplay::~LiveDisplay()
{
    stop();
}

bool LiveDisplay::start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                        const QStringList &fakeArguments)
{
    fake = std::make_unique<FakeMicrocontroller>(fakeArguments);
    if (!fake->ready())
        return false;
    // Inherited by the display: a crash leaves a core for its backtrace.
    rlimit core{};
    // Raising the soft limit as far as the hard one needs no privilege. It stays raised for this
    // process and its later children.
    if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != core.rlim_max) {
        core.rlim_cur = core.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core);
    }
    m_evidenceKept = false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted second, so a variable set in both takes the caller's value.
    env.insert(environment);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // When this gives false the fake is still up, until stop() or the destructor.
    return process.waitForStarted(30000);
}

QProcessEnvironment LiveDisplay::busEnvironment(const QString &interfaceName, int httpPort)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
    env.insert(QStringLiteral("VYR_CAN_INTERFACE"), interfaceName);
    env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(httpPort));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
               TempSysroot::runtimeFolderAt(Platform::boardPath(QStringLiteral("/run/user"))));
    return env;
}

void LiveDisplay::stop()
{
    // The display first: its last words on the serial line still reach the fake.
    if (stopChild(process))
        checkDisplayEnded(process, Platform::boardPath(QStringLiteral("/dev/ttyLP0")));
    // Comes after the display has ended, since it returns at once while the process runs. It also
    // catches a display that died before stop() was called.
    keepEvidenceOfACrash();
    fake.reset();
}

void LiveDisplay::keepEvidenceOfACrash()
{
    // A display killed on purpose leaves nothing to look at.
    static const QList<int> cDumping = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGQUIT};
    // After a CrashExit on Unix, exitCode() is the signal's number: SIGSEGV (11) goes on, SIGKILL
    // (9) returns here. The flag keeps an explicit call followed by stop() from reporting one
    // crash twice.
    if (m_evidenceKept || process.program().isEmpty() || process.state() != QProcess::NotRunning
        || process.exitStatus() != QProcess::CrashExit || !cDumping.contains(process.exitCode()))
        return;
    m_evidenceKept = true;
    const QString root = Platform::sysroot();
    if (TempSysroot *sysroot = TempSysroot::current())
        sysroot->keep(QStringLiteral("a crashed display"));
    QString core;
    // Matches "core" and names like "core.1234" at any depth; the first one found is used, in no
    // set order.
    QDirIterator it(root, {QStringLiteral("core"), QStringLiteral("core.*")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (core.isEmpty() && it.hasNext())
        core = it.next();
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (core.isEmpty() || gdb.isEmpty()) {
        std::fprintf(stderr, "The display crashed; %s\n",
                     core.isEmpty() ? "no core file was written (see /proc/sys/kernel/core_pattern)"
                                    : qPrintable(QStringLiteral("no gdb for the backtrace of %1").arg(core)));
        return;
    }
    QProcess trace;
    trace.setProcessChannelMode(QProcess::MergedChannels);
    trace.start(gdb, {QStringLiteral("-batch"), QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30"),
                      process.program(), core});
    // If gdb overruns its two minutes it is ended, and what it had printed by then is still read
    // and saved.
    if (!waitForChildEnd(trace, 120000))
        stopChild(trace);
    const QByteArray backtrace = trace.readAll();
    QFile file(root + QStringLiteral("/backtrace.txt"));
    if (file.open(QIODevice::WriteOnly))
        file.write(backtrace);
    std::fprintf(stderr, "The display crashed; its backtrace (%s):\n%s\n", qPrintable(core), backtrace.constData());
}

bool LiveDisplay::press(int keyMask, int ms)
{
    if (!fake)
        return false;
    // Up and Down together, 2 | 4, for 100 ms are sent as "press 6 100".
    fake->command(QByteArray("press ") + QByteArray::number(keyMask) + ' ' + QByteArray::number(ms));
    return fake->sync();
}

bool LiveDisplay::grabScreen(const QString &grabTool, const QString &file)
{
    QProcess grab;
    grab.start(grabTool, {file, QStringLiteral("-platform"), QStringLiteral("xcb")});
    // The event loop runs meanwhile: a virtual bus this process hosts keeps going.
    const bool ended = waitForChildEnd(grab, 60000);
    if (!ended)
        stopChild(grab);
    // The exit code means something only after a normal exit, so a tool that crashed or overran
    // the minute gives false.
    return ended && grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0;
}
