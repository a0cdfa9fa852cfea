#pragma once

#include "ImageBuffer.h"
#include "ScreenOptions.h"
#include "fonts/fonts.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

// An RGB888 picture, row-major, 3 bytes per pixel. Pixels outside it are ignored by every operation.
struct Image {
    Image() = default;
    Image(int32_t w, int32_t h);

    void setPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b);
    void blendPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha);
    void invertPixel(int x, int y);
    void clear(uint8_t r, uint8_t g, uint8_t b);
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

struct Color {
    constexpr Color(uint8_t r_, uint8_t g_, uint8_t b_) : r(r_), g(g_), b(b_) {}
    bool operator==(const Color&) const = default;

    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

namespace COLOR {
inline constexpr Color WHITE{255, 255, 255};
inline constexpr Color GREY{127, 127, 127};
inline constexpr Color BLACK{0, 0, 0};
inline constexpr Color RED{255, 0, 0};
inline constexpr Color DARK_RED{100, 0, 0};
inline constexpr Color GREEN{0, 255, 0};
inline constexpr Color DARK_GREEN{0, 100, 0};
inline constexpr Color BLUE{0, 0, 255};
inline constexpr Color DARK_BLUE{0, 0, 100};
inline constexpr Color YELLOW{255, 255, 0};
inline constexpr Color MAGENTA{255, 0, 255};
inline constexpr Color CYAN{0, 255, 255};
inline constexpr Color FOREGROUND = WHITE;
inline constexpr Color INVERTED = BLACK;
inline constexpr Color PLANE_0{0, 183, 150};
inline constexpr Color PLANE_1{255, 214, 53};
inline constexpr Color PLANE_2{255, 95, 162};
inline constexpr Color PLANE_3{138, 105, 212};
} // namespace COLOR

enum AnchorPoint { LEFT_TOP = 0, CENTER_TOP = 1, RIGHT_TOP = 2, CENTER_CENTER = 3 };

enum TextAlign { LEFT = 0, CENTER = 1, RIGHT = 2 };

struct DrawStyle {
    Color color = COLOR::WHITE;
    bool isFilled = false;
    int32_t strokeWidth = 1;
    AnchorPoint anchorPoint = LEFT_TOP;
    bool isInverted = false;
    Color strokeColor = COLOR::WHITE;
};

namespace BDF {

// Where the glyph callbacks draw.
struct BdfEmitCtx {
    Image* img = nullptr;
    int32_t baseX = 0;
    int32_t baseY = 0;
    uint8_t stripe = 0;
    Color color = COLOR::WHITE;
};

struct TextStyle {
    const FontData* font = &font_terminus_18n;
    TextAlign align = LEFT;
    Color color = COLOR::WHITE;
    int32_t lineHeight = 16;
};

namespace TEXTSTYLE {
inline constexpr TextStyle MENU_TITLE{&font_terminus_24b, CENTER, COLOR::WHITE, 16};
inline constexpr TextStyle ROOT_MENU_ITEM{&font_terminus_32n, CENTER, COLOR::WHITE, 22};
inline constexpr TextStyle MENU_ITEM{&font_terminus_18n, LEFT, COLOR::WHITE, 17};
inline constexpr TextStyle MENU_ITEM_MONOSPACED{&font_terminus_12n, LEFT, COLOR::WHITE, 13};
} // namespace TEXTSTYLE

} // namespace BDF

// Glyph callbacks of the canvas; `userdata` is a BDF::BdfEmitCtx. Unset bits leave the canvas as it is.
void bdf_on_stripe(uint8_t stripe, uint8_t width, void* userdata);
void bdf_on_emit(uint8_t x, uint8_t bits, void* userdata);

// The menu canvas: primitives with a clip box and line rotation, images, PNG export, and the
// one-frame mailbox through which finished canvases reach the LCD thread.
class StbRenderer {
public:
    StbRenderer();

    void init(int width, int height);
    int width() const { return m_img.width; }
    int height() const { return m_img.height; }
    void setEnabled(bool enabled) { m_isEnabled = enabled; }
    bool isEnabled() const { return m_isEnabled; }
    void clear();
    const Image& image() const { return m_img; }
    // A picture of another size is not taken.
    void restore(const Image& picture)
    {
        if (picture.width == m_img.width && picture.height == m_img.height)
            m_img = picture;
    }

    // Main thread: hands a copy of the canvas over, replacing any frame not yet taken.
    void update();
    void queueCurrentImage();
    // LCD thread: takes the mailbox frame, waiting until there is one.
    Image popImage();

    // False when the picture could not be encoded or written.
    bool savePNG(const std::string& fileName);

    void setBoundingBox(glm::ivec2 pos, glm::uvec2 size, AnchorPoint anchor, float opacity);
    void resetBoundingBox();
    bool insideBoundingBox(glm::ivec2 p) const;

    void setRotation(ScreenRotation rotation, glm::ivec2 pivot);
    void resetRotation();
    // A turned point beyond the int range is held at its edge.
    glm::ivec2 rotatePoint(glm::ivec2 p) const;

    void setPixelClipped(glm::ivec2 p, Color c);
    void blendPixelClipped(glm::ivec2 p, Color c, uint8_t alpha);
    void invertPixel(glm::ivec2 p);

    // End points may lie anywhere in the int range (a plane corner the settings file put far
    // away), and are turned exactly: only the steps on the canvas are walked, each where the
    // whole walk would put it.
    void drawLineNEW(glm::ivec2 from, glm::ivec2 to, DrawStyle style);
    void drawRectNEW(glm::ivec2 pos, glm::ivec2 size, DrawStyle style);
    void drawTriangleNEW(glm::ivec2 p0, glm::ivec2 p1, glm::ivec2 p2, DrawStyle style);
    void drawPolygonNEW(std::vector<glm::ivec2> points, DrawStyle style);
    void drawImageNEW(const ImageBuffer& image, glm::ivec2 pos, DrawStyle style);
    void drawSubImage(const ImageBuffer& image, glm::ivec2 destPos, glm::ivec2 srcPos, glm::uvec2 srcSize);

    // Text is placed by the top-left corner of its first cell and written straight onto the
    // canvas: the clip box and the line rotation do not apply.
    void drawTextBdf(const std::string& text, glm::ivec2 pos, BDF::TextStyle style);
    int getTextWidth(const std::string& text, const BDF::TextStyle& style);
    int getFontLineHeight(BDF::TextStyle style);

    // Sees every text as it is drawn, with the position and style it is drawn in; the menu tests
    // read the texts of a frame through it.
    using TextRecorder = std::function<void(const std::string& text, glm::ivec2 pos, const BDF::TextStyle& style)>;
    void setTextRecorder(TextRecorder recorder) { m_textRecorder = std::move(recorder); }

private:
    // The clip-box opacity as a byte (O).
    uint8_t outsideAlpha() const;

    Image m_img{1, 1};
    std::queue<Image> m_imageQueue;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_isEnabled = true;
    std::pair<glm::ivec2, glm::ivec2> m_boundingBox{glm::ivec2(-1, -1), glm::ivec2(1, 1)};
    float m_boundingBoxOpacity = 1.0f;
    glm::ivec2 m_rotationPivot{0, 0};
    ScreenRotation m_screenRotation = SR_Rotate_0;
    TextRecorder m_textRecorder;
};
