/*
 * Replaces the GPIO chip by installing a chip opener, so that callers get Chip, Input and Output
 * objects which record into the FakeGpio they point back to. Requesting a line starts a fresh
 * record in m_lines; outputs then append their values, and destroying a request marks the line
 * released. Edges travel the other way: pushEdge() queues one and makes the input's pipe readable,
 * and readEdges() drains the pipe and hands queued edges over. An Input may outlive the FakeGpio,
 * but a Chip or Output must be gone before it.
 */
#include "FakeGpio.h"

#include <fcntl.h>
#include <unistd.h>

struct FakeGpio::Input : public Gpio::InputRequest
{
    Input(FakeGpio *owner, unsigned line) : owner(owner), line(line)
    {
        // The read end is what fd() offers for polling. It must not block, or drain() would hang
        // once the pipe is empty.
        [[maybe_unused]] const int r = ::pipe2(fds, O_NONBLOCK | O_CLOEXEC);
        owner->m_inputs[line] = this;
    }
    ~Input() override
    {
        ::close(fds[0]);
        ::close(fds[1]);
        if (owner) {
            owner->m_inputs.erase(line);
            owner->m_lines[line].released = true;
        }
    }
    int fd() const override { return fds[0]; }
    bool readEdges(std::size_t max, std::vector<Gpio::Edge> &edges, QString &error) override
    {
        // A read error set by the test strikes once and takes the queued edges with it, so the
        // next read starts empty.
        if (owner && !owner->nextReadError.isEmpty()) {
            error = owner->nextReadError;
            owner->nextReadError.clear();
            drain();
            pending.clear();
            return false;
        }
        drain();
        // `max` bounds the whole of `edges`, counting entries already in it; what does not fit
        // stays queued.
        while (!pending.empty() && edges.size() < max) {
            edges.push_back(pending.front());
            pending.pop_front();
        }
        return true;
    }
    void drain() const
    {
        char buffer[64];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    }

    FakeGpio *owner;
    unsigned line;
    int fds[2] = {-1, -1};
    std::deque<Gpio::Edge> pending;
};

namespace {

struct Output : public Gpio::OutputRequest
{
    Output(FakeGpio *owner, unsigned line) : owner(owner), line(line) {}
    ~Output() override { owner->m_lines[line].released = true; }
    bool setValue(bool active, QString &error) override
    {
        // Unlike a read error, this one lasts until the test clears it, and refused values are not
        // recorded.
        if (!owner->writeError.isEmpty()) {
            error = owner->writeError;
            return false;
        }
        owner->m_lines[line].values.push_back(active);
        return true;
    }
    FakeGpio *owner;
    unsigned line;
};

struct Chip : public Gpio::Chip
{
    explicit Chip(FakeGpio *owner) : owner(owner) {}
    std::unique_ptr<Gpio::InputRequest> requestInput(unsigned line, const QString &consumer, QString &error) override
    {
        if (!check(line, error))
            return nullptr;
        owner->m_lines[line] = FakeGpio::Line{consumer, false, {}, false};
        return std::make_unique<FakeGpio::Input>(owner, line);
    }
    std::unique_ptr<Gpio::OutputRequest> requestOutput(unsigned line, const QString &consumer, QString &error) override
    {
        if (!check(line, error))
            return nullptr;
        // The record starts with the inactive state, so one setValue(true) leaves false, true.
        owner->m_lines[line] = FakeGpio::Line{consumer, true, {false}, false};
        return std::make_unique<Output>(owner, line);
    }
    bool check(unsigned line, QString &error) const
    {
        const auto busy = owner->busyLines.find(line);
        if (busy == owner->busyLines.end())
            return true;
        error = busy->second;
        return false;
    }
    FakeGpio *owner;
};

} // namespace

FakeGpio::FakeGpio()
{
    Gpio::setChipOpener([this](const QString &path, QString &error) -> std::unique_ptr<Gpio::Chip> {
        m_openedPath = path;
        if (!chipError.isEmpty()) {
            error = chipError;
            return nullptr;
        }
        return std::make_unique<Chip>(this);
    });
}

FakeGpio::~FakeGpio()
{
    // The opener goes first because it captures `this`; inputs still open then lose their owner,
    // so their destructors skip the bookkeeping.
    Gpio::setChipOpener({});
    for (auto &input : m_inputs)
        input.second->owner = nullptr;
}

std::size_t FakeGpio::pendingEdges(unsigned line) const
{
    const auto it = m_inputs.find(line);
    return it == m_inputs.end() ? 0 : it->second->pending.size();
}

void FakeGpio::pushEdge(unsigned line, Gpio::Edge edge)
{
    const auto it = m_inputs.find(line);
    if (it == m_inputs.end())
        return;
    // Queued before the byte is written, so a reader woken by the pipe finds the edge.
    it->second->pending.push_back(edge);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(it->second->fds[1], &byte, 1);
}
