/*
 * Tests a column layout for 8-bit 4:2:0 pictures and a pool that turns software frames into DRM
 * PRIME frames backed by memfds. Each 128-byte-wide column holds the luma rows of its 128 pixels,
 * then interleaved U and V rows for the same span. TestPicture's samples encode their own
 * position, so every expected byte can be computed. Later tests follow the memfds through reuse,
 * trimming and the pool's destruction, and check the EGL attribute list built to import a plane.
 */
#include "platform/DmaBuf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext_drm.h>
#include <libavutil/pixfmt.h>
}

namespace {

// A picture whose every sample tells where it came from: luma x + 7y, U 100 + x + y, V 200 - x - y
// (mod 256).
struct TestPicture {
    int width;
    int height;
    std::vector<uint8_t> y, u, v;

    // Chroma is (w + 1) / 2 by (h + 1) / 2, so a 3x3 picture has 2x2 chroma. The uint8_t casts
    // wrap every sample mod 256.
    TestPicture(int w, int h) : width(w), height(h)
    {
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        y.resize(static_cast<size_t>(w * h));
        u.resize(static_cast<size_t>(cw * ch));
        v.resize(static_cast<size_t>(cw * ch));
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                y[static_cast<size_t>(row * w + x)] = static_cast<uint8_t>(x + 7 * row);
        for (int row = 0; row < ch; ++row)
            for (int x = 0; x < cw; ++x) {
                u[static_cast<size_t>(row * cw + x)] = static_cast<uint8_t>(100 + x + row);
                v[static_cast<size_t>(row * cw + x)] = static_cast<uint8_t>(200 - x - row);
            }
    }

    platform::YuvPlanes planes() const
    {
        const int cw = (width + 1) / 2;
        // The vectors are tightly packed, so the row lengths passed are width, cw and cw, followed
        // by the picture size.
        return {y.data(), u.data(), v.data(), width, cw, cw, width, height};
    }
};

TEST(DmaBufTest, LayoutSizes)
{
    struct Case {
        int width, height;
        int columns, columnRows;
    };
    // Columns are width / 128 rounded up. columnRows is the height rounded up to even plus half of
    // it. So 1000x562 gives 8 columns and 562 + 281 = 843 rows, and 129x9 gives 2 columns and 10 +
    // 5 = 15 rows.
    for (const Case& c : {Case{1920, 1080, 15, 1620}, Case{1000, 562, 8, 843}, Case{256, 144, 2, 216},
                          Case{2048, 2048, 16, 3072}, Case{129, 9, 2, 15}}) {
        const auto layout = platform::ColumnLayout::forPicture(c.width, c.height);
        EXPECT_EQ(layout.columns(), c.columns) << c.width << "x" << c.height;
        EXPECT_EQ(layout.columnRows(), c.columnRows) << c.width << "x" << c.height;
        // Each column is 128 bytes wide and columnRows tall.
        EXPECT_EQ(layout.size(), static_cast<size_t>(c.columns * 128 * c.columnRows));
    }
}

TEST(DmaBufTest, ColumnsHoldLumaThenInterleavedChroma)
{
    const TestPicture picture(300, 6);
    const auto layout = platform::ColumnLayout::forPicture(300, 6);
    // Filled with 0xee so that any byte writeColumns skips differs from the zeros it is expected
    // to write as padding.
    std::vector<uint8_t> out(layout.size(), 0xee);
    platform::writeColumns(picture.planes(), layout, out.data());
    // A column begins columnBytes after the previous one. Inside it, a row is 128 bytes.
    const auto at = [&](int column, int row, int x) {
        return out[static_cast<size_t>(column) * layout.columnBytes() + static_cast<size_t>(row * 128 + x)];
    };
    struct Case {
        int column, row, x;
        uint8_t expected;
    };
    // 300x6 gives 3 columns with luma in rows 0 to 5 and chroma in rows 6 to 8. Luma x 133 lies in
    // column 1 at 133 - 128 = 5. Chroma column c covers U/V x from 64c, so U x 67 is column 1,
    // byte 2 * 3. The last U, x 149, is column 2, byte 2 * 21.
    for (const Case& c : {
             Case{0, 0, 0, 0},                                  // luma (0, 0)
             Case{1, 2, 5, static_cast<uint8_t>(133 + 14)},     // luma (133, 2)
             Case{2, 5, 43, static_cast<uint8_t>(299 + 35)},    // last luma pixel
             Case{2, 5, 44, 0},                                 // right of the picture
             Case{0, 6, 0, 100},                                // U (0, 0)
             Case{0, 6, 1, 200},                                // V (0, 0)
             Case{1, 7, 2 * 3, static_cast<uint8_t>(100 + 67 + 1)}, // U (67, 1)
             Case{1, 7, 2 * 3 + 1, static_cast<uint8_t>(200 - 67 - 1)},
             Case{2, 8, 2 * 21, static_cast<uint8_t>(100 + 149 + 2)}, // last U
             Case{2, 8, 2 * 22, 0},
         })
        EXPECT_EQ(at(c.column, c.row, c.x), c.expected) << "column " << c.column << " row " << c.row << " x " << c.x;
}

TEST(DmaBufTest, ChromaInterleaveMatchesTheBytewiseOneAtEveryLengthAndAlignment)
{
    // 80 entries, so start + 70 pairs stays inside the sources.
    std::vector<uint8_t> u(80), v(80);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(3 * i + 1);
        v[i] = static_cast<uint8_t>(250 - 5 * i);
    }
    for (int start = 0; start < 3; ++start) {
        for (int pairs = 0; pairs <= 70; ++pairs) {
            // Writing starts at offset 1 to misalign the destination. The 0xAB bytes on both sides
            // catch stray writes, and 145 bytes leave room after the longest run of 140.
            std::vector<uint8_t> out(2 * 72 + 1, 0xAB);
            platform::interleaveChroma(u.data() + start, v.data() + start, out.data() + 1, pairs);
            for (int i = 0; i < pairs; ++i) {
                ASSERT_EQ(out[static_cast<size_t>(1 + 2 * i)], u[static_cast<size_t>(start + i)]) << pairs << " " << i;
                ASSERT_EQ(out[static_cast<size_t>(2 + 2 * i)], v[static_cast<size_t>(start + i)]) << pairs << " " << i;
            }
            EXPECT_EQ(out[0], 0xAB) << "written before the row, " << pairs << " pairs";
            for (size_t i = static_cast<size_t>(1 + 2 * pairs); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xAB) << "written past " << pairs << " pairs";
        }
    }
}

// Every byte of the columns against where the layout says it comes from.
void expectColumnsOf(const TestPicture& picture)
{
    const auto layout = platform::ColumnLayout::forPicture(picture.width, picture.height);
    std::vector<uint8_t> out(layout.size(), 0xEE);
    platform::writeColumns(picture.planes(), layout, out.data());
    const int cw = (picture.width + 1) / 2;
    const int ch = (picture.height + 1) / 2;
    for (int column = 0; column < layout.columns(); ++column) {
        for (int row = 0; row < layout.columnRows(); ++row) {
            for (int x = 0; x < 128; ++x) {
                uint8_t expected = 0;
                // Reference model: rows below layout.height are luma, the rest are chroma rows
                // with U at even x and V at odd x. Anything outside the picture must be zero. That
                // includes the extra luma row an odd height gets from rounding up.
                if (row < layout.height) {
                    const int px = column * 128 + x;
                    if (px < picture.width && row < picture.height)
                        expected = picture.y[static_cast<size_t>(row * picture.width + px)];
                } else {
                    // Each column holds 64 chroma pairs, so byte x belongs to chroma x column * 64
                    // + x / 2.
                    const int cx = column * 64 + x / 2;
                    const int cy = row - layout.height;
                    if (cx < cw && cy < ch)
                        expected = (x % 2 == 0 ? picture.u : picture.v)[static_cast<size_t>(cy * cw + cx)];
                }
                const size_t at = static_cast<size_t>(column) * layout.columnBytes() + static_cast<size_t>(row * 128 + x);
                ASSERT_EQ(out[at], expected) << picture.width << "x" << picture.height << ": column " << column
                                             << " row " << row << " x " << x;
            }
        }
    }
}

TEST(DmaBufTest, ColumnsAreExactForWidthsAroundTheVectorAndColumnEdges)
{
    struct Case {
        int width, height;
    };
    // Covers single pixels, odd heights, and widths just below, at and above 32, 64, 128 and 160.
    for (const Case& c : {Case{1, 1}, Case{2, 3}, Case{31, 4}, Case{32, 2}, Case{33, 5}, Case{63, 2}, Case{127, 3},
                          Case{128, 2}, Case{129, 7}, Case{160, 2}, Case{161, 2}, Case{255, 3}, Case{300, 6},
                          Case{1920, 4}})
        expectColumnsOf(TestPicture(c.width, c.height));
}

const AVDRMFrameDescriptor& descriptorOf(const AVFrame* frame)
{
    // A DRM PRIME frame carries its AVDRMFrameDescriptor in data[0].
    return *reinterpret_cast<const AVDRMFrameDescriptor*>(frame->data[0]);
}

AVFrame* pictureFrame(const TestPicture& picture)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = picture.width;
    frame->height = picture.height;
    // A marker value, checked to survive conversion.
    frame->pts = 1234;
    // av_frame_get_buffer may pad linesize past the width, so rows are copied one at a time.
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    const int cw = (picture.width + 1) / 2;
    for (int row = 0; row < picture.height; ++row)
        std::memcpy(frame->data[0] + row * frame->linesize[0], &picture.y[static_cast<size_t>(row * picture.width)],
                    static_cast<size_t>(picture.width));
    for (int row = 0; row < (picture.height + 1) / 2; ++row) {
        std::memcpy(frame->data[1] + row * frame->linesize[1], &picture.u[static_cast<size_t>(row * cw)],
                    static_cast<size_t>(cw));
        std::memcpy(frame->data[2] + row * frame->linesize[2], &picture.v[static_cast<size_t>(row * cw)],
                    static_cast<size_t>(cw));
    }
    return frame;
}

TEST(DmaBufTest, SoftwareFrameBecomesADrmPrimeFrameInAMemfd)
{
    // An odd height, to show the converted frame reports 144.
    const TestPicture picture(256, 143);
    const auto layout = platform::ColumnLayout::forPicture(256, 143);
    std::vector<uint8_t> expected(layout.size());
    platform::writeColumns(picture.planes(), layout, expected.data());

    auto pool = platform::ColumnBufferPool::create();
    AVFrame* source = pictureFrame(picture);
    AVFrame* frame = pool->toDrmPrime(source);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, AV_PIX_FMT_DRM_PRIME);
    EXPECT_EQ(frame->width, 256);
    EXPECT_EQ(frame->height, 144);
    EXPECT_EQ(frame->pts, 1234);
    const AVDRMFrameDescriptor& descriptor = descriptorOf(frame);
    ASSERT_EQ(descriptor.nb_objects, 1);
    ASSERT_EQ(descriptor.nb_layers, 1);
    EXPECT_EQ(descriptor.layers[0].format, platform::DRM_FOURCC_NV12);
    ASSERT_EQ(descriptor.layers[0].nb_planes, 2);
    // The chroma plane starts after 144 luma rows of 128 bytes, at 18432.
    EXPECT_EQ(descriptor.layers[0].planes[1].offset, 144 * 128);
    // 2 columns × 128 bytes × (144 + 72) rows.
    EXPECT_EQ(descriptor.objects[0].size, 2u * 128u * 216u);
    const int fd = descriptor.objects[0].fd;
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(static_cast<size_t>(info.st_size), layout.size());
    {
        platform::MappedFd mapping(fd);
        ASSERT_NE(mapping.data(), nullptr);
        // The mapping's scope ends before the frames are freed.
        EXPECT_EQ(std::vector<uint8_t>(mapping.data(), mapping.data() + mapping.size()), expected);
    }
    av_frame_free(&frame);
    av_frame_free(&source);
}

TEST(DmaBufTest, FreedFramesGiveTheirMemfdBackToThePool)
{
    auto pool = platform::ColumnBufferPool::create();
    const TestPicture first(200, 4);
    AVFrame* source = pictureFrame(first);
    AVFrame* a = pool->toDrmPrime(source);
    // a is still held, so b must get a second memfd.
    AVFrame* b = pool->toDrmPrime(source);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const int fdA = descriptorOf(a).objects[0].fd;
    EXPECT_NE(fdA, descriptorOf(b).objects[0].fd);
    EXPECT_EQ(pool->idleBuffers(), 0u);
    av_frame_free(&a);
    EXPECT_EQ(pool->idleBuffers(), 1u);
    AVFrame* c = pool->toDrmPrime(source);
    EXPECT_EQ(descriptorOf(c).objects[0].fd, fdA) << "the freed memfd is used again";
    EXPECT_EQ(pool->idleBuffers(), 0u);

    // A frame outlives the pool's owner; its memfd is closed with the last frame.
    std::weak_ptr<platform::ColumnBufferPool> watch = pool;
    pool.reset();
    av_frame_free(&b);
    // The pool outlives its last owner while frame c exists, so converted frames share ownership
    // of it.
    EXPECT_FALSE(watch.expired());
    av_frame_free(&c);
    EXPECT_TRUE(watch.expired());
    // F_GETFD fails once the descriptor is closed.
    EXPECT_EQ(fcntl(fdA, F_GETFD), -1);
    av_frame_free(&source);
}

TEST(DmaBufTest, TrimClosesTheIdleMemfdsButTheLastGivenBack)
{
    auto pool = platform::ColumnBufferPool::create();
    const TestPicture picture(200, 4);
    AVFrame* source = pictureFrame(picture);
    AVFrame* frames[4] = {};
    int fds[4] = {};
    for (int i = 0; i < 4; ++i) {
        frames[i] = pool->toDrmPrime(source);
        ASSERT_NE(frames[i], nullptr);
        fds[i] = descriptorOf(frames[i]).objects[0].fd;
    }
    // The last frame is still held: trimming never takes a memfd from a frame.
    for (int i = 0; i < 3; ++i)
        av_frame_free(&frames[i]);
    // Frames 0, 1 and 2 went back in that order, leaving three idle. Trimming to two closes the
    // one given back first.
    pool->trim(2);
    EXPECT_EQ(pool->idleBuffers(), 2u);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "given back first, closed";
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    EXPECT_NE(fcntl(fds[2], F_GETFD), -1);
    EXPECT_NE(fcntl(fds[3], F_GETFD), -1);
    // A limit above the idle count closes nothing.
    pool->trim(5);
    EXPECT_EQ(pool->idleBuffers(), 2u);
    av_frame_free(&frames[3]);
    // Freeing frame 3 made three idle, and trimming to zero closes them all.
    pool->trim(0);
    EXPECT_EQ(pool->idleBuffers(), 0u);
    for (int fd : fds)
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    av_frame_free(&source);
}

TEST(DmaBufTest, OnlyEightBit420FramesConvert)
{
    AVFrame* source = av_frame_alloc();
    source->format = AV_PIX_FMT_YUV422P;
    source->width = 64;
    source->height = 64;
    ASSERT_EQ(av_frame_get_buffer(source, 0), 0);
    auto pool = platform::ColumnBufferPool::create();
    // Planar 4:2:2 is refused, and so is a null source, with nullptr.
    EXPECT_EQ(pool->toDrmPrime(source), nullptr);
    EXPECT_EQ(pool->toDrmPrime(nullptr), nullptr);
    av_frame_free(&source);
}

TEST(DmaBufTest, ImportAttributesTellTheSamplesOnlyWhenHintsAreGiven)
{
    const platform::ImportAttributes plain =
        platform::importAttributes(5, platform::DRM_FOURCC_R8, 128, 1620, 4096, 128, nullptr);
    const std::vector<EGLint> expectedPlain{EGL_LINUX_DRM_FOURCC_EXT,
                                            static_cast<EGLint>(platform::DRM_FOURCC_R8),
                                            EGL_WIDTH,
                                            128,
                                            EGL_HEIGHT,
                                            1620,
                                            EGL_DMA_BUF_PLANE0_FD_EXT,
                                            5,
                                            EGL_DMA_BUF_PLANE0_OFFSET_EXT,
                                            4096,
                                            EGL_DMA_BUF_PLANE0_PITCH_EXT,
                                            128,
                                            EGL_NONE};
    // Six key/value pairs plus EGL_NONE make the first 13 entries. Entries after EGL_NONE are not
    // compared.
    EXPECT_EQ(std::vector<EGLint>(plain.begin(), plain.begin() + 13), expectedPlain);

    const platform::YuvHints hints{EGL_ITU_REC709_EXT, EGL_YUV_FULL_RANGE_EXT};
    const platform::ImportAttributes hinted =
        platform::importAttributes(5, platform::DRM_FOURCC_R8, 128, 1620, 4096, 128, &hints);
    // Hints go in as pairs before the closing EGL_NONE. The whole container is compared, so it
    // holds exactly 17 entries.
    std::vector<EGLint> expectedHinted(expectedPlain.begin(), expectedPlain.end() - 1);
    expectedHinted.insert(expectedHinted.end(), {EGL_YUV_COLOR_SPACE_HINT_EXT, EGL_ITU_REC709_EXT,
                                                 EGL_SAMPLE_RANGE_HINT_EXT, EGL_YUV_FULL_RANGE_EXT, EGL_NONE});
    EXPECT_EQ(std::vector<EGLint>(hinted.begin(), hinted.end()), expectedHinted);
}

} // namespace
