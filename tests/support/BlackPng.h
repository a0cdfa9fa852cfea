#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes of a real PNG file of 8-bit RGB pixels, all black, of any size. Its pixel data is one
// run of zeros, deflated with the fixed codes, so a picture that decodes to gigabytes is a file
// of a few megabytes.
std::string blackPng(uint32_t width, uint32_t height);
// A PNG file of the same kind whose header declares width x height pixels but whose image data
// inflates to dataBytes zeros, however many that are, in IDAT chunks of at most chunkBytes each.
std::string zeroDataPng(uint32_t width, uint32_t height, uint64_t dataBytes, size_t chunkBytes = SIZE_MAX);
