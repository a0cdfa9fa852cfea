#pragma once

#include <glm/glm.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "platform/DmaBuf.h"

// The matrices a YUV picture may have been made with, as FFmpeg converts them.
enum ColourMatrix {
    CM_Bt601,
    CM_Bt709,
    CM_Fcc,
    CM_Smpte240,
};

// How the YUV samples of a picture become RGB: by which matrix, and whether they span the whole
// byte (full range) or 16 to 235 and 16 to 240 (limited range).
struct PictureColour {
    ColourMatrix matrix = CM_Bt601;
    bool fullRange = false;
};

// As FFmpeg converts a decoded picture: by the matrix and range it is tagged with; untagged, as
// BT.601 in limited range, unless its pixel format is one of the full-range (JPEG) ones.
PictureColour pictureColour(AVColorSpace space, AVColorRange range, AVPixelFormat format);
// The affine conversion of (Y, Cb, Cr, 1), samples as a texture reads them (0 to 1), to RGB.
glm::mat4 yuvToRgb(const PictureColour& colour);
// What the display is told of an imported picture's samples.
platform::YuvHints yuvHints(const PictureColour& colour);
// The width of a picture's pixel over its height; 1 where the ratio is unknown or meaningless.
double sampleAspectValue(AVRational sampleAspect);
