// What files whose later packets cost what their first did not cost the main loop and memory:
// video players on a surfaceless GLES 3 context, each with its sound stream on SDL's disk device
// (written to /dev/null at the device's own pace), updated in passes 1/60 s apart for the given
// seconds, as the engine updates them, after a head start (5 s unless given) in which the workers
// fill their queues as they do whenever the main loop takes pictures slower than they decode them. It reports the longest pass (all players' update() in it)
// after the first two seconds, whose first pictures build the drawing's code, with the most
// processor time the main thread spent in one pass (which a busy machine does not stretch), and the process's peak resident memory (VmHWM) before the players were made and at the end.
//
//   PacketCostBenchmark CASE [seconds [head-start-seconds]]    (run in a directory that holds shaders/, e.g. build/demo/work)
//
// CASE is one of
//   ordinary  one 256x144 clip with AAC sound, the yardstick;
//   sound     one clip whose sound packets, after 2 s of ordinary ones, hold 4 Mi samples each
//             (PCM in Matroska, 87 s of mono sound a packet);
//   pictures  one 2048x2048 clip of 3 s of intra pictures only, each packet about 6 MB;
//   eight     eight players of that clip at once.
// Each case is meant for a process of its own, since the peak is the process's. The clips are made
// with the ffmpeg program in the temporary folder.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <SDL2/SDL.h>

#include "AudioSystem.h"
#include "MediaCheck.h"
#include "VideoPlayer.h"
#include "platform/Process.h"
#include "SurfacelessContext.h"
#include "../common/ProcessStatus.h"

namespace {

using Clock = std::chrono::steady_clock;

bool ffmpeg(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::runProcess(argv).exitStatus == 0;
}

std::string makeClip(const std::string& what)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("tarsel-packet-cost-" + what + ".mkv");
    if (std::filesystem::exists(file))
        return file.string();
    bool made = false;
    if (what == "ordinary")
        made = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=256x144:r=25:d=20", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx265", "-preset", "ultrafast",
                       "-x265-params", "log-level=error", "-c:a", "aac", file.string()});
    else if (what == "sound")
        made = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=256x144:r=25:d=100", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=100", "-filter_complex",
                       "[1:a]asplit[x][y];[x]atrim=0:2,asetnsamples=n=1024[a1];"
                       "[y]atrim=2,asetpts=PTS-STARTPTS,asetnsamples=n=4194304[a2];[a1][a2]concat=n=2:v=0:a=1[a]",
                       "-map", "0:v", "-map", "[a]", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                       "log-level=error", "-c:a", "pcm_s16le", "-ac", "1", file.string()});
    else if (what == "pictures")
        made = ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=2048x2048:r=25:d=3,geq=lum='random(1)*255':cb=128:cr=128", "-c:v",
                       "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:keyint=1:qp=4", "-pix_fmt",
                       "yuv420p", file.string()});
    return made ? file.string() : "";
}

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double megabytes(const char* field)
{
    return static_cast<double>(statusBytes(field).value_or(0)) / (1 << 20);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    const double headStart = argc > 3 ? std::atof(argv[3]) : 5.0;
    const bool eight = what == "eight";
    const std::string clip = makeClip(eight ? "pictures" : what);
    if (clip.empty()) {
        std::fprintf(stderr, "usage: PacketCostBenchmark ordinary|sound|pictures|eight [seconds]\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    if (!makeContextCurrent() || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "no GLES 3 context or no sound device\n");
        return 1;
    }
    AudioSystem audio;
    audio.initialize();
    AudioDevice* device = audio.audioDevice(0);
    MediaCheck check(TARSEL_MEDIA_CHECK);
    const double peakBefore = megabytes("VmHWM");

    std::vector<std::unique_ptr<VideoPlayer>> players;
    for (int i = 0; i < (eight ? 8 : 1); ++i) {
        auto player = std::make_unique<VideoPlayer>();
        player->setMediaCheck(&check);
        if (device == nullptr || !player->openFile(clip, device->createStream())) {
            std::fprintf(stderr, "could not open %s\n", clip.c_str());
            return 1;
        }
        player->setLooping(VideoInputConfig::LM_ANY);
        player->play();
        players.push_back(std::move(player));
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(headStart));
    const auto start = Clock::now();
    auto nextPass = start;
    double longest = 0.0;
    double mostProcessorTime = 0.0;
    int passes = 0;
    std::freopen("/dev/null", "w", stdout);
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const auto passStart = Clock::now();
        const double processorStart = threadMilliseconds();
        for (const std::unique_ptr<VideoPlayer>& player : players)
            player->update();
        if (passStart - start > std::chrono::seconds(2)) {
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - passStart).count());
            mostProcessorTime = std::max(mostProcessorTime, threadMilliseconds() - processorStart);
        }
        ++passes;
        nextPass += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(std::max(nextPass, Clock::now()));
    }
    const double shownAt = players.front()->currentTime();
    const double peak = megabytes("VmHWM");
    players.clear();
    audio.finalize();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::fprintf(stderr,
                 "%s: %d passes in %.0f s, longest pass %.1f ms (processor time %.1f ms at most), last picture at %.2f s of the file; peak resident "
                 "%.0f MB (%.0f MB before the players)\n",
                 what.c_str(), passes, seconds, longest, mostProcessorTime, shownAt, peak, peakBefore);
    return 0;
}
