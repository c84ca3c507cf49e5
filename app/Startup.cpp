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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickGraphicsDevice>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The splash and then the main window draw with one GL context, each on its own render thread in
// turn (the splash's thread lets it go before it ends): the main window finds the GPU set up and the
// driver's code for the splash's drawing ready, where a context of its own would set both up again.
// Made with the first window's format; when it cannot be made, each window makes its own as usual.
void drawWithOneContext(QQuickWindow *window, std::unique_ptr<QOpenGLContext> &context)
{
    // The window's own scene graph, not the one Qt would choose by default: a platform without
    // OpenGL for Qt Quick (offscreen) draws in software, where a GL context would only cost its loading.
    const QSGRendererInterface *renderer = window ? window->rendererInterface() : nullptr;
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    if (!context) {
        auto made = std::make_unique<QOpenGLContext>();
        made->setFormat(window->requestedFormat());
        made->setScreen(window->screen());
        if (!made->create())
            return;
        // The context is made here and made current on the render threads.
        QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
        context = std::move(made);
    }
    window->setGraphicsDevice(QQuickGraphicsDevice::fromOpenGLContext(context.get()));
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
    // The screens are flat cells drawn in order, and the page's background is left out where they
    // cover it: a depth buffer would only cost a clear and a test of every pixel each frame.
    if (!qEnvironmentVariableIsSet("QSG_NO_DEPTH_BUFFER"))
        qputenv("QSG_NO_DEPTH_BUFFER", "1");
    // Text smoothed in gray, as Qt smooths it on the board's OpenGL ES. Its desktop OpenGL default
    // smooths by the panel's horizontal sub-pixels: colour fringes once the scene is turned for a
    // portrait mounting, and a heavier shader for the driver to build and run.
    if (!qEnvironmentVariableIsSet("QSG_DISTANCEFIELD_ANTIALIASING"))
        qputenv("QSG_DISTANCEFIELD_ANTIALIASING", "gray");
    // The logo is the only image small enough for Qt's texture atlas, and an atlas is made the size
    // of the screen, per window: two textures of 2 MB cleared for one of 66 KB. Images get textures
    // of their own.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_SIZE_LIMIT"))
        qputenv("QSG_ATLAS_SIZE_LIMIT", "0");
}

void interpretScripts()
{
    qputenv("QV4_FORCE_INTERPRETER", "1");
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
// How long a display waits for another to end its look at the lock's name and its taking of the
// lock: a few system calls, unless a program other than a display keeps the folder locked.
constexpr int cGuardWaitMs = 5000;

using Platform::systemWords;

using Platform::entryKind;

// The walk to the board folder's name from the board's root, as the display resolves it: a link
// there is followed within the root.
Platform::PathWalk::Start boardFolderWalk()
{
    Platform::PathWalk::Start start;
    const QString root = Platform::sysroot().isEmpty() ? QStringLiteral("/") : QDir::cleanPath(Platform::sysroot());
    start.root = QFile::encodeName(root);
    start.names = {start.root};
    start.rest = QByteArrayLiteral("opt/VYR");
    start.scope = Platform::PathWalk::Scope::InRoot;
    return start;
}

// Why there is no board folder to hold, as the board folder's line tells it.
QString noBoardFolderCause()
{
    using namespace Platform::PathWalk;
    const Start start = boardFolderWalk();
    Place place;
    const Result result = locate(start, false, false, place);
    if (result == Result::Missing || (result == Result::Ok && !place.found))
        return QStringLiteral("it does not exist");
    if (result == Result::NotAFolder)
        return QStringLiteral("a name on its way is not a folder");
    if (result != Result::Ok)
        return words(result, place.error);
    if (!S_ISLNK(place.info.st_mode)) {
        if (S_ISDIR(place.info.st_mode))
            return QStringLiteral("it cannot be opened");
        return QStringLiteral("it is %1, not a folder").arg(entryKind(place.info.st_mode));
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(place.folder.get(), place.name.constData(), buffer, sizeof buffer - 1);
    const QString target = length > 0 ? QFile::decodeName(QByteArray(buffer, int(length))) : QString();
    const QString link = QStringLiteral("it is a link to %1").arg(target);
    Place followed;
    const Result reached = locate(start, true, false, followed);
    if (reached == Result::Ok && followed.found)
        return S_ISDIR(followed.info.st_mode) ? QStringLiteral("%1, which cannot be opened").arg(link)
                                              : QStringLiteral("%1, which is %2, not a folder")
                                                    .arg(link, entryKind(followed.info.st_mode));
    if (reached == Result::TooManyLinks)
        return QStringLiteral("%1, one of links that lead round in a loop").arg(link);
    if (reached == Result::Failed)
        return QStringLiteral("%1, which cannot be reached (%2)").arg(link, words(reached, followed.error));
    // The root stands for "/" to a link: one naming a place of the machine outside it leads nowhere.
    const QString root = QFile::decodeName(start.root);
    const QString realRoot = QDir(root).canonicalPath();
    const auto inside = [&target](const QString &folder) {
        return folder == QLatin1String("/") || target == folder || target.startsWith(folder + QLatin1Char('/'));
    };
    if (target.startsWith(QLatin1Char('/')) && !inside(root) && !inside(realRoot))
        return QStringLiteral("%1, outside the board's root %2").arg(link, root);
    return QStringLiteral("%1, which does not exist").arg(link);
}

// Tests only: VYR_LOCK_STEPS names a folder where a display tells of its steps in taking the lock:
// "<pid>.waiting" once it waits for another display's, and "<pid>.clearing" between its look at an
// intruder in the lock's place and its removal, where it waits until that file is gone.
QByteArray lockStepFile(const char *step)
{
    const QByteArray folder = qgetenv("VYR_LOCK_STEPS");
    return folder.isEmpty() ? QByteArray() : folder + '/' + QByteArray::number(qint64(::getpid())) + '.' + step;
}

void tellLockStep(const char *step, bool wait)
{
    const QByteArray file = lockStepFile(step);
    if (file.isEmpty())
        return;
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    while (wait && fd >= 0 && ::access(file.constData(), F_OK) == 0)
        ::usleep(5000);
}

// Another display between its look at the lock's name and its taking of the lock would remove or
// take what this one does: the board's tmp folder itself is locked for those steps, so no two
// displays take them at once. False (`told` says why) when it stays locked by another program.
bool guardLockSteps(int folder, QStringList &told)
{
    bool waiting = false;
    // Tests of another program holding the folder wait less.
    const int waitMs = qEnvironmentVariableIntValue("VYR_LOCK_GUARD_MS") > 0
                           ? qEnvironmentVariableIntValue("VYR_LOCK_GUARD_MS")
                           : cGuardWaitMs;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0)
            return true;
        const int error = errno;
        if (error != EWOULDBLOCK) {
            told << QStringLiteral("the folder of vyr-display.lock cannot be locked while the lock is taken (%1)")
                        .arg(systemWords(error));
            return false;
        }
        if (deadline.hasExpired()) {
            told << QStringLiteral("the folder of vyr-display.lock stayed locked by another program for %1 ms: the "
                                   "lock is taken without waiting longer")
                        .arg(waitMs);
            return false;
        }
        if (!waiting) {
            waiting = true;
            tellLockStep("waiting", false);
        }
        ::usleep(2000);
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Removes from the lock's name the very entry `seen` described (`what` names it for the log), never
// what took the name since: it is renamed to a name of ours first, and only when that is `seen` is
// it removed, or, with `keptAs`, kept aside under the first of those names that is free; anything
// else is put back. False with `problem` set when the entry cannot be moved; true when it is gone
// from the name, or was gone already.
bool removeSeen(int folder, const struct stat &seen, const QString &what, const QByteArrayList &keptAs,
                QStringList &told, QString &problem)
{
    QByteArray ours;
    for (int attempt = 0;; ++attempt) {
        ours = kLockName + ".clearing-" + QByteArray::number(qint64(::getpid())) + '-'
               + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        if (::renameat2(folder, kLockName.constData(), folder, ours.constData(), RENAME_NOREPLACE) == 0)
            break;
        const int error = errno;
        if (error == ENOENT)
            return true;
        if (error != EEXIST || attempt == 3) {
            problem = QStringLiteral("%1 is in its place and cannot be moved: %2")
                          .arg(entryKind(seen.st_mode), systemWords(error));
            return false;
        }
    }
    struct stat moved {};
    if (::fstatat(folder, ours.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(moved, seen)) {
        // Not what was looked at: back where it was, unless the name was taken again meanwhile.
        if (::renameat2(folder, ours.constData(), folder, kLockName.constData(), RENAME_NOREPLACE) != 0)
            told << QStringLiteral("what took the place of vyr-display.lock while it was cleared is kept as %1")
                        .arg(QString::fromLatin1(ours));
        return true;
    }
    QByteArray kept;
    if (keptAs.isEmpty()) {
        if (::unlinkat(folder, ours.constData(), 0) == 0 || errno == ENOENT) {
            told << QStringLiteral("vyr-display.lock was %1: removed").arg(what);
            return true;
        }
        kept = ours;
    }
    for (const QByteArray &aside : keptAs) {
        if (::renameat2(folder, ours.constData(), folder, aside.constData(), RENAME_NOREPLACE) == 0) {
            kept = aside;
            break;
        }
    }
    told << QStringLiteral("vyr-display.lock was %1: kept as %2")
                .arg(what, QString::fromLatin1(kept.isEmpty() ? ours : kept));
    return true;
}

// Clears the lock's name of the intruder looked at (`info`): a folder is kept aside, anything else
// (a FIFO, a device node, a link leading anywhere or nowhere) removed; a link goes alone, never what
// it names. False with `problem` set when it stays.
bool clearLockName(int folder, const struct stat &info, QStringList &told, QString &problem)
{
    QByteArrayList keptAs;
    if (S_ISDIR(info.st_mode))
        keptAs = {kLockName + ".invalid", kLockName + ".invalid-" + QByteArray::number(qint64(::getpid()))};
    return removeSeen(folder, info, entryKind(info.st_mode), keptAs, told, problem);
}

// The process number a lock file holds, when that is all it holds.
QString lockHolder(int fd)
{
    char text[21] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    const QByteArray held = n > 0 ? QByteArray(text, int(n)).trimmed() : QByteArray();
    bool number = false;
    held.toLongLong(&number);
    return number ? QString::fromLatin1(held) : QString();
}

// Takes the lock on the file at the lock's name with the steps guarded; returns when the lock is
// taken, held by another, or cannot be.
void takeLock(int folder, BoardLock &lock)
{
    for (int attempt = 0; attempt < cLockAttempts; ++attempt) {
        struct stat info {};
        if (::fstatat(folder, kLockName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
            tellLockStep("clearing", true);
            if (!clearLockName(folder, info, lock.told, lock.problem))
                return;
            continue;
        }
        // Never through a link, never held up by what took the name since it was looked at.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(folder, kLockName.constData(), O_RDWR | O_CREAT | flags, 0644);
        bool readOnly = false;
        if (fd < 0 && errno == EACCES) {
            // Another user's file this one may not write: a lock needs no more than reading it.
            fd = ::openat(folder, kLockName.constData(), O_RDONLY | flags);
            readOnly = fd >= 0;
            if (fd < 0)
                errno = EACCES;
        }
        if (fd < 0) {
            const int error = errno;
            lock.problem = systemWords(error);
            if (error == ELOOP || error == ENXIO || error == EISDIR || error == ENOENT || error == EEXIST)
                continue;
            return;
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
                lock.holder = lockHolder(fd);
                lock.state = BoardLock::HeldByAnother;
            } else {
                lock.problem = systemWords(error);
            }
            ::close(fd);
            return;
        }
        // A lock is only worth its name: one replaced since the open is taken again.
        struct stat named {};
        if (::fstatat(folder, kLockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, opened)) {
            ::close(fd);
            continue;
        }
        if (opened.st_nlink > 1 && !readOnly) {
            // Its process number is written into it: a file another name shares is left to that
            // name, and a fresh one taken. Held meanwhile, so no display starting now takes it.
            QStringList removed;
            if (!removeSeen(folder, opened, QString(), {}, removed, lock.problem)) {
                ::close(fd);
                return;
            }
            lock.told << QStringLiteral("vyr-display.lock was shared with another name: a fresh one is taken");
            ::close(fd);
            continue;
        }
        if (readOnly) {
            lock.told << QStringLiteral("vyr-display.lock may not be written by this user: it is locked as it is");
        } else {
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), std::size_t(pid.size()), 0) < 0)
                [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
        }
        // Held open, never closed: the kernel lets the lock go when the process ends, however it ends.
        lock.state = BoardLock::Taken;
        return;
    }
    if (lock.problem.isEmpty())
        lock.problem = QStringLiteral("its place changed again and again while it was taken");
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
    // Closing the folder lets its lock go.
    guardLockSteps(folder, lock.told);
    takeLock(folder, lock);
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
        problem = noBoardFolderCause();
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

int run(int argc, char **argv, const QUrl &splashUrl, const QUrl &mainUrl, const WireServices &wire,
        const std::function<void()> &readAhead)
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
    interpretScripts();

    if (!enterWorkingDirectory())
        std::fprintf(stderr, "vyr: the board folder %s cannot be used, and /proc could not be entered in its place (%s): "
                             "board files may be written in the working directory\n",
                     qPrintable(Platform::boardPath(QStringLiteral("/opt/VYR"))), std::strerror(errno));
    if (readAhead)
        readAhead();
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
    for (const QString &told : lock.told)
        qWarning().noquote() << told;
    if (lock.state == BoardLock::Unavailable)
        qWarning().noquote() << lockUnavailableLine(lock);
    for (const QString &line : unwritableBoardLines()) {
        std::fprintf(stderr, "vyr: %s\n", qPrintable(line));
        qWarning().noquote() << line;
    }

    const int bootOrientation = readBootOrientation();
    const QString serial = readSerialNumber();

    QGuiApplication app(argc, argv);

    qmlRegisterType<CustomGraph>("CustomGraphs", 1, 0, "CustomGraph");
    qmlRegisterType<Backend>("VYR", 1, 0, "Backend");

    BoardImages::Interceptor boardImages;
    // Outlives the windows, which the engine ends.
    std::unique_ptr<QOpenGLContext> windowsContext;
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

    // Before either window is first shown, which the event pass after its load does.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app, [&windowsContext](QObject *object) {
        drawWithOneContext(qobject_cast<QQuickWindow *>(object), windowsContext);
    });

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
