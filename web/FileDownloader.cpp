/*
 * The constructor sends the request, and once it finishes fileDownloaded emits either downloaded
 * or downloadError.
 */
#include "FileDownloader.h"

#include <QNetworkRequest>

FileDownloader::FileDownloader(QUrl url, QObject *parent) : QObject(parent)
{
    connect(&m_WebCtrl, SIGNAL(finished(QNetworkReply *)), this, SLOT(fileDownloaded(QNetworkReply *)));
    m_WebCtrl.get(QNetworkRequest(url));
}

QByteArray FileDownloader::downloadedData() const
{
    return m_DownloadedData;
}

void FileDownloader::fileDownloaded(QNetworkReply *pReply)
{
    if (pReply->error() != QNetworkReply::NoError) {
        // Freed only back in the event loop, so error() can still be read below.
        pReply->deleteLater();
        emit downloadError(pReply->error());
        return;
    }
    // Kept for downloadedData(), which stays empty until then and after an error.
    m_DownloadedData = pReply->readAll();
    pReply->deleteLater();
    emit downloaded(m_DownloadedData);
}
