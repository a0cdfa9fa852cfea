/*
 * Checks the colour handling of decoded pictures. pictureColour turns FFmpeg's colour-space, range
 * and pixel-format tags into a matrix and a full-range flag. yuvToRgb gives the matrix that
 * converts samples to RGB, yuvHints passes the same choice to EGL, and sampleAspectValue reads a
 * sample aspect ratio with a square fallback. The helper converted runs 8-bit samples through the
 * matrix, so expected colours can be written in 0 to 255.
 */
#include "PictureFormat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// RGB, 0 to 255, of 8-bit samples Y, Cb, Cr.
glm::vec3 converted(const PictureColour& colour, int y, int cb, int cr)
{
    // Samples are scaled to 0..1 and the fourth component is 1, so the matrix's last column can
    // add constant offsets; results outside 0..255 are not clamped here.
    const glm::vec4 rgb = yuvToRgb(colour) * glm::vec4(y / 255.0f, cb / 255.0f, cr / 255.0f, 1.0f);
    return glm::vec3(rgb) * 255.0f;
}

TEST(PictureFormatTest, TheMatrixAndRangeAreThoseFfmpegConvertsWith)
{
    struct Case {
        const char* name;
        AVColorSpace space;
        AVColorRange range;
        AVPixelFormat format;
        ColourMatrix matrix;
        bool fullRange;
    };
    // Untagged input and a matrix outside the four known ones fall back to BT.601. Full range
    // comes from a JPEG range tag or from a YUVJ pixel format, and the DRM_PRIME frame follows its
    // range tag alone.
    const Case cases[] = {
        {"untagged", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, CM_Bt601, false},
        {"BT.709", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, CM_Bt709, false},
        {"BT.470BG", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, CM_Bt601, false},
        {"SMPTE 170M", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, CM_Bt601, false},
        {"FCC", AVCOL_SPC_FCC, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, CM_Fcc, false},
        {"SMPTE 240M", AVCOL_SPC_SMPTE240M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, CM_Smpte240, false},
        {"a matrix the converter does not know", AVCOL_SPC_YCGCO, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, CM_Bt601,
         false},
        {"full range tagged", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, CM_Bt709, true},
        {"full range by its pixel format", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, CM_Bt601,
         true},
        {"the hardware decoder's frame, tagged full", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, AV_PIX_FMT_DRM_PRIME,
         CM_Bt601, true},
        {"the hardware decoder's frame, untagged", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_DRM_PRIME,
         CM_Bt601, false},
    };
    for (const Case& c : cases) {
        const PictureColour colour = pictureColour(c.space, c.range, c.format);
        EXPECT_EQ(colour.matrix, c.matrix) << c.name;
        EXPECT_EQ(colour.fullRange, c.fullRange) << c.name;
    }
}

TEST(PictureFormatTest, ConversionGivesTheColoursOfEachMatrixAndRange)
{
    struct Case {
        const char* name;
        PictureColour colour;
        int y, cb, cr;
        glm::vec3 expected;
    };
    // From each matrix's luma weights Kr, Kb: R = Y + 2(1 - Kr) Cr, B = Y + 2(1 - Kb) Cb, and G
    // what is left of Y, after the luma of limited range is stretched by 255/219 and its chroma
    // by 255/224.
    const Case cases[] = {
        {"limited black", {CM_Bt709, false}, 16, 128, 128, {0, 0, 0}},
        {"limited white", {CM_Bt601, false}, 235, 128, 128, {255, 255, 255}},
        {"full black", {CM_Bt601, true}, 0, 128, 128, {0, 0, 0}},
        {"full white", {CM_Bt709, true}, 255, 128, 128, {255, 255, 255}},
        {"a full-range dark grey stays", {CM_Bt601, true}, 38, 128, 128, {38, 38, 38}},
        {"limited red, BT.601", {CM_Bt601, false}, 81, 90, 240, {254.4f, -0.5f, -1.0f}},
        {"limited red, BT.709", {CM_Bt709, false}, 63, 102, 240, {255.5f, 0.6f, -0.2f}},
        {"limited green, BT.601", {CM_Bt601, false}, 145, 54, 34, {0.2f, 255.6f, 0.9f}},
        {"limited green, BT.709", {CM_Bt709, false}, 173, 42, 26, {-0.1f, 255.5f, 1.1f}},
        {"full blue, BT.601", {CM_Bt601, true}, 29, 255, 107, {-0.4f, 0.3f, 254.0f}},
        {"BT.601", {CM_Bt601, false}, 110, 150, 160, {160.5f, 74.8f, 153.8f}},
        {"BT.709", {CM_Bt709, false}, 110, 150, 160, {166.8f, 87.7f, 155.9f}},
        {"FCC", {CM_Fcc, false}, 110, 150, 160, {160.5f, 75.2f, 154.0f}},
        {"SMPTE 240M", {CM_Smpte240, false}, 110, 150, 160, {166.9f, 86.4f, 155.2f}},
    };
    for (const Case& c : cases) {
        // Worked example, limited red in BT.601: Y (81 - 16) * 255/219 = 75.7 and Cr (240 - 128) *
        // 255/224 = 127.5, so R = 75.7 + 1.402 * 127.5 = 254.4. Expected values are rounded to one
        // decimal, hence the 0.1 tolerance, and their small negatives and values over 255 show
        // that nothing is clamped.
        const glm::vec3 rgb = converted(c.colour, c.y, c.cb, c.cr);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[i], c.expected[i], 0.1f) << c.name << ", channel " << i;
    }
}

TEST(PictureFormatTest, TheDisplayIsToldTheMatrixAndRange)
{
    struct Case {
        PictureColour colour;
        EGLint colourSpace;
        EGLint sampleRange;
    };
    // EGL's YUV colour-space hint is given here as BT.601 or BT.709 only: SMPTE 240M is expected
    // to go as BT.709 and FCC as BT.601, while the range hint follows fullRange.
    for (const Case& c : {Case{{CM_Bt601, false}, EGL_ITU_REC601_EXT, EGL_YUV_NARROW_RANGE_EXT},
                          Case{{CM_Bt709, false}, EGL_ITU_REC709_EXT, EGL_YUV_NARROW_RANGE_EXT},
                          Case{{CM_Bt601, true}, EGL_ITU_REC601_EXT, EGL_YUV_FULL_RANGE_EXT},
                          Case{{CM_Smpte240, false}, EGL_ITU_REC709_EXT, EGL_YUV_NARROW_RANGE_EXT},
                          Case{{CM_Fcc, true}, EGL_ITU_REC601_EXT, EGL_YUV_FULL_RANGE_EXT}}) {
        const platform::YuvHints hints = yuvHints(c.colour);
        EXPECT_EQ(hints.colourSpace, c.colourSpace) << c.colour.matrix;
        EXPECT_EQ(hints.sampleRange, c.sampleRange) << c.colour.matrix;
    }
}

TEST(PictureFormatTest, SampleAspectOfUnknownOrBrokenRatiosIsSquare)
{
    // Zero or negative parts give 1.0, square samples; a valid ratio such as 64/45 is returned as
    // its quotient.
    EXPECT_DOUBLE_EQ(sampleAspectValue({4, 3}), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(sampleAspectValue({64, 45}), 64.0 / 45.0);
    EXPECT_DOUBLE_EQ(sampleAspectValue({0, 1}), 1.0);
    EXPECT_DOUBLE_EQ(sampleAspectValue({1, 0}), 1.0);
    EXPECT_DOUBLE_EQ(sampleAspectValue({-4, 3}), 1.0);
    EXPECT_DOUBLE_EQ(sampleAspectValue({4, -3}), 1.0);
}

} // namespace
