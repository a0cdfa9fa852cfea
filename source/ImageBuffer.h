#pragma once

#include "PngHeader.h"

#include <string>

// A decoded image: rows of width * channels bytes, top row first. Owns its pixels (malloc'd).
class ImageBuffer {
public:
    ImageBuffer() = default;
    explicit ImageBuffer(const std::string& path);
    ImageBuffer(int width_, int height_, int channels_, unsigned char* data_);
    // A PNG file no wider and no higher than largest; any other file is invalid without being
    // decoded, so its declared size costs no memory. Its image data is inflated row by row into
    // the picture and no further: data that runs past the picture makes the file invalid.
    static ImageBuffer loadPng(const std::string& path, PngSize largest);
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
