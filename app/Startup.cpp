#include "Startup.h"

#include "Backend.h"
#include "BoardImages.h"
#include "BoardFile.h"
#include "CustomGraph.h"
#include "Logger.h"
#include "PathWalk.h"
#include "Platform.h"
#include "QuitSignals.h"

#include <QFile>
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

#include <cstdio>

#include <sys/file.h>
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

void enterWorkingDirectory()
{
    // Held from here on, and the working directory once held (see PathWalk::holdBoardFolder): never
    // changed by name, which a link in its place would take elsewhere.
    Platform::PathWalk::holdBoardFolder();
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

bool lockBoardFolder(QString *holder)
{
    const QString tmp = Platform::boardPath(QStringLiteral("/tmp"));
    const int folder = Platform::openFolder(tmp, true);
    if (folder >= 0)
        ::close(folder);
    const int fd = Platform::openRegularFile(tmp + QStringLiteral("/vyr-display.lock"), QIODevice::ReadWrite,
                                             Platform::Links::Refuse);
    // Nothing usable in its place: a display that does not start is worse than one unguarded.
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (holder) {
            char pid[21] = {};
            const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
            *holder = n > 0 ? QString::fromLatin1(pid, int(n)).trimmed() : QString();
        }
        ::close(fd);
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), std::size_t(pid.size()), 0) < 0)
        ::ftruncate(fd, 0);
    // Held open, never closed: the kernel lets the lock go when the process ends, however it ends.
    return true;
}

int run(int argc, char **argv, const QUrl &splashUrl, const QUrl &mainUrl, const WireServices &wire)
{
    QuitSignals::install();
    QString holder;
    if (!lockBoardFolder(&holder)) {
        std::fprintf(stderr, "vyr: the board folder %s is in use by another display%s\n",
                     qPrintable(Platform::boardPath(QStringLiteral("/opt/VYR"))),
                     holder.isEmpty() ? "" : qPrintable(QStringLiteral(" (process %1)").arg(holder)));
        return 1;
    }
    writeKernelLogLine();
    setEnvironment();

    enterWorkingDirectory();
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

    QuitSignals::deliverTo(&app);
    const int code = QCoreApplication::exec();
    if (stop)
        stop();
    Logger::flush();
    return code;
}

} // namespace Startup
