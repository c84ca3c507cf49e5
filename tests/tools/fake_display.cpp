// Stands in for the display in the run script's signal tests, where hundreds of starts of the real
// one would not fit: it takes SIGTERM, SIGINT and SIGHUP as the display does (a second SIGTERM or
// SIGINT during its end ends it at once), and its orderly end takes VYR_FAKE_END_MS (300 by
// default). When that end is over it notes in the board's tmp/fake-display.log whether the fake
// microcontroller's serial line and the X screen were still there, as the display's last words to
// the one and its last frame on the other need them.
#include "QuitSignals.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

QString boardFile(const char *path)
{
    return QString::fromLocal8Bit(qgetenv("VYR_SYSROOT")) + QLatin1String(path);
}

void note(const QByteArray &line)
{
    QFile log(boardFile("/tmp/fake-display.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append) || log.write(line + '\n') < 0 || !log.flush())
        std::abort();
}

// Whether the X server of $DISPLAY (":N") takes connections on its socket.
bool screenThere()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (!display.startsWith(':'))
        return false;
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1).split('.').first();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Whether the fake microcontroller still holds the serial line: its link leads to its terminal.
bool serialLineThere()
{
    const QFileInfo link(boardFile("/dev/ttyLP0"));
    return link.isSymLink() && QFileInfo::exists(link.symLinkTarget());
}

} // namespace

int main(int argc, char **argv)
{
    QuitSignals::install();
    QCoreApplication app(argc, argv);
    QuitSignals::deliverTo(&app);
    note("started " + QByteArray::number(qint64(::getpid())));
    const int rc = app.exec();
    const int endMs = qEnvironmentVariableIsSet("VYR_FAKE_END_MS") ? qEnvironmentVariableIntValue("VYR_FAKE_END_MS")
                                                                   : 300;
    QThread::msleep(static_cast<unsigned long>(endMs));
    note(QByteArray("ended serial=") + (serialLineThere() ? "yes" : "no") + " screen=" + (screenThere() ? "yes" : "no"));
    return rc;
}
