/*
 * Stands in for the bus that I2c code would otherwise open, so tests can check the traffic. The
 * constructor registers a factory whose buses share this one object: their calls land in its
 * public fields, and their results come from `answer` and `failAt`. A bus keeps a bare pointer to
 * the fake, so it must not be used after the fake is gone.
 */
#pragma once

#include "I2c.h"

#include <QByteArray>
#include <QString>

#include <memory>

// An I2C bus for tests, installed for its lifetime: records what is addressed and written,
// answers reads with `answer`, and fails the step named in `failAt` ("open", "address", "write",
// "read") with `error`.
class FakeI2c
{
public:
    FakeI2c()
    {
        I2c::setBusFactory([this] { return std::make_unique<Bus>(this); });
    }
    // Replaces the lambda, whose captured `this` would dangle.
    ~FakeI2c() { I2c::setBusFactory({}); }
    FakeI2c(const FakeI2c &) = delete;
    FakeI2c &operator=(const FakeI2c &) = delete;

    QByteArray answer;
    QString failAt;
    QString error = QStringLiteral("Remote I/O error");

    QString openedPath;
    int address = -1;
    QByteArray written;
    int opens = 0;
    int closes = 0;

private:
    class Bus : public I2c::Bus
    {
    public:
        explicit Bus(FakeI2c *owner) : m_owner(owner) {}
        bool open(const QString &boardPath, QString &error) override
        {
            ++m_owner->opens;
            m_owner->openedPath = boardPath;
            return step("open", error);
        }
        bool selectAddress(int address, QString &error) override
        {
            m_owner->address = address;
            return step("address", error);
        }
        bool write(const QByteArray &bytes, QString &error) override
        {
            // Successive writes run together here, and the bytes are kept even when the step then
            // fails.
            m_owner->written += bytes;
            return step("write", error);
        }
        bool read(int count, QByteArray &bytes, QString &error) override
        {
            // Nothing is consumed, so each read starts at the first byte of `answer`. With 2 bytes
            // there and a `count` of 4, the caller gets 2 bytes and false, with `error` untouched.
            bytes = m_owner->answer.left(count);
            return step("read", error) && bytes.size() == count;
        }
        void close() override { ++m_owner->closes; }

    private:
        bool step(const char *name, QString &error) const
        {
            if (m_owner->failAt != QLatin1String(name))
                return true;
            error = m_owner->error;
            return false;
        }
        FakeI2c *m_owner;
    };
};
