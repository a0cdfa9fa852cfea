/*
 * Tests the two plane preview widgets of UI by drawing them through a UiRig, which records the
 * canvas pixels, the drawn texts and the list size, and then checking exact colours, label
 * positions or the plane coordinates left behind. PlanePreviewWidget draws every output's frame
 * with its planes in a small, large or vertices style. PlanePreviewWidget2 draws the
 * output-mapping editor, where list focus picks a corner and encoder steps or value events move
 * it. Each test starts from default planes and outputs, changes only the fields it needs, draws
 * one or more frames and compares against numbers worked out from the frame sizes.
 */
#include "UI.h"

#include "PlaneSettings.h"
#include "ScreenOptions.h"
#include "support/GoldenImage.h"
#include "support/UiRig.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

const Color PLANE_COLORS[4] = {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3};

// Four default plane settings; tests set only the fields they vary, so every other value is the
// default the expected pixels assume.
std::vector<PlaneSettings> fourPlanes()
{
    return std::vector<PlaneSettings>(4);
}

std::vector<ScreenOptions> twoScreens()
{
    std::vector<ScreenOptions> screens(2);
    // The second output gets hdmiId 1, so planes set to hdmiId 1 are the ones the tests expect in
    // the second frame and planes left at the default in the first.
    screens[1].hdmiId = 1;
    return screens;
}

// The output-mapping page: the corner editor first, then further entries of its list.
void mappingPage(UiRig& rig, std::vector<PlaneSettings>& planes, std::vector<ScreenOptions>& screens, int selected,
                 int& focus, int* listSize = nullptr)
{
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        // In the vertices style the editor takes list entries (four, as the tests count), so the
        // size is read here, before the Action below adds one more.
        rig.ui.PlanePreviewWidget2(planes, screens, selected, UI::PLANE_PREVIEW_VERTICES);
        if (listSize)
            *listSize = rig.ui.CurrentListSize();
        // An entry after the corners: focus 4 lands here, leaving no corner selected, which
        // several tests use to turn editing and the gizmo off.
        rig.ui.Action("Output");
        rig.ui.EndList();
    });
}

} // namespace

TEST(UIPlanePreviewTest, SmallViewShowsOnlyTheSelectedPlaneClippedToItsOutput)
{
    UiRig rig;
    auto planes = fourPlanes();
    planes[2].hdmiId = 1;
    // Translation is in half-frames: 1.0 moves the plane by half of the 43-pixel frame, about 21
    // pixels, from the centre at 259 to the left edge at 280 checked below.
    planes[2].translation = {1.0f, 0.0f};
    int selected = 2;
    rig.frame([&] { rig.ui.PlanePreviewWidget(planes, selected, UI::PLANE_PREVIEW_SMALL); });

    // Frames of 43x24 centred at (217, 14) and (280, 14).
    EXPECT_EQ(rig.pixel({196, 10}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({239, 10}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({302, 10}), COLOR::WHITE);
    // The plane, moved half a frame right, shows its left edge at 280 and its top and bottom up to
    // the frame's right side, nothing beyond (the clip box reaches x 301).
    EXPECT_EQ(rig.pixel({280, 14}), COLOR::PLANE_2);
    EXPECT_EQ(rig.pixel({295, 26}), COLOR::PLANE_2);
    // The two counts skip rows 12 to 15 at x 302 and beyond, where plane 2's tick at (310, 14) is
    // drawn on purpose; everywhere else right of the clip box must hold no plane colour.
    EXPECT_EQ(rig.count({302, 0}, {18, 12}, COLOR::PLANE_2), 0);
    EXPECT_EQ(rig.count({302, 16}, {18, 224}, COLOR::PLANE_2), 0);
    EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::GREY), 0) << "no other plane in the small view";
    EXPECT_EQ(rig.count({0, 0}, {195, 240}, COLOR::PLANE_2), 0);

    // Only the selected plane is labelled, with its one-based number (index 2 shows "3") in its
    // own plane colour.
    ASSERT_EQ(rig.texts.size(), 1u);
    EXPECT_EQ(rig.texts[0].text, "3");
    EXPECT_EQ(rig.texts[0].pos, glm::ivec2(246, 6));
    EXPECT_EQ(rig.texts[0].style.color, COLOR::PLANE_2);

    // Ticks at y 24, 19, 14 and 9 for planes 0 to 3 (2 pixels thick, upward): planes on output 0
    // left of its frame from x 190, plane 2 right of output 1 from x 306.
    struct Tick {
        glm::ivec2 at;
        Color color;
    };
    // The white probes find the ticks of planes 0, 1 and 3 beside output 0, and (185, 23) checks
    // the second pixel of the upward thickness; the black probes check where no tick may be: plane
    // 2's row beside output 0, plane 3's row beside output 1, and x 178 left of where the ticks
    // begin.
    for (const Tick& tick : {Tick{{185, 24}, COLOR::WHITE}, Tick{{185, 23}, COLOR::WHITE}, Tick{{185, 19}, COLOR::WHITE},
                             Tick{{185, 9}, COLOR::WHITE}, Tick{{185, 14}, COLOR::BLACK}, Tick{{310, 14}, COLOR::PLANE_2},
                             Tick{{310, 19}, COLOR::BLACK}, Tick{{178, 24}, COLOR::BLACK}, Tick{{180, 24}, COLOR::WHITE}})
        EXPECT_EQ(rig.pixel(tick.at), tick.color) << tick.at.x << "," << tick.at.y;
}

TEST(UIPlanePreviewTest, LargeViewNumbersOfOverlappingPlanesArePushedApart)
{
    UiRig rig;
    auto planes = fourPlanes();
    planes[2].hdmiId = 1;
    planes[3].hdmiId = 1;
    // A y of 1.0 moves plane 3 up by half of the 60-pixel frame, 30 pixels, so its label sits at y
    // 2 instead of plane 2's 32.
    planes[3].translation = {0.0f, 1.0f};
    int selected = 0;
    rig.frame([&] { rig.ui.PlanePreviewWidget(planes, selected, UI::PLANE_PREVIEW_LARGE); });
    // Frames 107x60 centred at (99, 42) and (221, 42); planes 0 and 1 share their centroid (99, 42)
    // and move 9 each way in the first pass, after which they are 18 apart and stay.
    struct Expect {
        const char* text;
        glm::ivec2 pos;
        Color color;
    };
    // Only the selected plane 0 keeps its plane colour; the labels of every other plane are grey.
    for (const Expect& e : {Expect{"1", {90, 32}, COLOR::PLANE_0}, Expect{"2", {108, 32}, COLOR::GREY},
                            Expect{"3", {221, 32}, COLOR::GREY}, Expect{"4", {221, 2}, COLOR::GREY}}) {
        const DrawnText drawn = rig.text(e.text);
        EXPECT_EQ(drawn.pos, e.pos) << e.text;
        EXPECT_EQ(drawn.style.color, e.color) << e.text;
    }
    EXPECT_EQ(rig.pixel({99, 12}), COLOR::PLANE_0) << "the selected plane is drawn last, over plane 1";
    EXPECT_EQ(rig.pixel({221, 12}), COLOR::GREY) << "plane 2's top edge";
    EXPECT_EQ(rig.pixel({221, 0}), COLOR::BLACK) << "plane 3 above its frame is clipped away";
}

TEST(UIPlanePreviewTest, CornersOutsideTheFrameAreHiddenOrFaintByStyle)
{
    // The same layout runs in both styles; only the part of plane 1 outside its frame is drawn
    // differently.
    for (const UI::PlanePreviewStyle style : {UI::PLANE_PREVIEW_LARGE, UI::PLANE_PREVIEW_VERTICES}) {
        UiRig rig;
        auto planes = fourPlanes();
        // Negative y moves down: 1.5 half-heights of 30 pixels is 45, taking the top edge from 12
        // to 57 and the bottom edge from 72 to 117.
        planes[1].translation = {0.0f, -1.5f};
        planes[2].hdmiId = 1;
        planes[3].hdmiId = 1;
        int selected = 2;
        int focus = 0;
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            rig.ui.PlanePreviewWidget(planes, selected, style);
            rig.ui.EndList();
        });
        // Plane 1 is moved down by 45 pixels: its top edge at y 57 lies inside output 0's frame
        // (y 12 to 72), its bottom edge at 117 outside.
        EXPECT_EQ(rig.pixel({99, 57}), COLOR::GREY) << style;
        const Color outside = rig.pixel({99, 117});
        if (style == UI::PLANE_PREVIEW_LARGE) {
            EXPECT_EQ(outside, COLOR::BLACK);
        } else {
            // Blended at 30 %: a faint grey (twice where the brush stamps overlap).
            EXPECT_EQ(outside.r, outside.g);
            // The range rules out both black and a full-strength grey without fixing the exact
            // blended value.
            EXPECT_GE(outside.r, 38);
            EXPECT_LT(outside.r, 100);
        }
    }
}

TEST(UIPlanePreviewTest, SmallViewWithVerticesEditsACornerAndCountsAsFourEntries)
{
    UiRig rig;
    auto planes = fourPlanes();
    // Plane 1 gets only two corners, so focus values that pick corners 2 and 3 of a four-corner
    // plane find nothing to move on it.
    planes[1].coords = {{0.0f, 0.0f}, {0.5f, 0.5f}};
    int selected = 0;
    struct Case {
        int selected;
        int focus;
        int movedCorner;
    };
    // Focus counts corners from the last: with four corners focus 0 moves corner 3 and focus 3
    // corner 0; with plane 1's two, focus 0 moves corner 1 and focus 3 moves none; focus 4 is the
    // Action and moves nothing.
    for (const Case& c : {Case{0, 0, 3}, Case{0, 3, 0}, Case{0, 4, -1}, Case{1, 3, -1}, Case{1, 0, 1}}) {
        planes = fourPlanes();
        planes[1].coords = {{0.0f, 0.0f}, {0.5f, 0.5f}};
        const auto before = planes[static_cast<size_t>(c.selected)].coords;
        // Each encoder 0 step before a frame shifts the focused corner's x by 0.01, which is the
        // change checked below.
        rig.up(0);
        int focus = c.focus;
        int size = -1;
        selected = c.selected;
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            rig.ui.PlanePreviewWidget(planes, selected, UI::PLANE_PREVIEW_VERTICES);
            size = rig.ui.CurrentListSize();
            rig.ui.Action("next");
            rig.ui.EndList();
        });
        // The editor takes four entries whatever the plane's corner count or the focus.
        EXPECT_EQ(size, 4) << "focus " << c.focus;
        const auto& after = planes[static_cast<size_t>(c.selected)].coords;
        for (size_t i = 0; i < before.size(); ++i) {
            const float expected = before[i].x + (static_cast<int>(i) == c.movedCorner ? 0.01f : 0.0f);
            EXPECT_FLOAT_EQ(after[i].x, expected) << "plane " << c.selected << " focus " << c.focus << " corner " << i;
        }
    }

    // Scrolled out of view it counts as one entry and edits nothing.
    int focus = 0;
    rig.up(0);
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        // 400 pixels of space put the editor below the 240-row canvas.
        rig.ui.Spacer(400);
        rig.ui.PlanePreviewWidget(planes, selected, UI::PLANE_PREVIEW_VERTICES);
        // Checked inside the frame, before the Action-free EndList, so the count is the editor's
        // entries alone.
        EXPECT_EQ(rig.ui.CurrentListSize(), 1);
        rig.ui.EndList();
    });
}

TEST(UIPlanePreviewTest, OutputFramesTakeTheOutputsSizesAndPlanesFillThem)
{
    UiRig rig;
    auto planes = fourPlanes();
    auto screens = twoScreens();
    // Planes 1 to 3 are moved to hdmiId 5, which no output has, so only plane 0 is drawn, on
    // output 0.
    for (int i = 1; i < 4; ++i)
        planes[static_cast<size_t>(i)].hdmiId = 5;
    // Focus 4 is past the four corner entries, so no gizmo is drawn over the probed edges.
    int focus = 4;
    int selected = 0;
    mappingPage(rig, planes, screens, selected, focus);
    // Output 0: 106x59 from (43, 67) to (149, 126); the plane's corners at x 43 and 149, y 67 and
    // 125, drawn with a 2-pixel brush reaching one pixel up and left.
    struct Probe {
        glm::ivec2 at;
        Color color;
    };
    // Frame pixels are white; plane edges are PLANE_0 one pixel up and left of the corner
    // coordinates (42 and 66), with black just beyond; x 171, 277 and y 126 probe output 1's
    // frame.
    for (const Probe& p : {Probe{{96, 126}, COLOR::WHITE}, Probe{{96, 127}, COLOR::BLACK}, Probe{{42, 96}, COLOR::PLANE_0},
                           Probe{{41, 96}, COLOR::BLACK}, Probe{{149, 96}, COLOR::PLANE_0}, Probe{{150, 96}, COLOR::BLACK},
                           Probe{{96, 66}, COLOR::PLANE_0}, Probe{{96, 65}, COLOR::BLACK}, Probe{{96, 125}, COLOR::PLANE_0},
                           Probe{{171, 96}, COLOR::WHITE}, Probe{{277, 96}, COLOR::WHITE}, Probe{{224, 126}, COLOR::WHITE},
                           Probe{{224, 127}, COLOR::BLACK}})
        EXPECT_EQ(rig.pixel(p.at), p.color) << p.at.x << "," << p.at.y;
    // The plane label, 20x20, centred on the plane's centre (96, 96); a 1 is its right segments.
    EXPECT_EQ(rig.pixel({92, 91}), COLOR::PLANE_0);
    EXPECT_EQ(rig.pixel({98, 91}), COLOR::BLACK);

    // A portrait output 1: the largest side is 1920, so it is 59x106.
    screens[1].res = {1080, 1920};
    mappingPage(rig, planes, screens, selected, focus);
    EXPECT_EQ(rig.pixel({195, 43}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({253, 149}), COLOR::WHITE);
    // The landscape left edge at x 171 is gone once the frame is portrait.
    EXPECT_EQ(rig.pixel({171, 96}), COLOR::BLACK);
}

TEST(UIPlanePreviewTest, TurnedOutputsTurnTheirFramesButNotTheLabel)
{
    UiRig rig;
    auto planes = fourPlanes();
    auto screens = twoScreens();
    // A 90-degree turn swaps the frame's 106 and 59 about its centre at (96, 96).
    screens[0].orientation = SR_Rotate_90;
    int focus = 4;
    int selected = 0;
    mappingPage(rig, planes, screens, selected, focus);
    // The frame turned about (96, 96): 59 wide from x 66 to 125, 106 high from y 43 to 149.
    EXPECT_EQ(rig.pixel({66, 60}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({125, 140}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({96, 43}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({96, 149}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({43, 96}), COLOR::BLACK) << "no upright frame";
    EXPECT_EQ(rig.pixel({96, 67}), COLOR::BLACK);
    // The label stays upright: the 1's segments still on its right.
    EXPECT_EQ(rig.pixel({92, 91}), COLOR::PLANE_0);
    EXPECT_EQ(rig.pixel({98, 91}), COLOR::BLACK);
    // The renderer's rotation must be back to identity after the widget, or later drawing would
    // stay turned.
    EXPECT_EQ(rig.renderer.rotatePoint({100, 100}), glm::ivec2(100, 100)) << "the rotation is reset";
}

TEST(UIPlanePreviewTest, ListFocusSelectsACornerThatTheEncodersMove)
{
    UiRig rig;
    auto planes = fourPlanes();
    auto screens = twoScreens();
    const auto start = planes[0].coords;
    int focus = 0;
    int size = -1;
    // Two frames, each after one encoder 0 step, add 0.02 to corner 3's x.
    for (int frame = 0; frame < 2; ++frame) {
        rig.up(0);
        mappingPage(rig, planes, screens, 0, focus, &size);
    }
    EXPECT_EQ(size, 4) << "four entries, one per corner";
    EXPECT_FLOAT_EQ(planes[0].coords[3].x, start[3].x + 0.02f) << "focus 0 is corner 3";
    EXPECT_FLOAT_EQ(planes[0].coords[3].y, start[3].y);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(planes[0].coords[static_cast<size_t>(i)], start[static_cast<size_t>(i)]) << i;

    struct Case {
        int focus;
        ValueChangeEvent::Type type;
        int id;
        int corner;
        glm::vec2 delta;
    };
    // Event id 0 moves x and id 1 moves y, Up by +0.01 and Down by -0.01; focus 1 to 3 pick
    // corners 2 to 0, and focus 4 picks none.
    for (const Case& c : {Case{1, ValueChangeEvent::Down, 0, 2, {-0.01f, 0.0f}}, Case{2, ValueChangeEvent::Up, 1, 1, {0.0f, 0.01f}},
                          Case{3, ValueChangeEvent::Down, 1, 0, {0.0f, -0.01f}}, Case{4, ValueChangeEvent::Up, 0, -1, {}}}) {
        // Fresh planes keep the 0.02 shift from above out of these checks, while start still holds
        // the default corners.
        auto fresh = fourPlanes();
        // The event is published before the frame that is meant to apply it to the focused corner.
        rig.bus.publish(ValueChangeEvent(c.type, c.id));
        focus = c.focus;
        mappingPage(rig, fresh, screens, 0, focus);
        for (int i = 0; i < 4; ++i) {
            const glm::vec2 expected = start[static_cast<size_t>(i)] + (i == c.corner ? c.delta : glm::vec2(0.0f));
            EXPECT_FLOAT_EQ(fresh[0].coords[static_cast<size_t>(i)].x, expected.x) << "focus " << c.focus << " corner " << i;
            EXPECT_FLOAT_EQ(fresh[0].coords[static_cast<size_t>(i)].y, expected.y) << "focus " << c.focus << " corner " << i;
        }
    }

    // The gizmo ring (15x15) sits on the selected corner: corner 3 at (43, 67) for focus 0.
    focus = 0;
    mappingPage(rig, planes, screens, 0, focus);
    // The corner's x moved 0.02 right of -1, so (-0.98)/2*106 truncates to -51, the corner's
    // offset from the frame centre at 96; minus 7 reaches the 15-pixel ring's left side.
    const int shifted = static_cast<int>((planes[0].coords[3].x) / 2 * 106);
    EXPECT_EQ(rig.pixel({96 + shifted - 7, 62}), COLOR::WHITE);
    focus = 4;
    mappingPage(rig, planes, screens, 0, focus);
    EXPECT_EQ(rig.pixel({96 + shifted - 7, 62}), COLOR::BLACK) << "no corner selected, no gizmo";
}

TEST(UIPlanePreviewTest, NothingIsDrawnWithoutAPlaneOrOutputsToShow)
{
    struct Case {
        const char* name;
        int selected;
        size_t planeCount;
        size_t screenCount;
        glm::ivec2 res;
        bool firstWidgetToo;
    };
    // Bad selections are checked on both widgets; the output cases only on PlanePreviewWidget2,
    // which needs two sized outputs to show anything.
    for (const Case& c : {Case{"negative selection", -1, 4, 2, {1920, 1080}, true},
                          Case{"selection beyond the planes", 2, 2, 2, {1920, 1080}, true},
                          Case{"selection beyond the colours", 4, 6, 2, {1920, 1080}, true},
                          Case{"one output", 0, 4, 1, {1920, 1080}, false},
                          Case{"outputs without a size", 0, 4, 2, {0, 0}, false}}) {
        UiRig rig;
        std::vector<PlaneSettings> planes(c.planeCount);
        std::vector<ScreenOptions> screens(c.screenCount);
        for (ScreenOptions& screen : screens)
            screen.res = c.res;
        int selected = c.selected;
        int focus = 0;
        // A queued encoder step makes any editing show up in the corner check below.
        rig.up(0);
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            rig.ui.PlanePreviewWidget2(planes, screens, selected, UI::PLANE_PREVIEW_VERTICES);
            if (c.firstWidgetToo)
                rig.ui.PlanePreviewWidget(planes, selected, UI::PLANE_PREVIEW_VERTICES);
            rig.ui.EndList();
        });
        // Every one of the 320x240 pixels must stay black.
        EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::BLACK), 320 * 240) << c.name;
        for (const PlaneSettings& plane : planes)
            EXPECT_EQ(plane.coords, PlaneSettings::defaultCoords()) << c.name;
    }
}

TEST(UIPlanePreviewTest, PlanesSetFarBeyondAnyFrameDrawAsPlanesJustBeyondTheCanvas)
{
    constexpr float HUGE_VALUE = 1e30f;
    struct Case {
        const char* name;
        float scale;
        glm::vec2 translation;
        // The same plane with its edges just beyond the canvas.
        float nearScale;
        glm::vec2 nearTranslation;
        // The large view numbers a plane at the mean of its corners, which for corners this far
        // apart keeps nothing of the frame's centre.
        bool largeFirstView;
    };
    // Each far plane must draw exactly like a plane whose edges lie just beyond the canvas: scale
    // 100 stands for huge or infinite scales, translation 10 for 1e9.
    const std::vector<Case> cases = {
        {"a huge scale", HUGE_VALUE, {0.0f, 0.0f}, 100.0f, {0.0f, 0.0f}, false},
        {"a huge negative scale", -HUGE_VALUE, {0.0f, 0.0f}, -100.0f, {0.0f, 0.0f}, false},
        {"an infinite scale", std::numeric_limits<float>::infinity(), {0.0f, 0.0f}, 100.0f, {0.0f, 0.0f}, false},
        {"a huge translation", 1.0f, {1e9f, -1e9f}, 1.0f, {10.0f, -10.0f}, true},
    };
    const auto draw = [](UiRig& rig, std::vector<PlaneSettings>& planes, int widget, UI::PlanePreviewStyle style) {
        auto screens = twoScreens();
        int selected = 1;
        rig.frame([&] {
            if (widget == 1)
                rig.ui.PlanePreviewWidget(planes, selected, style);
            else
                rig.ui.PlanePreviewWidget2(planes, screens, selected, style);
        });
    };
    for (const Case& c : cases) {
        for (int widget : {1, 2}) {
            for (UI::PlanePreviewStyle style : {UI::PLANE_PREVIEW_SMALL, UI::PLANE_PREVIEW_LARGE}) {
                // The large style of the first widget places labels from the corners' mean, so far
                // scales are compared there only when largeFirstView allows it.
                if (widget == 1 && style == UI::PLANE_PREVIEW_LARGE && !c.largeFirstView)
                    continue;
                SCOPED_TRACE(std::string(c.name) + ", widget " + std::to_string(widget) + ", style " +
                             std::to_string(style));
                auto far = fourPlanes();
                far[1].scale = c.scale;
                far[1].translation = c.translation;
                auto near = fourPlanes();
                near[1].scale = c.nearScale;
                near[1].translation = c.nearTranslation;
                UiRig farRig;
                UiRig nearRig;

                draw(farRig, far, widget, style);
                draw(nearRig, near, widget, style);

                // Whole images are compared, so clipping and labels must agree pixel for pixel,
                // not just the plane's area.
                EXPECT_EQ(farRig.renderer.image().pixels, nearRig.renderer.image().pixels);
            }
        }
    }
}

TEST(UIPlanePreviewTest, APlaneWithoutANumberForItsSizeDrawsItsFramesAndReturns)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int widget : {1, 2}) {
        SCOPED_TRACE(widget);
        UiRig rig;
        auto planes = fourPlanes();
        // Plane 0 gets NaN in its scale and translation, so no corner of it has a number.
        planes[0].scale = nan;
        planes[0].translation = {nan, nan};
        auto screens = twoScreens();
        int selected = 0;
        rig.frame([&] {
            if (widget == 1)
                rig.ui.PlanePreviewWidget(planes, selected, UI::PLANE_PREVIEW_LARGE);
            else
                rig.ui.PlanePreviewWidget2(planes, screens, selected, UI::PLANE_PREVIEW_LARGE);
        });
        // The frames must still be drawn; the plane itself is not checked.
        EXPECT_GT(rig.count({0, 0}, {320, 240}, COLOR::WHITE), 0) << "the output frames";
    }
}

TEST(UIPlanePreviewTest, PlanePreviewFrame)
{
    UiRig rig;
    auto planes = fourPlanes();
    auto screens = twoScreens();
    screens[1].orientation = SR_Rotate_90;
    planes[1].hdmiId = 1;
    planes[1].scale = 0.5f;
    planes[2].translation = {0.5f, -0.25f};
    planes[2].scale = 0.75f;
    planes[3].hdmiId = 1;
    // Four uneven corners on the turned output give the golden image a plane that is neither a
    // rectangle nor upright.
    planes[3].coords = {{-1.0f, -0.5f}, {0.5f, -1.0f}, {1.0f, 1.0f}, {-0.5f, 0.8f}};
    int selected = 3;
    // Focus 1 selects corner 2 of plane 3 in the editor.
    int focus = 1;
    rig.frame([&] {
        rig.ui.PlanePreviewWidget(planes, selected, UI::PLANE_PREVIEW_SMALL);
        // The editor is drawn 20 pixels lower, below the small view, and PopTranslate restores the
        // offset before the frame ends.
        rig.ui.PushTranslate(0, 20);
        rig.ui.BeginList(&focus);
        rig.ui.PlanePreviewWidget2(planes, screens, selected, UI::PLANE_PREVIEW_VERTICES);
        rig.ui.Action("Reset mapping");
        rig.ui.EndList();
        rig.ui.PopTranslate();
    });
    // The whole canvas must match the stored "plane-previews" golden image.
    EXPECT_TRUE(matchesGolden(rig.renderer, "plane-previews"));
}
