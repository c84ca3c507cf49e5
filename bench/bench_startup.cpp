// Start-up benchmark, with the display's log handler and the board's files on disk (a healthy board
// folder, made by tools/vyr-board-files, and the stand-in for its microcontroller on the serial
// line) and a 4 MB headings.json (peers filled it with titles of their own channels):
// - the display's time from exec to its first page drawn (the whole start-up: splash, main window,
//   services; this benchmark run again as a child), beside a minimal Qt Quick window's time from
//   exec to its first frame, started the same way in the same run, with the storage syncs of every
//   kind the display made before its first page; each is started once first, as on a new board
//   (its files written, Qt's and the driver's shader caches built), reported apart;
// - the display's first menu open after its first page (the Menu key on the serial line), timed
//   from the menu's first list reaching the screens to the first frame showing it;
// - the services alone in this process (data store, device database, CAN service on the virtual
//   bus, the control server) until the first page of cells reaches Backend, twice.
//
// Usage: bench_startup [--headings-mb N] [--rounds N] [--platform P] (defaults 4, 5, and xcb then
// offscreen). On xcb the children draw as the board does, with OpenGL and a render thread; without a
// $DISPLAY the benchmark runs itself again under xvfb-run. The headline is the display's CPU time to
// its first page beside the window's (every thread of the child, its GL driver's included), then the
// same in wall time.

#include "Backend.h"
#include "BenchSysroot.h"
#include "Canbus.h"
#include "DataFiles.h"
#include "DataStore.h"
#include "Database.h"
#include "GraphDataStore.h"
#include "Logger.h"
#include "N2kMsg.h"
#include "Platform.h"
#include "ProcessTimes.h"
#include "QuitRequest.h"
#include "Services.h"
#include "Startup.h"
#include "WebRequestHandler.h"
#include "WebSocket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

namespace {

const char *const cFirstFrame = "first frame";
const char *const cMenuFrame = "menu frame";

// A headings file of about `megabytes`, written by the store itself (so its check value is right).
qint64 writeLargeHeadings(double megabytes)
{
    DataStore store;
    const qint64 target = qint64(megabytes * 1024 * 1024);
    int channel = 1000;
    // About 70 bytes a channel in the indented file (its title and its place in a group).
    while (QFileInfo(DataFiles::cChannels).size() < target) {
        const int batch = int(std::max<qint64>(1000, (target - QFileInfo(DataFiles::cChannels).size()) / 70));
        for (int i = 0; i < batch; ++i, ++channel) {
            store.SetChannelTitle(channel, QStringLiteral("Processor channel %1").arg(channel));
            store.AddChannelToGroup(275, channel);
        }
        store.SaveChannels(DataFiles::cChannels);
        // Saved by a saving thread: on file before its size is looked at again.
        store.FlushPendingSaves();
    }
    return QFileInfo(DataFiles::cChannels).size();
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

qint64 cpuMs()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000;
}

// The CPU time (ms) of this process's threads so far, summed by thread name ("QSGRenderThread",
// "Thread (pooled)"; the GUI thread has the program's name), as "name=ms" words joined by ";", and
// what threads that have ended took ("ended", such as a closed window's render thread).
QByteArray threadCpu(qint64 process)
{
    QMap<QString, QString> names;
    const ProcessTimes::Threads threads = ProcessTimes::threadTimes(getpid(), &names);
    std::map<QByteArray, qint64> byName;
    for (auto it = threads.cbegin(); it != threads.cend(); ++it)
        byName[names.value(it.key()).toUtf8().replace(' ', '_')] += it.value().runNs;
    QByteArrayList words;
    qint64 living = 0;
    for (const auto &[name, ns] : byName) {
        words << name + '=' + QByteArray::number(ns / 1000000);
        living += ns / 1000000;
    }
    words << "ended=" + QByteArray::number(std::max<qint64>(0, process - living));
    return words.join(';');
}

// Tells the parent that the window has drawn, with the display's storage syncs so far, the
// process's CPU time (ms) and that of its threads by name.
void reportFirstFrame()
{
    // Taken first: reading every thread's times from /proc is work of the process too.
    const qint64 cpu = cpuMs();
    const QByteArray threads = threadCpu(cpu);
    std::printf("%s %llu %lld %s\n", cFirstFrame, static_cast<unsigned long long>(Platform::syncCount()),
                static_cast<long long>(cpu), threads.constData());
    std::fflush(stdout);
}

// The first menu open after the first page, as a user opens it: the Menu key on the serial line,
// timed from the menu's first list reaching the screens to the first frame that shows it (wall and
// CPU, ms), then the display ends.
struct MenuOpen
{
    QElapsedTimer wall;
    qint64 cpuAtList = -1;
    // A frame synchronised once the menu was shown: a frame swapped before it may be an older one.
    std::atomic<bool> synced{false};
    bool reported = false;
};

void pressMenuKey()
{
    QFile control(qEnvironmentVariable("VYR_SYSROOT") + QStringLiteral("/tmp/vyr-fakepic.ctl"));
    if (!control.open(QIODevice::WriteOnly) || control.write("press 8 80\n") != 11 || !control.flush()) {
        std::fprintf(stderr, "cannot press the Menu key through %s\n", qPrintable(control.fileName()));
        QCoreApplication::quit();
    }
}

// Child: the display's own start-up, until the first frame drawn after the first page of cells.
int runDisplay(int argc, char **argv)
{
    return Startup::run(argc, argv, Startup::splashDocumentUrl(), Startup::mainDocumentUrl(),
                        [](Startup::Context &context) {
                            auto page = std::make_shared<bool>(false);
                            auto firstFrame = std::make_shared<bool>(false);
                            auto menu = std::make_shared<MenuOpen>();
                            Backend *backend = context.backend;
                            QObject::connect(backend, &Backend::gridModelEmitted, backend, [page] { *page = true; });
                            QObject::connect(backend, &Backend::menuModelEmitted, backend, [menu, firstFrame] {
                                if (*firstFrame && menu->cpuAtList < 0) {
                                    menu->wall.start();
                                    menu->cpuAtList = cpuMs();
                                }
                            });
                            if (auto *window = qobject_cast<QQuickWindow *>(context.engine->rootObjects().value(0))) {
                                // On the render thread, while the GUI thread waits: the scene is the one to be drawn.
                                QObject::connect(
                                    window, &QQuickWindow::afterSynchronizing, window,
                                    [menu, backend] {
                                        if (menu->cpuAtList >= 0 && backend->property("state").toInt() == Backend::MENU)
                                            menu->synced = true;
                                    },
                                    Qt::DirectConnection);
                                QObject::connect(
                                    window, &QQuickWindow::frameSwapped, window,
                                    [page, firstFrame, menu, backend] {
                                        if (*page && !*firstFrame) {
                                            *firstFrame = true;
                                            reportFirstFrame();
                                            pressMenuKey();
                                        } else if (menu->synced && !menu->reported) {
                                            menu->reported = true;
                                            std::printf("%s %lld %lld\n", cMenuFrame,
                                                        static_cast<long long>(menu->wall.elapsed()),
                                                        static_cast<long long>(cpuMs() - menu->cpuAtList));
                                            std::fflush(stdout);
                                            QCoreApplication::quit();
                                        }
                                    },
                                    Qt::QueuedConnection);
                            }
                            auto services = std::make_shared<Services>(createServices(context));
                            return std::function<void()>([services] { stopServices(*services); });
                        },
                        readServicesAhead);
}

// Child: a minimal Qt Quick window, until its first frame.
int runWindow(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 800; height: 480; color: \"black\" }");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            reportFirstFrame();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    return QCoreApplication::exec();
}

struct Exec
{
    qint64 ms = -1;
    qint64 cpuMs = -1;
    quint64 syncs = 0;
    // The display's first menu open, wall and CPU.
    qint64 menuMs = -1;
    qint64 menuCpuMs = -1;
    // CPU by thread name at the first frame (see threadCpu).
    QByteArray threads;
};

// The numbers after `label` on its line of `output`, once the line is whole.
QList<QByteArray> fieldsAfter(const QByteArray &output, const char *label)
{
    const qsizetype at = output.indexOf(label);
    if (at < 0 || output.indexOf('\n', at) < 0)
        return {};
    return output.mid(at + qsizetype(std::strlen(label))).trimmed().split('\n').first().split(' ');
}

// This program run again as a child in `mode`, timed from exec to the first frame it reports.
Exec execChild(const QString &mode, const QString &platform)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The board's eglfs draws on a render thread; Mesa's llvmpipe here may be given the basic loop.
    if (platform == QLatin1String("xcb"))
        env.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("threaded"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), mode, QStringLiteral("-platform"), platform});
    Exec result;
    QByteArray output;
    // The display goes on to open its menu once it has reported its first page.
    const bool display = mode == QLatin1String("display");
    while ((result.ms < 0 || (display && result.menuMs < 0)) && timer.elapsed() < 600000
           && child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(100);
        output += child.readAllStandardOutput();
        if (result.ms < 0) {
            if (const QList<QByteArray> fields = fieldsAfter(output, cFirstFrame); !fields.isEmpty()) {
                result.ms = timer.elapsed();
                result.syncs = fields.value(0).toULongLong();
                result.cpuMs = fields.value(1).toLongLong();
                result.threads = fields.value(2);
            }
        }
        if (const QList<QByteArray> fields = fieldsAfter(output, cMenuFrame); !fields.isEmpty()) {
            result.menuMs = fields.value(0).toLongLong();
            result.menuCpuMs = fields.value(1).toLongLong();
        }
    }
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    return result;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

struct Start
{
    qint64 ms = -1;
    quint64 syncs = 0;
};

Start startOnce(QGuiApplication &app)
{
    Backend backend;
    Startup::Context context;
    context.app = &app;
    context.backend = &backend;
    context.serial = QStringLiteral("KOVYR000001");

    Start result;
    QElapsedTimer timer;
    const quint64 syncsBefore = Platform::syncCount();
    QObject::connect(&backend, &Backend::gridModelEmitted, &backend, [&] {
        if (result.ms < 0) {
            result.ms = timer.elapsed();
            result.syncs = Platform::syncCount() - syncsBefore;
        }
    });
    timer.start();
    Services services = createServices(context);
    while (result.ms < 0 && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    stopServices(services);
    g_pDataStore = nullptr;
    SetN2kMillisSource(nullptr);
    // The services live as long as the process on the board; here they go between two starts, the
    // users of the stores first.
    delete services.webSocket;
    delete services.webHandler;
    delete services.graphStore;
    delete services.database;
    delete services.dataStore;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) {
        const bool display = std::strcmp(argv[2], "display") == 0;
        // Drop "--child" and the mode: the rest are Qt's own options.
        for (int i = 3; i <= argc; ++i)
            argv[i - 2] = argv[i];
        argc -= 2;
        return display ? runDisplay(argc, argv) : runWindow(argc, argv);
    }

    // Qt's virtual bus and time stamps would read /etc/localtime again and again without it.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", "UTC");
    // Read before Qt sees the arguments: it would take --platform as its own and start this process
    // on it, leaving the children offscreen.
    double megabytes = 4;
    int rounds = 5;
    QStringList platforms{QStringLiteral("xcb"), QStringLiteral("offscreen")};
    std::vector<char *> ours{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (valued && std::strcmp(argv[i], "--headings-mb") == 0)
            megabytes = std::atof(argv[++i]);
        else if (valued && std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (valued && (std::strcmp(argv[i], "--platform") == 0 || std::strcmp(argv[i], "-platform") == 0))
            platforms = QStringList{QString::fromLocal8Bit(argv[++i])};
        else
            ours.push_back(argv[i]);
    }
    if (platforms.contains(QLatin1String("xcb")) && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("VYR_BENCH_UNDER_XVFB")) {
        // A screen of its own for the children, which draw there with OpenGL, of the board's size.
        qputenv("VYR_BENCH_UNDER_XVFB", "1");
        std::vector<char *> again{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"), const_cast<char *>("-s"),
                                  const_cast<char *>("-screen 0 800x480x24")};
        again.insert(again.end(), argv, argv + argc);
        again.push_back(nullptr);
        execvp("xvfb-run", again.data());
        std::fprintf(stderr, "xcb needs a $DISPLAY or xvfb-run\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchSysroot sysroot;
    sysroot.setAutoRemove(qEnvironmentVariableIsEmpty("VYR_BENCH_KEEP"));
    qputenv("VYR_SYSROOT", sysroot.path().toLocal8Bit());
    qputenv("VYR_CAN_PLUGIN", "virtualcan");
    qputenv("VYR_CAN_INTERFACE", QStringLiteral("tcp://127.0.0.1:%1/can0").arg(freePort()).toLatin1());
    qputenv("VYR_HTTP_PORT", QByteArray::number(freePort()));
    QDir().mkpath(sysroot.path() + QStringLiteral("/opt/VYR/www/logs"));
    QDir().mkpath(sysroot.path() + QStringLiteral("/tmp/cache"));
    QDir().mkpath(sysroot.path() + QStringLiteral("/run"));
    QFile::setPermissions(sysroot.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Qt's and Mesa's caches in the board folder, as on the board, never in the user's home.
    qputenv("XDG_CACHE_HOME", (sysroot.path() + QStringLiteral("/tmp/cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (sysroot.path() + QStringLiteral("/run")).toLocal8Bit());
    // Made once its runtime folder is chosen: without one, Qt would make one in the system's /tmp.
    int ourArgc = int(ours.size());
    ours.push_back(nullptr);
    QGuiApplication app(ourArgc, ours.data());
    QDir::setCurrent(sysroot.path() + QStringLiteral("/opt/VYR"));
    // A healthy board: its serial number, its sensor files and stand-ins, and its microcontroller on
    // the serial line.
    QFile serial(sysroot.path() + QStringLiteral("/opt/VYR/serial"));
    if (!serial.open(QIODevice::WriteOnly) || serial.write("KOVYR000069") != 11 || !serial.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(serial.fileName()));
        return 1;
    }
    serial.close();
    if (QProcess::execute(QStringLiteral(VYR_BOARD_FILES), {}) != 0) {
        std::fprintf(stderr, "%s did not make the board files\n", VYR_BOARD_FILES);
        return 1;
    }
    QProcess microcontroller;
    microcontroller.setStandardErrorFile(QProcess::nullDevice());
    microcontroller.start(QStringLiteral(VYR_FAKEPIC), {});
    if (!microcontroller.waitForReadyRead(30000) || !microcontroller.readAllStandardOutput().contains("ready")) {
        std::fprintf(stderr, "the stand-in microcontroller %s did not start\n", VYR_FAKEPIC);
        return 1;
    }
    QuitRequest::setHandler([] {});
    Backend::registerMetaTypes();
    qInstallMessageHandler(VYRInternalLog);

    const qint64 headingsBytes = writeLargeHeadings(megabytes);
    std::printf("headings.json: %.1f MB\n", headingsBytes / 1048576.0);
    std::fflush(stdout);

    quint64 syncs = 0;
    for (const QString &platform : std::as_const(platforms)) {
        // The first start on a new board folder is not the board's everyday start: the display writes
        // its files for the first time, and Qt and the GL driver build their shader caches, which each
        // later start finds on disk. Reported apart, as the board's first start after installation.
        const Exec firstWindow = execChild(QStringLiteral("window"), platform);
        const Exec firstDisplay = execChild(QStringLiteral("display"), platform);
        std::printf("first start on %s (not counted; on a new board folder, the display's files written and the "
                    "shader caches built): minimal Qt Quick window %lld ms (CPU %lld ms), display's first page "
                    "%lld ms (CPU %lld ms, %llu storage syncs before it)\n",
                    qPrintable(platform), static_cast<long long>(firstWindow.ms),
                    static_cast<long long>(firstWindow.cpuMs), static_cast<long long>(firstDisplay.ms),
                    static_cast<long long>(firstDisplay.cpuMs), static_cast<unsigned long long>(firstDisplay.syncs));
        std::fflush(stdout);
        // Taken in turns, so a busy moment of the machine falls on both alike.
        std::vector<qint64> windowMs, displayMs, windowCpu, displayCpu, menuMs, menuCpu;
        for (int round = 0; round < rounds; ++round) {
            const Exec window = execChild(QStringLiteral("window"), platform);
            const Exec display = execChild(QStringLiteral("display"), platform);
            windowMs.push_back(window.ms);
            displayMs.push_back(display.ms);
            windowCpu.push_back(window.cpuMs);
            displayCpu.push_back(display.cpuMs);
            menuMs.push_back(display.menuMs);
            menuCpu.push_back(display.menuCpuMs);
            syncs = display.syncs;
            std::printf("exec to first frame on %s: minimal Qt Quick window %lld ms (CPU %lld ms), display's first "
                        "page %lld ms (CPU %lld ms, %llu storage syncs before it); first menu open %lld ms (CPU %lld ms)\n",
                        qPrintable(platform), static_cast<long long>(window.ms), static_cast<long long>(window.cpuMs),
                        static_cast<long long>(display.ms), static_cast<long long>(display.cpuMs),
                        static_cast<unsigned long long>(display.syncs), static_cast<long long>(display.menuMs),
                        static_cast<long long>(display.menuCpuMs));
            std::printf("  CPU by thread at the first frame (ms): window %s; display %s\n", window.threads.constData(),
                        display.threads.constData());
            std::fflush(stdout);
        }
        const auto ratio = [](qint64 mine, qint64 theirs) { return theirs > 0 ? double(mine) / double(theirs) : 0.0; };
        const qint64 window = median(windowMs);
        const qint64 display = median(displayMs);
        const qint64 cpuWindow = median(windowCpu);
        const qint64 cpuDisplay = median(displayCpu);
        std::printf("median on %s: CPU to the first frame: window %lld ms, display %lld ms: %.2f times the window "
                    "(target within 2 on xcb); wall: window %lld ms, display %lld ms: %.2f times; %llu storage syncs\n",
                    qPrintable(platform), static_cast<long long>(cpuWindow), static_cast<long long>(cpuDisplay),
                    ratio(cpuDisplay, cpuWindow), static_cast<long long>(window), static_cast<long long>(display),
                    ratio(display, window), static_cast<unsigned long long>(syncs));
        std::printf("median on %s: first menu open, from its list reaching the screens to the frame showing it: "
                    "%lld ms (CPU %lld ms)\n",
                    qPrintable(platform), static_cast<long long>(median(menuMs)), static_cast<long long>(median(menuCpu)));
        std::fflush(stdout);
    }

    for (const char *which : {"start", "restart"}) {
        const Start start = startOnce(app);
        std::printf("services alone, %s: first page of cells after %lld ms, %llu storage syncs before it\n", which,
                    static_cast<long long>(start.ms), static_cast<unsigned long long>(start.syncs));
        std::fflush(stdout);
    }
    qInstallMessageHandler(nullptr);
    microcontroller.terminate();
    if (!microcontroller.waitForFinished(10000))
        microcontroller.kill();
    microcontroller.waitForFinished(5000);
    return 0;
}
