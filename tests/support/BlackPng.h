#pragma once

#include <cstdint>
#include <string>

// The bytes of a real PNG file of 8-bit RGB pixels, all black, of any size. Its pixel data is one
// run of zeros, deflated with the fixed codes, so a picture that decodes to gigabytes is a file
// of a few megabytes.
std::string blackPng(uint32_t width, uint32_t height);
