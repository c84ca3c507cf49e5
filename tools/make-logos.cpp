// Draws the display's two logo images (the splash logo and the default screensaver image).
// Run once by hand; the images are kept in resources/images.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

static QImage drawLogo(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);

    // A wave under the name.
    QPainterPath wave;
    const double y = h * 0.80;
    wave.moveTo(w * 0.08, y);
    wave.cubicTo(w * 0.30, h * 0.62, w * 0.50, h * 0.98, w * 0.92, y - h * 0.06);
    wave.cubicTo(w * 0.50, h * 0.90, w * 0.30, h * 0.72, w * 0.08, y);
    p.drawPath(wave);

    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(int(h * 0.58));
    f.setLetterSpacing(QFont::PercentageSpacing, 112);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, w, h * 0.78), Qt::AlignCenter, QStringLiteral("VYR"));
    return img;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    drawLogo(173, 98).save(dir + QStringLiteral("/logo.jpg"), "JPG", 95);
    drawLogo(2361, 1200).save(dir + QStringLiteral("/logo.png"), "PNG");
    return 0;
}
