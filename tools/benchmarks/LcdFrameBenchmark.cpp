// One LCD frame: the RGB565 conversion beside a plain copy of the same canvas bytes, and the
// drawing and hand-over of a busy menu frame.

#include "ILI9341Controller.h"
#include "StbRenderer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Fills every canvas byte with a fixed pattern, so each run converts the same data; the byte is
// (i*31 + i/977) mod 256, so i = 1000 gives 31001 mod 256 = 25.
Image patternCanvas()
{
    Image image(ILI9341Controller::DISPLAY_WIDTH, ILI9341Controller::DISPLAY_HEIGHT);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 31 + i / 977);
    return image;
}

void BM_ConvertToRGB565(benchmark::State& state)
{
    const Image canvas = patternCanvas();
    // Two output bytes per canvas pixel for RGB565; widening to size_t before multiplying keeps
    // the product out of int arithmetic.
    std::vector<uint8_t> frame(static_cast<size_t>(canvas.width) * canvas.height * 2);
    for (auto _ : state) {
        convertToRGB565(canvas, frame.data());
        // Together with ClobberMemory, this keeps the compiler from dropping the conversion's
        // writes as unused.
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    // Counts canvas bytes, not output bytes, so its throughput reads on the same scale as
    // BM_CopyCanvasBytes below.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(canvas.pixels.size()));
}
BENCHMARK(BM_ConvertToRGB565);

void BM_CopyCanvasBytes(benchmark::State& state)
{
    const Image canvas = patternCanvas();
    std::vector<uint8_t> copy(canvas.pixels.size());
    for (auto _ : state) {
        // Copies exactly the bytes the conversion reads, giving a floor to compare the conversion
        // against.
        std::memcpy(copy.data(), canvas.pixels.data(), canvas.pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(canvas.pixels.size()));
}
BENCHMARK(BM_CopyCanvasBytes);

ImageBuffer translucentImage(int width, int height)
{
    // Four bytes per pixel, matching the channel count of 4 passed to ImageBuffer below.
    auto* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 4));
    for (int i = 0; i < width * height; ++i) {
        data[i * 4] = static_cast<unsigned char>(i);
        data[i * 4 + 1] = static_cast<unsigned char>(i / 3);
        data[i * 4 + 2] = 200;
        // Every fourth pixel's alpha is 0; the rest fall in 128..255, e.g. i = 5 gives 128 + 5 =
        // 133, so the draw must blend.
        data[i * 4 + 3] = static_cast<unsigned char>(i % 4 == 0 ? 0 : 128 + i % 128);
    }
    return ImageBuffer(width, height, 4, data);
}

// Clear, ten lines of 18-pixel text, an alpha-blended image, a thick polygon and a filled panel,
// then the hand-over to the mailbox (taken again so it stays one frame deep).
void BM_BusyMenuFrame(benchmark::State& state)
{
    // Built once outside the loop, so only the per-frame work is timed.
    StbRenderer renderer;
    renderer.init(ILI9341Controller::DISPLAY_WIDTH, ILI9341Controller::DISPLAY_HEIGHT);
    const ImageBuffer image = translucentImage(160, 120);
    const std::vector<glm::ivec2> polygon = {{20, 20}, {300, 30}, {280, 220}, {160, 180}, {30, 210}};
    for (auto _ : state) {
        renderer.clear();
        renderer.drawRectNEW({0, 0}, {320, 24}, DrawStyle{.color = COLOR::PLANE_0, .isFilled = true, .strokeWidth = 0});
        for (int line = 0; line < 10; ++line)
            renderer.drawTextBdf("Loop 12 Fade 0.5s [A16] plane_2.frag", {4, 24 + line * 21}, BDF::TEXTSTYLE::MENU_ITEM);
        renderer.drawImageNEW(image, {160, 120}, DrawStyle{.anchorPoint = CENTER_CENTER});
        renderer.drawPolygonNEW(polygon, DrawStyle{.strokeWidth = 3, .strokeColor = COLOR::PLANE_3});
        renderer.update();
        Image frame = renderer.popImage();
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}
BENCHMARK(BM_BusyMenuFrame);

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
