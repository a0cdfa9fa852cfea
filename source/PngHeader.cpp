/*
 * Reads the width and height a PNG file declares from its first 24 bytes, without decoding, and
 * rejects input whose signature, first chunk or size does not fit the format.
 */
#include "PngHeader.h"

#include "BigEndian.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<unsigned char, 8> SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<unsigned char, 8> IHDR_START = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
constexpr uint32_t LARGEST_SIDE = 0x7FFFFFFF;

} // namespace

std::optional<PngSize> PngHeader::size(std::span<const unsigned char> bytes)
{
    if (bytes.size() < SIZE)
        return std::nullopt;
    if (!std::equal(SIGNATURE.begin(), SIGNATURE.end(), bytes.begin()) ||
        !std::equal(IHDR_START.begin(), IHDR_START.end(), bytes.begin() + SIGNATURE.size()))
        return std::nullopt;
    // Width sits at offset 16 and height at 20: 8 signature bytes, then the chunk's 4-byte length
    // and type, each side big-endian.
    const PngSize size{bigendian::read32(bytes.subspan(16, 4)), bigendian::read32(bytes.subspan(20, 4))};
    if (size.width == 0 || size.height == 0 || size.width > LARGEST_SIDE || size.height > LARGEST_SIDE)
        return std::nullopt;
    return size;
}
