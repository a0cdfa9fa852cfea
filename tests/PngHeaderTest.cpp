/*
 * Checks that PngHeader::size takes width and height from the PNG signature and first chunk alone,
 * and gives no size for input that is short, mislabelled or out of range. Each refused case starts
 * from a real PNG and either truncates it or changes one byte, so a failure points at the one
 * check that let it through.
 */
#include "PngHeader.h"

#include "support/BlackPng.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A small PNG as the image writer makes it.
std::string writtenPng(int width, int height)
{
    // The directory is removed when the function returns, which happens only after readFile has
    // taken the bytes.
    TempDir dir;
    const auto path = (dir / "image.png").string();
    const std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, 40);
    EXPECT_TRUE(stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3));
    return readFile(path);
}

Bytes withByte(Bytes bytes, size_t at, unsigned char value)
{
    bytes.at(at) = value;
    return bytes;
}

Bytes prefix(const Bytes& bytes, size_t size)
{
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

} // namespace

TEST(PngHeader, TheSizeComesFromTheIhdrChunkAndAnythingElseIsRefused)
{
    const Bytes sheet = bytesOf(writtenPng(1600, 1600));
    // blackPng gives a 16000 by 16000 picture in a small file, so its size can only have come from
    // the header, not from decoding.
    const Bytes huge = bytesOf(blackPng(16000, 16000));
    const Bytes oblong = bytesOf(writtenPng(3, 700));

    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<uint32_t> width;
        std::optional<uint32_t> height;
    };
    // Offsets follow the PNG layout: an 8-byte signature, the first chunk's 4-byte length at bytes
    // 8 to 11, its type at 12 to 15, then width at 16 to 19 and height at 20 to 23, all
    // big-endian. Zeroing bytes 18 and 19 of 1600 (0x00000640) leaves width 0, and 0x80 at byte 20
    // lifts the height past 2^31 - 1.
    const std::vector<Case> cases = {
        {"a contact sheet's size", sheet, 1600, 1600},
        {"a huge picture in a small file", huge, 16000, 16000},
        {"width and height apart", oblong, 3, 700},
        {"only the header", prefix(sheet, PngHeader::SIZE), 1600, 1600},
        {"a header cut short", prefix(sheet, PngHeader::SIZE - 1), std::nullopt, std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt},
        {"another signature", withByte(sheet, 1, 'J'), std::nullopt, std::nullopt},
        {"a first chunk that is not IHDR", withByte(sheet, 12, 'i'), std::nullopt, std::nullopt},
        {"an IHDR of another length", withByte(sheet, 11, 14), std::nullopt, std::nullopt},
        {"no width", withByte(withByte(sheet, 18, 0), 19, 0), std::nullopt, std::nullopt},
        {"a height past the format's largest", withByte(huge, 20, 0x80), std::nullopt, std::nullopt},
        {"text", bytesOf("not an image at all, but long enough"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto size = PngHeader::size(c.bytes);
        // ASSERT leaves the test on a mismatch, so *c.width below is never read from an empty
        // optional.
        ASSERT_EQ(size.has_value(), c.width.has_value()) << c.name;
        if (!size)
            continue;
        EXPECT_EQ(size->width, *c.width) << c.name;
        EXPECT_EQ(size->height, *c.height) << c.name;
    }
}
