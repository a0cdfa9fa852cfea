#include "support/BlackPng.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Deflate packs bits from the least significant end of each byte; Huffman codes go in from
// their most significant bit.
class BitWriter {
public:
    void bit(unsigned value)
    {
        if (m_used == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= static_cast<unsigned char>((value & 1u) << m_used);
        m_used = (m_used + 1) % 8;
    }

    void code(unsigned value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit(value >> i);
    }

    std::vector<unsigned char> bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
    int m_used = 0;
};

// The fixed codes: literal 0, length 258 (symbol 285), distance 1, end of block.
constexpr unsigned LITERAL_ZERO = 0x30;
constexpr unsigned LENGTH_258 = 0xC5;
constexpr unsigned DISTANCE_1 = 0;
constexpr unsigned END_OF_BLOCK = 0;
constexpr uint64_t LONGEST_MATCH = 258;
constexpr uint32_t ADLER_MODULUS = 65521;

std::vector<unsigned char> zlibZeros(uint64_t count)
{
    std::vector<unsigned char> stream = {0x78, 0x01};
    BitWriter bits;
    // The last block, of the fixed codes (type 1, written from its low bit).
    bits.bit(1);
    bits.bit(1);
    bits.bit(0);
    bits.code(LITERAL_ZERO, 8);
    uint64_t left = count - 1;
    for (; left >= LONGEST_MATCH; left -= LONGEST_MATCH) {
        bits.code(LENGTH_258, 8);
        bits.code(DISTANCE_1, 5);
    }
    for (; left > 0; --left)
        bits.code(LITERAL_ZERO, 8);
    bits.code(END_OF_BLOCK, 7);
    const std::vector<unsigned char> deflated = bits.bytes();
    stream.insert(stream.end(), deflated.begin(), deflated.end());
    // Adler-32 of zeros: the first sum stays 1, the second grows by 1 a byte.
    const uint32_t adler = static_cast<uint32_t>(count % ADLER_MODULUS) << 16 | 1u;
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<unsigned char>(adler >> shift));
    return stream;
}

uint32_t crc32(const std::string& bytes)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void appendBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift);
}

void appendChunk(std::string& png, const std::string& type, const std::string& data)
{
    appendBigEndian(png, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    appendBigEndian(png, crc32(typed));
}

} // namespace

std::string blackPng(uint32_t width, uint32_t height)
{
    // Each row is its filter byte (none) and three zero bytes a pixel.
    return zeroDataPng(width, height, static_cast<uint64_t>(height) * (1 + 3 * static_cast<uint64_t>(width)));
}

std::string zeroDataPng(uint32_t width, uint32_t height, uint64_t dataBytes, size_t chunkBytes)
{
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // 8 bits a sample, RGB, deflate, adaptive filters, no interlace.
    header += std::string{8, 2, 0, 0, 0};

    const std::vector<unsigned char> pixels = zlibZeros(dataBytes);

    std::string png = "\x89PNG\r\n\x1A\n";
    appendChunk(png, "IHDR", header);
    for (size_t at = 0; at < pixels.size(); at += chunkBytes) {
        const size_t length = std::min(chunkBytes, pixels.size() - at);
        appendChunk(png, "IDAT", std::string(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                                             pixels.begin() + static_cast<std::ptrdiff_t>(at + length)));
    }
    appendChunk(png, "IEND", "");
    return png;
}
