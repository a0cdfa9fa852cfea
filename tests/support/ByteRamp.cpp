/*
 * Byte i is (7·i + 31·seed + i/97) mod 256; e.g. seed 1, i 100 gives (700 + 31 + 1) % 256 = 220.
 */
#include "support/ByteRamp.h"

std::vector<uint8_t> byteRamp(size_t size, int seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed) * 31 + i / 97) % 256);
    return bytes;
}
