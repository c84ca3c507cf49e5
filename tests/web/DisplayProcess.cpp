/*
 * Drives a display binary as a child process for tests. The constructor picks two ports and fills
 * the sysroot with what the board would supply; start() passes both to the child through
 * environment variables and waits until it listens. After that, curl(), raw() and python() reach
 * it by httpPort and playFrames() by canPort, each through a helper program that runs to its end
 * within the call. Output read from the child collects in m_output, which playFrames() also
 * searches, through output(), to learn when the bus is up.
 */
#include "DisplayProcess.h"

#include "ChildProcess.h"
#include "EventLoop.h"
#include "ProcFile.h"
#include "WebClient.h"


#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QString sourceDir()
{
    return qEnvironmentVariable("VYR_TEST_SOURCE_DIR");
}

// Closed before it is made executable: Linux refuses to run a file that is still open for writing.
void makeExecutable(const QString &path, const QByteArray &body)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Returns the tool's stdout, also when it ran out of time and was stopped: the caller then gets
// what it had written so far, possibly nothing.
QByteArray runTool(const QString &program, const QStringList &arguments, int timeoutMs, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(program, arguments);
    if (!input.isEmpty())
        tool.write(input);
    // Ends the tool's stdin, so that one reading it to the end does not wait for more.
    tool.closeWriteChannel();
    // The display answers from this thread's event loop.
    if (!waitForChildEnd(tool, timeoutMs))
        stopChild(tool);
    return tool.readAllStandardOutput();
}

} // namespace

DisplayProcess::DisplayProcess()
{
    httpPort = freePort();
    // Two choices in a row may meet; the display's bus would then hold its HTTP port.
    do
        canPort = freePort();
    while (canPort == httpPort);
    sysroot.writeFile(QStringLiteral("/opt/VYR/serial"), "KOVYR000042");
    makeExecutable(sysroot.path(QStringLiteral("/sbin/sysctl")), "exit 0");
    makeExecutable(sysroot.path(QStringLiteral("/sbin/ip")), "exit 0");
    m_bin.addScript(QStringLiteral("fw_printenv"), "echo splash_orientation=0");
    m_bin.addScript(QStringLiteral("fw_setenv"), "exit 0");
}

// The display is stopped here in the body, before the members it depends on, sysroot and m_bin,
// are destroyed.
DisplayProcess::~DisplayProcess()
{
    // No serial line here: the display holds no lock on one.
    if (stopChild(m_process))
        checkDisplayEnded(m_process, QString());
}

bool DisplayProcess::start(int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VYR_SYSROOT"), sysroot.root());
    env.insert(QStringLiteral("VYR_HTTP_PORT"), QString::number(httpPort));
    env.insert(QStringLiteral("VYR_CAN_PLUGIN"), QStringLiteral("virtualcan"));
    env.insert(QStringLiteral("VYR_CAN_INTERFACE"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(canPort));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sysroot.runtimeFolder());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(sysroot.root());
    // Copied, as the modifier runs in the forked child before the display's program is loaded. It
    // lowers the soft limit and keeps the hard one; 0 leaves the inherited limits as they are.
    const int limit = m_descriptorLimit;
    m_process.setChildProcessModifier([limit] {
        if (limit > 0) {
            rlimit r{};
            getrlimit(RLIMIT_NOFILE, &r);
            r.rlim_cur = rlim_t(limit);
            setrlimit(RLIMIT_NOFILE, &r);
        }
    });
    m_process.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    if (!m_process.waitForStarted(30000))
        return false;
    // Polled, never a fixed sleep: the display listens once start-up has created the server, or,
    // when another program held the port a while, once that has let go.
    const qint64 pid = m_process.processId();
    // A display that ends early also ends the wait, hence the second running(), which turns that
    // case into false.
    return waitUntil([&] { return !running() || listensOn(pid, httpPort); }, timeoutMs) && running();
}

bool DisplayProcess::waitForExit(int timeoutMs)
{
    return waitForChildEnd(m_process, timeoutMs);
}

// User plus system time; -1 when there is no such process.
qint64 DisplayProcess::cpuMs() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which ends with the last ')'.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The text after ") " begins with the stat line's third field, so index 11 is field 14 (user
    // ticks) and 12 is field 15 (system ticks). With 100 ticks a second, 250 ticks give 2500 ms.
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

QString DisplayProcess::output()
{
    // readAll() empties the process's buffer, so the bytes are kept for later calls. They are
    // decoded as a whole, which keeps a UTF-8 character split between two reads intact.
    m_output += m_process.readAll();
    QString text = QString::fromUtf8(m_output);
    const QDir logs(sysroot.path(QStringLiteral("/opt/VYR/www/logs/event_logs")));
    for (const QString &name : logs.entryList(QDir::Files)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QStringLiteral("\n--- ") + name + QLatin1Char('\n') + QString::fromUtf8(f.readAll());
    }
    return text;
}

// The -w format puts the status on a line of its own after the body: "ok\n" with status 200
// arrives as "ok\n\n200", and cutting at the last newline gives back "ok\n" and 200. Without an
// answer the status is 0.
DisplayProcess::Reply DisplayProcess::curl(const QString &target, const QStringList &extra)
{
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("--globoff"), QStringLiteral("--max-time"),
                             QStringLiteral("60"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}")};
    // The target is filled in last, so a "%20" in it is not taken for a place marker.
    arguments << extra << QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(target);
    const QByteArray out = runTool(QStringLiteral("curl"), arguments, 90000);
    Reply reply;
    const qsizetype split = out.lastIndexOf('\n');
    reply.body = out.left(split);
    reply.status = out.mid(split + 1).toInt();
    return reply;
}

// Hex carries quotes, newlines and zero bytes through the script's source unchanged. The script
// reads until the server closes the connection and prints after that, so a connection left open
// for 60 s without data yields nothing.
QByteArray DisplayProcess::raw(const QByteArray &request)
{
    const QString script = QStringLiteral(
        "import socket, sys, os\n"
        "s = socket.create_connection(('127.0.0.1', int(os.environ['PORT'])))\n"
        "s.settimeout(60)\n"
        "s.sendall(bytes.fromhex('%1'))\n"
        "data = b''\n"
        "while True:\n"
        "    chunk = s.recv(65536)\n"
        "    if not chunk: break\n"
        "    data += chunk\n"
        "sys.stdout.buffer.write(data)\n")
                               .arg(QString::fromLatin1(request.toHex()));
    return python(script);
}

QByteArray DisplayProcess::python(const QString &script, int timeoutMs)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PORT"), QString::number(httpPort));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    if (!waitForChildEnd(tool, timeoutMs))
        stopChild(tool);
    return tool.readAllStandardOutput();
}

bool DisplayProcess::playFrames(const QStringList &lines)
{
    QTemporaryFile log;
    if (!log.open())
        return false;
    log.write(lines.join(QLatin1Char('\n')).toLatin1() + '\n');
    // The player opens the file by name in another process, so the lines must have left this one's
    // buffer.
    log.flush();
    // The display hosts or joins its bus from its CAN thread, which may do so after the HTTP server
    // that start() waits for: the player finds nothing on the port then and ends at once.
    if (!waitUntil([&] { return !running() || output().contains(QLatin1String("CANBus: Connected to CAN interface")); },
                   60000)
        || !running())
        return false;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(VYR_CANPLAY),
               {QStringLiteral("--plugin"), QStringLiteral("virtualcan"), QStringLiteral("--interface"),
                QStringLiteral("tcp://127.0.0.1:%1/can0").arg(canPort), QStringLiteral("--settle"),
                QStringLiteral("1000"), log.fileName()});
    if (!waitForChildEnd(tool, 60000)) {
        stopChild(tool);
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Empty lines are dropped; a file that cannot be opened gives an empty list.
QStringList candumpLines(const QString &relativePath)
{
    QFile f(sourceDir() + QLatin1Char('/') + relativePath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
