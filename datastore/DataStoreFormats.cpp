// Per-channel display formats of user and linear channels.
#include "DataStore.h"

#include "Platform.h"

#include <QFile>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QSaveFile>

namespace {

bool parseChannelKey(const QString &key, int &channel)
{
    bool ok = false;
    channel = key.toInt(&ok, 10);
    return ok;
}

bool readFormatsFile(const QString &path, QJsonObject &result, QString &error, bool &opened)
{
    QFile in(path);
    opened = in.exists() && in.open(QIODevice::ReadOnly | QIODevice::Text);
    if (!opened)
        return false;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return false;
    }
    result = document.object();
    return true;
}

} // namespace

UserChannelDataFormat DataStore::GetUserChannelDataFormat(int channel)
{
    QMutexLocker lock(&formatMutex);
    int format = 0;
    auto user = userChannelFormats.constFind(channel);
    if (user != userChannelFormats.cend())
        format = user->format;
    auto override = userChannelOverrideFormats.constFind(channel);
    if (override != userChannelOverrideFormats.cend())
        format = override->format;
    return UserChannelDataFormat(format);
}

int DataStore::GetUserChannelPrecisionPlaces(int channel)
{
    QMutexLocker lock(&formatMutex);
    int precision = -1;
    auto user = userChannelFormats.constFind(channel);
    if (user != userChannelFormats.cend())
        precision = user->precision;
    auto override = userChannelOverrideFormats.constFind(channel);
    if (override != userChannelOverrideFormats.cend())
        precision = override->precision;
    return precision;
}

void DataStore::SetUserChannelDataFormat(int channel, UserChannelDataFormat format)
{
    QMutexLocker lock(&formatMutex);
    userChannelFormats[channel].format = int(format);
}

void DataStore::SetUserChannelPrecisionPlaces(int channel, int places)
{
    QMutexLocker lock(&formatMutex);
    userChannelFormats[channel].precision = places;
}

bool DataStore::LoadUserChannelFormats(QString path)
{
    QJsonObject root;
    QString error;
    bool opened = false;
    if (!readFormatsFile(path, root, error, opened)) {
        if (!opened)
            qWarning() << "Failed to open User Formats file: " << path;
        else
            qWarning() << "Failed to parse User Formats file: " << error;
        return false;
    }
    QMutexLocker lock(&formatMutex);
    userChannelFormats.clear();
    for (auto it = root.begin(); it != root.end(); ++it) {
        int channel = 0;
        if (!parseChannelKey(it.key(), channel))
            continue;
        const QJsonObject entry = it.value().toObject();
        UserChannelInfo info;
        const QJsonValue precision = entry.value(QStringLiteral("precision"));
        info.precision = precision.isUndefined() ? -1 : precision.toInt(0);
        const QJsonValue format = entry.value(QStringLiteral("format"));
        info.format = format.isUndefined() ? 0 : format.toInt(0);
        userChannelFormats.insert(channel, info);
    }
    return true;
}

bool DataStore::LoadUserChannelOverrideFormats(QString path)
{
    QJsonObject root;
    QString error;
    bool opened = false;
    if (!readFormatsFile(path, root, error, opened)) {
        if (opened)
            qWarning() << "Failed to parse User Format override file: " << error;
        return false;
    }
    QMutexLocker lock(&formatMutex);
    userChannelOverrideFormats.clear();
    for (auto it = root.begin(); it != root.end(); ++it) {
        int channel = 0;
        if (!parseChannelKey(it.key(), channel))
            continue;
        const QJsonObject entry = it.value().toObject();
        if (entry.contains(QStringLiteral("precision")))
            userChannelOverrideFormats[channel].precision = entry.value(QStringLiteral("precision")).toInt(0);
        if (entry.contains(QStringLiteral("format")))
            userChannelOverrideFormats[channel].format = entry.value(QStringLiteral("format")).toInt(0);
    }
    return true;
}

bool DataStore::SaveUserChannelFormats(QString path)
{
    QMutexLocker lock(&formatMutex);
    QJsonObject root;
    for (auto it = userChannelFormats.cbegin(); it != userChannelFormats.cend(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("format"), it->format);
        entry.insert(QStringLiteral("precision"), it->precision);
        root.insert(QString::number(it.key()), entry);
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qWarning() << "Unable to open channel formats file:" << path;
        return false;
    }
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (out.write(text) != text.size()) {
        qWarning() << "Error writing channel formats.";
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        qWarning() << "Error saving channel formats.";
        return false;
    }
    Platform::syncStorage();
    return true;
}
