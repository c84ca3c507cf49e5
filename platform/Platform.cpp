/*
 * Maps absolute board paths below VYR_SYSROOT, reads settings from the environment and flushes
 * files, folders or file systems to storage. The sysroot is read on each call rather than cached,
 * so a change takes effect at once, and an empty value counts as unset. The flush functions share
 * one counter, raised before the outcome is known, so failed flushes can count too. Settings that
 * are missing or out of range fall back to their defaults.
 */
#include "Platform.h"

#include "BoardFile.h"
#include "StorageFault.h"

#include <QDir>
#include <QFile>

#include <atomic>

#include <cerrno>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace Platform {

namespace {
std::atomic<quint64> g_syncs{0};
// A list of a few device paths; a larger file is read only this far.
constexpr qint64 cMaxNotSimulatedBytes = 64 * 1024;
} // namespace

QString sysroot()
{
    return QString::fromLocal8Bit(qgetenv("VYR_SYSROOT"));
}

bool hasSysroot()
{
    return !qEnvironmentVariableIsEmpty("VYR_SYSROOT");
}

QString boardPath(const QString &absolutePath)
{
    if (!absolutePath.startsWith(QLatin1Char('/')))
        return absolutePath;
    const QString root = sysroot();
    if (root.isEmpty())
        return absolutePath;
    QString r = root;
    // The path brings its own slash: "/srv/r/" and "/etc" give "/srv/r/etc". A sysroot of "/"
    // shrinks to nothing and leaves the path unchanged.
    while (r.endsWith(QLatin1Char('/')))
        r.chop(1);
    return r + absolutePath;
}

QStringList notSimulatedDevices()
{
    if (!hasSysroot())
        return {};
    QByteArray list;
    if (!readFileHead(boardPath(QStringLiteral("/etc/vyr-not-simulated")), cMaxNotSimulatedBytes, list))
        return {};
    QStringList devices;
    for (const QByteArray &line : list.split('\n')) {
        const QString path = QString::fromUtf8(line.trimmed());
        // Blank lines and lines without a leading slash, such as notes, are skipped.
        if (path.startsWith(QLatin1Char('/')))
            devices << path;
    }
    return devices;
}

// Reads the list again on each call and compares exact text, so it takes the board path as listed,
// without the sysroot.
bool notSimulated(const QString &absolutePath)
{
    return notSimulatedDevices().contains(absolutePath);
}

QString boardUrl(const QString &url)
{
    if (!hasSysroot())
        return url;
    static const QString scheme = QStringLiteral("file:");
    if (!url.startsWith(scheme))
        return url;
    QString path = url.mid(scheme.size());
    // "file:////opt" and "file:///opt" both name "/opt".
    while (path.startsWith(QLatin1String("//")))
        path.remove(0, 1);
    return scheme + QStringLiteral("//") + boardPath(path);
}

bool setSystemClock(qint64 epochMs)
{
    const qint64 seconds = epochMs / 1000; // truncates toward zero
    if (hasSysroot()) {
        const QString dir = boardPath(QStringLiteral("/tmp"));
        const int folder = openFolder(dir, true);
        if (folder >= 0)
            ::close(folder);
        // Replaced whole, never written in place: a name another file shares keeps that file's bytes.
        AtomicFile file(dir + QStringLiteral("/vyr-system-clock"), QString(), Links::Refuse);
        // The steps stop at the first failure, so a file that was not fully written is not
        // committed.
        return file.open() && writeWhole(file.handle(), QByteArray::number(seconds) + '\n')
               && file.commit() == AtomicFile::Committed::Done;
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = 0;
    // Needs the privilege to set the clock; without it the call fails and false is returned.
    return settimeofday(&tv, nullptr) == 0;
}

bool syncFile(int fileDescriptor)
{
    if (fileDescriptor < 0)
        return false;
    // Relaxed order is enough for a plain count that guards no other data.
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    StorageFault::delaySync();
    if (StorageFault::fails(StorageFault::Step::Sync))
        return false;
    // A file that cannot be flushed at all (EINVAL) has nothing to flush; a read-only file system
    // (EROFS) took nothing written, so the write is not on storage.
    return ::fdatasync(fileDescriptor) == 0 || errno == EINVAL;
}

bool syncFolder(const QString &folder)
{
    const int fd = openFolder(folder, false);
    // A failed open is passed on as a negative descriptor, which the overload counts and reports
    // as EBADF.
    const bool synced = syncFolder(fd);
    if (fd >= 0)
        ::close(fd);
    return synced;
}

bool syncFolder(int folderDescriptor)
{
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    StorageFault::delaySync();
    if (folderDescriptor < 0) {
        errno = EBADF;
        return false;
    }
    if (StorageFault::fails(StorageFault::Step::FolderSync))
        return false;
    // A file system that cannot flush a folder (EINVAL) keeps its entries as it writes them.
    return ::fsync(folderDescriptor) == 0 || errno == EINVAL;
}

quint64 syncCount()
{
    return g_syncs.load(std::memory_order_relaxed);
}

void syncStorage()
{
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    if (!hasSysroot()) {
        ::sync();
        return;
    }
    const QByteArray root = QFile::encodeName(sysroot());
    // Opened only to tell syncfs which file system to flush.
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

QString canPlugin()
{
    const QString p = qEnvironmentVariable("VYR_CAN_PLUGIN");
    return p.isEmpty() ? QStringLiteral("socketcan") : p;
}

QString canInterface()
{
    const QString i = qEnvironmentVariable("VYR_CAN_INTERFACE");
    return i.isEmpty() ? QStringLiteral("can0") : i;
}

int httpPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("VYR_HTTP_PORT", &ok);
    // A missing variable, text that is no number, 0 and 70000 all give 8080.
    return ok && port > 0 && port <= 65535 ? port : 8080;
}

namespace {

int intervalMs(const char *name, int otherwise)
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(name, &ok);
    // Zero counts as unset: VYR_MENU_TIMEOUT_MS=0 gives 60000, so it cannot switch the timeout
    // off.
    return ok && ms > 0 ? ms : otherwise;
}

} // namespace

int cellSelectMs()
{
    return intervalMs("VYR_CELL_SELECT_MS", 5000);
}

int menuTimeoutMs()
{
    return intervalMs("VYR_MENU_TIMEOUT_MS", 60000);
}

int runTimeMinuteMs()
{
    return intervalMs("VYR_RUNTIME_MINUTE_MS", 60000);
}

int graphSaveMs()
{
    // The default is 12 minutes 36 seconds.
    return intervalMs("VYR_GRAPH_SAVE_MS", 756000);
}

} // namespace Platform
