// Frame rate of the video player's worker (demux, decode and the column conversion) on a
// 10-second 1080p HEVC clip, beside the ffmpeg program decoding the same clip with the same number
// of threads, and the time from play() to the first presented picture.
//
//   VideoBenchmark [clip]    (run in a directory that holds shaders/video.vert and video.frag)
//
// Without a clip argument one is made with the ffmpeg program in the temporary folder.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "AudioSystem.h"
#include "VideoPlayer.h"
#include "platform/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A GLES 3 context without any surface, on whatever EGL the machine has.
bool makeContextCurrent()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay != nullptr
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_ES_API))
        return false;
    // No config: the context draws only into framebuffer objects.
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
    return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

// Takes the worker's frames straight from its queue, as fast as it makes them.
class WorkerDrain : public VideoPlayer {
public:
    int drain()
    {
        int frames = 0;
        VideoFrame frame;
        while (m_videoQueue.popFrame(frame)) {
            av_frame_free(&frame.avFrame);
            ++frames;
        }
        return frames;
    }
};

double workerFramesPerSecond(const std::string& clip, int& frames)
{
    WorkerDrain player;
    if (!player.openFile(clip, nullptr))
        return 0.0;
    frames = 0;
    const auto start = Clock::now();
    player.play();
    while (player.isPlaying() || player.isFrameReady()) {
        const int taken = player.drain();
        frames += taken;
        if (taken == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = secondsSince(start);
    player.close();
    return frames / seconds;
}

double ffmpegFramesPerSecond(const std::string& clip, int frames, unsigned threads)
{
    const auto start = Clock::now();
    const auto result = platform::runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads",
                                              std::to_string(threads), "-i", clip, "-f", "null", "-"});
    if (result.exitStatus != 0)
        return 0.0;
    return frames / secondsSince(start);
}

double secondsToFirstPicture(const std::string& clip)
{
    VideoPlayer player;
    if (!player.openFile(clip, nullptr))
        return 0.0;
    const auto start = Clock::now();
    player.play();
    while (!player.isFrameReady() && secondsSince(start) < 30.0)
        std::this_thread::yield();
    player.update();
    glFinish();
    const double seconds = secondsSince(start);
    player.close();
    return seconds;
}

} // namespace

// Milliseconds by which the sound trails the picture in the first and the hundredth loop, and
// the median and largest size of that offset over all loops.
struct LoopSync {
    double first = 0.0;
    double hundredth = 0.0;
    double median = 0.0;
    double worst = 0.0;
};
bool soundPictureOffsetAfter100Loops(LoopSync& result);

int main(int argc, char** argv)
{
    std::string clip = argc > 1 ? argv[1] : "";
    if (clip.empty()) {
        clip = (std::filesystem::temp_directory_path() / "tarsel-benchmark-1080p.mkv").string();
        if (!std::filesystem::exists(clip)) {
            std::printf("Making a 10-second 1080p clip: %s\n", clip.c_str());
            const auto made = platform::runProcess(
                {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=s=1920x1080:r=25:d=10", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                 "log-level=error", "-pix_fmt", "yuv420p", clip});
            if (made.exitStatus != 0) {
                std::fprintf(stderr, "ffmpeg could not make the clip\n");
                return 1;
            }
        }
    }
    if (!makeContextCurrent()) {
        std::fprintf(stderr, "No GLES 3 context\n");
        return 1;
    }

    // The software decoder runs with one thread per core, as ffmpeg does with -threads 0.
    const unsigned threads = std::thread::hardware_concurrency();
    int frames = 0;
    const double worker = workerFramesPerSecond(clip, frames);
    const double ffmpeg = ffmpegFramesPerSecond(clip, frames, 0);
    const double firstPicture = secondsToFirstPicture(clip);
    std::printf("clip: %s, %d frames, %u threads\n", clip.c_str(), frames, threads);
    std::printf("VideoPlayer worker: %.1f frames/s\n", worker);
    std::printf("ffmpeg -threads 0 -f null: %.1f frames/s\n", ffmpeg);
    std::printf("ratio: %.2f (target at least 0.80)\n", ffmpeg > 0.0 ? worker / ffmpeg : 0.0);
    std::printf("play() to first picture: %.1f ms\n", firstPicture * 1000.0);
    LoopSync sync;
    if (soundPictureOffsetAfter100Loops(sync))
        std::printf("sound after picture: loop 1 %.1f ms, loop 100 %.1f ms, median %.1f ms, worst %.1f ms "
                    "(target within 40)\n",
                    sync.first, sync.hundredth, sync.median, sync.worst);
    return 0;
}

// 100 loops of 0.2 s in "Frame" mode around a click in the sound at 1 s, played through SDL's
// disk driver, whose device runs about 1.6 % fast against the steady clock that drives the
// picture (it waits 21 ms per buffer of 21.33 ms). The click's time is when the driver wrote
// it; the picture's is the pass that presented the frame at 1 s.
bool soundPictureOffsetAfter100Loops(LoopSync& result)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string clip = (dir / "tarsel-benchmark-clicks.mkv").string();
    const std::filesystem::path output = dir / "tarsel-benchmark-sound.raw";
    const auto made = platform::runProcess(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=320x180:r=25:d=2", "-f", "lavfi", "-i",
         "aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.004)\\,0.5\\,0)':s=48000:d=2", "-c:a", "pcm_s16le", "-c:v", "libx265",
         "-x265-params", "log-level=error:keyint=50:min-keyint=50:scenecut=0", "-pix_fmt", "yuv420p", clip});
    if (made.exitStatus != 0)
        return false;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    AudioSystem audio;
    audio.initialize();
    AudioDevice* device = audio.audioDevice(0);
    if (device == nullptr)
        return false;
    VideoPlayer player;
    const auto start = Clock::now();
    const auto millisecondsNow = [start] { return secondsSince(start) * 1000.0; };
    player.setClock([&] { return static_cast<uint64_t>(millisecondsNow()); });
    if (!player.openFile(clip, device->createStream()))
        return false;
    player.setLooping(VideoInputConfig::LM_ANY);
    player.setInPoint(0.9);
    player.setOutPoint(1.1);

    // When each 1024-frame buffer reached the file, and when each loop showed its frame at 1 s.
    std::vector<std::pair<double, size_t>> writes;
    std::vector<double> flashes;
    double previous = 0.0;
    player.play();
    while (flashes.size() < 100 && secondsSince(start) < 120.0) {
        player.update();
        const double now = millisecondsNow();
        std::error_code error;
        const auto bytes = std::filesystem::file_size(output, error);
        const size_t frames = error ? 0 : static_cast<size_t>(bytes) / (2 * sizeof(float));
        if (writes.empty() || frames > writes.back().second)
            writes.emplace_back(now, frames);
        if (player.currentTime() > 0.999 && previous <= 0.999)
            flashes.push_back(now);
        previous = player.currentTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    player.close();
    audio.finalize();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::vector<float> samples(writes.empty() ? 0 : writes.back().second * 2);
    if (FILE* file = std::fopen(output.c_str(), "rb")) {
        samples.resize(std::fread(samples.data(), sizeof(float), samples.size(), file));
        std::fclose(file);
    }
    std::vector<double> clicks;
    size_t lastLoud = 0;
    for (size_t frame = 0; frame * 2 < samples.size(); ++frame) {
        if (std::fabs(samples[frame * 2]) < 0.05f)
            continue;
        if (clicks.empty() || frame - lastLoud > 480) {
            const auto written = std::find_if(writes.begin(), writes.end(), [frame](const auto& w) { return w.second > frame; });
            if (written != writes.end())
                clicks.push_back(written->first);
        }
        lastLoud = frame;
    }
    if (flashes.size() < 100 || clicks.empty())
        return false;
    const auto offsetOf = [&](double flash) {
        double best = 1e9;
        for (double click : clicks)
            if (std::fabs(click - flash) < std::fabs(best))
                best = click - flash;
        return best;
    };
    result.first = offsetOf(flashes[0]);
    result.hundredth = offsetOf(flashes[99]);
    std::vector<double> sizes;
    for (double flash : flashes)
        sizes.push_back(std::fabs(offsetOf(flash)));
    std::sort(sizes.begin(), sizes.end());
    result.median = sizes[sizes.size() / 2];
    result.worst = sizes.back();
    std::filesystem::remove(output);
    return true;
}
