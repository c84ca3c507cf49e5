// The GPIO output line, through a fake chip and on this machine's missing one.
#include "FakeGpio.h"
#include "GPIOWriter.h"
#include "LogCapture.h"
#include "TempSysroot.h"

#include <gtest/gtest.h>

namespace {

TEST(GPIOWriter, StartsLowAndFollowsItsWrites)
{
    FakeGpio gpio;
    LogCapture log;
    {
        GPIOWriter writer;
        ASSERT_EQ(gpio.lines().count(21), 1u);
        EXPECT_EQ(gpio.lines().at(21).consumer, "GPIOWriter");
        EXPECT_TRUE(gpio.lines().at(21).output);
        EXPECT_TRUE(log.messages(QtInfoMsg).contains("GPIOWriter initialized on line 21"));
        writer.setHigh();
        writer.setLow();
        writer.setLow();
        // The first false is the level recorded at opening, before any write; the repeated
        // setLow() is written again, not skipped.
        EXPECT_EQ(gpio.lines().at(21).values, std::vector<bool>({false, true, false, false}));
    }
    EXPECT_TRUE(gpio.lines().at(21).released);
}

TEST(GPIOWriter, FailedWriteIsLogged)
{
    FakeGpio gpio;
    LogCapture log;
    GPIOWriter writer;
    // Set after construction, so opening succeeds and only the write fails.
    gpio.writeError = "Input/output error";
    writer.setHigh();
    EXPECT_TRUE(log.messages(QtInfoMsg).contains("Failed to write GPIO value: Input/output error"));
}

TEST(GPIOWriter, LineHeldElsewhereMakesEveryWriteSilent)
{
    FakeGpio gpio;
    // Set before construction, because the writer requests its line there.
    gpio.busyLines[21] = "Device or resource busy";
    LogCapture log;
    GPIOWriter writer;
    EXPECT_EQ(log.messages(), QStringList({"Failed to open/write GPIO: Device or resource busy"}));
    writer.setHigh();
    writer.setLow();
    writer.setValue(true);
    // Still the single message from opening.
    EXPECT_EQ(log.messages().size(), 1);
}

TEST(GPIOWriter, MissingChipOnThisMachine)
{
    TempSysroot root;
    LogCapture log;
    GPIOWriter writer;
    const QStringList messages = log.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith("Failed to open/write GPIO: ")) << messages.first().toStdString();
    writer.setHigh();
    writer.setLow();
    EXPECT_EQ(log.messages().size(), 1);
}

// Start-up has named the chip as not simulated here: the writer says nothing more of it.
TEST(GPIOWriter, ChipKnownNotSimulatedIsNotReportedAgain)
{
    TempSysroot root;
    root.writeFile("/etc/vyr-not-simulated", "/dev/gpiochip0\n/dev/i2c-1\n");
    LogCapture log;
    GPIOWriter writer;
    writer.setHigh();
    EXPECT_EQ(log.messages(), QStringList());
}

} // namespace
