#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QFile;
#include <QtQml/qqmlregistration.h>

// Reads what a log file gained past a byte offset, off the GUI thread, for the event log viewer.
// Offsets count bytes, and only whole UTF-8 sequences are taken: a character cut by the writer
// waits for the next read. Of a long stretch only its last lines are decoded, as many as the
// viewer keeps. The result comes back on the GUI thread through finished().
class LogFileReader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int maxLines READ maxLines WRITE setMaxLines NOTIFY maxLinesChanged)
    // Keeps finished reads back until it is cleared again (tests hold a read outstanding).
    Q_PROPERTY(bool held READ held WRITE setHeld NOTIFY heldChanged)

public:
    // What one read took from a file.
    struct Piece
    {
        QString text;       // the lines to append; starts with a line feed when earlier lines were dropped
        qint64 end = 0;     // the offset after the bytes taken
        bool restarted = false; // the file was shorter than the offset: read from its start
    };

    explicit LogFileReader(QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    int maxLines() const { return m_maxLines; }
    void setMaxLines(int lines);
    bool held() const { return m_held; }
    void setHeld(bool held);

    // Starts reading the file from offset; false (and nothing started) while a read is outstanding.
    Q_INVOKABLE bool read(const QUrl &file, qint64 offset);

    // The bytes of a file from start on, as the viewer takes them: whole UTF-8 sequences only, and
    // of more than maxLines lines the last ones behind one line feed.
    static Piece take(const QByteArray &bytes, qint64 start, int maxLines);
    // The length of bytes without a UTF-8 sequence cut short at its end.
    static qsizetype wholeSequences(const QByteArray &bytes);
    // Opens a log for reading as every read does: a regular file only, never through a link in its
    // place, never blocking on what took its name.
    static bool openLog(QFile &file, const QString &path);
    // Whether a read of the file would open it.
    static bool canRead(const QString &path);

signals:
    void busyChanged();
    void maxLinesChanged();
    void heldChanged();
    // ok false: the file could not be read.
    void finished(const QUrl &file, bool ok, bool restarted, const QString &text, qint64 end);

private:
    struct Result
    {
        QUrl file;
        bool ok = false;
        Piece piece;
    };

    static Result readFile(const QUrl &file, qint64 offset, int maxLines);
    void complete(const Result &result);
    void deliver(const Result &result);

    bool m_busy = false;
    bool m_held = false;
    int m_maxLines = 1000;
    QList<Result> m_heldResults;
};
