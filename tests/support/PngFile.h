#pragma once

#include <cstdint>
#include <filesystem>

// Writes an 8-bit PNG of 1 (grey), 3 (RGB) or 4 (RGBA) channels, rows one after another; false
// when it cannot. libpng compresses outside the sanitizers' reach, so a sheet-sized picture costs a
// test under them a fraction of what the image writer built with our code would.
bool writePng(const std::filesystem::path& path, int width, int height, int channels, const uint8_t* pixels);
