// Saves a picture of the whole screen of the display it runs on:
//   vyr-grab OUT.png
//   vyr-grab --settled SECONDS OUT.png
// With --settled it first waits, at most SECONDS, until the screen holds a drawn picture: two grabs
// a quarter of a second apart alike and more than one colour (a display still starting shows a
// black screen); it exits 1 when that does not come in time.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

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

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const bool settled = args.size() == 3 && args.at(0) == QLatin1String("--settled");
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
            if (next == picture && !oneColour(next))
                break;
            picture = next;
            if (clock.elapsed() > limitMs)
                return 1;
        }
    }
    return picture.save(args.last(), "PNG") ? 0 : 1;
}
