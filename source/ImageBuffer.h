#pragma once

#include <string>

// A decoded image: rows of width * channels bytes, top row first. Owns its pixels (malloc'd).
class ImageBuffer {
public:
    ImageBuffer() = default;
    explicit ImageBuffer(const std::string& path);
    ImageBuffer(int width_, int height_, int channels_, unsigned char* data_);
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    ImageBuffer(ImageBuffer&& other) noexcept;
    ImageBuffer& operator=(ImageBuffer&& other) noexcept;
    ~ImageBuffer();

    ImageBuffer copy() const;

    bool isValid = false;
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* data = nullptr;

private:
    void release();
};
