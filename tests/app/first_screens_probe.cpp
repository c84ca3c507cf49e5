// first_screens_probe OUT_PREFIX [Qt options]: the display's start-up, its services stood in for by
// a first page sent as soon as they would start. Saves the screen as the services start
// (OUT_PREFIX-startup.png: what shows until the first page), then turns the screensaver on once its
// picture, decoded after the first page's frame was shown, is ready, and saves its first frame
// (OUT_PREFIX-screensaver.png).
// Exit code 0 once both are saved. The probe runs as on a loaded machine: on one core, beside two
// threads that keep it busy throughout, so that work left for later shows as late.
#include "Backend.h"
#include "Startup.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

namespace {

QString g_prefix;
// Image.Ready, the status of a picture decoded.
constexpr int cImageReady = 1;

QImage grabScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

bool save(const QImage &picture, const QString &name)
{
    return !picture.isNull() && picture.save(g_prefix + QLatin1Char('-') + name + QStringLiteral(".png"));
}

bool saveScreen(const QString &name)
{
    return save(grabScreen(), name);
}

QList<Backend::Cell> firstPage()
{
    Backend::Cell cell;
    cell.index = 0;
    cell.channel = {65};
    cell.heading = QStringLiteral("Boat Speed");
    cell.dataString = QStringLiteral("5.2");
    cell.colourBorder = QColor(QStringLiteral("#000000"));
    cell.colourBackground = QColor(QStringLiteral("#003366"));
    cell.colourHeading = QColor(QStringLiteral("#ffffff"));
    cell.colourData = QColor(QStringLiteral("#ffff00"));
    cell.spanX = 12;
    cell.spanY = 12;
    return {cell};
}

} // namespace

int runDisplay(int argc, char **argv);

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    g_prefix = QString::fromLocal8Bit(argv[1]);
    // Drop the prefix: the rest are Qt's own options.
    for (int i = 2; i <= argc; ++i)
        argv[i - 1] = argv[i];
    --argc;
    cpu_set_t one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof one, &one) == 0) {
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &one)) {
                CPU_ZERO(&one);
                CPU_SET(core, &one);
                sched_setaffinity(0, sizeof one, &one);
                break;
            }
        }
    }
    std::atomic<bool> ended{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i) {
        load.emplace_back([&ended] {
            volatile unsigned spin = 0;
            while (!ended.load(std::memory_order_relaxed))
                ++spin;
        });
    }
    const int code = runDisplay(argc, argv);
    ended = true;
    for (std::thread &thread : load)
        thread.join();
    return code;
}

int runDisplay(int argc, char **argv)
{
    const QUrl splash = Startup::splashDocumentUrl();
    return Startup::run(argc, argv, splash, Startup::mainDocumentUrl(), [](Startup::Context &context) {
        Backend *backend = context.backend;
        auto *window = qobject_cast<QQuickWindow *>(context.engine->rootObjects().value(0));
        if (!window || !saveScreen(QStringLiteral("startup"))) {
            std::fprintf(stderr, "no start-up screen saved\n");
            QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
            return std::function<void()>();
        }
        // As the data store does at start: the built-in logo on the screensaver's colour.
        emit backend->loadSplash(QStringLiteral("#336633"), QStringLiteral("qrc:images/logo.png"));
        // The first frame synchronised with the scene after the screensaver came on (where drawing has
        // a thread of its own, a frame synchronised before may still be on its way).
        auto shown = std::make_shared<std::atomic<int>>(0);
        QObject::connect(
            window, &QQuickWindow::beforeSynchronizing, window,
            [shown] {
                int on = 1;
                shown->compare_exchange_strong(on, 2);
            },
            Qt::DirectConnection);
        // X may take the swapped frame's pixels after this process's next request: the screen is
        // read until it shows the screensaver's colour, and that first picture of it is kept.
        QObject::connect(
            window, &QQuickWindow::frameSwapped, backend,
            [shown] {
                if (shown->load() != 2)
                    return;
                shown->store(3);
                auto *poll = new QTimer(QCoreApplication::instance());
                auto waited = std::make_shared<QElapsedTimer>();
                waited->start();
                QObject::connect(poll, &QTimer::timeout, [waited] {
                    const QImage picture = grabScreen();
                    if (picture.isNull())
                        return;
                    const bool shows = picture.pixelColor(100, 100) == QColor(QStringLiteral("#336633"));
                    if (shows || waited->elapsed() > 10000)
                        QCoreApplication::exit(save(picture, QStringLiteral("screensaver")) && shows ? 0 : 4);
                });
                poll->start(5);
            },
            Qt::QueuedConnection);
        // The picture is decoded once the first page has been drawn, beside the GUI thread: the
        // screensaver comes on as soon as it is ready.
        QObject::connect(
            backend, &Backend::nextFrameShown, backend,
            [backend, window, shown] {
                auto *picture = window->findChild<QObject *>(QStringLiteral("screensaverImage"));
                auto *poll = new QTimer(backend);
                QObject::connect(poll, &QTimer::timeout, backend, [backend, picture, poll, shown] {
                    if (picture && picture->property("status").toInt() != cImageReady)
                        return;
                    poll->deleteLater();
                    emit backend->toggleSplash(true);
                    shown->store(1);
                });
                poll->start(5);
            },
            Qt::SingleShotConnection);
        QTimer::singleShot(0, backend, [backend] { backend->populateGrid(firstPage()); });
        QTimer::singleShot(120000, [] { QCoreApplication::exit(5); });
        return std::function<void()>();
    });
}
