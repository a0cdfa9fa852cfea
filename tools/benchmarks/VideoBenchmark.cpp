// Frame rate of the video player's worker (demux, decode and the column conversion) on a
// 10-second 1080p HEVC clip, beside the ffmpeg program decoding the same clip with the same number
// of threads, and the time from play() to the first presented picture.
//
//   VideoBenchmark [clip]    (run in a directory that holds shaders/video.vert and video.frag)
//
// Without a clip argument one is made with the ffmpeg program in the temporary folder.

#include <chrono>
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
    return 0;
}
