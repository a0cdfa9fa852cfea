/*
 * Drives the widget layer on a 320x240 canvas: the renderer's text recorder fills texts, frame
 * clears it before each pass, and the pixel and text queries read what the last frame left.
 */
#include "support/UiRig.h"

#include <gtest/gtest.h>

#include <algorithm>

UiRig::UiRig() : ui(renderer, bus, clock.function())
{
    renderer.init(320, 240);
    // Each text the canvas draws is appended here, so texts holds the frame's texts in drawing
    // order.
    renderer.setTextRecorder([this](const std::string& text, glm::ivec2 pos, const BDF::TextStyle& style) {
        texts.push_back({text, pos, style});
    });
}

void UiRig::frame(const std::function<void()>& page)
{
    texts.clear();
    ui.NewFrame();
    page();
    ui.EndFrame();
}

Color UiRig::pixel(glm::ivec2 p) const
{
    const Image& image = renderer.image();
    // Points off the canvas read as black rather than indexing past the pixel buffer.
    if (!image.contains(p.x, p.y))
        return COLOR::BLACK;
    // Rows are width pixels of three bytes each: pixel (2, 1) on a 320-wide image starts at byte
    // (320 + 2) * 3 = 966.
    const uint8_t* rgb = &image.pixels[(static_cast<size_t>(p.y) * image.width + p.x) * 3];
    return Color(rgb[0], rgb[1], rgb[2]);
}

int UiRig::count(glm::ivec2 topLeft, glm::ivec2 size, Color color) const
{
    int found = 0;
    for (int y = topLeft.y; y < topLeft.y + size.y; ++y)
        for (int x = topLeft.x; x < topLeft.x + size.x; ++x)
            found += renderer.image().contains(x, y) && pixel({x, y}) == color;
    return found;
}

int UiRig::countOutside(glm::ivec2 topLeft, glm::ivec2 size, Color color) const
{
    return count({0, 0}, {renderer.width(), renderer.height()}, color) - count(topLeft, size, color);
}

std::vector<std::string> UiRig::textList() const
{
    std::vector<std::string> list;
    for (const DrawnText& drawn : texts)
        list.push_back(drawn.text);
    return list;
}

DrawnText UiRig::text(const std::string& text) const
{
    const auto found = std::find_if(texts.begin(), texts.end(), [&](const DrawnText& drawn) { return drawn.text == text; });
    if (found == texts.end()) {
        ADD_FAILURE() << "\"" << text << "\" was not drawn";
        return {text, {-1000, -1000}, {}};
    }
    return *found;
}

bool UiRig::drew(const std::string& text) const
{
    return std::any_of(texts.begin(), texts.end(), [&](const DrawnText& drawn) { return drawn.text == text; });
}
