#include "IniSettings.h"

#include "BoardFile.h"
#include "Platform.h"
#include "StoredFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutexLocker>
#include <QSettings>

#include <atomic>
#include <utility>

#include <unistd.h>

namespace {

// The settings file holds a dozen short keys; anything near this size is not one.
constexpr qint64 kMaxBytes = 1024 * 1024;

// Every copy gets a name of its own: the settings object caches what it read per file name for as
// long as the file's size and time (in milliseconds) look the same.
std::atomic<quint64> g_copies{0};

IniSettings::Status statusOf(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError: return IniSettings::Status::NoError;
    case QSettings::FormatError: return IniSettings::Status::FormatError;
    default: return IniSettings::Status::AccessError;
    }
}

// Whether the settings object would write the two values the same way: a number set here and the
// text it was read back as are one value.
bool sameValue(const QVariant &a, const QVariant &b)
{
    const bool aList = a.metaType().id() == QMetaType::QStringList;
    const bool bList = b.metaType().id() == QMetaType::QStringList;
    if (aList != bList)
        return false;
    if (!aList && a.canConvert<QString>() && b.canConvert<QString>() && a.isValid() == b.isValid())
        return a.toString() == b.toString();
    return a == b;
}

bool readBounded(const QString &path, QByteArray &content)
{
    QFile file;
    if (!Platform::openRegularFile(file, path, QIODevice::ReadOnly, Platform::Links::Refuse))
        return false;
    content = file.read(kMaxBytes + 1);
    return file.error() == QFileDevice::NoError && content.size() <= kMaxBytes;
}

} // namespace

IniSettings::IniSettings(QString path)
    : m_path(std::move(path))
    , m_copyFolder(Platform::boardPath(QStringLiteral("/tmp")))
{
    const int folder = Platform::openFolder(m_copyFolder, true);
    if (folder >= 0)
        ::close(folder);
}

IniSettings::~IniSettings() = default;

void IniSettings::setLockWait(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_lockWaitMs = ms;
}

void IniSettings::clearLockPath()
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    const QFileInfo info(lockPath);
    if (!info.isSymLink() && (!info.exists() || info.isFile()))
        return;
    if (info.isDir() && !info.isSymLink())
        StoredFile::moveEntryAside(lockPath, QStringLiteral("not a lock file"));
    else
        Platform::removeFile(lockPath);
}

IniSettings::Found IniSettings::readFile(QByteArray &content, QString &problem)
{
    content.clear();
    const StoredFile::Stamp stamp = StoredFile::Stamp::of(m_path);
    StoredFile::Read read = StoredFile::Read::TooLarge;
    if (stamp.exists && stamp.size > kMaxBytes)
        problem = QStringLiteral("too large (%1 bytes)").arg(stamp.size);
    else
        read = StoredFile::read(m_path, content, &problem);
    if (read == StoredFile::Read::Ok && content.size() > kMaxBytes) {
        read = StoredFile::Read::TooLarge;
        problem = QStringLiteral("too large");
    }
    const QFileInfo info(m_path);
    switch (read) {
    case StoredFile::Read::Ok:
        return Found::Text;
    case StoredFile::Read::Missing:
        if (!info.isSymLink())
            return Found::Missing;
        // A link that leads nowhere would take the next save with it.
        StoredFile::moveEntryAside(m_path, QStringLiteral("a link that leads nowhere"));
        break;
    case StoredFile::Read::NotAFile:
        // A FIFO, a device node, a folder or a link out: renamed unopened.
        StoredFile::moveEntryAside(m_path, problem);
        break;
    case StoredFile::Read::TooLarge:
    case StoredFile::Read::Unreadable:
        // A link loop or a chain too long to follow is no file: the link itself goes aside.
        if (info.isSymLink())
            StoredFile::moveEntryAside(m_path, problem);
        else
            StoredFile::keepContentAside(m_path, problem);
        break;
    }
    // What could not be renamed must not refuse every later save the same way.
    const QFileInfo left(m_path);
    if (left.isSymLink() || (left.exists() && !left.isDir()))
        Platform::removeFile(m_path);
    content.clear();
    return Found::Refused;
}

IniSettings::Status IniSettings::throughQSettings(const QByteArray &content, const QMap<QString, QVariant> &changes,
                                                  const QMap<QString, QVariant> &known,
                                                  QMap<QString, QVariant> &values, QByteArray *written)
{
    const QString copy = QStringLiteral("%1/vyr-settings-%2-%3.ini")
                             .arg(m_copyFolder)
                             .arg(QCoreApplication::applicationPid())
                             .arg(++g_copies);
    Platform::removeFile(copy);
    {
        QFile file;
        if (!Platform::openRegularFile(file, copy, QIODevice::WriteOnly | QIODevice::Truncate, Platform::Links::Refuse)
            || file.write(content) != content.size()) {
            qWarning().noquote() << QStringLiteral("Could not copy %1 to %2").arg(QFileInfo(m_path).fileName(), copy);
            Platform::removeFile(copy);
            return Status::AccessError;
        }
    }
    Status status = Status::NoError;
    {
        QSettings qt(copy, QSettings::IniFormat);
        // The copy is ours alone; the board's file is replaced atomically afterwards.
        qt.setAtomicSyncRequired(false);
        qt.allKeys();
        status = statusOf(qt.status());
        if (status != Status::AccessError) {
            // Text the object calls a format error is rewritten whole, with every key it read and,
            // where its lines were lost, the values known here.
            if (status == Status::FormatError && written) {
                for (const QString &key : qt.allKeys()) {
                    const QVariant value = key.isEmpty() ? QVariant() : qt.value(key);
                    if (value.isValid())
                        qt.setValue(key, value);
                }
                for (auto it = known.cbegin(); it != known.cend(); ++it) {
                    if (!qt.contains(it.key()))
                        qt.setValue(it.key(), it.value());
                }
            }
            for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                qt.setValue(it.key(), it.value());
            if (written) {
                qt.sync();
                if (qt.status() == QSettings::AccessError)
                    status = Status::AccessError;
            }
            values.clear();
            for (const QString &key : qt.allKeys()) {
                if (key.isEmpty())
                    continue;
                // A key the object lists but cannot find ("/k" under "[]") has no value to give.
                const QVariant value = qt.value(key);
                if (value.isValid())
                    values.insert(key, value);
            }
        }
    }
    if (written && status != Status::AccessError && !readBounded(copy, *written))
        status = Status::AccessError;
    Platform::removeFile(copy);
    Platform::removeFile(copy + QStringLiteral(".lock"));
    return status;
}

bool IniSettings::load()
{
    QMutexLocker file(&m_fileMutex);
    int waitMs = 0;
    {
        QMutexLocker lock(&m_mutex);
        waitMs = m_lockWaitMs;
    }
    clearLockPath();
    // Read without the lock when another program keeps it: its writes replace the file whole.
    QLockFile lockFile(m_path + QStringLiteral(".lock"));
    lockFile.tryLock(waitMs);
    QByteArray content;
    QString problem;
    const Found found = readFile(content, problem);
    QMap<QString, QVariant> values;
    const Status status =
        found == Found::Refused ? Status::AccessError : throughQSettings(content, {}, {}, values, nullptr);
    QMutexLocker lock(&m_mutex);
    m_values = values;
    m_changed.clear();
    m_status = status;
    return status == Status::FormatError;
}

IniSettings::Status IniSettings::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

QVariant IniSettings::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key, defaultValue);
}

bool IniSettings::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList IniSettings::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

bool IniSettings::setValue(const QString &key, const QVariant &value)
{
    if (key.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    const auto held = m_values.constFind(key);
    const bool differs = held == m_values.cend() || !sameValue(*held, value);
    m_values.insert(key, value);
    // Written even when it is the value held: another program may have changed the file since.
    m_changed.insert(key);
    return differs;
}

QStringList IniSettings::unsaved() const
{
    QMutexLocker lock(&m_mutex);
    QStringList keys(m_changed.cbegin(), m_changed.cend());
    keys.sort();
    return keys;
}

bool IniSettings::save()
{
    QMutexLocker file(&m_fileMutex);
    const QString name = QFileInfo(m_path).fileName();
    int waitMs = 0;
    {
        QMutexLocker lock(&m_mutex);
        waitMs = m_lockWaitMs;
    }
    clearLockPath();
    // The settings object's own lock: another program's read, merge and write is never interleaved
    // with ours.
    QLockFile lockFile(m_path + QStringLiteral(".lock"));
    if (!lockFile.tryLock(waitMs)) {
        // Told once until a save goes through: the retries must not fill the log.
        if (!std::exchange(m_lockRefusalTold, true))
            qWarning().noquote() << QStringLiteral("Could not save %1: %1.lock is held by another program").arg(name);
        return false;
    }
    m_lockRefusalTold = false;

    QByteArray content;
    QString problem;
    const Found found = readFile(content, problem);
    QSet<QString> changed;
    QMap<QString, QVariant> changes;
    QMap<QString, QVariant> known;
    {
        QMutexLocker lock(&m_mutex);
        changed.swap(m_changed);
        known = m_values;
        // A file that is gone or was kept aside gets every key known here.
        if (found != Found::Text) {
            changes = m_values;
        } else {
            for (const QString &key : std::as_const(changed))
                changes.insert(key, m_values.value(key));
        }
    }
    QMap<QString, QVariant> values;
    QByteArray written;
    const Status status = throughQSettings(content, changes, known, values, &written);
    bool saved = status != Status::AccessError;
    if (saved && status == Status::FormatError && !content.isEmpty()) {
        // The settings object keeps every key it could read; the lines it could not are kept here.
        const QString aside = m_path + QStringLiteral(".invalid");
        if (StoredFile::succeeded(StoredFile::save(aside, content)))
            qWarning().noquote() << QStringLiteral("%1 holds lines that are no INI; kept a copy as %2")
                                        .arg(name, QFileInfo(aside).fileName());
    }
    if (saved)
        saved = StoredFile::succeeded(StoredFile::save(m_path, written));
    lockFile.unlock();

    QMutexLocker lock(&m_mutex);
    if (!saved) {
        m_changed.unite(changed);
        return false;
    }
    // Keys set while the file was written keep their new values (and their save).
    for (const QString &key : std::as_const(m_changed))
        values.insert(key, m_values.value(key));
    m_values = values;
    return true;
}
