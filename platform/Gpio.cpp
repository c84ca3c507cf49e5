#include "Gpio.h"

#include "Platform.h"

#include <gpiod.hpp>

#include <exception>
#include <filesystem>

namespace Gpio {
namespace {

ChipOpener g_opener;

QString errorText(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what());
}

class DeviceInput : public InputRequest
{
public:
    explicit DeviceInput(gpiod::line_request request) : m_request(std::move(request)), m_buffer(64) {}

    int fd() const override { return m_request.fd(); }

    bool readEdges(std::size_t max, std::vector<Edge> &edges, QString &error) override
    {
        try {
            const std::size_t count = m_request.read_edge_events(m_buffer, max);
            for (std::size_t i = 0; i < count; ++i) {
                const bool falling = m_buffer.get_event(i).type() == gpiod::edge_event::event_type::FALLING_EDGE;
                edges.push_back(falling ? Edge::Falling : Edge::Rising);
            }
            return true;
        } catch (const std::exception &e) {
            error = errorText(e);
            return false;
        }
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
        try {
            m_request.set_value(m_line, active ? gpiod::line::value::ACTIVE : gpiod::line::value::INACTIVE);
            return true;
        } catch (const std::exception &e) {
            error = errorText(e);
            return false;
        }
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
        try {
            gpiod::line_settings settings;
            settings.set_direction(gpiod::line::direction::INPUT)
                .set_bias(gpiod::line::bias::PULL_UP)
                .set_edge_detection(gpiod::line::edge::BOTH);
            auto request = m_chip.prepare_request()
                               .set_consumer(consumer.toStdString())
                               .add_line_settings(line, settings)
                               .do_request();
            return std::make_unique<DeviceInput>(std::move(request));
        } catch (const std::exception &e) {
            error = errorText(e);
            return nullptr;
        }
    }

    std::unique_ptr<OutputRequest> requestOutput(unsigned line, const QString &consumer, QString &error) override
    {
        try {
            gpiod::line_settings settings;
            settings.set_direction(gpiod::line::direction::OUTPUT).set_output_value(gpiod::line::value::INACTIVE);
            auto request = m_chip.prepare_request()
                               .set_consumer(consumer.toStdString())
                               .add_line_settings(line, settings)
                               .do_request();
            return std::make_unique<DeviceOutput>(std::move(request), line);
        } catch (const std::exception &e) {
            error = errorText(e);
            return nullptr;
        }
    }

private:
    gpiod::chip m_chip;
};

} // namespace

std::unique_ptr<Chip> openChip(const QString &boardPath, QString &error)
{
    if (g_opener)
        return g_opener(boardPath, error);
    try {
        return std::make_unique<DeviceChip>(Platform::boardPath(boardPath).toStdString());
    } catch (const std::exception &e) {
        error = errorText(e);
        return nullptr;
    }
}

void setChipOpener(ChipOpener opener)
{
    g_opener = std::move(opener);
}

} // namespace Gpio
