#pragma once

#include "BoardFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The CAN diagnostic log's file, written by a thread of its own: the CAN thread only hands it
// rows and the GUI thread only asks for a start or a stop, so neither ever waits on storage. Each
// log is one generation: its open makes a fresh, empty file (never through a link, never into a
// file another name shares), its rows are appended in the order they came, and its close ends it.
// A write that fails (a full board, a failing card) ends the log: what it wrote before stays, cut
// back to whole rows, and the owner is told why; its later rows are dropped.
class CanLogWriter
{
public:
    // How an open went: `refusal` None when the file is open, else why not in `problem`.
    using Opened = std::function<void(Platform::Refusal refusal, const QString &problem)>;
    // A log of this generation could not be written (or closed) and has ended.
    using Failed = std::function<void(quint64 generation, const QString &problem)>;

    CanLogWriter(const QString &path, Failed failed);
    // Writes what was handed over, closes the file and ends the thread.
    ~CanLogWriter();
    CanLogWriter(const CanLogWriter &) = delete;
    CanLogWriter &operator=(const CanLogWriter &) = delete;

    // Any thread; each returns at once. `opened` runs on the writer's thread.
    void open(quint64 generation, Opened opened);
    void append(quint64 generation, QByteArray rows);
    void close(quint64 generation);
    // Bytes of rows waiting for the writer.
    qint64 waitingBytes() const;
    // Waits until everything handed over so far has been tried; false when `timeoutMs` (when not
    // negative) passed first.
    bool drain(int timeoutMs = -1);

private:
    struct Job
    {
        enum class Kind { Open, Append, Close, Marker } kind = Kind::Append;
        quint64 generation = 0;
        QByteArray bytes;
        Opened opened;
        quint64 seq = 0;
    };

    void run();
    void openFile(const Job &job);
    // Writes the rows of one generation, gathered from the queue.
    void write(quint64 generation, const QByteArray &rows);
    // Ends the open log; false with `problem` set when its close failed.
    bool closeFile(QString *problem);

    QString m_path;
    Failed m_failed;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<Job> m_jobs;
    qint64 m_waitingBytes = 0;
    quint64 m_seq = 0;
    quint64 m_done = 0;
    bool m_stopping = false;
    // The writer's own: the file open now and the generation it belongs to.
    QFile m_file;
    quint64 m_generation = 0;
    std::thread m_thread;
};
