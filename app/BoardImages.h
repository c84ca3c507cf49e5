#pragma once

#include <QImage>
#include <QQmlAbstractUrlInterceptor>
#include <QQuickImageProvider>

// The board's own pictures (the screensaver's, in /opt/VYR/images) are read by the display, not by
// Qt's image loader: that would open a FIFO put in their place and wait in the open for ever
// (holding the end of the process with it), follow a link out of the board folder, or read a
// runaway file whole. Their file URLs are handed to an image provider that reads them as every
// board file is read.
namespace BoardImages {

// A picture is far smaller than this; a larger file is not one.
constexpr qint64 cMaxBytes = 16 * 1024 * 1024;

// The providers' names in "image://" URLs.
inline constexpr char cProvider[] = "board";
inline constexpr char cLogoProvider[] = "builtinlogo";

// The built-in screensaver logo is large (2361 x 1200) and the first page does not show it: it is
// decoded once the screensaver asks for it, which it does as soon as the first page has been drawn.
inline constexpr char cBuiltInLogo[] = "qrc:images/logo.png";

// The decoded logo, decoded by the first caller; callers meanwhile wait for it.
QImage builtInLogo();

// Turns a file URL inside the board's picture folder, and the built-in logo, into the provider's URL.
class Interceptor : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override;
};

class Provider : public QQuickImageProvider
{
public:
    Provider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// Hands out the built-in logo, decoded once.
class LogoProvider : public QQuickImageProvider
{
public:
    LogoProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace BoardImages
