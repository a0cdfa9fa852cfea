/*
 * Exercises the menu's output page through a MenuRig, which carries the event bus, widget inputs,
 * a settings registry and the frames it renders. Each test opens the page with openOutputPage,
 * sets the focused list row directly, and then either publishes encoder events or calls widget
 * inputs before passing a frame. It then reads the plane and output fields from the registry, the
 * texts drawn in that frame, or individual pixels. The cases cover corner editing, spin box ranges
 * and texts, reset, screen rotation of the preview, colours and layout, damaged settings, and the
 * mask sub-page. Inputs take effect only on the next rig.pass(), and some results, such as the
 * reset popup or the turned preview, appear one frame later still.
 */
#include "MenuSystem.h"

#include "Events.h"
#include "Parameters.h"
#include "PlaneSettings.h"
#include "ScreenOptions.h"
#include "StbRenderer.h"
#include "support/GoldenImage.h"
#include "support/MenuRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// List positions of the page: the corner editor takes 0 to 3.
enum Row { POS = 4, SCALE = 5, OUTPUT = 6, BLEND = 7, OPACITY = 8, RESET = 9, ROTATION_1 = 10, ROTATION_2 = 11 };

// Output 1's frame is centred at (224, 96): 106x59 upright, 59x106 turned by a quarter.
constexpr glm::ivec2 OUTPUT_1_CENTRE{224, 96};

// The output page on the real menu, with `plane` made active the way the panel does it: a media
// button of a slot on that plane.
void openOutputPage(MenuRig& rig, int plane)
{
    // Slot 100 is put on the plane and its media button pressed, so the menu takes that plane as
    // active; edit button 3 then leads to the output page once a frame has passed.
    rig.assign(100, plane);
    rig.pressMedia(100);
    rig.pressEdit(3);
    // Whatever the page switch prints is captured here and dropped at the next call, so it stays
    // out of the test log.
    testing::internal::CaptureStdout();
    rig.pass();
    testing::internal::GetCapturedStdout();
    // A failing ASSERT in a void helper only returns from the helper, and the calling test then
    // goes on with its own checks.
    ASSERT_EQ(rig.menu.currentMenuType(), MenuSystem::MT_OutputMenu);
    ASSERT_EQ(rig.menu.activeOutputPlane().planeId, plane);
    // One more frame, so callers start from a frame that the output page has drawn itself.
    rig.pass();
}

// This skips navigation and writes the last menu state's focus index through the pointer; the
// numbers follow the Row positions.
void focus(MenuRig& rig, int row)
{
    *rig.focusOfLast() = row;
}

// The first text of the frame that starts with `prefix`, or "" when none does.
std::string textStartingWith(const MenuRig& rig, const std::string& prefix)
{
    // rfind with position 0 only tests a match at the start, which makes it a starts-with check;
    // the first drawn text in frame order wins.
    for (const DrawnText& drawn : rig.texts)
        if (drawn.text.rfind(prefix, 0) == 0)
            return drawn.text;
    return "";
}

} // namespace

// Rows 0 to 3 edit corners in reverse order (corner = 3 - row). Encoder 0 moves x and encoder 1
// moves y, by 0.01 per step.
TEST(MenuOutputPageTest, TheFocusedCornerOfTheActivePlaneFollowsTheEncoders)
{
    struct Case {
        const char* name;
        int row;
        ValueChangeEvent::Type type;
        int encoder;
        int corner;
        glm::vec2 delta;
    };
    using V = ValueChangeEvent;
    for (const Case& c : {
             // A corner of -1 matches no index, so the last case expects every corner to keep its
             // start value.
             Case{"position 0 is the last corner", 0, V::Up, 0, 3, {0.01f, 0.0f}},
             Case{"position 3 is the first corner", 3, V::Up, 0, 0, {0.01f, 0.0f}},
             Case{"encoder 0 down", 1, V::Down, 0, 2, {-0.01f, 0.0f}},
             Case{"encoder 1 up", 2, V::Up, 1, 1, {0.0f, 0.01f}},
             Case{"encoder 1 down", 0, V::Down, 1, 3, {0.0f, -0.01f}},
             Case{"a row below the corners moves none", POS, V::Up, 0, -1, {}},
         }) {
        MenuRig rig;
        openOutputPage(rig, 2);
        // Every plane is expected to start at the default corners, so this one vector serves as
        // the baseline for all four.
        const std::vector<glm::vec2> start = PlaneSettings::defaultCoords();
        focus(rig, c.row);
        rig.bus.publish(ValueChangeEvent(c.type, c.encoder));
        rig.pass();
        // All four planes and corners are checked, which proves that only plane 2, the active one,
        // has its focused corner moved.
        for (int plane = 0; plane < 4; ++plane)
            for (int corner = 0; corner < 4; ++corner) {
                const bool moved = plane == 2 && corner == c.corner;
                const glm::vec2 expected = start[static_cast<size_t>(corner)] + (moved ? c.delta : glm::vec2(0.0f));
                const glm::vec2 actual = rig.registry.planes()[static_cast<size_t>(plane)].coords[static_cast<size_t>(corner)];
                EXPECT_FLOAT_EQ(actual.x, expected.x) << c.name << ": plane " << plane << " corner " << corner;
                EXPECT_FLOAT_EQ(actual.y, expected.y) << c.name << ": plane " << plane << " corner " << corner;
            }
    }

    // Row 0 is corner 3 of plane 0. 300 up steps of 0.01 add 3.0, taking x from -1 to 2, past the
    // unit range, so a clamp would show here.
    MenuRig rig;
    openOutputPage(rig, 0);
    focus(rig, 0);
    for (int frame = 0; frame < 300; ++frame) {
        rig.widgets.up(0);
        rig.pass();
    }
    EXPECT_NEAR(rig.registry.planes()[0].coords[3].x, -1.0f + 3.0f, 1e-3f) << "corners are not clamped";
}

TEST(MenuOutputPageTest, ControlsStepTheirFieldsWithinTheirRangesAndShowTheirOptionTexts)
{
    struct Case {
        const char* name;
        int row;
        ValueChangeEvent::Type type;
        int encoder;
        int frames;
        std::function<float(MenuRig&)> field;
        float expected;
        std::string prefix;
        std::string shown;
    };
    using V = ValueChangeEvent;
    // Plane 1 is the one that openOutputPage makes active below; the lambdas read its fields fresh
    // from each case's rig.
    const auto plane = [](MenuRig& rig) -> PlaneSettings& { return rig.registry.planes()[1]; };
    const auto translationX = [&](MenuRig& rig) { return plane(rig).translation.x; };
    const auto translationY = [&](MenuRig& rig) { return plane(rig).translation.y; };
    const auto scale = [&](MenuRig& rig) { return plane(rig).scale; };
    const auto output = [&](MenuRig& rig) { return static_cast<float>(plane(rig).hdmiId); };
    const auto blend = [&](MenuRig& rig) { return static_cast<float>(plane(rig).blendMode); };
    const auto opacity = [&](MenuRig& rig) { return plane(rig).opacity; };
    // Builds one getter per screen index, so the rotation cases can read output 1 or output 2.
    const auto orientation = [](size_t screen) {
        return [screen](MenuRig& rig) {
            return static_cast<float>(rig.registry.settings().hdmiOutputs[screen].orientation);
        };
    };
    for (const Case& c : {
             // Position steps by 0.1 within -5 to 5, so 60 steps would give 6 without the stop.
             // Scale steps by 0.1 from 1, so 15 steps down would give -0.5 and stop at 0. Output
             // and blend are indices (HDMI id + 1 is shown; Normal, Multiply, Add). Opacity steps
             // by 0.01 from 1. Rotation counts quarter turns from 0 to 3, shown in degrees, for
             // example 2 steps give "180".
             Case{"Pos x one step", POS, V::Up, 0, 1, translationX, 0.1f, "Pos", "Pos: 0.10/0.00"},
             Case{"Pos y one step down", POS, V::Down, 1, 1, translationY, -0.1f, "Pos", "Pos: 0.00/-0.10"},
             Case{"Pos x stops at 5", POS, V::Up, 0, 60, translationX, 5.0f, "Pos", "Pos: 5.00/0.00"},
             Case{"Pos y stops at -5", POS, V::Down, 1, 60, translationY, -5.0f, "Pos", "Pos: 0.00/-5.00"},
             Case{"Scale one step", SCALE, V::Up, 1, 1, scale, 1.1f, "Scale ", "Scale : 1.10"},
             Case{"Scale stops at 10", SCALE, V::Up, 0, 100, scale, 10.0f, "Scale ", "Scale : 10.00"},
             Case{"Scale stops at 0", SCALE, V::Down, 0, 15, scale, 0.0f, "Scale ", "Scale : 0.00"},
             Case{"Output untouched", OUTPUT, V::Up, 0, 0, output, 0.0f, "Output", "Output: HDMI 1"},
             Case{"Output 2", OUTPUT, V::Up, 0, 1, output, 1.0f, "Output", "Output: HDMI 2"},
             Case{"Output not beyond 1", OUTPUT, V::Up, 1, 3, output, 1.0f, "Output", "Output: HDMI 2"},
             Case{"Blend untouched", BLEND, V::Up, 0, 0, blend, 0.0f, "Blend", "Blend: Normal"},
             Case{"Blend multiply", BLEND, V::Up, 0, 1, blend, 1.0f, "Blend", "Blend: Multiply"},
             Case{"Blend not beyond add", BLEND, V::Up, 0, 4, blend, 2.0f, "Blend", "Blend: Add"},
             Case{"Opacity one step", OPACITY, V::Down, 0, 1, opacity, 0.99f, "Opacity", "Opacity: 0.99"},
             Case{"Opacity stops at 0", OPACITY, V::Down, 1, 150, opacity, 0.0f, "Opacity", "Opacity: 0.00"},
             Case{"Opacity stops at 1", OPACITY, V::Up, 0, 3, opacity, 1.0f, "Opacity", "Opacity: 1.00"},
             Case{"rotation 1 to 180", ROTATION_1, V::Up, 0, 2, orientation(0), 2.0f, "1:", "1: 180"},
             Case{"rotation 2 not beyond 270", ROTATION_2, V::Up, 1, 5, orientation(1), 3.0f, "2:", "2: 270"},
             Case{"rotation 2 not below 0", ROTATION_2, V::Down, 0, 2, orientation(1), 0.0f, "2:", "2: 0"},
         }) {
        MenuRig rig;
        openOutputPage(rig, 1);
        for (int frame = 0; frame < c.frames; ++frame) {
            // Focus is set again before every event, so each step lands on the case's row.
            focus(rig, c.row);
            rig.bus.publish(ValueChangeEvent(c.type, c.encoder));
            rig.pass();
        }
        // Spin boxes change only while focused: with the focus elsewhere the field stays.
        focus(rig, 0);
        rig.bus.publish(ValueChangeEvent(c.type, c.encoder));
        rig.pass();
        // The 1e-4 tolerance absorbs float drift from repeated steps, for example ten 0.1 steps on
        // scale.
        EXPECT_NEAR(c.field(rig), c.expected, 1e-4f) << c.name;
        EXPECT_EQ(textStartingWith(rig, c.prefix), c.shown) << c.name;
        // Plane 0 is not active, so its translation and opacity must keep their defaults whatever
        // the case edits.
        EXPECT_EQ(rig.registry.planes()[0].translation, glm::vec2(0.0f)) << c.name << ": plane 0 is not edited";
        EXPECT_FLOAT_EQ(rig.registry.planes()[0].opacity, 1.0f) << c.name;
    }
}

TEST(MenuOutputPageTest, ResetRestoresMappingAndBlendingButKeepsTheEffect)
{
    MenuRig rig;
    openOutputPage(rig, 3);
    PlaneSettings& plane = rig.registry.planes()[3];
    // Every mapping and blending field gets a non-default value, and an effect shader with one
    // parameter is added, so reset's effect on each field can be told apart.
    plane.coords = {{-0.5f, -0.7f}, {0.9f, -1.0f}, {1.2f, 0.8f}, {-1.0f, 1.3f}};
    plane.rotation = 2;
    plane.scale = 3.5f;
    plane.scaleXY = {2.0f, 0.5f};
    plane.translation = {1.5f, -2.0f};
    plane.hdmiId = 1;
    plane.opacity = 0.25f;
    plane.blendMode = PlaneSettings::BM_Add;
    plane.extShaderFilename = "../shaders/effect/wave.frag";
    plane.shaderConfig.params["amount"] = FloatParameter("amount", 0.7f, 0.0f, 1.0f, 0.1f);
    plane.shaderConfig.paramOrder = {"amount"};
    // This frame redraws the page with the changed fields; the two asserts confirm it reflects
    // hdmiId 1 and the Add blend.
    rig.pass();
    ASSERT_EQ(textStartingWith(rig, "Output"), "Output: HDMI 2");
    ASSERT_EQ(textStartingWith(rig, "Blend"), "Blend: Add");

    focus(rig, RESET);
    rig.navigate(NavigationEvent::NavigationEnter);
    rig.pass();
    // Reset takes effect within the frame of the Enter. The shader file, parameter value and order
    // checked below stay as they were.
    EXPECT_EQ(plane.coords, PlaneSettings::defaultCoords());
    EXPECT_EQ(plane.rotation, 0);
    EXPECT_FLOAT_EQ(plane.scale, 1.0f);
    EXPECT_EQ(plane.scaleXY, glm::vec2(1.0f, 1.0f));
    EXPECT_EQ(plane.translation, glm::vec2(0.0f, 0.0f));
    EXPECT_EQ(plane.hdmiId, 0);
    EXPECT_FLOAT_EQ(plane.opacity, 1.0f);
    EXPECT_EQ(plane.blendMode, PlaneSettings::BM_Alpha);
    EXPECT_EQ(plane.extShaderFilename, "../shaders/effect/wave.frag");
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(plane.shaderConfig.params.at("amount")).value, 0.7f);
    EXPECT_EQ(plane.shaderConfig.paramOrder, std::vector<std::string>{"amount"});
    // The popup has not been drawn in the frame that handled the Enter.
    EXPECT_FALSE(rig.drew("Plane reset")) << "the popup starts at the end of the frame";

    // In the following frame the popup is shown, and every control text shows its default value
    // again.
    rig.pass();
    EXPECT_TRUE(rig.drew("Plane reset"));
    for (const auto& [prefix, shown] : std::vector<std::pair<std::string, std::string>>{
             {"Pos", "Pos: 0.00/0.00"}, {"Scale ", "Scale : 1.00"}, {"Output", "Output: HDMI 1"},
             {"Blend", "Blend: Normal"}, {"Opacity", "Opacity: 1.00"}})
        EXPECT_EQ(textStartingWith(rig, prefix), shown);
    // Planes 0 to 2 still have their default corners, so reset touched only the active plane.
    for (int other = 0; other < 3; ++other)
        EXPECT_EQ(rig.registry.planes()[static_cast<size_t>(other)].coords, PlaneSettings::defaultCoords()) << other;
}

TEST(MenuOutputPageTest, RotatingOutput2TurnsItsPreviewAndThePlaneOnIt)
{
    MenuRig rig;
    openOutputPage(rig, 0);
    // Moving plane 0 onto output 2 (hdmiId 1) puts it inside the frame centred at OUTPUT_1_CENTRE.
    rig.registry.planes()[0].hdmiId = 1;
    rig.pass();
    // The plane covers the frames' sides; their bottom edges (and a turned frame's top) are free.
    const auto strip = [&](glm::ivec2 topLeft, glm::ivec2 size, Color color) { return rig.count(topLeft, size, color); };
    // The upright frame is 59 high, so its bottom edge sits 30 below the centre (white), 31 below
    // is outside (black), and 53 above lies beyond its top.
    EXPECT_EQ(rig.pixel(OUTPUT_1_CENTRE + glm::ivec2(0, 30)), COLOR::WHITE);
    EXPECT_EQ(rig.pixel(OUTPUT_1_CENTRE + glm::ivec2(0, 31)), COLOR::BLACK);
    EXPECT_EQ(rig.pixel(OUTPUT_1_CENTRE + glm::ivec2(0, -53)), COLOR::BLACK);
    // x 165 to 190 lies inside the upright frame, which starts at 224 - 53 = 171, but outside a
    // turned one, which starts at about 224 - 29 = 195.
    EXPECT_GT(strip({165, 70}, {25, 50}, COLOR::PLANE_0), 0) << "the plane fills the upright frame's width";

    // One up step on output 2's rotation row sets it to a quarter turn; output 1's orientation
    // must stay unchanged.
    focus(rig, ROTATION_2);
    rig.widgets.up(0);
    rig.pass();
    ASSERT_EQ(rig.registry.settings().hdmiOutputs[1].orientation, SR_Rotate_90);
    EXPECT_EQ(rig.registry.settings().hdmiOutputs[0].orientation, SR_Rotate_0);
    EXPECT_EQ(textStartingWith(rig, "2:"), "2: 90");
    // The pixels are read after another frame; the turned frame is 106 high, so its top and bottom
    // edges sit at ±53, and y + 30 falls inside it.
    rig.pass();
    EXPECT_EQ(rig.pixel(OUTPUT_1_CENTRE + glm::ivec2(0, 30)), COLOR::BLACK);
    EXPECT_EQ(rig.pixel(OUTPUT_1_CENTRE + glm::ivec2(0, -53)), COLOR::WHITE);
    EXPECT_EQ(rig.pixel(OUTPUT_1_CENTRE + glm::ivec2(0, 53)), COLOR::WHITE);
    EXPECT_EQ(strip({165, 70}, {25, 50}, COLOR::PLANE_0), 0) << "the plane turned with its frame";
    EXPECT_EQ(strip({260, 70}, {25, 50}, COLOR::PLANE_0), 0);
    // This strip spans the turned frame's 59-pixel width, where the plane must now be drawn.
    EXPECT_GT(strip({195, 40}, {59, 112}, COLOR::PLANE_0), 0);
    // Output 0 keeps its upright frame.
    EXPECT_EQ(rig.pixel({96, 126}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({96, 43}), COLOR::BLACK);
}

TEST(MenuOutputPageTest, PlaneControlsAreDrawnInThePlaneColourAndRotationRowsInWhite)
{
    MenuRig rig;
    openOutputPage(rig, 2);
    focus(rig, 0);
    rig.pass();
    struct Expected {
        std::string text;
        glm::ivec2 pos;
        Color color;
    };
    for (const Expected& e : {
             // Two columns at x 1 and x 170 with rows 16 apart from y 164; the rotation row sits
             // at y 220, with output 2's value at x 246. Plane controls take active plane 2's
             // colour.
             Expected{"Pos: 0.00/0.00", {1, 164}, COLOR::PLANE_2},
             Expected{"Scale : 1.00", {1, 180}, COLOR::PLANE_2},
             Expected{"Output: HDMI 1", {1, 196}, COLOR::PLANE_2},
             Expected{"Blend: Normal", {170, 164}, COLOR::PLANE_2},
             Expected{"Opacity: 1.00", {170, 180}, COLOR::PLANE_2},
             Expected{"Reset", {170, 196}, COLOR::PLANE_2},
             Expected{"Screen Rotation", {1, 220}, COLOR::WHITE},
             Expected{"1: 0", {170, 220}, COLOR::WHITE},
             Expected{"2: 0", {246, 220}, COLOR::WHITE},
         }) {
        const DrawnText drawn = rig.widgets.text(e.text);
        EXPECT_EQ(drawn.pos, e.pos) << e.text;
        EXPECT_EQ(drawn.style.color, e.color) << e.text;
        EXPECT_EQ(drawn.style.font, BDF::TEXTSTYLE::MENU_ITEM.font) << e.text;
    }
    EXPECT_TRUE(rig.drew("OUT"));

    struct Focus {
        int row;
        std::string highlighted;
    };
    // The highlighted text follows the focus row, including the non-control Reset row and the
    // rotation rows.
    for (const Focus& f : {Focus{POS, "Pos: 0.00/0.00"}, Focus{RESET, "Reset"}, Focus{ROTATION_2, "2: 0"}}) {
        focus(rig, f.row);
        rig.pass();
        EXPECT_EQ(rig.highlighted(), f.highlighted) << f.row;
    }
    focus(rig, ROTATION_2);
    // Down on the last row leaves the focus there; two frames allow for any move to show.
    rig.navigate(NavigationEvent::NavigationDown);
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.highlighted(), "2: 0") << "the rotation of output 2 is the last row";

    // AuxUp switches the active plane from 2 to 1, and the plane controls are recoloured to match.
    rig.navigate(NavigationEvent::NavigationAuxUp);
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.widgets.text("Reset").style.color, COLOR::PLANE_1) << "the plane switched with the aux keys";

    focus(rig, 0);
    rig.pass();
    // The golden image is taken with focus on row 0 and plane 1 active.
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-output"));
}

TEST(MenuOutputPageTest, APlaneOrOutputsMissingFromTheSettingsLeaveOnlyTheTitle)
{
    struct Case {
        const char* name;
        std::function<void(MenuRig&)> damage;
    };
    for (const Case& c : {
             // Cutting the planes to two leaves active plane 3 out of range; a single output
             // leaves the second rotation row without a screen.
             Case{"active plane beyond the planes", [](MenuRig& rig) { rig.registry.planes().resize(2); }},
             Case{"one output", [](MenuRig& rig) { rig.registry.settings().hdmiOutputs.resize(1); }},
         }) {
        MenuRig rig;
        openOutputPage(rig, 3);
        c.damage(rig);
        // An input on the scale row is still given, and the frame must then show only the title
        // and no plane colour anywhere on the 320x240 screen.
        focus(rig, 5);
        rig.widgets.up(0);
        rig.pass();
        EXPECT_EQ(rig.textList(), std::vector<std::string>{"OUT"}) << c.name;
        for (Color plane : {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3})
            EXPECT_EQ(rig.count({0, 0}, {320, 240}, plane), 0) << c.name;
    }
}

TEST(MenuOutputPageTest, MaskPageShowsItsTitlePreviewAndNotice)
{
    MenuRig rig;
    openOutputPage(rig, 1);
    // Pushes a sub-level with focus 0 whose draw callback is Mask(); two frames let the new level
    // draw.
    rig.menu.appendStateToMenuPath(MenuState(0, [&rig] { rig.menu.Mask(); }, ""));
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.textList(), (std::vector<std::string>{"MASK", "1", "2", "3", "4",
                                                        "some way to load image or create a mask..."}));
    EXPECT_GT(rig.count({0, 0}, {320, 240}, COLOR::PLANE_1), 0) << "the active plane in its colour";
    // Exit pops the mask level, and the output page with its title is drawn again.
    rig.navigate(NavigationEvent::NavigationExit);
    rig.pass();
    rig.pass();
    EXPECT_TRUE(rig.drew("OUT"));
}
