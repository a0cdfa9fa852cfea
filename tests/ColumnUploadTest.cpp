// ctest-labels: threads
// The upload path that stands in for dma-buf import: the strip textures hold exactly the bytes of
// the frame being presented, on the first frame (storage made) and on every later one (storage
// kept and overwritten).
#include "VideoPlayer.h"
#include "platform/DmaBuf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "support/ByteRamp.h"
#include "support/GlFixture.h"
#include "support/TempDir.h"
#include "support/TestClips.h"
#include "support/SharedMediaCheck.h"

namespace {

using Clock = std::chrono::steady_clock;

// The R8 texels of a texture, row by row from its first row.
std::vector<uint8_t> textureBytes(GLuint texture, int width, int height)
{
    // Attaches the texture to a temporary framebuffer so readPixels can read it back, then keeps
    // every fourth byte from index 0, the red component of each RGBA texel, which is where an R8
    // texture's value reads back.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> bytes;
    // An incomplete framebuffer yields an empty vector, which fails any comparison with a
    // non-empty expectation instead of reading whatever is bound.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        const std::vector<uint8_t> rgba = readPixels(0, 0, width, height);
        for (size_t i = 0; i < rgba.size(); i += 4)
            bytes.push_back(rgba[i]);
    }
    // Rebinding framebuffer 0 before deleting keeps later drawing and reads in the fixture off the
    // deleted framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return bytes;
}

class ColumnUploadTest : public GlFixture {};

TEST_F(ColumnUploadTest, UploadsOverwriteTheKeptStorageAndANewSizeMakesNewStorage)
{
    // One importer and one texture name run through every step, so each upload meets whatever
    // storage the step before it left.
    platform::DmaBufImporter importer;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    struct Step {
        const char* name;
        int width, height;
        size_t offset;
        int seed;
    };
    // Offset and seed change on each step so no upload's bytes equal the last ones; for example,
    // step two builds 128 + 128*30 = 3968 bytes, and the texture must then hold bytes 128 to 3967.
    const Step steps[] = {
        {"first upload makes the storage", 128, 30, 0, 1},
        {"same size overwrites it", 128, 30, 128, 2},
        {"same size again, other bytes", 128, 30, 5, 3},
        {"a new size makes new storage", 64, 45, 17, 4},
        {"and is kept in turn", 64, 45, 0, 5},
    };
    for (const Step& step : steps) {
        // The ramp is the offset plus exactly one frame long, so the upload reads up to the last
        // byte and no further.
        const std::vector<uint8_t> bytes =
            byteRamp(step.offset + static_cast<size_t>(step.width * step.height), step.seed);
        ASSERT_TRUE(importer.uploadR8(texture, bytes, step.offset, step.width, step.height)) << step.name;
        // Only the bytes from the offset onward belong in the texture; the leading ones must be
        // skipped.
        const std::vector<uint8_t> expected(bytes.begin() + static_cast<ptrdiff_t>(step.offset), bytes.end());
        EXPECT_EQ(textureBytes(texture, step.width, step.height), expected) << step.name;
    }

    // A deleted texture's name may come back for a new one without storage.
    importer.forgetStorage(texture);
    glDeleteTextures(1, &texture);
    glGenTextures(1, &texture);
    // The same 64x45 size as the storage just forgotten, so this checks that the new texture gets
    // storage of its own.
    const std::vector<uint8_t> bytes = byteRamp(64 * 45, 6);
    ASSERT_TRUE(importer.uploadR8(texture, bytes, 0, 64, 45));
    EXPECT_EQ(textureBytes(texture, 64, 45), bytes);
    glDeleteTextures(1, &texture);
}

TEST_F(ColumnUploadTest, UploadsThatWouldReadPastTheBytesAreRefused)
{
    platform::DmaBufImporter importer;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // 1280 zero bytes, exactly one 128x10 picture, so each case below lies just past a valid
    // upload.
    const std::vector<uint8_t> bytes(128 * 10);
    struct Case {
        const char* name;
        size_t offset;
        int width, height;
    };
    // Row eleven needs 1408 bytes and offset 1 needs 1281, both above 1280; a width of zero and a
    // negative height must be refused even though they read nothing.
    const Case cases[] = {
        {"one row too many", 0, 128, 11},
        {"offset pushes it past the end", 1, 128, 10},
        {"offset beyond the end", bytes.size() + 1, 1, 1},
        {"no width", 0, 0, 10},
        {"negative height", 0, 128, -1},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(importer.uploadR8(texture, bytes, c.offset, c.width, c.height)) << c.name;
    // An empty span is refused even for a single texel.
    EXPECT_FALSE(importer.uploadR8(texture, {}, 0, 1, 1)) << "no bytes";
    // Texture name 0 is refused even with bytes of the right length.
    EXPECT_FALSE(importer.uploadR8(0, bytes, 0, 128, 10)) << "no texture";
    glDeleteTextures(1, &texture);
}

// Looks at each frame before the player presents it and at its strip textures afterwards.
class StripPlayer : public VideoPlayer {
public:
    // The column bytes of the frame the next update presents, empty when none is queued.
    std::vector<uint8_t> nextColumns()
    {
        // peekFrame reads the head of the queue and reports false when it is empty; the test
        // relies on the next update presenting this same frame.
        VideoFrame frame;
        if (!m_videoQueue.peekFrame(frame))
            return {};
        // Copying the span into a vector keeps the bytes after update has presented and let go of
        // the frame.
        const std::span<const uint8_t> columns = platform::ColumnBufferPool::columnsOf(frame.avFrame);
        return {columns.begin(), columns.end()};
    }
    // The index is not range-checked; callers pass 0 to 2.
    GLuint strip(int i) const { return m_yuvTextures[static_cast<size_t>(i)]; }
};

TEST_F(ColumnUploadTest, EveryPresentedFrameReachesTheStripsByteForByte)
{
    TempDir dir;
    const auto clip = dir.path() / "moving.mkv";
    // Every frame differs from the one before; 300 pixels make two full strips and a partial one.
    ASSERT_TRUE(makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=s=300x170:r=25:d=0.4", "-c:v", "libx265", "-preset",
                                "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"}));
    StripPlayer player;
    // The player's clock reads this variable, so time moves only when the test adds to it.
    uint64_t now = 1000;
    player.setClock([&now] { return now; });
    player.setMediaCheck(&sharedMediaCheck());
    ASSERT_TRUE(player.openFile(clip.string(), nullptr));
    // A 300-pixel-wide picture needs three strips: 128 + 128 + 44 columns.
    ASSERT_EQ(player.numberOfInputImages(), 3);
    const auto layout = platform::ColumnLayout::forPicture(300, 170);

    player.play();
    int presented = 0;
    std::vector<uint8_t> previous;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The clip has 10 frames (0.4 s at 25 fps), so six are available; the wall-clock deadline
    // stops the loop if decoding on its own thread stalls.
    while (presented < 6 && Clock::now() < deadline) {
        const std::vector<uint8_t> columns = player.nextColumns();
        // Nothing is queued while the decoder catches up, so the loop waits a millisecond and
        // looks again without moving the clock.
        if (columns.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_EQ(columns.size(), layout.size());
        // On the first frame previous is empty, so the check passes; later it proves the strips
        // could not match by carrying over stale bytes.
        EXPECT_NE(columns, previous) << "frame " << presented << " is the same as the one before";
        // 40 is the clip's 25 fps frame period in milliseconds, so this update is due to present
        // the peeked frame.
        now += 40;
        player.update();
        for (int i = 0; i < 3; ++i) {
            // Strip i holds the i-th columnBytes-long slice of the frame's columns, read back as
            // 128 texels wide by columnRows high.
            const auto first = columns.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i) * layout.columnBytes());
            const std::vector<uint8_t> expected(first, first + static_cast<ptrdiff_t>(layout.columnBytes()));
            EXPECT_EQ(textureBytes(player.strip(i), 128, layout.columnRows()), expected)
                << "frame " << presented << ", strip " << i;
        }
        previous = columns;
        ++presented;
    }
    EXPECT_EQ(presented, 6);
    player.close();
}

} // namespace
