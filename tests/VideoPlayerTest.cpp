// ctest-labels: threads
// ctest-serial: VideoPlayerAudioTest.*:Containers/VideoPlayerSlowPassTest.*
#include "VideoPlayer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libavutil/hwcontext_drm.h>
}

#include "AudioSystem.h"
#include "MediaCheck.h"
#include "platform/UniqueFd.h"
#include "PlaneRenderer.h"
#include "support/DiskAudio.h"
#include "support/FfmpegPicture.h"
#include "support/FifoRelease.h"
#include "support/GlFixture.h"
#include "support/Mp4Boxes.h"
#include "support/PeakMemory.h"
#include "support/SharedMediaCheck.h"
#include "support/TempDir.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* MEMFD_NAME = "tarsel-columns";
constexpr int CAMCORDER_WIDTH = 256;
constexpr int CAMCORDER_HEIGHT = 144;

// Clips are made once per test binary: the encoder is the slow part.
class Clips {
public:
    static Clips& shared()
    {
        static Clips clips;
        return clips;
    }

    std::string path(const std::string& name)
    {
        auto found = m_made.find(name);
        if (found != m_made.end())
            return found->second;
        const std::filesystem::path file = m_dir / name;
        const bool made = make(name, file);
        EXPECT_TRUE(made) << "could not make " << name;
        return m_made[name] = file.string();
    }

private:
    static std::vector<std::string> tone(const std::string& codec, int rate = 48000, int channels = 2)
    {
        return {"-f",   "lavfi", "-i",  "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=1",
                "-ac",  std::to_string(channels),       "-c:a", codec};
    }

    bool make(const std::string& name, const std::filesystem::path& file)
    {
        const std::map<std::string, std::function<bool(const std::filesystem::path&)>> RECIPES = {
            {"red.mkv", [](auto& f) { return makeHevcClip(f, 256, 144, 1.0); }},
            {"blue.mkv", [](auto& f) { return makeHevcClip(f, 256, 144, 1.0, "blue"); }},
            {"narrow.mkv", [](auto& f) { return makeHevcClip(f, 144, 144, 0.2, "blue"); }},
            {"with-audio.mkv", [](auto& f) { return makeHevcClip(f, 256, 144, 1.0, "red", tone("aac")); }},
            {"two-seconds.mkv", [](auto& f) { return makeHevcClip(f, 256, 144, 2.0); }},
            {"1920.mkv", [](auto& f) { return makeHevcClip(f, 1920, 1080, 0.04); }},
            {"1000.mkv", [](auto& f) { return makeHevcClip(f, 1000, 562, 0.04); }},
            {"2048.mkv", [](auto& f) { return makeHevcClip(f, 2048, 2048, 0.04); }},
            {"2050.mkv", [](auto& f) { return makeHevcClip(f, 2050, 16, 0.04); }},
            {"2050-high.mkv", [](auto& f) { return makeHevcClip(f, 16, 2050, 0.04); }},
            // Colour bars as renders, SD material and action cameras tag them, or leave them untagged.
            {"bars-untagged.mp4", [](auto& f) { return makeBars(f, "yuv420p", {}); }},
            {"bars-bt470bg.mkv",
             [](auto& f) {
                 return makeBars(f, "yuv420p",
                                 {"-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "gamma28"});
             }},
            {"bars-smpte170m.mp4",
             [](auto& f) {
                 return makeBars(f, "yuv420p", {"-colorspace", "smpte170m", "-color_primaries", "smpte170m",
                                                "-color_trc", "smpte170m"});
             }},
            {"bars-bt709.mp4",
             [](auto& f) {
                 return makeBars(f, "yuv420p",
                                 {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
             }},
            {"bars-range-pc.mp4", [](auto& f) { return makeBars(f, "yuv420p", {"-color_range", "pc"}); }},
            {"bars-yuvj.mov", [](auto& f) { return makeBars(f, "yuvj420p", {}); }},
            // Pixels that are not square: HDV, PAL 16:9 and PAL 4:3, told by the stream, by the
            // container, or by the container alone.
            {"hdv.ts", [](auto& f) { return makeShape(f, 1440, 1080, "4/3"); }},
            {"pal-wide.mkv", [](auto& f) { return makeShape(f, 720, 576, "64/45"); }},
            {"pal.mp4", [](auto& f) { return makeShape(f, 720, 576, "16/15"); }},
            {"pal-square.mkv", [](auto& f) { return makeShape(f, 720, 576, "1"); }},
            {"pal-wide-container.mp4",
             [this](auto& f) { return makeClip(f, {"-i", path("pal-square.mkv"), "-c", "copy", "-aspect", "16:9"}); }},
            {"small.mp4", [](auto& f) { return makeHevcClip(f, 64, 64, 0.2); }},
            {"small.ts", [this](auto& f) { return makeClip(f, {"-i", path("small.mp4"), "-c", "copy"}); }},
            {"small-aac.mp4", [](auto& f) { return makeHevcClip(f, 64, 64, 0.2, "red", tone("aac")); }},
            // Six tracks of sound before the picture, as a recorder of several sources writes them.
            {"six-sound.mp4",
             [this](auto& f) {
                 std::vector<std::string> arguments{"-i", path("small-aac.mp4")};
                 for (int track = 0; track < 6; ++track)
                     arguments.insert(arguments.end(), {"-map", "0:a"});
                 arguments.insert(arguments.end(), {"-map", "0:v", "-c", "copy"});
                 return makeClip(f, arguments);
             }},
            {"4096.ts", [](auto& f) { return makeHevcClip(f, 4096, 4096, 0.04); }},
            {"six-tracks.mp4",
             [this](auto& f) {
                 std::vector<std::string> arguments{"-i", path("small.mp4")};
                 for (int track = 0; track < 6; ++track)
                     arguments.insert(arguments.end(), {"-map", "0:v"});
                 arguments.insert(arguments.end(), {"-c", "copy"});
                 return makeClip(f, arguments);
             }},
            // Uncompressed sound as FFmpeg's MOV writer and QuickTime lay it out, a picture a second.
            {"pcm.mov", [](auto& f) { return makePcmClip(f, 120, {}); }},
            {"late-pcm.mov", [](auto& f) { return makePcmClip(f, 30, {"pcm_s16le", 48000, 2, 1, 0.5}); }},
            {"s16.mkv", [](auto& f) { return makeHevcClip(f, 256, 144, 1.0, "red", tone("pcm_s16le")); }},
            {"s32.mkv", [](auto& f) { return makeHevcClip(f, 256, 144, 1.0, "red", tone("pcm_s32le")); }},
            {"f32-mono.mkv", [](auto& f) { return makeHevcClip(f, 256, 144, 1.0, "red", tone("pcm_f32le", 48000, 1)); }},
            {"six-44100.mkv",
             [](auto& f) { return makeHevcClip(f, 256, 144, 1.0, "red", tone("pcm_s16le", 44100, 6)); }},
            {"rotated.mp4",
             [this](auto& f) {
                 // The tag becomes the file's display matrix when the stream is copied.
                 return makeClip(f, {"-i", path("narrow.mkv"), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
             }},
            {"h264.mkv",
             [](auto& f) {
                 return makeClip(f, {"-f", "lavfi", "-i", "color=c=red:s=256x144:r=25:d=0.2", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p"});
             }},
            {"ten-bit.mkv", [](auto& f) { return makeTen(f); }},
            {"landmarks.mp4", [](auto& f) { return makeLandmarkClip(f, 256, 144); }},
            // A phone's clip: the picture as the sensor took it, and the display matrix that turns
            // or mirrors it for display (ffprobe's rotation in the comment).
            {"turned-left.mp4", [this](auto& f) { return withMatrix(f, 0, -1, 1, 0); }},    // 90
            {"phone-portrait.mp4", [this](auto& f) { return withMatrix(f, 0, 1, -1, 0); }}, // -90
            {"upside-down.mp4", [this](auto& f) { return withMatrix(f, -1, 0, 0, -1); }},   // 180
            {"front-camera.mp4", [this](auto& f) { return withMatrix(f, -1, 0, 0, 1); }},   // mirrored
            {"flipped.mp4", [this](auto& f) { return withMatrix(f, 1, 0, 0, -1); }},
            {"transposed.mp4", [this](auto& f) { return withMatrix(f, 0, 1, 1, 0); }},
            {"anti-transposed.mp4", [this](auto& f) { return withMatrix(f, 0, -1, -1, 0); }},
            // FFmpeg's MP4 writer makes the tag a display matrix; older tools kept it as a tag,
            // which Matroska carries as it is: a turn clockwise.
            {"rotate-tag.mp4",
             [this](auto& f) { return makeClip(f, {"-i", path("landmarks.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90"}); }},
            {"rotate-tag.mkv",
             [this](auto& f) { return makeClip(f, {"-i", path("landmarks.mp4"), "-c", "copy", "-metadata:s:v:0", "ROTATE=90"}); }},
            // A dash camera's file: the rear camera's track first, the front camera's second and
            // the one players take (the default).
            {"dash-rear.mp4", [](auto& f) { return makeHevcClip(f, 1280, 720, 0.4, "blue"); }},
            {"dash-front.mp4", [](auto& f) { return makeLandmarkClip(f, 1920, 1080); }},
            {"dashcam.mp4",
             [this](auto& f) {
                 return makeClip(f, {"-i", path("dash-rear.mp4"), "-i", path("dash-front.mp4"), "-map", "0:v", "-map",
                                     "1:v", "-c", "copy", "-disposition:v:0", "0", "-disposition:v:1", "default"});
             }},
            // A 10-bit track the player does not show, FFmpeg's best, before an 8-bit one it shows.
            {"ten-and-eight-bit.mkv",
             [this](auto& f) {
                 return makeClip(f, {"-i", path("ten-bit.mkv"), "-i", path("landmarks.mp4"), "-map", "0:v", "-map",
                                     "1:v", "-c", "copy", "-disposition:v:0", "default", "-disposition:v:1", "0"});
             }},
            // Ten pictures of 64 x 36, then ten of 256 x 256 with headers of their own: one stream
            // whose size changes at 0.4 s.
            {"size-first.ts", [](auto& f) { return makeLandmarkClip(f, 64, 36); }},
            {"size-second.ts", [](auto& f) { return makeLandmarkClip(f, 256, 256, {"-output_ts_offset", "0.48"}); }},
            {"size-change.mkv",
             [this](auto& f) {
                 const std::filesystem::path joined = m_dir / "size-joined.ts";
                 writeFile(joined, readFile(path("size-first.ts")) + readFile(path("size-second.ts")));
                 return makeClip(f, {"-i", joined.string(), "-c", "copy"});
             }},
            // Content made for LED matrices and strips.
            {"64x36.mp4", [](auto& f) { return makeLandmarkClip(f, 64, 36); }},
            {"64x64.mp4", [](auto& f) { return makeLandmarkClip(f, 64, 64); }},
            {"32x32.mp4", [](auto& f) { return makeLandmarkClip(f, 32, 32); }},
            {"16x16.mp4", [](auto& f) { return makeLandmarkClip(f, 16, 16); }},
            {"2048x8.mp4", [](auto& f) { return makeLandmarkClip(f, 2048, 8); }},
            {"8x2048.mp4", [](auto& f) { return makeLandmarkClip(f, 8, 2048); }},
            // A second of tone: 0.3 s in ordinary sound packets, then one packet of a million samples
            // (22 s, the rest silence), as PCM in Matroska may hold them.
            {"huge-sound.mkv",
             [](auto& f) {
                 return makeClip(f, {"-f", "lavfi", "-i", "color=c=red:s=64x36:r=25:d=2", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=1", "-filter_complex",
                                     "[1:a]asplit[x][y];[x]atrim=0:0.3,asetnsamples=n=1024:p=0[a1];[y]atrim=0.3,"
                                     "asetpts=PTS-STARTPTS,asetnsamples=n=1048576[a2];[a1][a2]concat=n=2:v=0:a=1[a]",
                                     "-map", "0:v", "-map", "[a]", "-c:v", "libx265", "-preset", "ultrafast",
                                     "-x265-params", "log-level=error", "-c:a", "pcm_s16le", "-ac", "1"});
             }},
            // Ten small pictures, then 1.6 s of noise in intra pictures of 370 kB each.
            {"heavy-pictures.mkv",
             [](auto& f) {
                 return makeClip(f, {"-f", "lavfi", "-i", "color=c=red:s=512x512:r=25:d=0.4", "-f", "lavfi", "-i",
                                     "nullsrc=s=512x512:r=25:d=1.6,geq=lum='random(1)*255':cb=128:cr=128",
                                     "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-c:v",
                                     "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:keyint=1:qp=4",
                                     "-pix_fmt", "yuv420p"});
             }},
            {"timed.mkv", [](auto& f) { return makeTimedClip(f, 6.0); }},
            // Short timed clips in each container the player plays.
            {"container.mkv", [](auto& f) { return makeTimedClip(f, 1.0); }},
            {"container.mp4", [](auto& f) { return makeTimedClip(f, 1.0); }},
            {"container.mov", [](auto& f) { return makeTimedClip(f, 1.0); }},
            {"container.ts", [](auto& f) { return makeTimedClip(f, 1.0); }},
            {"container.avi", [](auto& f) { return makeTimedClip(f, 1.0); }},
            // As camcorders write them: one key frame, or a key frame a second in open GOPs.
            {"one-key.mkv", [](auto& f) { return makeCamcorderClip(f, 10.0); }},
            {"key-a-second.mkv", [](auto& f) { return makeCamcorderClip(f, 1.0); }},
            {"one-key.ts", [this](auto& f) { return makeClip(f, {"-i", path("one-key.mkv"), "-c", "copy"}); }},
            {"key-a-second.ts", [this](auto& f) { return makeClip(f, {"-i", path("key-a-second.mkv"), "-c", "copy"}); }},
            {"key-a-second.mp4", [this](auto& f) { return makeClip(f, {"-i", path("key-a-second.mkv"), "-c", "copy"}); }},
            {"key-a-second.mov", [this](auto& f) { return makeClip(f, {"-i", path("key-a-second.mkv"), "-c", "copy"}); }},
            // Cut without re-encoding 0.3 s past the key frame at 1 s, as lossless cutters and phone
            // trims cut: the file keeps the pictures from that key frame on, those before the cut
            // marked to be decoded for their references only. The MOV one has its sound in PCM.
            {"cut.mp4",
             [this](auto& f) { return makeClip(f, {"-ss", "1.3", "-i", path("key-a-second.mp4"), "-c", "copy", "-tag:v", "hvc1"}); }},
            {"cut-one-key.mp4",
             [this](auto& f) { return makeClip(f, {"-ss", "1.3", "-i", path("one-key.mkv"), "-c", "copy", "-tag:v", "hvc1"}); }},
            {"tone-key-a-second.mov",
             [](auto& f) {
                 return makeTimedClip(f, 3.0, 25, STEPPED_TONE, 1.0, CAMCORDER_WIDTH, CAMCORDER_HEIGHT);
             }},
            // As cameras write their files: in pieces of a second, the pictures of each before its sound.
            {"tone-in-fragments.mov",
             [this](auto& f) {
                 return makeClip(f, {"-i", path("tone-key-a-second.mov"), "-c", "copy", "-movflags", "frag_keyframe+empty_moov"});
             }},
            {"cut.mov",
             [this](auto& f) {
                 return makeClip(f, {"-ss", "1.3", "-i", path("tone-key-a-second.mov"), "-c", "copy", "-tag:v", "hvc1"});
             }},
            {"one-key.m2ts", [this](auto& f) { return makeM2ts(f, path("one-key.mkv")); }},
            {"key-a-second.m2ts", [this](auto& f) { return makeM2ts(f, path("key-a-second.mkv")); }},
            {"timed-tone.mkv", [](auto& f) { return makeTimedClip(f, 6.0, 25, STEPPED_TONE); }},
            {"timed-120.mkv", [](auto& f) { return makeTimedClip(f, 2.0, 120, STEPPED_TONE); }},
            // A click in the sound at every whole second, where the frame number is a multiple of 25.
            {"clicks.mkv", [](auto& f) { return makeTimedClip(f, 2.0, 25, "if(lt(mod(t\\,1)\\,0.004)\\,0.5\\,0)"); }},
            // The stepped tone as cameras write it (PCM in MOV) and as phones do (AAC in MP4).
            {"held-tone.mov", [](auto& f) { return makeTimedClip(f, 8.0, 25, STEPPED_TONE); }},
            {"held-tone.mp4",
             [this](auto& f) { return makeClip(f, {"-i", path("held-tone.mov"), "-c:v", "copy", "-c:a", "aac"}); }},
            {"yuv422.mkv",
             [](auto& f) {
                 return makeClip(f, {"-f", "lavfi", "-i", "color=c=red:s=256x144:r=25:d=0.2", "-c:v", "libx265",
                                     "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv422p"});
             }},
            {"bt2020.mkv",
             [](auto& f) {
                 return makeClip(f, {"-f", "lavfi", "-i", "color=c=red:s=256x144:r=25:d=0.2", "-c:v", "libx265",
                                     "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p",
                                     "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc",
                                     "smpte2084"});
             }},
        };
        auto recipe = RECIPES.find(name);
        if (recipe == RECIPES.end())
            return false;
        return recipe->second(file);
    }

    bool withMatrix(const std::filesystem::path& file, int32_t a, int32_t b, int32_t c, int32_t d)
    {
        writeFile(file, withDisplayMatrix(readFile(path("landmarks.mp4")), a, b, c, d));
        return true;
    }

    // Three seconds, as wide as two whole strips, so that every picture pixel has its place in
    // the framebuffer.
    static bool makeCamcorderClip(const std::filesystem::path& file, double keySeconds)
    {
        return makeTimedClip(file, 3.0, 25, {}, keySeconds, CAMCORDER_WIDTH, CAMCORDER_HEIGHT);
    }

    static bool makeBars(const std::filesystem::path& file, const std::string& pixelFormat,
                         const std::vector<std::string>& tags)
    {
        std::vector<std::string> arguments{"-f",   "lavfi",   "-i",           "smptehdbars=s=640x360:r=25:d=0.2",
                                           "-c:v", "libx265", "-x265-params", "log-level=error",
                                           "-pix_fmt", pixelFormat};
        arguments.insert(arguments.end(), tags.begin(), tags.end());
        return makeClip(file, arguments);
    }

    // White pictures of pixels sar as wide as high.
    static bool makeShape(const std::filesystem::path& file, int width, int height, const std::string& sar)
    {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        return makeClip(file, {"-f", "lavfi", "-i", "color=c=white:s=" + size + ":r=25:d=0.2",
                               "-vf", "setsar=" + sar, "-c:v", "libx265", "-x265-params", "log-level=error",
                               "-pix_fmt", "yuv420p"});
    }

    static bool makeM2ts(const std::filesystem::path& file, const std::string& source)
    {
        return makeClip(file, {"-i", source, "-c", "copy", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
    }

    static bool makeTen(const std::filesystem::path& file)
    {
        return makeClip(file, {"-f", "lavfi", "-i", "color=c=red:s=256x144:r=25:d=0.2", "-c:v", "libx265", "-preset",
                               "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le"});
    }

    TempDir m_dir;
    std::map<std::string, std::string> m_made;
};

// Lets a test wait until the worker has filled a queue, so that a pass never finds it merely
// behind on a loaded machine.
class ObservedVideoPlayer : public VideoPlayer {
public:
    size_t queuedPictures() { return m_videoQueue.size(); }

    bool workerWaits()
    {
        return !isPlaying() || m_videoQueue.size() >= ThreadableQueue<VideoFrame>::CAPACITY;
    }
};

// A clip looped from an in point, and the picture of its passes' start as ffmpeg numbers them.
struct LoopCase {
    const char* clip;
    VideoInputConfig::LoopMode mode;
    double in;
    int first;
};

class VideoPlayerTest : public GlFixture {
protected:
    void SetUp() override
    {
        GlFixture::SetUp();
        player = std::make_unique<ObservedVideoPlayer>();
        player->setClock([this] { return now; });
        player->setMediaCheck(&sharedMediaCheck());
    }

    void TearDown() override { player.reset(); }

    bool open(const std::string& clip, AudioStream* audio = nullptr)
    {
        return player->openFile(Clips::shared().path(clip), audio);
    }

    // Main-loop passes, the clock moving step milliseconds before each, until done() holds or
    // the backstop against a hang runs out.
    bool passUntil(const std::function<bool()>& done, uint64_t step = 40)
    {
        const auto deadline = Clock::now() + HANG_BACKSTOP;
        while (Clock::now() < deadline) {
            if (done())
                return true;
            now += step;
            player->update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    // Waits (bounded) for the worker to have a frame queued.
    bool waitForFrame()
    {
        return waitUntil([&] { return player->isFrameReady(); });
    }

    std::array<uint8_t, 4> framebufferPixel(int x, int y) const
    {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, player->texture(), 0);
        const auto pixel = readPixel(x, y);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        return pixel;
    }

    void fillFramebuffer(float red, float green, float blue) const
    {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, player->texture(), 0);
        glClearColor(red, green, blue, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
    }

    // Rows of the framebuffer (y from its bottom), 1920 RGBA pixels each.
    std::vector<std::vector<uint8_t>> framebufferRows(const std::vector<int>& ys) const
    {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, player->texture(), 0);
        std::vector<std::vector<uint8_t>> rows;
        for (int y : ys)
            rows.push_back(readPixels(0, y, 1920, 1));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        return rows;
    }

    // The frame number a timed clip shows in the framebuffer; NOT_DRAWN where the framebuffer
    // still holds the green of fillFramebuffer, -1 where a bar is unreadable.
    static constexpr int NOT_DRAWN = -2;
    int shownFrameNumber() const
    {
        const std::vector<uint8_t> row = framebufferRows({540}).front();
        int number = 0;
        for (int bar = 0; bar < TIMED_CLIP_BARS; ++bar) {
            const size_t x = static_cast<size_t>((bar * 2 + 1) * 1920 / (2 * TIMED_CLIP_BARS));
            const uint8_t red = row[x * 4];
            const uint8_t green = row[x * 4 + 1];
            if (green > 160 && red < 96)
                return NOT_DRAWN;
            if (red > 160)
                number |= 1 << bar;
            else if (red > 96)
                return -1;
        }
        return number;
    }

    // Passes of 40 ms, one frame of a 25-fps clip each, after the worker has filled its queue;
    // every pass starts from a green framebuffer, so that the numbers are those of the frames
    // the passes drew. Runs until done(numbers) holds or the worker has ended.
    std::vector<int> collectDrawnNumbers(const std::function<bool(const std::vector<int>&)>& done)
    {
        std::vector<int> numbers;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < deadline && !done(numbers)) {
            if (!waitForWorker())
                break;
            if (!player->isPlaying() && !player->isFrameReady())
                break;
            fillFramebuffer(0.0f, 1.0f, 0.0f);
            now += 40;
            player->update();
            const int number = shownFrameNumber();
            if (number != NOT_DRAWN)
                numbers.push_back(number);
        }
        return numbers;
    }

    // Waits (bounded) until the worker waits for room or has ended.
    bool waitForWorker()
    {
        auto* observed = static_cast<ObservedVideoPlayer*>(player.get());
        return waitUntil([observed] { return observed->workerWaits(); });
    }

    float uniformFloat(const char* name) const
    {
        float value = -1.0f;
        glGetUniformfv(player->program(), glGetUniformLocation(player->program(), name), &value);
        return value;
    }

    int uniformInt(const char* name) const
    {
        int value = -1;
        glGetUniformiv(player->program(), glGetUniformLocation(player->program(), name), &value);
        return value;
    }

#if defined(__SANITIZE_THREAD__)
    // The thread checker runs the worker several times slower: the tests that need the whole
    // sound of a clip, or every frame of a fast one, slow the device down as much again.
    static constexpr int CHECKER_SLOWDOWN = 4;
#else
    static constexpr int CHECKER_SLOWDOWN = 1;
#endif
    // The disk device at about a third of real time, so that the worker keeps ahead of it on a
    // loaded machine.
    static constexpr int SLOW_DEVICE_DELAY = 64;
    // About a sixth, for the tests that time pictures against the sound: a pass that a loaded
    // machine holds back then costs little of the device's time.
    static constexpr int SLOWER_DEVICE_DELAY = 128;

    // Milliseconds of sound the device has played, in steps of its buffer.
    static uint64_t devicePosition(const DiskAudio& disk) { return disk.sampleCount() / 2 * 1000 / 48000; }

    // The picture clock follows the sound device, as the clock and the device of a real system
    // run at the same speed.
    void clockFromDevice(const DiskAudio& disk)
    {
        player->setClock([this, &disk] { return 1000 + devicePosition(disk) + deviceLag; });
    }

    // Declared after a test's sound device, it makes the player let go of that device on every
    // way out of the test, a failed assertion included: closed, so the worker no longer feeds
    // the device's stream, and back on the test clock, which read the device.
    struct DeviceRelease {
        VideoPlayerTest& test;
        ~DeviceRelease()
        {
            test.player->close();
            test.player->setClock([&test = test] { return test.now; });
        }
    };

    // Plays the clip of c looping from its in point, for three whole passes and the first
    // picture of a fourth: every picture drawn is the one ffmpeg decodes at its time, of the
    // pictureCount ffmpeg decodes from the file, each pass from picture c.first to the last.
    void expectLoopsAsFfmpegShows(const LoopCase& c, size_t pictureCount);

    uint64_t now = 1000;
    std::unique_ptr<VideoPlayer> player;
    // Milliseconds by which the device has fallen behind the clock, as a device that stalled.
    uint64_t deviceLag = 0;
};

bool nearColour(const std::array<uint8_t, 4>& actual, const std::array<uint8_t, 4>& expected, int tolerance)
{
    for (size_t i = 0; i < 4; ++i)
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    return true;
}

bool logMentions(const SdlLogCapture& log, const std::string& text)
{
    const std::vector<std::string> messages = log.messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

std::string colourText(const std::array<uint8_t, 4>& c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]);
}

TEST_F(VideoPlayerTest, OpenAcceptsOnlyEightBit420HevcUpTo2048)
{
    struct Case {
        const char* clip;
        bool opens;
        const char* error;
        int width, height;
        // Why not, in the log.
        const char* logged;
    };
    const Case cases[] = {
        {"with-audio.mkv", true, "", 256, 144, ""},
        {"red.mkv", true, "", 256, 144, ""},
        {"2048.mkv", true, "", 2048, 2048, ""},
        {"2050.mkv", false, "No valid HEVC file.", 0, 0, "its pictures are 2050x16; the player shows"},
        {"2050-high.mkv", false, "No valid HEVC file.", 0, 0, "its pictures are 16x2050; the player shows"},
        {"4096.ts", false, "No valid HEVC file.", 0, 0, "its pictures are 4096x4096; the player shows"},
        {"h264.mkv", false, "No valid HEVC file.", 0, 0, "its video is h264; the player shows HEVC"},
        {"ten-bit.mkv", false, "No valid HEVC file.", 0, 0,
         "its pictures are 10-bit; the player shows 8-bit 4:2:0 up to 2048x2048, not BT.2020"},
        {"yuv422.mkv", false, "No valid HEVC file.", 0, 0, "its pictures are 4:2:2; the player shows"},
        {"bt2020.mkv", false, "No valid HEVC file.", 0, 0, "its pictures are BT.2020; the player shows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        player->setErrorString("");
        SdlLogCapture log;
        EXPECT_EQ(open(c.clip), c.opens);
        EXPECT_EQ(player->errorString(), c.error);
        if (c.opens) {
            EXPECT_EQ(player->width(), c.width);
            EXPECT_EQ(player->height(), c.height);
            EXPECT_EQ(player->framebufferWidth(), 1920);
            EXPECT_EQ(player->framebufferHeight(), 1080);
        } else {
            EXPECT_TRUE(logMentions(log, c.logged)) << testing::PrintToString(log.messages());
        }
    }

    TempDir dir;
    writeFile(dir / "notes.txt", "not a video at all");
    struct Missing {
        std::filesystem::path file;
        std::string logged;
    };
    for (const Missing& missing :
         {Missing{dir / "missing.mkv", "No such file or directory"},
          Missing{dir / "notes.txt", "FFmpeg does not open it (Invalid data found when processing input)"}}) {
        player->setErrorString("");
        SdlLogCapture log;
        EXPECT_FALSE(player->openFile(missing.file.string(), nullptr)) << missing.file;
        EXPECT_EQ(player->errorString(), "File not found/opened.") << missing.file;
        EXPECT_TRUE(log.contains("Couldn't open " + missing.file.string() + ": " + missing.logged))
            << testing::PrintToString(log.messages());
    }
}

TEST_F(VideoPlayerTest, OpenReadsRateDurationAndStrips)
{
    ASSERT_TRUE(open("two-seconds.mkv"));
    EXPECT_DOUBLE_EQ(player->fps(), 25.0);
    EXPECT_NEAR(player->duration(), 2.0, 0.05);
    EXPECT_EQ(player->numberOfInputImages(), 2);
    EXPECT_EQ(player->effectiveOrientation(), 0);
}

TEST_F(VideoPlayerTest, RedClipIsDrawnIntoTheFramebuffer)
{
    ASSERT_TRUE(open("red.mkv"));
    player->play();
    ASSERT_TRUE(waitForFrame());
    player->update();
    const auto centre = framebufferPixel(960, 540);
    EXPECT_TRUE(nearColour(centre, {255, 0, 0, 255}, 8)) << colourText(centre);
    const auto corner = framebufferPixel(5, 5);
    EXPECT_TRUE(nearColour(corner, {255, 0, 0, 255}, 8)) << colourText(corner);
}

TEST_F(VideoPlayerTest, NextFileShowsNothingOfTheOneBeforeUntilItsFirstPicture)
{
    // The second file has the first one's strips, the third other strips.
    struct Step {
        const char* clip;
        std::array<uint8_t, 4> colour;
    };
    const Step steps[] = {{"red.mkv", {255, 0, 0, 255}}, {"blue.mkv", {0, 0, 255, 255}}, {"1000.mkv", {255, 0, 0, 255}}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.clip);
        ASSERT_TRUE(open(step.clip));
        const auto before = framebufferPixel(960, 540);
        EXPECT_TRUE(nearColour(before, {0, 0, 0, 0}, 0)) << colourText(before);
        player->play();
        ASSERT_TRUE(waitForFrame());
        player->update();
        const auto shown = framebufferPixel(960, 540);
        EXPECT_TRUE(nearColour(shown, step.colour, 8)) << colourText(shown);
        player->close();
    }
}

TEST_F(VideoPlayerTest, NarrowPictureIsPillarboxed)
{
    ASSERT_TRUE(open("narrow.mkv"));
    player->play();
    ASSERT_TRUE(waitForFrame());
    player->update();
    // 144x144 in 1920x1080: the picture spans 1080 pixels in the middle.
    const auto centre = framebufferPixel(960, 540);
    EXPECT_TRUE(nearColour(centre, {0, 0, 255, 255}, 8)) << colourText(centre);
    EXPECT_TRUE(nearColour(framebufferPixel(960 - 530, 540), {0, 0, 255, 255}, 8));
    EXPECT_TRUE(nearColour(framebufferPixel(960 - 550, 540), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(nearColour(framebufferPixel(960 + 550, 540), {0, 0, 0, 255}, 0));
}

TEST_F(VideoPlayerTest, StripUniformsFollowThePictureWidth)
{
    struct Case {
        const char* clip;
        int strips;
        float stripWidthNDC;
        float lastStripScale;
    };
    for (const Case& c : {Case{"1920.mkv", 15, 2.0f / 15.0f, 1.0f},
                          Case{"1000.mkv", 8, 256.0f / 1000.0f, 0.8125f}}) {
        SCOPED_TRACE(c.clip);
        ASSERT_TRUE(open(c.clip));
        EXPECT_EQ(player->numberOfInputImages(), c.strips);
        player->play();
        ASSERT_TRUE(waitForFrame());
        player->update();
        EXPECT_FLOAT_EQ(uniformFloat("stripWidthNDC"), c.stripWidthNDC);
        EXPECT_FLOAT_EQ(uniformFloat("stripScale"), c.lastStripScale);
        EXPECT_EQ(uniformInt("stripId"), c.strips - 1);
        EXPECT_TRUE(nearColour(framebufferPixel(1900, 540), {255, 0, 0, 255}, 8));
        player->close();
    }
}

TEST(VideoPlayerFunctions, StripsSpanThePictureWhole)
{
    struct Case {
        int width;
        int strips;
        float lastStripScale;
    };
    for (const Case& c : {Case{1920, 15, 1.0f}, Case{1000, 8, 0.8125f}, Case{2048, 16, 1.0f}, Case{200, 2, 0.5625f},
                          Case{128, 1, 1.0f}, Case{64, 1, 0.5f}, Case{16, 1, 0.125f}, Case{8, 1, 0.0625f}}) {
        const StripGeometry geometry = stripGeometry(c.strips, c.width);
        EXPECT_FLOAT_EQ(geometry.lastStripScale, c.lastStripScale) << c.width;
        // The whole columns and the used part of the last one cover the clip space's 2 units.
        EXPECT_FLOAT_EQ(geometry.stripWidthNDC * (static_cast<float>(c.strips - 1) + geometry.lastStripScale), 2.0f)
            << c.width;
    }
}

TEST_F(VideoPlayerTest, RotationFromTheStream)
{
    // FFmpeg's MP4 writer makes a "rotate" tag of 90 a display matrix that turns the picture a
    // quarter counter-clockwise.
    ASSERT_TRUE(open("rotated.mp4"));
    EXPECT_EQ(player->effectiveOrientation(), 90);
    player->setOrientation(180);
    EXPECT_EQ(player->effectiveOrientation(), 270);
}

// What the mixer's output shows of a clip: the real player drawing into its target and the real
// plane renderer drawing that onto a 1920x1080 output, read back.
class VideoPictureTest : public VideoPlayerTest {
protected:
    static constexpr int OUTPUT_WIDTH = 1920;
    static constexpr int OUTPUT_HEIGHT = 1080;

    // The output once the player has presented picture number frame (of 25 a second).
    std::optional<RgbPicture> shownPicture(const std::string& clip, int slotDegrees, int frame)
    {
        player->setOrientation(slotDegrees);
        if (!open(clip))
            return std::nullopt;
        player->play();
        if (!waitForFrame())
            return std::nullopt;
        player->update();
        if (!passUntil([&] { return player->currentTime() >= frame / 25.0 - 0.001; }))
            return std::nullopt;
        GlFramebuffer output(OUTPUT_WIDTH, OUTPUT_HEIGHT);
        output.bind();
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        PlaneRenderer renderer;
        PlaneSettings plane;
        PlaneRenderer::InternalShaderParams params;
        params.texture0 = player->texture();
        params.isTex0Valid = true;
        params.fade0 = 1.0f;
        renderer.update(plane, ScreenOptions{}, params);
        RgbPicture shown = fromGlPixels(readPixels(0, 0, OUTPUT_WIDTH, OUTPUT_HEIGHT), OUTPUT_WIDTH, OUTPUT_HEIGHT);
        player->close();
        return shown;
    }
};

TEST_F(VideoPictureTest, EveryClipLooksAsFfmpegShowsIt)
{
    struct Case {
        const char* clip;
        int slotDegrees = 0;
        // The picture compared, by its number in the clip.
        int frame = 0;
        // The stream ffmpeg shows: the one the player has to choose.
        const char* stream = "0:v:0";
        // What ffmpeg decodes instead of the clip, and which of its pictures.
        const char* reference = nullptr;
        int referenceFrame = 0;
        // The slot's own turn (counter-clockwise), after the file's.
        const char* filters = "";
    };
    const Case cases[] = {
        {"landmarks.mp4"},
        {"turned-left.mp4"},
        {"phone-portrait.mp4"},
        {"upside-down.mp4"},
        {"front-camera.mp4"},
        {"flipped.mp4"},
        {"transposed.mp4"},
        {"anti-transposed.mp4"},
        {"rotate-tag.mp4"},
        {.clip = "rotate-tag.mkv", .reference = "phone-portrait.mp4"},
        {.clip = "front-camera.mp4", .slotDegrees = 90, .filters = "transpose=cclock"},
        {.clip = "phone-portrait.mp4", .slotDegrees = 270, .filters = "transpose=clock"},
        {.clip = "dashcam.mp4", .stream = "0:1"},
        {.clip = "ten-and-eight-bit.mkv", .stream = "0:1"},
        {"size-change.mkv"},
        {.clip = "size-change.mkv", .frame = 15, .reference = "size-second.ts", .referenceFrame = 5},
        {"64x36.mp4"},
        {"64x64.mp4"},
        {"32x32.mp4"},
        {"16x16.mp4"},
        {"2048x8.mp4"},
        {"8x2048.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " turned " + std::to_string(c.slotDegrees) + ", picture " +
                     std::to_string(c.frame));
        const std::optional<RgbPicture> reference =
            c.reference == nullptr ? ffmpegPicture(Clips::shared().path(c.clip), c.stream, c.frame, c.filters)
                                   : ffmpegPicture(Clips::shared().path(c.reference), "0:v:0", c.referenceFrame);
        ASSERT_TRUE(reference);
        const std::optional<RgbPicture> shown = shownPicture(c.clip, c.slotDegrees, c.frame);
        ASSERT_TRUE(shown);
        const FittedPicture expected = fittedInto(*reference, OUTPUT_WIDTH, OUTPUT_HEIGHT);
        // A picture turned, mirrored, cut or squeezed differs over a large part of its area;
        // edges a pixel apart and the converters' rounding do not count.
        EXPECT_LE(unlikePixels(*shown, expected.picture, 48), expected.area / 50)
            << "of " << expected.area << " pixels of a picture of " << reference->width << "x" << reference->height;
    }
}

// The worst difference of a channel between the mean colours of each flat patch of reference, a
// picture of 16:9, and those of the same patch fitted into shown; -1 with fewer than minimum
// patches. The middle of a patch is compared, away from where chroma of its neighbours reaches.
int worstPatchError(const RgbPicture& shown, const RgbPicture& reference, int minimum)
{
    constexpr int CELL = 8;
    constexpr int INSET = 2;
    constexpr int FLAT = 6;
    const int scale = shown.width / reference.width;
    const auto meanOf = [](const RgbPicture& picture, int x0, int y0, int size) {
        std::array<double, 3> sum{};
        for (int y = y0; y < y0 + size; ++y)
            for (int x = x0; x < x0 + size; ++x)
                for (size_t c = 0; c < 3; ++c)
                    sum[c] += picture.at(x, y)[c];
        for (double& channel : sum)
            channel /= size * size;
        return sum;
    };
    const auto isFlat = [&reference](int x0, int y0, const std::array<double, 3>& mean) {
        for (int y = y0; y < y0 + CELL; ++y)
            for (int x = x0; x < x0 + CELL; ++x)
                for (size_t c = 0; c < 3; ++c)
                    if (std::fabs(reference.at(x, y)[c] - mean[c]) > FLAT)
                        return false;
        return true;
    };
    int worst = 0;
    int patches = 0;
    for (int y0 = 0; y0 + CELL <= reference.height; y0 += CELL) {
        for (int x0 = 0; x0 + CELL <= reference.width; x0 += CELL) {
            if (!isFlat(x0, y0, meanOf(reference, x0, y0, CELL)))
                continue;
            const int middle = CELL - 2 * INSET;
            const std::array<double, 3> expected = meanOf(reference, x0 + INSET, y0 + INSET, middle);
            const std::array<double, 3> actual =
                meanOf(shown, (x0 + INSET) * scale, (y0 + INSET) * scale, middle * scale);
            for (size_t c = 0; c < 3; ++c)
                worst = std::max(worst, static_cast<int>(std::lround(std::fabs(actual[c] - expected[c]))));
            ++patches;
        }
    }
    return patches >= minimum ? worst : -1;
}

// The box of the pixels brighter than mid grey: where a white picture was drawn.
struct Extent {
    int width = 0;
    int height = 0;
};
Extent brightExtent(const RgbPicture& picture)
{
    int left = picture.width, right = -1, top = picture.height, bottom = -1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y)[0] > 128 && picture.at(x, y)[1] > 128 && picture.at(x, y)[2] > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? Extent{} : Extent{right - left + 1, bottom - top + 1};
}

TEST_F(VideoPictureTest, ColoursAndPixelShapesAreAsFfmpegShowsThem)
{
    // Colours compare patch by patch with what ffmpeg converts, shapes by the extent of the
    // picture drawn against that of the picture ffmpeg shows (its pixels made square).
    enum Compared { ByPatches, ByShape };
    struct Case {
        const char* clip;
        Compared compared;
    };
    const Case cases[] = {
        {"bars-untagged.mp4", ByPatches}, {"bars-bt470bg.mkv", ByPatches},   {"bars-smpte170m.mp4", ByPatches},
        {"bars-bt709.mp4", ByPatches},    {"bars-range-pc.mp4", ByPatches},  {"bars-yuvj.mov", ByPatches},
        {"hdv.ts", ByShape},              {"pal-wide.mkv", ByShape},         {"pal.mp4", ByShape},
        {"pal-square.mkv", ByShape},      {"pal-wide-container.mp4", ByShape},
    };
    // ffmpeg's and the shader's rounding of the same conversion.
    constexpr int COLOUR_TOLERANCE = 3;
    // Of the extent, in output pixels: the scalers' rounding of the edges.
    constexpr int EXTENT_TOLERANCE = 3;
    int worstColour = 0;
    double worstAspect = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const std::string clip = Clips::shared().path(c.clip);
        const std::optional<RgbPicture> reference =
            ffmpegPicture(clip, "0:v:0", 0, c.compared == ByShape ? "scale=iw*sar:ih" : "");
        ASSERT_TRUE(reference);
        const std::optional<RgbPicture> shown = shownPicture(c.clip, 0, 0);
        ASSERT_TRUE(shown);
        if (c.compared == ByPatches) {
            const int error = worstPatchError(*shown, *reference, 100);
            ASSERT_GE(error, 0) << "too few flat patches in the bars";
            worstColour = std::max(worstColour, error);
            std::printf("%s: worst colour patch %d/255\n", c.clip, error);
            EXPECT_LE(error, COLOUR_TOLERANCE) << "worst patch, of 255";
            continue;
        }
        const double scale = std::min(static_cast<double>(OUTPUT_WIDTH) / reference->width,
                                      static_cast<double>(OUTPUT_HEIGHT) / reference->height);
        const Extent expected{static_cast<int>(std::lround(reference->width * scale)),
                              static_cast<int>(std::lround(reference->height * scale))};
        const Extent drawn = brightExtent(*shown);
        ASSERT_GT(drawn.height, 0);
        const double aspectError = (static_cast<double>(drawn.width) / drawn.height) /
                                       (static_cast<double>(expected.width) / expected.height) - 1.0;
        std::printf("%s: drawn %dx%d, shown by ffmpeg as %dx%d\n", c.clip, drawn.width, drawn.height, expected.width,
                    expected.height);
        if (std::fabs(aspectError) > std::fabs(worstAspect))
            worstAspect = aspectError;
        EXPECT_NEAR(drawn.width, expected.width, EXTENT_TOLERANCE) << "aspect off by " << aspectError * 100 << "%";
        EXPECT_NEAR(drawn.height, expected.height, EXTENT_TOLERANCE);
    }
    std::printf("worst colour patch %d/255, worst aspect error %+.1f%%\n", worstColour, worstAspect * 100.0);
}

TEST(VideoPlayerFunctions, RotationFromDisplayMatrixAndTag)
{
    struct Case {
        const char* name;
        const char* rotateTag;
        std::vector<int32_t> matrix; // a, b, c, d; none when empty
        DisplayOrientation expected;
    };
    // FFmpeg's autorotation: a display rotation of -90 (a phone's portrait) turns the picture a
    // quarter clockwise, 270 counter-clockwise; a mirrored matrix mirrors it first.
    const Case cases[] = {
        {"matrix -90", nullptr, {0, 1, -1, 0}, {270, false}},
        {"matrix 90", nullptr, {0, -1, 1, 0}, {90, false}},
        {"matrix 180", nullptr, {-1, 0, 0, -1}, {180, false}},
        {"mirrored", nullptr, {-1, 0, 0, 1}, {0, true}},
        {"flipped", nullptr, {1, 0, 0, -1}, {180, true}},
        {"transposed", nullptr, {0, 1, 1, 0}, {90, true}},
        {"anti-transposed", nullptr, {0, -1, -1, 0}, {270, true}},
        {"scaled matrix -90", nullptr, {0, 2, -2, 0}, {270, false}},
        {"tag 90, a turn clockwise", "90", {}, {270, false}},
        {"tag -90", "-90", {}, {90, false}},
        {"the matrix is what FFmpeg shows", "90", {1, 0, 0, 1}, {0, false}},
        {"an all-zero matrix leaves the tag", "180", {0, 0, 0, 0}, {180, false}},
        {"nothing", nullptr, {}, {0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVFormatContext* context = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(context, nullptr);
        if (c.rotateTag != nullptr)
            av_dict_set(&stream->metadata, "rotate", c.rotateTag, 0);
        if (!c.matrix.empty()) {
            auto* matrix =
                reinterpret_cast<int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            const int32_t values[9] = {c.matrix[0] * 65536, c.matrix[1] * 65536, 0, c.matrix[2] * 65536,
                                       c.matrix[3] * 65536, 0, 0, 0, 1 << 30};
            std::memcpy(matrix, values, sizeof(values));
        }
        const DisplayOrientation orientation = getOrientationFromStream(stream);
        EXPECT_EQ(orientation.degrees, c.expected.degrees);
        EXPECT_EQ(orientation.mirrored, c.expected.mirrored);
        EXPECT_EQ(getRotationFromStream(stream), c.expected.degrees);
        avformat_free_context(context);
    }
    EXPECT_EQ(rotationFromAngle(std::nan("")), 0);
    EXPECT_EQ(rotationFromAngle(INFINITY), 0);
    EXPECT_EQ(rotationFromAngle(-450.0), 90);
    EXPECT_EQ(rotationFromAngle(89.5), 270);
}

TEST(VideoPlayerFunctions, ZeroMatrixCountsAsNoRotation)
{
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    // Side data comes from malloc: the all-zero matrix has to be written.
    uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    ASSERT_NE(matrix, nullptr);
    std::memset(matrix, 0, 9 * sizeof(int32_t));
    EXPECT_EQ(getRotationFromStream(stream), 0);
    avformat_free_context(context);
}

TEST(VideoPlayerFunctions, FrameRateOfZeroOverZeroIsZero)
{
    EXPECT_EQ(frameRateValue(0, 0), 0.0);
    EXPECT_EQ(frameRateValue(25, 0), 0.0);
    EXPECT_DOUBLE_EQ(frameRateValue(30000, 1001), 30000.0 / 1001.0);
}

TEST(VideoPlayerFunctions, PixelFormatNegotiation)
{
    struct Case {
        const char* name;
        std::vector<AVPixelFormat> offered;
        AVPixelFormat chosen;
    };
    const Case cases[] = {
        {"DRM-PRIME first", {AV_PIX_FMT_DRM_PRIME, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_DRM_PRIME},
        {"software first", {AV_PIX_FMT_YUV420P, AV_PIX_FMT_DRM_PRIME}, AV_PIX_FMT_YUV420P},
        {"VAAPI is passed over", {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P},
        {"unknown hardware passed over", {AV_PIX_FMT_CUDA, AV_PIX_FMT_VDPAU, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P},
        {"any software format ends the walk", {AV_PIX_FMT_CUDA, AV_PIX_FMT_YUV420P10LE}, AV_PIX_FMT_YUV420P10LE},
        {"only unusable hardware", {AV_PIX_FMT_CUDA, AV_PIX_FMT_VAAPI}, AV_PIX_FMT_NONE},
        {"nothing offered", {}, AV_PIX_FMT_NONE},
    };
    for (const Case& c : cases) {
        std::vector<AVPixelFormat> list = c.offered;
        list.push_back(AV_PIX_FMT_NONE);
        SdlLogCapture log;
        EXPECT_EQ(getSupportedPixelFormat(nullptr, list.data()), c.chosen) << c.name;
        if (c.chosen == AV_PIX_FMT_NONE) {
            const auto messages = log.messages();
            ASSERT_EQ(messages.size(), c.offered.size() + 1) << c.name;
            EXPECT_EQ(messages[0].rfind("Couldn't find a supported pixel format:", 0), 0u);
        }
    }
}

TEST(VideoPlayerFunctions, SupportedPixelFormats)
{
    struct Case {
        AVPixelFormat format;
        bool supported;
        uint32_t texture;
    };
    for (const Case& c : {Case{AV_PIX_FMT_DRM_PRIME, true, 0}, Case{AV_PIX_FMT_VAAPI, false, 0},
                          Case{AV_PIX_FMT_YUV420P, true, SDL_PIXELFORMAT_IYUV},
                          Case{AV_PIX_FMT_NV12, true, SDL_PIXELFORMAT_NV12},
                          Case{AV_PIX_FMT_RGBA, true, SDL_PIXELFORMAT_ABGR8888},
                          Case{AV_PIX_FMT_YUV422P, false, 0}}) {
        EXPECT_EQ(isSupportedPixelFormat(c.format), c.supported) << av_get_pix_fmt_name(c.format);
        EXPECT_EQ(getTextureFormat(c.format), c.texture) << av_get_pix_fmt_name(c.format);
    }
}

TEST(VideoPlayerFunctions, AudioFormats)
{
    struct Case {
        AVSampleFormat format;
        SDL_AudioFormat sdl;
        bool planar;
    };
    for (const Case& c : {Case{AV_SAMPLE_FMT_U8, AUDIO_U8, false}, Case{AV_SAMPLE_FMT_S16P, AUDIO_S16LSB, true},
                          Case{AV_SAMPLE_FMT_S32, AUDIO_S32LSB, false}, Case{AV_SAMPLE_FMT_FLTP, AUDIO_F32LSB, true},
                          Case{AV_SAMPLE_FMT_DBL, 0, false}, Case{AV_SAMPLE_FMT_S64P, 0, true}}) {
        EXPECT_EQ(GetAudioFormat(c.format), c.sdl) << av_get_sample_fmt_name(c.format);
        EXPECT_EQ(IsPlanarAudioFormat(c.format), c.planar) << av_get_sample_fmt_name(c.format);
    }
}

TEST(VideoPlayerFunctions, OnlyDrmPrimeFramesAreDescribed)
{
    AVFrame* vaapi = av_frame_alloc();
    vaapi->format = AV_PIX_FMT_VAAPI;
    vaapi->width = 256;
    vaapi->height = 144;
    // A VAAPI frame carries a surface id, not a DRM descriptor, in data[3].
    vaapi->data[3] = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(7));
    VideoFrame record;
    EXPECT_FALSE(getTextureForDRMFrame(vaapi, record));
    EXPECT_TRUE(record.fds.empty());
    av_frame_free(&vaapi);

    AVFrame* source = av_frame_alloc();
    source->format = AV_PIX_FMT_YUV420P;
    source->width = 256;
    source->height = 144;
    ASSERT_EQ(av_frame_get_buffer(source, 0), 0);
    auto pool = platform::ColumnBufferPool::create();
    AVFrame* drm = pool->toDrmPrime(source);
    ASSERT_NE(drm, nullptr);
    ASSERT_TRUE(getTextureForDRMFrame(drm, record));
    const auto* descriptor = reinterpret_cast<const AVDRMFrameDescriptor*>(drm->data[0]);
    EXPECT_EQ(record.formats, (std::vector<uint32_t>{platform::DRM_FOURCC_R8, platform::DRM_FOURCC_GR88}));
    EXPECT_EQ(record.heights, (std::vector<int>{144, 144}));
    EXPECT_EQ(record.widths, (std::vector<int>{256, 256}));
    EXPECT_EQ(record.fds, (std::vector<int>{descriptor->objects[0].fd, descriptor->objects[0].fd}));
    EXPECT_EQ(record.offsets, (std::vector<uint32_t>{0, 144 * 128}));
    EXPECT_EQ(record.pitches, (std::vector<uint32_t>{256, 256}));
    av_frame_free(&drm);
    av_frame_free(&source);
}

TEST(VideoPlayerFunctions, PictureTransformFitsAndRotates)
{
    const glm::vec4 corner(1.0f, 1.0f, 0.0f, 1.0f);
    struct Case {
        const char* name;
        int width, height, degrees;
        bool mirrored;
        glm::vec2 expected;
        double sampleAspect = 1.0;
    };
    for (const Case& c : {Case{"16:9", 1920, 1080, 0, false, {1.0f, 1.0f}},
                          Case{"square", 144, 144, 0, false, {0.5625f, 1.0f}},
                          Case{"wide", 2048, 512, 0, false, {1.0f, 0.4444444f}},
                          Case{"16:9 turned", 1920, 1080, 90, false, {-0.31640625f, 1.0f}},
                          Case{"16:9 mirrored", 1920, 1080, 0, true, {-1.0f, 1.0f}},
                          // Mirrored first: the top right corner goes to the top left, then down.
                          Case{"16:9 mirrored and turned", 1920, 1080, 90, true, {-0.31640625f, -1.0f}},
                          // Fitted by the shape on display, the pixels' own shape included.
                          Case{"HDV, 4:3 pixels", 1440, 1080, 0, false, {1.0f, 1.0f}, 4.0 / 3.0},
                          Case{"PAL 16:9", 720, 576, 0, false, {1.0f, 1.0f}, 64.0 / 45.0},
                          Case{"PAL 4:3", 720, 576, 0, false, {0.75f, 1.0f}, 16.0 / 15.0},
                          Case{"PAL, square pixels", 720, 576, 0, false, {0.703125f, 1.0f}},
                          // The pixels' shape turns with the picture: 16:9 on its side.
                          Case{"HDV turned", 1440, 1080, 90, false, {-0.31640625f, 1.0f}, 4.0 / 3.0},
                          Case{"pixels twice as high as wide", 1920, 1080, 0, false, {0.5f, 1.0f}, 0.5}}) {
        const glm::vec4 placed =
            pictureTransform(c.width, c.height, c.degrees, c.mirrored, c.sampleAspect) * corner;
        EXPECT_NEAR(placed.x, c.expected.x, 1e-5) << c.name;
        EXPECT_NEAR(placed.y, c.expected.y, 1e-5) << c.name;
    }
}

TEST_F(VideoPlayerTest, PlayOnceClipPresentsItsFramesInOrderAndStops)
{
    SdlLogCapture log;
    ASSERT_TRUE(open("red.mkv"));
    player->play();
    std::vector<double> presented;
    // The clock moves a picture a pass once the worker has the next one queued: a worker the
    // machine holds back would leave two pictures due at one pass, and the player shows the later.
    ASSERT_TRUE(passUntil([&] {
        if (presented.empty() || player->currentTime() != presented.back())
            presented.push_back(player->currentTime());
        if (!player->isPlaying() && !player->isFrameReady())
            return true;
        EXPECT_TRUE(waitUntil([&] { return player->isFrameReady() || !player->isPlaying(); }));
        return false;
    }));
    ASSERT_EQ(presented.size(), 25u);
    for (size_t i = 0; i < presented.size(); ++i)
        EXPECT_NEAR(presented[i], 0.04 * static_cast<double>(i), 1e-6) << i;
    EXPECT_FALSE(player->isPlaying());
    player->close();
    EXPECT_TRUE(log.contains("End of stream, draining decode"));
    EXPECT_FALSE(log.contains("End of stream, restart (looping)"));
}

TEST_F(VideoPlayerTest, LoopingRestartsAtTheEnd)
{
    SdlLogCapture log;
    ASSERT_TRUE(open("red.mkv"));
    player->setLooping(VideoInputConfig::LM_BACKWARD);
    player->play();
    double highest = 0.0;
    bool wrapped = false;
    ASSERT_TRUE(passUntil([&] {
        highest = std::max(highest, player->currentTime());
        wrapped = wrapped || (highest > 0.9 && player->currentTime() < 0.2);
        return wrapped;
    }));
    EXPECT_TRUE(player->isPlaying());
    // The worker logs; it stops before the capture goes.
    player->close();
    EXPECT_TRUE(log.contains("End of stream, restart (looping)"));
    EXPECT_FALSE(log.contains("End of stream, draining decode"));
}

TEST_F(VideoPlayerTest, OutPointEndsPlayback)
{
    ASSERT_TRUE(open("two-seconds.mkv"));
    player->setOutPoint(0.5);
    player->play();
    double highest = 0.0;
    ASSERT_TRUE(passUntil([&] {
        highest = std::max(highest, player->currentTime());
        return !player->isPlaying() && !player->isFrameReady();
    }));
    EXPECT_NEAR(highest, 0.48, 1e-6);
}

TEST_F(VideoPlayerTest, InAndOutPointsMoveWhilePlaying)
{
    ASSERT_TRUE(open("two-seconds.mkv"));
    player->setLooping(VideoInputConfig::LM_ANY);
    player->setInPoint(0.4);
    player->setOutPoint(0.8);
    player->play();
    std::vector<double> times;
    const auto collect = [&](size_t count) {
        times.clear();
        double last = player->currentTime();
        return passUntil([&] {
            if (player->currentTime() != last)
                times.push_back(last = player->currentTime());
            return times.size() >= count;
        });
    };
    ASSERT_TRUE(collect(30));
    for (double t : times) {
        EXPECT_GE(t, 0.4 - 1e-6);
        EXPECT_LT(t, 0.8);
    }

    player->setInPoint(1.2);
    player->setOutPoint(1.6);
    // The pass under way runs on to the new out point; the loops after it stay in the new range.
    ASSERT_TRUE(collect(60));
    for (size_t i = times.size() - 20; i < times.size(); ++i) {
        EXPECT_GE(times[i], 1.2 - 1e-6) << i;
        EXPECT_LT(times[i], 1.6) << i;
    }
}

TEST_F(VideoPlayerTest, PauseDelaysPresentationByThePausedTime)
{
    ASSERT_TRUE(open("red.mkv"));
    player->play();
    ASSERT_TRUE(waitForFrame());
    player->update();
    const uint64_t start = now;
    EXPECT_EQ(player->currentTime(), 0.0);

    now = start + 10;
    player->pause(true);
    now = start + 3010;
    player->update();
    player->pause(false);

    ASSERT_TRUE(waitForFrame());
    now = start + 3020;
    player->update();
    EXPECT_EQ(player->currentTime(), 0.0) << "the second frame waits out the pause";
    now = start + 3045;
    player->update();
    EXPECT_NEAR(player->currentTime(), 0.04, 1e-6);
}

TEST_F(VideoPlayerTest, FramebufferKeepsTheLastPictureWhenNothingIsDue)
{
    ASSERT_TRUE(open("red.mkv"));
    player->play();
    ASSERT_TRUE(waitForFrame());
    player->update();
    ASSERT_TRUE(nearColour(framebufferPixel(960, 540), {255, 0, 0, 255}, 8));
    // Drawing over the framebuffer shows whether a pass without a due frame redraws it.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, player->texture(), 0);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    player->update();
    EXPECT_TRUE(nearColour(framebufferPixel(960, 540), {0, 255, 0, 255}, 0));
}

TEST_F(VideoPlayerTest, CloseWhileTheWorkerWaitsOnAFullQueueReleasesEveryFrame)
{
    const int before = openMemfdCount(MEMFD_NAME);
    ASSERT_TRUE(open("two-seconds.mkv"));
    player->play();
    // Eight queued frames, and a ninth that the worker holds while it waits for room.
    waitUntil([&] { return openMemfdCount(MEMFD_NAME) - before >= 9; });
    ASSERT_EQ(openMemfdCount(MEMFD_NAME) - before, 9);
    player->close();
    // The close does not wait for the worker: the worker, woken from its wait for room, ends by
    // itself and frees what it holds then. One left waiting would never end.
    ASSERT_TRUE(waitUntil([&] { return !player->isWindingDown(); }));
    // Every frame gave its memfd back: the closed player keeps only the ones for its next start.
    EXPECT_EQ(openMemfdCount(MEMFD_NAME), before + static_cast<int>(VideoPlayer::KEPT_COLUMN_BUFFERS));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->isFrameReady());
    player->close();
    player.reset();
    EXPECT_EQ(openMemfdCount(MEMFD_NAME), before);
}

TEST_F(VideoPlayerTest, CloseAfterPresentingReleasesEverything)
{
    const int before = openMemfdCount(MEMFD_NAME);
    const int kept = static_cast<int>(VideoPlayer::KEPT_COLUMN_BUFFERS);
    // The next start takes the kept memfds, and its close keeps no more than those.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(open("red.mkv"));
        player->play();
        ASSERT_TRUE(passUntil([&] { return player->currentTime() >= 0.2; }));
        player->close();
        // The worker frees what it holds at its end, which the close does not wait for.
        ASSERT_TRUE(waitUntil([&] { return !player->isWindingDown(); }));
        EXPECT_EQ(openMemfdCount(MEMFD_NAME), before + kept);
        player->update();
        EXPECT_FALSE(player->isPlaying());
    }
    player.reset();
    EXPECT_EQ(openMemfdCount(MEMFD_NAME), before);
}

TEST_F(VideoPlayerTest, InAndOutPointsAreExactInEveryLoopMode)
{
    // Key frames of the clip at 0, 2 and 4 s; frame n at n / 25 s, 150 frames.
    struct Case {
        const char* name;
        VideoInputConfig::LoopMode mode;
        double in, out;
        int first, last;
    };
    const Case cases[] = {
        {"Frame 3 to 5", VideoInputConfig::LM_ANY, 3.0, 5.0, 75, 124},
        {"Frame 2.5 to 3.5", VideoInputConfig::LM_ANY, 2.5, 3.5, 63, 87},
        {"Frame 4.5 to the end", VideoInputConfig::LM_ANY, 4.5, 0.0, 113, 149},
        {"Frame, the whole file", VideoInputConfig::LM_ANY, 0.0, 0.0, 0, 149},
        {"Keyframe 3 to 5", VideoInputConfig::LM_BACKWARD, 3.0, 5.0, 50, 124},
        {"Keyframe 2.5 to 3.5", VideoInputConfig::LM_BACKWARD, 2.5, 3.5, 50, 87},
        {"Keyframe 1 to 1.2", VideoInputConfig::LM_BACKWARD, 1.0, 1.2, 0, 29},
        {"Frame, in point on the out point", VideoInputConfig::LM_ANY, 2.5, 2.5, 63, 63},
        {"Frame, out point before the in point", VideoInputConfig::LM_ANY, 5.0, 3.0, 125, 125},
        {"None 3 to 5", VideoInputConfig::LM_NONE, 3.0, 5.0, 50, 124},
        {"None 2.5 to 3.5", VideoInputConfig::LM_NONE, 2.5, 3.5, 50, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open("timed.mkv"));
        player->setLooping(c.mode);
        player->setInPoint(c.in);
        player->setOutPoint(c.out);
        player->play();
        const bool looping = c.mode != VideoInputConfig::LM_NONE;
        // Split into passes through the clip: a pass starts where the number does not rise.
        std::vector<std::vector<int>> passes;
        const std::vector<int> numbers = collectDrawnNumbers([&](const std::vector<int>& drawn) {
            passes.clear();
            for (size_t i = 0; i < drawn.size(); ++i) {
                if (i == 0 || drawn[i] <= drawn[i - 1])
                    passes.emplace_back();
                passes.back().push_back(drawn[i]);
            }
            return passes.size() >= 3;
        });
        ASSERT_FALSE(numbers.empty()) << "no picture";
        ASSERT_EQ(passes.size(), looping ? 3u : 1u);
        for (size_t pass = 0; pass + 1 < passes.size() || (!looping && pass == 0); ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            std::vector<int> expected;
            for (int n = c.first; n <= c.last; ++n)
                expected.push_back(n);
            EXPECT_EQ(passes[pass], expected);
        }
        EXPECT_EQ(player->isPlaying(), looping);
        player->close();
    }
}

size_t endOfStreamLines(const SdlLogCapture& log)
{
    const std::vector<std::string> messages = log.messages();
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.rfind("End of stream", 0) == 0;
    }));
}

TEST_F(VideoPlayerTest, LoopsBetweenInAndOutPointsEndAtTheOutPointWithoutReadingToTheEndOfTheFile)
{
    // Six-second clips (key frames at 0, 2 and 4 s, frame n at n / 25 s) and the cut one of 1.7 s
    // (frames 33 to 74): each pass ends at its out point, having read no further than its last
    // pictures need, even with the out point a few frames before the end of the file.
    struct Case {
        const char* name;
        const char* clip;
        VideoInputConfig::LoopMode mode;
        double in, out;
        int first, last;
    };
    const Case cases[] = {
        {"Frame 1 to 4", "timed.mkv", VideoInputConfig::LM_ANY, 1.0, 4.0, 25, 99},
        {"Keyframe 1 to 4", "timed.mkv", VideoInputConfig::LM_BACKWARD, 1.0, 4.0, 0, 99},
        {"Frame 4.4 to 5.64", "timed.mkv", VideoInputConfig::LM_ANY, 4.4, 5.64, 110, 140},
        {"Frame 4.4 to 5.64 of a clip with sound", "timed-tone.mkv", VideoInputConfig::LM_ANY, 4.4, 5.64, 110, 140},
        {"Cut, frame 0.2 to 1.4", "cut.mov", VideoInputConfig::LM_ANY, 0.2, 1.4, 38, 67},
        {"Cut, keyframe 0.2 to 1.4", "cut.mp4", VideoInputConfig::LM_BACKWARD, 0.2, 1.4, 33, 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdlLogCapture log;
        ASSERT_TRUE(open(c.clip));
        player->setLooping(c.mode);
        player->setInPoint(c.in);
        player->setOutPoint(c.out);
        player->play();
        std::vector<std::vector<int>> passes;
        collectDrawnNumbers([&](const std::vector<int>& drawn) {
            passes.clear();
            for (size_t i = 0; i < drawn.size(); ++i) {
                if (i == 0 || drawn[i] <= drawn[i - 1])
                    passes.emplace_back();
                passes.back().push_back(drawn[i]);
            }
            return passes.size() >= 4;
        });
        ASSERT_EQ(passes.size(), 4u);
        std::vector<int> expected;
        for (int n = c.first; n <= c.last; ++n)
            expected.push_back(n);
        for (size_t pass = 0; pass < 3; ++pass)
            EXPECT_EQ(passes[pass], expected) << "pass " << pass;
        EXPECT_TRUE(player->isPlaying());
        player->close();
        EXPECT_EQ(endOfStreamLines(log), 0u);
    }
}

TEST_F(VideoPlayerTest, LatePassesPresentTheNewestDueFrame)
{
    ASSERT_TRUE(open("timed.mkv"));
    player->play();
    ASSERT_TRUE(waitForWorker());
    player->update();
    ASSERT_EQ(shownFrameNumber(), 0);
    const uint64_t start = now;
    // 50-ms passes against 40-ms frames: every pass shows the frame due at its time.
    while (player->isPlaying() || player->isFrameReady()) {
        ASSERT_TRUE(waitForWorker());
        now += 50;
        player->update();
        const int expected = std::min(static_cast<int>((now - start) / 40), 149);
        ASSERT_NEAR(shownFrameNumber(), expected, 1) << "at " << now - start << " ms";
        ASSERT_NEAR(player->currentTime(), expected * 0.04, 0.04 + 1e-6);
        if (expected == 149)
            break;
    }
    EXPECT_EQ(shownFrameNumber(), 149);
}

TEST_F(VideoPlayerTest, LoopingFileThatCanNoLongerBeReadEnds)
{
    TempDir dir;
    const std::filesystem::path copy = dir / "truncated.mkv";
    // Its sound makes it too large for the reader's buffer, which would hide the truncation.
    std::filesystem::copy_file(Clips::shared().path("timed-tone.mkv"), copy);
    SdlLogCapture log;
    ASSERT_TRUE(player->openFile(copy.string(), nullptr));
    player->setLooping(VideoInputConfig::LM_BACKWARD);
    player->play();
    ASSERT_TRUE(passUntil([&] { return player->currentTime() >= 0.2; }));
    std::filesystem::resize_file(copy, 0);
    ASSERT_TRUE(passUntil([&] { return !player->isPlaying() && !player->isFrameReady(); }));
    // One line for the end of the pass that was playing, one for giving up.
    const auto messages = log.messages();
    const auto worker = std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.rfind("End of stream", 0) == 0 || message.rfind("Looping stopped", 0) == 0;
    });
    EXPECT_LE(worker, 2);
    EXPECT_TRUE(log.contains("Looping stopped: the file cannot be read or sought any more, draining decode"));
    player->close();
}

TEST_F(VideoPlayerTest, OnlyRegularFilesAreOpened)
{
    TempDir dir;
    const std::filesystem::path fifo = dir / "pipe.mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path fifoLink = dir / "link-to-pipe.mkv";
    std::filesystem::create_symlink(fifo, fifoLink);
    const std::string clip = Clips::shared().path("red.mkv");
    for (const std::string& name : {fifo.string(), fifoLink.string(), "concat:" + clip + "|" + clip,
                                    dir.path().string(), std::string("/dev/null"),
                                    std::string("http://127.0.0.1:9/a.mkv")}) {
        SCOPED_TRACE(name);
        player->setErrorString("");
        bool opened = true;
        // An open that waits for a writer on the FIFO is let go after the bound, and fails.
        EXPECT_TRUE(returnsWithoutWriter([&] { opened = player->openFile(name, nullptr); }, {fifo}))
            << "the open waited on the FIFO";
        EXPECT_FALSE(opened);
        EXPECT_EQ(player->errorString(), "File not found/opened.");
    }
    // A name that FFmpeg would read as a protocol is still a file when one is there, and a link
    // to a clip is the clip.
    const std::filesystem::path odd = dir / "concat:red.mkv";
    std::filesystem::copy_file(clip, odd);
    const std::filesystem::path clipLink = dir / "link-to-red.mkv";
    std::filesystem::create_symlink(clip, clipLink);
    for (const std::filesystem::path& name : {odd, clipLink}) {
        player->setErrorString("");
        EXPECT_TRUE(player->openFile(name.string(), nullptr)) << name;
        EXPECT_EQ(player->errorString(), "") << name;
        EXPECT_EQ(player->width(), 256) << name;
    }
}

TEST_F(VideoPlayerTest, AFileThatNamesOtherFilesIsRefusedWithoutOpeningThem)
{
    TempDir dir;
    const std::filesystem::path fifo = dir / "pipe.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string clip = Clips::shared().path("container.ts");
    // FFmpeg reads the file through the descriptor's path, so a list's relative names are those
    // of the player's open descriptors.
    const platform::UniqueFd heldFifo(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const platform::UniqueFd heldClip(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(heldFifo.valid() && heldClip.valid());
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"playlist-of-fifo.mp4", hlsPlaylist(fifo.string())},
        {"playlist-of-clip.mp4", hlsPlaylist(clip)},
        {"list-of-fifo.mkv", concatList(std::to_string(heldFifo.get()))},
        {"list-of-clip.mov", concatList(std::to_string(heldClip.get()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, c.content);
        player->setErrorString("");
        bool opened = true;
        EXPECT_TRUE(returnsWithoutWriter([&] { opened = player->openFile((dir / c.name).string(), nullptr); }, {fifo}))
            << "the open waited on the FIFO";
        EXPECT_FALSE(opened);
        EXPECT_EQ(player->errorString(), "File not found/opened.");
    }
}

TEST_F(VideoPlayerTest, SampleTablesThatClaimMoreThanTheFileHoldsCostThePlayerNoMoreThanTheCheckAllows)
{
    TempDir dir;
    const std::string small = readFile(Clips::shared().path("small.mp4"));
    const std::string sixTracks = readFile(Clips::shared().path("six-tracks.mp4"));
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(sixTracks.empty());
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    };
    // FFmpeg alone builds gigabytes of index for the first two, seconds long, and past its cap
    // on a single allocation keeps no picture of them; the others stay below that cap, tens of
    // megabytes a track. Whichever of those FFmpeg shows a first picture of opens.
    const Case cases[] = {
        {"80 million samples", withClaimedSamples(small, 80'000'000, 100), false},
        {"80 million samples in each of six tracks", withClaimedSamples(sixTracks, 80'000'000, 100), false},
        {"600 000 samples", withClaimedSamples(small, 600'000, 100), false},
        {"600 000 samples in each of six tracks", withClaimedSamples(sixTracks, 600'000, 100), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir / "bomb.mp4";
        writeFile(file, c.bytes);
        player->setErrorString("");
        const size_t peakBefore = peakResidentBytes();
        EXPECT_EQ(player->openFile(file.string(), nullptr), c.opens);
        EXPECT_LT(peakResidentBytes() - peakBefore, MediaCheckLimits{}.memory);
        EXPECT_EQ(player->errorString(), c.opens ? "" : "File not found/opened.");
        player->close();
    }
    for (const char* clip : {"small.mp4", "six-tracks.mp4"}) {
        SCOPED_TRACE(clip);
        player->setErrorString("");
        EXPECT_TRUE(open(clip));
        EXPECT_EQ(player->width(), 64);
    }
}

TEST_F(VideoPlayerTest, LongRecordingsWithManySoundTracksAndCompressedHeadersOpenWithinTheIndexBudget)
{
    TempDir dir;
    const std::string sixSound = readFile(Clips::shared().path("six-sound.mp4"));
    const std::string small = readFile(Clips::shared().path("small.mp4"));
    ASSERT_FALSE(sixSound.empty());
    ASSERT_FALSE(small.empty());
    // Two and a half hours of AAC at 48 kHz in each of six tracks, a byte a sample, indexed whole:
    // more than a million samples past what all tracks together once could claim.
    constexpr uint32_t SOUND = 421'875;
    const std::string recording = withoutEditLists(withTrackSamples(
        sixSound + freeBox(6 * SOUND + 16), std::vector<uint32_t>(6, SOUND), 1, std::vector<uint32_t>(6, 1024)));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"six long tracks of sound", recording},
        {"a compressed movie header", withCompressedMovie(small)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::filesystem::path file = dir / "clip.mp4";
        writeFile(file, c.bytes);
        player->setErrorString("");
        const size_t peakBefore = peakResidentBytes();
        ASSERT_TRUE(player->openFile(file.string(), nullptr));
        EXPECT_LT(peakResidentBytes() - peakBefore, MediaCheckLimits{}.memory);
        EXPECT_EQ(player->width(), 64);
        EXPECT_EQ(player->errorString(), "");
        player->close();
    }
}

TEST_F(VideoPlayerTest, ClipsWithUncompressedSoundInTheirTablesOpenWhateverTheirName)
{
    TempDir dir;
    const std::filesystem::path renamed = dir / "pcm.mp4";
    std::filesystem::create_hard_link(Clips::shared().path("pcm.mov"), renamed);
    for (const std::string& clip : {Clips::shared().path("pcm.mov"), renamed.string(), Clips::shared().path("late-pcm.mov")}) {
        SCOPED_TRACE(clip);
        player->setErrorString("");
        ASSERT_TRUE(player->openFile(clip, nullptr));
        EXPECT_EQ(player->width(), 16);
        EXPECT_EQ(player->errorString(), "");
        player->close();
    }
}

// Pictures that grow to 370 kB a packet after the first ten: the packets read ahead while the
// picture queue is full never pass their byte bound by more than a packet, however many fit in
// the count.
TEST_F(VideoPlayerTest, ThePacketsReadAheadStayWithinTheirByteBound)
{
    constexpr size_t LARGEST_PACKET = 400 << 10;
    ASSERT_TRUE(open("heavy-pictures.mkv"));
    player->setLooping(VideoInputConfig::LM_NONE);
    player->play();
    const auto withinBound = [&] {
        EXPECT_LE(player->waitingBytes(), VideoPlayer::MAX_WAITING_BYTES + LARGEST_PACKET);
        return player->waitingBytes();
    };
    // No picture is shown until the read-ahead has filled: however slow the decoder, the queue of
    // pictures fills and the worker goes on reading.
    EXPECT_TRUE(waitUntil([&] { return withinBound() > VideoPlayer::MAX_WAITING_BYTES / 2; }))
        << "the read-ahead never filled";
    ASSERT_TRUE(passUntil([&] {
        withinBound();
        return !player->isPlaying() && !player->isFrameReady();
    }));
    EXPECT_EQ(player->waitingBytes(), 0u);
}

TEST_F(VideoPlayerTest, APictureLargerThanTheLargestLaterInTheStreamIsNotDecoded)
{
    // Five pictures of 64 x 64, then one of 4096 x 4096 in headers of its own: the file is
    // accepted for its first headers.
    TempDir dir;
    const std::filesystem::path file = dir / "growing.ts";
    writeFile(file, readFile(Clips::shared().path("small.ts")) + readFile(Clips::shared().path("4096.ts")));
    ASSERT_TRUE(player->openFile(file.string(), nullptr));
    EXPECT_EQ(player->width(), 64);
    player->play();
    ASSERT_TRUE(waitUntil([this] { return !player->isPlaying(); }, std::chrono::seconds(20)));
    EXPECT_EQ(static_cast<ObservedVideoPlayer*>(player.get())->queuedPictures(), 5u);
    player->close();
}

TEST_F(VideoPlayerTest, EveryContainerOfAClipShowsItsFirstPicture)
{
    for (const char* clip : {"container.mkv", "container.mp4", "container.mov", "container.ts", "container.avi"}) {
        SCOPED_TRACE(clip);
        ASSERT_TRUE(open(clip));
        EXPECT_DOUBLE_EQ(player->fps(), 25.0);
        player->play();
        const std::vector<int> numbers = collectDrawnNumbers([](const std::vector<int>& drawn) { return !drawn.empty(); });
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), 0);
        player->close();
    }
}

// The luma of every picture ffmpeg decodes from a camcorder clip, in presentation order.
std::vector<std::string> ffmpegPictures(const std::string& clip)
{
    TempDir dir;
    const std::filesystem::path raw = dir / "pictures.gray";
    if (!makeClip(raw, {"-i", clip, "-f", "rawvideo", "-pix_fmt", "gray", "-fps_mode", "passthrough"}))
        return {};
    const std::string bytes = readFile(raw);
    const size_t pictureBytes = static_cast<size_t>(CAMCORDER_WIDTH) * CAMCORDER_HEIGHT;
    std::vector<std::string> pictures;
    for (size_t at = 0; at + pictureBytes <= bytes.size(); at += pictureBytes)
        pictures.push_back(bytes.substr(at, pictureBytes));
    return pictures;
}

// Rows of a camcorder clip's picture where the framebuffer is compared with it. The picture fills
// the framebuffer 7.5 times enlarged, its top row at the top; each pixel is read at the centre
// of its enlargement.
constexpr double PICTURE_SCALE = 1080.0 / CAMCORDER_HEIGHT;
const std::vector<int> COMPARED_ROWS = {3, 40, 72, 110, 140};

int framebufferCoordinate(int pictureCoordinate)
{
    return static_cast<int>((pictureCoordinate + 0.5) * PICTURE_SCALE);
}

std::vector<int> comparedFramebufferRows()
{
    std::vector<int> ys;
    for (int row : COMPARED_ROWS)
        ys.push_back(1079 - framebufferCoordinate(row));
    return ys;
}

// The largest difference, in levels of 255, between the framebuffer's compared rows and a
// camcorder clip's picture as ffmpeg decodes it to full-range grey.
int differenceFromPicture(const std::vector<std::vector<uint8_t>>& rows, const std::string& luma)
{
    int worst = 0;
    for (size_t r = 0; r < rows.size(); ++r)
        for (int column = 1; column < CAMCORDER_WIDTH; column += 3) {
            const int expected = static_cast<uint8_t>(luma[static_cast<size_t>(COMPARED_ROWS[r] * CAMCORDER_WIDTH + column)]);
            const size_t x = static_cast<size_t>(framebufferCoordinate(column));
            worst = std::max(worst, std::abs(rows[r][x * 4] - expected));
        }
    return worst;
}

void VideoPlayerTest::expectLoopsAsFfmpegShows(const LoopCase& c, size_t pictureCount)
{
    // Tolerance of the shader's colour conversion; a picture decoded without its references is grey.
    constexpr int TOLERANCE = 12;
    const std::vector<int> ys = comparedFramebufferRows();
    const std::string name = std::string(c.clip) + (c.mode == VideoInputConfig::LM_ANY ? ", frame" : ", key frame") +
                             " mode from " + std::to_string(c.in);
    SCOPED_TRACE(name);
    const std::vector<std::string> pictures = ffmpegPictures(Clips::shared().path(c.clip));
    ASSERT_EQ(pictures.size(), pictureCount);
    ASSERT_TRUE(open(c.clip));
    player->setLooping(c.mode);
    player->setInPoint(c.in);
    player->play();
    std::vector<std::vector<int>> passes;
    int smeared = 0;
    std::string firstSmeared;
    const auto deadline = Clock::now() + HANG_BACKSTOP;
    // Three whole passes and the first picture of the fourth.
    while (passes.size() < 4 && Clock::now() < deadline) {
        ASSERT_TRUE(waitForWorker());
        ASSERT_TRUE(player->isPlaying());
        fillFramebuffer(0.0f, 1.0f, 0.0f);
        now += 40;
        player->update();
        const auto rows = framebufferRows(ys);
        if (rows[0][0] < 96 && rows[0][1] > 160)
            continue;
        const int frame = static_cast<int>(std::lround(player->currentTime() * 25.0));
        ASSERT_GE(frame, 0);
        ASSERT_LT(frame, static_cast<int>(pictureCount));
        if (passes.empty() || frame <= passes.back().back())
            passes.emplace_back();
        passes.back().push_back(frame);
        const int difference = differenceFromPicture(rows, pictures[static_cast<size_t>(frame)]);
        if (difference > TOLERANCE && smeared++ == 0)
            firstSmeared = "frame " + std::to_string(frame) + " of pass " + std::to_string(passes.size() - 1) + ", " +
                           std::to_string(difference) + " levels off";
    }
    EXPECT_EQ(smeared, 0) << "the first: " << firstSmeared;
    ASSERT_EQ(passes.size(), 4u);
    std::vector<int> expected;
    for (int n = c.first; n < static_cast<int>(pictureCount); ++n)
        expected.push_back(n);
    for (size_t pass = 0; pass < 3; ++pass)
        EXPECT_EQ(passes[pass], expected) << "pass " << pass;
    EXPECT_EQ(passes[3].front(), c.first);
    player->close();
}

TEST_F(VideoPlayerTest, LoopsShowOnlyPicturesDecodedWithTheirReferencesInEveryContainer)
{
    // Frame n at n / 25 s, 75 frames; the key frames at 0 only, or every second (the later ones
    // open, their leading pictures decodable only from the key frame before).
    const LoopCase cases[] = {
        {"one-key.ts", VideoInputConfig::LM_BACKWARD, 0.0, 0},
        {"one-key.m2ts", VideoInputConfig::LM_ANY, 0.0, 0},
        {"key-a-second.ts", VideoInputConfig::LM_BACKWARD, 0.0, 0},
        {"key-a-second.m2ts", VideoInputConfig::LM_BACKWARD, 0.0, 0},
        {"one-key.ts", VideoInputConfig::LM_ANY, 1.4, 35},
        {"key-a-second.ts", VideoInputConfig::LM_ANY, 1.4, 35},
        {"key-a-second.m2ts", VideoInputConfig::LM_BACKWARD, 1.4, 25},
        {"key-a-second.mkv", VideoInputConfig::LM_BACKWARD, 2.2, 50},
        {"key-a-second.mp4", VideoInputConfig::LM_ANY, 1.4, 35},
        {"key-a-second.mov", VideoInputConfig::LM_BACKWARD, 1.4, 25},
    };
    for (const LoopCase& c : cases)
        expectLoopsAsFfmpegShows(c, 75);
}

TEST_F(VideoPlayerTest, ClipsCutWithoutReencodingPlayFromTheCutOnEveryPass)
{
    // The camcorder clips cut at 1.32 s: ffmpeg shows their frames 33 to 74, at 0 to 1.64 s of
    // the cut; the key frame before the cut and the pictures up to it are in the file for their
    // references only. With a key frame a second the next one is at 0.68 s (picture 17); the
    // clip with one key frame has none after the cut.
    const LoopCase cases[] = {
        {"cut-one-key.mp4", VideoInputConfig::LM_BACKWARD, 0.0, 0},
        {"cut-one-key.mp4", VideoInputConfig::LM_ANY, 0.6, 15},
        {"cut.mp4", VideoInputConfig::LM_BACKWARD, 0.0, 0},
        {"cut.mov", VideoInputConfig::LM_BACKWARD, 0.0, 0},
        {"cut.mp4", VideoInputConfig::LM_ANY, 1.0, 25},
        {"cut.mov", VideoInputConfig::LM_ANY, 0.4, 10},
        // The key frame at or before the in point lies before the cut: the pass starts at the cut.
        {"cut.mp4", VideoInputConfig::LM_BACKWARD, 0.4, 0},
        {"cut.mov", VideoInputConfig::LM_BACKWARD, 1.0, 17},
    };
    for (const LoopCase& c : cases)
        expectLoopsAsFfmpegShows(c, 42);
}

TEST_F(VideoPlayerTest, ARecordingCutShortInItsLaidOutFileLoopsWhereItsDataEnds)
{
    // A recorder lays out its file ahead and a power loss cuts the recording short: a second of
    // clip, then a terabyte that was never written, which a reader scanning it for the next
    // element would take hours over.
    TempDir dir;
    const std::filesystem::path file = dir / "recording.mkv";
    std::filesystem::copy_file(Clips::shared().path("container.mkv"), file);
    std::error_code error;
    std::filesystem::resize_file(file, std::filesystem::file_size(file) + (uintmax_t{1} << 40), error);
    if (error)
        GTEST_SKIP() << "the file system holds no such file: " << error.message();
    ASSERT_TRUE(player->openFile(file.string(), nullptr));
    EXPECT_NEAR(player->duration(), 1.0, 0.05);
    player->setLooping(VideoInputConfig::LM_BACKWARD);
    player->play();
    // Every pass, once the worker has filled its queue, shows the next picture; the one after
    // the last picture of a pass shows the first of the next.
    std::vector<int> shown;
    for (int pass = 0; pass < 3 * 25 + 1; ++pass) {
        ASSERT_TRUE(waitForWorker());
        ASSERT_TRUE(player->isPlaying());
        fillFramebuffer(0.0f, 1.0f, 0.0f);
        now += 40;
        player->update();
        shown.push_back(shownFrameNumber());
    }
    std::vector<int> expected;
    for (int loop = 0; loop < 3; ++loop)
        for (int n = 0; n < 25; ++n)
            expected.push_back(n);
    expected.push_back(0);
    EXPECT_EQ(shown, expected);
    player->close();
}

TEST(VideoPlayerFunctions, SeekLandingStartsAtAKeyPacketNoLaterThanTheTarget)
{
    struct Case {
        const char* name;
        bool key;
        double time, target;
        bool fromStart;
        SeekLanding landing;
    };
    const Case cases[] = {
        {"key packet on the target", true, 2.0, 2.0, false, SL_Decode},
        {"key packet before the target", true, 1.0, 2.0, false, SL_Decode},
        {"key packet within a stamp's rounding of the target", true, 2.0004, 2.0, false, SL_Decode},
        {"picture before the key packet", false, 1.9, 2.0, false, SL_Skip},
        {"picture of unknown time", false, -INFINITY, 2.0, false, SL_Skip},
        {"key packet past the target", true, 2.1, 2.0, false, SL_SeekEarlier},
        {"picture past the target", false, 2.1, 2.0, false, SL_SeekEarlier},
        {"key packet past the target, from the start", true, 2.1, 2.0, true, SL_Decode},
        {"picture past the target, from the start", false, 2.1, 2.0, true, SL_Skip},
    };
    for (const Case& c : cases)
        EXPECT_EQ(seekLanding(c.key, c.time, c.target, c.fromStart), c.landing) << c.name;
}

TEST(VideoPlayerFunctions, CutAudioKeepsTheSamplesBetweenTwoTimes)
{
    AudioFrame block;
    block.params = {platform::AUDIO_FORMAT_F32, 1, 1000};
    block.pts = 2.0;
    for (int i = 0; i < 100; ++i) {
        const float sample = static_cast<float>(i);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&sample);
        block.data.insert(block.data.end(), bytes, bytes + sizeof sample);
    }
    const auto samples = [](const AudioFrame& b) {
        std::vector<float> values(b.data.size() / sizeof(float));
        std::memcpy(values.data(), b.data.data(), b.data.size());
        return values;
    };
    AudioFrame cut = block;
    ASSERT_TRUE(cutAudio(cut, 2.010, 2.015));
    EXPECT_EQ(samples(cut), (std::vector<float>{10, 11, 12, 13, 14}));
    EXPECT_DOUBLE_EQ(cut.pts, 2.010);
    cut = block;
    ASSERT_TRUE(cutAudio(cut, -INFINITY, INFINITY));
    EXPECT_EQ(cut.data, block.data);
    cut = block;
    EXPECT_FALSE(cutAudio(cut, 2.1, INFINITY)) << "after the block";
    cut = block;
    EXPECT_FALSE(cutAudio(cut, 0.0, 2.0)) << "before the block";
    cut = block;
    ASSERT_TRUE(cutAudio(cut, 2.095, 3.0));
    EXPECT_EQ(samples(cut), (std::vector<float>{95, 96, 97, 98, 99}));
}

// ffmpeg's sine source has an amplitude of 1/8; spreading it over two channels (and mixing the
// centre of six down to two) lowers it by 3 dB.
constexpr double MONO_TONE = 0.125;
constexpr double STEREO_TONE = 0.125 * 0.70710678;

// The sound of a clip, as the device played it.
struct ClipSound {
    std::vector<float> left;
    std::vector<float> right;
};

// The playback device on SDL's disk driver with one stream for the player.
struct SoundDevice {
    explicit SoundDevice(int bufferDelayMs) : disk(bufferDelayMs)
    {
        audio.initialize();
        if (AudioDevice* device = audio.audioDevice(0))
            stream = device->createStream();
    }

    DiskAudio disk;
    AudioSystem audio;
    AudioStream* stream = nullptr;
};

class VideoPlayerAudioTest : public VideoPlayerTest {
protected:
    // Opens a clip with its sound on the device; the picture clock follows the device.
    bool openOnDevice(const std::string& clip, SoundDevice& device)
    {
        if (device.stream == nullptr || !player->openFile(Clips::shared().path(clip), device.stream))
            return false;
        clockFromDevice(device.disk);
        return true;
    }

    ClipSound play(const std::string& clip, float volume)
    {
        const std::string file = Clips::shared().path(clip);
        DiskAudio disk(SLOW_DEVICE_DELAY * CHECKER_SLOWDOWN);
        EXPECT_TRUE(disk.started());
        AudioSystem audio;
        audio.initialize();
        AudioDevice* device = audio.audioDevice(0);
        EXPECT_NE(device, nullptr);
        if (device == nullptr)
            return {};
        const DeviceRelease release{*this};
        AudioStream* stream = device->createStream();
        stream->setVolume(volume);
        EXPECT_TRUE(player->openFile(file, stream));
        EXPECT_TRUE(stream->isBound());
        clockFromDevice(disk);
        player->play();
        // The sound is handed over as the picture clock reaches it, so the passes go on past the
        // clip's one second.
        EXPECT_TRUE(passUntil([&] { return !player->isPlaying() && !player->isFrameReady(); }));
        const uint64_t ended = devicePosition(disk);
        EXPECT_TRUE(passUntil([&] { return devicePosition(disk) > ended + 1200; }, 0));
        player->close();
        EXPECT_FALSE(stream->isBound());
        audio.finalize();
        const auto samples = disk.readSamples();
        return {audibleChannel(samples, 2, 0), audibleChannel(samples, 2, 1)};
    }
};

TEST_F(VideoPlayerAudioTest, ToneArrivesAtFrequencyAndLevel)
{
    for (float volume : {1.0f, 0.1f}) {
        SCOPED_TRACE(volume);
        const ClipSound sound = play("s16.mkv", volume);
        EXPECT_NEAR(loudSampleCount(sound.left), 48000u, 2400u);
        EXPECT_NEAR(toneFrequency(sound.left, 48000), 440.0, 2.0);
        EXPECT_NEAR(peakLevel(sound.left), STEREO_TONE * volume, 0.004 * volume);
        EXPECT_EQ(sound.left, sound.right);
    }
}

TEST_F(VideoPlayerAudioTest, EveryTrackFormatIsConvertedToFloat)
{
    struct Case {
        const char* clip;
        double level;
        double tolerance;
    };
    for (const Case& c : {Case{"s32.mkv", STEREO_TONE, 0.004}, Case{"f32-mono.mkv", MONO_TONE, 0.004},
                          Case{"with-audio.mkv", STEREO_TONE, 0.01}, Case{"six-44100.mkv", STEREO_TONE, 0.01}}) {
        SCOPED_TRACE(c.clip);
        const ClipSound sound = play(c.clip, 1.0f);
        EXPECT_NEAR(loudSampleCount(sound.left), 48000u, 4800u);
        EXPECT_NEAR(toneFrequency(sound.left, 48000), 440.0, 3.0);
        EXPECT_NEAR(peakLevel(sound.left), c.level, c.tolerance);
        player->close();
    }
}

// The most samples in a row that are silent: a gap in a tone.
size_t longestQuietRun(const std::vector<float>& samples)
{
    size_t longest = 0;
    size_t quiet = 0;
    for (float sample : samples) {
        quiet = std::fabs(sample) < 1e-3f ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    return longest;
}

// A click (a loud sample after 10 ms of silence) in the device output, on the left channel: the
// millisecond at which it begins and how many of its samples are loud.
struct Click {
    uint64_t at = 0;
    size_t loudSamples = 0;
};

std::vector<Click> findClicks(const std::vector<float>& interleaved)
{
    std::vector<Click> clicks;
    size_t lastLoud = 0;
    for (size_t frame = 0; frame * 2 < interleaved.size(); ++frame) {
        if (std::fabs(interleaved[frame * 2]) < 0.05f)
            continue;
        if (clicks.empty() || frame - lastLoud > 480)
            clicks.push_back({frame * 1000 / 48000, 0});
        ++clicks.back().loudSamples;
        lastLoud = frame;
    }
    return clicks;
}

TEST_F(VideoPlayerAudioTest, SoundStaysWithThePictureThroughPausesLoopsAndAStalledDevice)
{
    const std::string file = Clips::shared().path("clicks.mkv");
    SoundDevice sound(SLOWER_DEVICE_DELAY);
    const DeviceRelease release{*this};
    ASSERT_NE(sound.stream, nullptr);
    DiskAudio& disk = sound.disk;
    AudioStream* stream = sound.stream;
    ASSERT_TRUE(player->openFile(file, stream));
    // Loops of 0.3 s around the flash and click at 1 s, each starting off a key frame.
    player->setLooping(VideoInputConfig::LM_ANY);
    player->setInPoint(0.85);
    player->setOutPoint(1.15);
    clockFromDevice(disk);
    player->play();

    // Both read against the device's clock, which is the player's: when the flash frame (25)
    // is first drawn, and where the clicks are in the written sound.
    std::vector<uint64_t> flashes;
    bool flashShown = false;
    double mostQueued = 0.0;
    const std::vector<size_t> pauseAfterFlash = {5, 12};
    constexpr size_t STALL_AFTER_FLASH = 8;
    size_t pauses = 0;
    uint64_t resumeAt = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(150);
    while (flashes.size() < 21 && Clock::now() < deadline) {
        player->update();
        const uint64_t at = devicePosition(disk);
        const bool flash = shownFrameNumber() == 25;
        if (flash && !flashShown)
            flashes.push_back(at);
        flashShown = flash;
        if (resumeAt == 0 && pauses < pauseAfterFlash.size() && flashes.size() == pauseAfterFlash[pauses] &&
            at >= flashes.back() + 100) {
            player->pause(true);
            resumeAt = at + 400;
            ++pauses;
        } else if (resumeAt != 0 && at >= resumeAt) {
            player->pause(false);
            resumeAt = 0;
        }
        // Between two flashes the device falls behind by more than the tolerance at once: the
        // sound it holds has to follow, not only the sound put in after it.
        if (flashes.size() == STALL_AFTER_FLASH && deviceLag == 0 && at >= flashes.back() + 100)
            deviceLag = 60;
        mostQueued = std::max(mostQueued, stream->queuedSeconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(flashes.size(), 21u);
    EXPECT_EQ(deviceLag, 60u);
    ASSERT_TRUE(disk.waitForSamples(disk.sampleCount() + 2 * 48000 / 2));
    player->close();
    sound.audio.finalize();

    const std::vector<Click> clicks = findClicks(disk.readSamples());
    ASSERT_GE(clicks.size(), flashes.size());
    const auto distance = [](uint64_t a, uint64_t b) { return std::llabs(static_cast<long long>(a - b)); };
    for (size_t i = 0; i < flashes.size(); ++i) {
        const auto nearest = std::min_element(clicks.begin(), clicks.end(), [&](const Click& a, const Click& b) {
            return distance(a.at, flashes[i]) < distance(b.at, flashes[i]);
        });
        EXPECT_LE(distance(nearest->at, flashes[i]), 40) << "flash " << i << " at " << flashes[i];
        // The click lasts 4 ms: each loop's sound from its first picture on.
        EXPECT_GE(nearest->loudSamples, 180u) << "flash " << i << " at " << flashes[i];
    }
    EXPECT_EQ(pauses, 2u);
    EXPECT_LT(mostQueued, 0.6) << "sound queued ahead of the device";
}

TEST_F(VideoPlayerAudioTest, EveryLoopPlaysItsWholeSound)
{
    struct Case {
        const char* name;
        const char* clip;
        double in, out;
        int loops;
    };
    const Case cases[] = {
        // Far from the key frame before them, so that the worker reads seconds of sound ahead of
        // the pictures it decodes; the frame before the out point ends past it.
        {"loops of 0.2 s", "timed-tone.mkv", 0.9, 1.1, 10},
        // Each reads the sound up to its out point, not the file to its end.
        {"loops ending 0.36 s before the end of the file", "timed-tone.mkv", 4.4, 5.64, 4},
        // The sound up to the out point lies in the file after the pictures of the whole second.
        {"loops in a file of pieces", "tone-in-fragments.mov", 1.2, 1.6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundDevice device(SLOW_DEVICE_DELAY * CHECKER_SLOWDOWN);
        const DeviceRelease release{*this};
        SdlLogCapture log;
        ASSERT_TRUE(openOnDevice(c.clip, device));
        DiskAudio& disk = device.disk;
        player->setLooping(VideoInputConfig::LM_ANY);
        player->setInPoint(c.in);
        player->setOutPoint(c.out);
        player->play();
        int loops = 0;
        double shown = -1.0;
        ASSERT_TRUE(passUntil(
            [&] {
                if (player->currentTime() < shown)
                    ++loops;
                shown = player->currentTime();
                return loops == c.loops;
            },
            0));
        // The device plays the loops' sound some time after their pictures, and a busy machine
        // delays it further: the passes go on until another half second has reached the file.
        const size_t written = disk.sampleCount();
        ASSERT_TRUE(passUntil([&] { return disk.sampleCount() >= written + 2 * 48000 / 2; }, 0));
        player->close();
        device.audio.finalize();
        EXPECT_EQ(endOfStreamLines(log), 0u);

        // The tone from the first picture on, with no silence put in where a loop's sound was missing.
        const std::vector<float> sound = audibleChannel(disk.readSamples(), 2, 0);
        EXPECT_GE(sound.size(), static_cast<size_t>(c.loops * (c.out - c.in) * 48000 - 1));
        EXPECT_LE(longestQuietRun(sound), 4u) << "a gap in the sound";
    }
}

// A sound packet of a million samples (22 s) after 0.3 s of ordinary ones: the device is handed
// the sound just ahead of the picture, a piece at a time, never the whole packet in a pass, and
// the tone goes on through it to its end.
TEST_F(VideoPlayerAudioTest, AHugeSoundPacketReachesTheDeviceInPiecesAsThePictureGoesOn)
{
    SoundDevice device(SLOW_DEVICE_DELAY * CHECKER_SLOWDOWN);
    const DeviceRelease release{*this};
    ASSERT_TRUE(openOnDevice("huge-sound.mkv", device));
    player->play();
    double mostQueued = 0.0;
    ASSERT_TRUE(passUntil(
        [&] {
            mostQueued = std::max(mostQueued, device.stream->queuedSeconds());
            return player->currentTime() >= 1.1;
        },
        0));
    // What feeds the stream reaches half a second past the picture at most, a piece more at its end.
    EXPECT_LT(mostQueued, 0.5 + VideoPlayer::AUDIO_PIECE_SECONDS + 0.1);
    const uint64_t shown = devicePosition(device.disk);
    ASSERT_TRUE(passUntil([&] { return devicePosition(device.disk) > shown + 700; }, 0));
    player->close();
    device.audio.finalize();
    const std::vector<float> sound = audibleChannel(device.disk.readSamples(), 2, 0);
    EXPECT_GE(loudSampleCount(sound), 48000u * 95 / 100) << "the tone stopped at the large packet";
    EXPECT_LE(longestQuietRun(sound), 4u) << "a gap in the sound";
}

// The millisecond (at 48 kHz) at which a tone of frequency low turns into one of frequency high,
// searched between two sample indexes of one channel: the first rising zero crossing from which
// three periods in a row are nearer high's; -1 when there is none.
double toneStepAt(const std::vector<float>& channel, size_t from, size_t to, double low, double high)
{
    std::vector<double> crossings;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, channel.size()); ++i)
        if (channel[i - 1] < 0.0f && channel[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) +
                                channel[i - 1] / (static_cast<double>(channel[i - 1]) - channel[i]));
    const auto nearHigh = [&](size_t j) {
        const double frequency = 48000.0 / (crossings[j + 1] - crossings[j]);
        return std::fabs(frequency - high) < std::fabs(frequency - low);
    };
    for (size_t j = 1; j + 3 < crossings.size(); ++j)
        if (!nearHigh(j - 1) && nearHigh(j) && nearHigh(j + 1) && nearHigh(j + 2))
            return crossings[j] * 1000.0 / 48000.0;
    return -1.0;
}

// Each container a test of its own: the device keeps real time, slowed under a sanitizer.
class VideoPlayerSlowPassTest : public VideoPlayerAudioTest, public testing::WithParamInterface<const char*> {};

// Passes that a costly draw or a build holds, 0.3 s and then 1 s each: the device plays the tone
// through them without a gap, and once the passes are quick again the picture is where the sound
// is. The frame of every whole second is compared with the step of the tone at that second.
TEST_P(VideoPlayerSlowPassTest, SoundPlaysThroughSlowPassesAndThePictureKeepsToIt)
{
    constexpr uint64_t SHORT_HOLDS_UNTIL = 1500;
    constexpr uint64_t LONG_HOLDS_UNTIL = 4500;
    constexpr uint64_t SETTLED_FROM = 5500;
    const char* clip = GetParam();
    SoundDevice device(SLOW_DEVICE_DELAY * CHECKER_SLOWDOWN);
    const DeviceRelease release{*this};
    ASSERT_TRUE(openOnDevice(clip, device));
    DiskAudio& disk = device.disk;
    fillFramebuffer(0.0f, 1.0f, 0.0f);
    player->play();
    // Device milliseconds of the first picture, and of each whole second's frame when first drawn.
    int64_t first = -1;
    std::map<int, uint64_t> secondsShown;
    uint64_t nextPass = 0;
    const auto deadline = Clock::now() + HANG_BACKSTOP;
    while ((player->isPlaying() || player->isFrameReady()) && Clock::now() < deadline) {
        ASSERT_TRUE(waitUntil([&] { return devicePosition(disk) >= nextPass; }));
        const uint64_t at = devicePosition(disk);
        player->update();
        const int shown = shownFrameNumber();
        if (shown >= 0 && first < 0)
            first = static_cast<int64_t>(at);
        if (shown > 0 && shown % 25 == 0)
            secondsShown.emplace(shown / 25, at);
        const uint64_t since = first < 0 ? 0 : at - static_cast<uint64_t>(first);
        const uint64_t hold = first < 0 ? 16 : since < SHORT_HOLDS_UNTIL ? 300 : since < LONG_HOLDS_UNTIL ? 1000 : 16;
        nextPass = at + hold;
    }
    ASSERT_FALSE(player->isPlaying()) << "the clip did not end";
    ASSERT_GE(first, 0);
    const uint64_t ended = devicePosition(disk);
    ASSERT_TRUE(passUntil([&] { return devicePosition(disk) > ended + 700; }, 0));
    player->close();
    device.audio.finalize();

    const std::vector<float> samples = disk.readSamples();
    std::vector<float> left(samples.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = samples[i * 2];
    const auto gapMs = [&](uint64_t fromMs, uint64_t toMs) {
        const auto from = std::min(left.size(), static_cast<size_t>(fromMs * 48));
        const auto to = std::min(left.size(), static_cast<size_t>(toMs * 48));
        return static_cast<double>(longestQuietRun({left.begin() + static_cast<long>(from), left.begin() + static_cast<long>(to)})) / 48.0;
    };
    const auto start = static_cast<uint64_t>(first);
    const double shortHoldGap = gapMs(start + 100, start + SHORT_HOLDS_UNTIL);
    const double longHoldGap = gapMs(start + SHORT_HOLDS_UNTIL, start + LONG_HOLDS_UNTIL);
    EXPECT_LE(shortHoldGap, 3.0) << "ms of silence while passes took 0.3 s";
    EXPECT_LE(longHoldGap, 3.0) << "ms of silence while passes took 1 s";
    EXPECT_LE(longestQuietRun(audibleChannel(samples, 2, 0)), 144u) << "a gap in the sound";

    int compared = 0;
    double worstOffset = 0.0;
    for (const auto& [second, shownAt] : secondsShown) {
        if (shownAt < start + SETTLED_FROM)
            continue;
        const double step = toneStepAt(left, (shownAt - 300) * 48, (shownAt + 300) * 48, 440.0 + 220.0 * (second - 1),
                                       440.0 + 220.0 * second);
        ASSERT_GE(step, 0.0) << "no step of the tone near second " << second;
        const double offset = step - static_cast<double>(shownAt);
        EXPECT_LE(std::fabs(offset), 40.0) << "the sound of second " << second << " against its picture";
        worstOffset = std::fabs(offset) > std::fabs(worstOffset) ? offset : worstOffset;
        ++compared;
    }
    EXPECT_GE(compared, 2);
    std::printf("[ measured ] %s: longest gap %.1f ms at 0.3 s passes, %.1f ms at 1 s passes; "
                "sound after picture by %.1f ms at most once the passes are quick\n",
                clip, shortHoldGap, longHoldGap, worstOffset);
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoPlayerSlowPassTest, testing::Values("held-tone.mov", "held-tone.mp4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(std::string("held-tone.").size());
                         });

// The close does not wait for the worker, which tops the stream up while it waits for room in the
// picture queue: once the close has returned, the engine may free the stream, and the worker,
// winding down, leaves it alone.
TEST_F(VideoPlayerAudioTest, AClosedPlayersWorkerLeavesItsStreamAlone)
{
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        SoundDevice device(SLOW_DEVICE_DELAY);
        const DeviceRelease release{*this};
        ASSERT_TRUE(openOnDevice("held-tone.mov", device));
        player->play();
        ASSERT_TRUE(passUntil([&] { return player->currentTime() > 0.1; }, 0));
        ASSERT_TRUE(waitForWorker());
        EXPECT_GT(device.stream->queuedSeconds(), 0.0);
        player->close();
        EXPECT_FALSE(device.stream->isBound());
        player->setClock([this] { return now; });
        device.audio.finalize();
        ASSERT_TRUE(waitUntil([&] { return !player->isWindingDown(); }));
    }
}

TEST_F(VideoPlayerAudioTest, FastClipAtSixtyPassesASecondKeepsTimeAndSound)
{
    const std::string file = Clips::shared().path("timed-120.mkv");
    SoundDevice device(SLOWER_DEVICE_DELAY * CHECKER_SLOWDOWN);
    const DeviceRelease release{*this};
    ASSERT_NE(device.stream, nullptr);
    DiskAudio& disk = device.disk;
    ASSERT_TRUE(player->openFile(file, device.stream));
    clockFromDevice(disk);
    fillFramebuffer(0.0f, 1.0f, 0.0f);
    player->play();

    // A pass every 16 ms of the device's clock; each shows the frame due at its time.
    int64_t firstShown = -1;
    int worstLag = 0;
    // The start drains the picture queue the worker filled before the clock ran; on a loaded
    // machine the worker may come late for the frames after those, for a moment.
    constexpr int64_t START_MS = 250;
    int startLag = 0;
    int last = -1;
    uint64_t nextPass = 0;
    const auto deadline = Clock::now() + HANG_BACKSTOP;
    while ((player->isPlaying() || player->isFrameReady()) && Clock::now() < deadline) {
        ASSERT_TRUE(waitUntil([&] { return devicePosition(disk) >= nextPass; }));
        const auto before = static_cast<int64_t>(devicePosition(disk));
        player->update();
        const auto after = static_cast<int64_t>(devicePosition(disk));
        nextPass = static_cast<uint64_t>(after) + 16;
        const int shown = shownFrameNumber();
        if (shown < 0)
            continue;
        if (firstShown < 0)
            firstShown = before;
        last = shown;
        const auto dueAt = [&](int64_t t) { return static_cast<int>((t - firstShown) * 120 / 1000); };
        if (shown < 239) {
            int& lag = before - firstShown < START_MS ? startLag : worstLag;
            lag = std::max(lag, dueAt(before) - shown);
            EXPECT_LE(shown, dueAt(after) + 1);
        }
    }
    ASSERT_FALSE(player->isPlaying()) << "the clip did not end";
    EXPECT_EQ(last, 239);
    EXPECT_LE(worstLag, 1) << "frames behind the clock";
    EXPECT_LE(startLag, 12) << "frames behind the clock at the start";
    const uint64_t ended = devicePosition(disk);
    ASSERT_TRUE(passUntil([&] { return devicePosition(disk) > ended + 700; }, 0));
    player->close();
    device.audio.finalize();

    const std::vector<float> sound = audibleChannel(disk.readSamples(), 2, 0);
    EXPECT_NEAR(sound.size(), 96000u, 2400u);
    EXPECT_LE(longestQuietRun(sound), 4u) << "a gap in the sound";
}

} // namespace
