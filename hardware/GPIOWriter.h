#pragma once

#include "Gpio.h"

#include <QObject>

#include <memory>

// Drives GPIO output line 21, low from the moment it is requested. GUI thread only.
class GPIOWriter : public QObject
{
    Q_OBJECT

public:
    explicit GPIOWriter(QObject *parent = nullptr);
    ~GPIOWriter() override;

    virtual void setHigh();
    virtual void setLow();
    virtual void setValue(bool value);

private:
    std::unique_ptr<Gpio::Chip> chip;
    std::unique_ptr<Gpio::OutputRequest> lineRequest;
};
