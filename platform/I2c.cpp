/*
 * Talks to a slave through the kernel's I2C device node, behind a factory that can replace the
 * bus. makeBus hands out a bus that is not yet open; the caller opens it, selects an address and
 * then transfers. Those steps share one descriptor, and the selected address belongs to it, so it
 * must be selected again after another open.
 */
#include "I2c.h"

#include "BoardFile.h"
#include "Platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace I2c {
namespace {

std::function<std::unique_ptr<Bus>()> g_factory;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

class DeviceBus : public Bus
{
public:
    ~DeviceBus() override { close(); }

    bool open(const QString &boardPath, QString &error) override
    {
        // Within the board's root and never a FIFO: the bus is written to as soon as it is open.
        m_fd = Platform::openDevice(Platform::boardPath(boardPath), QIODevice::ReadWrite, nullptr, &error);
        return m_fd >= 0;
    }

    bool selectAddress(int address, QString &error) override
    {
        if (::ioctl(m_fd, I2C_SLAVE, address) < 0) {
            error = systemError();
            return false;
        }
        return true;
    }

    bool write(const QByteArray &bytes, QString &error) override
    {
        // A short write sets no errno, so it is cleared first; otherwise the text of an earlier
        // failure would be reported.
        errno = 0;
        if (::write(m_fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
            error = systemError();
            return false;
        }
        return true;
    }

    bool read(int count, QByteArray &bytes, QString &error) override
    {
        bytes.resize(count);
        errno = 0;
        const ssize_t n = ::read(m_fd, bytes.data(), size_t(count));
        // Trimmed to what came: 2 bytes of 4 leave a size of 2, a failed read leaves none.
        bytes.resize(n < 0 ? 0 : int(n));
        if (n != count) {
            error = systemError();
            return false;
        }
        return true;
    }

    void close() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Lets the destructor run after an explicit close without closing a number that may since
        // be reused.
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace

std::unique_ptr<Bus> makeBus()
{
    if (g_factory)
        return g_factory();
    return std::make_unique<DeviceBus>();
}

void setBusFactory(std::function<std::unique_ptr<Bus>()> factory)
{
    g_factory = std::move(factory);
}

} // namespace I2c
