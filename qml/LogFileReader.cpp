#include "LogFileReader.h"

#include "BoardFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

// Read from the end backwards in steps of this size until enough lines are in hand.
constexpr qint64 tailStep = 256 * 1024;
// Never more than this of a file, however few line feeds it holds: the viewer's thousand lines
// at a kilobyte each, where a log's records are a line of a hundred bytes or so.
constexpr qint64 maxTailBytes = 1024 * 1024;

} // namespace

LogFileReader::LogFileReader(QObject *parent)
    : QObject(parent)
{
}

void LogFileReader::setMaxLines(int lines)
{
    if (lines == m_maxLines || lines < 1)
        return;
    m_maxLines = lines;
    emit maxLinesChanged();
}

void LogFileReader::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    emit heldChanged();
    if (!m_held) {
        const QList<Result> results = std::exchange(m_heldResults, {});
        for (const Result &result : results)
            deliver(result);
    }
}

bool LogFileReader::read(const QUrl &file, qint64 offset)
{
    if (m_busy)
        return false;
    m_busy = true;
    emit busyChanged();
    // The application carries the result back: Qt 6.4 wants a continuation's context alive until the
    // work ends, and a reader closed meanwhile takes nothing.
    QtConcurrent::run([file, offset, lines = m_maxLines] { return readFile(file, offset, lines); })
        .then(QCoreApplication::instance(), [self = QPointer<LogFileReader>(this)](const Result &result) {
            if (self)
                self->complete(result);
        });
    return true;
}

void LogFileReader::complete(const Result &result)
{
    if (m_held)
        m_heldResults.append(result);
    else
        deliver(result);
}

void LogFileReader::deliver(const Result &result)
{
    m_busy = false;
    emit busyChanged();
    emit finished(result.file, result.ok, result.piece.restarted, result.piece.text, result.piece.end);
}

qsizetype LogFileReader::wholeSequences(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    // A lead byte within the last three bytes whose sequence runs past the end is held back.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes.at(size - back));
        if ((byte & 0xC0) == 0x80)
            continue;
        qsizetype length = 1;
        if ((byte & 0xE0) == 0xC0)
            length = 2;
        else if ((byte & 0xF0) == 0xE0)
            length = 3;
        else if ((byte & 0xF8) == 0xF0)
            length = 4;
        return length > back ? size - back : size;
    }
    return size;
}

LogFileReader::Piece LogFileReader::take(const QByteArray &bytes, qint64 start, int maxLines)
{
    Piece piece;
    const qsizetype whole = wholeSequences(bytes);
    piece.end = start + whole;
    // Of k line feeds, keep the last maxLines pieces: everything from the line feed before them,
    // so that appended to any shown text the view ends with exactly these lines.
    qsizetype from = 0;
    int feeds = 0;
    for (qsizetype i = whole - 1; i >= 0; --i) {
        if (bytes.at(i) == '\n' && ++feeds == maxLines) {
            from = i;
            break;
        }
    }
    piece.text = QString::fromUtf8(bytes.constData() + from, whole - from);
    return piece;
}

bool LogFileReader::openLog(QFile &file, const QString &path)
{
    // A FIFO in a log's place would hold the reading thread, and the viewer with it, for ever; a
    // link may lead anywhere, and no log of the display is one.
    return Platform::openRegularFile(file, path, QIODevice::ReadOnly, Platform::Links::Refuse);
}

bool LogFileReader::canRead(const QString &path)
{
    QFile file;
    return openLog(file, path);
}

LogFileReader::Result LogFileReader::readFile(const QUrl &url, qint64 offset, int maxLines)
{
    Result result;
    result.file = url;
    QFile file;
    if (!url.isLocalFile() || !openLog(file, url.toLocalFile()))
        return result;
    const qint64 size = file.size();
    qint64 start = offset;
    if (size < start) {
        result.piece.restarted = true;
        start = 0;
    }
    // Only the tail holds lines the viewer keeps: read back from the end until it has enough.
    QByteArray bytes;
    qint64 from = size;
    int feeds = 0;
    while (from > start && feeds <= maxLines && size - from < maxTailBytes) {
        const qint64 step = qMin(qMin(tailStep, from - start), maxTailBytes - (size - from));
        from -= step;
        if (!file.seek(from))
            return result;
        const QByteArray chunk = file.read(step);
        if (chunk.size() != step)
            return result;
        feeds += int(chunk.count('\n'));
        bytes.prepend(chunk);
    }
    // Cut short by the bound: the part line at the cut goes, as lines past maxLines do.
    if (from > start && feeds <= maxLines) {
        const qsizetype feed = bytes.indexOf('\n');
        bytes = feed < 0 ? QByteArray() : bytes.mid(feed);
        from = feed < 0 ? size : from + feed;
    }
    result.ok = true;
    const bool restarted = result.piece.restarted;
    result.piece = take(bytes, from, maxLines);
    result.piece.restarted = restarted;
    return result;
}
