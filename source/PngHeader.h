#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The picture size a PNG file declares in its first bytes (the signature, then the IHDR chunk),
// known before anything is decoded.
struct PngSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

class PngHeader {
public:
    // The signature, the IHDR chunk's length and type, its width and its height.
    static constexpr size_t SIZE = 24;

    // Empty when the bytes are not the start of a PNG file: too few, another signature, a first
    // chunk other than a 13-byte IHDR, or a size the format does not allow (0 or above 2^31 - 1).
    static std::optional<PngSize> size(std::span<const unsigned char> bytes);
};
