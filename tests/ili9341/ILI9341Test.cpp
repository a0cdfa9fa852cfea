#include "ili9341/ILI9341.h"

#include "ili9341/DEV_Config.h"
#include "support/PanelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A command byte followed by its parameters, as the panel must receive them.
struct Step {
    uint8_t command;
    std::vector<uint8_t> data;
};

// Command bytes go out with data/command low and parameter bytes with it high, with chip select
// low for both.
std::vector<PanelRig::WireByte> wire(const std::vector<Step>& steps)
{
    std::vector<PanelRig::WireByte> bytes;
    for (const Step& step : steps) {
        bytes.push_back({step.command, 0, 0});
        for (uint8_t value : step.data)
            bytes.push_back({value, 0, 1});
    }
    return bytes;
}

void expectWire(const std::vector<PanelRig::WireByte>& actual, const std::vector<PanelRig::WireByte>& expected)
{
    // The sizes are asserted first, so a length mismatch stops the check before it indexes out of
    // range.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].value, expected[i].value) << "byte " << i;
        EXPECT_EQ(actual[i].chipSelect, 0) << "chip select during byte " << i;
        EXPECT_EQ(actual[i].dataCommand, expected[i].dataCommand) << "data/command during byte " << i;
    }
}

// What ILI9341_Init sends after the reset.
const std::vector<Step> INIT_SEQUENCE = {
    {0xCF, {0x00, 0xC1, 0x30}},
    {0xED, {0x64, 0x03, 0x12, 0x81}},
    {0xE8, {0x85, 0x00, 0x78}},
    {0xCB, {0x39, 0x2C, 0x00, 0x34, 0x02}},
    {0xF7, {0x20}},
    {0xEA, {0x00, 0x00}},
    {0xC0, {0x13}},
    {0xC1, {0x13}},
    {0xC5, {0x22, 0x35}},
    {0xC7, {0xBD}},
    {0x21, {}},
    {0x36, {0x08}},
    {0xB6, {0x0A, 0xA2}},
    {0x3A, {0x55}},
    {0xF6, {0x01, 0x30}},
    {0xB1, {0x00, 0x1B}},
    {0xF2, {0x00}},
    {0x26, {0x01}},
    {0xE0, {0x0F, 0x35, 0x31, 0x0B, 0x0E, 0x06, 0x49, 0xA7, 0x33, 0x07, 0x0F, 0x03, 0x0C, 0x0A, 0x00}},
    {0xE1, {0x00, 0x0A, 0x0F, 0x04, 0x11, 0x08, 0x36, 0x58, 0x4D, 0x07, 0x10, 0x0C, 0x32, 0x34, 0x0F}},
    {0x11, {}},
    {0x29, {}},
    {0x36, {0x68}},
};

// Columns run 0 to 319 (0x013F) and rows 0 to 239 (0x00EF), then 0x2C follows with no parameters:
// 11 bytes in all.
const std::vector<Step> FULL_WINDOW = {
    {0x2A, {0x00, 0x00, 0x01, 0x3F}},
    {0x2B, {0x00, 0x00, 0x00, 0xEF}},
    {0x2C, {}},
};

class ILI9341Test : public ::testing::Test {
protected:
    // Opens the module inside a capture that is then discarded and clears the recorder, so each
    // test sees only its own traffic.
    void SetUp() override
    {
        CaptureStdout();
        ASSERT_EQ(ILI9341_DEV_ModuleInit(), 0);
        std::fflush(stdout);
        GetCapturedStdout();
        rig.recorder.clear();
    }

    PanelRig rig;
};

} // namespace

TEST_F(ILI9341Test, InitResetsThePanelAndSendsTheSequenceByteByByte)
{
    ILI9341_Init();

    std::vector<int> resetLevels;
    // Only level changes before the first SPI write are kept, so the pulse high, low, high is
    // checked apart from any later activity.
    for (const HwioEvent& event : rig.recorder.events()) {
        if (event.kind == HwioEvent::SpiWrite)
            break;
        if (event.kind == HwioEvent::Level && event.line == 27)
            resetLevels.push_back(event.level);
    }
    EXPECT_EQ(resetLevels, (std::vector<int>{1, 0, 1}));

    expectWire(rig.wireBytes(), wire(INIT_SEQUENCE));
    for (size_t size : rig.transferSizes())
        EXPECT_EQ(size, 1u) << "every command and parameter byte is its own transfer";
    // Chip select is left high once the sequence is done.
    EXPECT_EQ(rig.recorder.levels().at(ILI9341_CS_PIN), 1) << "chip select rests high";
}

TEST_F(ILI9341Test, DirectionTakesTheLowTwoBits)
{
    struct Case {
        uint8_t direction;
        uint8_t data;
    };
    // Only direction & 3 is used, so 5 & 3 = 1 gives the same 0x68 as 1.
    for (const Case& c : {Case{0, 0x08}, Case{1, 0x68}, Case{2, 0xC8}, Case{3, 0xA8}, Case{5, 0x68}}) {
        rig.recorder.clear();
        ILI9341_direction(c.direction);
        expectWire(rig.wireBytes(), wire({{0x36, {c.data}}}));
    }
}

TEST_F(ILI9341Test, SetWindowSendsInclusiveEndsHighByteFirst)
{
    // The ends are sent inclusive: 320 by 240 from the origin becomes 0 to 319 and 0 to 239.
    ILI9341_SetWindow(0, 0, 320, 240);
    expectWire(rig.wireBytes(), wire(FULL_WINDOW));

    rig.recorder.clear();
    // x runs 0x123 to 0x200 - 1 = 0x1FF and y runs 2 to 0x101 - 1 = 0x100, each value high byte
    // first.
    ILI9341_SetWindow(0x123, 2, 0x200, 0x101);
    expectWire(rig.wireBytes(), wire({{0x2A, {0x01, 0x23, 0x01, 0xFF}}, {0x2B, {0x00, 0x02, 0x01, 0x00}}, {0x2C, {}}}));
}

TEST_F(ILI9341Test, AFullFrameGoesOutAsDataInChunksOfAtMost4096Bytes)
{
    std::vector<uint8_t> frame(ILI9341_FRAME_BYTES);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + i / 256);
    ILI9341_Display_nByte(frame.data(), static_cast<uint32_t>(frame.size()));

    // Eleven one-byte window transfers come first, then 37 full chunks of 4096 bytes and a
    // 2048-byte remainder: 37 * 4096 + 2048 = 153600 frame bytes.
    std::vector<size_t> expectedSizes(11, 1);
    expectedSizes.insert(expectedSizes.end(), 37, 4096);
    expectedSizes.push_back(2048);
    EXPECT_EQ(rig.transferSizes(), expectedSizes);

    auto expected = wire(FULL_WINDOW);
    for (uint8_t value : frame)
        expected.push_back({value, 0, 1});
    expectWire(rig.wireBytes(), expected);
    EXPECT_EQ(rig.recorder.levels().at(ILI9341_CS_PIN), 1);
}

TEST_F(ILI9341Test, ATransferErrorStopsTheFrameWithAMessage)
{
    // Transfer index 13 fails. Indices 0 to 10 are the window bytes and 11 and 12 the first two
    // chunks, so the frame stops at the third chunk with one message and chip select released.
    rig.spiBackend->writeResult = [](int index, int count) { return index == 13 ? platform::HWIO_SPI_XFER_FAILED : count; };
    std::vector<uint8_t> frame(ILI9341_FRAME_BYTES, 0xAB);
    CaptureStdout();
    ILI9341_Display_nByte(frame.data(), ILI9341_FRAME_BYTES);
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), "ILI9341: SPI write error -48\n");
    EXPECT_EQ(rig.transferSizes().size(), 14u) << "11 window bytes, two good chunks and the failed one";
    EXPECT_EQ(rig.recorder.levels().at(ILI9341_CS_PIN), 1);
}

TEST_F(ILI9341Test, ClearFillsTheScreenWithOneColour)
{
    struct Case {
        uint16_t color;
        uint8_t high;
        uint8_t low;
    };
    // Each pixel goes out high byte first, so 0xF81F gives alternating 0xF8 and 0x1F after the 11
    // window bytes.
    for (const Case& c : {Case{0, 0, 0}, Case{0xF81F, 0xF8, 0x1F}}) {
        rig.recorder.clear();
        ILI9341_Clear(c.color);
        const auto bytes = rig.wireBytes();
        ASSERT_EQ(bytes.size(), 11 + ILI9341_FRAME_BYTES);
        for (size_t i = 11; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i].value, (i - 11) % 2 == 0 ? c.high : c.low) << "byte " << i;
    }
}

TEST(ILI9341WithoutSpi, TheInvalidHandleIsToldOnceWhenItStartsAndOnceAtTheCloseWithItsCountAndPixelsAreSkipped)
{
    // Chip 0 is present but no SPI device, so init fails and the SPI handle stays -1.
    PanelRig rig({0}, {});
    CaptureStdout();
    ILI9341_DEV_ModuleInit();
    std::fflush(stdout);
    GetCapturedStdout();

    std::vector<uint8_t> frame(ILI9341_FRAME_BYTES, 0xFF);
    CaptureStdout();
    ILI9341_Display_nByte(frame.data(), ILI9341_FRAME_BYTES);
    std::fflush(stdout);
    // Only the window bytes count as failed writes. The pixel chunks are skipped, with neither a
    // transfer nor a count.
    EXPECT_EQ(GetCapturedStdout(), "ILI9341: SPI handle invalid (-1)\n") << "the eleven window bytes of the frame";

    CaptureStdout();
    for (int i = 0; i < 9; ++i)
        ILI9341_Display_nByte(frame.data(), ILI9341_FRAME_BYTES);
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), "") << "later frames add to the count only";

    CaptureStdout();
    ILI9341_DEV_ModuleExit();
    std::fflush(stdout);
    // Ten frames of 11 window bytes each give 10 * 11 = 110.
    EXPECT_EQ(GetCapturedStdout(), "ILI9341: SPI handle invalid (-1) ended, 110 times in all\n");
    EXPECT_TRUE(rig.transferSizes().empty());
}

TEST(ILI9341WithChipSelectHeld, ThePanelIsInitialisedAndFramesGoOutWithChipSelectWritesIgnored)
{
    PanelRig rig;
    // Chip select is held by another driver, so its claim and writes fail, but init and the frames
    // still go ahead.
    rig.gpioBackend->heldLines = {ILI9341_CS_PIN};
    CaptureStdout();
    ASSERT_EQ(ILI9341_DEV_ModuleInit(), 0);
    ILI9341_Init();
    std::vector<uint8_t> frame(ILI9341_FRAME_BYTES);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    ILI9341_Display_nByte(frame.data(), ILI9341_FRAME_BYTES);
    ILI9341_Display_nByte(frame.data(), ILI9341_FRAME_BYTES);
    std::fflush(stdout);
    const std::string output = GetCapturedStdout();

    EXPECT_EQ(output, "ILI9341: GPIO 8 claim failed (-11)\n"
                      "ILI9341: GPIO 8 write failed (-75)\n"
                      "ILI9341: USE_SPI\r\n"
                      "ILI9341: Attempting to open SPI bus 0, device 0...\n"
                      "ILI9341: SPI opened successfully, handle=0\n")
        << "one line each for the claim and the writes, however many frames follow";
    // The init sequence is followed by two full frames, and expectWire still sees chip select low
    // on every byte.
    auto expected = wire(INIT_SEQUENCE);
    for (int copy = 0; copy < 2; ++copy) {
        const auto window = wire(FULL_WINDOW);
        expected.insert(expected.end(), window.begin(), window.end());
        for (uint8_t value : frame)
            expected.push_back({value, 0, 1});
    }
    expectWire(rig.wireBytes(), expected);
    for (const HwioEvent& event : rig.recorder.events())
        EXPECT_NE(event.line, ILI9341_CS_PIN) << "the held line is never driven";

    CaptureStdout();
    ILI9341_DEV_ModuleExit();
    std::fflush(stdout);
    const std::string closing = GetCapturedStdout();
    // The count is not pinned; the check is only that the closing output is this one line.
    EXPECT_EQ(closing.rfind("ILI9341: GPIO 8 write failed (-75) ended, ", 0), 0u) << closing;
    EXPECT_EQ(std::count(closing.begin(), closing.end(), '\n'), 1) << closing;
}
