#include "ImageBuffer.h"

#include "support/BlackPng.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> pattern(int width, int height, int channels)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 + 3);
    return pixels;
}

unsigned char* mallocPixels(size_t size, unsigned char value)
{
    auto* pixels = static_cast<unsigned char*>(std::malloc(size));
    std::memset(pixels, value, size);
    return pixels;
}

} // namespace

TEST(ImageBuffer, PngKeepsItsChannelCountAndPixels)
{
    TempDir dir;
    for (int channels = 1; channels <= 4; ++channels) {
        const auto path = (dir / ("image" + std::to_string(channels) + ".png")).string();
        const auto pixels = pattern(5, 3, channels);
        ASSERT_TRUE(stbi_write_png(path.c_str(), 5, 3, channels, pixels.data(), 5 * channels));

        ImageBuffer image(path);
        ASSERT_TRUE(image.isValid) << channels;
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(image.channels, channels);
        EXPECT_EQ(std::memcmp(image.data, pixels.data(), pixels.size()), 0) << channels;
    }
}

TEST(ImageBuffer, MissingOrCutFilesGiveAnInvalidBuffer)
{
    TempDir dir;
    const auto good = (dir / "good.png").string();
    const auto pixels = pattern(16, 16, 3);
    ASSERT_TRUE(stbi_write_png(good.c_str(), 16, 16, 3, pixels.data(), 16 * 3));
    const std::string content = readFile(good);
    writeFile(dir / "cut.png", content.substr(0, content.size() / 2));
    writeFile(dir / "garbage.png", "not an image at all");

    for (const char* name : {"missing.png", "cut.png", "garbage.png"}) {
        ImageBuffer image((dir / name).string());
        EXPECT_FALSE(image.isValid) << name;
        EXPECT_EQ(image.data, nullptr) << name;
        EXPECT_EQ(image.width, 0) << name;
        EXPECT_EQ(image.channels, 0) << name;
    }
}

TEST(ImageBuffer, OnlyAPngWithinTheLargestSizeIsDecoded)
{
    TempDir dir;
    const PngSize largest{40, 30};
    const auto pixels = pattern(41, 31, 3);
    const auto png = [&](const std::string& name, int width, int height) {
        const auto path = (dir / name).string();
        EXPECT_TRUE(stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3));
        return path;
    };
    const std::string largestPng = png("largest.png", 40, 30);
    const std::string bmp = (dir / "image.png").string();
    ASSERT_TRUE(stbi_write_bmp(bmp.c_str(), 5, 3, 3, pixels.data()));
    ASSERT_TRUE(ImageBuffer(bmp).isValid) << "a picture the image reader decodes";
    writeFile(dir / "black.png", blackPng(20, 10));
    writeFile(dir / "cut.png", readFile(largestPng).substr(0, PngHeader::SIZE - 1));

    struct Case {
        const char* name;
        std::string path;
        int width;
        int height;
    };
    const std::vector<Case> cases = {
        {"the largest size", largestPng, 40, 30},
        {"a smaller one", png("small.png", 5, 3), 5, 3},
        {"made by hand", (dir / "black.png").string(), 20, 10},
        {"one column too wide", png("wide.png", 41, 30), 0, 0},
        {"one row too high", png("high.png", 40, 31), 0, 0},
        {"not a PNG", bmp, 0, 0},
        {"a header cut short", (dir / "cut.png").string(), 0, 0},
        {"missing", (dir / "missing.png").string(), 0, 0},
    };
    for (const auto& c : cases) {
        const ImageBuffer image = ImageBuffer::loadPng(c.path, largest);
        EXPECT_EQ(image.isValid, c.width > 0) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        if (!image.isValid) {
            EXPECT_EQ(image.data, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(image.channels, 3) << c.name;
        const ImageBuffer decoded(c.path);
        const size_t size = static_cast<size_t>(c.width) * c.height * 3;
        EXPECT_TRUE(std::equal(image.data, image.data + size, decoded.data)) << c.name;
    }
    const ImageBuffer black = ImageBuffer::loadPng((dir / "black.png").string(), largest);
    EXPECT_TRUE(std::all_of(black.data, black.data + 20 * 10 * 3, [](unsigned char v) { return v == 0; }));
}

TEST(ImageBuffer, MovesReleaseEachPixelBlockExactlyOnce)
{
    ImageBuffer first(2, 2, 4, mallocPixels(16, 1));
    ImageBuffer second(3, 1, 3, mallocPixels(9, 2));

    second = std::move(first);
    EXPECT_TRUE(second.isValid);
    EXPECT_EQ(second.width, 2);
    EXPECT_EQ(second.data[0], 1);
    EXPECT_FALSE(first.isValid);
    EXPECT_EQ(first.data, nullptr);
    EXPECT_EQ(first.width, 2);

    ImageBuffer third(std::move(second));
    EXPECT_EQ(third.data[15], 1);
    EXPECT_EQ(second.data, nullptr);

    ImageBuffer& self = third;
    third = std::move(self);
    EXPECT_TRUE(third.isValid);
    EXPECT_EQ(third.data[0], 1);

    ImageBuffer duplicate = third.copy();
    ASSERT_TRUE(duplicate.isValid);
    EXPECT_NE(duplicate.data, third.data);
    EXPECT_EQ(std::memcmp(duplicate.data, third.data, 16), 0);
}

TEST(ImageBuffer, DefaultIsInvalidAndEmpty)
{
    ImageBuffer image;
    EXPECT_FALSE(image.isValid);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_FALSE(image.copy().isValid);
}
