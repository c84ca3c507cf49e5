// Per-channel display formats of user and linear channels.
#include "DataStore.h"

#include "DataFiles.h"
#include "Platform.h"
#include "StoredFile.h"
#include "TellOnce.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QThread>

namespace {

// Failing saves of the channel formats file already told.
Platform::TellOnce g_formatsFailing;

bool parseChannelKey(const QString &key, int &channel)
{
    bool ok = false;
    channel = key.toInt(&ok, 10);
    return ok;
}

enum class FormatsRead { Ok, NotOpened, Refused };

// Reads a formats file into `result`. A file that opened but cannot be used is kept aside when
// `keepAside` is set (its warning is the caller's) and `error` says why.
FormatsRead readFormatsFile(const QString &path, QJsonObject &result, QString &error, bool &parseError,
                            bool keepAside = true)
{
    parseError = false;
    QByteArray content;
    const StoredFile::Read read = StoredFile::read(path, content, &error);
    if (read == StoredFile::Read::Missing)
        return FormatsRead::NotOpened;
    if (read != StoredFile::Read::Ok) {
        if (keepAside)
            StoredFile::keepContentAside(path, error);
        return FormatsRead::Refused;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = parse.errorString();
        parseError = true;
        if (keepAside)
            StoredFile::keepContentAside(path, QStringLiteral("not JSON: ") + error);
        return FormatsRead::Refused;
    }
    // An array or a number would load as "no formats": refuse it and keep it for its owner.
    if (!document.isObject()) {
        error = QStringLiteral("not a JSON object");
        if (keepAside)
            StoredFile::keepContentAside(path, error);
        return FormatsRead::Refused;
    }
    result = document.object();
    return FormatsRead::Ok;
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
    if (channel >= cChannelLimit)
        return;
    QMutexLocker lock(&formatMutex);
    userChannelFormats[channel].format = int(format);
}

bool DataStore::SetUserChannelPrecisionPlaces(int channel, int places)
{
    if (channel >= cChannelLimit)
        return false;
    QMutexLocker lock(&formatMutex);
    auto it = userChannelFormats.find(channel);
    if (it != userChannelFormats.end() && it->precision == places)
        return false;
    userChannelFormats[channel].precision = places;
    return true;
}

bool DataStore::LoadUserChannelFormats(QString path)
{
    QJsonObject root;
    QString error;
    bool parseError = false;
    const bool tracked = path == DataFiles::cUserChannelFormats;
    // Once the display runs (a reload asked over HTTP) a file that cannot be used is not set aside
    // here, on the store's thread: the next save keeps it before it replaces it.
    const bool running = uptimeStart.load() >= 0;
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(path);
    const FormatsRead read = readFormatsFile(path, root, error, parseError, !running);
    if (tracked && (read == FormatsRead::Ok || !running)) {
        // A version refused here has been dealt with: the next save must not keep it twice.
        QMutexLocker lock(&stampMutex);
        formatsStamp = stamp;
    }
    switch (read) {
    case FormatsRead::NotOpened:
        qWarning() << "Failed to open User Formats file: " << path;
        return false;
    case FormatsRead::Refused:
        if (parseError)
            qWarning() << "Failed to parse User Formats file: " << error;
        else
            qWarning() << "Failed to open User Formats file: " << path << error;
        return false;
    case FormatsRead::Ok:
        break;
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
    bool parseError = false;
    switch (readFormatsFile(path, root, error, parseError)) {
    case FormatsRead::NotOpened:
        return false;
    case FormatsRead::Refused:
        if (parseError)
            qWarning() << "Failed to parse User Format override file: " << error;
        else
            qWarning() << "Failed to open User Format override file: " << path << error;
        return false;
    case FormatsRead::Ok:
        break;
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
    return saveOrRequest(path == DataFiles::cUserChannelFormats, formatsSave, formatsAsked,
                         [&] { return writeUserChannelFormats(path); });
}

bool DataStore::writeUserChannelFormats(const QString &path)
{
    const bool tracked = path == DataFiles::cUserChannelFormats;
    QMutexLocker saving(&formatsFileMutex);
    if (tracked && filesReset)
        return saveResetText(path, formatsResetText, formatsResetLanded, formatsSave);
    // Taken before the table: what was changed before it was asked for is in the copy.
    const quint64 asked = formatsAsked.load();
    QMap<int, UserChannelInfo> formats;
    {
        // A copy (shared until the CAN thread changes the table): formatting values never waits
        // for the file.
        QMutexLocker lock(&formatMutex);
        formats = userChannelFormats;
    }
    std::vector<std::pair<QString, QJsonValue>> entries;
    entries.reserve(size_t(formats.size()));
    for (auto it = formats.cbegin(); it != formats.cend(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("format"), it->format);
        entry.insert(QStringLiteral("precision"), it->precision);
        entries.emplace_back(QString::number(it.key()), entry);
    }
    const QJsonObject root = objectInKeyOrder(entries);
    StoredFile::Guard guard;
    if (tracked) {
        StoredFile::Stamp known;
        {
            QMutexLocker lock(&stampMutex);
            known = formatsStamp;
        }
        // Replaced from outside since we last read or wrote it: keep a file we could not load.
        const StoredFile::Stamp now = StoredFile::Stamp::of(path);
        if (now.exists && now != known) {
            QByteArray content;
            QString problem;
            if (StoredFile::read(path, content, &problem) == StoredFile::Read::Ok) {
                QJsonParseError parse{};
                const QJsonDocument document = QJsonDocument::fromJson(content, &parse);
                if (parse.error != QJsonParseError::NoError)
                    problem = QStringLiteral("not JSON: ") + parse.errorString();
                else if (!document.isObject())
                    problem = QStringLiteral("not a JSON object");
                else
                    problem.clear();
            }
            // What could not be kept is not replaced: the save waits for it.
            if (!problem.isEmpty() && !StoredFile::keepContentAside(path, problem)) {
                formatsSave.retry();
                return false;
            }
        }
        // Only the file looked at is replaced: one put in its place meanwhile is looked at first.
        guard.expected = StoredFile::Stamp::of(path);
    }
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    StoredFile::Stamp written;
    const StoredFile::Saved result = StoredFile::save(path, text, &written, tracked ? &guard : nullptr);
    if (result == StoredFile::Saved::ChangedMeanwhile) {
        formatsSave.request();
        return false;
    }
    // A failing save is retried every few seconds: said once until one goes through.
    const bool tell = !StoredFile::succeeded(result) && g_formatsFailing.first(QFileInfo(path).absoluteFilePath());
    if (StoredFile::succeeded(result))
        g_formatsFailing.forget(QFileInfo(path).absoluteFilePath());
    switch (tell ? result : StoredFile::Saved::Unchanged) {
    case StoredFile::Saved::OpenFailed: qWarning() << "Unable to open channel formats file:" << path; break;
    case StoredFile::Saved::WriteFailed: qWarning() << "Error writing channel formats."; break;
    case StoredFile::Saved::CommitFailed: qWarning() << "Error saving channel formats."; break;
    case StoredFile::Saved::Written:
    case StoredFile::Saved::Unchanged:
    case StoredFile::Saved::ChangedMeanwhile:
    case StoredFile::Saved::NotDurable: break;
    }
    const bool saved = StoredFile::succeeded(result);
    if (tracked) {
        {
            // What another program put in place since is not ours.
            QMutexLocker lock(&stampMutex);
            formatsStamp = saved ? written : StoredFile::Stamp::of(path);
        }
        formatsSave.noteSize(text.size());
        // Asked for again, or the change would wait for the next one.
        if (saved)
            noteLanded(formatsLanded, asked);
        else
            formatsSave.retry();
        tellReset(formatsResetNews, saved, "Successfully reset to default user channel formats.",
                  "Failed to save user channel formats after reset.");
    }
    return saved;
}
