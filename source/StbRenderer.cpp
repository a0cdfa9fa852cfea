/*
 * A software canvas of packed RGB bytes that draws lines, rectangles, polygons, images and BDF
 * text, writes itself out as PNG and hands copies of itself to another thread. Most drawing goes
 * through a bounding box: points inside it are set, points outside are blended at the box's
 * opacity, or dropped when that is zero. Line end points are first turned about a pivot by the
 * screen rotation, then walked with Bresenham in 64-bit coordinates, starting at the first point
 * on the canvas. update queues one copy of the canvas and popImage waits for it; m_mutex and m_cv
 * are shared by just those two.
 */
#include "StbRenderer.h"

#include "platform/WholeFile.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Negative sizes become zero; three bytes per point, row after row, all zero: a 4x2 image holds 24
// bytes.
Image::Image(int32_t w, int32_t h)
    : width(std::max(w, 0)), height(std::max(h, 0)), pixels(static_cast<size_t>(width) * height * 3, 0)
{
}

void Image::setPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b)
{
    if (!contains(x, y))
        return;
    // Row y times width plus x, times three bytes: (2,1) on width 4 starts at byte 18.
    uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    pixel[0] = r;
    pixel[1] = g;
    pixel[2] = b;
}

void Image::blendPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha)
{
    if (!contains(x, y))
        return;
    // Each channel becomes old*(1-a) + new*a, truncated: alpha 128 over 0 with 255 gives 128.
    const float a = static_cast<float>(alpha) / 255.0f;
    uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    const uint8_t source[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        pixel[i] = static_cast<uint8_t>(static_cast<float>(pixel[i]) * (1.0f - a) + static_cast<float>(source[i]) * a);
}

void Image::invertPixel(int x, int y)
{
    if (!contains(x, y))
        return;
    uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    // Bitwise complement of each channel: 200 becomes 55.
    for (int i = 0; i < 3; ++i)
        pixel[i] = static_cast<uint8_t>(~pixel[i]);
}

void Image::clear(uint8_t r, uint8_t g, uint8_t b)
{
    // Stopping at i + 2 keeps every write in range even if the size is not a multiple of three.
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
}

StbRenderer::StbRenderer()
{
    resetBoundingBox();
}

void StbRenderer::init(int width, int height)
{
    // The box is set again from the new size, because its bounds are exclusive and follow the
    // canvas's width and height.
    m_img = Image(width, height);
    m_img.clear(0, 0, 0);
    resetBoundingBox();
    std::printf("StbRenderer Init: Renderer initialized with %dx%d\n", width, height);
}

void StbRenderer::clear()
{
    m_img.clear(0, 0, 0);
}

void StbRenderer::update()
{
    queueCurrentImage();
}

void StbRenderer::queueCurrentImage()
{
    // The copy is made before taking the lock, so the mutex is held only while the queue changes.
    Image frame = m_img;
    {
        std::lock_guard lock(m_mutex);
        // The queue holds at most one frame: one not yet taken is dropped, so the reader always
        // gets the latest.
        while (!m_imageQueue.empty())
            m_imageQueue.pop();
        m_imageQueue.push(std::move(frame));
    }
    m_cv.notify_one();
}

Image StbRenderer::popImage()
{
    std::unique_lock lock(m_mutex);
    // Blocks until a frame is queued; the predicate also covers spurious wakeups.
    m_cv.wait(lock, [this] { return !m_imageQueue.empty(); });
    Image frame = std::move(m_imageQueue.front());
    m_imageQueue.pop();
    return frame;
}

namespace {

void appendBytes(void* context, void* data, int size)
{
    // Callback for stb's PNG writer: each chunk it produces is appended to the vector passed as
    // context.
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

// The steps of a walk (0 to `count`) from `start` in direction `step` whose coordinate lies in
// 0 .. size - 1; first > last when there are none.
struct StepRange {
    int64_t first;
    int64_t last;
};

StepRange stepsOnCanvas(int64_t start, int step, int64_t count, int size)
{
    // After k steps the coordinate is start + step*k; keeping it in 0 .. size-1 bounds k. Example:
    // start -3, step 1, count 10, size 5 gives steps 3 to 7, coordinates 0 to 4.
    const int64_t lowest = step > 0 ? -start : start - size + 1;
    const int64_t highest = step > 0 ? int64_t{size} - 1 - start : start;
    return {std::max<int64_t>(0, lowest), std::min(count, highest)};
}

// The walk advances along its major axis every step; after k steps its offset along the minor
// axis is ceil((2 k minor - major) / (2 major)), k minor / major rounded with halves down. The
// products outgrow 64 bits for lines across the whole int range.
int64_t minorOffsetAfter(int64_t steps, int64_t major, int64_t minor)
{
    // Also keeps a single-point line, whose major is 0, from dividing by zero; for steps above 0
    // major is at least steps.
    if (steps == 0)
        return 0;
    // Example: 3 steps, major 10, minor 4: (24 + 9) / 20 = 1, as 1.2 rounds. With 5 steps, major
    // 10, minor 1: 19 / 20 = 0, the half rounded down.
    return static_cast<int64_t>((__int128{2} * steps * minor + major - 1) / (__int128{2} * major));
}

struct Point64 {
    int64_t x;
    int64_t y;
};

// Exact for every int point and pivot: the turned point may lie outside the int range.
Point64 turned(ScreenRotation rotation, glm::ivec2 pivot, glm::ivec2 p)
{
    const int64_t dx = int64_t{p.x} - pivot.x;
    const int64_t dy = int64_t{p.y} - pivot.y;
    switch (rotation) {
    case SR_Rotate_90:
        // The offset (dx, dy) becomes (-dy, dx): with pivot (0,0), the point (1,0) goes to (0,1).
        return {pivot.x - dy, pivot.y + dx};
    case SR_Rotate_180:
        return {pivot.x - dx, pivot.y - dy};
    case SR_Rotate_270:
        return {pivot.x + dy, pivot.y - dx};
    case SR_Rotate_0:
        break;
    }
    return {p.x, p.y};
}

int saturated(int64_t value)
{
    // Clamps a 64-bit coordinate into the int range.
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

bool StbRenderer::savePNG(const std::string& fileName)
{
    std::vector<uint8_t> png;
    // An empty canvas yields no PNG; rows are width*3 bytes, three channels and no padding.
    if (m_img.width == 0 || m_img.height == 0 ||
        !stbi_write_png_to_func(appendBytes, &png, m_img.width, m_img.height, 3, m_img.pixels.data(), m_img.width * 3))
        return false;
    // Not flushed to the card: the write runs inside the render loop, where waiting for an SD card
    // stalls both outputs.
    return platform::writeWholeFile(fileName, fileName + ".tmp", {reinterpret_cast<const char*>(png.data()), png.size()},
                                    platform::Flush::Cached)
        .written;
}

void StbRenderer::setBoundingBox(glm::ivec2 pos, glm::uvec2 size, AnchorPoint anchor, float opacity)
{
    // Opacity becomes a byte below; anything outside 0..1 would wrap around.
    m_boundingBoxOpacity = std::clamp(std::isnan(opacity) ? 0.0f : opacity, 0.0f, 1.0f);
    const glm::ivec2 extent(size);
    glm::ivec2 first = pos;
    switch (anchor) {
    case LEFT_TOP:
        break;
    case CENTER_TOP:
        // With pos.x 100 and width 10, CENTER_TOP spans 95 to 105, RIGHT_TOP 90 to 100.
        first.x = pos.x - extent.x / 2;
        break;
    case RIGHT_TOP:
        first.x = pos.x - extent.x;
        break;
    case CENTER_CENTER:
        first = pos - extent / 2;
        break;
    }
    glm::ivec2 second = anchor == CENTER_CENTER ? pos + extent / 2 : first + extent;
    // Widened by one on each side because the test is strict: a box from (10,10) to (20,20) is
    // stored as (9,9)-(21,21), so 10 to 20 count as inside.
    m_boundingBox = {first - glm::ivec2(1), second + glm::ivec2(1)};
}

void StbRenderer::resetBoundingBox()
{
    // Every canvas point is inside: -1 < x < width and -1 < y < height.
    m_boundingBox = {glm::ivec2(-1, -1), glm::ivec2(m_img.width, m_img.height)};
}

bool StbRenderer::insideBoundingBox(glm::ivec2 p) const
{
    const auto& [first, second] = m_boundingBox;
    return first.x < p.x && p.x < second.x && first.y < p.y && p.y < second.y;
}

uint8_t StbRenderer::outsideAlpha() const
{
    // Opacity 0.5 gives lround(127.5) = 128.
    return static_cast<uint8_t>(std::lround(m_boundingBoxOpacity * 255.0f));
}

void StbRenderer::setRotation(ScreenRotation rotation, glm::ivec2 pivot)
{
    m_screenRotation = rotation;
    m_rotationPivot = pivot;
}

void StbRenderer::resetRotation()
{
    m_screenRotation = SR_Rotate_0;
    // The pivot is the canvas centre: 128x64 gives (64,32).
    m_rotationPivot = glm::ivec2(m_img.width / 2, m_img.height / 2);
}

glm::ivec2 StbRenderer::rotatePoint(glm::ivec2 p) const
{
    const Point64 q = turned(m_screenRotation, m_rotationPivot, p);
    return {saturated(q.x), saturated(q.y)};
}

void StbRenderer::setPixelClipped(glm::ivec2 p, Color c)
{
    // Inside the box the colour replaces the pixel; outside it is blended at the box's opacity.
    if (insideBoundingBox(p)) {
        m_img.setPixel(p.x, p.y, c.r, c.g, c.b);
        return;
    }
    if (m_boundingBoxOpacity <= 0.0f)
        return;
    m_img.blendPixel(p.x, p.y, c.r, c.g, c.b, outsideAlpha());
}

void StbRenderer::blendPixelClipped(glm::ivec2 p, Color c, uint8_t alpha)
{
    if (alpha == 0)
        return;
    if (!insideBoundingBox(p)) {
        if (m_boundingBoxOpacity <= 0.0f)
            return;
        // The alpha is scaled by the outside alpha and rounded: 200 with 128 gives 25727 / 255 =
        // 100.
        alpha = static_cast<uint8_t>((alpha * outsideAlpha() + 127) / 255);
        if (alpha == 0)
            return;
    }
    // Fully opaque points skip the float blend.
    if (alpha == 255)
        m_img.setPixel(p.x, p.y, c.r, c.g, c.b);
    else
        m_img.blendPixel(p.x, p.y, c.r, c.g, c.b, alpha);
}

void StbRenderer::invertPixel(glm::ivec2 p)
{
    // Outside the box nothing is inverted, whatever the box's opacity.
    if (insideBoundingBox(p))
        m_img.invertPixel(p.x, p.y);
}

void StbRenderer::drawLineNEW(glm::ivec2 from, glm::ivec2 to, DrawStyle style)
{
    if (!m_isEnabled)
        return;
    // The walk runs between the exactly turned end points, which may lie outside the int range.
    const Point64 p0 = turned(m_screenRotation, m_rotationPivot, from);
    const Point64 p1 = turned(m_screenRotation, m_rotationPivot, to);
    // sx and sy are the direction of travel; when an extent is zero its direction is never used.
    const int64_t dx = std::abs(p1.x - p0.x);
    const int64_t dy = std::abs(p1.y - p0.y);
    const int sx = p0.x < p1.x ? 1 : -1;
    const int sy = p0.y < p1.y ? 1 : -1;
    // Only points on the canvas are stamped, so the walk starts at the first step whose major
    // coordinate lies on it, in the state the whole walk has there, and ends at the last.
    const bool alongX = dx >= dy;
    const StepRange steps =
        alongX ? stepsOnCanvas(p0.x, sx, dx, m_img.width) : stepsOnCanvas(p0.y, sy, dy, m_img.height);
    if (steps.first > steps.last)
        return;
    const int64_t offset = alongX ? minorOffsetAfter(steps.first, dx, dy) : minorOffsetAfter(steps.first, dy, dx);
    const int64_t xSteps = alongX ? steps.first : offset;
    const int64_t ySteps = alongX ? offset : steps.first;
    // Bresenham's error after the skipped steps: it starts at dx - dy, loses dy per x move and
    // gains dx per y move, computed in 128 bits.
    int64_t err = static_cast<int64_t>(__int128{dx} - dy - __int128{xSteps} * dy + __int128{ySteps} * dx);
    Point64 p{p0.x + sx * xSteps, p0.y + sy * ySteps};
    const int brush = std::max(1, style.strokeWidth);
    const int half = brush / 2;
    for (int64_t step = steps.first;; ++step) {
        // Only the major coordinate was bounded; the minor one may still lie off the canvas.
        if (p.x >= 0 && p.x < m_img.width && p.y >= 0 && p.y < m_img.height) {
            const glm::ivec2 onCanvas(static_cast<int>(p.x), static_cast<int>(p.y));
            if (brush == 1) {
                setPixelClipped(onCanvas, style.strokeColor);
            } else {
                // A square brush around the point: width 3 covers offsets -1 to 1, width 4 covers
                // -2 to 1.
                for (int oy = 0; oy < brush; ++oy)
                    for (int ox = 0; ox < brush; ++ox)
                        setPixelClipped(onCanvas + glm::ivec2(ox - half, oy - half), style.strokeColor);
            }
        }
        // steps.last is at most the step count, so the walk stops at p1 or at the canvas edge.
        if (step == steps.last)
            break;
        const int64_t e2 = 2 * err;
        // Move along x, along y, or both for a diagonal step, as the doubled error says.
        if (e2 > -dy) {
            err -= dy;
            p.x += sx;
        }
        if (e2 < dx) {
            err += dx;
            p.y += sy;
        }
    }
}

void StbRenderer::drawRectNEW(glm::ivec2 pos, glm::ivec2 size, DrawStyle style)
{
    if (!m_isEnabled)
        return;
    // Only a negative height is flipped so the rectangle starts higher up; the width is used as
    // given.
    if (size.y < 0) {
        pos.y += size.y;
        size.y = -size.y;
    }
    glm::ivec2 tl = pos;
    if (style.anchorPoint == CENTER_CENTER) {
        tl = pos - size / 2;
    } else if (style.anchorPoint == CENTER_TOP) {
        // Half the width is truncated toward zero: pos.x 5 and width 3 give 3.
        tl.x = static_cast<int>(std::trunc(static_cast<float>(pos.x) - static_cast<float>(size.x) / 2.0f));
    }

    // The fill uses the unturned top left; a filled style fills, an inverted one that is not
    // filled inverts.
    if (style.isFilled || style.isInverted) {
        // Pixels off the canvas are dropped anyway; only the overlap is visited.
        const int x0 = std::max(tl.x, 0);
        const int y0 = std::max(tl.y, 0);
        // The overlap may be empty, x1 at or below x0, and then the loops do nothing.
        const int x1 = std::min(tl.x + size.x, m_img.width);
        const int y1 = std::min(tl.y + size.y, m_img.height);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (style.isFilled)
                    setPixelClipped({x, y}, style.color);
                else
                    invertPixel({x, y});
            }
        }
    }

    if (style.strokeWidth < 1)
        return;
    // The outline is four lines through drawLineNEW, so it is turned and drawn with the stroke
    // width.
    const glm::ivec2 w(size.x, 0);
    const glm::ivec2 h(0, size.y);
    drawLineNEW(tl, tl + w, style);
    drawLineNEW(tl + w, tl + w + h, style);
    drawLineNEW(tl + h, tl + w + h, style);
    drawLineNEW(tl, tl + h, style);
}

void StbRenderer::drawTriangleNEW(glm::ivec2, glm::ivec2, glm::ivec2, DrawStyle) {}

void StbRenderer::drawPolygonNEW(std::vector<glm::ivec2> points, DrawStyle style)
{
    if (!m_isEnabled)
        return;
    const size_t n = points.size();
    // The last point is joined back to the first; one point draws a single dot, none draws
    // nothing.
    for (size_t i = 0; i < n; ++i)
        drawLineNEW(points[i], points[(i + 1) % n], style);
}

void StbRenderer::drawImageNEW(const ImageBuffer& image, glm::ivec2 pos, DrawStyle style)
{
    if (!m_isEnabled || !image.isValid || !image.data || image.channels < 3 || image.width <= 0 || image.height <= 0)
        return;
    // Other anchors put the image's top left at pos.
    if (style.anchorPoint == CENTER_CENTER)
        pos -= glm::ivec2(image.width / 2, image.height / 2);
    const int channels = image.channels;
    // Loops visit only rows and columns that land on the canvas; rows are assumed packed at
    // width*channels bytes.
    const int yBegin = std::max(0, -pos.y);
    const int yEnd = std::min(image.height, m_img.height - pos.y);
    const int xBegin = std::max(0, -pos.x);
    const int xEnd = std::min(image.width, m_img.width - pos.x);
    for (int y = yBegin; y < yEnd; ++y) {
        const unsigned char* row = image.data + static_cast<size_t>(y) * image.width * channels;
        for (int x = xBegin; x < xEnd; ++x) {
            const unsigned char* pixel = row + static_cast<size_t>(x) * channels;
            // A fourth channel is the alpha; three-channel images are opaque.
            const uint8_t alpha = channels >= 4 ? pixel[3] : 255;
            if (alpha == 0)
                continue;
            blendPixelClipped(pos + glm::ivec2(x, y), Color(pixel[0], pixel[1], pixel[2]), alpha);
        }
    }
}

void StbRenderer::drawSubImage(const ImageBuffer& image, glm::ivec2 destPos, glm::ivec2 srcPos, glm::uvec2 srcSize)
{
    if (!m_isEnabled || !image.isValid || !image.data || image.channels != 3)
        return;
    // Sizes are capped at 2^30 so they stay positive as int.
    const glm::ivec2 size(std::min<unsigned>(srcSize.x, 1u << 30), std::min<unsigned>(srcSize.y, 1u << 30));
    // Cut the rectangle to where both the source and the canvas have pixels.
    const int xSkip = std::max({0, -srcPos.x, -destPos.x});
    const int ySkip = std::max({0, -srcPos.y, -destPos.y});
    const int xEnd = std::min({size.x, image.width - srcPos.x, m_img.width - destPos.x});
    const int yEnd = std::min({size.y, image.height - srcPos.y, m_img.height - destPos.y});
    if (xSkip >= xEnd)
        return;
    const size_t rowBytes = static_cast<size_t>(xEnd - xSkip) * 3;
    for (int y = ySkip; y < yEnd; ++y) {
        const unsigned char* source =
            image.data + (static_cast<size_t>(srcPos.y + y) * image.width + (srcPos.x + xSkip)) * 3;
        uint8_t* dest = &m_img.pixels[(static_cast<size_t>(destPos.y + y) * m_img.width + (destPos.x + xSkip)) * 3];
        // Raw rows copied with no box, blending or rotation.
        std::copy_n(source, rowBytes, dest);
    }
}

void bdf_on_stripe(uint8_t stripe, uint8_t, void* userdata)
{
    // Remembers which 8-row stripe the glyph is at, for bdf_on_emit.
    static_cast<BDF::BdfEmitCtx*>(userdata)->stripe = stripe;
}

void bdf_on_emit(uint8_t x, uint8_t bits, void* userdata)
{
    // Each set bit is one row within the stripe, low bit on top; pixels are set directly, past the
    // box.
    if (bits == 0)
        return;
    const auto* context = static_cast<const BDF::BdfEmitCtx*>(userdata);
    for (int row = 0; row < 8; ++row) {
        if (bits & (1 << row))
            context->img->setPixel(context->baseX + x, context->baseY + context->stripe * 8 + row, context->color.r,
                                   context->color.g, context->color.b);
    }
}

int StbRenderer::getTextWidth(const std::string& text, const BDF::TextStyle& style)
{
    int width = 0;
    for (unsigned char byte : text) {
        // Bytes with no glyph in the font add no width.
        if (const GlyphData* glyph = bdfont_find_glyph(style.font, byte))
            width += glyph_width(glyph);
    }
    return width;
}

int StbRenderer::getFontLineHeight(BDF::TextStyle style)
{
    return style.lineHeight;
}

void StbRenderer::drawTextBdf(const std::string& text, glm::ivec2 pos, BDF::TextStyle style)
{
    if (!m_isEnabled || !style.font)
        return;
    // The recorder gets the text and position before alignment shifts it.
    if (m_textRecorder)
        m_textRecorder(text, pos, style);
    int offset = 0;
    if (style.align == CENTER)
        offset = getTextWidth(text, style) / 2;
    else if (style.align == RIGHT)
        offset = getTextWidth(text, style);
    BDF::BdfEmitCtx context;
    context.img = &m_img;
    context.baseY = pos.y;
    context.color = style.color;
    int pen = pos.x - offset;
    // Bytes are codepoints 0 to 255: a signed char above 127 must not become a negative lookup.
    for (unsigned char byte : text) {
        context.baseX = pen;
        // The glyph's advance moves the pen for the next byte.
        pen += bdfont_emit_glyph(style.font, byte, bdf_on_stripe, bdf_on_emit, &context);
    }
}
