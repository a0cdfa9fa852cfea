// ctest-labels: threads
#include "ILI9341Controller.h"

#include "ili9341/DEV_Config.h"
#include "ili9341/ILI9341.h"
#include "support/PanelRig.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

// Atomic because the LCD thread allocates on its own thread while the test thread sets and clears
// this flag.
std::atomic<bool> s_refuseFrameBuffers{false};

} // namespace

// Lets a test refuse the LCD thread its RGB565 buffer, the one nothrow array of that size.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    // Matching on the exact frame size refuses only the panel buffer; every other nothrow array
    // allocation goes through as usual.
    if (s_refuseFrameBuffers && size == ILI9341_FRAME_BYTES)
        return nullptr;
    // Any failure of the throwing form is turned into nullptr, which keeps this operator's nothrow
    // contract.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Each channel is a different function of x and y, wrapped to 8 bits. For example, pixel (2,1)
// gets red 11, green 4 and blue 3, so neighbouring source pixels differ.
Image patternImage(int width, int height)
{
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, static_cast<uint8_t>(x * 5 + y), static_cast<uint8_t>(y * 3 + x / 2),
                           static_cast<uint8_t>(x ^ y));
    return image;
}

std::vector<uint8_t> converted(const Image& image)
{
    // Filling with 0xEE first means any byte the converter leaves unwritten shows up in
    // comparisons instead of passing as zero.
    std::vector<uint8_t> out(ILI9341_FRAME_BYTES, 0xEE);
    convertToRGB565(image, out.data());
    return out;
}

uint16_t pixelAt(const std::vector<uint8_t>& frame, int x, int y)
{
    // Rows are 320 pixels of two bytes, high byte first. Pixel (15,25) starts at (25·320+15)·2 =
    // 16030.
    const size_t offset = (static_cast<size_t>(y) * 320 + x) * 2;
    return static_cast<uint16_t>(frame[offset] << 8 | frame[offset + 1]);
}

// Whether the last full frame on the wire is `frame`.
bool lastFrameIs(const PanelRig& rig, const std::vector<uint8_t>& frame)
{
    // Only the tail of everything recorded on SPI is compared, so initialisation and per-frame
    // window bytes before the pixels do not matter.
    const std::vector<uint8_t> bytes = rig.recorder.spiBytes();
    return bytes.size() >= frame.size() && std::equal(frame.begin(), frame.end(), bytes.end() - frame.size());
}

// rig is declared before renderer, so it is built first and destroyed last. The 320×240 renderer
// matches the panel, so conversion is one pixel to one pixel.
class LcdThreadTest : public ::testing::Test {
protected:
    LcdThreadTest() { renderer.init(320, 240); }

    PanelRig rig;
    StbRenderer renderer;
};

} // namespace

TEST(ConvertToRGB565, PacksFiveSixFiveBitsHighByteFirst)
{
    struct Case {
        uint8_t r, g, b;
        uint8_t high, low;
    };
    // Case {8,4,8}: 8>>3 = 1 shifted by 11 is 0x0800, 4>>2 = 1 shifted by 5 is 0x0020, and 8>>3 =
    // 1. Together that is 0x0821, giving high byte 0x08 and low byte 0x21.
    const Case cases[] = {
        {255, 255, 255, 0xFF, 0xFF}, {255, 0, 0, 0xF8, 0x00}, {0, 255, 0, 0x07, 0xE0},
        {0, 0, 255, 0x00, 0x1F},     {8, 4, 8, 0x08, 0x21},   {0, 0, 0, 0x00, 0x00},
    };
    Image image(320, 240);
    // Pixel i goes to (37i, 41i), so each case has its own pixel, up to (185,205), inside 320×240.
    for (size_t i = 0; i < std::size(cases); ++i)
        image.setPixel(static_cast<int>(i * 37), static_cast<int>(i * 41), cases[i].r, cases[i].g, cases[i].b);
    const auto frame = converted(image);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const size_t offset = (i * 41 * 320 + i * 37) * 2;
        EXPECT_EQ(frame[offset], cases[i].high) << "case " << i;
        EXPECT_EQ(frame[offset + 1], cases[i].low) << "case " << i;
    }
}

TEST(ConvertToRGB565, SamplesLargerSourcesAtEverySecondPixelOfEverySecondRow)
{
    const Image large = patternImage(640, 480);
    const auto frame = converted(large);
    Image expected(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = &large.pixels[(static_cast<size_t>(2 * y) * 640 + 2 * x) * 3];
            expected.setPixel(x, y, p[0], p[1], p[2]);
        }
    EXPECT_EQ(frame, converted(expected));
    // The second check shows that the 640×480 result is not just the 320×240 pattern, so the
    // halving really took place.
    EXPECT_NE(frame, converted(patternImage(320, 240)));
}

TEST(ConvertToRGB565, EveryRunLengthPacksLikeSinglePixels)
{
    // Counts fall on both sides of 16, 32 and 48 and include a full 320×240 frame. The 16 spare
    // bytes of 0xEE catch any write past count·2.
    for (size_t count : {size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{47}, size_t{48}, size_t{53}, size_t{76800}}) {
        std::vector<uint8_t> rgb(count * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>(i * 151 + i / 7);
        std::vector<uint8_t> out(count * 2 + 16, 0xEE);
        packRGB565Pixels(rgb.data(), out.data(), count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned value = (rgb[i * 3] >> 3) << 11 | (rgb[i * 3 + 1] >> 2) << 5 | rgb[i * 3 + 2] >> 3;
            ASSERT_EQ(out[i * 2], value >> 8) << count << " pixels, pixel " << i;
            ASSERT_EQ(out[i * 2 + 1], value & 0xFF) << count << " pixels, pixel " << i;
        }
        for (size_t i = count * 2; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << "written past the end with " << count << " pixels";
    }
}

TEST(ConvertToRGB565, AnEmptyImageGivesBlack)
{
    // A default, empty Image still gives a full-size frame, every byte zero.
    EXPECT_EQ(converted(Image()), std::vector<uint8_t>(ILI9341_FRAME_BYTES, 0));
}

TEST_F(LcdThreadTest, InitialisesThePanelThenShowsEachFrameItTakes)
{
    ILI9341Controller controller;
    EXPECT_EQ(controller.getImageBuffer().pixels, Image(320, 240).pixels) << "black before the first frame";
    controller.setStbRenderer(&renderer);
    controller.start();
    // The second start must do nothing; the count of command-phase initialisation bytes after stop
    // confirms this.
    controller.start();
    controller.waitForReady();
    // The first byte on the wire must be the opening byte of the initialisation sequence, so that
    // sequence finishes before waitForReady returns.
    EXPECT_EQ(rig.wireBytes().at(0).value, 0xCF) << "the initialisation sequence runs before ready";

    renderer.drawRectNEW({10, 20}, {30, 40}, DrawStyle{.color = COLOR::PLANE_1, .isFilled = true});
    renderer.update();
    const auto expected = converted(renderer.image());
    ASSERT_TRUE(waitUntil([&] { return lastFrameIs(rig, expected); }));
    EXPECT_EQ(controller.getImageBuffer().pixels, renderer.image().pixels);
    // (255,214,53) packs as 31<<11 | 53<<5 | 6 = 0xFEA6 at a pixel inside the filled rectangle.
    EXPECT_EQ(pixelAt(expected, 15, 25), ((255 >> 3) << 11) | ((214 >> 2) << 5) | (53 >> 3));

    controller.stop();
    int initSequences = 0;
    for (const PanelRig::WireByte& byte : rig.wireBytes())
        initSequences += byte.value == 0xCF && byte.dataCommand == 0;
    EXPECT_EQ(initSequences, 1) << "a second start while running does nothing";
}

TEST_F(LcdThreadTest, StopWhileWaitingForAFrameReturnsAndLeavesThePanelBlankAndClosed)
{
    ILI9341Controller controller;
    controller.setStbRenderer(&renderer);
    renderer.clear();
    // The full-screen rectangle is drawn but update is not called, so the LCD thread is still
    // waiting for a frame when stop is called.
    renderer.drawRectNEW({0, 0}, {320, 240}, DrawStyle{.isFilled = true, .strokeWidth = 0});
    controller.start();
    controller.waitForReady();
    std::this_thread::sleep_for(20ms);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        controller.stop();
        stopped = true;
    });
    const bool returned = waitUntil([&] { return stopped.load(); });
    // Pushing a frame unblocks a stop that hung, so the join cannot deadlock and the failure is
    // reported by the assertion below.
    if (!returned)
        renderer.update();
    stopper.join();
    ASSERT_TRUE(returned);

    EXPECT_EQ(controller.getImageBuffer().pixels, renderer.image().pixels) << "the frame pushed by stop was taken";
    EXPECT_TRUE(lastFrameIs(rig, std::vector<uint8_t>(ILI9341_FRAME_BYTES, 0)));
    const auto events = rig.recorder.events();
    ASSERT_GE(events.size(), 2u);
    // The SPI handle is closed before the GPIO chip, and nothing reaches hardware after either
    // close.
    EXPECT_EQ(events[events.size() - 2].kind, HwioEvent::SpiClose);
    EXPECT_EQ(events.back().kind, HwioEvent::ChipClose);
    EXPECT_EQ(ILI9341_SPI_Handle, -1);
}

TEST_F(LcdThreadTest, EndsOnTheNewestOfManyQuickFrames)
{
    ILI9341Controller controller;
    controller.setStbRenderer(&renderer);
    controller.start();
    controller.waitForReady();
    // Fifty frames are sent faster than the panel can take them; intermediate frames may be
    // dropped, but the wire must end on the newest.
    for (int i = 1; i <= 50; ++i) {
        renderer.drawLineNEW({i, 0}, {i, 239}, DrawStyle{.strokeColor = Color(static_cast<uint8_t>(i), 0, 0)});
        renderer.update();
    }
    const auto expected = converted(renderer.image());
    ASSERT_TRUE(waitUntil([&] { return lastFrameIs(rig, expected); }));
    EXPECT_EQ(controller.getImageBuffer().pixels, renderer.image().pixels);
    controller.stop();
}

TEST(LcdThreadWithoutPanel, BecomesReadyAndStillHandsFramesToTheOverlay)
{
    // With this rig the panel cannot be initialised. The controller still has to become ready and
    // keep copying frames to its image buffer.
    PanelRig rig({}, {});
    StbRenderer renderer;
    renderer.init(320, 240);
    ILI9341Controller controller;
    controller.setStbRenderer(&renderer);
    testing::internal::CaptureStderr();
    controller.start();
    controller.waitForReady();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Failed to initialize ILI9341 module\n"));

    for (int frame = 1; frame <= 3; ++frame) {
        renderer.drawRectNEW({0, 0}, {frame * 10, 10}, DrawStyle{.color = COLOR::CYAN, .isFilled = true});
        renderer.update();
        ASSERT_TRUE(waitUntil([&] { return controller.getImageBuffer().pixels == renderer.image().pixels; }))
            << "frame " << frame;
    }
    controller.stop();
    // Not even the closing blank frame or closes reach the recorder when the panel never came up.
    EXPECT_TRUE(rig.recorder.events().empty()) << "nothing reaches hardware that is not there";
}

TEST(LcdThreadWithoutPanel, TellsEachFailingLineAndTheSpiHandleOnceAndTheirCountsAtTheEnd)
{
    PanelRig rig({}, {});
    StbRenderer renderer;
    renderer.init(320, 240);
    ILI9341Controller controller;
    controller.setStbRenderer(&renderer);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    controller.start();
    controller.waitForReady();
    for (int frame = 1; frame <= 3; ++frame) {
        renderer.drawRectNEW({0, 0}, {frame * 10, 10}, DrawStyle{.color = COLOR::CYAN, .isFilled = true});
        renderer.update();
        ASSERT_TRUE(waitUntil([&] { return controller.getImageBuffer().pixels == renderer.image().pixels; }));
    }
    controller.stop();
    std::fflush(stdout);
    const std::string output = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // Three frames and the blanking at the end, each 11 window bytes: every byte drives chip select
    // twice and data/command once, and each frame's pixel transfer once more.
    EXPECT_EQ(output, "ILI9341: gpiochip0 Export Failed\n"
                      "ILI9341 buffer initialized with 153600 bytes.\n"
                      "ILI9341: Starting render loop\n"
                      "ILI9341: GPIO 8 write failed (-5)\n"
                      "ILI9341: GPIO 25 write failed (-5)\n"
                      "ILI9341: SPI handle invalid (-1)\n"
                      "ILI9341: Render loop ended\n"
                      "ILI9341: SPI handle invalid (-1) ended, 44 times in all\n"
                      "ILI9341: GPIO 8 write failed (-5) ended, 96 times in all\n"
                      "ILI9341: GPIO 25 write failed (-5) ended, 48 times in all\n"
                      "ILI9341: Cleanup complete\n");
}

TEST(LcdThreadWithChipSelectHeld, ShowsEachFrameWhileTheSpiDriverDrivesChipSelect)
{
    PanelRig rig;
    // Holding the chip-select line makes its claim fail. The test expects frames to arrive anyway
    // and each GPIO 8 error to be printed only once.
    rig.gpioBackend->heldLines = {ILI9341_CS_PIN};
    StbRenderer renderer;
    renderer.init(320, 240);
    ILI9341Controller controller;
    controller.setStbRenderer(&renderer);
    testing::internal::CaptureStdout();
    controller.start();
    controller.waitForReady();
    for (int frame = 1; frame <= 3; ++frame) {
        renderer.drawRectNEW({0, 0}, {frame * 40, 30}, DrawStyle{.color = COLOR::PLANE_2, .isFilled = true});
        renderer.update();
        const auto expected = converted(renderer.image());
        ASSERT_TRUE(waitUntil([&] { return lastFrameIs(rig, expected); })) << "frame " << frame;
    }
    controller.stop();
    std::fflush(stdout);
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_THAT(output, HasSubstr("ILI9341 display initialized\n"));
    for (const char* line : {"ILI9341: GPIO 8 claim failed (-11)\n", "ILI9341: GPIO 8 write failed (-75)\n"}) {
        size_t count = 0;
        for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << line;
    }
    EXPECT_EQ(output.find("SPI handle invalid"), std::string::npos) << output;
    EXPECT_EQ(output.find("SPI write error"), std::string::npos) << output;
    EXPECT_TRUE(lastFrameIs(rig, std::vector<uint8_t>(ILI9341_FRAME_BYTES, 0))) << "blank at the end";
}

TEST_F(LcdThreadTest, WithoutAFrameBufferFramesAreTakenButNotSent)
{
    ILI9341Controller controller;
    controller.setStbRenderer(&renderer);
    // Set just before start so only the LCD thread's buffer is refused, then cleared once ready so
    // later allocations are unaffected.
    s_refuseFrameBuffers = true;
    testing::internal::CaptureStderr();
    controller.start();
    controller.waitForReady();
    s_refuseFrameBuffers = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to allocate display buffer\n");
    const size_t bytesAfterInit = rig.recorder.spiBytes().size();

    renderer.drawRectNEW({5, 5}, {50, 50}, DrawStyle{.color = COLOR::RED, .isFilled = true});
    renderer.update();
    ASSERT_TRUE(waitUntil([&] { return controller.getImageBuffer().pixels == renderer.image().pixels; }));
    // A second frame and the pause give the thread time to try sending; the SPI byte count must
    // not have grown past initialisation.
    renderer.update();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(rig.recorder.spiBytes().size(), bytesAfterInit);
    controller.stop();
}

TEST(LcdThreadReady, WaitForReadyNeverHangs)
{
    PanelRig rig;
    ILI9341Controller idle;
    // waitForReady on a controller that was never started must return at once.
    idle.waitForReady();

    ILI9341Controller withoutRenderer;
    // Started with no renderer, the controller still becomes ready and stops, and it touches no
    // hardware.
    withoutRenderer.start();
    withoutRenderer.waitForReady();
    withoutRenderer.stop();
    EXPECT_TRUE(rig.recorder.events().empty());
}

// The interrupt ends the whole process, so it runs in a forked child, where no main loop answers
// the request. The child streams a summary of every SPI transfer and close into a file: 'Z' all
// zero, 'F' all 0xFF, 'M' mixed, with the size.
TEST(LcdInterrupt, SigintUnansweredBlanksThePanelClosesItAndEndsWithStatusZero)
{
    TempDir dir;
    const std::string logPath = (dir / "hardware.log").string();
    const std::string outputPath = (dir / "stdout.txt").string();

    // The child has its own copy of the process, so the SIGINT and the exit it causes cannot end
    // the test runner.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        PanelRig rig;
        std::atomic<bool> whiteFrameSent{false};
        rig.recorder.onEvent = [&](const HwioEvent& event) {
            char line[32];
            int length = 0;
            if (event.kind == HwioEvent::SpiWrite) {
                const bool zero = std::all_of(event.bytes.begin(), event.bytes.end(), [](uint8_t b) { return b == 0; });
                const bool full = std::all_of(event.bytes.begin(), event.bytes.end(), [](uint8_t b) { return b == 0xFF; });
                length = std::snprintf(line, sizeof line, "%c%zu\n", zero ? 'Z' : full ? 'F' : 'M', event.bytes.size());
                // A frame is 153600 bytes, which is 37 chunks of 4096 and one of 2048. An all-0xFF
                // chunk of 2048 therefore marks the end of the white frame.
                if (full && event.bytes.size() == 2048)
                    whiteFrameSent = true;
            } else if (event.kind == HwioEvent::SpiClose || event.kind == HwioEvent::ChipClose) {
                length = std::snprintf(line, sizeof line, "%s\n", event.kind == HwioEvent::SpiClose ? "spi-close" : "chip-close");
            }
            if (length > 0 && write(log, line, static_cast<size_t>(length)) != length)
                _exit(4);
        };
        StbRenderer renderer;
        renderer.init(320, 240);
        renderer.drawRectNEW({0, 0}, {320, 240}, DrawStyle{.isFilled = true, .strokeWidth = 0});
        ILI9341Controller controller;
        controller.setStbRenderer(&renderer);
        controller.start();
        controller.waitForReady();
        renderer.update();
        // Exit status 2 means the white frame never arrived, 3 means the interrupt did not end the
        // child within 10 s, and 4 means a log write failed.
        if (!waitUntil([&] { return whiteFrameSent.load(); }))
            _exit(2);
        raise(SIGINT);
        // "requested" is logged only if a request is pending after the raise, which shows the main
        // loop was asked before the handler acted.
        if (ILI9341Controller::interruptRequest() && write(log, "requested\n", 10) != 10)
            _exit(4);
        std::this_thread::sleep_for(10s);
        _exit(3);
    }

    int status = 0;
    // A child that does not end in time is killed and reaped, so no process is left behind and the
    // failure is asserted below.
    const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(readFile(outputPath), HasSubstr("\r\nHandler:exit\r\n"));

    std::vector<std::string> lines;
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    EXPECT_THAT(lines, testing::Contains("requested")) << "the main loop is asked first";
    // The window of the blanking frame (2A 00 00 01 3F 2B 00 00 00 EF 2C), its pixels, then the closes.
    std::vector<std::string> expectedTail = {"M1", "Z1", "Z1", "M1", "M1", "M1", "Z1", "Z1", "Z1", "M1", "M1"};
    // 37 zero chunks of 4096 plus one of 2048 make the 153600-byte blank frame.
    expectedTail.insert(expectedTail.end(), 37, "Z4096");
    expectedTail.push_back("Z2048");
    expectedTail.push_back("spi-close");
    expectedTail.push_back("chip-close");
    ASSERT_GE(lines.size(), expectedTail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(expectedTail.size()), lines.end()),
              expectedTail);
}
