#include "ImageBuffer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

} // namespace

ImageBuffer ImageBuffer::loadPng(const std::string& path, PngSize largest)
{
    // The header is read from the same open file that is decoded, so what was checked is what
    // is decoded.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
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
    int loadedWidth = 0;
    int loadedHeight = 0;
    int loadedChannels = 0;
    unsigned char* pixels = stbi_load_from_file(file.get(), &loadedWidth, &loadedHeight, &loadedChannels, 0);
    if (!pixels)
        return {};
    return ImageBuffer(loadedWidth, loadedHeight, loadedChannels, pixels);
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
