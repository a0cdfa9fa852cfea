#include "PictureFormat.h"

#include <cmath>

namespace {

// The luma weights of red and blue of each matrix.
struct LumaWeights {
    float red;
    float blue;
};

LumaWeights lumaWeights(ColourMatrix matrix)
{
    switch (matrix) {
    case CM_Bt709:
        return {0.2126f, 0.0722f};
    case CM_Fcc:
        return {0.30f, 0.11f};
    case CM_Smpte240:
        return {0.212f, 0.087f};
    case CM_Bt601:
        break;
    }
    return {0.299f, 0.114f};
}

bool isFullRangeFormat(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

} // namespace

PictureColour pictureColour(AVColorSpace space, AVColorRange range, AVPixelFormat format)
{
    PictureColour colour;
    // FFmpeg's converter knows these; every other tag, and none, it converts as BT.601.
    if (space == AVCOL_SPC_BT709)
        colour.matrix = CM_Bt709;
    else if (space == AVCOL_SPC_FCC)
        colour.matrix = CM_Fcc;
    else if (space == AVCOL_SPC_SMPTE240M)
        colour.matrix = CM_Smpte240;
    colour.fullRange = range == AVCOL_RANGE_JPEG || isFullRangeFormat(format);
    return colour;
}

glm::mat4 yuvToRgb(const PictureColour& colour)
{
    const LumaWeights k = lumaWeights(colour.matrix);
    const float green = 1.0f - k.red - k.blue;
    const float lumaScale = colour.fullRange ? 1.0f : 255.0f / 219.0f;
    const float chromaScale = colour.fullRange ? 1.0f : 255.0f / 224.0f;
    const float lumaOffset = colour.fullRange ? 0.0f : 16.0f / 255.0f;
    const float chromaOffset = 128.0f / 255.0f;
    // Columns: what Y, Cb and Cr each add to (R, G, B), then the offsets taken away.
    glm::mat4 m(0.0f);
    m[0] = glm::vec4(lumaScale, lumaScale, lumaScale, 0.0f);
    m[1] = glm::vec4(0.0f, -2.0f * k.blue * (1.0f - k.blue) / green, 2.0f * (1.0f - k.blue), 0.0f) * chromaScale;
    m[2] = glm::vec4(2.0f * (1.0f - k.red), -2.0f * k.red * (1.0f - k.red) / green, 0.0f, 0.0f) * chromaScale;
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f) - m[0] * lumaOffset - (m[1] + m[2]) * chromaOffset;
    return m;
}

platform::YuvHints yuvHints(const PictureColour& colour)
{
    platform::YuvHints hints;
    // EGL names three matrices: SMPTE 240M is nearest to BT.709, FCC to BT.601.
    const bool nearBt709 = colour.matrix == CM_Bt709 || colour.matrix == CM_Smpte240;
    hints.colourSpace = nearBt709 ? EGL_ITU_REC709_EXT : EGL_ITU_REC601_EXT;
    hints.sampleRange = colour.fullRange ? EGL_YUV_FULL_RANGE_EXT : EGL_YUV_NARROW_RANGE_EXT;
    return hints;
}

double sampleAspectValue(AVRational sampleAspect)
{
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0)
        return 1.0;
    const double value = av_q2d(sampleAspect);
    return std::isfinite(value) && value > 0.0 ? value : 1.0;
}
