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
#include <iterator>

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

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QLatin1String("--is-page")) {
        const QImage saved(args.at(1));
        return saved.isNull() ? 2 : startupView(saved) || oneColour(saved) ? 1 : 0;
    }
    const bool page = args.size() == 3 && args.at(0) == QLatin1String("--page");
    const bool settled = page || (args.size() == 3 && args.at(0) == QLatin1String("--settled"));
    if (args.size() != 1 && !settled)
        return 2;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    QImage picture = screen->grabWindow(0).toImage();
    if (settled) {
        const qint64 limitMs = qint64(args.at(1).toDouble() * 1000);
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
    return picture.save(args.last(), "PNG") ? 0 : 1;
}
