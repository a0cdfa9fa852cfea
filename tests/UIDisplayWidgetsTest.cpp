/*
 * Checks the display-only widgets of UI by drawing them onto a UiRig's 320x240 canvas and reading
 * back what was drawn: the texts the renderer recorded, with position, font, alignment and colour,
 * and single pixels or counted regions. Each case builds a fresh UiRig so nothing from an earlier
 * frame carries over, calls widgets inside rig.frame, and only then inspects the result. Encoder
 * events published on rig.bus before a frame are seen by widgets during it. paintWhite and
 * contactSheet prepare inputs, and two tests end by comparing the canvas with a written PNG or a
 * stored golden image.
 */
#include "UI.h"

#include "ImageBuffer.h"
#include "InputConfig.h"
#include "PlaneMixer2.h"
#include "support/GoldenImage.h"
#include "support/UiRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <glm/common.hpp>

namespace {

// A white canvas shows what a widget paints black.
void paintWhite(UiRig& rig)
{
    // A filled style with stroke width 0, drawn over the full 320x240 canvas, so any pixel a
    // widget leaves untouched reads white while its black fills and backgrounds become visible.
    DrawStyle all;
    all.isFilled = true;
    all.strokeWidth = 0;
    rig.renderer.drawRectNEW({0, 0}, {320, 240}, all);
}

// A contact sheet of 10 x 10 tiles of 160x160 whose tile t has the colour (t, 255 - t, 7).
ImageBuffer contactSheet()
{
    // Ten tiles of 160 pixels in each direction, 3 bytes per pixel in row order; the side is cast
    // to size_t before multiplying, so the 7,680,000-byte size is computed in size_t rather than
    // int.
    const int side = 1600;
    auto* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(side) * side * 3));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The tile index is the tile row times 10 plus the tile column: pixel (170, 330) lies
            // in row 2, column 1, so tile 21.
            const int tile = y / 160 * 10 + x / 160;
            unsigned char* pixel = data + (static_cast<size_t>(y) * side + x) * 3;
            // Tile 21 becomes (21, 234, 7); indices stay within 0..99, so neither channel wraps
            // when cast to a byte.
            pixel[0] = static_cast<unsigned char>(tile);
            pixel[1] = static_cast<unsigned char>(255 - tile);
            pixel[2] = 7;
        }
    // Width, height and channel count describe the buffer filled above.
    return ImageBuffer(side, side, 3, data);
}

// Gives the colour every pixel of the given tile has in contactSheet, for comparing against what
// the animation widget drew.
Color tileColor(int tile)
{
    return Color(static_cast<uint8_t>(tile), static_cast<uint8_t>(255 - tile), 7);
}

} // namespace

// Sixteen buttons per bank: slot 37 is bank 37 / 16 = 2, letter C, and button 37 % 16 + 1 = 6,
// giving C6; 127 gives H16. Negative ids give an empty name.
TEST(UIDisplayWidgetsTest, SlotIdsAreNamedByBankLetterAndButtonNumber)
{
    struct Case {
        int slotId;
        const char* name;
    };
    for (const Case& c : {Case{0, "A1"}, Case{15, "A16"}, Case{16, "B1"}, Case{37, "C6"}, Case{127, "H16"},
                          Case{-1, ""}, Case{-100, ""}})
        EXPECT_EQ(mediaButtonNameFromSlotId(c.slotId), c.name) << c.slotId;
}

// Each case draws one title alone and checks its text and outline. A 17-character title keeps its
// first 12 characters and gains a full stop, while a 13-character one is shown whole. The box is
// 164 wide for 13 characters and never narrower than 48. Centred text sits at the box middle, 1 +
// 164 / 2 = 83 or 1 + 48 / 2 = 25, at y 6. A right-aligned box ends at 270 + 48 = 318 with its
// text centred at 294. A left-aligned box starts at 3 with its text left-aligned 4 further in.
TEST(UIDisplayWidgetsTest, MenuTitlesAreFramedAndFollowEachOther)
{
    struct Case {
        const char* name;
        std::string title;
        TextAlign align;
        // The text expected on screen after any shortening, used to look the drawn text up.
        std::string shown;
        int boxLeft;
        int boxWidth;
        glm::ivec2 textPos;
        TextAlign textAlign;
    };
    for (const Case& c : {
             Case{"long title cut", "Connected Devices", CENTER, "Connected De.", 1, 164, {83, 6}, CENTER},
             Case{"thirteen characters stay", "Output Mappin", CENTER, "Output Mappin", 1, 164, {83, 6}, CENTER},
             Case{"minimum width", "FX", CENTER, "FX", 1, 48, {25, 6}, CENTER},
             Case{"three letters", "SRC", CENTER, "SRC", 1, 48, {25, 6}, CENTER},
             Case{"right aligned", "A1", RIGHT, "A1", 270, 48, {294, 6}, CENTER},
             Case{"left aligned", "FX", LEFT, "FX", 3, 48, {7, 6}, LEFT},
         }) {
        UiRig rig;
        rig.frame([&] { rig.ui.MenuTitleWidget(c.title, c.align, COLOR::RED); });
        const DrawnText drawn = rig.text(c.shown);
        EXPECT_EQ(drawn.pos, c.textPos) << c.name;
        EXPECT_EQ(drawn.style.align, c.textAlign) << c.name;
        EXPECT_EQ(drawn.style.font, &font_terminus_24b) << c.name;
        EXPECT_EQ(drawn.style.color, COLOR::WHITE) << c.name << ": the colour argument changes nothing";
        EXPECT_EQ(rig.texts.size(), 1u) << c.name;
        // A 2-pixel outline around the box from y 2 to 26, the brush one pixel up and left.
        const int left = c.boxLeft;
        const int right = c.boxLeft + c.boxWidth;
        // Inside the outline: both outline columns on each side at mid-height y 14, and the top
        // and bottom rows at y 1 and 26, five pixels in from the left.
        for (const glm::ivec2 p : {glm::ivec2(left, 14), glm::ivec2(left - 1, 14), glm::ivec2(right, 14),
                                   glm::ivec2(right - 1, 14), glm::ivec2(left + 5, 1), glm::ivec2(left + 5, 26)})
            EXPECT_EQ(rig.pixel(p), COLOR::WHITE) << c.name << " at " << p.x << "," << p.y;
        // Just outside the outline: one column further left, one further right, and the row under
        // it stay black.
        for (const glm::ivec2 p : {glm::ivec2(left - 2, 14), glm::ivec2(right + 1, 14), glm::ivec2(left + 5, 27)})
            EXPECT_EQ(rig.pixel(p), COLOR::BLACK) << c.name << " at " << p.x << "," << p.y;
    }

    // Several titles and a label in one frame show how titles lay out side by side and where the
    // next line starts.
    UiRig rig;
    rig.frame([&] {
        rig.ui.MenuTitleWidget("", CENTER, COLOR::WHITE);
        rig.ui.MenuTitleWidget("SRC", CENTER, COLOR::WHITE);
        rig.ui.MenuTitleWidget("FX", LEFT, COLOR::WHITE);
        rig.ui.NewLine();
        rig.ui.Label("below");
    });
    EXPECT_EQ(rig.textList(), (std::vector<std::string>{"SRC", "FX", "below"})) << "an empty title draws nothing";
    // The cursor moves on by 2 and the box width to 51; the left box starts 2 further, its text 4.
    EXPECT_EQ(rig.text("FX").pos, glm::ivec2(51 + 2 + 4, 6));
    EXPECT_EQ(rig.text("below").pos, glm::ivec2(1, 2)) << "titles do not move the cursor down";
}

// A popup is centred on (160, 112) with its text anchored at (160, 104). Its width grows with the
// message but never drops below 160. "OK" gives 160 and a left edge of 160 - 80 = 80. Seventeen
// characters give 190 and 65. The 46-character message gives 450 and 160 - 225 = -65, so it hangs
// off both sides of the canvas.
TEST(UIDisplayWidgetsTest, PopupsAndDialogsBlackOutTheirBoxes)
{
    struct Case {
        const char* message;
        glm::ivec2 topLeft;
        glm::ivec2 size;
    };
    // Centred at (160, 112): three lines of 17 high, at least half the canvas wide.
    for (const Case& c : {Case{"Mediaslot cleared", {65, 87}, {190, 51}}, Case{"OK", {80, 87}, {160, 51}},
                          Case{"No media in this slot to be played back at all", {-65, 87}, {450, 51}}}) {
        UiRig rig;
        rig.frame([&] {
            paintWhite(rig);
            rig.ui.ShowPopupMessage(c.message);
        });
        const DrawnText drawn = rig.text(c.message);
        EXPECT_EQ(drawn.pos, glm::ivec2(160, 104)) << c.message;
        EXPECT_EQ(drawn.style.align, CENTER);
        EXPECT_EQ(drawn.style.font, &font_terminus_18n);
        // Inside the 2-pixel outline the box is black except for the text.
        const glm::ivec2 inner = glm::max(c.topLeft + glm::ivec2(2), glm::ivec2(0));
        const glm::ivec2 innerEnd = glm::min(c.topLeft + c.size - glm::ivec2(1), glm::ivec2(320, 240));
        EXPECT_EQ(rig.count(inner, {innerEnd.x - inner.x, 15}, COLOR::BLACK), (innerEnd.x - inner.x) * 15)
            << c.message << ": rows above the text";
        // Two rows above the box top, at its horizontal middle, the white background from
        // paintWhite survives.
        EXPECT_EQ(rig.pixel(c.topLeft + glm::ivec2(c.size.x / 2, -2)), COLOR::WHITE) << "outside";
    }

    // A dialog's title goes at (30, 30) in the 24-pixel bold font, left-aligned. The widget after
    // it follows at y 80 without a subtitle and at 75 with one, or at 69 when MENU_ITEM_MONOSPACED
    // was set before the dialog. Any subtitle sits 20 above that, at 55 or 49. The frame's outline
    // lies on x 20 and on the corner (300, 220), with black inside and the painted white left
    // outside.
    struct DialogCase {
        const char* name;
        std::string subtitle;
        BDF::TextStyle style;
        glm::ivec2 next;
    };
    for (const DialogCase& c : {DialogCase{"no subtitle", "", BDF::TEXTSTYLE::MENU_ITEM, {30, 80}},
                                DialogCase{"subtitle", "../videos/a.mp4", BDF::TEXTSTYLE::MENU_ITEM, {30, 75}},
                                DialogCase{"subtitle after a small style", "../videos/a.mp4",
                                           BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED, {30, 69}}}) {
        UiRig rig;
        rig.frame([&] {
            paintWhite(rig);
            rig.ui.TextStyle(c.style);
            rig.ui.ShowDialog("Rename", c.subtitle);
            rig.ui.Label("next");
        });
        const DrawnText title = rig.text("Rename");
        EXPECT_EQ(title.pos, glm::ivec2(30, 30)) << c.name;
        EXPECT_EQ(title.style.font, &font_terminus_24b) << c.name;
        EXPECT_EQ(title.style.align, LEFT) << c.name;
        if (!c.subtitle.empty()) {
            const DrawnText subtitle = rig.text(c.subtitle);
            EXPECT_EQ(subtitle.pos, c.next - glm::ivec2(0, 20)) << c.name;
            EXPECT_EQ(subtitle.style.font, &font_terminus_18n) << c.name;
        }
        EXPECT_EQ(rig.text("next").pos, c.next) << c.name;
        EXPECT_EQ(rig.pixel({19, 100}), COLOR::WHITE) << c.name << ": outside the frame";
        EXPECT_EQ(rig.pixel({20, 100}), COLOR::WHITE) << c.name << ": outline";
        EXPECT_EQ(rig.pixel({300, 220}), COLOR::WHITE) << c.name << ": outline";
        EXPECT_EQ(rig.pixel({21, 200}), COLOR::BLACK) << c.name;
        EXPECT_EQ(rig.pixel({299, 219}), COLOR::BLACK) << c.name;
    }
}

TEST(UIDisplayWidgetsTest, ADialogsTitleAndSubtitleAreShortenedToItsFrameKeepingBothEnds)
{
    // From x = 30 to 10 pixels inside the right border at x = 300: 21 title glyphs of 12 pixels,
    // 26 subtitle glyphs of 10.
    struct Case {
        const char* name;
        std::string title;
        std::string subtitle;
        std::string shownTitle;
        std::string shownSubtitle;
    };
    // Twenty-seven characters, one more than the subtitle allows.
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0";
    // One glyph over the limit, a string keeps both ends around two dots: the 22-letter title
    // becomes 9 + 2 + 9 = 20 characters, and the 27-character subtitle becomes 12 + 2 + 12 = 26.
    const Case cases[] = {
        {"as long as fits", letters.substr(0, 21), letters.substr(0, 26), letters.substr(0, 21), letters.substr(0, 26)},
        {"one glyph longer", letters.substr(0, 22), letters, "abcdefghi..nopqrstuv", "abcdefghijkl..pqrstuvwxyz0"},
    };
    for (const Case& c : cases) {
        UiRig rig;
        rig.frame([&] { rig.ui.ShowDialog(c.title, c.subtitle); });
        EXPECT_EQ(rig.textList(), (std::vector<std::string>{c.shownTitle, c.shownSubtitle})) << c.name;
        // Nine columns left of the right border, x 291 to 299, over the frame's inner height, hold
        // no white text pixels.
        EXPECT_EQ(rig.count({291, 21}, {9, 198}, COLOR::WHITE), 0) << c.name << ": the frame's right margin is clear";
    }
}

// The rate is cut toward zero, not rounded: 29.9 shows 29 and -2.5 shows -2. Values below 30 are
// red and values of 30 or more green. Infinity prints as 1000000000 in green and NaN as 0 in red.
// Every case draws centred at (160, 10) in the 12-pixel font.
TEST(UIDisplayWidgetsTest, FrameRateIsShownWholeInRedBelowThirty)
{
    struct Case {
        float fps;
        const char* shown;
        Color color;
    };
    for (const Case& c : {Case{29.9f, "29 fps", COLOR::RED}, Case{30.0f, "30 fps", COLOR::GREEN},
                          Case{59.5f, "59 fps", COLOR::GREEN}, Case{-2.5f, "-2 fps", COLOR::RED},
                          Case{std::numeric_limits<float>::infinity(), "1000000000 fps", COLOR::GREEN},
                          Case{std::nanf(""), "0 fps", COLOR::RED}}) {
        UiRig rig;
        rig.frame([&] { rig.ui.ShowFps(c.fps); });
        const DrawnText drawn = rig.text(c.shown);
        EXPECT_EQ(drawn.pos, glm::ivec2(160, 10)) << c.shown;
        EXPECT_EQ(drawn.style.color, c.color) << c.shown;
        EXPECT_EQ(drawn.style.font, &font_terminus_12n) << c.shown;
        EXPECT_EQ(drawn.style.align, CENTER) << c.shown;
    }
}

// The strip fills y 195 to the canvas bottom in black and holds eight bank boxes 40 pixels apart,
// starting at x 2. Each box has its letter 4 pixels in from the box and at y 200. The current
// bank, 2 here, is filled white with a black letter; the others keep a black fill and white
// letters.
TEST(UIDisplayWidgetsTest, BankStripMarksTheCurrentBank)
{
    UiRig rig;
    rig.frame([&] {
        paintWhite(rig);
        rig.ui.BankInfoWidget(2);
    });
    EXPECT_EQ(rig.pixel({0, 194}), COLOR::WHITE) << "above the strip";
    EXPECT_EQ(rig.pixel({0, 195}), COLOR::BLACK) << "the strip starts at 195";
    EXPECT_EQ(rig.pixel({319, 239}), COLOR::BLACK);
    for (int bank = 0; bank < 8; ++bank) {
        // Bank 2's box starts at 2 + 80 = 82, so its letter C is at (86, 200).
        const int x = 2 + 40 * bank;
        const DrawnText letter = rig.text(std::string(1, static_cast<char>('A' + bank)));
        EXPECT_EQ(letter.pos, glm::ivec2(x + 4, 200)) << bank;
        EXPECT_EQ(letter.style.color, bank == 2 ? COLOR::BLACK : COLOR::WHITE) << bank;
        // Outline corners at (x, 197) and (x + 35, 232) make each box 36 wide, with the black gap
        // before the next box checked at x + 37.
        EXPECT_EQ(rig.pixel({x, 197}), COLOR::WHITE) << bank << ": outline";
        EXPECT_EQ(rig.pixel({x + 35, 232}), COLOR::WHITE) << bank << ": outline";
        EXPECT_EQ(rig.pixel({x + 30, 228}), bank == 2 ? COLOR::WHITE : COLOR::BLACK) << bank << ": fill";
        EXPECT_EQ(rig.pixel({x + 37, 215}), COLOR::BLACK) << bank << ": the gap";
    }
}

// Both icon widgets centre their caption 80 right of and 100 below the icon's position, so (160,
// 40) gives (240, 140). A 24-character shader name is shortened to its first 7 and last 7
// characters around two dots, while a 14-character name is drawn whole.
TEST(UIDisplayWidgetsTest, SourceIconsCarryTheirNames)
{
    UiRig rig;
    rig.frame([&] {
        rig.ui.HDMIIconWidget(1, {160, 40});
        rig.ui.ShaderIconWidget("abcdefghijklmnopqrstuvwx", {0, 100});
        rig.ui.ShaderIconWidget("fourteen chars", {0, 0});
    });
    const DrawnText hdmi = rig.text("HDMI Input 1");
    EXPECT_EQ(hdmi.pos, glm::ivec2(240, 140));
    EXPECT_EQ(hdmi.style.align, CENTER);
    EXPECT_EQ(hdmi.style.font, &font_terminus_18n);
    EXPECT_EQ(rig.text("abcdefg..rstuvwx").pos, glm::ivec2(80, 200)) << "first 7, two dots, last 7";
    EXPECT_TRUE(rig.drew("fourteen chars"));

    // The icons from media/: the HDMI plug's frame starts at (40, 20), its corner is transparent;
    // the shader icon is a framed blue field with a pink band from (40, 16).
    EXPECT_EQ(rig.pixel({200, 60}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({160, 40}), COLOR::BLACK);
    EXPECT_EQ(rig.pixel({60, 120}), Color(31, 111, 178));
    EXPECT_EQ(rig.pixel({60, 140}), COLOR::PLANE_2);
    EXPECT_EQ(rig.pixel({20, 110}), COLOR::BLACK);
}

// The widget draws the tile at frameIndex wrapped into 0..99 and writes back the following tile,
// wrapped the same way. So 99 moves on to 0, 100 shows tile 0, -1 shows 99, and -250 shows -250 +
// 300 = 50 and stores 51. Only the 160x160 area at the position is painted; the rest of the canvas
// stays black.
TEST(UIDisplayWidgetsTest, AnimationPlaysOneTilePerFrameAndWraps)
{
    const ImageBuffer sheet = contactSheet();
    struct Case {
        int frameIndex;
        int tile;
        int next;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{12, 12, 13}, Case{99, 99, 0}, Case{100, 0, 1}, Case{-1, 99, 0},
                          Case{-250, 50, 51}}) {
        UiRig rig;
        // The widget writes the next index back into this variable, so a mutable copy is passed
        // rather than the case's own field.
        int frameIndex = c.frameIndex;
        rig.frame([&] { rig.ui.AnimationFrameWidget(sheet, frameIndex, {160, 40}); });
        EXPECT_EQ(frameIndex, c.next) << c.frameIndex;
        EXPECT_EQ(rig.count({160, 40}, {160, 160}, tileColor(c.tile)), 160 * 160) << c.frameIndex;
        EXPECT_EQ(rig.countOutside({160, 40}, {160, 160}, COLOR::BLACK), 320 * 240 - 160 * 160) << c.frameIndex;
    }

    UiRig rig;
    int frameIndex = 5;
    rig.frame([&] { rig.ui.AnimationFrameWidget(ImageBuffer(), frameIndex, {0, 0}); });
    EXPECT_EQ(frameIndex, 5) << "an invalid sheet neither draws nor advances";
    EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::BLACK), 320 * 240);
}

// The timeline runs from x 6 to 154 and places a time t at 6 + 148 x t / duration. With 10 s, an
// in point of 2.5 lands at 43, the out point 7.5 at 117 and the head at 5 s at 80. A time past the
// end stays at 154, and a duration of zero or below puts all three marks at 6. The widget adds two
// list entries, the in and out points, and four texts are drawn counting the label after it.
TEST(UIDisplayWidgetsTest, PlaybackControlShowsTimesAndMarksTheTimeline)
{
    struct Case {
        const char* name;
        double duration;
        double inPoint, outPoint, currentTime;
        // Expected x columns of the in mark, the out mark and the play head.
        int inX, outX, headX;
    };
    for (const Case& c : {
             Case{"ten seconds", 10.0, 2.5, 7.5, 5.0, 43, 117, 80},
             Case{"whole clip", 10.0, 0.0, 10.0, 10.0, 6, 154, 154},
             Case{"no duration yet", -1.0, 0.0, -1.0, 0.0, 6, 6, 6},
             Case{"zero duration", 0.0, 0.0, 0.0, 0.0, 6, 6, 6},
             Case{"position beyond the end", 10.0, 0.0, 10.0, 25.0, 6, 154, 154},
         }) {
        UiRig rig;
        VideoInputConfig config;
        config.duration = c.duration;
        config.inPoint = c.inPoint;
        config.outPoint = c.outPoint;
        config.currentTime = c.currentTime;
        config.fps = 25.0;
        int focus = 0;
        int size = -1;
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            rig.ui.PlaybackControlWidget(config);
            size = rig.ui.CurrentListSize();
            rig.ui.Label("after");
            rig.ui.EndList();
        });
        EXPECT_EQ(size, 2) << c.name << ": two entries of the caller's list";
        ASSERT_EQ(rig.texts.size(), 4u) << c.name;
        // Texts in drawing order: the current time, the in point, the out point, then the caller's
        // label.
        EXPECT_EQ(rig.texts[0].pos, glm::ivec2(60, 138)) << c.name;
        EXPECT_EQ(rig.texts[0].style.color, COLOR::PLANE_0) << c.name;
        EXPECT_EQ(rig.texts[1].pos, glm::ivec2(2, 184)) << c.name;
        EXPECT_EQ(rig.texts[1].style.color, COLOR::BLACK) << c.name << ": the focused in point";
        EXPECT_EQ(rig.texts[2].pos, glm::ivec2(110, 184)) << c.name;
        EXPECT_EQ(rig.texts[2].style.color, COLOR::PLANE_2) << c.name;
        EXPECT_EQ(rig.texts[3].style.color, COLOR::PLANE_2) << c.name << ": the colour stays";
        EXPECT_EQ(rig.texts[3].pos.y, 2 + 19 + 34) << c.name << ": the label moved the cursor";

        EXPECT_EQ(rig.pixel({100, 168}), COLOR::WHITE) << c.name << ": timeline";
        // A head tip or out mark reaching x 155 would cover the pixel checked as past the
        // timeline's end, so that check runs only when neither does.
        if (c.headX + 3 < 155 && c.outX + 1 < 155) {
            EXPECT_EQ(rig.pixel({155, 168}), COLOR::BLACK) << c.name << ": the timeline ends at 154";
        }
        // With equal in and out positions the two marks overlap, so their colours are checked only
        // when the positions differ.
        if (c.inX != c.outX) {
            EXPECT_EQ(rig.pixel({c.inX, 163}), COLOR::PLANE_1) << c.name << ": in point";
            EXPECT_EQ(rig.pixel({c.outX, 163}), COLOR::PLANE_2) << c.name << ": out point";
        }
        EXPECT_EQ(rig.pixel({c.headX - 3, 170}), COLOR::PLANE_0) << c.name << ": play head";
        EXPECT_EQ(rig.pixel({c.headX + 3, 168}), COLOR::PLANE_0) << c.name << ": play head tip";
    }

    // Focus 1 is the out point: one Up on encoder 0 moves it by one frame, 1 / 25 = 0.04 s, to
    // 7.54. With the frame rate known, times print as seconds then frames: the in point of 2.5 s
    // is 2 s and 12.5 frames, shown as 2.13.
    UiRig rig;
    VideoInputConfig config;
    config.duration = 10.0;
    config.fps = 25.0;
    config.currentTime = 5.0;
    config.inPoint = 2.5;
    config.outPoint = 7.5;
    int focus = 1;
    rig.bus.publish(ValueChangeEvent(ValueChangeEvent::Up, 0));
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        rig.ui.PlaybackControlWidget(config);
        rig.ui.EndList();
    });
    EXPECT_DOUBLE_EQ(config.outPoint, 7.54) << "the focused out point moved one frame";
    EXPECT_DOUBLE_EQ(config.inPoint, 2.5);
    ASSERT_EQ(rig.texts.size(), 3u);
    EXPECT_EQ(rig.texts[0].text, "5.00");
    EXPECT_EQ(rig.texts[1].text, "2.13");
}

// The points step by one frame only when both the frame rate and the duration are above zero;
// otherwise the turn is ignored. Without a rate, values print as plain seconds, so 12.5 shows as
// 12.50. The in point stays between 0 and the out point: 1.0 + 0.04 = 1.04 shows as 1 s and 1
// frame, 1.01. At 0 it cannot go lower, at an out point of 2.0 it cannot go higher, and with the
// out point unset at -1 it stays at 0.
TEST(UIDisplayWidgetsTest, PlaybackControlStepsThePointsOnlyWithinWhatTheSlotKnows)
{
    struct Case {
        const char* name;
        double fps, duration;
        double inPoint, outPoint;
        // The focused entry: 0 for the in point, 1 for the out point.
        int row;
        ValueChangeEvent::Type turn;
        double inAfter, outAfter;
        std::string inText, outText;
    };
    using V = ValueChangeEvent;
    for (const Case& c : {
             Case{"not played since start-up", -1.0, -1.0, 12.5, 20.0, 0, V::Up, 12.5, 20.0, "12.50", "20.00"},
             Case{"its out point neither", -1.0, -1.0, 12.5, 20.0, 1, V::Down, 12.5, 20.0, "12.50", "20.00"},
             Case{"a rate without a duration", 25.0, 0.0, 1.0, 2.0, 1, V::Down, 1.0, 2.0, "1.00", "2.00"},
             Case{"a played slot steps a frame", 25.0, 10.0, 1.0, 2.0, 0, V::Up, 1.04, 2.0, "1.01", "2.00"},
             Case{"the in point stops at 0", 25.0, 10.0, 0.0, 2.0, 0, V::Down, 0.0, 2.0, "0.00", "2.00"},
             Case{"and at the out point", 25.0, 10.0, 2.0, 2.0, 0, V::Up, 2.0, 2.0, "2.00", "2.00"},
             Case{"an unset out point keeps the in point at 0", 25.0, 10.0, 0.0, -1.0, 0, V::Up, 0.0, -1.0, "0.00",
                  "-1.00"},
         }) {
        UiRig rig;
        VideoInputConfig config;
        config.fps = c.fps;
        config.duration = c.duration;
        config.inPoint = c.inPoint;
        config.outPoint = c.outPoint;
        int focus = c.row;
        rig.bus.publish(ValueChangeEvent(c.turn, 0));
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            rig.ui.PlaybackControlWidget(config);
            rig.ui.EndList();
        });
        EXPECT_DOUBLE_EQ(config.inPoint, c.inAfter) << c.name;
        EXPECT_DOUBLE_EQ(config.outPoint, c.outAfter) << c.name;
        ASSERT_EQ(rig.texts.size(), 3u) << c.name;
        EXPECT_EQ(rig.texts[1].text, c.inText) << c.name;
        EXPECT_EQ(rig.texts[2].text, c.outText) << c.name;
    }
}

// Bus 0, set to slot 16, is labelled B1 in the 32-pixel font, 32 right of and 20 below the
// position. Bus 1, with no slot set here, draws an empty text 104 right of the position. Both bus
// frames, the fade fills and the plane's label image take the colour of the plane id.
TEST(UIDisplayWidgetsTest, PlaneMixersShowBothBusesInThePlaneColour)
{
    PlaneMixer2 mixer;
    mixer.getBus(0).slotId = 16;
    mixer.getBus(0).fade = 0.5f;
    mixer.getBus(1).fade = 1.0f;
    struct Case {
        int planeId;
        Color color;
    };
    for (const Case& c : {Case{0, COLOR::PLANE_0}, Case{2, COLOR::PLANE_2}, Case{3, COLOR::PLANE_3}}) {
        UiRig rig;
        const glm::ivec2 pos(16, 100);
        rig.frame([&] { rig.ui.PlaneMixerWidget(mixer, c.planeId, pos); });
        EXPECT_EQ(rig.textList(), (std::vector<std::string>{"B1", ""})) << c.planeId;
        EXPECT_EQ(rig.text("B1").pos, pos + glm::ivec2(32, 20));
        EXPECT_EQ(rig.text("B1").style.font, &font_terminus_32n);
        EXPECT_EQ(rig.texts[1].pos, pos + glm::ivec2(104, 20));
        EXPECT_EQ(rig.pixel(pos + glm::ivec2(0, 30)), c.color) << c.planeId << ": bus 0 frame";
        EXPECT_EQ(rig.pixel(pos + glm::ivec2(72 + 64, 30)), c.color) << c.planeId << ": bus 1 frame";
        // A fade of 0.5 fills 28 rows above pos.y + 60; a full fade the 56 rows.
        EXPECT_EQ(rig.pixel(pos + glm::ivec2(30, 33)), c.color) << c.planeId;
        EXPECT_EQ(rig.pixel(pos + glm::ivec2(30, 30)), COLOR::BLACK) << c.planeId;
        EXPECT_EQ(rig.pixel(pos + glm::ivec2(30, 60)), c.color) << c.planeId;
        EXPECT_EQ(rig.pixel(pos + glm::ivec2(72 + 30, 5)), c.color) << c.planeId;
        // The label image of the plane, centred on (160, 145 - 32 x plane): a 20x20 block.
        const int labelY = 145 - 32 * c.planeId;
        EXPECT_EQ(rig.pixel({151, labelY - 9}), c.color) << c.planeId << ": label";
        EXPECT_EQ(rig.pixel({150, labelY - 11}), COLOR::BLACK) << c.planeId << ": label corner";
    }

    // Ids -1, 4 and 1000 draw nothing, so the whole canvas stays black.
    UiRig rig;
    for (const int planeId : {-1, 4, 1000})
        rig.frame([&] { rig.ui.PlaneMixerWidget(mixer, planeId, {0, 0}); });
    EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::BLACK), 320 * 240) << "no such plane";
}

// Sixteen 17-pixel squares sit in two rows of eight, the second row 24 lower and 4 further right.
// An extra 8-pixel gap falls between the fourth and fifth square of each row, so x goes from 70 to
// 102 instead of 94. A plane id from 0 to 3 fills and outlines the square in that plane's colour;
// -1 and the out-of-range 5 leave a white outline around black. Bank index 3 is labelled D under
// BANK.
TEST(UIDisplayWidgetsTest, SlotAssignmentGridColoursEachButtonByItsPlane)
{
    std::vector<int> planes(16, -1);
    planes[0] = 0;
    planes[4] = 1;
    planes[9] = 2;
    planes[15] = 3;
    planes[3] = 5;
    const glm::ivec2 pos(100, 150);
    UiRig rig;
    rig.frame([&] { rig.ui.MediaslotAssignmentWidget(planes, 3, pos); });
    const int xOffsets[16] = {-2, 22, 46, 70, 102, 126, 150, 174, 2, 26, 50, 74, 106, 130, 154, 178};
    const Color colors[4] = {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3};
    for (int i = 0; i < 16; ++i) {
        const glm::ivec2 square = pos + glm::ivec2(xOffsets[i], i < 8 ? 0 : 24);
        // Only ids 0 to 3 are expected to colour a square; -1 and 5 show as unassigned.
        const bool assigned = planes[i] >= 0 && planes[i] < 4;
        EXPECT_EQ(rig.pixel(square + glm::ivec2(8, 8)), assigned ? colors[planes[i]] : COLOR::BLACK) << i;
        EXPECT_EQ(rig.pixel(square), assigned ? colors[planes[i]] : COLOR::WHITE) << i << ": outline";
        EXPECT_EQ(rig.pixel(square + glm::ivec2(16, 16)), assigned ? colors[planes[i]] : COLOR::WHITE) << i;
        EXPECT_EQ(rig.pixel(square + glm::ivec2(17, 8)), COLOR::BLACK) << i << ": gap";
    }
    EXPECT_EQ(rig.text("BANK").pos, pos + glm::ivec2(-30, 8));
    EXPECT_EQ(rig.text("BANK").style.font, &font_terminus_12n);
    EXPECT_EQ(rig.text("D").pos, pos + glm::ivec2(-30, 20));
    EXPECT_EQ(rig.text("D").style.align, CENTER);

    // Entries beyond the sixteen buttons have no place and are left out.
    UiRig longer;
    longer.frame([&] { longer.ui.MediaslotAssignmentWidget(std::vector<int>(40, 0), 0, {40, 20}); });
    // With every entry 0, exactly 16 x 17 x 17 = 4624 pixels take PLANE_0, so each square is a
    // full 17x17 block and the other 24 entries draw nothing.
    EXPECT_EQ(longer.count({0, 0}, {320, 240}, COLOR::PLANE_0), 16 * 17 * 17);
}

// savePNG writes the canvas as a 320x240 file whose three-byte pixels, read back, equal the
// renderer's pixel vector byte for byte. The file goes to the test temporary directory and is
// removed at the end.
TEST(UIDisplayWidgetsTest, ScreenshotsWriteTheCanvas)
{
    UiRig rig;
    rig.frame([&] { rig.ui.BankInfoWidget(0); });
    const std::string path = ::testing::TempDir() + "ui-screenshot.png";
    rig.ui.savePNG(path);
    const ImageBuffer written(path);
    ASSERT_TRUE(written.isValid);
    EXPECT_EQ(written.width, 320);
    EXPECT_EQ(written.height, 240);
    EXPECT_EQ(std::vector<uint8_t>(written.data, written.data + 320 * 240 * 3), rig.renderer.image().pixels);
    std::remove(path.c_str());
}

// A whole performance-style screen is compared with the display-widgets golden image. It holds two
// titles, the frame rate, mixers for planes 0 and 1 at x 8 and 176, the slot grid for bank index
// 1, and a popup on top. Each mixer's bus 0 fade rises from 0.25 to 1.0 with the plane number,
// while its bus 1 fade falls by the same amount.
TEST(UIDisplayWidgetsTest, PerformanceLikeFrame)
{
    UiRig rig;
    PlaneMixer2 mixers[4];
    for (int p = 0; p < 4; ++p) {
        mixers[p].getBus(0).slotId = p * 17;
        mixers[p].getBus(0).fade = 0.25f * static_cast<float>(p + 1);
        mixers[p].getBus(1).slotId = 100 + p;
        mixers[p].getBus(1).fade = 1.0f - 0.25f * static_cast<float>(p + 1);
    }
    rig.frame([&] {
        rig.ui.MenuTitleWidget("PERF", CENTER, COLOR::WHITE);
        rig.ui.MenuTitleWidget("B3", RIGHT, COLOR::WHITE);
        rig.ui.ShowFps(24.0f);
        for (int p = 0; p < 2; ++p)
            rig.ui.PlaneMixerWidget(mixers[p], p, {8 + 168 * p, 40});
        rig.ui.MediaslotAssignmentWidget({0, 1, 2, 3, -1, -1, 0, 0, 1, -1, 2, -1, 3, 3, -1, 5}, 1, {60, 150});
        rig.ui.ShowPopupMessage("Mediaslot cleared");
    });
    EXPECT_TRUE(matchesGolden(rig.renderer, "display-widgets"));
}
