#pragma once

#include "Gpio.h"

#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <vector>

// A GPIO chip for tests, installed in place of the device for its lifetime. Edges pushed on an
// input line make its descriptor readable (a pipe), so the reader's own socket notifier fires;
// values written to output lines are recorded.
class FakeGpio
{
public:
    FakeGpio();
    ~FakeGpio();
    FakeGpio(const FakeGpio &) = delete;
    FakeGpio &operator=(const FakeGpio &) = delete;

    // Failures to report, as libgpiod's exception texts would read.
    QString chipError;           // the chip does not open
    std::map<unsigned, QString> busyLines; // lines held by another consumer
    QString nextReadError;       // the next edge read fails once
    QString writeError;          // every output write fails

    void pushEdge(unsigned line, Gpio::Edge edge);
    // Edges pushed on an input line that its reader has not read yet.
    std::size_t pendingEdges(unsigned line) const;

    // Requests made, by line: consumer and (outputs) every value written, the initial one first.
    struct Line
    {
        QString consumer;
        bool output = false;
        std::vector<bool> values;
        bool released = false;
    };
    const std::map<unsigned, Line> &lines() const { return m_lines; }
    QString openedPath() const { return m_openedPath; }

    // Internals shared with the fake requests.
    struct Input;
    std::map<unsigned, Line> m_lines;
    std::map<unsigned, Input *> m_inputs;
    QString m_openedPath;
};
