// ctest-labels: threads
#include "StbRenderer.h"

#include "support/FifoRelease.h"
#include "support/FontFixtures.h"
#include "support/NameSquatters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Pixels are stored row-major at three bytes each, so (2, 1) on a 320-wide canvas starts at byte
// (1 * 320 + 2) * 3 = 966. The product is formed in size_t rather than int.
Color pixel(const StbRenderer& renderer, glm::ivec2 p)
{
    const auto& image = renderer.image();
    const uint8_t* rgb = &image.pixels[(static_cast<size_t>(p.y) * image.width + p.x) * 3];
    return Color(rgb[0], rgb[1], rgb[2]);
}

// Any pixel with a non-zero channel counts as ink; the loop steps one whole pixel of three bytes
// at a time.
int inkCount(const StbRenderer& renderer)
{
    int count = 0;
    const auto& pixels = renderer.image().pixels;
    for (size_t i = 0; i < pixels.size(); i += 3)
        count += pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0;
    return count;
}

// An ImageBuffer of `channels` channels whose pixel (x, y) is given by `at` (alpha as the fourth).
ImageBuffer makeImage(int width, int height, int channels, const std::function<std::array<uint8_t, 4>(int, int)>& at)
{
    // Only the first `channels` bytes of each four-byte value are copied, so three-channel images
    // drop the alpha and a two-channel image keeps just red and green.
    auto* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto value = at(x, y);
            std::memcpy(data + (static_cast<size_t>(y) * width + x) * channels, value.data(), channels);
        }
    return ImageBuffer(width, height, channels, data);
}

// Each channel wraps modulo 256 through the uint8_t cast. For example (319, 239) gives (63, 239,
// 46), since 319 - 256 = 63 and 558 - 512 = 46; the probes below depend on this.
std::array<uint8_t, 4> positionColor(int x, int y)
{
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y), 255};
}

// Built once on first use and shared by every case; it is the canvas's own size, so a full copy
// fills the canvas exactly.
const ImageBuffer& fullImage()
{
    static const ImageBuffer image = makeImage(320, 240, 3, positionColor);
    return image;
}

const ImageBuffer& alphaImage()
{
    // One row: transparent, opaque red, half-transparent green.
    static const ImageBuffer image = makeImage(3, 1, 4, [](int x, int) -> std::array<uint8_t, 4> {
        if (x == 0)
            return {255, 255, 255, 0};
        if (x == 1)
            return {255, 0, 0, 255};
        return {0, 255, 0, 128};
    });
    return image;
}

// A point on the canvas and the colour it must hold after the case has drawn.
struct Probe {
    glm::ivec2 at;
    Color color;
};

// One scenario: a draw action on a freshly initialised canvas, its probes, and optionally the
// exact number of non-black pixels.
struct Case {
    const char* name;
    std::function<void(StbRenderer&)> draw;
    std::vector<Probe> probes;
    // Non-black pixels afterwards, when the case knows them exactly.
    int ink = -1;
};

const Color W = COLOR::WHITE;
const Color K = COLOR::BLACK;
// Filled with a zero stroke width, so only the interior is drawn and no outline is added.
const DrawStyle FILL{.color = COLOR::WHITE, .isFilled = true, .strokeWidth = 0};

// A filled 320x240 rectangle at the origin covers the whole canvas, since filled rectangles cover
// exactly width by height pixels.
void fillCanvas(StbRenderer& r, Color c)
{
    DrawStyle style = FILL;
    style.color = c;
    r.drawRectNEW({0, 0}, {320, 240}, style);
}

const Case CASES[] = {
    {"clip box of opacity 0 keeps the closed range",
     [](StbRenderer& r) {
         // The box covers the closed range 10..15 on both axes, 6 by 6 = 36 pixels; at opacity 0
         // nothing outside it is drawn.
         r.setBoundingBox({10, 10}, {5, 5}, LEFT_TOP, 0.0f);
         fillCanvas(r, W);
     },
     {{{10, 10}, W}, {{15, 15}, W}, {{9, 12}, K}, {{16, 12}, K}, {{12, 9}, K}, {{12, 16}, K}},
     36},
    {"clip box of opacity 0.5 blends the outside at alpha 128",
     [](StbRenderer& r) {
         // Outside the box, white lands over black at alpha 128, giving grey 128 in the corners;
         // inside it lands at full strength.
         r.setBoundingBox({10, 10}, {5, 5}, LEFT_TOP, 0.5f);
         fillCanvas(r, W);
     },
     {{{12, 12}, W}, {{0, 0}, Color(128, 128, 128)}, {{319, 239}, Color(128, 128, 128)}}},
    {"centred clip box",
     [](StbRenderer& r) {
         // A centred box of size 4 at (20, 20) spans 18..22, which is 5 by 5 = 25 pixels.
         r.setBoundingBox({20, 20}, {4, 4}, CENTER_CENTER, 0.0f);
         fillCanvas(r, W);
     },
     {{{18, 18}, W}, {{22, 22}, W}, {{17, 20}, K}, {{23, 20}, K}},
     25},
    {"opacity above 1 counts as 1",
     [](StbRenderer& r) {
         // Opacity is clamped to 1, so the outside is drawn at full strength just like the inside.
         r.setBoundingBox({10, 10}, {5, 5}, LEFT_TOP, 2.0f);
         fillCanvas(r, Color(200, 100, 50));
     },
     {{{0, 0}, Color(200, 100, 50)}, {{12, 12}, Color(200, 100, 50)}}},
    {"opacity below 0 counts as 0",
     [](StbRenderer& r) {
         // Opacity is clamped to 0, so only the 36 pixels of the box receive ink.
         r.setBoundingBox({10, 10}, {5, 5}, LEFT_TOP, -0.5f);
         fillCanvas(r, W);
     },
     {{{0, 0}, K}},
     36},
    {"blendPixelClipped scales alpha outside the box and drops what rounds to 0",
     [](StbRenderer& r) {
         // At opacity 0.5, alpha 255 outside the box becomes 128, so white over black at (0, 0)
         // reads 128.
         r.setBoundingBox({10, 10}, {5, 5}, LEFT_TOP, 0.5f);
         r.blendPixelClipped({0, 0}, W, 255);
         // Inside the box alpha is not scaled, so alpha 255 replaces the pixel outright.
         r.blendPixelClipped({12, 12}, Color(100, 0, 0), 255);
         // Alpha 0 leaves the pixel black, which the ink count of 3 confirms.
         r.blendPixelClipped({13, 13}, Color(255, 0, 0), 0);
         // At opacity 0.2, alpha 1 scales to a value that rounds to 0 and is dropped, while 255
         // scales to 51 and leaves grey 51.
         r.setBoundingBox({10, 10}, {5, 5}, LEFT_TOP, 0.2f);
         r.blendPixelClipped({1, 0}, W, 1);
         r.blendPixelClipped({2, 0}, W, 255);
     },
     {{{0, 0}, Color(128, 128, 128)}, {{12, 12}, Color(100, 0, 0)}, {{1, 0}, K}, {{2, 0}, Color(51, 51, 51)}},
     3},
    {"blending mixes destination and source, truncated",
     [](StbRenderer& r) {
         // The pixel is set outright first, so the blend below starts from a known destination.
         r.setPixelClipped({5, 5}, Color(100, 255, 255));
         // At alpha 128 each channel lands between destination and source, truncated: red reaches
         // 150 and green 126, while blue stays 255 because both sides hold 255.
         r.blendPixelClipped({5, 5}, Color(200, 0, 255), 128);
     },
     {{{5, 5}, Color(150, 126, 255)}},
     1},
    {"line of width 1",
     [](StbRenderer& r) { r.drawLineNEW({0, 0}, {3, 1}, DrawStyle{}); },
     {{{0, 0}, W}, {{1, 0}, W}, {{2, 1}, W}, {{3, 1}, W}},
     4},
    {"line draws in strokeColor only",
     [](StbRenderer& r) { r.drawLineNEW({3, 1}, {0, 0}, DrawStyle{.color = COLOR::RED, .strokeColor = COLOR::BLUE}); },
     {{{0, 0}, COLOR::BLUE}, {{3, 1}, COLOR::BLUE}},
     4},
    {"brush of width 2 stamps up and left",
     [](StbRenderer& r) { r.drawLineNEW({10, 10}, {12, 10}, DrawStyle{.strokeWidth = 2}); },
     {{{9, 9}, W}, {{12, 10}, W}, {{13, 10}, K}, {{10, 11}, K}},
     8},
    {"brush of width 3 is centred",
     [](StbRenderer& r) { r.drawLineNEW({10, 10}, {10, 10}, DrawStyle{.strokeWidth = 3}); },
     {{{9, 9}, W}, {{11, 11}, W}},
     9},
    {"a brush whose centre is off the canvas stamps nothing",
     [](StbRenderer& r) { r.drawLineNEW({-1, 5}, {-1, 7}, DrawStyle{.strokeWidth = 3}); },
     {},
     0},
    {"outlined rectangle covers one more column and row than its size",
     [](StbRenderer& r) { r.drawRectNEW({10, 10}, {4, 3}, DrawStyle{}); },
     {{{10, 10}, W}, {{14, 13}, W}, {{14, 10}, W}, {{10, 13}, W}, {{12, 11}, K}},
     14},
    {"filled rectangle without outline",
     [](StbRenderer& r) { r.drawRectNEW({10, 10}, {4, 3}, FILL); },
     {{{10, 10}, W}, {{13, 12}, W}, {{14, 12}, K}, {{13, 13}, K}},
     12},
    {"negative height grows upward",
     [](StbRenderer& r) { r.drawRectNEW({10, 10}, {4, -3}, FILL); },
     {{{10, 7}, W}, {{13, 9}, W}, {{10, 10}, K}, {{10, 6}, K}},
     12},
    {"centre-top anchor truncates the left edge",
     [](StbRenderer& r) {
         // Half of width 5 is taken from x 10, and the result 7.5 is truncated to 7, so the
         // rectangle covers 7..11.
         DrawStyle style = FILL;
         style.anchorPoint = CENTER_TOP;
         r.drawRectNEW({10, 20}, {5, 2}, style);
     },
     {{{7, 20}, W}, {{11, 21}, W}, {{6, 20}, K}, {{12, 20}, K}},
     10},
    {"right-top anchor places like left-top",
     [](StbRenderer& r) {
         // RIGHT_TOP is not shifted, so the rectangle covers 10..14 as with LEFT_TOP.
         DrawStyle style = FILL;
         style.anchorPoint = RIGHT_TOP;
         r.drawRectNEW({10, 20}, {5, 2}, style);
     },
     {{{10, 20}, W}, {{14, 21}, W}},
     10},
    {"centre-centre anchor",
     [](StbRenderer& r) {
         // Half of 4 is taken from each coordinate, so the rectangle spans 18..21: 16 pixels.
         DrawStyle style = FILL;
         style.anchorPoint = CENTER_CENTER;
         r.drawRectNEW({20, 20}, {4, 4}, style);
     },
     {{{18, 18}, W}, {{21, 21}, W}, {{22, 22}, K}},
     16},
    {"inverted rectangle flips only inside the clip box",
     [](StbRenderer& r) {
         // A red pixel set before the box exists shows how inversion changes a coloured pixel.
         r.setPixelClipped({11, 11}, COLOR::RED);
         // The box spans 10..11 on both axes. At opacity 1 the outside would normally be drawn at
         // full strength, yet inversion still stays within the box.
         r.setBoundingBox({10, 10}, {1, 1}, LEFT_TOP, 1.0f);
         // Each channel is inverted: black (10, 10) turns white, red (11, 11) turns cyan, and (12,
         // 12) outside the box stays black, leaving four ink pixels.
         r.drawRectNEW({10, 10}, {3, 3}, DrawStyle{.strokeWidth = 0, .isInverted = true});
     },
     {{{10, 10}, W}, {{11, 11}, COLOR::CYAN}, {{12, 12}, K}},
     4},
    {"rotation by 90 degrees about the pivot",
     [](StbRenderer& r) {
         // (170, 120) lies 10 right of the pivot; a turn of 90 maps an offset (dx, dy) to (-dy,
         // dx), giving (160, 130).
         r.setRotation(SR_Rotate_90, {160, 120});
         r.drawLineNEW({170, 120}, {170, 120}, DrawStyle{});
     },
     {{{160, 130}, W}},
     1},
    {"rotation turns rectangle outlines but not fills",
     [](StbRenderer& r) {
         r.setRotation(SR_Rotate_180, {160, 120});
         // The outline's corners (170, 130) and (172, 132) are turned to (150, 110) and (148,
         // 108), while the red fill stays where it was given.
         r.drawRectNEW({170, 130}, {2, 2}, DrawStyle{.color = COLOR::RED, .isFilled = true, .strokeWidth = 1});
     },
     {{{170, 130}, COLOR::RED}, {{150, 110}, W}, {{148, 108}, W}}},
    {"reset rotation",
     [](StbRenderer& r) {
         r.setRotation(SR_Rotate_270, {0, 0});
         // Resetting restores the identity, so the point is drawn where it was given.
         r.resetRotation();
         r.drawLineNEW({5, 6}, {5, 6}, DrawStyle{});
     },
     {{{5, 6}, W}},
     1},
    {"polygon is a closed outline",
     [](StbRenderer& r) { r.drawPolygonNEW({{10, 10}, {20, 10}, {10, 20}}, DrawStyle{}); },
     {{{15, 10}, W}, {{15, 15}, W}, {{10, 15}, W}, {{12, 12}, K}}},
    {"triangle draws nothing",
     [](StbRenderer& r) { r.drawTriangleNEW({10, 10}, {20, 10}, {10, 20}, DrawStyle{.isFilled = true}); },
     {},
     0},
    {"image alpha: 0 skips, 255 replaces, between blends",
     [](StbRenderer& r) {
         fillCanvas(r, Color(100, 100, 100));
         // Pixel 0 has alpha 0 and keeps the grey, pixel 1 at alpha 255 becomes pure red, and
         // pixel 2 at 128 mixes green into the grey to give (49, 177, 49).
         r.drawImageNEW(alphaImage(), {50, 60}, DrawStyle{});
     },
     {{{50, 60}, Color(100, 100, 100)}, {{51, 60}, COLOR::RED}, {{52, 60}, Color(49, 177, 49)}}},
    {"image centred on its position",
     [](StbRenderer& r) {
         // A 4x2 image centred at (10, 10) has its top-left at (8, 9), so (9, 9) shows image pixel
         // (1, 0), that is (1, 0, 1), and (11, 10) shows (3, 1), that is (3, 1, 4).
         r.drawImageNEW(makeImage(4, 2, 3, positionColor), {10, 10}, DrawStyle{.anchorPoint = CENTER_CENTER});
     },
     {{{9, 9}, Color(1, 0, 1)}, {{11, 10}, Color(3, 1, 4)}, {{12, 10}, K}}},
    {"images with fewer than 3 channels or no pixels draw nothing",
     [](StbRenderer& r) {
         // Two channels are too few, so nothing is drawn even though every value is white.
         r.drawImageNEW(makeImage(4, 4, 2, [](int, int) { return std::array<uint8_t, 4>{255, 255, 255, 255}; }), {0, 0},
                        DrawStyle{});
         // A default ImageBuffer has no pixels and draws nothing.
         r.drawImageNEW(ImageBuffer(), {0, 0}, DrawStyle{});
     },
     {},
     0},
    {"image through a clip box of opacity 0",
     [](StbRenderer& r) {
         // The box's closed range 0..9 shows the image as far as (9, 9), whose colour is (9, 9,
         // 18); outside it the opacity of 0 leaves black.
         r.setBoundingBox({0, 0}, {9, 9}, LEFT_TOP, 0.0f);
         r.drawImageNEW(fullImage(), {0, 0}, DrawStyle{});
     },
     {{{9, 9}, Color(9, 9, 18)}, {{10, 10}, K}}},
    {"sub-image copies the whole canvas",
     [](StbRenderer& r) { r.drawSubImage(fullImage(), {0, 0}, {0, 0}, {320, 240}); },
     {{{1, 0}, Color(1, 0, 1)}, {{319, 239}, Color(63, 239, 46)}}},
    {"sub-image is cut to the canvas",
     [](StbRenderer& r) { r.drawSubImage(fullImage(), {100, 100}, {0, 0}, {320, 240}); },
     {{{100, 101}, Color(0, 1, 1)}, {{319, 239}, Color(219, 139, 102)}, {{99, 100}, K}, {{100, 99}, K}}},
    {"sub-image is cut to its source and ignores the clip box",
     [](StbRenderer& r) {
         // Sub-images ignore the box; if they honoured it, only one pixel of the 50 expected could
         // appear.
         r.setBoundingBox({0, 0}, {1, 1}, LEFT_TOP, 0.0f);
         // The source has only 10 columns and 10 rows left from (310, 230), and the 5 columns
         // placed at negative x are cut, leaving 5 by 10 = 50 pixels; (0, 0) shows source (315,
         // 230), which is (59, 230, 33).
         r.drawSubImage(fullImage(), {-5, 0}, {310, 230}, {20, 20});
     },
     {{{0, 0}, Color(59, 230, 33)}, {{4, 9}, Color(63, 239, 46)}, {{5, 0}, K}, {{0, 10}, K}},
     50},
    {"sub-image needs exactly 3 channels",
     [](StbRenderer& r) { r.drawSubImage(alphaImage(), {0, 0}, {0, 0}, {3, 1}); },
     {},
     0},
    {"a disabled renderer draws nothing",
     [](StbRenderer& r) {
         // Each drawing call below, including images and sub-images, must then leave the canvas
         // black.
         r.setEnabled(false);
         r.drawLineNEW({0, 0}, {10, 10}, DrawStyle{});
         fillCanvas(r, W);
         r.drawPolygonNEW({{0, 0}, {5, 5}}, DrawStyle{});
         r.drawImageNEW(fullImage(), {0, 0}, DrawStyle{});
         r.drawSubImage(fullImage(), {0, 0}, {0, 0}, {320, 240});
     },
     {},
     0},
};

} // namespace

// Each case gets its own renderer, so nothing drawn or set by one case reaches the next.
TEST(StbRendererCanvas, PixelProbes)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        StbRenderer renderer;
        // init prints a message; it is captured and thrown away to keep the output quiet.
        testing::internal::CaptureStdout();
        renderer.init(320, 240);
        testing::internal::GetCapturedStdout();
        c.draw(renderer);
        for (const Probe& probe : c.probes) {
            const Color actual = pixel(renderer, probe.at);
            EXPECT_EQ(actual, probe.color) << "at (" << probe.at.x << ", " << probe.at.y << ") got " << int(actual.r)
                                           << "," << int(actual.g) << "," << int(actual.b);
        }
        if (c.ink >= 0) {
            EXPECT_EQ(inkCount(renderer), c.ink);
        }
    }
}

// 1 << 30 at both ends makes the span 2^31, more than an int holds, so the far line can only match
// if the renderer does not form that difference in int.
TEST(StbRendererCanvas, LinesReachingFarBeyondTheCanvasDrawJustTheirVisiblePart)
{
    constexpr int FAR = 1 << 30;
    struct Case {
        const char* name;
        glm::ivec2 from;
        glm::ivec2 to;
        // The same line between points near the canvas.
        glm::ivec2 nearFrom;
        glm::ivec2 nearTo;
    };
    // Each near line has the same pixels on the canvas as its far line. The last pair draws
    // nothing at all, since a brush of 2 at y = -10 covers only rows -11 and -10.
    const std::vector<Case> cases = {
        {"across the whole int range", {-FAR, 10}, {FAR, 10}, {-5, 10}, {330, 10}},
        {"from the canvas to far away", {10, 20}, {FAR, 20}, {10, 20}, {400, 20}},
        {"a far diagonal", {-1'000'000, -1'000'000}, {1'000'000, 1'000'000}, {-10, -10}, {300, 300}},
        {"a steep far line", {100, -FAR}, {100, FAR}, {100, -1}, {100, 250}},
        {"far away and passing the canvas by", {-FAR, -FAR}, {FAR, -FAR}, {0, -10}, {0, -10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StbRenderer far;
        StbRenderer near;
        testing::internal::CaptureStdout();
        far.init(320, 240);
        near.init(320, 240);
        testing::internal::GetCapturedStdout();

        far.drawLineNEW(c.from, c.to, DrawStyle{.strokeWidth = 2});
        near.drawLineNEW(c.nearFrom, c.nearTo, DrawStyle{.strokeWidth = 2});

        // The whole canvas must be identical, not merely the probed pixels.
        EXPECT_EQ(far.image().pixels, near.image().pixels);
    }
}

namespace {

// The walk of drawLineNEW over every point from p0 to p1, stamped onto `image` as the renderer
// stamps (brush centred on points of the canvas), in 64-bit arithmetic. True when a point of the
// walk is on the canvas, which a brush of 1 or more then marks.
bool plainWalk(Image& image, glm::ivec2 p0, glm::ivec2 p1, int brush)
{
    // Bresenham's walk, with the deltas and error in int64_t so that ends far apart cannot
    // overflow them.
    int64_t x = p0.x;
    int64_t y = p0.y;
    const int64_t dx = std::abs(int64_t{p1.x} - p0.x);
    const int64_t dy = std::abs(int64_t{p1.y} - p0.y);
    const int sx = p0.x < p1.x ? 1 : -1;
    const int sy = p0.y < p1.y ? 1 : -1;
    // The brush is offset by half its width, truncated: width 2 stamps the point and the pixels up
    // and to the left, and width 3 is centred.
    const int half = brush / 2;
    int64_t err = dx - dy;
    bool stamped = false;
    for (;;) {
        // Only points on the canvas stamp, so a brush whose centre is off the canvas marks nothing
        // even if it would reach onto it.
        if (image.contains(static_cast<int>(x), static_cast<int>(y))) {
            stamped = true;
            for (int oy = 0; oy < brush; ++oy)
                for (int ox = 0; ox < brush; ++ox)
                    image.setPixel(static_cast<int>(x) + ox - half, static_cast<int>(y) + oy - half, 255, 255, 255);
        }
        // The end point is tested after stamping, so both ends are drawn and a line of one point
        // stamps once.
        if (x == p1.x && y == p1.y)
            return stamped;
        // Doubling the error lets the walk decide on steps along x, y or both without fractions.
        const int64_t e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

} // namespace

TEST(StbRendererCanvas, LongLinesKeepEveryVisiblePixelOfTheirPlainWalk)
{
    struct Line {
        glm::ivec2 from;
        glm::ivec2 to;
        int brush;
    };
    std::vector<Line> lines = {{{168, -5911}, {269, 103507}, 1}, {{269, 103507}, {168, -5911}, 1},
                               {{-70000, 239}, {90000, -1}, 2}, {{-1, -99999}, {320, 99999}, 3}};
    // Seeded: each line passes a point near the canvas on its way between two far ends, steep and
    // flat, in all directions.
    std::mt19937 random(20261215);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
    while (lines.size() < 3000) {
        const glm::ivec2 passing(uniform(-100, 420), uniform(-100, 340));
        const glm::ivec2 to(uniform(-20000, 20000), uniform(-20000, 20000));
        // `from` lies beyond `passing` on the far side from `to`, so the line crosses near
        // `passing`. For example, passing (100, 100), to (2100, 100) and a divisor of 2 give from
        // (-900, 100).
        const glm::ivec2 from = passing + (passing - to) / uniform(1, 4);
        // About a quarter of the lines use a brush of 3, the rest a brush of 1.
        lines.push_back({from, to, uniform(0, 3) == 0 ? 3 : 1});
    }

    StbRenderer renderer;
    testing::internal::CaptureStdout();
    renderer.init(320, 240);
    testing::internal::GetCapturedStdout();
    int differing = 0;
    int visible = 0;
    // Copied whole, not filled a byte at a time: three thousand canvases cost a sanitizer that much less.
    const Image blank(320, 240);
    Image expected(320, 240);
    for (const Line& line : lines) {
        renderer.clear();
        renderer.drawLineNEW(line.from, line.to, DrawStyle{.strokeWidth = line.brush});
        // Resetting to the blank canvas before each walk keeps earlier lines out of the expected
        // image.
        expected = blank;
        // Counts the lines whose walk reaches the canvas; lines that pass it by compare two blank
        // canvases.
        visible += plainWalk(expected, line.from, line.to, line.brush);
        // Every difference is counted, but only the first five are described, to keep the failure
        // output short.
        if (renderer.image().pixels != expected.pixels && ++differing <= 5)
            ADD_FAILURE() << "(" << line.from.x << "," << line.from.y << ") to (" << line.to.x << "," << line.to.y
                          << ") with brush " << line.brush << " differs from its plain walk";
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(visible, 1000) << "most lines must cross the canvas for the comparison to mean anything";
}

TEST(StbRendererCanvas, LinesAcrossTheWholeIntRangeStayWithinHalfAPixelOfTheTrueLine)
{
    constexpr int LOW = std::numeric_limits<int>::min();
    constexpr int HIGH = std::numeric_limits<int>::max();
    struct Line {
        glm::ivec2 from;
        glm::ivec2 to;
    };
    const std::vector<Line> lines = {
        {{LOW, LOW}, {HIGH, HIGH}},         {{HIGH, LOW + 300}, {LOW, HIGH}},        {{LOW, 100}, {HIGH, 101}},
        {{150, LOW}, {151, HIGH}},          {{LOW, LOW + 7}, {HIGH, HIGH - 3}},  {{HIGH, 37}, {LOW + 640, 180}},
        {{-1000000007, 9}, {HIGH, 231}},    {{150, 110}, {150, 110}},
    };
    struct Point128 {
        __int128 x;
        __int128 y;
    };
    // The turn as the line rotation defines it, about the canvas centre, in exact arithmetic.
    const glm::ivec2 pivot(160, 120);
    // The turn is computed in __int128, so the expected line can run beyond the int range after
    // turning a point at an int limit.
    const auto turned = [&](ScreenRotation rotation, glm::ivec2 p) {
        const __int128 dx = __int128{p.x} - pivot.x;
        const __int128 dy = __int128{p.y} - pivot.y;
        switch (rotation) {
        case SR_Rotate_90:
            return Point128{pivot.x - dy, pivot.y + dx};
        case SR_Rotate_180:
            return Point128{pivot.x - dx, pivot.y - dy};
        case SR_Rotate_270:
            return Point128{pivot.x + dy, pivot.y - dx};
        case SR_Rotate_0:
            break;
        }
        return Point128{p.x, p.y};
    };
    StbRenderer renderer;
    testing::internal::CaptureStdout();
    renderer.init(320, 240);
    testing::internal::GetCapturedStdout();
    for (const ScreenRotation rotation : {SR_Rotate_0, SR_Rotate_90, SR_Rotate_180, SR_Rotate_270})
        for (const Line& line : lines) {
            SCOPED_TRACE(testing::Message() << "(" << line.from.x << "," << line.from.y << ") to (" << line.to.x
                                            << "," << line.to.y << ") turned by " << rotation);
            renderer.clear();
            renderer.setRotation(rotation, pivot);
            renderer.drawLineNEW(line.from, line.to, DrawStyle{});
            // Resetting straight after drawing means the next iteration sets its own rotation on a
            // renderer with no turn left over.
            renderer.resetRotation();
            const Point128 from = turned(rotation, line.from);
            const Point128 to = turned(rotation, line.to);
            const __int128 dx = to.x - from.x;
            const __int128 dy = to.y - from.y;
            // The major axis is the one with the larger extent; each of its coordinates should
            // hold exactly one pixel.
            const bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
            std::map<int, int> perMajor;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x) {
                    if (pixel(renderer, {x, y}) == COLOR::BLACK)
                        continue;
                    ++perMajor[alongX ? x : y];
                    // Twice the distance from the true line along the minor axis, times the major length.
                    const __int128 cross = (x - from.x) * dy - (y - from.y) * dx;
                    const __int128 major = alongX ? dx : dy;
                    // Twice the cross product, at most the major length, means the pixel lies
                    // within half a pixel of the line along the minor axis. The one-point line has
                    // major 0, so only the point itself passes.
                    EXPECT_LE(2 * (cross < 0 ? -cross : cross), major < 0 ? -major : major) << x << "," << y;
                }
            for (const auto& [coordinate, count] : perMajor)
                EXPECT_EQ(count, 1) << "one pixel per step at " << coordinate;
            // Every line in the list crosses the canvas in every turn, so an empty canvas is a
            // failure too.
            EXPECT_FALSE(perMajor.empty());
        }
}

TEST(StbRendererCanvas, RotatePointHoldsPointsTurnedBeyondTheIntRangeAtItsEdge)
{
    constexpr int LOW = std::numeric_limits<int>::min();
    constexpr int HIGH = std::numeric_limits<int>::max();
    StbRenderer renderer;
    struct Turn {
        ScreenRotation rotation;
        glm::ivec2 point;
        glm::ivec2 result;
    };
    // A turn of 90 maps (dx, dy) to (-dy, dx) about the pivot. (LOW, LOW) gives x = 280 - LOW,
    // beyond HIGH, and y = LOW - 40, below LOW, so both are held at the limits. (HIGH, HIGH) gives
    // LOW + 281 and HIGH - 40, both in range.
    for (const Turn& t : {Turn{SR_Rotate_0, {LOW, HIGH}, {LOW, HIGH}}, Turn{SR_Rotate_90, {LOW, LOW}, {HIGH, LOW}},
                          Turn{SR_Rotate_90, {HIGH, HIGH}, {LOW + 281, HIGH - 40}},
                          Turn{SR_Rotate_180, {LOW, HIGH}, {HIGH, LOW + 241}}, Turn{SR_Rotate_270, {LOW, 0}, {40, HIGH}},
                          Turn{SR_Rotate_270, {160, HIGH}, {HIGH, 120}}}) {
        renderer.setRotation(t.rotation, {160, 120});
        EXPECT_EQ(renderer.rotatePoint(t.point), t.result)
            << t.rotation << " of (" << t.point.x << "," << t.point.y << ")";
    }
}

TEST(StbRendererCanvas, InitSizesAndClearsTheCanvasAndSaysSo)
{
    StbRenderer renderer;
    // Before init the canvas is 1 by 1.
    EXPECT_EQ(renderer.width(), 1);
    EXPECT_EQ(renderer.height(), 1);
    testing::internal::CaptureStdout();
    renderer.init(320, 240);
    // Flushing makes sure the printed message reaches the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "StbRenderer Init: Renderer initialized with 320x240\n");
    EXPECT_EQ(renderer.image().pixels.size(), 320u * 240u * 3u);
    // After init the clip box covers the whole canvas, with 319 and 239 as its last pixels.
    EXPECT_TRUE(renderer.insideBoundingBox({0, 0}));
    EXPECT_TRUE(renderer.insideBoundingBox({319, 239}));
    EXPECT_FALSE(renderer.insideBoundingBox({320, 0}));

    renderer.drawRectNEW({0, 0}, {5, 5}, FILL);
    // clear returns every pixel to black.
    renderer.clear();
    EXPECT_EQ(inkCount(renderer), 0);
}

TEST(StbRendererCanvas, RotatePointTurnsClockwiseOnScreen)
{
    StbRenderer renderer;
    const glm::ivec2 pivot(160, 120);
    struct Turn {
        ScreenRotation rotation;
        glm::ivec2 result;
    };
    // On a screen whose y runs downwards, (170, 121) is 10 right and 1 down from the pivot; a turn
    // of 90 gives (159, 130), and 180 and 270 follow in order.
    for (const Turn& t : {Turn{SR_Rotate_0, {170, 121}}, Turn{SR_Rotate_90, {159, 130}}, Turn{SR_Rotate_180, {150, 119}},
                          Turn{SR_Rotate_270, {161, 110}}}) {
        renderer.setRotation(t.rotation, pivot);
        EXPECT_EQ(renderer.rotatePoint({170, 121}), t.result) << t.rotation;
    }
}

namespace {

// A small canvas with a part of the full image on it, to be saved.
void drawShot(StbRenderer& renderer)
{
    // A 32 by 16 canvas copied from (3, 4) of the full image, so the saved file has varied pixels
    // to compare.
    testing::internal::CaptureStdout();
    renderer.init(32, 16);
    testing::internal::GetCapturedStdout();
    renderer.drawSubImage(fullImage(), {0, 0}, {3, 4}, {32, 16});
}

void expectShotOfTheCanvas(const std::filesystem::path& path, const StbRenderer& renderer)
{
    // The PNG is loaded back and its raw bytes compared with the canvas's own, so any change in
    // size, channels or content shows.
    const ImageBuffer saved(path.string());
    ASSERT_TRUE(saved.isValid);
    ASSERT_EQ(saved.width, 32);
    ASSERT_EQ(saved.height, 16);
    ASSERT_EQ(saved.channels, 3);
    EXPECT_EQ(std::memcmp(saved.data, renderer.image().pixels.data(), renderer.image().pixels.size()), 0);
}

} // namespace

TEST(StbRendererCanvas, SavePngWritesTheCanvasWholeOrNotAtAll)
{
    TempDir dir;
    StbRenderer renderer;
    drawShot(renderer);
    EXPECT_TRUE(renderer.savePNG((dir / "shot.png").string()));
    expectShotOfTheCanvas(dir / "shot.png", renderer);

    // Writing into a folder that does not exist fails; savePNG creates no folder and reports
    // false.
    EXPECT_FALSE(renderer.savePNG((dir / "missing" / "shot.png").string())) << "a failed write is reported";
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // Only shot.png remains, so the failed attempt left nothing under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(StbRendererCanvas, SavePngNeitherOpensNorFollowsWhatStandsAtItsTemporaryName)
{
    TempDir dir;
    StbRenderer renderer;
    drawShot(renderer);
    const std::filesystem::path shot = dir / "shot.png";
    const std::filesystem::path temporary = dir / "shot.png.tmp";
    // For each kind of object standing at the temporary name, the save must still succeed, must
    // not block on a FIFO and must not touch what that object points to.
    for (const NameSquatter& squatter : nameSquatters()) {
        SCOPED_TRACE(squatter.name);
        // An older file already stands at the final name, so the save has to replace it.
        writeFile(shot, "an older shot");
        squatter.make(temporary, shot);
        bool saved = false;
        EXPECT_TRUE(returnsWithoutReader([&] { saved = renderer.savePNG(shot.string()); }, {temporary}))
            << "the write waited on a FIFO";
        EXPECT_TRUE(saved);
        // After the save nothing of any kind stands at the temporary name, not even a dangling
        // link.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
        expectSquattedTargetsUntouched(temporary);
        // The shot is a regular file holding the new canvas, not a link left from the squatter.
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(shot)));
        expectShotOfTheCanvas(shot, renderer);
    }
}

TEST(StbRendererMailbox, TwoUpdatesKeepOnlyTheSecondFrame)
{
    StbRenderer renderer;
    testing::internal::CaptureStdout();
    renderer.init(8, 8);
    testing::internal::GetCapturedStdout();
    // update hands over a copy of the canvas. The second call replaces the frame waiting from the
    // first, and the clear after it does not touch the frame handed over.
    renderer.update();
    renderer.drawLineNEW({0, 0}, {7, 7}, DrawStyle{});
    renderer.update();
    renderer.clear();

    const Image frame = renderer.popImage();
    ASSERT_EQ(frame.width, 8);
    // The drawn line starts at (0, 0), so a red byte of 255 there shows the second frame, not the
    // empty first one.
    EXPECT_EQ(frame.pixels[0], 255) << "the second frame, drawn before the clear";

    // popImage waits for a frame, so after the one take it must block until the next update.
    auto next = std::async(std::launch::async, [&] { return renderer.popImage(); });
    EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout) << "the mailbox is empty after one take";
    renderer.update();
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(next.get().pixels, renderer.image().pixels);
}

TEST(StbRendererMailbox, FramesHandedOverFromAnotherThreadArriveWhole)
{
    StbRenderer renderer;
    testing::internal::CaptureStdout();
    renderer.init(16, 16);
    testing::internal::GetCapturedStdout();
    // Frames may be skipped, since the mailbox keeps only the latest, but each must be uniform and
    // no older than the last one seen. A torn frame returns -1, one out of order -2.
    auto consumer = std::async(std::launch::async, [&] {
        int last = 0;
        while (last < 100) {
            const Image frame = renderer.popImage();
            const int value = frame.pixels[0];
            for (uint8_t byte : frame.pixels)
                if (byte != value)
                    return -1;
            if (value < last)
                return -2;
            last = value;
        }
        return last;
    });
    // Each frame fills the canvas with the grey of its number, so mixed bytes would betray a frame
    // copied while being drawn.
    for (int i = 1; i <= 100; ++i) {
        fillCanvas(renderer, Color(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)));
        renderer.update();
    }
    ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(consumer.get(), 100);
}

namespace {

// A 320x240 canvas, initialised without its message.
struct TextCanvas : StbRenderer {
    // init's message is captured and discarded, as for the other canvases.
    TextCanvas()
    {
        testing::internal::CaptureStdout();
        init(320, 240);
        testing::internal::GetCapturedStdout();
    }
};

BDF::TextStyle style(const FontData* font, TextAlign align = LEFT, Color color = COLOR::WHITE)
{
    BDF::TextStyle s;
    s.font = font;
    s.align = align;
    s.color = color;
    return s;
}

// A fresh canvas for each text, so two results can be compared byte for byte.
std::vector<uint8_t> drawn(const std::string& text, glm::ivec2 pos, const BDF::TextStyle& s)
{
    TextCanvas renderer;
    renderer.drawTextBdf(text, pos, s);
    return renderer.image().pixels;
}

} // namespace

TEST(StbRendererText, AGlyphLandsWithTheTopLeftOfItsCellAtThePosition)
{
    const auto source = readFontFixture("18n");
    ASSERT_TRUE(source.contains('g'));
    TextCanvas renderer;
    // A glyph of the fixture, where '#' marks a set pixel, must appear with its cell's top-left at
    // (10, 20) and nothing else inked.
    renderer.drawTextBdf("g", {10, 20}, style(&font_terminus_18n, LEFT, COLOR::PLANE_2));
    const FixtureGlyph& glyph = source.at('g');
    int ink = 0;
    for (size_t row = 0; row < glyph.rows.size(); ++row)
        for (int x = 0; x < glyph.width; ++x) {
            const bool set = glyph.rows[row][x] == '#';
            ink += set;
            EXPECT_EQ(pixel(renderer, {10 + x, 20 + static_cast<int>(row)}), set ? COLOR::PLANE_2 : K)
                << "(" << x << ", " << row << ")";
        }
    EXPECT_EQ(inkCount(renderer), ink);
}

TEST(StbRendererText, WidthsSumTheGlyphsThatExist)
{
    TextCanvas renderer;
    struct Case {
        std::string text;
        const FontData* font;
        int width;
    };
    // The 18n font advances 10 a glyph and lacks '?' and ',', so "Are you sure?" is 12 cells, 120
    // wide. The 12n font advances 6 and has ','. The two high bytes add nothing, and none of
    // "?!()" exists in 24b.
    const Case cases[] = {
        {"Are you sure?", &font_terminus_18n, 120},
        {"Hello", &font_terminus_12n, 30},
        {"a,b", &font_terminus_12n, 18},
        {"a,b", &font_terminus_18n, 20},
        {"A\xC8" "B\xFF", &font_terminus_32n, 32},
        {"?!()", &font_terminus_24b, 0},
        {"", &font_terminus_24b, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderer.getTextWidth(c.text, style(c.font)), c.width) << c.text;
}

TEST(StbRendererText, MissingGlyphsAndHighBytesDrawNothingAndDoNotAdvance)
{
    const auto s = style(&font_terminus_18n);
    // A missing '?' neither draws nor advances, so the text matches the same text without it.
    EXPECT_EQ(drawn("Are you sure?", {5, 5}, s), drawn("Are you sure", {5, 5}, s));
    EXPECT_EQ(drawn("A\xC8" "B", {5, 5}, s), drawn("AB", {5, 5}, s));
    // A text of nothing but missing glyphs leaves the canvas black.
    EXPECT_EQ(drawn("?", {5, 5}, s), std::vector<uint8_t>(320 * 240 * 3, 0));
}

TEST(StbRendererText, TheSpaceAdvancesByTheFontWidthAndSetsNoPixel)
{
    const auto s = style(&font_terminus_18n);
    EXPECT_EQ(drawn(" ", {5, 5}, s), std::vector<uint8_t>(320 * 240 * 3, 0));
    // The space advances 10 in the 18n font, so " A" at x 5 matches "A" at x 15.
    EXPECT_EQ(drawn(" A", {5, 5}, s), drawn("A", {15, 5}, s));
}

TEST(StbRendererText, AlignmentShiftsTheFirstCell)
{
    // Centre alignment moves the first cell left by half the text width and right alignment by all
    // of it: "Hello" in 12n is 30 wide, so 160 becomes 145 or 130, and "abc" in 18n is 30 wide, so
    // 100 becomes 85.
    EXPECT_EQ(drawn("Hello", {160, 50}, style(&font_terminus_12n, CENTER)), drawn("Hello", {145, 50}, style(&font_terminus_12n)));
    EXPECT_EQ(drawn("Hello", {160, 50}, style(&font_terminus_12n, RIGHT)), drawn("Hello", {130, 50}, style(&font_terminus_12n)));
    EXPECT_EQ(drawn("abc", {100, 50}, style(&font_terminus_18n, CENTER)), drawn("abc", {85, 50}, style(&font_terminus_18n)));
}

TEST(StbRendererText, TextIgnoresTheClipBoxAndRotationAndIsCutAtTheCanvasEdge)
{
    // The box sits far from the text and the canvas is turned by 180, yet the pixels must match a
    // plain canvas.
    TextCanvas clipped;
    clipped.setBoundingBox({200, 200}, {5, 5}, LEFT_TOP, 0.0f);
    clipped.setRotation(SR_Rotate_180, {160, 120});
    clipped.drawTextBdf("Menu", {20, 30}, BDF::TEXTSTYLE::MENU_ITEM);
    EXPECT_EQ(clipped.image().pixels, drawn("Menu", {20, 30}, BDF::TEXTSTYLE::MENU_ITEM));

    // Drawn at y 235, the glyphs' lower rows fall off the canvas. The rows left must match the
    // same rows of the copy at y 100, which is 135 higher, and nothing may appear above 235.
    const auto bottom = drawn("gy", {0, 235}, style(&font_terminus_18n));
    const auto higher = drawn("gy", {0, 100}, style(&font_terminus_18n));
    int inkBottom = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 20; ++x) {
            const size_t i = (static_cast<size_t>(y) * 320 + x) * 3;
            if (y < 235) {
                EXPECT_EQ(bottom[i], 0) << "above the text at (" << x << ", " << y << ")";
            } else {
                inkBottom += bottom[i] != 0;
                EXPECT_EQ(bottom[i], higher[(static_cast<size_t>(y - 135) * 320 + x) * 3]);
            }
        }
    EXPECT_GT(inkBottom, 0);
}

TEST(StbRendererText, PresetsAndLineHeights)
{
    struct Case {
        BDF::TextStyle style;
        const FontData* font;
        TextAlign align;
        int lineHeight;
    };
    const Case cases[] = {
        {BDF::TEXTSTYLE::MENU_TITLE, &font_terminus_24b, CENTER, 16},
        {BDF::TEXTSTYLE::ROOT_MENU_ITEM, &font_terminus_32n, CENTER, 22},
        {BDF::TEXTSTYLE::MENU_ITEM, &font_terminus_18n, LEFT, 17},
        {BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED, &font_terminus_12n, LEFT, 13},
        {BDF::TextStyle{}, &font_terminus_18n, LEFT, 16},
    };
    TextCanvas renderer;
    // Each preset names its font and alignment, and all are white; the line height comes from the
    // font, so the default style shares 18n's 16.
    for (const Case& c : cases) {
        EXPECT_EQ(c.style.font, c.font);
        EXPECT_EQ(c.style.align, c.align);
        EXPECT_EQ(c.style.color, COLOR::WHITE);
        EXPECT_EQ(renderer.getFontLineHeight(c.style), c.lineHeight);
    }
}

TEST(StbRendererText, ADisabledRendererDrawsNoText)
{
    TextCanvas renderer;
    // Disabling also stops text, which is drawn apart from the clip box and rotation.
    renderer.setEnabled(false);
    renderer.drawTextBdf("Menu", {20, 30}, BDF::TEXTSTYLE::MENU_ITEM);
    EXPECT_EQ(inkCount(renderer), 0);
}
