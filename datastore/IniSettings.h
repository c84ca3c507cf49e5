#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

// The INI settings file ("config.ini"), kept in memory. Its text is read and written by Qt's settings
// object alone, as another program sharing the file writes it: under the same lock file
// ("config.ini.lock"), with the file's current keys merged in and only the keys set here applied.
// Unlike that object it never opens the board's file itself: the file is copied through the board's
// file rules to a private copy in the board's tmp, the settings object works on the copy, and the
// result goes back atomically. It is read at start and written when the owner asks (through its
// coalesced save), never per change; what cannot be used in the file's place is kept aside.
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
    // leads nowhere, a FIFO, a device node, a folder, a runaway size) is kept aside unopened. True
    // when a save is due: something set aside, or text the settings object calls a format error
    // (kept aside at that save, its keys written back).
    bool load();
    Status status() const;

    // Keys as the settings object reads them ("section/key").
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool contains(const QString &key) const;
    QStringList allKeys() const;
    // The value is written by the next save whatever the file holds then. True when it differs from
    // the one held (a save is worth asking for soon).
    bool setValue(const QString &key, const QVariant &value);

    // Applies the keys set here to the file as it is now, under its lock; keys others wrote stay.
    // False when nothing could be written (the lock stayed taken, the storage refused): the changes
    // stay for the next save.
    bool save();
    // The keys set here and not yet on file.
    QStringList unsaved() const;

    // Tests shorten the wait for a lock another process holds.
    void setLockWait(int ms);

private:
    enum class Found { Missing, Text, Refused };
    // With m_fileMutex held: the file's bytes, or what was done with what lies in its place.
    Found readFile(QByteArray &content, QString &problem);
    // With m_fileMutex held: the settings object's keys and values of `content`, after `changes`;
    // the text it writes then goes to `written` when asked for. `known` fills in what text with a
    // format error lost.
    Status throughQSettings(const QByteArray &content, const QMap<QString, QVariant> &changes,
                            const QMap<QString, QVariant> &known, QMap<QString, QVariant> &values,
                            QByteArray *written);
    // Clears what cannot be a lock file in the lock's place (a FIFO would hold the lock's reader).
    void clearLockPath();

    const QString m_path;
    // A private folder of ours in the board's tmp for the copies.
    QString m_copyFolder;
    // Serialises the reads and writes of the file; taken before m_mutex.
    QMutex m_fileMutex;
    // Guards the members below.
    mutable QMutex m_mutex;
    QMap<QString, QVariant> m_values;
    // Keys set here since the last save that wrote them.
    QSet<QString> m_changed;
    Status m_status = Status::NoError;
    int m_lockWaitMs = cLockWaitMs;
    bool m_lockRefusalTold = false;
};
