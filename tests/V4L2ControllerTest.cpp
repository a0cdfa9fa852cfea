/*
 * Tests of V4L2Controller against FakeSysIo, which simulates V4L2 subdevices and records each EDID
 * request, the EDID stored and the timings applied. The fixture registers a bridge whose detected
 * timings are 1920x1080 at 74.25 MHz; each test opens it, calls the controller and compares the
 * fake's recorded state with what the controller printed to stdout. The EDID paths are checked for
 * being sent in whole 128-byte blocks and for what a failure leaves open, and the timing paths for
 * queries with and without a signal and for printing.
 */
#include "V4L2Controller.h"

#include "support/BridgeRig.h"
#include "support/FakeSysIo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <numeric>
#include <cstring>
#include <string>

namespace {

// Only paths registered with addSubdev open; any other path fails.
constexpr const char* SUBDEV = "/dev/v4l-subdev0";

// Returns whatever the action wrote to stdout, where the controller reports success and failure.
std::string printed(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

class V4L2ControllerTest : public ::testing::Test {
protected:
    V4L2ControllerTest()
    {
        FakeSysIo::Subdev bridge;
        bridge.detected = BridgeRig::timings(1920, 1080, 74250000);
        // The bridge is registered in the constructor body, after the controller exists but before
        // any test opens it.
        sysIo.addSubdev(SUBDEV, bridge);
    }

    FakeSysIo sysIo;
    // Declared after sysIo, so it is constructed with a live FakeSysIo and destroyed before it.
    V4L2Controller controller{sysIo};
};

} // namespace

TEST(Edid1080p30, IsTwoBlocksEachWithAValidChecksum)
{
    ASSERT_EQ(edid_1080p30.size(), 256u);
    for (size_t block = 0; block < 2; ++block) {
        const auto begin = edid_1080p30.begin() + static_cast<long>(block * 128);
        // Each 128-byte block's bytes sum to a multiple of 256, as EDID checksums require.
        EXPECT_EQ(std::accumulate(begin, begin + 128, 0u) % 256, 0u) << "block " << block;
    }
    const std::vector<unsigned char> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), edid_1080p30.begin()));
    EXPECT_EQ(edid_1080p30[0x7E], 1) << "one extension block";
    EXPECT_EQ(edid_1080p30[0x80], 0x02) << "CEA-861 extension";
    EXPECT_EQ(edid_1080p30[0x85], 0xA2) << "VIC 34 marked native";
    // Detailed timing 1: 74.25 MHz in 10 kHz units, 1920 active and 280 blanking pixels.
    EXPECT_EQ(edid_1080p30[0x36] | edid_1080p30[0x37] << 8, 7425);
    // The 12-bit active width takes its low byte from 0x38 and its top four bits from the high
    // nibble of 0x3A.
    EXPECT_EQ(edid_1080p30[0x38] | (edid_1080p30[0x3A] & 0xF0) << 4, 1920);
    EXPECT_EQ(edid_1080p30[0x39] | (edid_1080p30[0x3A] & 0x0F) << 8, 280);
    // The monitor-name descriptor holds the name followed by a newline.
    EXPECT_EQ(std::string(edid_1080p30.begin() + 0x5F, edid_1080p30.begin() + 0x6C), "HDMI CAPTURE\n");
}

TEST_F(V4L2ControllerTest, OpenFailureNamesThePath)
{
    EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.openDevice("/dev/v4l-subdev7")); }),
              "Failed to open device: /dev/v4l-subdev7\n");
    EXPECT_FALSE(controller.isOpen());
}

TEST_F(V4L2ControllerTest, EdidIsSentInWholeBlocks)
{
    struct Case {
        size_t size;
        uint32_t blocks;
    };
    // Sizes round down to whole blocks: 200 and 255 bytes send one block, 256 send two.
    const Case cases[] = {{256, 2}, {128, 1}, {200, 1}, {255, 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(controller.openDevice(SUBDEV));
        std::vector<unsigned char> edid(edid_1080p30.begin(), edid_1080p30.begin() + static_cast<long>(c.size));
        EXPECT_EQ(printed([&] { EXPECT_TRUE(controller.setEdid(edid)) << c.size; }), "EDID set successfully\n");
        const auto state = sysIo.subdevState(SUBDEV);
        EXPECT_EQ(state.edidBlocksSent.back(), c.blocks) << c.size;
        // The bridge stores exactly the sent blocks, blocks * 128 bytes, and the device stays
        // open.
        EXPECT_EQ(state.edid, std::vector<unsigned char>(edid.begin(), edid.begin() + c.blocks * 128)) << c.size;
        EXPECT_TRUE(controller.isOpen());
        controller.closeDevice();
    }
    // Every descriptor the fake handed out was released by closeDevice.
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(V4L2ControllerTest, FailedEdidClosesTheDeviceOnce)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> edid;
        uint32_t bridgeBlocks;
        size_t requestsSent;
    };
    const Case cases[] = {
        // Zero blocks would clear the bridge's EDID: never sent.
        {"shorter than one block", std::vector<unsigned char>(edid_1080p30.begin(), edid_1080p30.begin() + 127), 2,
         0},
        {"empty", {}, 2, 0},
        {"more blocks than the bridge holds", edid_1080p30, 1, 1},
    };
    for (const auto& c : cases) {
        FakeSysIo caseSysIo;
        FakeSysIo::Subdev bridge;
        bridge.maxEdidBlocks = c.bridgeBlocks;
        caseSysIo.addSubdev(SUBDEV, bridge);
        V4L2Controller caseController(caseSysIo);
        ASSERT_TRUE(caseController.openDevice(SUBDEV));
        EXPECT_EQ(printed([&] { EXPECT_FALSE(caseController.setEdid(c.edid)); }), "Failed to set EDID data\n")
            << c.name;
        // A failed vector EDID closes the device itself, so the closeDevice that follows finds
        // nothing left to release.
        EXPECT_FALSE(caseController.isOpen()) << c.name;
        EXPECT_TRUE(caseSysIo.unreleased().empty()) << c.name;
        caseController.closeDevice();
        const auto state = caseSysIo.subdevState(SUBDEV);
        EXPECT_EQ(state.edidBlocksSent.size(), c.requestsSent) << c.name;
        EXPECT_TRUE(state.edid.empty()) << c.name;
    }
}

TEST_F(V4L2ControllerTest, EdidFromAFileReadsAtMostTwoBlocks)
{
    TempDir dir;
    ASSERT_TRUE(controller.openDevice(SUBDEV));
    struct Case {
        const char* name;
        size_t size;
        bool ok;
        std::string message;
        uint32_t blocks;
    };
    const Case cases[] = {
        {"two blocks", 256, true, "EDID set successfully\n", 2},
        {"longer than two blocks", 300, true, "EDID set successfully\n", 2},
        {"one block and a half", 200, true, "EDID set successfully\n", 1},
        {"less than a block", 100, false, "Failed to read EDID data\n", 0},
    };
    for (const auto& c : cases) {
        const auto file = dir / (std::string(c.name) + ".bin");
        std::string content(c.size, '\0');
        // The file repeats the EDID bytes, so 300 bytes still start with two valid blocks.
        for (size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>(edid_1080p30[i % 256]);
        writeFile(file, content);
        // Counting requests before the call shows a failed read sends nothing.
        const size_t before = sysIo.subdevState(SUBDEV).edidBlocksSent.size();
        EXPECT_EQ(printed([&] { EXPECT_EQ(controller.setEdid(file.string()), c.ok) << c.name; }), c.message)
            << c.name;
        const auto sent = sysIo.subdevState(SUBDEV).edidBlocksSent;
        if (c.ok) {
            ASSERT_EQ(sent.size(), before + 1) << c.name;
            EXPECT_EQ(sent.back(), c.blocks) << c.name;
        } else {
            EXPECT_EQ(sent.size(), before) << c.name;
        }
    }
    const auto missing = (dir / "missing.bin").string();
    EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.setEdid(missing)); }), "Failed to open EDID file: " + missing);

    // Forcing EINVAL on the EDID request prints a different message from the vector path and,
    // unlike it, leaves the device open.
    sysIo.failRequest(SUBDEV, VIDIOC_S_EDID, EINVAL);
    EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.setEdid((dir / "two blocks.bin").string())); }),
              "Failed to set EDID\n");
    EXPECT_TRUE(controller.isOpen()) << "a file load leaves the device open";
}

TEST_F(V4L2ControllerTest, DetectedTimingsAreQueriedAndApplied)
{
    ASSERT_TRUE(controller.openDevice(SUBDEV));
    // setDvTimings queries the detected timings and applies them, so the applied width, height and
    // clock match the bridge.
    EXPECT_EQ(printed([&] { EXPECT_TRUE(controller.setDvTimings()); }), "DV timings set successfully\n");
    const auto applied = sysIo.subdevState(SUBDEV).applied;
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->bt.width, 1920u);
    EXPECT_EQ(applied->bt.height, 1080u);
    EXPECT_EQ(applied->bt.pixelclock, 74250000u);
    const v4l2_dv_timings queried = controller.queryDvTimings();
    EXPECT_EQ(queried.bt.width, 1920u);
}

TEST_F(V4L2ControllerTest, WithoutASignalTheQueryIsAllZeroAndNothingIsApplied)
{
    FakeSysIo::Subdev unplugged;
    unplugged.hasSignal = false;
    sysIo.addSubdev("/dev/v4l-subdev3", unplugged);
    ASSERT_TRUE(controller.openDevice("/dev/v4l-subdev3"));

    v4l2_dv_timings timings;
    // Filling the struct with a pattern first proves the failed query returns zeros rather than
    // leaving it untouched.
    std::memset(&timings, 0xAB, sizeof(timings));
    EXPECT_EQ(printed([&] { timings = controller.queryDvTimings(); }), "Failed to query DV timings\n");
    const v4l2_dv_timings zero = {};
    EXPECT_EQ(std::memcmp(&timings, &zero, sizeof(zero)), 0);
    // setDvTimings prints the query failure before its own and applies nothing.
    EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.setDvTimings()); }),
              "Failed to query DV timings\nFailed to set DV timings\n");
    EXPECT_FALSE(sysIo.subdevState("/dev/v4l-subdev3").applied.has_value());
}

TEST_F(V4L2ControllerTest, TimingsArePrintedOneItemALine)
{
    struct Case {
        v4l2_dv_timings timings;
        std::string text;
    };
    v4l2_dv_timings interlaced = BridgeRig::timings(1920, 540, 148500000);
    // The interlaced flag prints as Yes; the height is printed as given, 540.
    interlaced.bt.interlaced = 1;
    const Case cases[] = {
        {BridgeRig::timings(1920, 1080, 74250000),
         "DV Timings:\nType: 0\nWidth: 1920\nHeight: 1080\nInterlaced: No\nPixelclock: 74250000 Hz\n"},
        {interlaced, "DV Timings:\nType: 0\nWidth: 1920\nHeight: 540\nInterlaced: Yes\nPixelclock: 148500000 Hz\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed([&] { controller.printDvTimings(c.timings); }), c.text);
}
