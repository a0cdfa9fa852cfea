/*
 * Writes packed 8-bit pixel rows to a PNG through libpng's simplified API, picking the format from
 * the channel count.
 */
#include "support/PngFile.h"

#include <png.h>

bool writePng(const std::filesystem::path& path, int width, int height, int channels, const uint8_t* pixels)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    switch (channels) {
    case 1:
        image.format = PNG_FORMAT_GRAY;
        break;
    case 3:
        image.format = PNG_FORMAT_RGB;
        break;
    case 4:
        image.format = PNG_FORMAT_RGBA;
        break;
    default:
        // Any other channel count gives false before libpng is called.
        return false;
    }
    // A stride of width * channels means rows have no padding. The free releases libpng's state
    // whether the write succeeded or not.
    const bool written = png_image_write_to_file(&image, path.c_str(), 0, pixels, width * channels, nullptr) != 0;
    png_image_free(&image);
    return written;
}
