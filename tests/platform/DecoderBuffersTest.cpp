// ctest-labels: threads
#include "platform/DecoderBuffers.h"

#include "support/TempDir.h"
#include "support/TestClips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Several decoder threads, so the pool's buffers are asked for while other pictures are still
// being decoded.
constexpr int DECODER_THREADS = 4;

// Keeps only the timestamp and a copy of the visible samples, so two decodes compare equal
// whatever line padding their buffers had.
struct Picture {
    int64_t pts = 0;
    std::vector<uint8_t> samples;
};

// The visible samples of a planar picture, row by row, without the rows' padding.
std::vector<uint8_t> visibleSamples(const AVFrame* frame)
{
    // The descriptor supplies the chroma shifts. Exactly three planes are read, so the frame must
    // be a three-plane planar format.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    std::vector<uint8_t> samples;
    for (int plane = 0; plane < 3; ++plane) {
        const int shiftX = plane == 0 ? 0 : descriptor->log2_chroma_w;
        const int shiftY = plane == 0 ? 0 : descriptor->log2_chroma_h;
        // AV_CEIL_RSHIFT rounds up, so an odd size keeps its last chroma sample: with a shift of
        // 1, width 198 gives 99 and height 111 gives 56.
        const int width = AV_CEIL_RSHIFT(frame->width, shiftX);
        const int height = AV_CEIL_RSHIFT(frame->height, shiftY);
        for (int row = 0; row < height; ++row) {
            // Each row starts linesize bytes after the previous one. Only the first width bytes
            // are copied, so the padding past them never reaches the comparison.
            const uint8_t* line = frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane];
            samples.insert(samples.end(), line, line + width);
        }
    }
    return samples;
}

// Decodes every picture of the clip with frame threads, through the pool when one is given,
// else through FFmpeg's own buffers. Keeps the last picture decoded in held, when given.
std::vector<Picture> decodeAll(const std::string& clip, platform::DecoderBufferPool* pool, AVFrame* held = nullptr)
{
    std::vector<Picture> pictures;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0)
        return pictures;
    const AVCodec* codec = nullptr;
    // A failed stream probe and a missing video stream both leave stream negative. Then no context
    // is made, and the cleanup below still runs on the null pointers.
    const int stream = avformat_find_stream_info(format, nullptr) < 0
                           ? -1
                           : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (context != nullptr && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0) {
        context->thread_count = DECODER_THREADS;
        // The pool is attached before avcodec_open2, so it is in place before any picture is
        // decoded.
        if (pool != nullptr)
            pool->attach(context);
        if (avcodec_open2(context, codec, nullptr) == 0) {
            // Drains every picture that is ready. held is replaced each time, so it ends holding
            // the last one. Unreferencing frame gives its buffer back to whichever allocator made
            // it.
            const auto receive = [&] {
                while (avcodec_receive_frame(context, frame) == 0) {
                    pictures.push_back({frame->pts, visibleSamples(frame)});
                    if (held != nullptr) {
                        av_frame_unref(held);
                        av_frame_ref(held, frame);
                    }
                    av_frame_unref(frame);
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream)
                    avcodec_send_packet(context, packet);
                av_packet_unref(packet);
                // Draining after every packet matters because threaded decoding returns pictures
                // some packets behind their input.
                receive();
            }
            // A null packet puts the decoder in draining mode, and the final receive collects the
            // pictures it still held back.
            avcodec_send_packet(context, nullptr);
            receive();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return pictures;
}

class DecoderBuffersTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(DecoderBuffersTest, PicturesMatchThoseInTheDecodersOwnBuffers)
{
    // Widths and heights that FFmpeg pads differently, one of them odd.
    struct Case {
        const char* name;
        std::string size;
    };
    // Names double as file names and as the testsrc2 size argument.
    const Case cases[] = {{"320x180", "320x180"}, {"250x142", "250x142"}, {"198x111", "198x111"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = dir / (std::string(c.name) + ".mkv");
        ASSERT_TRUE(makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=s=" + c.size + ":r=25:d=2", "-c:v", "libx265",
                                    "-x265-params", "log-level=error:keyint=25", "-pix_fmt", "yuv420p"}));
        const std::vector<Picture> expected = decodeAll(clip.string(), nullptr);
        platform::DecoderBufferPool pool;
        const std::vector<Picture> pictures = decodeAll(clip.string(), &pool);
        // 25 frames a second for 2 seconds gives 50 pictures.
        ASSERT_EQ(expected.size(), 50u);
        ASSERT_EQ(pictures.size(), expected.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].pts, expected[i].pts) << "picture " << i;
            EXPECT_TRUE(pictures[i].samples == expected[i].samples) << "picture " << i;
        }
        // The decoder took its pictures from the pool, and the pool used them again: fifty
        // pictures need no more buffers than the decoder holds at once.
        EXPECT_GT(pool.buffersMade(), 0u);
        // A bound well under fifty shows that buffers were used again rather than made per
        // picture.
        EXPECT_LT(pool.buffersMade(), 30u);
    }
}

TEST_F(DecoderBuffersTest, PictureHeldPastThePoolStaysReadable)
{
    const auto clip = dir / "timed.mkv";
    ASSERT_TRUE(makeTimedClip(clip, 1.0));
    AVFrame* held = av_frame_alloc();
    std::vector<Picture> pictures;
    {
        // The pool lives in an inner scope and is destroyed at its closing brace, before held is
        // read.
        auto pool = std::make_unique<platform::DecoderBufferPool>();
        pictures = decodeAll(clip.string(), pool.get(), held);
    }
    ASSERT_FALSE(pictures.empty());
    // held still owns a reference to the last buffer after the pool is gone.
    ASSERT_NE(held->buf[0], nullptr);
    EXPECT_TRUE(visibleSamples(held) == pictures.back().samples);
    av_frame_free(&held);
}

} // namespace
