// Saves a picture of the whole screen of the display it runs on:
//   vyr-grab OUT.png
//   vyr-grab --settled SECONDS OUT.png
//   vyr-grab --page SECONDS OUT.png
//   vyr-grab --is-page IN.png
// With --settled it first waits, at most SECONDS, until the screen holds a drawn picture: two grabs
// a quarter of a second apart alike and more than one colour (a display still starting shows a
// black screen); it exits 1 when that does not come in time. --page waits, the same way, for a page
// of the display rather than its start-up view (the logo and the serial number on black), which
// stays on screen as long as start-up takes. --is-page tells of a saved picture whether it shows a
// page (exit 0) or the start-up view (exit 1).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <xcb/xcb.h>

namespace {

bool oneColour(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// The display's start-up view: black but for the logo in the middle and the serial number along an
// edge (the bottom of the scene, which a portrait mounting turns to a side).
bool startupView(const QImage &image)
{
    const QPoint centre = image.rect().center();
    const QRect logo(centre.x() - 100, centre.y() - 60, 200, 120);
    constexpr int cEdge = 40;
    constexpr int cText = 160;
    const QRect texts[] = {QRect(centre.x() - cText, image.height() - cEdge, 2 * cText, cEdge),
                           QRect(centre.x() - cText, 0, 2 * cText, cEdge),
                           QRect(0, centre.y() - cText, cEdge, 2 * cText),
                           QRect(image.width() - cEdge, centre.y() - cText, cEdge, 2 * cText)};
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QPoint at(x, y);
            if (logo.contains(at) || std::any_of(std::begin(texts), std::end(texts),
                                                 [&](const QRect &text) { return text.contains(at); }))
                continue;
            if ((image.pixel(at) & 0xFFFFFF) != 0)
                return false;
        }
    }
    return true;
}

constexpr char cUsage[] = "usage: vyr-grab OUT.png\n"
                          "       vyr-grab --settled SECONDS OUT.png\n"
                          "       vyr-grab --page SECONDS OUT.png\n"
                          "       vyr-grab --is-page IN.png\n";

int badUsage(const char *what)
{
    std::fprintf(stderr, "vyr-grab: %s\n%s", what, cUsage);
    return 2;
}

// Whether the X server DISPLAY names takes this client; Qt's own attempt aborts the program.
bool xServerAnswers(QByteArray &why)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        why = "DISPLAY is not set";
        return false;
    }
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0)
        why = "no X server answers on DISPLAY=" + display + " or it refuses this user";
    return error == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's own options (-platform NAME, -display NAME) go to Qt, wherever they stand.
    QStringList args;
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if ((arg == QLatin1String("-platform") || arg == QLatin1String("-display")) && i + 1 < argc) {
            if (arg == QLatin1String("-platform"))
                platform = QString::fromLocal8Bit(argv[i + 1]);
            else
                qputenv("DISPLAY", argv[i + 1]);
            ++i;
            continue;
        }
        args << arg;
    }
    if (args.contains(QLatin1String("-h")) || args.contains(QLatin1String("--help"))) {
        std::fputs(cUsage, stdout);
        return 0;
    }
    const bool isPage = args.size() == 2 && args.at(0) == QLatin1String("--is-page");
    const bool page = args.size() == 3 && args.at(0) == QLatin1String("--page");
    const bool settled = page || (args.size() == 3 && args.at(0) == QLatin1String("--settled"));
    if (!isPage && !settled && (args.size() != 1 || args.at(0).startsWith(QLatin1Char('-'))))
        return badUsage(args.isEmpty() ? "no picture named" : "these arguments are not understood");
    bool secondsOk = true;
    const double seconds = settled ? args.at(1).toDouble(&secondsOk) : 0;
    if (settled && (!secondsOk || seconds <= 0))
        return badUsage("SECONDS must be a number of seconds above 0");
    if (isPage) {
        // A saved picture is read without a screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (QByteArray why; platform.startsWith(QLatin1String("xcb")) && !xServerAnswers(why)) {
        std::fprintf(stderr, "vyr-grab: no screen to grab (%s): run it with DISPLAY naming the display's X screen, "
                             "or use tools/vyr-look\n", why.constData());
        return 1;
    }
    QGuiApplication app(argc, argv);
    if (isPage) {
        const QImage saved(args.at(1));
        return saved.isNull() ? 2 : startupView(saved) || oneColour(saved) ? 1 : 0;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    QImage picture = screen->grabWindow(0).toImage();
    if (settled) {
        const qint64 limitMs = qint64(seconds * 1000);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            QThread::msleep(250);
            const QImage next = screen->grabWindow(0).toImage();
            if (next == picture && !oneColour(next) && !(page && startupView(next)))
                break;
            picture = next;
            if (clock.elapsed() > limitMs)
                return 1;
        }
    }
    if (!picture.save(args.last(), "PNG")) {
        std::fprintf(stderr, "vyr-grab: cannot write %s\n", qPrintable(args.last()));
        return 1;
    }
    return 0;
}
