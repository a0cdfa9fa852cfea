/*
 * Tests TextureUploader on the shared surfaceless GL context. Each step uploads a byte buffer as
 * RGBA8 or R8 texels, with a start offset and a row pitch, then reads the texture back and
 * compares it with RGBA built from the same bytes. It also checks that the unpack state returns to
 * the GL defaults after each upload. A second test covers the offset, pitch and size combinations
 * that would read outside the buffer or split a texel, which must be refused.
 */
#include "platform/TextureUploader.h"

#include "support/ByteRamp.h"
#include "support/SurfacelessGl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::TextureUploader;

// The texels of rows of rowBytes each, pitch bytes apart from offset on, as RGBA read back:
// an R8 texel reads back as (r, 0, 0, 255).
std::vector<uint8_t> expectedTexels(const std::vector<uint8_t>& bytes, size_t offset, size_t pitch, size_t rowBytes,
                                    int height, const TextureUploader::Texels& texels)
{
    // Walks each row from offset + row * pitch. Four-byte texels are copied as they are; one-byte
    // texels become (r, 0, 0, 255). Example: R8 with offset 3 and pitch 41 starts row 1 at byte
    // 44.
    std::vector<uint8_t> rgba;
    for (int row = 0; row < height; ++row) {
        const uint8_t* first = bytes.data() + offset + static_cast<size_t>(row) * pitch;
        for (size_t i = 0; i < rowBytes; i += texels.bytes) {
            if (texels.bytes == 4)
                rgba.insert(rgba.end(), first + i, first + i + 4);
            else
                rgba.insert(rgba.end(), {first[i], 0, 0, 255});
        }
    }
    return rgba;
}

class TextureUploaderTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no GL call is made without a
    // current context.
    void SetUp() override { ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error(); }
};

} // namespace

TEST_F(TextureUploaderTest, RowsApartAndEachFormatLandTexelForTexelInTheStorageKeptOrRemade)
{
    TextureUploader uploader;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    struct Step {
        const char* name;
        TextureUploader::Texels texels;
        int width, height;
        size_t offset, pitch;
    };
    // Pitch 0 means the rows are packed, rowBytes apart. Changing the format or the size between
    // steps forces the storage to be remade; the last step keeps the size of the one before it.
    const Step steps[] = {
        {"RGBA rows one after the other", TextureUploader::RGBA8, 40, 20, 0, 0},
        {"same size, rows apart", TextureUploader::RGBA8, 40, 20, 8, 40 * 4 + 24},
        {"R8 of the same size: other storage", TextureUploader::R8, 40, 20, 3, 41},
        {"RGBA again, another size", TextureUploader::RGBA8, 24, 30, 0, 24 * 4 + 4},
        {"and kept", TextureUploader::RGBA8, 24, 30, 4, 0},
    };
    for (int seed = 0; const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The seed is bumped every step, so each upload gets a new ramp.
        const size_t rowBytes = static_cast<size_t>(step.width) * step.texels.bytes;
        const size_t pitch = step.pitch == 0 ? rowBytes : step.pitch;
        // The last row needs only rowBytes, not a whole pitch. Step two: 8 + 184 * 19 + 160 = 3664
        // bytes.
        const std::vector<uint8_t> bytes =
            byteRamp(step.offset + pitch * static_cast<size_t>(step.height - 1) + rowBytes, ++seed);
        // The raw pitch goes in, 0 included; only the expected texels use the resolved pitch.
        ASSERT_TRUE(uploader.upload(texture, step.texels, bytes, step.offset, step.width, step.height, step.pitch));
        EXPECT_TRUE(textureTexels(texture, 0, 0, step.width, step.height) ==
                    expectedTexels(bytes, step.offset, pitch, rowBytes, step.height, step.texels));
        GLint rowLength = -1;
        GLint alignment = -1;
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // Row length 0 and alignment 4 are GL's defaults, so a wrong value here means an upload
        // left its own settings behind.
        EXPECT_EQ(rowLength, 0) << "unpack state left behind";
        EXPECT_EQ(alignment, 4) << "unpack state left behind";
    }
    glDeleteTextures(1, &texture);
}

TEST_F(TextureUploaderTest, RowsThatWouldBeReadPastTheBytesOrOffATexelAreRefused)
{
    TextureUploader uploader;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // Ten rows of 16 RGBA texels, 80 bytes apart, fit in exactly 9 x 80 + 64 bytes.
    const std::vector<uint8_t> bytes(9 * 80 + 64);
    struct Case {
        const char* name;
        size_t offset, pitch;
        int width, height;
        bool fits;
    };
    // "one byte in" ends its last row at byte 785; 60 is less than a row of 64 bytes; 78 is not a
    // multiple of 4.
    const Case cases[] = {
        {"exactly fits", 0, 80, 16, 10, true},
        {"one row too many", 0, 80, 16, 11, false},
        {"one byte in", 1, 80, 16, 10, false},
        {"rows closer than a row", 0, 60, 16, 10, false},
        {"rows off a texel", 0, 78, 16, 10, false},
        {"no height", 0, 80, 16, 0, false},
        {"negative width", 0, 80, -1, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uploader.upload(texture, TextureUploader::RGBA8, bytes, c.offset, c.width, c.height, c.pitch), c.fits)
            << c.name;
    // Texture name 0 is refused even with otherwise valid sizes.
    EXPECT_FALSE(uploader.upload(0, TextureUploader::RGBA8, bytes, 0, 16, 10, 80)) << "no texture";
    glDeleteTextures(1, &texture);
}
