#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

// Fetches one URL as soon as it is made and hands the bytes over, or the network error.
class FileDownloader : public QObject
{
    Q_OBJECT

public:
    FileDownloader(QUrl url, QObject *parent);

    QByteArray downloadedData() const;

signals:
    void downloaded(QByteArray data);
    void downloadError(QNetworkReply::NetworkError error);

public slots:
    void fileDownloaded(QNetworkReply *pReply);

private:
    QNetworkAccessManager m_WebCtrl;
    QByteArray m_DownloadedData;
};
