// The command and maintenance handlers: page, lighting, screensaver, test page, bearing mode,
// reloads, resets, the CAN log, firmware installation and the restarts.
#include "WebRequestHandler.h"

#include "BoardFile.h"
#include "CanHandler.h"
#include "Canbus.h"
#include "DataFiles.h"
#include "DataStore.h"
#include "Logger.h"
#include "Platform.h"
#include "QuitRequest.h"
#include "Statistics.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUploads = QStringLiteral("./uploads");
const QString kArchiveFolder = QStringLiteral("www/uploads/");
const QString kLinkRefused = QStringLiteral("Maintenance request refused: a link in the board folder is not followed.");
// The display's software archive (program, documents, images, fonts; Qt's libraries are installed
// by a request of their own) zips to some 10 MB. Nothing larger is one, and a copy of this size
// takes well under a second, so the request holds the GUI thread no longer than that.
constexpr qint64 kMaxArchiveBytes = 32 * 1024 * 1024;
constexpr qint64 kCopyChunk = 1024 * 1024;

// A name that stays inside the folder it is looked up in.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool linkRefused(Platform::Refusal refusal)
{
    return refusal == Platform::Refusal::Link || refusal == Platform::Refusal::OutsideBoard;
}

// The link-free path of a file of the board folder; empty, and said so, when it is a link or its
// folder leads out of the board folder.
QString fileInBoard(const QString &path)
{
    bool refused = false;
    const QString resolved = Platform::fileInBoard(path, &refused);
    if (refused)
        qWarning().noquote() << kLinkRefused;
    return resolved;
}

// Opens a regular file of the board folder without following a link in its place or leaving the
// board folder on the way; -1 otherwise, and said so where a link was why. Non-blocking, so a
// pipe planted under the name cannot hold the GUI thread.
int openBoardFile(const QString &path, QIODevice::OpenMode mode)
{
    Platform::Refusal refusal = Platform::Refusal::None;
    const int fd = Platform::openRegularFile(path, mode, Platform::Links::Refuse, &refusal);
    if (fd < 0 && linkRefused(refusal))
        qWarning().noquote() << kLinkRefused;
    return fd;
}

// Copies the archive beside the installer's file and renames it over that file (a link there
// included), so the installer finds either the old archive whole or the new one whole, never a
// part. The installer reads the archive with the usual mode of a file.
bool installArchive(int archive)
{
    Platform::AtomicFile out(kUploads + QStringLiteral("/VYR.zip"), QStringLiteral(".VYR.zip.XXXXXX"),
                             Platform::Links::Refuse);
    bool ok = out.open() && ::fchmod(out.handle(), 0644) == 0;
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    // Read no further than an archive can be: the file may have grown since its size was taken.
    for (qint64 copied = 0; ok;) {
        const ssize_t got = ::read(archive, chunk.data(), std::size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        copied += got;
        ok = copied <= kMaxArchiveBytes && ::write(out.handle(), chunk.constData(), std::size_t(got)) == got;
    }
    ::close(archive);
    return ok && out.commit() == Platform::AtomicFile::Committed::Done;
}

} // namespace

int WebRequestHandler::RequestPage(Query &request, QString &reply)
{
    const QString value = request.value(Request::cPage);
    if (value == QLatin1String("next")) {
        emit WRH_ChangeToAdjacentPage(true);
        reply.append(QStringLiteral("Next page"));
    } else if (value == QLatin1String("prev")) {
        emit WRH_ChangeToAdjacentPage(false);
        reply.append(QStringLiteral("Prev page"));
    } else {
        bool ok = false;
        const int page = value.toInt(&ok, 10);
        if (ok) {
            emit WRH_ChangeToPage(page);
            const QString text = QStringLiteral("Set display to page number: %1").arg(page);
            reply.append(text);
            qInfo().noquote() << text;
        } else {
            reply.append(QStringLiteral("Invalid page number."));
            qWarning("Invalid page number.");
        }
    }
    return int(reply.size());
}

int WebRequestHandler::RequestLighting(Query &request, QString &reply)
{
    bool ok = false;
    const int level = request.value(Request::cLighting).toInt(&ok, 10);
    if (ok) {
        dataStore->SetLightingLevel(uchar(level & 0xFF), QStringLiteral("Webserver"));
        reply.append(QStringLiteral("Lighting set to level: ") + QString::number(level));
    } else {
        reply.append(QStringLiteral("Could not parse selected lighting level."));
        qWarning("Could not parse selected lighting level.");
    }
    return int(reply.size());
}

int WebRequestHandler::RequestSplash(Query &request, QString &reply)
{
    const QString value = request.value(Request::cSplash).toLower();
    if (value == QLatin1String("reload")) {
        emit WRH_ReloadScreensaverImage();
    } else if (value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("enabled")
               || value == QLatin1String("on")) {
        emit WRH_ToggleScreensaver(true);
        reply.append(QStringLiteral("Screensaver was toggled on."));
    } else {
        emit WRH_ToggleScreensaver(false);
        reply.append(QStringLiteral("Screensaver was toggled off."));
    }
    return int(reply.size());
}

int WebRequestHandler::toggelTestPage(Query &request, QString &reply)
{
    emit WRH_ToggleTest(request.value(Request::cTest) == QLatin1String("true"));
    return int(reply.size());
}

int WebRequestHandler::RequestBearingMode(Query &request, QString &reply)
{
    const bool magnetic = request.value(Request::cBearingMode) == QLatin1String("magnetic");
    dataStore->SetBearingMode(magnetic);
    reply.append(QStringLiteral("Bearing mode set to ")
                 + (magnetic ? QStringLiteral("magnetic.") : QStringLiteral("true.")));
    return int(reply.size());
}

int WebRequestHandler::RequestReload(Query &request, QString &reply)
{
    const QString value = request.value(Request::cReload);
    emit Update(value);
    if (value == Request::cCanbusReloadStr) {
        // The service hands the reload to its own thread.
        if (canbus)
            canbus->Update(value);
    } else if (value == Request::cUserChannelsReloadStr) {
        dataStore->LoadUserChannelFormats(DataFiles::cUserChannelFormats);
    }
    reply.append(QStringLiteral("Reloading ") + escaped(value));
    return int(reply.size());
}

int WebRequestHandler::RequestReset(Query &, QString &reply)
{
    reply.append(QStringLiteral("Factory reset successful."));
    qInfo("Factory reset successful.");
    DataStore *store = dataStore;
    QTimer::singleShot(delays.factoryReset, this, [store] { store->DoFactoryReset(); });
    return int(reply.size());
}

int WebRequestHandler::RequestHeadingReset(Query &, QString &reply)
{
    DataStore *store = dataStore;
    QTimer::singleShot(delays.headingReset, this, [store] { store->DoHeadingReset(); });
    reply.append(QStringLiteral("channel titles reset request received"));
    return int(reply.size());
}

int WebRequestHandler::resetDevice(Query &request, QString &reply)
{
    const QString value = request.value(Request::cResetDevice);
    if (value == QLatin1String("runtime")) {
        // Saved with the counter's minutes, on their thread, until it lands; a link in its place is
        // not written through.
        if (!fileInBoard(QStringLiteral("runtime")).isEmpty())
            Statistics::ResetRunningTime();
    } else if (value == QLatin1String("log")) {
        // The logs' writer removes them, in turn with the records before: nothing here waits on
        // storage. A link on the way to them is not followed, and said so here.
        bool leadsOut = false;
        Platform::folderInBoard(Platform::boardPath(QStringLiteral("/opt/VYR/www/logs/event_logs")), &leadsOut);
        if (leadsOut)
            qWarning().noquote() << kLinkRefused;
        dataStore->SetLightingOverdrive(false);
        Logger::removeLogs();
    }
    return int(reply.size());
}

int WebRequestHandler::uploadSource(Query &, QString &reply)
{
    QTimer::singleShot(delays.restart, [] { QuitRequest::request(); });
    return int(reply.size());
}

int WebRequestHandler::PICBootload(Query &, QString &reply)
{
    emit WRH_bootload();
    return int(reply.size());
}

int WebRequestHandler::RequestFirmware(Query &request, QString &reply)
{
    const QString name = request.value(Request::cFirmware);
    int archive = isPlainFileName(name) && QFileInfo(name).suffix() == QLatin1String("zip")
                            ? openBoardFile(kArchiveFolder + name, QIODevice::ReadOnly)
                            : -1;
    struct stat info {};
    if (archive >= 0 && ::fstat(archive, &info) == 0 && info.st_size > kMaxArchiveBytes) {
        qWarning().noquote() << QStringLiteral("%1 cannot be used (%2 bytes, more than any archive of this display)")
                                    .arg(name)
                                    .arg(qint64(info.st_size));
        ::close(archive);
        archive = -1;
    }
    if (archive < 0) {
        reply.append(QStringLiteral("Failed to upgrade firmware, could not find firmware file."));
        qWarning("Failed to upgrade firmware, could not find firmware file.");
        return int(reply.size());
    }
    // A link in place of the folder would have the archive written wherever it leads.
    Platform::Refusal refusal = Platform::Refusal::None;
    const int uploads = Platform::openFolder(kUploads, true, &refusal);
    if (uploads < 0) {
        if (linkRefused(refusal))
            qWarning().noquote() << kLinkRefused;
        ::close(archive);
        reply.append(QStringLiteral("Failed to create uploads directory."));
        qWarning("Failed to create uploads directory.");
        return int(reply.size());
    }
    ::close(uploads);
    // Copied, flushed and renamed on Qt's thread pool: the GUI thread never waits on storage. The
    // reply goes out once the copy is on storage, or has failed.
    const int delay = delays.firmware;
    QFuture<QString> text = QtConcurrent::run([archive] { return installArchive(archive); })
                                .then(this, [delay](bool installed) {
                                    if (!installed) {
                                        qWarning("Failed to upgrade firmware, could not copy firmware file.");
                                        return QStringLiteral("Failed to upgrade firmware, could not copy firmware file.");
                                    }
                                    qInfo("Display reset to perform installation of new firmware.");
                                    QTimer::singleShot(delay, [] { QuitRequest::request(); });
                                    return QStringLiteral(
                                        "Firmware file found. Display will reset to perform installation.");
                                });
    deferred = DeferredReply{reply.size(), text};
    return int(reply.size());
}

int WebRequestHandler::RequestCANbusLog(Query &request, QString &reply)
{
    const QString value = request.value(Request::cLogCANbusData).toLower();
    CanHandler *handler = canbus ? canbus->GetCanHandler() : nullptr;
    if (value == QLatin1String("start")) {
        qInfo("Start CANbus log");
        // The handler's log lock keeps this from racing the CAN thread's writes. A log behind a
        // link is not opened (a start still stops a running log, as a second start does).
        const bool inBoard = !fileInBoard(QStringLiteral(CANBUS_LOG_NAME)).isEmpty();
        if (handler && (inBoard ? handler->LogCANbusData(true) : handler->LogCANbusData(false)))
            reply.append(QStringLiteral("Opened CANbus Log"));
        else
            reply.append(QStringLiteral("Failed to Open CANbus Log or already opened"));
    } else if (value == QLatin1String("stop")) {
        qInfo("Stop CANbus log");
        reply.append(QStringLiteral("Log Closed"));
        if (handler)
            handler->LogCANbusData(false);
    } else {
        reply.append(QStringLiteral("Failed"));
    }
    return int(reply.size());
}
