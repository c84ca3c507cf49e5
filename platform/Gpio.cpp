/*
 * Opens GPIO chips through libgpiod and turns its exceptions into error texts. A chip hands out
 * input and output requests, each owning its line request, so the line stays held while that
 * object lives. Calls into the library run inside one wrapper, and a replaceable opener can stand
 * in for the device altogether.
 */
#include "Gpio.h"

#include "Platform.h"

#include <gpiod.hpp>

#include <exception>
#include <filesystem>

namespace Gpio {
namespace {

ChipOpener g_opener;

// Runs one library call; its exception becomes the error text.
template <typename Call>
bool guarded(QString &error, Call &&call)
{
    try {
        call();
        return true;
    } catch (const std::exception &e) {
        // Set only on failure; after a success the text keeps whatever the caller had in it.
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

class DeviceInput : public InputRequest
{
public:
    explicit DeviceInput(gpiod::line_request request) : m_request(std::move(request)), m_buffer(64) {}

    int fd() const override { return m_request.fd(); }

    bool readEdges(std::size_t max, std::vector<Edge> &edges, QString &error) override
    {
        return guarded(error, [&] {
            // Blocks when no event is pending, so wait for fd() to become readable first. One call
            // yields at most 64 events, the buffer's capacity, even for a larger `max`.
            const std::size_t count = m_request.read_edge_events(m_buffer, max);
            for (std::size_t i = 0; i < count; ++i) {
                const bool falling = m_buffer.get_event(i).type() == gpiod::edge_event::event_type::FALLING_EDGE;
                // Appends without clearing, so events from earlier calls stay in front.
                edges.push_back(falling ? Edge::Falling : Edge::Rising);
            }
        });
    }

private:
    gpiod::line_request m_request;
    gpiod::edge_event_buffer m_buffer;
};

class DeviceOutput : public OutputRequest
{
public:
    DeviceOutput(gpiod::line_request request, unsigned line) : m_request(std::move(request)), m_line(line) {}

    bool setValue(bool active, QString &error) override
    {
        return guarded(error, [&] {
            m_request.set_value(m_line, active ? gpiod::line::value::ACTIVE : gpiod::line::value::INACTIVE);
        });
    }

private:
    gpiod::line_request m_request;
    unsigned m_line;
};

class DeviceChip : public Chip
{
public:
    explicit DeviceChip(const std::filesystem::path &path) : m_chip(path) {}

    std::unique_ptr<InputRequest> requestInput(unsigned line, const QString &consumer, QString &error) override
    {
        gpiod::line_settings settings;
        // The pull-up keeps an undriven line high, so a contact closing to ground shows as Falling
        // and its release as Rising.
        settings.set_direction(gpiod::line::direction::INPUT)
            .set_bias(gpiod::line::bias::PULL_UP)
            .set_edge_detection(gpiod::line::edge::BOTH);
        std::unique_ptr<InputRequest> input;
        // A throw skips the assignment, so the pointer stays null and tells the caller of the
        // failure.
        guarded(error, [&] { input = std::make_unique<DeviceInput>(request(line, consumer, settings)); });
        return input;
    }

    std::unique_ptr<OutputRequest> requestOutput(unsigned line, const QString &consumer, QString &error) override
    {
        gpiod::line_settings settings;
        // The initial value is applied with the request itself, so the line is not driven active
        // before the first setValue().
        settings.set_direction(gpiod::line::direction::OUTPUT).set_output_value(gpiod::line::value::INACTIVE);
        std::unique_ptr<OutputRequest> output;
        guarded(error, [&] { output = std::make_unique<DeviceOutput>(request(line, consumer, settings), line); });
        return output;
    }

private:
    gpiod::line_request request(unsigned line, const QString &consumer, const gpiod::line_settings &settings)
    {
        return m_chip.prepare_request()
            .set_consumer(consumer.toStdString())
            .add_line_settings(line, settings)
            .do_request();
    }

    gpiod::chip m_chip;
};

} // namespace

std::unique_ptr<Chip> openChip(const QString &boardPath, QString &error)
{
    // The opener gets the path as the caller gave it; only the real device goes through
    // Platform::boardPath().
    if (g_opener)
        return g_opener(boardPath, error);
    std::unique_ptr<Chip> chip;
    guarded(error, [&] { chip = std::make_unique<DeviceChip>(Platform::boardPath(boardPath).toStdString()); });
    return chip;
}

void setChipOpener(ChipOpener opener)
{
    g_opener = std::move(opener);
}

} // namespace Gpio
