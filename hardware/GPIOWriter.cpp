/*
 * Sets one GPIO output line through a request made in the constructor. setHigh and setLow both end
 * in setValue, which does nothing when the request failed, so callers need no check of their own.
 */
#include "GPIOWriter.h"

#include "Platform.h"

#include <QDebug>

namespace {
constexpr unsigned cOutputLine = 21;
const QString cChipPath = QStringLiteral("/dev/gpiochip0");
}

GPIOWriter::GPIOWriter(QObject *parent) : QObject(parent)
{
    QString error;
    chip = Gpio::openChip(cChipPath, error);
    if (chip)
        lineRequest = chip->requestOutput(cOutputLine, QStringLiteral("GPIOWriter"), error);
    // Also reached when the chip did not open; error then holds the text of that step.
    if (!lineRequest) {
        // A chip this machine cannot simulate was named once at start already.
        if (chip || !Platform::notSimulated(cChipPath))
            qInfo() << "Failed to open/write GPIO:" << qUtf8Printable(error);
        return;
    }
    qInfo() << "GPIOWriter initialized on line" << cOutputLine;
}

GPIOWriter::~GPIOWriter()
{
    // The line request is released before the chip it came from.
    lineRequest.reset();
    chip.reset();
}

void GPIOWriter::setHigh()
{
    setValue(true);
}

void GPIOWriter::setLow()
{
    setValue(false);
}

void GPIOWriter::setValue(bool value)
{
    if (!lineRequest)
        return;
    QString error;
    if (!lineRequest->setValue(value, error))
        qInfo() << "Failed to write GPIO value:" << qUtf8Printable(error);
}
