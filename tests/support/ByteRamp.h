#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes that differ from their neighbours, across rows of any width, and from one seed to the
// next: a picture whose every texel tells where it was read from.
std::vector<uint8_t> byteRamp(size_t size, int seed);
