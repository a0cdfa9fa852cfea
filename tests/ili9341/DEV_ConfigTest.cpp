/*
 * Tests the ILI9341 device layer against PanelRig. The rig records every claim, level change, SPI
 * open, write and close. It can be told which GPIO chips and SPI (bus, device) pairs exist, which
 * lines another driver holds, and what each SPI write returns. ModuleInit claims the control lines
 * and opens SPI, falling back from device 0 to device 1; ModuleExit closes both handles, setting
 * them back to -1. A write failure is printed once when it starts. A different result, ModuleInit
 * or ModuleExit ends it with a count, kept separately for byte writes, multi-byte transfers and
 * each GPIO line.
 */
#include "ili9341/DEV_Config.h"

#include "support/PanelRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Stdout is flushed before the capture is read, so buffered printf output is neither lost nor left
// over for the next capture.
std::string stdoutOf(const std::function<void()>& action)
{
    CaptureStdout();
    action();
    std::fflush(stdout);
    return GetCapturedStdout();
}

std::vector<HwioEvent> eventsOfKind(const HwioRecorder& recorder, HwioEvent::Kind kind)
{
    std::vector<HwioEvent> found;
    for (const HwioEvent& event : recorder.events()) {
        if (event.kind == kind)
            found.push_back(event);
    }
    return found;
}

} // namespace

TEST(DEV_Config, ModuleInitClaimsTheLinesAtRestAndOpensSpiChannelZero)
{
    PanelRig rig;
    std::string output;
    output = stdoutOf([] { EXPECT_EQ(ILI9341_DEV_ModuleInit(), 0); });

    const auto claims = eventsOfKind(rig.recorder, HwioEvent::Claim);
    ASSERT_EQ(claims.size(), 3u);
    // Lines are claimed in the order 8, 27, 25, each as an output. The later messages show that 8
    // is ILI9341_CS_PIN and 25 is ILI9341_DC_PIN.
    EXPECT_EQ(claims[0].line, 8);
    EXPECT_EQ(claims[1].line, 27);
    EXPECT_EQ(claims[2].line, 25);
    for (const HwioEvent& claim : claims)
        EXPECT_TRUE(claim.output);
    EXPECT_EQ(rig.recorder.levels(), (std::map<int, int>{{8, 1}, {25, 0}, {27, 1}}));

    const auto opens = eventsOfKind(rig.recorder, HwioEvent::SpiOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].bus, 0);
    EXPECT_EQ(opens[0].channel, 0);
    EXPECT_EQ(opens[0].speedHz, 40000000);
    EXPECT_EQ(opens[0].mode, 0);
    EXPECT_GE(ILI9341_GPIO_Handle, 0);
    EXPECT_GE(ILI9341_SPI_Handle, 0);
    EXPECT_EQ(output, "ILI9341: USE_SPI\r\n"
                      "ILI9341: Attempting to open SPI bus 0, device 0...\n"
                      "ILI9341: SPI opened successfully, handle=0\n");

    ILI9341_DEV_ModuleExit();
    EXPECT_EQ(ILI9341_GPIO_Handle, -1);
    EXPECT_EQ(ILI9341_SPI_Handle, -1);
    EXPECT_EQ(eventsOfKind(rig.recorder, HwioEvent::SpiClose).size(), 1u);
    EXPECT_EQ(eventsOfKind(rig.recorder, HwioEvent::ChipClose).size(), 1u);
}

TEST(DEV_Config, FallsBackToChannelOneAndReportsBothAttempts)
{
    // Only chip 0 and SPI bus 0 device 1 exist. Device 0 fails with -28, and init still returns 0
    // by using device 1.
    PanelRig rig({0}, {{0, 1}});
    const std::string output = stdoutOf([] { EXPECT_EQ(ILI9341_DEV_ModuleInit(), 0); });

    EXPECT_THAT(output, HasSubstr("ILI9341: SPI open failed with error -28\n"
                                  "ILI9341: Trying SPI bus 0, device 1 instead...\n"
                                  "ILI9341: SPI device 1 opened successfully, handle=0\n"));
    stdoutOf([] { EXPECT_EQ(ILI9341_DEV_SPI_WriteByte(0x5A), 1); });
    const auto writes = eventsOfKind(rig.recorder, HwioEvent::SpiWrite);
    ASSERT_EQ(writes.size(), 1u);
    // Later writes go to the fallback channel.
    EXPECT_EQ(writes[0].channel, 1);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{0x5A});
}

TEST(DEV_Config, WithoutAnySpiDeviceTheChipStaysOpenUntilExit)
{
    // With no SPI device at all, init returns 255 but keeps the GPIO chip open; only ModuleExit
    // closes it.
    PanelRig rig({0}, {});
    const std::string output = stdoutOf([] { EXPECT_EQ(ILI9341_DEV_ModuleInit(), 255); });

    EXPECT_THAT(output, HasSubstr("ILI9341: SPI device 1 also failed with error -28\n"));
    EXPECT_EQ(ILI9341_SPI_Handle, -1);
    EXPECT_GE(ILI9341_GPIO_Handle, 0);
    EXPECT_TRUE(eventsOfKind(rig.recorder, HwioEvent::ChipClose).empty());
    ILI9341_DEV_ModuleExit();
    EXPECT_EQ(eventsOfKind(rig.recorder, HwioEvent::ChipClose).size(), 1u);
    EXPECT_EQ(ILI9341_GPIO_Handle, -1);
}

TEST(DEV_Config, WithoutTheGpioChipNothingIsOpened)
{
    // Without chip 0, init stops at its first step: one message, both handles at -1, and not a
    // single recorded event, so no SPI open is attempted.
    PanelRig rig({}, {{0, 0}});
    const std::string output = stdoutOf([] { EXPECT_EQ(ILI9341_DEV_ModuleInit(), 255); });

    EXPECT_EQ(output, "ILI9341: gpiochip0 Export Failed\n");
    EXPECT_EQ(ILI9341_GPIO_Handle, -1);
    EXPECT_EQ(ILI9341_SPI_Handle, -1);
    EXPECT_TRUE(rig.recorder.events().empty());
}

TEST(DEV_Config, ByteWritesReportInvalidHandlesAndErrorsButNotABadCount)
{
    PanelRig rig;
    // Before ModuleInit the SPI handle is -1, so the write returns -1 and no transfer is recorded.
    EXPECT_EQ(stdoutOf([] { EXPECT_EQ(ILI9341_DEV_SPI_WriteByte(0x11), -1); }), "ILI9341: SPI handle invalid (-1)\n");

    stdoutOf([] { ASSERT_EQ(ILI9341_DEV_ModuleInit(), 0); });
    struct Case {
        int result;
        std::string message;
    };
    // The backend's result is passed straight back. A success and HWIO_BAD_SPI_COUNT print
    // nothing, while HWIO_SPI_XFER_FAILED prints -48.
    for (const Case& c : std::vector<Case>{{1, ""},
                                           {platform::HWIO_BAD_SPI_COUNT, ""},
                                           {platform::HWIO_SPI_XFER_FAILED, "ILI9341: SPI write error -48\n"}}) {
        rig.spiBackend->writeResult = [&](int, int) { return c.result; };
        EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(ILI9341_DEV_SPI_WriteByte(0x22), c.result); }), c.message) << c.result;
    }
}

TEST(DEV_Config, AFailureIsToldWhenItStartsAndWhenItEndsWithItsCount)
{
    PanelRig rig;
    EXPECT_EQ(stdoutOf([] {
                  for (int i = 0; i < 3; ++i)
                      ILI9341_DEV_SPI_WriteByte(0x11);
              }),
              "ILI9341: SPI handle invalid (-1)\n");
    // The three failed writes printed a single line. ModuleInit's output opens with the closing
    // line, carrying the count 3.
    EXPECT_EQ(stdoutOf([] { ASSERT_EQ(ILI9341_DEV_ModuleInit(), 0); }).rfind(
                  "ILI9341: SPI handle invalid (-1) ended, 3 times in all\n", 0),
              0u)
        << "opening the module ends it";

    struct Step {
        int result;
        std::string message;
    };
    // Trace: the first -48 starts a run and prints; the second only counts. Then -5 ends the -48
    // run at 2 and starts its own run, and a success ends -5 at 1. A second success prints
    // nothing, and -48 then starts afresh.
    const std::vector<Step> steps = {
        {platform::HWIO_SPI_XFER_FAILED, "ILI9341: SPI write error -48\n"},
        {platform::HWIO_SPI_XFER_FAILED, ""},
        {platform::HWIO_BAD_HANDLE, "ILI9341: SPI write error -48 ended, 2 times in all\nILI9341: SPI write error -5\n"},
        {1, "ILI9341: SPI write error -5 ended, 1 times in all\n"},
        {1, ""},
        {platform::HWIO_SPI_XFER_FAILED, "ILI9341: SPI write error -48\n"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        rig.spiBackend->writeResult = [result = steps[i].result](int, int) { return result; };
        EXPECT_EQ(stdoutOf([] { ILI9341_DEV_SPI_WriteByte(0x22); }), steps[i].message) << "byte " << i;
    }
    // writeResult still returns the failure. Write_nByte keeps a run of its own, so it prints a
    // fresh start even though the byte-write run of -48 is still open.
    const std::vector<uint8_t> chunk(16, 0x33);
    EXPECT_EQ(stdoutOf([&] { ILI9341_DEV_SPI_Write_nByte(chunk.data(), 16); }), "ILI9341: SPI write error -48\n")
        << "transfers fail on their own";
    EXPECT_EQ(stdoutOf([&] { ILI9341_DEV_SPI_Write_nByte(chunk.data(), 16); }), "");
    // Exit ends the byte-write run (count 1) before the transfer run (count 2).
    EXPECT_EQ(stdoutOf([] { ILI9341_DEV_ModuleExit(); }), "ILI9341: SPI write error -48 ended, 1 times in all\n"
                                                          "ILI9341: SPI write error -48 ended, 2 times in all\n")
        << "closing the module ends both";
}

TEST(DEV_Config, EveryLineTellsItsOwnFailingWrites)
{
    // With no chip, every GPIO write fails with -5.
    PanelRig rig({}, {});
    stdoutOf([] { EXPECT_EQ(ILI9341_DEV_ModuleInit(), 255); });
    const std::string output = stdoutOf([] {
        for (int i = 0; i < 5; ++i) {
            ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 0);
            ILI9341_DEV_Digital_Write(ILI9341_DC_PIN, 1);
        }
    });
    EXPECT_EQ(output, "ILI9341: GPIO 8 write failed (-5)\nILI9341: GPIO 25 write failed (-5)\n")
        << "the two lines alternate without ending each other";
    // Each line keeps its own count of 5, and exit reports them in the order 8, then 25.
    EXPECT_EQ(stdoutOf([] { ILI9341_DEV_ModuleExit(); }), "ILI9341: GPIO 8 write failed (-5) ended, 5 times in all\n"
                                                          "ILI9341: GPIO 25 write failed (-5) ended, 5 times in all\n");
}

TEST(DEV_Config, ALineHeldByTheSpiDriverIsToldOnceAndTheOthersAreClaimed)
{
    PanelRig rig;
    rig.gpioBackend->heldLines = {ILI9341_CS_PIN};
    const std::string output = stdoutOf([] { EXPECT_EQ(ILI9341_DEV_ModuleInit(), 0); });

    EXPECT_EQ(output.rfind("ILI9341: GPIO 8 claim failed (-11)\nILI9341: GPIO 8 write failed (-75)\n", 0), 0u)
        << output;
    const auto claims = eventsOfKind(rig.recorder, HwioEvent::Claim);
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].line, 27);
    EXPECT_EQ(claims[1].line, 25);
    // No level is recorded for the held line.
    EXPECT_EQ(rig.recorder.levels(), (std::map<int, int>{{25, 0}, {27, 1}}));
    EXPECT_GE(ILI9341_SPI_Handle, 0);
}

TEST(DEV_Config, GpioModesZeroAnd512ClaimInputs)
{
    PanelRig rig;
    stdoutOf([] { ASSERT_EQ(ILI9341_DEV_ModuleInit(), 0); });
    rig.recorder.clear();
    // Modes 0 and 512 claim the line as an input; any other mode, such as 1, claims an output that
    // starts low.
    ILI9341_DEV_GPIO_Mode(4, 0);
    ILI9341_DEV_GPIO_Mode(5, 512);
    ILI9341_DEV_GPIO_Mode(6, 1);
    const auto claims = eventsOfKind(rig.recorder, HwioEvent::Claim);
    ASSERT_EQ(claims.size(), 3u);
    EXPECT_FALSE(claims[0].output);
    EXPECT_FALSE(claims[1].output);
    EXPECT_TRUE(claims[2].output);
    EXPECT_EQ(claims[2].level, 0);
    ILI9341_DEV_Digital_Write(6, 1);
    // A line claimed as an output reads back the level just written to it.
    EXPECT_EQ(ILI9341_DEV_Digital_Read(6), 1);
}

TEST(DEV_Config, DelayWaitsMilliseconds)
{
    const auto begin = std::chrono::steady_clock::now();
    ILI9341_DEV_Delay_ms(30);
    // Only a lower bound is checked, since a sleep can overrun.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
}
