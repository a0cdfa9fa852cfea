/*
 * Gets one frame of a video as RGB through the ffmpeg command line, then fits, converts and
 * compares pictures for tests. ffmpegPicture builds a filter graph that selects the frame, runs
 * ffmpeg to write a binary PPM, and fromPpm turns that output into an RgbPicture. fittedInto
 * letterboxes a picture by nearest pixel. fromGlPixels turns GL's bottom-up RGBA into RGB with the
 * top row first. unlikePixels counts the pixels that differ beyond a tolerance, allowing one pixel
 * of slack.
 */
#include "support/FfmpegPicture.h"

#include "platform/Process.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// A binary PPM (P6) of 8-bit channels, as ffmpeg writes it.
std::optional<RgbPicture> fromPpm(const std::string& bytes)
{
    // A PPM header is whitespace-separated fields: magic, width, height and maximum value, which
    // the stream reads in that order.
    std::istringstream header(bytes);
    std::string magic;
    RgbPicture picture;
    int maximum = 0;
    header >> magic >> picture.width >> picture.height >> maximum;
    if (!header || magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0)
        return std::nullopt;
    // One whitespace byte follows the maximum value before the pixels, and tellg points at it. For
    // "P6\n2 1\n255\n", tellg is 10 after reading 255, so the data starts at 11.
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    const size_t size = static_cast<size_t>(picture.width) * picture.height * 3;
    // Fewer bytes than width*height*3 after the header means a cut-off picture; any extra bytes
    // are ignored.
    if (bytes.size() < start + size)
        return std::nullopt;
    picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                       bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
    return picture;
}

} // namespace

std::optional<RgbPicture> ffmpegPicture(const std::string& path, const std::string& stream, int frame,
                                        const std::string& filters)
{
    // select keeps only the frame whose index n equals frame. Its comma is escaped because commas
    // separate filters in the graph, so frame 3 gives select=eq(n\,3).
    std::string graph = "select=eq(n\\," + std::to_string(frame) + ")";
    // The extra filters come after the selection, so they only see the chosen frame.
    if (!filters.empty())
        graph += "," + filters;
    const platform::ProcessResult result =
        platform::runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-map", stream,
                              "-vf", graph, "-frames:v", "1", "-f", "image2pipe", "-c:v", "ppm", "-"});
    // If ffmpeg exits with a nonzero status, no picture is returned.
    if (result.exitStatus != 0)
        return std::nullopt;
    return fromPpm(result.output);
}

FittedPicture fittedInto(const RgbPicture& picture, int width, int height)
{
    FittedPicture fitted;
    // The canvas starts all black. An empty source leaves it that way with area 0.
    fitted.picture = {width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 0)};
    if (picture.width <= 0 || picture.height <= 0)
        return fitted;
    // Taking the smaller ratio makes the picture fit both ways. For example, 200x100 into 64x64
    // gives scale 0.32, a shown size of 64x32, top 16 and left 0.
    const double scale =
        std::min(static_cast<double>(width) / picture.width, static_cast<double>(height) / picture.height);
    const double shownWidth = picture.width * scale;
    const double shownHeight = picture.height * scale;
    const double left = (width - shownWidth) / 2.0;
    const double top = (height - shownHeight) / 2.0;
    for (int y = 0; y < height; ++y) {
        // Each output pixel's centre is mapped back into the source; rows outside the shown band
        // stay black. In the example, y=16 gives v=1.5625, which is source row 1, while y=15 gives
        // a negative v and is skipped.
        const double v = (y + 0.5 - top) / scale;
        if (v < 0.0 || v >= picture.height)
            continue;
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5 - left) / scale;
            if (u < 0.0 || u >= picture.width)
                continue;
            std::copy_n(picture.at(static_cast<int>(u), static_cast<int>(v)), 3,
                        &fitted.picture.rgb[(static_cast<size_t>(y) * width + x) * 3]);
            // area counts the drawn pixels: 64*32 = 2048 in the example.
            ++fitted.area;
        }
    }
    return fitted;
}

RgbPicture fromGlPixels(const std::vector<uint8_t>& rgba, int width, int height)
{
    RgbPicture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    // GL's row 0 is the bottom row, so output row y reads GL row height-1-y, copying three of its
    // four bytes and leaving out alpha. With height 4, y=0 reads row 3.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(&rgba[(static_cast<size_t>(height - 1 - y) * width + x) * 4], 3,
                        &picture.rgb[(static_cast<size_t>(y) * width + x) * 3]);
    return picture;
}

long unlikePixels(const RgbPicture& actual, const RgbPicture& expected, int tolerance)
{
    // The uint8 channels are promoted to int, so the difference can be negative before abs.
    const auto alike = [tolerance](const uint8_t* a, const uint8_t* b) {
        return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
               std::abs(a[2] - b[2]) <= tolerance;
    };
    // The same position is tried first; after that, the 3x3 neighbourhood, clamped to the edges of
    // expected.
    const auto alikeNear = [&](int x, int y) {
        if (x < expected.width && y < expected.height && alike(actual.at(x, y), expected.at(x, y)))
            return true;
        for (int ey = std::max(y - 1, 0); ey <= std::min(y + 1, expected.height - 1); ++ey)
            for (int ex = std::max(x - 1, 0); ex <= std::min(x + 1, expected.width - 1); ++ex)
                if (alike(actual.at(x, y), expected.at(ex, ey)))
                    return true;
        return false;
    };
    // Each pixel of actual adds at most one.
    long unlike = 0;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            unlike += alikeNear(x, y) ? 0 : 1;
    return unlike;
}
