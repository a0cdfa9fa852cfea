#include "ImageBuffer.h"

#include "platform/RegularFile.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include <stb/stb_image.h>

ImageBuffer::ImageBuffer(const std::string& path)
{
    int loadedWidth = 0;
    int loadedHeight = 0;
    int loadedChannels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &loadedWidth, &loadedHeight, &loadedChannels, 0);
    if (!pixels)
        return;
    isValid = true;
    width = loadedWidth;
    height = loadedHeight;
    channels = loadedChannels;
    data = pixels;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// An ancillary chunk (text, colour profile) holds no pixels of ours; what libpng keeps of one,
// decompressed, stays small.
constexpr png_alloc_size_t LARGEST_CHUNK = 64 * 1024;

// The IDAT chunks' type, as libpng names the chunk it reads.
constexpr png_uint_32 IMAGE_DATA_CHUNK = 0x49444154;

// The most compressed image data a picture of these rows can take: its bytes and filter bytes,
// what Adam7's passes add, deflate's stored blocks and a little more. libpng inflates all of it
// before it tells that data runs past the picture, some thousand bytes a byte.
size_t largestImageDataOf(size_t rowBytes, png_uint_32 height)
{
    const size_t raw = (rowBytes + 1) * height;
    return raw + raw / 256 + 16 * (size_t{height} + 8) + 4096;
}

// The file libpng reads, and the image data read of it so far.
struct PngSource {
    std::FILE* file = nullptr;
    size_t imageData = 0;
    size_t largestImageData = SIZE_MAX;
};

void readSource(png_structp png, png_bytep bytes, size_t count)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    const bool imageData = (png_get_io_state(png) & PNG_IO_CHUNK_DATA) != 0 &&
                           png_get_io_chunk_type(png) == IMAGE_DATA_CHUNK;
    if (imageData && (source->imageData += count) > source->largestImageData)
        png_error(png, "image data past the picture");
    if (std::fread(bytes, 1, count, source->file) != count)
        png_error(png, "read error");
}

void quietError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void quietWarning(png_structp, png_const_charp) {}

// libpng's read state, whatever the reading ends in.
class PngRead {
public:
    PngRead()
    {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
        if (m_png != nullptr)
            m_info = png_create_info_struct(m_png);
    }
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;
    ~PngRead() { png_destroy_read_struct(&m_png, &m_info, nullptr); }

    bool valid() const { return m_png != nullptr && m_info != nullptr; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// Reads the chunks before the pixels and asks for 8-bit samples, as many channels as the file
// holds (palettes as RGB, transparency as alpha). libpng returns here on any error; nothing
// in this frame needs unwinding.
bool readHeader(const PngRead& read, PngSource& source, PngSize largest)
{
    png_structp png = read.png();
    png_infop info = read.info();
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, &source, readSource);
    png_set_user_limits(png, largest.width, largest.height);
    png_set_chunk_malloc_max(png, LARGEST_CHUNK);
    png_read_info(png, info);
    source.largestImageData = largestImageDataOf(png_get_rowbytes(png, info), png_get_image_height(png, info));
    png_set_palette_to_rgb(png);
    png_set_tRNS_to_alpha(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Inflates exactly the picture's rows into rows, then reads the chunks after them. Image data
// left over (compressed beyond the rows, or chunks of it after them) is an error here, not the
// warning libpng would make it, so the file is not loadable; a questionable colour chunk before
// the pixels stays a warning.
bool readPixels(const PngRead& read, png_bytepp rows)
{
    png_structp png = read.png();
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_benign_errors(png, 0);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

} // namespace

ImageBuffer ImageBuffer::loadPng(const std::string& path, PngSize largest)
{
    // The header is read from the same open file that is decoded, so what was checked is what
    // is decoded; only a regular file, so that a FIFO of the name cannot hold the loader.
    const platform::UniqueFd located = platform::openRegularFile(path);
    if (!located.valid())
        return {};
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(platform::descriptorPath(located.get()).c_str(), "rb"));
    if (!file)
        return {};
    std::array<unsigned char, PngHeader::SIZE> header{};
    if (std::fread(header.data(), 1, header.size(), file.get()) != header.size())
        return {};
    const auto size = PngHeader::size(header);
    if (!size || size->width > largest.width || size->height > largest.height)
        return {};
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        return {};
    const PngRead read;
    PngSource source{file.get()};
    if (!read.valid() || !readHeader(read, source, largest))
        return {};
    const png_uint_32 width = png_get_image_width(read.png(), read.info());
    const png_uint_32 height = png_get_image_height(read.png(), read.info());
    const int channels = png_get_channels(read.png(), read.info());
    const size_t rowBytes = png_get_rowbytes(read.png(), read.info());
    if (width == 0 || height == 0 || rowBytes != static_cast<size_t>(width) * channels)
        return {};
    // The picture is all that is allocated for it: the rows go straight into it.
    std::unique_ptr<unsigned char, decltype(&std::free)> pixels(
        static_cast<unsigned char*>(std::malloc(rowBytes * height)), &std::free);
    if (!pixels)
        return {};
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.get() + rowBytes * y;
    if (!readPixels(read, rows.data()))
        return {};
    return ImageBuffer(static_cast<int>(width), static_cast<int>(height), channels, pixels.release());
}

ImageBuffer::ImageBuffer(int width_, int height_, int channels_, unsigned char* data_)
    : isValid(true), width(width_), height(height_), channels(channels_), data(data_)
{
}

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : isValid(other.isValid), width(other.width), height(other.height), channels(other.channels), data(other.data)
{
    other.data = nullptr;
    other.isValid = false;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept
{
    if (this == &other)
        return *this;
    release();
    isValid = other.isValid;
    width = other.width;
    height = other.height;
    channels = other.channels;
    data = other.data;
    other.data = nullptr;
    other.isValid = false;
    return *this;
}

ImageBuffer::~ImageBuffer()
{
    release();
}

ImageBuffer ImageBuffer::copy() const
{
    if (!isValid || !data)
        return {};
    const size_t size = static_cast<size_t>(width) * height * channels;
    auto* pixels = static_cast<unsigned char*>(std::malloc(size));
    if (!pixels)
        return {};
    std::memcpy(pixels, data, size);
    return ImageBuffer(width, height, channels, pixels);
}

void ImageBuffer::release()
{
    std::free(data);
    data = nullptr;
}
