// ctest-labels: threads
#include "MenuSystem.h"

#include "Events.h"
#include "InputConfig.h"
#include "Parameters.h"
#include "support/EngineMenuRig.h"
#include "support/GoldenImage.h"
#include "support/MenuRig.h"
#include "support/PngFile.h"
#include "support/SurfacelessGl.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

// The slot every populated case stages into; the expected texts show the page titling it "B3".
constexpr int SLOT_B3 = 18;

// Sets only the file name and leaves every other field at its default. The first test expects
// those defaults to draw as "Out Plane: 1", "Rotation: 0" and "Loop: Keyframe".
std::unique_ptr<VideoInputConfig> video(const std::string& fileName = "../videos/clip.mkv")
{
    auto config = std::make_unique<VideoInputConfig>();
    config->fileName = fileName;
    return config;
}

// The page names port p as "HDMI Input p+1": port 0 reads "HDMI Input 1", port 1 reads "HDMI Input
// 2".
std::unique_ptr<HdmiInputConfig> liveInput(int port)
{
    auto config = std::make_unique<HdmiInputConfig>();
    config->hdmiPort = port;
    return config;
}

// A shader slot whose order shows four parameters of every kind, names one the slot lacks and
// leaves one out.
std::unique_ptr<ShaderInputConfig> shader(const std::string& fileName = "../shaders/generative/waves.frag")
{
    // The parameters are keyed by name in params, while paramOrder alone decides which rows the
    // page draws and in what order.
    auto config = std::make_unique<ShaderInputConfig>();
    config->fileName = fileName;
    ShaderConfig& parameters = config->shaderConfig;
    // Arguments run label, value, minimum, maximum, step, as the stepping test shows. Speed starts
    // at 0.5 with step 0.25, so one turn up reads "Speed: 0.75".
    parameters.params["speed"] = FloatParameter("Speed", 0.5f, 0.0f, 1.0f, 0.25f);
    parameters.params["count"] = IntParameter("Count", 3, 1, 4, 1);
    parameters.params["offset"] = Vec2Parameter("Offset", {0.1f, 0.2f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.1f, 0.1f});
    parameters.params["grid"] = IVec2Parameter("Grid", {2, 3}, {1, 1}, {8, 8}, {1, 1});
    // Present in params but absent from paramOrder, so no row shows it; the reset test expects it
    // to be restored all the same.
    parameters.params["hidden"] = FloatParameter("Hidden", 0.75f, 0.0f, 1.0f, 0.05f);
    // "ghost" has no entry in params, and the expected rows skip it. The rows run Out Plane 0,
    // Speed 1, Count 2, Offset 3, Grid 4 and Reset 5, which are the row numbers the later tests
    // focus.
    parameters.paramOrder = {"speed", "ghost", "count", "offset", "grid"};
    return config;
}

// The control page through edit button 1, with the slot focused by its media button.
void openControlPage(MenuRig& rig, int slotId, std::unique_ptr<InputConfig> config)
{
    // A null config stages nothing, so the "empty slot" case focuses a slot that holds no
    // configuration.
    if (config)
        rig.registry.inputMappings().stageInputConfig(slotId, std::move(config));
    // A negative slot presses no media button, so the page opens with no slot focused.
    if (slotId >= 0) {
        rig.pressMedia(slotId);
        // The media press is handled in a frame of its own before edit button 1 is pressed.
        rig.pass();
    }
    rig.pressEdit(1);
    // Whatever the opening pass prints is captured and dropped.
    testing::internal::CaptureStdout();
    rig.pass();
    testing::internal::GetCapturedStdout();
    // A failing ASSERT returns only from this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(rig.menu.currentMenuType(), MenuSystem::MT_ControlMenu);
    // One more frame is drawn before callers read the texts.
    rig.pass();
}

// The focused row turned once by the first encoder.
void turn(MenuRig& rig, int row, ValueChangeEvent::Type direction)
{
    *rig.focusOfLast() = row;
    // The second argument is the encoder index: 0 is the first encoder.
    rig.bus.publish(ValueChangeEvent(direction, 0));
    rig.pass();
}

} // namespace

TEST(MenuControlPageTest, TheRowsFollowTheKindOfTheFocusedSlot)
{
    // texts is the whole drawn list in order, so an extra, missing or reordered row fails the
    // comparison.
    struct Case {
        const char* name;
        int slot;
        std::function<std::unique_ptr<InputConfig>()> config;
        std::vector<std::string> texts;
    };
    // A fresh rig is built for each case, so no focus or staged slot carries over from one case to
    // the next.
    for (const Case& c : {
             Case{"no button focused", -1, [] { return nullptr; },
                  {"CTL", "No MediaSlot selected", "or MediaSlot empty"}},
             Case{"an empty slot", SLOT_B3, [] { return nullptr; },
                  {"CTL", "B3", "No MediaSlot selected", "or MediaSlot empty"}},
             Case{"a video not played since start-up", SLOT_B3, [] { return video(); },
                  {"CTL", "B3", "Out Plane: 1", "Rotation: 0", "Loop: Keyframe", "00.00", "0.00", "-1.00"}},
             Case{"HDMI input on port 0", SLOT_B3, [] { return liveInput(0); },
                  {"CTL", "B3", "Out Plane: 1", "HDMI Input 1"}},
             Case{"HDMI input on port 1", SLOT_B3, [] { return liveInput(1); },
                  {"CTL", "B3", "Out Plane: 1", "HDMI Input 2"}},
             Case{"a shader in its parameters' order", SLOT_B3, [] { return shader(); },
                  {"CTL", "B3", "Out Plane: 1", "Speed: 0.50", "Count: 3", "Offset: 0.10/0.20", "Grid: 2/3", "Reset",
                   "waves"}},
             Case{"a shader whose order is not filled yet", SLOT_B3,
                  [] {
                      // With two dots in the name, the expected title is "a": the shown name stops
                      // at the first dot, while "noext", which has none, is shown whole.
                      auto config = shader("../shaders/generative/a.b.frag");
                      // The params map keeps its five entries, but with the order empty, only
                      // Reset and the title follow the plane row.
                      config->shaderConfig.paramOrder.clear();
                      return config;
                  },
                  {"CTL", "B3", "Out Plane: 1", "Reset", "a"}},
             Case{"a shader file without a dot", SLOT_B3, [] { return shader("noext"); },
                  {"CTL", "B3", "Out Plane: 1", "Speed: 0.50", "Count: 3", "Offset: 0.10/0.20", "Grid: 2/3", "Reset",
                   "noext"}},
         }) {
        MenuRig rig;
        openControlPage(rig, c.slot, c.config());
        // The case name is streamed with the failure, so the message tells which case broke.
        EXPECT_EQ(rig.textList(), c.texts) << c.name;
    }
}

TEST(MenuControlPageTest, AReplacedOrClearedConfigurationIsShownFromTheNextFrame)
{
    MenuRig rig;
    // The page first shows a video, so the next steps check a change of kind on a page that is
    // already open.
    openControlPage(rig, SLOT_B3, video());
    InputMappings& mappings = rig.registry.inputMappings();
    // Staging over the slot the page shows is enough; one pass later the HDMI rows are drawn.
    mappings.stageInputConfig(SLOT_B3, liveInput(1));
    rig.pass();
    EXPECT_TRUE(rig.drew("HDMI Input 2"));
    // Clearing leaves the slot empty, and the page falls back to its "No MediaSlot selected" text.
    mappings.clearInputConfig(SLOT_B3);
    rig.pass();
    EXPECT_TRUE(rig.drew("No MediaSlot selected"));
}

TEST(MenuControlPageTest, AVideoShowsItsPreviewBesideTheRows)
{
    // The sheet is one flat colour, so counting pixels of that colour shows exactly where the
    // preview is drawn.
    const Color SHEET(10, 200, 30);
    // The setup writes the sheet beside the work folder, at the path the slot's
    // "../videos/clip.mkv" names plus ".preview".
    MenuRig rig(Logo::Rgb, [&](const std::filesystem::path& work) {
        const int side = 1600;
        std::vector<uint8_t> pixels;
        // 1600 × 1600 pixels at 3 bytes each: 7,680,000 bytes reserved up front.
        pixels.reserve(static_cast<size_t>(side) * side * 3);
        for (int i = 0; i < side * side; ++i)
            pixels.insert(pixels.end(), {SHEET.r, SHEET.g, SHEET.b});
        ASSERT_TRUE(writePng(work / ".." / "videos" / "clip.mkv.preview", side, side, 3, pixels.data()));
    });
    openControlPage(rig, SLOT_B3, video("../videos/clip.mkv"));
    // Polls frame by frame until the 160 × 160 square at x 160, y 40 is all sheet colour, that is
    // 25,600 pixels.
    EXPECT_TRUE(waitUntil([&] {
        rig.pass();
        return rig.count({160, 40}, {160, 160}, SHEET) == 160 * 160;
    }));
    // The left square, x 0 to 160, must hold none of the sheet colour.
    EXPECT_EQ(rig.count({0, 40}, {160, 160}, SHEET), 0) << "the rows' half is left to them";
}

TEST(MenuControlPageTest, AShaderSlotsPageMatchesItsGolden)
{
    MenuRig rig;
    openControlPage(rig, SLOT_B3, shader());
    // Compared against the stored picture "menu-control".
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-control"));
}

TEST(MenuControlPageTest, TheSpinBoxesShowTheirOptionTextsAndClamp)
{
    struct Case {
        const char* name;
        int row;
        int start;
        ValueChangeEvent::Type turn;
        int expected;
        std::string text;
    };
    using V = ValueChangeEvent;
    // start is the value the tested row begins at; each case clamps at an end or moves by one.
    // Rotation 1 up gives 2, drawn as 2 × 90 = "Rotation: 180". Plane index 3 is drawn as "Out
    // Plane: 4".
    for (const Case& c : {
             Case{"Out Plane up", 0, 0, V::Up, 1, "Out Plane: 2"},
             Case{"Out Plane stops at 4", 0, 3, V::Up, 3, "Out Plane: 4"},
             Case{"Out Plane stops at 1", 0, 0, V::Down, 0, "Out Plane: 1"},
             Case{"Rotation up", 1, 1, V::Up, 2, "Rotation: 180"},
             Case{"Rotation stops at 270", 1, 3, V::Up, 3, "Rotation: 270"},
             Case{"Rotation stops at 0", 1, 0, V::Down, 0, "Rotation: 0"},
             Case{"Loop down from Keyframe", 2, 1, V::Down, 0, "Loop: None"},
             Case{"Loop up to Frame", 2, 1, V::Up, 2, "Loop: Frame"},
             Case{"Loop stops at Frame", 2, 2, V::Up, 2, "Loop: Frame"},
         }) {
        MenuRig rig;
        auto config = video();
        // Only the tested row takes c.start; the plane and the rotation otherwise stay at 0.
        config->planeId = c.row == 0 ? c.start : 0;
        config->orientation = c.row == 1 ? c.start : 0;
        // Loop mode 1, drawn as "Keyframe", for the other rows; 0 is "None" and 2 is "Frame" in
        // the loop cases.
        config->loopMode = static_cast<VideoInputConfig::LoopMode>(c.row == 2 ? c.start : 1);
        openControlPage(rig, SLOT_B3, std::move(config));
        turn(rig, c.row, c.turn);
        // An extra frame, so the drawn text shows the value that was stepped.
        rig.pass();
        // The staged configuration, the one the page edits (false), as opposed to the active one.
        const VideoInputConfig& staged = *rig.registry.inputMappings().getVideoInputConfig(SLOT_B3, false);
        // Indexed by row: 0 is the plane, 1 the orientation, 2 the loop mode.
        const int values[] = {staged.planeId, staged.orientation, staged.loopMode};
        EXPECT_EQ(values[c.row], c.expected) << c.name;
        EXPECT_TRUE(rig.drew(c.text)) << c.name << ": " << testing::PrintToString(rig.textList());
        // changed stays false because the page edits the staged object in place and stages no new
        // one.
        EXPECT_FALSE(staged.changed) << c.name << ": edited in place, never replaced";
    }
}

TEST(MenuControlPageTest, ShaderParametersStepWithinTheirOwnLimits)
{
    struct Case {
        const char* name;
        int row;
        ValueChangeEvent::Type turn;
        int encoder;
        int turns;
        std::string text;
    };
    using V = ValueChangeEvent;
    // encoder 0 steps a pair's first value and encoder 1 its second. Count 3 turned up three times
    // stops at 4, its maximum. Offset x 0.1 turned down twice by 0.1 ends at 0.00, its minimum.
    for (const Case& c : {
             Case{"a float by its step", 1, V::Up, 0, 1, "Speed: 0.75"},
             Case{"an int up to its maximum", 2, V::Up, 0, 3, "Count: 4"},
             Case{"a pair's first value down to its minimum", 3, V::Down, 0, 2, "Offset: 0.00/0.20"},
             Case{"a pair's second value", 4, V::Up, 1, 1, "Grid: 2/4"},
         }) {
        MenuRig rig;
        openControlPage(rig, SLOT_B3, shader());
        *rig.focusOfLast() = c.row;
        // One pass after each event, so each turn is handled before the next one.
        for (int i = 0; i < c.turns; ++i) {
            rig.bus.publish(ValueChangeEvent(c.turn, c.encoder));
            rig.pass();
        }
        EXPECT_TRUE(rig.drew(c.text)) << c.name << ": " << testing::PrintToString(rig.textList());
    }
}

TEST(MenuControlPageTest, ShaderResetRestoresEveryParameterAlsoThoseNotShown)
{
    MenuRig rig;
    openControlPage(rig, SLOT_B3, shader());
    // A reference into the staged slot's map: the values set below are what Reset acts on, and the
    // checks read the same map back.
    ShaderConfig& parameters = rig.registry.inputMappings().getShaderInputConfig(SLOT_B3, false)->shaderConfig;
    // Moved away from the defaults 0.5, (2, 3) and 0.75, so that a reset can be seen.
    std::get<FloatParameter>(parameters.params.at("speed")).value = 1.0f;
    std::get<IVec2Parameter>(parameters.params.at("grid")).value = {7, 7};
    std::get<FloatParameter>(parameters.params.at("hidden")).value = 0.0f;

    *rig.focusOfLast() = 5;
    // Row 5 is Reset, after the plane row and four parameter rows.
    rig.pass();
    ASSERT_EQ(rig.highlighted(), "Reset");
    rig.navigate(NavigationEvent::NavigationEnter);
    // Two passes after Enter before the "FX reset" text is looked for.
    rig.pass();
    rig.pass();
    EXPECT_TRUE(rig.drew("FX reset"));
    // Back to the values the parameters were built with in shader().
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(parameters.params.at("speed")).value, 0.5f);
    EXPECT_EQ(std::get<IVec2Parameter>(parameters.params.at("grid")).value, glm::ivec2(2, 3));
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(parameters.params.at("hidden")).value, 0.75f)
        << "a parameter the page does not show is reset too";
}

TEST(MenuControlPageTest, ReturningToThePageManyTimesKeepsItsLayout)
{
    MenuRig rig;
    openControlPage(rig, SLOT_B3, shader());
    const std::vector<DrawnText> first = rig.texts;
    // Alternates edit 3 and edit 1. The last turn, i = 19, is odd and presses edit 1, so the
    // control page is the one that ends up open.
    for (int i = 0; i < 20; ++i) {
        rig.pressEdit(i % 2 == 0 ? 3 : 1);
        testing::internal::CaptureStdout();
        rig.pass();
        testing::internal::GetCapturedStdout();
    }
    rig.pass();
    // The same rows as on the first opening, compared by text and by position.
    ASSERT_EQ(rig.texts.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(rig.texts[i].text, first[i].text);
        EXPECT_EQ(rig.texts[i].pos, first[i].pos) << first[i].text;
    }
}

// A video slot playing on the real engine, edited from the panel alone.
class MenuControlPagePlayingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // engine.error() tells why the engine could not start.
        ASSERT_TRUE(engine.ready()) << engine.error();
        // A 64 × 36 clip, three seconds long, coloured "red"; the out-plane test checks for red at
        // the output's centre.
        ASSERT_TRUE(makeHevcClip(engine.rig.root / "videos" / "clip.mkv", 64, 36, 3.0, "red"));
        auto config = video("../videos/clip.mkv");
        // Plane 0 is drawn as "Out Plane: 1", the row the page highlights first.
        config->planeId = 0;
        mappings().stageInputConfig(0, std::move(config));
        testing::internal::CaptureStdout();
        // Starts slot 0. The active configuration is present only once the clip has started.
        engine.rig.bus.publish(MediaSlotEvent(0, true));
        testing::internal::GetCapturedStdout();
        ASSERT_NE(active(), nullptr) << "the clip started";
        // A plane mixer has two buses; the slot is on screen once either of them carries slot 0
        // with a picture.
        ASSERT_TRUE(waitUntil([&] {
            engine.passes(1);
            const PlaneMixer2& mixer = engine.rig.playback.planeMixer(0);
            return (mixer.getBus(0).slotId == 0 && mixer.getBus(0).hasPicture) ||
                   (mixer.getBus(1).slotId == 0 && mixer.getBus(1).hasPicture);
        }));
        engine.rig.pressEdit(1);
        // Two passes, as with press(): the page is then open and drawn.
        engine.passes(2);
        ASSERT_EQ(engine.rig.menu.currentMenuType(), MenuSystem::MT_ControlMenu);
    }

    // Both accessors below read slot 0: true gives the configuration that is playing, false the
    // staged one that the page edits.
    InputMappings& mappings() { return engine.rig.registry.inputMappings(); }
    const VideoInputConfig* active() { return mappings().getVideoInputConfig(0, true); }
    VideoInputConfig& staged() { return *mappings().getVideoInputConfig(0, false); }

    // The step takes effect at the end of the next frame, so the one after shows it.
    void press(NavigationEvent::Type type)
    {
        engine.rig.navigate(type);
        engine.passes(2);
    }
    void turnUp()
    {
        // Turns encoder 0 through the panel's widgets, unlike the event-driven turns of the tests
        // above.
        engine.rig.widgets.up(0);
        engine.passes(1);
    }

    EngineMenuRig engine;
};

TEST_F(MenuControlPagePlayingTest, OutPlaneMovesThePlayingSlotWithoutARestart)
{
    // Kept to show that the slot is not restarted: a restart would bring a new player.
    const int player = active()->playerId;
    ASSERT_GE(player, 0);
    EXPECT_EQ(engine.rig.highlighted(), "Out Plane: 1");
    // Two more passes after the turn, so the plane change and its drawing have both taken effect.
    turnUp();
    engine.passes(2);

    EXPECT_TRUE(engine.rig.drew("Out Plane: 2"));
    EXPECT_EQ(staged().planeId, 1);
    ASSERT_NE(active(), nullptr) << "still playing";
    EXPECT_EQ(active()->planeId, 1);
    EXPECT_EQ(active()->playerId, player) << "the same player: no restart";
    EXPECT_FALSE(staged().changed);
    // Plane index 0 is "Out Plane: 1" and index 1 is "Out Plane: 2"; both buses of each mixer are
    // checked.
    const PlaneMixer2& from = engine.rig.playback.planeMixer(0);
    const PlaneMixer2& to = engine.rig.playback.planeMixer(1);
    EXPECT_TRUE(from.getBus(0).slotId != 0 && from.getBus(1).slotId != 0) << "plane 1 no longer shows it";
    EXPECT_TRUE(to.getBus(0).slotId == 0 || to.getBus(1).slotId == 0) << "plane 2 shows it";
    // Red within a tolerance of 40 per channel at the centre of output 0.
    EXPECT_TRUE(near(engine.outputCentre(0), Rgba{255, 0, 0, 255}, 40)) << toString(engine.outputCentre(0));
}

TEST_F(MenuControlPagePlayingTest, LoopAndInAndOutPointsReachThePlayingSlot)
{
    // 25 frames per second, so one frame is 0.04 s.
    ASSERT_NEAR(staged().fps, 25.0, 0.01);
    ASSERT_NEAR(staged().duration, 3.0, 0.05);
    ASSERT_NEAR(staged().outPoint, staged().duration, 1e-9) << "the start stored the duration as out point";

    // Two steps down from Out Plane, over Rotation, reach Loop.
    press(NavigationEvent::NavigationDown);
    press(NavigationEvent::NavigationDown);
    EXPECT_EQ(engine.rig.highlighted(), "Loop: Keyframe");
    // One step up from Keyframe gives LM_ANY, the value the spin-box test draws as "Frame".
    turnUp();
    EXPECT_EQ(staged().loopMode, VideoInputConfig::LM_ANY);

    press(NavigationEvent::NavigationDown);
    // Five turns, one frame each: 5 × 0.04 = 0.2 s.
    for (int frame = 0; frame < 5; ++frame)
        turnUp();
    EXPECT_NEAR(staged().inPoint, 0.2, 1e-9) << "five frames at 25 per second";
    engine.passes(1);
    EXPECT_TRUE(engine.rig.drew("0.05"));

    // The row below the in point holds the out point.
    press(NavigationEvent::NavigationDown);
    const double outPoint = staged().outPoint;
    // One turn down moves it back by one frame, 0.04 s.
    engine.rig.widgets.down(0);
    engine.passes(1);
    EXPECT_NEAR(staged().outPoint, outPoint - 0.04, 1e-9);
    EXPECT_FALSE(staged().changed);
    ASSERT_NE(active(), nullptr);
    // The same player as at the start of the test: the edits reached the slot without restarting
    // it.
    EXPECT_EQ(active()->playerId, staged().playerId) << "still the same start";
}
