#include "Startup.h"

#include "Backend.h"
#include "BoardImages.h"
#include "BoardFile.h"
#include "CustomGraph.h"
#include "Logger.h"
#include "PathWalk.h"
#include "Platform.h"
#include "QuitSignals.h"
#include "ScreenLoss.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>


namespace Startup {
namespace {

// Only a window that is never drawn waits this long.
int g_firstFrameWaitMs = 5000;

// The services take seconds to start, in which the window cannot draw: its start-up view is drawn
// first, so the screen is never left black until the first page.
void showFirstFrame(QQmlApplicationEngine &engine)
{
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window || !window->isVisible())
        return;
    QEventLoop loop;
    // Told from the render thread where there is one.
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(g_firstFrameWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void setFirstFrameWait(int ms)
{
    g_firstFrameWaitMs = ms;
}

void writeKernelLogLine()
{
    // A FIFO or a link put in its place must not hold start-up or take the line elsewhere.
    Platform::writeKernelLogLine(QByteArrayLiteral("VYR: Software entered\n"));
}

void setEnvironment()
{
    qputenv("QT_QPA_EGLFS_KMS_CONFIG", QFile::encodeName(Platform::boardPath(QStringLiteral("/opt/eglfs.json"))));
    qputenv("QT_QPA_PLATFORM", "eglfs");
    qputenv("QT_QPA_EGLFS_ROTATION", "0");
    qputenv("QT_QPA_EGLFS_ALWAYS_SET_MODE", "1");
    qputenv("LANG", "C.UTF-8");
    qputenv("QML_XHR_ALLOW_FILE_READ", "1");
}

bool enterWorkingDirectory()
{
    // Held from here on, and the working directory once held (see PathWalk::holdBoardFolder): never
    // changed by name, which a link in its place would take elsewhere.
    if (Platform::PathWalk::holdBoardFolder())
        return true;
    // Until it is held, a board file named from the working directory (a lock file, a watch) must
    // reach nothing: no one may create, write or remove a file in procfs's own folder.
    return ::chdir("/proc") == 0;
}

int parseBootOrientation(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output.trimmed());
    const int eq = text.indexOf(QLatin1Char('='));
    if (text.isEmpty() || eq < 0)
        return 0;
    bool ok = false;
    const int value = text.mid(eq + 1).toInt(&ok, 10);
    return ok ? value : 0;
}

Qt::ScreenOrientation screenOrientation(int bootOrientation)
{
    return bootOrientation == 270 ? Qt::PortraitOrientation : Qt::LandscapeOrientation;
}

int readBootOrientation()
{
    QProcess process;
    process.start(QStringLiteral("fw_printenv"), {QStringLiteral("splash_orientation")}, QIODevice::ReadWrite);
    process.waitForFinished(30000);
    const QByteArray output = process.readAllStandardOutput();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    return parseBootOrientation(output);
}

QString readSerialNumber()
{
    QFile file;
    if (!Platform::openRegularFile(file, QStringLiteral("serial"), QIODevice::ReadOnly)) {
        qWarning() << "Couldn't open serial number file.";
        return QString();
    }
    const QString serial = QString::fromUtf8(file.read(11));
    file.close();
    qInfo() << "Found serial number" << serial;
    return serial;
}

void setApplicationFont(QGuiApplication &app)
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/RobotoMono-Bold.otf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return;
    app.setFont(QFont(families.first(), 1000, -1, false));
}

QUrl splashDocumentUrl()
{
    return QUrl(QStringLiteral("qrc:/VYR/Splash.qml"));
}

QUrl mainDocumentUrl()
{
    return QUrl(QStringLiteral("qrc:/VYR/Main.qml"));
}

namespace {

const QByteArray kLockName = QByteArrayLiteral("vyr-display.lock");
// Less free space than this on the board cannot take a save of the settings and the logs.
constexpr quint64 cFullBelowBytes = 64 * 1024;
// Anything put in the lock's place is cleared this many times before the lock is given up on.
constexpr int cLockAttempts = 8;

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a kind of entry is called in the log.
QString entryKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a device node");
}

// Clears the lock's name of what is not a lock file: a folder is renamed aside, anything else (a
// FIFO, a device node, a link leading anywhere or nowhere) removed; a link goes alone, never what
// it names. False with `problem` set when it stays.
bool clearLockName(int folder, const struct stat &info, QStringList &cleared, QString &problem)
{
    const QString kind = entryKind(info.st_mode);
    int error = 0;
    if (S_ISDIR(info.st_mode)) {
        for (const QByteArray &aside :
             {kLockName + ".invalid", kLockName + ".invalid-" + QByteArray::number(qint64(::getpid()))}) {
            if (::renameat2(folder, kLockName.constData(), folder, aside.constData(), RENAME_NOREPLACE) == 0) {
                cleared << QStringLiteral("vyr-display.lock was %1: kept as %2").arg(kind, QString::fromLatin1(aside));
                return true;
            }
            error = errno;
            if (error == ENOENT)
                return true;
            if (error != EEXIST && error != ENOTEMPTY)
                break;
        }
    } else {
        if (::unlinkat(folder, kLockName.constData(), 0) == 0 || (error = errno) == ENOENT) {
            cleared << QStringLiteral("vyr-display.lock was %1: removed").arg(kind);
            return true;
        }
    }
    problem = QStringLiteral("%1 is in its place and cannot be moved: %2").arg(kind, systemWords(error));
    return false;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

BoardLock lockBoardFolder()
{
    BoardLock lock;
    lock.path = Platform::boardPath(QStringLiteral("/tmp/vyr-display.lock"));
    Platform::Refusal refusal = Platform::Refusal::None;
    const int folder = Platform::openFolder(Platform::boardPath(QStringLiteral("/tmp")), true, &refusal, &lock.problem);
    if (folder < 0)
        return lock;
    for (int attempt = 0; attempt < cLockAttempts; ++attempt) {
        struct stat info {};
        if (::fstatat(folder, kLockName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
            if (!clearLockName(folder, info, lock.cleared, lock.problem))
                break;
            continue;
        }
        // Never through a link, never held up by what took the name since it was looked at.
        const int fd = ::openat(folder, kLockName.constData(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int error = errno;
            lock.problem = systemWords(error);
            if (error == ELOOP || error == ENXIO || error == EISDIR || error == ENOENT || error == EEXIST)
                continue;
            break;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            lock.problem = QStringLiteral("not a regular file");
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                char pid[21] = {};
                const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
                lock.holder = n > 0 ? QString::fromLatin1(pid, int(n)).trimmed() : QString();
                lock.state = BoardLock::HeldByAnother;
                ::close(fd);
                ::close(folder);
                return lock;
            }
            lock.problem = systemWords(error);
            ::close(fd);
            break;
        }
        // A lock is only worth its name: one replaced since the open is taken again.
        struct stat named {};
        if (::fstatat(folder, kLockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, opened)) {
            ::close(fd);
            continue;
        }
        if (opened.st_nlink > 1) {
            // Its process number is written into it: a file another name shares is left to that
            // name, and a fresh one taken. Held meanwhile, so no display starting now takes it.
            if (::unlinkat(folder, kLockName.constData(), 0) != 0) {
                lock.problem = systemWords(errno);
                ::close(fd);
                break;
            }
            lock.cleared << QStringLiteral("vyr-display.lock was shared with another name: a fresh one is taken");
            ::close(fd);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), std::size_t(pid.size()), 0) < 0)
            [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
        // Held open, never closed: the kernel lets the lock go when the process ends, however it ends.
        lock.state = BoardLock::Taken;
        ::close(folder);
        return lock;
    }
    if (lock.problem.isEmpty())
        lock.problem = QStringLiteral("its place changed again and again while it was taken");
    ::close(folder);
    return lock;
}

QString lockUnavailableLine(const BoardLock &lock)
{
    return QStringLiteral("the display's lock %1 cannot be taken (%2): a second display could use the board "
                          "folder %3 at the same time; make %4 a folder this user can write")
        .arg(lock.path, lock.problem, Platform::boardPath(QStringLiteral("/opt/VYR")),
             QFileInfo(lock.path).path());
}

QStringList unwritableBoardLines()
{
    QStringList lines;
    const QString named = Platform::boardPath(QStringLiteral("/opt/VYR"));
    QString problem;
    Platform::Refusal refusal = Platform::Refusal::None;
    if (Platform::PathWalk::heldBoardFolder() < 0) {
        if (Platform::folderWritable(named, &problem, &refusal) || refusal == Platform::Refusal::Missing)
            problem = QStringLiteral("it does not exist");
        lines << QStringLiteral("the board folder %1 cannot be used (%2): its settings, device database, graph "
                                "history, run time and logs are not kept, and the display runs on its defaults; "
                                "make %1 a folder of this board and start the display again")
                     .arg(named, problem);
        return lines;
    }
    if (!Platform::folderWritable(named, &problem, &refusal)) {
        if (refusal != Platform::Refusal::Missing)
            lines << QStringLiteral("the board folder %1 cannot be written (%2): its settings, device database, "
                                    "graph history, run time and logs will not be kept; make it writable for this "
                                    "user and start the display again")
                         .arg(named, problem);
        return lines;
    }
    // A full file system takes writes as a read-only one refuses them: nothing is kept.
    struct statvfs space {};
    if (::fstatvfs(Platform::PathWalk::heldBoardFolder(), &space) == 0
        && quint64(space.f_bavail) * space.f_frsize < cFullBelowBytes) {
        const quint64 freeBytes = quint64(space.f_bavail) * space.f_frsize;
        lines << QStringLiteral("the board folder %1 is full (%2): its settings, device database, graph history, "
                                "run time and logs will not be kept; free some space there and start the display "
                                "again")
                     .arg(named, freeBytes == 0 ? systemWords(ENOSPC)
                                                : QStringLiteral("only %1 KB free").arg((freeBytes + 1023) / 1024));
        return lines;
    }
    // The event logs' folder, or the folder it will be made in.
    QString logs = Platform::boardPath(QStringLiteral("/opt/VYR/www/logs/event_logs"));
    while (logs.size() > named.size()) {
        if (Platform::folderWritable(logs, &problem, &refusal))
            return lines;
        if (refusal != Platform::Refusal::Missing) {
            lines << QStringLiteral("the event log folder %1 cannot be written (%2): the event log will not be "
                                    "kept; make it writable for this user and start the display again")
                         .arg(logs, problem);
            return lines;
        }
        logs = QFileInfo(logs).path();
    }
    return lines;
}

int run(int argc, char **argv, const QUrl &splashUrl, const QUrl &mainUrl, const WireServices &wire)
{
    QuitSignals::install();
    const BoardLock lock = lockBoardFolder();
    if (lock.state == BoardLock::HeldByAnother) {
        std::fprintf(stderr, "vyr: the board folder %s is in use by another display%s\n",
                     qPrintable(Platform::boardPath(QStringLiteral("/opt/VYR"))),
                     lock.holder.isEmpty() ? "" : qPrintable(QStringLiteral(" (process %1)").arg(lock.holder)));
        return 1;
    }
    // A display that does not start is worse than one unguarded: it runs, and says so.
    if (lock.state == BoardLock::Unavailable)
        std::fprintf(stderr, "vyr: %s\n", qPrintable(lockUnavailableLine(lock)));
    writeKernelLogLine();
    setEnvironment();

    if (!enterWorkingDirectory())
        std::fprintf(stderr, "vyr: the board folder %s cannot be used, and /proc could not be entered in its place (%s): "
                             "board files may be written in the working directory\n",
                     qPrintable(Platform::boardPath(QStringLiteral("/opt/VYR"))), std::strerror(errno));
    // VYR_LOG_HANDLER: the event-log handler is installed here.
    qInstallMessageHandler(VYRInternalLog);
    // Qt's virtual bus, this machine's stand-in for CAN, tells of every client that comes and
    // goes; the event log is the board's, which has no such bus. Its warnings still come through.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    qInfo("==========================================");
    qInfo("==              START UP                ==");
    qInfo("==========================================");
    if (const QStringList absent = Platform::notSimulatedDevices(); !absent.isEmpty())
        qInfo().noquote() << "Not simulated on this machine, so not read:" << absent.join(QStringLiteral(", "));
    for (const QString &cleared : lock.cleared)
        qWarning().noquote() << cleared;
    if (lock.state == BoardLock::Unavailable)
        qWarning().noquote() << lockUnavailableLine(lock);
    for (const QString &line : unwritableBoardLines()) {
        std::fprintf(stderr, "vyr: %s\n", qPrintable(line));
        qWarning().noquote() << line;
    }

    const int bootOrientation = readBootOrientation();
    const QString serial = readSerialNumber();

    QGuiApplication app(argc, argv);
    BoardImages::startLogoDecode();

    qmlRegisterType<CustomGraph>("CustomGraphs", 1, 0, "CustomGraph");
    qmlRegisterType<Backend>("VYR", 1, 0, "Backend");

    BoardImages::Interceptor boardImages;
    QQmlApplicationEngine engine;
    // Modules are compiled into the resources at their URI's folder.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addUrlInterceptor(&boardImages);
    engine.addImageProvider(QLatin1String(BoardImages::cProvider), new BoardImages::Provider);
    engine.addImageProvider(QLatin1String(BoardImages::cLogoProvider), new BoardImages::LogoProvider);
    engine.rootContext()->setContextProperty(QStringLiteral("serial"), serial);
    engine.rootContext()->setContextProperty(QStringLiteral("DEVICE_NAME"), QStringLiteral("VYR"));
    // The event log viewer lists and reads this folder itself.
    engine.rootContext()->setContextProperty(
        QStringLiteral("eventLogFolder"), Platform::boardUrl(QStringLiteral("file:///opt/VYR/www/logs/event_logs/")));

    auto *backend = new Backend(&app);
    backend->setProperty("orientation", QVariant::fromValue(screenOrientation(bootOrientation)));
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), backend);

    setApplicationFont(app);

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(-1); },
        Qt::QueuedConnection);

    engine.load(splashUrl);
    QCoreApplication::processEvents();
    if (!engine.rootObjects().isEmpty())
        delete engine.rootObjects().first();
    engine.clearComponentCache();
    engine.load(mainUrl);
    showFirstFrame(engine);

    Context context;
    context.app = &app;
    context.engine = &engine;
    context.backend = backend;
    context.serial = serial;
    context.bootOrientation = bootOrientation;
    std::function<void()> stop;
    if (wire)
        stop = wire(context);

    // A screen lost while the loop runs ends the display in order too, from wherever it is noticed.
    ScreenLoss::arm(app, [&stop] {
        if (stop)
            std::exchange(stop, nullptr)();
        Logger::flush();
    });
    QuitSignals::deliverTo(&app);
    const int code = QCoreApplication::exec();
    if (stop)
        stop();
    Logger::flush();
    return code;
}

} // namespace Startup
