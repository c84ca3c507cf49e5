#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// An I2C bus device ("/dev/i2c-1") opened for one transfer. Each step reports failure with the
// system's error text, so callers log which step failed.
namespace I2c {

class Bus
{
public:
    virtual ~Bus() = default;
    // Opens the bus at a board path (under VYR_SYSROOT when set) for reading and writing.
    virtual bool open(const QString &boardPath, QString &error) = 0;
    // Addresses a 7-bit slave for the following transfers.
    virtual bool selectAddress(int address, QString &error) = 0;
    // True only when every byte was written.
    virtual bool write(const QByteArray &bytes, QString &error) = 0;
    // Reads up to `count` bytes into `bytes`; true only when all of them came.
    virtual bool read(int count, QByteArray &bytes, QString &error) = 0;
    virtual void close() = 0;
};

// A bus on the kernel's I2C device interface, or the test's bus when one is installed.
std::unique_ptr<Bus> makeBus();

// Tests install their own bus; an empty function restores the device.
void setBusFactory(std::function<std::unique_ptr<Bus>()> factory);

} // namespace I2c
