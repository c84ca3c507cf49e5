// A stand-in for the display's companion microcontroller on a pseudo-terminal, so the display
// runs and is tested here with its real serial line. It answers the display's requests as the
// microcontroller's firmware does, beats its heart, plays a boot loader when asked to update, and
// does what its control file tells it: send key reports, restart notices, reset causes, garbage,
// split replies or XOFF. Everything it receives and sends is written to a transcript.
//
// Usage: vyr-fakepic [--link PATH] [--control PATH] [--transcript PATH] [--version TEXT|none]
//                    [--heartbeat MS] [--offset TEXT]
// Paths default to $VYR_SYSROOT/dev/ttyLP0, $VYR_SYSROOT/tmp/vyr-fakepic.ctl and
// $VYR_SYSROOT/tmp/vyr-fakepic.log. Prints "ready" once the line is linked.
//
// Control lines (write them to the control file, a FIFO, one per line):
//   send TEXT        write TEXT (escapes \r \n \t \\ \xNN) in one write
//   key MASK         a key report "KB" MASK CR LF
//   press MASK MS    a key report, and after MS milliseconds the report of no key
//   wait MS          delay the lines that follow
//   xoff | xon       stop or restart the display's output; silent while stopped
//   heartbeat MS     heartbeat period, 0 for none
//   version TEXT     answer "V" with "MV" TEXT CR LF; "version none" stays silent
//   boot WORD...     answers to the next record sends in boot-loader mode: ack, nak, junk
//                    (ACK and more bytes in one write) or silent; ack once they run out
//   mark TEXT        write "MARK TEXT" to the transcript (a point tests wait for)
//   quit
#include "ToolArguments.h"
#include "TranscriptText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char cAck = 0x06;
constexpr char cNak = 0x15;
constexpr char cXoff = 0x13;
constexpr char cXon = 0x11;

class FakeMicrocontroller : public QObject
{
public:
    FakeMicrocontroller(const QString &link, const QString &control, const QString &transcript)
        : m_link(link), m_control(control), m_transcript(transcript)
    {
        m_clock.start();
        connect(&m_heartbeat, &QTimer::timeout, this, [this] { reply("HB\r\n"); });
        m_commandTimer.setSingleShot(true);
        connect(&m_commandTimer, &QTimer::timeout, this, &FakeMicrocontroller::runCommands);
    }

    bool start(QString &error)
    {
        QDir().mkpath(QFileInfo(m_transcript).absolutePath());
        if (!m_transcript.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            error = QStringLiteral("cannot write the transcript ") + m_transcript.fileName();
            return false;
        }
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            error = QStringLiteral("no pseudo-terminal: ") + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        const QByteArray slavePath = ::ptsname(m_master);
        m_slavePath = slavePath;
        // Held open so that reads of the master do not fail while the display has the line closed.
        m_slave = ::open(slavePath.constData(), O_RDWR | O_NOCTTY);
        if (m_slave < 0) {
            error = QStringLiteral("cannot open ") + QString::fromLocal8Bit(slavePath);
            return false;
        }
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);

        const QByteArray control = QFile::encodeName(m_control);
        ::unlink(control.constData());
        QDir().mkpath(QFileInfo(m_control).absolutePath());
        if (::mkfifo(control.constData(), 0600) != 0) {
            error = QStringLiteral("cannot make the control file ") + m_control;
            return false;
        }
        m_controlMade = true;
        // Opened for writing too, so the last writer closing it is not an end of file.
        m_controlFd = ::open(control.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

        const QByteArray link = QFile::encodeName(m_link);
        QDir().mkpath(QFileInfo(m_link).absolutePath());
        ::unlink(link.constData());
        if (::symlink(slavePath.constData(), link.constData()) != 0) {
            error = QStringLiteral("cannot link ") + m_link;
            return false;
        }

        auto *lineNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
        connect(lineNotifier, &QSocketNotifier::activated, this, &FakeMicrocontroller::readLine);
        auto *controlNotifier = new QSocketNotifier(m_controlFd, QSocketNotifier::Read, this);
        connect(controlNotifier, &QSocketNotifier::activated, this, &FakeMicrocontroller::readControl);
        return true;
    }

    ~FakeMicrocontroller() override
    {
        // A link another fake has made since is its own.
        const QByteArray link = QFile::encodeName(m_link);
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length > 0 && QByteArray(target, int(length)) == m_slavePath)
            ::unlink(link.constData());
        if (m_controlMade)
            ::unlink(QFile::encodeName(m_control).constData());
    }

    void setVersion(const QByteArray &version) { m_version = version; }
    void setOffset(const QByteArray &offset) { m_offset = offset; }
    void setHeartbeat(int ms)
    {
        m_heartbeatMs = ms;
        updateHeartbeat();
    }

private:
    void record(const char *what, const QByteArray &bytes)
    {
        m_transcript.write(QByteArray::number(m_clock.elapsed()) + ' ' + what + ' ' + TranscriptText::escape(bytes)
                           + '\n');
    }

    void write(const QByteArray &bytes)
    {
        record("TX", bytes);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                return;
            }
        }
    }

    // Our own answers wait while we hold the display's output stopped: any byte would restart it.
    void reply(const QByteArray &bytes)
    {
        if (m_stopped)
            m_held.append(bytes);
        else
            write(bytes);
    }

    void updateHeartbeat()
    {
        if (m_heartbeatMs > 0 && !m_stopped && !m_bootMode)
            m_heartbeat.start(m_heartbeatMs);
        else
            m_heartbeat.stop();
    }

    void readLine()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            const QByteArray chunk(buffer, int(n));
            record("RX", chunk);
            m_input += chunk;
            m_bootMode ? takeRecords() : takeCommands();
        }
    }

    void takeCommands()
    {
        qsizetype end;
        while (!m_bootMode && (end = m_input.indexOf('\n')) >= 0) {
            QByteArray command = m_input.left(end);
            m_input.remove(0, end + 1);
            command.replace('\r', QByteArray());
            if (command == "V") {
                if (!m_version.isEmpty())
                    reply("MV" + m_version + "\r\n");
            } else if (command == "O") {
                reply(m_offset + "\r\n");
            } else if (command == "R") {
                reply("RC0\r\n");
            } else if (command == "RPIC") {
                QTimer::singleShot(100, this, [this] { reply("OK\r\nRC6\r\n"); });
            } else if (command == "BOOT") {
                m_bootMode = true;
                updateHeartbeat();
            }
        }
        if (m_bootMode)
            takeRecords();
    }

    void takeRecords()
    {
        qsizetype end;
        while (m_bootMode && (end = m_input.indexOf('\r')) >= 0) {
            const QByteArray line = m_input.left(end).trimmed();
            m_input.remove(0, end + 1);
            if (!line.startsWith(':'))
                continue;
            const QByteArray answer = m_bootAnswers.empty() ? QByteArray("ack") : m_bootAnswers.front();
            if (!m_bootAnswers.empty())
                m_bootAnswers.pop_front();
            if (answer == "nak") {
                reply(QByteArray(1, cNak));
            } else if (answer == "junk") {
                reply(QByteArray(1, cAck) + "junk");
            } else if (answer != "silent") {
                reply(QByteArray(1, cAck));
                // The end-of-file record: the new firmware starts.
                if (line.mid(7, 2) == "01") {
                    m_bootMode = false;
                    QTimer::singleShot(100, this, [this] {
                        reply("OK\r\nRC6\r\n");
                        updateHeartbeat();
                    });
                }
            }
        }
    }

    void readControl()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_controlFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_controlInput.append(buffer, int(n));
        }
        qsizetype end;
        while ((end = m_controlInput.indexOf('\n')) >= 0) {
            m_commands.push_back(m_controlInput.left(end).trimmed());
            m_controlInput.remove(0, end + 1);
        }
        if (!m_commandTimer.isActive())
            runCommands();
    }

    void runCommands()
    {
        while (!m_commands.empty()) {
            const QByteArray line = m_commands.front();
            m_commands.pop_front();
            const int space = line.indexOf(' ');
            const QByteArray verb = space < 0 ? line : line.left(space);
            const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
            const QList<QByteArray> words = rest.split(' ');
            if (verb == "send") {
                write(TranscriptText::unescape(rest));
            } else if (verb == "key") {
                write("KB" + rest + "\r\n");
            } else if (verb == "press" && words.size() == 2) {
                write("KB" + words.at(0) + "\r\n");
                m_commands.push_front("key 0");
                m_commands.push_front("wait " + words.at(1));
            } else if (verb == "wait") {
                m_commandTimer.start(rest.toInt());
                return;
            } else if (verb == "xoff") {
                write(QByteArray(1, cXoff));
                m_stopped = true;
                updateHeartbeat();
            } else if (verb == "xon") {
                m_stopped = false;
                write(QByteArray(1, cXon) + m_held);
                m_held.clear();
                updateHeartbeat();
            } else if (verb == "heartbeat") {
                setHeartbeat(rest.toInt());
            } else if (verb == "version") {
                m_version = rest == "none" ? QByteArray() : rest;
            } else if (verb == "boot") {
                for (const QByteArray &word : words)
                    if (!word.isEmpty())
                        m_bootAnswers.push_back(word.toLower());
            } else if (verb == "mark") {
                record("MARK", rest);
            } else if (verb == "quit") {
                QCoreApplication::quit();
                return;
            }
        }
    }

    QString m_link;
    QByteArray m_slavePath;
    QString m_control;
    bool m_controlMade = false;
    QFile m_transcript;
    QElapsedTimer m_clock;
    int m_master = -1;
    int m_slave = -1;
    int m_controlFd = -1;
    QByteArray m_input;
    QByteArray m_controlInput;
    std::deque<QByteArray> m_commands;
    QTimer m_commandTimer;
    QTimer m_heartbeat;
    int m_heartbeatMs = 1000;
    QByteArray m_version = "1.23";
    QByteArray m_offset = "OFFSET 0.0 0.0";
    bool m_stopped = false;
    QByteArray m_held;
    bool m_bootMode = false;
    std::deque<QByteArray> m_bootAnswers;
};

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop, so that the line's link and the control file
// go with the fake rather than point at a pseudo-terminal some later process may be given.
void quitOnSignals(QCoreApplication &app)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vyr-fakepic"));
    const QString root = qEnvironmentVariable("VYR_SYSROOT");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fake companion microcontroller on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Where the line is linked."),
                                  QStringLiteral("path"), root + QStringLiteral("/dev/ttyLP0"));
    const QCommandLineOption control(QStringLiteral("control"), QStringLiteral("The control FIFO."),
                                     QStringLiteral("path"), root + QStringLiteral("/tmp/vyr-fakepic.ctl"));
    const QCommandLineOption transcript(QStringLiteral("transcript"), QStringLiteral("The transcript."),
                                        QStringLiteral("path"), root + QStringLiteral("/tmp/vyr-fakepic.log"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Firmware version, or none."),
                                     QStringLiteral("text"), QStringLiteral("1.23"));
    const QCommandLineOption heartbeat(QStringLiteral("heartbeat"),
                                       QStringLiteral("Heartbeat period in ms, 0 for none."), QStringLiteral("ms"),
                                       QStringLiteral("1000"));
    const QCommandLineOption offset(QStringLiteral("offset"), QStringLiteral("The OFFSET reply."),
                                    QStringLiteral("text"), QStringLiteral("OFFSET 0.0 0.0"));
    parser.addOptions({link, control, transcript, version, heartbeat, offset});
    ToolArguments::parse(parser);
    if (!parser.positionalArguments().isEmpty())
        ToolArguments::exitWithUsage(parser, QStringLiteral("it takes no arguments, not %1")
                                                 .arg(parser.positionalArguments().constFirst()));
    const int heartbeatMs = ToolArguments::number(parser, heartbeat, 0);
    quitOnSignals(app);

    FakeMicrocontroller fake(parser.value(link), parser.value(control), parser.value(transcript));
    fake.setVersion(parser.value(version) == QLatin1String("none") ? QByteArray() : parser.value(version).toUtf8());
    fake.setOffset(parser.value(offset).toUtf8());
    QString error;
    if (!fake.start(error)) {
        std::fprintf(stderr, "vyr-fakepic: %s\n", qPrintable(error));
        return 1;
    }
    fake.setHeartbeat(heartbeatMs);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
