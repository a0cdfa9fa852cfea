/*
 * Drives HwioGpio through a fake backend whose recorder keeps the line levels and backend events.
 * It checks the error codes for unknown chips and bad line numbers, and for lines never claimed,
 * held elsewhere, or claimed as inputs. It also checks that closing a chip handle refuses later
 * use of it.
 */
#include "platform/HwioGpio.h"

#include "support/FakeHwio.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

class HwioGpioTest : public ::testing::Test {
protected:
    HwioRecorder recorder;
    HwioGpio gpio{std::make_unique<FakeGpioBackend>(recorder, std::set<int>{0, 2}, 28)};
};

} // namespace

TEST_F(HwioGpioTest, OpensOnlyChipsThatExist)
{
    EXPECT_EQ(gpio.gpiochipOpen(0), 0);
    // Handles count up in open order, not by chip number: chip 2 gets handle 1.
    EXPECT_EQ(gpio.gpiochipOpen(2), 1);
    EXPECT_EQ(gpio.gpiochipOpen(1), HWIO_BAD_GPIOCHIP);
    EXPECT_EQ(gpio.gpiochipOpen(-1), HWIO_BAD_GPIOCHIP);
}

TEST_F(HwioGpioTest, LinesMustBeClaimedAsOutputsBeforeTheyAreDriven)
{
    const int chip = gpio.gpiochipOpen(0);
    ASSERT_GE(chip, 0);
    EXPECT_EQ(gpio.gpioWrite(chip, 8, 1), HWIO_GPIO_NOT_ALLOCATED);
    EXPECT_EQ(gpio.gpioRead(chip, 8), HWIO_GPIO_NOT_ALLOCATED);
    EXPECT_EQ(gpio.gpioClaimOutput(chip, 28, 0), HWIO_BAD_GPIO_NUMBER);
    EXPECT_EQ(gpio.gpioClaimOutput(chip, -1, 0), HWIO_BAD_GPIO_NUMBER);

    ASSERT_EQ(gpio.gpioClaimOutput(chip, 8, 1), HWIO_OKAY);
    EXPECT_EQ(gpio.gpioRead(chip, 8), 1);
    EXPECT_EQ(gpio.gpioWrite(chip, 8, 0), HWIO_OKAY);
    EXPECT_EQ(gpio.gpioRead(chip, 8), 0);
    EXPECT_EQ(gpio.gpioWrite(chip, 8, 7), HWIO_OKAY) << "any non-zero level is high";
    // The written 7 reaches the backend as 1.
    EXPECT_EQ(recorder.levels().at(8), 1);

    ASSERT_EQ(gpio.gpioClaimInput(chip, 9), HWIO_OKAY);
    EXPECT_EQ(gpio.gpioWrite(chip, 9, 1), HWIO_NOT_PERMITTED) << "an input cannot be driven";

    EXPECT_EQ(gpio.gpioFree(chip, 8), HWIO_OKAY);
    EXPECT_EQ(gpio.gpioFree(chip, 8), HWIO_GPIO_NOT_ALLOCATED);
    EXPECT_EQ(gpio.gpioWrite(chip, 8, 1), HWIO_GPIO_NOT_ALLOCATED);
}

TEST(HwioGpioHeldLines, ALineAKernelDriverHoldsIsRefusedAsBusyAndStaysUnclaimed)
{
    HwioRecorder recorder;
    auto backend = std::make_unique<FakeGpioBackend>(recorder);
    backend->heldLines = {8};
    HwioGpio gpio(std::move(backend));
    const int chip = gpio.gpiochipOpen(0);
    ASSERT_GE(chip, 0);

    EXPECT_EQ(gpio.gpioClaimOutput(chip, 8, 1), HWIO_GPIO_IN_USE);
    EXPECT_EQ(gpio.gpioClaimInput(chip, 8), HWIO_GPIO_IN_USE);
    EXPECT_EQ(gpio.gpioWrite(chip, 8, 0), HWIO_GPIO_NOT_ALLOCATED);
    EXPECT_EQ(gpio.gpioClaimOutput(chip, 25, 0), HWIO_OKAY) << "other lines are free";
    for (const HwioEvent& event : recorder.events())
        EXPECT_NE(event.line, 8);
}

TEST_F(HwioGpioTest, ClosedHandlesAreRefusedAndTheirChipIsReleased)
{
    const int chip = gpio.gpiochipOpen(0);
    ASSERT_EQ(gpio.gpioClaimOutput(chip, 25, 0), HWIO_OKAY);
    EXPECT_EQ(gpio.gpiochipClose(chip), HWIO_OKAY);
    EXPECT_EQ(gpio.gpiochipClose(chip), HWIO_BAD_HANDLE);
    EXPECT_EQ(gpio.gpioWrite(chip, 25, 1), HWIO_BAD_HANDLE);
    EXPECT_EQ(gpio.gpioClaimOutput(chip, 25, 1), HWIO_BAD_HANDLE);
    EXPECT_EQ(gpio.gpioWrite(-1, 25, 1), HWIO_BAD_HANDLE);

    const auto events = recorder.events();
    ASSERT_FALSE(events.empty());
    // Closing the handle ends in a ChipClose event, after the claim made on it.
    EXPECT_EQ(events.back().kind, HwioEvent::ChipClose);
}

TEST(HwioGpioLibgpiod, AChipThatDoesNotExistGivesAnError)
{
    // With no fake backend, chip 987 is expected not to exist on the host. Handle 0 was never
    // opened, so it is refused.
    HwioGpio gpio;
    EXPECT_LT(gpio.gpiochipOpen(987), 0);
    EXPECT_EQ(gpio.gpioWrite(0, 8, 1), HWIO_BAD_HANDLE);
}
