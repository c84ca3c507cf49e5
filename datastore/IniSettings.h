#pragma once

#include "StoredFile.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

// The INI settings file ("config.ini"), kept in memory and written in the text Qt's settings object
// writes in its INI format, so files either of them wrote read the same in the other. Unlike that
// object it never opens the file on its own: the file is read once at start, and written whole when
// the owner asks (through its coalesced save), never per change. Every read and write goes through
// the board's stored-file rules; what cannot be used in the file's place is kept aside.
//
// Any thread may use it. Reads and changes take a short lock; the file is read and written outside
// it, one save at a time.
class IniSettings
{
public:
    // As the settings object reports it: a missing file is no error, one that cannot be read is an
    // access error, text with lines that are no INI is a format error (its good keys are still read).
    enum class Status { NoError, AccessError, FormatError };

    // `keptKeys` are the keys a damaged file still gives: everything else it seems to hold is taken
    // for garbage.
    explicit IniSettings(QString path = QString(), QSet<QString> keptKeys = {});
    IniSettings(const IniSettings &) = delete;
    IniSettings &operator=(const IniSettings &) = delete;

    // Reads the file, replacing the values. What lies in its place and cannot be read (a FIFO, a
    // device node, a folder, a runaway size) is kept aside unopened; damaged text is kept aside and
    // rewritten at once with the kept keys it held; an editor's byte-order mark is dropped.
    Status load();
    Status status() const;

    // Keys as the settings object takes them: "section/key", surplus slashes ignored.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool contains(const QString &key) const;
    QStringList allKeys() const;
    // True when the value written would differ from the one held (only then is a save worth asking).
    bool setValue(const QString &key, const QVariant &value);

    // Writes the values whole, atomically. When another program wrote the file since it was last read
    // or written here, its keys are taken in first and the ones changed here win, as the settings
    // object merged them; a file that cannot be read is kept aside first. False when nothing could be
    // written; the changes stay and the next save writes them.
    bool save();

    // The text alone: replaces the values by those of INI text, and the text of the values.
    Status setText(const QByteArray &text);
    QByteArray text() const;

    struct Entry
    {
        QVariant value;
        // A value of a kind the display never stores (a rectangle, a streamed variant), held as the
        // text it was read as and written back unchanged.
        bool verbatim = false;
    };
    using Values = QMap<QString, Entry>;

private:
    enum class Found { Missing, Text, Damaged, Refused };
    // With m_fileMutex held: what lies at the path, its values when it is text.
    Found readFile(Values &values, Status &status, bool atStart);

    const QString m_path;
    const QSet<QString> m_keptKeys;
    // Serialises the reads and writes of the file; taken before m_mutex.
    QMutex m_fileMutex;
    // The file as last read or written here (under m_fileMutex): a different one was put there since.
    StoredFile::Stamp m_stamp;
    // Guards the members below.
    mutable QMutex m_mutex;
    Values m_values;
    // Keys set here since the last save that wrote them.
    QSet<QString> m_changed;
    Status m_status = Status::NoError;
};
