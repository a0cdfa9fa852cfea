/*
 * Builds integers from bytes, taking the first byte as the most significant.
 */
#include "BigEndian.h"

namespace bigendian {

uint32_t read32(std::span<const unsigned char> bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

uint64_t read64(std::span<const unsigned char> bytes)
{
    // Bytes 00 00 00 01 00 00 00 02 give (1 << 32) | 2 = 4294967298.
    return uint64_t{read32(bytes)} << 32 | read32(bytes.subspan(4));
}

} // namespace bigendian
