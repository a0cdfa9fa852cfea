#pragma once

#include <cstdint>
#include <span>

// Numbers as MP4 boxes and PNG chunks store them: most significant byte first.
namespace bigendian {

// The first 4 (8) bytes, which the caller makes sure are there.
uint32_t read32(std::span<const unsigned char> bytes);
uint64_t read64(std::span<const unsigned char> bytes);

} // namespace bigendian
