#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The fake companion microcontroller (tools/fakepic) in its own process, on a pseudo-terminal
// linked at $VYR_SYSROOT/dev/ttyLP0 of the current sysroot. Started by the constructor (check
// `ready()`), stopped by the destructor.
class FakeMicrocontroller
{
public:
    struct Event
    {
        qint64 ms = 0;
        QByteArray kind; // "RX" (what the display sent), "TX" (what the fake sent) or "MARK"
        QByteArray bytes;
    };

    explicit FakeMicrocontroller(const QStringList &arguments = {});
    ~FakeMicrocontroller();
    FakeMicrocontroller(const FakeMicrocontroller &) = delete;
    FakeMicrocontroller &operator=(const FakeMicrocontroller &) = delete;

    bool ready() const { return m_ready; }
    // One control line (see tools/fakepic/main.cpp): "send KB1\r\n", "wait 100", "xoff" ...
    void command(const QByteArray &line) const;

    QList<Event> events() const;
    // Everything the display has sent, in order.
    QByteArray received() const;
    // Runs the event loop until `needle` has been received (from `from` on) or `ms` pass.
    bool waitForReceived(const QByteArray &needle, int ms = 30000, qsizetype from = 0) const;
    // Has the fake work through every command so far; true once it has.
    bool sync(int ms = 30000) const;

    static QString program();

private:
    QProcess m_process;
    QString m_control;
    QString m_transcript;
    bool m_ready = false;
    mutable int m_marks = 0;
};
