/*
 * Tests the display setup helpers. chooseBestMode picks a mode within size and refresh limits.
 * outputModeText formats a mode as text. assignHdmiOutputs maps the connectors named exactly
 * HDMI-A-1 and HDMI-A-2 onto two output slots. disconnectOutput clears a slot, and
 * getDefaultModeOn reports device failures on stderr. The conf helper builds displays from only a
 * name and a best mode, which is all the cases vary.
 */
#include "DisplayConf.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using platform::DisplayMode;

// The refresh rate is compared exactly because the chosen mode is expected to equal one of the
// candidates.
bool sameMode(const DisplayMode& a, const DisplayMode& b)
{
    return a.w == b.w && a.h == b.h && a.refreshRate == b.refreshRate;
}

DisplayConf conf(const std::string& name, DisplayMode mode)
{
    DisplayConf display;
    display.name = name;
    display.bestMode = mode;
    return display;
}

} // namespace

// The cases set the limits. Width above 1920 is refused (3840), refresh above 61 Hz is refused (75
// and 144), and 61 Hz passes. Zero width or height is refused. Among the rest, greater width wins,
// then height, then refresh, and an unknown refresh rate of 0 loses to any other.
TEST(DisplayConf, ChoosesTheWidestThenTallestThenFastestModeWithinTheLimits)
{
    struct Case {
        const char* name;
        std::vector<DisplayMode> modes;
        bool found;
        DisplayMode best;
    };
    const Case cases[] = {
        {"3840x2160 is never chosen", {{3840, 2160, 60.0f}, {1920, 1080, 60.0f}, {1920, 1080, 50.0f}}, true,
         {1920, 1080, 60.0f}},
        {"1920x1200 beats 1920x1080", {{1920, 1080, 60.0f}, {1920, 1200, 60.0f}}, true, {1920, 1200, 60.0f}},
        {"60 Hz beats 59.94 Hz", {{1920, 1080, 59.94f}, {1920, 1080, 60.0f}}, true, {1920, 1080, 60.0f}},
        {"75 Hz never", {{1920, 1080, 75.0f}, {1280, 720, 60.0f}}, true, {1280, 720, 60.0f}},
        {"61 Hz still passes", {{1920, 1080, 61.0f}}, true, {1920, 1080, 61.0f}},
        {"wider beats taller", {{1280, 1024, 60.0f}, {1600, 900, 60.0f}}, true, {1600, 900, 60.0f}},
        {"zero-sized modes are never candidates", {{0, 0, 60.0f}, {1920, 0, 60.0f}, {640, 480, 60.0f}}, true,
         {640, 480, 60.0f}},
        {"an unknown refresh rate counts as slow", {{1280, 720, 0.0f}}, true, {1280, 720, 0.0f}},
        {"only modes beyond the limits", {{3840, 2160, 30.0f}, {1920, 1080, 144.0f}}, false, {}},
        {"no modes", {}, false, {}},
    };
    for (const Case& c : cases) {
        // Starts from a value no case expects, so a found result must have been written. When
        // nothing is found, the value is not checked.
        DisplayMode best{1, 1, 1.0f};
        EXPECT_EQ(chooseBestMode(c.modes, best), c.found) << c.name;
        if (c.found) {
            EXPECT_TRUE(sameMode(best, c.best)) << c.name << ": " << best.w << "x" << best.h << "@" << best.refreshRate;
        }
    }
}

TEST(DisplayConf, ModeTextRoundsTheRefreshRate)
{
    EXPECT_EQ(outputModeText({1920, 1080, 59.94f}), "1920x1080/60Hz");
    EXPECT_EQ(outputModeText({1920, 1080, 59.5f}), "1920x1080/60Hz");
    EXPECT_EQ(outputModeText({1280, 720, 59.4f}), "1280x720/59Hz");
    EXPECT_EQ(outputModeText({640, 480, 0.0f}), "640x480/0Hz");
}

// HDMI-A-1 fills slot 0 and HDMI-A-2 fills slot 1, whatever their order in the list. windowIndex
// is the display's position in the list, so HDMI-A-1 after DSI-1 gets 1. A connected slot's hdmiId
// equals its slot index. Any other name, including one with different case or an extra digit,
// leaves the slot unconnected.
TEST(DisplayConf, OutputTableTakesOnlyTheHdmiConnectorNames)
{
    struct Expected {
        bool connected;
        int windowIndex;
        std::string name;
        glm::ivec2 res;
    };
    struct Case {
        const char* name;
        std::vector<DisplayConf> displays;
        Expected outputs[2];
    };
    const DisplayMode hd{1920, 1080, 59.94f};
    const DisplayMode small{1280, 720, 50.0f};
    // The default resolution, which an unmatched slot keeps.
    const glm::ivec2 untouched = ScreenOptions().res;
    const Case cases[] = {
        {"only HDMI-A-2", {conf("HDMI-A-2", hd)}, {{false, 0, "", untouched}, {true, 0, "1920x1080/60Hz", {1920, 1080}}}},
        {"DSI-1 then HDMI-A-1",
         {conf("DSI-1", small), conf("HDMI-A-1", hd)},
         {{true, 1, "1920x1080/60Hz", {1920, 1080}}, {false, 0, "", untouched}}},
        {"both outputs, listed in reverse",
         {conf("HDMI-A-2", small), conf("HDMI-A-1", hd)},
         {{true, 1, "1920x1080/60Hz", {1920, 1080}}, {true, 0, "1280x720/50Hz", {1280, 720}}}},
        {"names must match exactly",
         {conf("HDMI-A-10", hd), conf("hdmi-a-1", hd), conf("HDMI-1", hd), conf("", hd)},
         {{false, 0, "", untouched}, {false, 0, "", untouched}}},
        {"headless: no displays", {}, {{false, 0, "", untouched}, {false, 0, "", untouched}}},
    };
    for (const Case& c : cases) {
        // Non-default orientations are set so the checks at the end can show that assignment never
        // touches them.
        std::vector<ScreenOptions> outputs(2);
        outputs[0].orientation = SR_Rotate_180;
        outputs[1].orientation = SR_Rotate_270;
        assignHdmiOutputs(c.displays, outputs);
        for (int i = 0; i < 2; ++i) {
            const ScreenOptions& output = outputs[static_cast<size_t>(i)];
            EXPECT_EQ(output.connected, c.outputs[i].connected) << c.name << ", output " << i;
            EXPECT_EQ(output.windowIndex, c.outputs[i].windowIndex) << c.name << ", output " << i;
            EXPECT_EQ(output.name, c.outputs[i].name) << c.name << ", output " << i;
            EXPECT_EQ(output.res, c.outputs[i].res) << c.name << ", output " << i;
            if (c.outputs[i].connected) {
                EXPECT_EQ(output.hdmiId, i) << c.name << ", output " << i;
            }
        }
        EXPECT_EQ(outputs[0].orientation, SR_Rotate_180) << c.name;
        EXPECT_EQ(outputs[1].orientation, SR_Rotate_270) << c.name;
    }
}

// Connection, name, window index and resolution return to their defaults, while the slot's HDMI id
// and rotation survive.
TEST(DisplayConf, DisconnectingAnOutputKeepsOnlyItsIdAndOrientation)
{
    ScreenOptions output;
    output.hdmiId = 1;
    output.windowIndex = 2;
    output.name = "1920x1080/60Hz";
    output.orientation = SR_Rotate_90;
    output.res = {1280, 720};
    output.connected = true;
    disconnectOutput(output);

    EXPECT_FALSE(output.connected);
    EXPECT_EQ(output.name, "");
    EXPECT_EQ(output.windowIndex, 0);
    EXPECT_EQ(output.res, ScreenOptions().res);
    EXPECT_EQ(output.hdmiId, 1);
    EXPECT_EQ(output.orientation, SR_Rotate_90);
}

// A path that cannot be opened prints "Failed open.". A plain file opens but has no connector, and
// the message names HDMI-A-1 for display 0 and HDMI-A-2 for display 1. Every failure returns false
// and leaves the mode as it was.
TEST(DisplayConf, DefaultModeFailuresArePrintedAndLeaveTheModeAlone)
{
    TempDir dir;
    writeFile(dir / "not-a-card", "plain file");
    struct Case {
        std::string device;
        int displayId;
        std::string message;
    };
    const Case cases[] = {
        {(dir / "missing").string(), 0, "Failed open.\n"},
        {(dir / "not-a-card").string(), 0, "HDMI-A-1 connector not found\n"},
        {(dir / "not-a-card").string(), 1, "HDMI-A-2 connector not found\n"},
    };
    for (const Case& c : cases) {
        DisplayMode mode{1024, 768, 60.0f};
        // CaptureStderr and GetCapturedStderr come from gtest's internal namespace, and each case
        // captures its own output.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(getDefaultModeOn(c.device, c.displayId, mode));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_TRUE(sameMode(mode, {1024, 768, 60.0f}));
    }
}
