/*
 * Runs the fake as a child process and talks to it through two files: commands go out as lines
 * written to the control path, and what happened comes back from the transcript. Each query parses
 * the whole transcript again, so no event state is cached here. Since a command returns before it
 * has taken effect, sync() sends a numbered mark and waits until it shows up in the transcript.
 */
#include "FakeMicrocontroller.h"

#include "ChildProcess.h"
#include "EventLoop.h"
#include "Platform.h"
#include "TranscriptText.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

QString FakeMicrocontroller::program()
{
    return QStringLiteral(VYR_FAKEPIC);
}

FakeMicrocontroller::FakeMicrocontroller(const QStringList &arguments)
{
    m_control = Platform::boardPath(QStringLiteral("/tmp/vyr-fakepic.ctl"));
    m_transcript = Platform::boardPath(QStringLiteral("/tmp/vyr-fakepic.log"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), arguments);
    // Each wait may take 30 seconds; a timeout or another first line leaves `m_ready` false.
    if (m_process.waitForStarted(30000) && m_process.waitForReadyRead(30000))
        m_ready = m_process.readLine().trimmed() == "ready";
}

FakeMicrocontroller::~FakeMicrocontroller()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the child to end by itself first; stopChild() follows only when it has not ended within
    // 30 seconds.
    command("quit");
    if (!waitForChildEnd(m_process, 30000))
        stopChild(m_process);
}

void FakeMicrocontroller::command(const QByteArray &line) const
{
    // Opened without O_CREAT, so a command is dropped silently when the control path does not
    // exist.
    const int fd = ::open(QFile::encodeName(m_control).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const QByteArray bytes = line + '\n';
    [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
}

QList<FakeMicrocontroller::Event> FakeMicrocontroller::events() const
{
    QList<Event> list;
    QFile f(m_transcript);
    if (!f.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Also skips the empty piece that split() leaves after the final newline.
        if (parts.size() < 2)
            continue;
        Event e;
        e.ms = parts.at(0).toLongLong();
        e.kind = parts.at(1);
        // Cut from the line, not from `parts`, because the payload may hold spaces: in "12 RX a b"
        // it starts at 2 + 2 + 2 = 6, giving "a b".
        e.bytes = TranscriptText::unescape(line.mid(parts.at(0).size() + parts.at(1).size() + 2));
        list.append(e);
    }
    return list;
}

QByteArray FakeMicrocontroller::received() const
{
    QByteArray all;
    for (const Event &e : events())
        if (e.kind == "RX")
            all += e.bytes;
    return all;
}

bool FakeMicrocontroller::waitForReceived(const QByteArray &needle, int ms, qsizetype from) const
{
    // Searches the joined bytes, so a needle split over several RX events is found; `from` counts
    // from the first byte ever received.
    return waitUntil([&] { return received().indexOf(needle, from) >= 0; }, ms);
}

bool FakeMicrocontroller::sync(int ms) const
{
    // A new number for each call keeps an earlier mark in the transcript from ending the wait.
    const QByteArray mark = "sync" + QByteArray::number(++m_marks);
    command("mark " + mark);
    return waitUntil(
        [&] {
            for (const Event &e : events())
                if (e.kind == "MARK" && e.bytes == mark)
                    return true;
            return false;
        },
        ms);
}
