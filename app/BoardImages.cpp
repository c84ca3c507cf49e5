/*
 * Routes picture URLs to image providers, which do the reading and decoding here. Interceptor
 * rewrites a URL, its new host names the provider, and Provider rebuilds the file path from the
 * rest, so both must use the same pictureFolder. Other URLs pass through unchanged.
 */
#include "BoardImages.h"

#include "BoardFile.h"
#include "Platform.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImageReader>

namespace BoardImages {
namespace {

QString pictureFolder()
{
    return QDir::cleanPath(Platform::boardPath(QStringLiteral("/opt/VYR/images")));
}

} // namespace

QImage builtInLogo()
{
    static const QImage logo(QStringLiteral(":/images/logo.png"));
    return logo;
}

QUrl Interceptor::intercept(const QUrl &url, DataType type)
{
    if (type != UrlString)
        return url;
    if (url == QUrl(QLatin1String(cBuiltInLogo))) {
        QUrl provided;
        provided.setScheme(QStringLiteral("image"));
        provided.setHost(QLatin1String(cLogoProvider));
        provided.setPath(QStringLiteral("/logo"));
        return provided;
    }
    if (!url.isLocalFile())
        return url;
    // Cleaning resolves ".." in the text before the comparison, and the slash added to the folder
    // below keeps a sibling such as images2 from matching.
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QString folder = pictureFolder();
    if (!path.startsWith(folder + QLatin1Char('/')))
        return url;
    QUrl provided;
    provided.setScheme(QStringLiteral("image"));
    provided.setHost(QLatin1String(cProvider));
    // Keeps the leading slash that a path needs after a host: the folder followed by
    // "/splash/a.png" gives "/splash/a.png".
    provided.setPath(path.mid(folder.size()));
    return provided;
}

Provider::Provider() : QQuickImageProvider(QQuickImageProvider::Image)
{
}

LogoProvider::LogoProvider() : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage LogoProvider::requestImage(const QString &, QSize *size, const QSize &requestedSize)
{
    QImage logo = builtInLogo();
    if (requestedSize.isValid() && !logo.isNull())
        logo = logo.scaled(requestedSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = logo.size();
    return logo;
}

QImage Provider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString path = pictureFolder() + QLatin1Char('/') + QDir::cleanPath(id);
    QFile file;
    Platform::Refusal refusal = Platform::Refusal::None;
    QString problem;
    QImage image;
    if (!id.contains(QLatin1String("..")) && Platform::openRegularFile(file, path, QIODevice::ReadOnly,
                                                                       Platform::Links::Follow, &refusal, &problem)) {
        // A file of exactly 16777216 bytes is still accepted; one byte more is refused.
        if (file.size() > cMaxBytes) {
            qWarning().noquote() << QStringLiteral("%1 cannot be used (too large: %2 bytes)").arg(id).arg(file.size());
        } else {
            // Bounded again, since the file may grow after its size was checked.
            QByteArray bytes = file.read(cMaxBytes);
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            // Must be set before read, which then returns the picture at the requested size.
            if (requestedSize.isValid())
                reader.setScaledSize(requestedSize);
            image = reader.read();
        }
    } else if (refusal != Platform::Refusal::Missing) {
        // A missing file gives a null image without a warning; an id with ".." is refused before
        // any open and does warn.
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2)").arg(id, problem);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace BoardImages
