#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "StoredFile.h"

// The INI settings file ("config.ini"), kept in memory. Its text is read and written by Qt's settings
// object alone, as another program sharing the file writes it: under the same lock file
// ("config.ini.lock"), with the file's current keys merged in and only the keys set here applied.
// Unlike that object it never opens the board's file itself: the file is copied through the board's
// file rules into a folder of the display's own beside it (".vyr-settings", mode 0700, held open), the
// settings object works on the copy, and its text goes back atomically only once a fresh settings
// object has read it back with every key it must hold; then, once no one holds the old file open, the
// new one is given a time of its own, so that another program's settings object that read the old
// text without the lock takes it for stale. It is read at start and written when the owner
// asks (through its coalesced save), never per change; what cannot be used in the file's place is
// kept aside under a name no earlier one holds, and a file that cannot be opened or read just now
// (another program's lease, a descriptor limit, a failing card) is left as it is and read again.
//
// Any thread may use it. Reads and changes take a short lock; the file is read and written outside
// it, one save at a time.
class IniSettings
{
public:
    // As the settings object reports it: a missing file is no error, one that cannot be read is an
    // access error, text with lines that are no INI is a format error (its keys are still read).
    enum class Status { NoError, AccessError, FormatError };

    // A lock another program holds is waited for this long, then the save is given up (and retried).
    static constexpr int cLockWaitMs = 1000;

    explicit IniSettings(QString path);
    ~IniSettings();
    IniSettings(const IniSettings &) = delete;
    IniSettings &operator=(const IniSettings &) = delete;

    // Reads the file, replacing the values. What lies in its place and cannot be read (a link that
    // leads nowhere, a FIFO, a device node, a folder, a runaway size) is kept aside unopened. A file
    // that cannot be opened or read is tried again for at most the lock wait, then left as it is.
    // Work copies an earlier run left are removed. Where nothing can be read the display runs on its
    // defaults, and says so once with the cause (event log and standard error). True when a save is
    // wanted: the text is what the settings object calls a format error (the save keeps a copy aside
    // and writes its keys back), or the file could not be read (the save reads it again, and is
    // retried until it can). Until the file has been read, a key it holds keeps its value there over
    // a default set here, and over a change made here before the file last changed (the log names
    // each such key); a change made later wins.
    bool load();
    Status status() const;

    // Keys as the settings object reads them ("section/key").
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool contains(const QString &key) const;
    QStringList allKeys() const;
    // Change: a value someone chose (keypad, web page, network). Default: one the display runs on
    // without anyone having chosen it (a default, what it read set back).
    enum class Kind { Change, Default };
    // The value is written by the next save whatever the file holds then. True when it differs from
    // the one held (a save is worth asking for soon). Set before the file could ever be read, a
    // default gives way to the file's value; a change does too only when the file changed after it.
    bool setValue(const QString &key, const QVariant &value, Kind kind = Kind::Change);

    // Applies the keys set here to the file under its lock (kept, at most the lock wait, while another
    // program still reads the text replaced); keys others wrote stay. A file another program deleted is
    // written with the keys set here alone; one that already holds every value set here is not
    // written at all. False when nothing could be written (the lock stayed taken, the file could not
    // be read, the storage refused, the text read back lacked a key): the file is left as it was, the
    // changes stay for the next save, and the first failure in a row is logged with its cause.
    bool save();
    // The same, asking `giveWay` once the new text is ready and before anything is put in place (or
    // kept aside): when it answers true nothing is replaced and the changes stay for the next save,
    // which its caller makes. Not asked once what lay in the file's place was kept aside.
    enum class Outcome { Saved, Failed, LeftToNext };
    Outcome save(const std::function<bool()> &giveWay);
    // The keys set here and not yet on file.
    QStringList unsaved() const;

    // Tests shorten the wait for a lock another process holds.
    void setLockWait(int ms);

private:
    class LockFile;
    // KeptAside: what lay in its place was kept aside. CannotKeepAside: it could not be, and must
    // stay. Unread: the file is there but could not be opened or read just now; it stays as it is.
    enum class Found { Missing, Text, KeptAside, CannotKeepAside, Unread };
    // With m_fileMutex held: the file's bytes, or what was done with what lies in its place.
    Found readFile(QByteArray &content, QString &problem);
    // With m_fileMutex held: the settings object's keys and values of `content`, after `changes`;
    // the text it writes then goes to `written` when asked for, once read back whole. `known` fills
    // in what text with a format error lost. `problem` says why when AccessError is returned.
    Status throughQSettings(const QByteArray &content, const QMap<QString, QVariant> &changes,
                            const QMap<QString, QVariant> &known, QMap<QString, QVariant> &values,
                            QByteArray *written, QString &problem);
    // The same for reading alone, on a copy in memory: where the work folder cannot be had.
    Status readInMemory(const QByteArray &content, QMap<QString, QVariant> &values, QString &problem);
    // With m_fileMutex held: the work folder, made, checked to be ours and held; stale copies removed.
    bool holdWorkFolder(QString &problem);
    // With m_fileMutex held: a work copy of this name holding `content`, every step checked.
    bool writeCopy(const QString &name, const QByteArray &content, bool durable, QString &problem);
    bool readCopy(const QString &name, QByteArray &content, QString &problem);
    void removeCopy(const QString &name);
    // The path the settings object is given: the held folder itself, whatever links lie on the way.
    QString copyPath(const QString &name) const;
    QString nextCopyName();
    // With m_fileMutex and the file's lock held, after a save put `written` in place of the file whose
    // descriptor is `replaced` (-1 when none): the stamp the file is left with, one no reader of the
    // old text can have taken for the new file's. Where no lease can be had on the old file, the
    // processes holding it open are looked for instead; where they cannot all be seen, the whole
    // lock wait is given to a reader still between its read and its look at the file.
    StoredFile::Stamp restampOnceReadersLeave(int replaced, const StoredFile::Stamp &written, int waitMs);
    // With m_fileMutex held: config.ini.lock taken, the cause in `problem` when not.
    bool takeLock(LockFile &lock, int waitMs, QString &problem);
    // Text with a format error, kept beside the file before its keys are written back.
    bool keepTextAside(const QByteArray &content, QString &problem);
    // Removes the copies earlier versions left in the board's tmp.
    static void removeOldCopies();
    // Clears what cannot be a lock file in the lock's place (a FIFO would hold the lock's reader).
    void clearLockPath();
    // A failed save is logged once until one goes through.
    void tellFailure(const QString &cause);

    const QString m_path;
    // The file's folder and the work folder in it, held open (-1 until had).
    int m_folder = -1;
    int m_workFolder = -1;
    // The stamp of the text the last save put in place: the size bound is for what others wrote.
    StoredFile::Stamp m_savedStamp;
    // What Qt's lock file holds for this process; empty until learnt.
    QByteArray m_lockText;
    bool m_failureTold = false;
    bool m_defaultsTold = false;
    bool m_guardTold = false;
    // Serialises the reads and writes of the file; taken before m_mutex.
    QMutex m_fileMutex;
    // Guards the members below.
    mutable QMutex m_mutex;
    QMap<QString, QVariant> m_values;
    // Keys set here since the last save that wrote them.
    QSet<QString> m_changed;
    Status m_status = Status::NoError;
    int m_lockWaitMs = cLockWaitMs;
    // Every key set here: the keys a file another program deleted is written with.
    QSet<QString> m_setHere;
    // Whether the file has been read (or found missing) once; the keys set before that.
    bool m_read = false;
    QSet<QString> m_setUnread;
    // Of those, the changes, with the time each was made (the file system's clock, in ns); and the
    // file as it was when found unreadable at start.
    QMap<QString, qint64> m_changedUnreadNs;
    StoredFile::Stamp m_unreadStamp;
};
