#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// GPIO character devices as the display uses them: one input line watched for edges and one
// output line. The library underneath reports failures by throwing; this seam catches them and
// hands back an error text, so callers log and go on.
namespace Gpio {

enum class Edge { Rising, Falling };

class InputRequest
{
public:
    virtual ~InputRequest() = default;
    // Readable when edge events are pending.
    virtual int fd() const = 0;
    // Reads up to `max` pending events, oldest first; false with `error` set when the read fails.
    virtual bool readEdges(std::size_t max, std::vector<Edge> &edges, QString &error) = 0;
};

class OutputRequest
{
public:
    virtual ~OutputRequest() = default;
    // Drives the line active (true) or inactive; false with `error` set when the write fails.
    virtual bool setValue(bool active, QString &error) = 0;
};

class Chip
{
public:
    virtual ~Chip() = default;
    // An input with pull-up bias and edge detection on both edges; nullptr with `error` set on failure.
    virtual std::unique_ptr<InputRequest> requestInput(unsigned line, const QString &consumer, QString &error) = 0;
    // An output that starts inactive; nullptr with `error` set on failure.
    virtual std::unique_ptr<OutputRequest> requestOutput(unsigned line, const QString &consumer, QString &error) = 0;
};

// Opens the chip at a board path ("/dev/gpiochip0", under VYR_SYSROOT when set); nullptr with
// `error` set when it cannot be opened.
std::unique_ptr<Chip> openChip(const QString &boardPath, QString &error);

// Tests put their own chips in place of the device; an empty function restores the device.
using ChipOpener = std::function<std::unique_ptr<Chip>(const QString &boardPath, QString &error)>;
void setChipOpener(ChipOpener opener);

} // namespace Gpio
