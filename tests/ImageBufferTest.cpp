/*
 * Tests ImageBuffer's two loaders against each other. The path constructor decodes any picture the
 * image reader takes, and is the reference for pixels. The static loadPng takes only a PNG no
 * larger than a given PngSize. Other tests pin ownership: a moved-from buffer has null data and is
 * invalid, copy() gives its own block, and a default buffer is empty. Pictures are written with
 * stb or libpng into a TempDir. The data-overrun test measures bytes read and peak resident memory
 * around each load, showing that compressed data past the picture is not inflated.
 */
#include "ImageBuffer.h"

#include "support/BlackPng.h"
#include "support/FifoRelease.h"
#include "support/PeakMemory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// What this process has read from files and pipes so far, as the kernel counts it.
uint64_t bytesReadSoFar()
{
    // Reads the file as whitespace-separated key and value pairs. The rchar counter counts every
    // byte returned by read calls, page cache included, so it measures what the loader asked for
    // rather than disk traffic. If the file can't be opened or has no rchar line, extraction fails
    // and the loop ends. The test is then marked failed and 0 is returned.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no read count in /proc/self/io";
    return 0;
}

std::vector<unsigned char> pattern(int width, int height, int channels)
{
    // The size is computed in size_t so a large picture can't overflow int. Each byte is i*7+3 cut
    // to 8 bits, so bytes 0, 1 and 2 are 3, 10 and 17. Neighbouring samples therefore differ, and
    // a swapped channel or a shifted row breaks the byte comparison.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 + 3);
    return pixels;
}

unsigned char* mallocPixels(size_t size, unsigned char value)
{
    // Every byte of the block holds one value, so after moves a test can tell whose pixels a
    // buffer holds. The block is handed to an ImageBuffer in the move test.
    auto* pixels = static_cast<unsigned char*>(std::malloc(size));
    std::memset(pixels, value, size);
    return pixels;
}

// Writes a PNG of any colour type, bit depth and interlacing with libpng (the image writer makes
// only 8-bit, non-interlaced files); samples is the rows one after another in the file's layout.
bool writeLibpng(const std::string& path, int width, int height, int colourType, int bitDepth, bool interlaced,
                 std::vector<unsigned char> samples, const std::vector<png_color>& palette = {},
                 const std::vector<png_byte>& transparency = {})
{
    // The samples vector is taken by value, so the row pointers below point into this function's
    // own copy. Each row is samples.size()/height bytes. For 2-bit grey 13 pixels wide that is
    // (13*2+7)/8 = 4 bytes, so 28 bytes for 7 rows.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const size_t rowBytes = samples.size() / static_cast<size_t>(height);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = samples.data() + rowBytes * static_cast<size_t>(y);
    // setjmp returns 0 on the direct call. If libpng reports an error, it jumps back here with a
    // nonzero value, so written is false and the writing steps are skipped.
    const bool written = setjmp(png_jmpbuf(png)) == 0;
    if (written) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                     colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // A palette and a tRNS chunk are written only when the caller gives them. Grey and RGB
        // files get neither.
        if (!palette.empty())
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (!transparency.empty())
            png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
    }
    // Runs on both paths, so the libpng structs and the file are released whether or not writing
    // succeeded.
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return written;
}

} // namespace

// Each channel count from 1 to 4 is written as a 5 by 3 picture. stb takes the row stride in
// bytes, hence 5 * channels. The reload must give back the same size, channel count and bytes.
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

// Opening a FIFO for reading blocks until a writer opens it. The bounded load runs through
// returnsWithoutWriter with a five-second limit and must finish in time with an invalid buffer.
TEST(ImageBuffer, ABoundedLoadOfAFifoGivesAnInvalidBufferWithoutWaitingForAWriter)
{
    TempDir dir;
    const auto fifo = (dir / "clip.mp4.preview").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ImageBuffer image;
    const bool inTime = returnsWithoutWriter([&] { image = ImageBuffer::loadPng(fifo, {16, 16}); }, {fifo},
                                             std::chrono::seconds(5));
    ASSERT_TRUE(inTime) << "the load waited for a writer";
    EXPECT_FALSE(image.isValid);
}

// The pattern is 41 by 31 so it covers every picture written here. Each too-large case misses the
// 40 by 30 limit by one column or one row.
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
    // The BMP bears a .png name and the constructor still decodes it. loadPng's refusal below
    // therefore comes from the file's content, not its name.
    ASSERT_TRUE(ImageBuffer(bmp).isValid) << "a picture the image reader decodes";
    writeFile(dir / "black.png", blackPng(20, 10));
    // Keeps one byte fewer than PngHeader::SIZE, so even the header is incomplete.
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
        // A case expects success exactly when its width is positive. A refusal must also report
        // zero size and null data.
        EXPECT_EQ(image.isValid, c.width > 0) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        if (!image.isValid) {
            EXPECT_EQ(image.data, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(image.channels, 3) << c.name;
        // The constructor's decode is the reference, so loadPng must give the same bytes, not just
        // the same size.
        const ImageBuffer decoded(c.path);
        const size_t size = static_cast<size_t>(c.width) * c.height * 3;
        EXPECT_TRUE(std::equal(image.data, image.data + size, decoded.data)) << c.name;
    }
    const ImageBuffer black = ImageBuffer::loadPng((dir / "black.png").string(), largest);
    EXPECT_TRUE(std::all_of(black.data, black.data + 20 * 10 * 3, [](unsigned char v) { return v == 0; }));
}

// second's own 9-byte block is replaced by first's 2 by 2 by 4 block of ones. first keeps its
// width of 2 but loses its data and validity.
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

    // A self move-assignment must leave third valid, with its pixels intact.
    ImageBuffer& self = third;
    third = std::move(self);
    EXPECT_TRUE(third.isValid);
    EXPECT_EQ(third.data[0], 1);

    // copy() must give a new block with equal bytes, so the two buffers never share pixels.
    ImageBuffer duplicate = third.copy();
    ASSERT_TRUE(duplicate.isValid);
    EXPECT_NE(duplicate.data, third.data);
    EXPECT_EQ(std::memcmp(duplicate.data, third.data, 16), 0);
}

// A default buffer holds no block, and copying it must give another invalid buffer, not a crash.
TEST(ImageBuffer, DefaultIsInvalidAndEmpty)
{
    ImageBuffer image;
    EXPECT_FALSE(image.isValid);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_FALSE(image.copy().isValid);
}

// Covers colour types, bit depths and interlacing the stb writer can't make. In each case
// loadPng's channel count and bytes must match the constructor's decode. Palette pictures come out
// as 3 channels, or 4 when they carry transparency. 16-bit RGBA is compared at one byte per
// sample, since the size is width*height*channels.
TEST(ImageBuffer, ABoundedPngDecodesEveryKindOfFileAsTheImageReaderDoes)
{
    TempDir dir;
    constexpr int WIDTH = 13;
    constexpr int HEIGHT = 7;
    const std::vector<png_color> palette = {{0, 0, 0}, {255, 0, 0}, {0, 200, 40}, {30, 60, 90}};
    struct Case {
        const char* name;
        int colourType;
        int bitDepth;
        bool interlaced;
        size_t bytesPerRow;
        std::vector<png_byte> transparency;
        int channels;
    };
    // bytesPerRow is the packed row size. 2-bit samples for 13 pixels take (13*2+7)/8 = 4 bytes,
    // and 16-bit RGBA takes 13*8 = 104 bytes.
    const std::vector<Case> cases = {
        {"grey", PNG_COLOR_TYPE_GRAY, 8, false, WIDTH, {}, 1},
        {"grey of 2 bits", PNG_COLOR_TYPE_GRAY, 2, false, (WIDTH * 2 + 7) / 8, {}, 1},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, WIDTH * 2, {}, 2},
        {"RGB", PNG_COLOR_TYPE_RGB, 8, false, WIDTH * 3, {}, 3},
        {"RGB interlaced", PNG_COLOR_TYPE_RGB, 8, true, WIDTH * 3, {}, 3},
        {"RGBA of 16 bits", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, WIDTH * 8, {}, 4},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, WIDTH, {}, 3},
        {"palette of 2 bits with transparency", PNG_COLOR_TYPE_PALETTE, 2, true, (WIDTH * 2 + 7) / 8, {255, 0, 128}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> samples(c.bytesPerRow * HEIGHT);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<unsigned char>(c.colourType == PNG_COLOR_TYPE_PALETTE && c.bitDepth == 8 ? i % 4
                                                                                                             : i * 37 + 11);
        const std::string path = (dir / (std::string(c.name) + ".png")).string();
        ASSERT_TRUE(writeLibpng(path, WIDTH, HEIGHT, c.colourType, c.bitDepth, c.interlaced, samples,
                                c.colourType == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{},
                                c.transparency));
        const ImageBuffer expected(path);
        ASSERT_TRUE(expected.isValid);
        const ImageBuffer image = ImageBuffer::loadPng(path, {WIDTH, HEIGHT});
        ASSERT_TRUE(image.isValid);
        EXPECT_EQ(image.width, WIDTH);
        EXPECT_EQ(image.height, HEIGHT);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(expected.channels, c.channels);
        const size_t size = static_cast<size_t>(WIDTH) * HEIGHT * static_cast<size_t>(c.channels);
        EXPECT_TRUE(std::equal(image.data, image.data + size, expected.data));
    }
}

// zeroDataPng is given the picture size, the byte count dataBytes and the chunk size chunkBytes.
// Only exactly 16 rows of ROW bytes, 784 in all, may load; a row short, a row more or one extra
// byte must be refused. The gigabyte cases must be refused without inflating the data.
TEST(ImageBuffer, APngWhoseDataRunsPastItsPictureIsNotDecodedBeyondIt)
{
    TempDir dir;
    const PngSize largest{1600, 1600};
    // A row of 16 RGB pixels is its filter byte and 48 bytes.
    constexpr uint64_t ROW = 1 + 16 * 3;
    constexpr uint64_t GIGABYTE = uint64_t{1} << 30;
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t height;
        uint64_t dataBytes;
        size_t chunkBytes;
        bool valid;
    };
    const Case cases[] = {
        {"data of exactly the picture", 16, 16, 16 * ROW, SIZE_MAX, true},
        {"the same in chunks of 7 bytes", 16, 16, 16 * ROW, 7, true},
        {"one row short", 16, 16, 15 * ROW, SIZE_MAX, false},
        {"one row more", 16, 16, 17 * ROW, SIZE_MAX, false},
        {"one byte more", 16, 16, 16 * ROW + 1, SIZE_MAX, false},
        {"a gigabyte for 16 by 16 pixels", 16, 16, GIGABYTE, SIZE_MAX, false},
        {"a gigabyte for one pixel, in chunks of 64 kB", 1, 1, GIGABYTE, 64 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "sheet.preview").string();
        writeFile(path, zeroDataPng(c.width, c.height, c.dataBytes, c.chunkBytes));
        // The peak is a high-water mark, so the difference counts only growth above any earlier
        // peak of the process.
        const size_t peakBefore = peakResidentBytes();
        const uint64_t readBefore = bytesReadSoFar();
        const ImageBuffer image = ImageBuffer::loadPng(path, largest);
        // Inflating the gigabyte, even to throw it away, reads the whole file (megabytes); reading
        // the picture, its first chunks.
        EXPECT_LT(bytesReadSoFar() - readBefore, uint64_t{1} << 20) << "the data was inflated";
        // 32 << 20 is 32 MiB, and the read bound above, 1 << 20, is 1 MiB.
        EXPECT_LT(peakResidentBytes() - peakBefore, size_t{32} << 20) << "the data was inflated";
        EXPECT_EQ(image.isValid, c.valid);
        if (!c.valid) {
            EXPECT_EQ(image.data, nullptr);
            continue;
        }
        EXPECT_EQ(image.width, 16);
        EXPECT_EQ(image.channels, 3);
        // A valid case holds only zeros, so every one of its 16 * 16 * 3 bytes must be 0.
        EXPECT_TRUE(std::all_of(image.data, image.data + 16 * 16 * 3, [](unsigned char v) { return v == 0; }));
    }
}
