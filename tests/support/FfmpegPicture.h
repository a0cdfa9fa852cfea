#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An RGB picture, its top row first.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Picture number frame of a stream of the file (ffmpeg's -map, "0:v:0" say) as the ffmpeg CLI
// shows it: decoded, autorotated, then through the filters given (none when empty). Empty when
// ffmpeg fails.
std::optional<RgbPicture> ffmpegPicture(const std::string& path, const std::string& stream = "0:v:0", int frame = 0,
                                        const std::string& filters = {});

// The picture as large as it fits into width x height, centred, black around it, scaled by the
// nearest pixel; area is the number of pixels it covers there.
struct FittedPicture {
    RgbPicture picture;
    long area = 0;
};
FittedPicture fittedInto(const RgbPicture& picture, int width, int height);

// RGBA pixels as GL reads them, bottom row first, as an RGB picture.
RgbPicture fromGlPixels(const std::vector<uint8_t>& rgba, int width, int height);

// The pixels of actual (of the same size as expected) unlike every pixel of expected within one
// pixel of them by more than tolerance in some channel: edges that scalers place a pixel apart
// and chroma rounding count as alike, a picture turned, cut or squeezed does not.
long unlikePixels(const RgbPicture& actual, const RgbPicture& expected, int tolerance);
